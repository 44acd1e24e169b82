#include "saved_runs.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "platform.h"
#include "run_csv.h"

namespace shiftmask {
namespace {

// Why a file or a line of it does not read.
struct Unreadable {
  std::string why;
};

// The fields of one line, quoted as RFC 4180 allows.
std::vector<std::string> fields(const std::string& line) {
  std::vector<std::string> out(1);
  bool quoted = false;
  for (std::size_t i = 0; i < line.size(); i++) {
    const char c = line[i];
    if (quoted && c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
      out.back() += '"';
      i++;
    } else if (c == '"' && (quoted || out.back().empty())) {
      quoted = !quoted;
    } else if (c == ',' && !quoted) {
      out.emplace_back();
    } else {
      out.back() += c;
    }
  }
  if (quoted) throw Unreadable{"a quoted field is not closed"};
  return out;
}

std::vector<std::string> names(const char* list) {
  std::vector<std::string> out;
  std::istringstream in(list);
  for (std::string name; std::getline(in, name, ',');) out.push_back(name);
  return out;
}

// A whole number in [low, high], from digits alone.
long long whole(const std::string& text, long long low, long long high, const std::string& what) {
  long long value = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  if (text.empty() || text[0] == '+' || error != std::errc() || stop != end || value < low ||
      value > high)
    throw Unreadable{what + " '" + text + "' is not a whole number from " + std::to_string(low) +
                     " to " + std::to_string(high)};
  return value;
}

std::optional<int> count(const std::string& text, const std::string& what) {
  if (text.empty()) return std::nullopt;
  return int(whole(text, 1, max_threads, what));
}

void one_of(const std::string& text, const std::set<std::string>& allowed,
            const std::string& what) {
  if (!allowed.contains(text)) throw Unreadable{what + " '" + text + "' is not one it can be"};
}

// A row's columns by name.
class Row {
 public:
  Row(const std::map<std::string, std::size_t>& columns, const std::vector<std::string>& values)
      : columns_(columns), values_(values) {}
  bool has(const std::string& name) const { return columns_.contains(name); }
  const std::string& operator[](const std::string& name) const {
    static const std::string none;
    const auto it = columns_.find(name);
    return it == columns_.end() ? none : values_[it->second];
  }

 private:
  const std::map<std::string, std::size_t>& columns_;
  const std::vector<std::string>& values_;
};

// The setting a row ran: its own columns, and what the file records of its program.
Setting setting_of(const Row& row) {
  Setting s;
  s.build_name = row["build"];
  s.program = row["program"];
  s.variant = row["variant"];
  one_of(s.program, {"serial", "omp"}, "program");
  s.threads = count(row["threads"], "threads");
  s.inner = count(row["inner_threads"], "inner_threads");
  if (s.inner && !s.threads) throw Unreadable{"inner_threads without threads"};
  s.bind = row["bind"];
  s.places = row["places"];
  one_of(s.bind, {"", "close", "spread", "primary", "false"}, "bind");
  one_of(s.places, {"", "cores", "threads", "sockets"}, "places");
  if (s.program == "serial" && (s.threads || !s.bind.empty() || !s.places.empty()))
    throw Unreadable{"a serial run with OpenMP settings"};
  s.path = row.has("path") ? row["path"] : "(not recorded)";
  s.under_wine = runs_under_wine(s.path);
  s.build.problem = "the per-run csv records its sizes, not its build";
  if (!row["elements"].empty() || !row["passes"].empty())
    s.build.sizes = {whole(row["elements"], 1, INT32_MAX, "elements"),
                     whole(row["passes"], 1, INT32_MAX, "passes"), true};
  if (!row.has("omp_env")) {
    s.omp_env = s.own_env();  // older files: what the setting itself set, at least
  } else {
    std::istringstream env(row["omp_env"]);
    for (std::string entry; env >> entry;) {
      const std::size_t equals = entry.find('=');
      if (equals == std::string::npos || !entry.starts_with("OMP_"))
        throw Unreadable{"omp_env '" + row["omp_env"] + "' is not OMP_NAME=VALUE entries"};
      s.omp_env.emplace_back(entry.substr(0, equals), entry.substr(equals + 1));
    }
  }
  return s;
}

bool same_setting(const Setting& a, const Setting& b) {
  return a.build_name == b.build_name && a.program == b.program && a.threads == b.threads &&
         a.inner == b.inner && a.bind == b.bind && a.places == b.places;
}

// What reading the files gathers beside the runs.
struct ReadState {
  std::optional<bool> with_build, calibrated;  // as the first file's header says
  std::vector<long long> positions;            // of each setting, as first read
  std::vector<calibration::Variant> variants;  // of each setting, in a calibrated series
};

// The calibration build a row of a calibrated series ran, as its columns record it.
calibration::Variant variant_of(const Row& row, const Setting& setting) {
  for (const char* name : {"variant_first", "variant_loop_offset", "variant_same_operation"}) {
    if (!row.has(name))
      throw Unreadable{
          "the runs of a --calibrate series without its builds' order and "
          "placement (no column " +
          std::string(name) + "), which --from needs to calibrate them"};
  }
  if (setting.variant.empty()) throw Unreadable{"a calibrated run that names no variant"};
  calibration::Variant v;
  v.name = setting.variant;
  v.dir = std::filesystem::path(setting.path).parent_path().filename().string();
  one_of(row["variant_first"], {"double_bitshift", "bitmask"}, "variant_first");
  v.mask_first = row["variant_first"] == "bitmask";
  v.loop_offset = int(whole(row["variant_loop_offset"], 0, 63, "variant_loop_offset"));
  one_of(row["variant_same_operation"], {"0", "1"}, "variant_same_operation");
  v.same_operation = row["variant_same_operation"] == "1";
  return v;
}

// A number of seconds, 0 or more; unset where the field is empty.
std::optional<double> seconds_or_unset(const Row& row, const std::string& name) {
  const std::string& text = row[name];
  if (text.empty()) return std::nullopt;
  double value = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  if (error != std::errc() || stop != end || !std::isfinite(value) || value < 0)
    throw Unreadable{name + " '" + text + "' is not a number of seconds"};
  return value;
}

// The run a row records, but for its round and setting.
Run run_of(const Row& row) {
  Run r;
  const std::string& ok = row["ok"];
  one_of(ok, {"0", "1"}, "ok");
  const std::string& shift = row["double_bitshift_ms"];
  const std::string& mask = row["bitmask_ms"];
  if (ok == "1") {
    r.times = Times{std::int32_t(whole(shift, 0, INT32_MAX, "double_bitshift_ms")),
                    std::int32_t(whole(mask, 0, INT32_MAX, "bitmask_ms"))};
  } else if (!shift.empty() || !mask.empty()) {
    throw Unreadable{"a failed run (ok 0) with times"};
  }
  const std::string& seconds = row["seconds"];
  const char* end = seconds.data() + seconds.size();
  const auto [stop, error] = std::from_chars(seconds.data(), end, r.seconds);
  if (seconds.empty() || error != std::errc() || stop != end || !std::isfinite(r.seconds) ||
      r.seconds < 0)
    throw Unreadable{"seconds '" + seconds + "' is not a number of seconds"};
  return r;
}

// The processor a row records; empty in files from before the columns existed.
CpuIdentity identity_of(const Row& row) {
  const auto number = [&](const char* name) -> std::optional<long> {
    if (row[name].empty()) return std::nullopt;
    return long(whole(row[name], 0, INT32_MAX, name));
  };
  CpuIdentity id{row["cpu_vendor"],
                 number("cpu_family"),
                 number("cpu_model_number"),
                 number("cpu_stepping"),
                 number("cpu_variant"),
                 row["cpu_microcode"],
                 {},
                 ""};
  const std::string& hypervisor = row["hypervisor"];
  one_of(hypervisor, {"", "0", "1"}, "hypervisor");
  if (!hypervisor.empty()) id.hypervisor = hypervisor == "1";
  if (!id.empty()) id.model_name = row["cpu_model"];
  return id;
}

std::string identity_text(const CpuIdentity& id) {
  const auto n = [](const std::optional<long>& v) { return v ? std::to_string(*v) : "?"; };
  return "\"" + id.model_name + "\" (" + id.vendor + " family " + n(id.family) + " model " +
         n(id.model) + " stepping " + n(id.stepping) +
         (id.microcode.empty() ? "" : ", microcode " + id.microcode) + ")";
}

// Each field of the machine the rows record, every value once, in the order seen.
struct Recorded {
  std::map<std::string, std::vector<std::string>> values;
  std::optional<CpuIdentity> cpu;  // of the first row that records one
  // Each setting's sizes, as its first row that records them gives them.
  std::map<std::string, Sizes> sizes;

  // Runs of two processors, or of a setting at two sizes, would be summarised as one.
  void check(const Row& row, const Setting& setting) {
    const CpuIdentity id = identity_of(row);
    if (!id.empty() && cpu && id != *cpu)
      throw Unreadable{"a run on another processor, " + identity_text(id) +
                       ", than the runs before it, " + identity_text(*cpu) +
                       ": give --from the runs of one processor at a time"};
    if (!id.empty() && !cpu) cpu = id;
    const Sizes& s = setting.build.sizes;
    if (!s.recorded) return;
    const auto [first, added] = sizes.emplace(setting.label(), s);
    if (!added && (first->second.elements != s.elements || first->second.passes != s.passes))
      throw Unreadable{setting.label() + " at " + std::to_string(s.elements) + " elements and " +
                       std::to_string(s.passes) + " passes, where the runs before it had " +
                       std::to_string(first->second.elements) + " and " +
                       std::to_string(first->second.passes) +
                       ": give --from the runs of one size at a time"};
  }
  void note(const Row& row) {
    for (const char* name :
         {"date", "host", "os", "kernel", "cpu_model", "logical_cpus", "cpu_mhz", "usable_cpus"}) {
      const std::string& v = row[name];
      std::vector<std::string>& seen = values[name];
      if (!v.empty() && std::find(seen.begin(), seen.end(), v) == seen.end()) seen.push_back(v);
    }
  }
  std::string text(const std::string& name) const {
    const auto it = values.find(name);
    if (it == values.end() || it->second.empty()) return "unknown";
    std::string out;
    for (const std::string& v : it->second) out += (out.empty() ? "" : " / ") + v;
    return out;
  }
  // A number where every row that records it agrees.
  std::optional<double> number(const std::string& name) const {
    const auto it = values.find(name);
    if (it == values.end() || it->second.size() != 1) return std::nullopt;
    try {
      return std::stod(it->second[0]);
    } catch (const std::exception&) {
      return std::nullopt;
    }
  }
};

// Reads one file into `out`, its rounds after those already there.
void read_file(const std::string& file, SavedRuns& out, Recorded& machine, ReadState& state) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw Unreadable{"cannot be read"};
  std::stringstream whole_file;
  whole_file << in.rdbuf();
  const std::string text = whole_file.str();
  if (text.empty()) throw Unreadable{"is empty, not a per-run csv"};

  std::map<std::string, std::size_t> columns;
  std::map<int, int> rounds;  // the file's own round: the series'
  const int rounds_before = out.rounds;
  int line_number = 0;
  for (std::size_t start = 0; start < text.size();) {
    line_number++;
    const std::size_t end = text.find('\n', start);
    const std::string where = "line " + std::to_string(line_number) + ": ";
    if (end == std::string::npos)
      throw Unreadable{where + "the last row is cut short (it has no line end)"};
    std::string line = text.substr(start, end - start);
    start = end + 1;
    if (line.ends_with('\r')) line.pop_back();
    try {
      const std::vector<std::string> values = fields(line);
      if (line_number == 1) {
        std::string twice;
        for (std::size_t i = 0; i < values.size(); i++) {
          if (!columns.emplace(values[i], i).second) twice = values[i];
        }
        std::vector<std::string> needed = names("round,program,threads,inner_threads,bind,places");
        const std::vector<std::string> run = names(run_columns);
        needed.insert(needed.end(), run.begin(), run.end());
        for (const std::string& n : needed) {
          if (!columns.contains(n))
            throw Unreadable{"not the header of a per-run csv: it has no column " + n};
        }
        if (!twice.empty()) throw Unreadable{"the column " + twice + " is there twice"};
        const bool builds = columns.contains("build");
        if (state.with_build && *state.with_build != builds)
          throw Unreadable{"its runs " + std::string(builds ? "name" : "do not name") +
                           " builds, and those of the files before it " +
                           (builds ? "do not" : "do")};
        state.with_build = builds;
        // Each row of a calibrated series is one of nine builds of its setting.
        const bool calibrated = columns.contains("variant");
        if (state.calibrated && *state.calibrated != calibrated)
          throw Unreadable{std::string(calibrated ? "a --calibrate series" : "a plain series") +
                           ", and the files before it " + (calibrated ? "plain ones" : "not")};
        state.calibrated = calibrated;
        continue;
      }
      if (values.size() != columns.size())
        throw Unreadable{std::to_string(values.size()) + " fields, where the header has " +
                         std::to_string(columns.size())};
      const Row row(columns, values);
      const Setting setting = setting_of(row);
      Run run = run_of(row);
      const int round = int(whole(row["round"], 1, INT32_MAX, "round"));
      const auto [it, added] = rounds.emplace(round, rounds_before + int(rounds.size()) + 1);
      if (!added && it->second != out.rounds)
        throw Unreadable{"round " + std::to_string(round) + " again, after later rounds"};
      run.round = it->second;
      out.rounds = std::max(out.rounds, run.round);
      const auto known =
          std::find_if(out.settings.begin(), out.settings.end(), [&](const Setting& s) {
            return same_setting(s, setting) && s.variant == setting.variant;
          });
      run.setting = std::size_t(known - out.settings.begin());
      if (known == out.settings.end()) {
        out.settings.push_back(setting);
        if (*state.calibrated) state.variants.push_back(variant_of(row, setting));
        state.positions.push_back(row.has(position_column)
                                      ? whole(row[position_column], 1, INT32_MAX, position_column)
                                      : INT32_MAX);
      }
      if (std::any_of(out.runs.begin(), out.runs.end(), [&](const Run& r) {
            return r.round == run.round && r.setting == run.setting;
          }))
        throw Unreadable{"a second run of " + setting.label() + " in round " +
                         std::to_string(round)};
      machine.check(row, setting);
      run.user_seconds = seconds_or_unset(row, "user_seconds");
      run.system_seconds = seconds_or_unset(row, "system_seconds");
      run.steal_seconds = seconds_or_unset(row, "steal_seconds");
      if (!row["involuntary_switches"].empty())
        run.involuntary_switches =
            long(whole(row["involuntary_switches"], 0, INT64_MAX, "involuntary_switches"));
      out.runs.push_back(run);
      machine.note(row);
      if (!setting.build_name.empty() &&
          std::none_of(out.builds.begin(), out.builds.end(),
                       [&](const NamedBuild& b) { return b.name == setting.build_name; }))
        out.builds.push_back(
            {setting.build_name, std::filesystem::path(setting.path).parent_path().string()});
    } catch (const Unreadable& u) {
      throw Unreadable{where + u.why};
    }
  }
  if (line_number == 1) throw Unreadable{"holds no run, only the header"};
}

// The settings by their positions (ties, and settings without one, as first read), the runs
// pointing to them anew, and the builds in the order of their first setting.
void in_command_order(SavedRuns& out, ReadState& state) {
  const std::vector<long long>& positions = state.positions;
  std::vector<std::size_t> order(out.settings.size());
  for (std::size_t s = 0; s < order.size(); s++) order[s] = s;
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return positions[a] < positions[b]; });
  std::vector<std::size_t> new_index(order.size());
  std::vector<Setting> settings;
  std::vector<calibration::Variant> variants;
  for (std::size_t i = 0; i < order.size(); i++) {
    new_index[order[i]] = i;
    settings.push_back(out.settings[order[i]]);
    if (!state.variants.empty()) variants.push_back(state.variants[order[i]]);
  }
  out.settings = std::move(settings);
  state.variants = std::move(variants);
  for (Run& r : out.runs) r.setting = new_index[r.setting];
  std::vector<NamedBuild> builds;
  for (const Setting& s : out.settings) {
    const auto b = std::find_if(out.builds.begin(), out.builds.end(),
                                [&](const NamedBuild& nb) { return nb.name == s.build_name; });
    if (b != out.builds.end() &&
        std::none_of(builds.begin(), builds.end(),
                     [&](const NamedBuild& nb) { return nb.name == b->name; }))
      builds.push_back(*b);
  }
  out.builds = std::move(builds);
}

// The program a calibration build is a copy of: DIR/calibration/NAME/PROGRAM is DIR/PROGRAM.
std::string shipped_program(const std::string& copy) {
  const std::filesystem::path p(copy);
  return (p.parent_path().parent_path().parent_path() / p.filename()).string();
}

// The runs of a calibrated series, read as one setting per build: each setting with its
// builds, the runs pointing to those. False, with `why`, where a setting lacks the build
// like the shipped program, or lists two builds alike.
bool as_calibrated(SavedRuns& out, const std::vector<calibration::Variant>& variants,
                   std::string& why) {
  CalibratedRuns c;
  std::vector<Setting> plain;
  for (std::size_t k = 0; k < out.settings.size(); k++) {
    const Setting& run = out.settings[k];
    auto s = std::size_t(std::find_if(plain.begin(), plain.end(),
                                      [&](const Setting& p) { return same_setting(p, run); }) -
                         plain.begin());
    if (s == plain.size()) {
      plain.push_back(run);
      plain.back().variant.clear();
      plain.back().either_order = false;
      plain.back().path = shipped_program(run.path);
      c.builds.push_back({"(as the per-run csv records them)", {}, {}, 0});
    }
    CalibrationBuilds& b = c.builds[s];
    for (const calibration::Variant& v : b.variants) {
      if (v.mask_first == variants[k].mask_first && v.loop_offset == variants[k].loop_offset &&
          v.same_operation == variants[k].same_operation) {
        why = plain[s].label() + ": the builds " + v.name + " and " + variants[k].name +
              " record the same order and placement";
        return false;
      }
    }
    c.origin.emplace_back(s, b.variants.size());
    b.variants.push_back(variants[k]);
    b.programs.push_back(run.path);
    c.runs.push_back(run);
    c.runs.back().either_order = variants[k].mask_first;
  }
  for (std::size_t s = 0; s < plain.size(); s++) {
    CalibrationBuilds& b = c.builds[s];
    const auto shipped = std::find_if(b.variants.begin(), b.variants.end(), [](const auto& v) {
      return !v.mask_first && v.loop_offset == 0 && !v.same_operation;
    });
    if (shipped == b.variants.end()) {
      why = plain[s].label() +
            ": no run of a build like the shipped program (double bitshift "
            "first, loop offset 0), the one its plain figures come from";
      return false;
    }
    b.shipped = std::size_t(shipped - b.variants.begin());
  }
  out.settings = std::move(plain);
  out.calibrated = std::move(c);
  return true;
}

}  // namespace

std::optional<SavedRuns> read_saved_runs(const std::vector<std::string>& files,
                                         std::string& error) {
  SavedRuns out;
  Recorded machine;
  ReadState state;
  for (std::size_t f = 0; f < files.size(); f++) {
    try {
      read_file(files[f], out, machine, state);
    } catch (const Unreadable& u) {
      error = files[f] + ": " + u.why;
      return std::nullopt;
    }
  }
  in_command_order(out, state);
  if (*state.calibrated) {
    std::string why;
    if (!as_calibrated(out, state.variants, why)) {
      error = files.front() + ": " + why;
      return std::nullopt;
    }
  }
  Context& c = out.machine;
  c.from_files = files;
  c.date = machine.text("date");
  c.host = machine.text("host");
  c.os = machine.text("os");
  c.kernel = machine.text("kernel");
  c.cpu_model = machine.text("cpu_model");
  if (const auto n = machine.number("logical_cpus")) c.logical_cpus = long(*n);
  if (const auto n = machine.number("usable_cpus")) c.usable_cpus = long(*n);
  if (machine.cpu) c.cpu = *machine.cpu;
  c.cpu_mhz = machine.number("cpu_mhz");
  if (c.cpu_mhz) c.cpu_mhz_source = "as the per-run csv records it";
  return out;
}

}  // namespace shiftmask
