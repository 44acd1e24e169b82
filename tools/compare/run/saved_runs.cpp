#include "run/saved_runs.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string_view>

#include "run/run_columns.h"
#include "system/platform.h"

namespace shiftmask {
namespace {

// Why a file or a line of it does not read: thrown from deep in the reading of a file, and
// made an Error where the file is named.
struct Unreadable {
  std::string why;
};

// The fields of one record, quoted as RFC 4180 allows: a field that begins with a quote runs
// to the quote that closes it, a doubled quote inside it one quote; what follows, up to the
// comma, is taken as it stands.
std::vector<std::string> fields(const std::string& line) {
  std::vector<std::string> out;
  for (std::size_t i = 0;;) {
    std::string& field = out.emplace_back();
    if (i < line.size() && line[i] == '"') {
      for (i++;; i += 2) {
        const std::size_t quote = line.find('"', i);
        if (quote == std::string::npos) throw Unreadable{"a quoted field is not closed"};
        field.append(line, i, quote - i);
        i = quote;
        if (quote + 1 == line.size() || line[quote + 1] != '"') break;
        field += '"';
      }
      i++;
    }
    const std::size_t comma = std::min(line.find(',', i), line.size());
    field.append(line, i, comma - i);
    if (comma == line.size()) return out;
    i = comma + 1;
  }
}

// A whole number in [low, high]; see run_columns.h.
long long whole_or_throw(const std::string& text, long long low, long long high,
                         const std::string& what) {
  const Expected<long long> n = whole(text, low, high, what);
  if (!n) throw Unreadable{n.error().why};
  return *n;
}

// A file's columns by name, looked up without making a string of each name.
using Columns = std::map<std::string, std::size_t, std::less<>>;

// A row's columns by name.
class Row {
 public:
  // `schema`: of each of run_columns() in turn, its place in the file, or the file's width.
  Row(const Columns& columns, const std::vector<std::size_t>& schema,
      const std::vector<std::string>& values)
      : columns_(columns), schema_(schema), values_(values) {}
  bool has(std::string_view name) const { return columns_.contains(name); }
  const std::string& operator[](std::string_view name) const {
    const auto it = columns_.find(name);
    return it == columns_.end() ? none_ : values_[it->second];
  }
  // The field of run_columns()[k], or none where the file lacks the column: looked up once per
  // file, not once per row.
  const std::string* at(std::size_t k) const {
    return schema_[k] < values_.size() ? &values_[schema_[k]] : nullptr;
  }

 private:
  inline static const std::string none_;
  const Columns& columns_;
  const std::vector<std::size_t>& schema_;
  const std::vector<std::string>& values_;
};

// Of each of run_columns() in turn, its place among `columns`, or their count where absent.
std::vector<std::size_t> schema_of(const Columns& columns) {
  std::vector<std::size_t> out;
  for (const RunColumn& c : run_columns()) {
    const auto it = columns.find(std::string_view(c.name));
    out.push_back(it == columns.end() ? columns.size() : it->second);
  }
  return out;
}

// What one row records, each column read by its own reader, then checked as a whole.
ReadBack read_row(const Row& row) {
  ReadBack r;
  const std::vector<RunColumn>& all = run_columns();
  for (std::size_t k = 0; k < all.size(); k++) {
    const std::string* field = row.at(k);
    if (!all[k].read || !field) continue;
    if (const Status read = all[k].read(*field, r); !read) throw Unreadable{read.error().why};
  }
  Setting& s = r.setting;
  if (s.inner && !s.threads) throw Unreadable{"inner_threads without threads"};
  if (s.program == "serial" && (s.threads || !s.bind.empty() || !s.places.empty()))
    throw Unreadable{"a serial run with OpenMP settings"};
  s.build.problem = "the per-run csv records its sizes, not its build";
  // Both sizes, or neither.
  if (r.elements_given || r.passes_given) {
    if (!r.elements_given) whole_or_throw("", 1, INT32_MAX, "elements");
    if (!r.passes_given) whole_or_throw("", 1, INT32_MAX, "passes");
    s.build.sizes.recorded = true;
  } else {
    s.build.sizes = {};
  }
  if (!r.omp_env_given) s.omp_env = s.own_env();  // older files: what the setting set, at least
  if (r.ok == "1") {
    if (!r.shift_ms) whole_or_throw("", 0, INT32_MAX, "double_bitshift_ms");
    if (!r.mask_ms) whole_or_throw("", 0, INT32_MAX, "bitmask_ms");
    r.run.times = Times{{*r.shift_ms, *r.mask_ms}};
  } else if (r.shift_ms || r.mask_ms) {
    throw Unreadable{"a failed run (ok 0) with times"};
  }
  return r;
}

bool same_setting(const Setting& a, const Setting& b) {
  return a.build_name == b.build_name && alike(a, b);
}

// The processor a row records; empty in files from before the columns existed.
CpuIdentity identity_of(const Row& row) {
  const auto number = [&](const char* name) -> std::optional<long> {
    if (row[name].empty()) return std::nullopt;
    return long(whole_or_throw(row[name], 0, INT32_MAX, name));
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
  if (!hypervisor.empty() && hypervisor != "0" && hypervisor != "1")
    throw Unreadable{"hypervisor '" + hypervisor + "' is not one it can be"};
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

// Far more CPUs than any machine has: a count above it is no count.
constexpr long long most_cpus = 1 << 20;

// The machine's counts and clock a row records, where it records them; the CPUs the command
// could use are some of the machine's.
void check_machine(const Row& row) {
  const std::string& logical = row["logical_cpus"];
  const long long cpus =
      logical.empty() ? most_cpus : whole_or_throw(logical, 1, most_cpus, "logical_cpus");
  if (!row["usable_cpus"].empty()) whole_or_throw(row["usable_cpus"], 1, cpus, "usable_cpus");
  const std::string& mhz = row["cpu_mhz"];
  if (mhz.empty()) return;
  double value = 0;
  const auto [stop, error] = std::from_chars(mhz.data(), mhz.data() + mhz.size(), value);
  if (error != std::errc() || stop != mhz.data() + mhz.size() || !std::isfinite(value) ||
      value <= 0)
    throw Unreadable{"cpu_mhz '" + mhz + "' is not a clock rate in MHz above 0"};
}

// What a setting ran with beyond its own columns: its rows must agree on it, or summed up
// together they would mix runs unlike each other.
constexpr const char* ran_with_columns[] = {"path", "elements", "passes", "omp_env"};
struct RanWith {
  std::map<std::string, std::string, std::less<>> values;  // of the columns its file has
  std::string where;  // its first row: "line 2", "line 2 of FILE"
};

void check_ran_alike(const Setting& s, const RanWith& first, const Row& row) {
  for (const char* column : ran_with_columns) {
    const auto then = first.values.find(column);
    if (!row.has(column) || then == first.values.end() || then->second == row[column]) continue;
    const auto shown = [](const std::string& v) { return v.empty() ? std::string("none") : v; };
    throw Unreadable{s.label() + " has " + column + " " + shown(row[column]) + " here, " +
                     shown(then->second) + " in " + first.where +
                     ": a setting's runs are summarised together only where they ran alike"};
  }
}

// What reading the files gathers beside the runs: whether they name builds or are of a
// calibrated series, each setting's position and build, and what must agree across rows.
struct ReadState {
  std::set<std::pair<int, std::size_t>> ran;   // (round, setting) of every run read
  std::vector<RanWith> first_rows;             // of each setting
  std::optional<bool> with_build, calibrated;  // as the first file's header says
  std::vector<long long> positions;            // of each setting, as first read
  std::vector<calibration::Variant> variants;  // of each setting, in a calibrated series
  std::optional<CpuIdentity> cpu;              // of the first row that records one
  std::map<std::string, Sizes> sizes;          // each setting's, as first recorded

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
};

// Each field of the machine the rows record, every value once, in the order seen.
struct Recorded {
  std::map<std::string, std::vector<std::string>, std::less<>> values;
  std::vector<std::vector<std::string>> by_column{run_columns().size()};  // of run_columns()
  void note(const Row& row) {
    const std::vector<RunColumn>& all = run_columns();
    for (std::size_t k = 0; k < all.size(); k++) {
      const std::string* v = row.at(k);
      if (!all[k].machine || !v || v->empty()) continue;
      std::vector<std::string>& seen = by_column[k];
      if (std::find(seen.begin(), seen.end(), *v) != seen.end()) continue;
      seen.push_back(*v);
      values[all[k].name].push_back(*v);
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

// The header's columns by name; `state`: whether the files before it name builds, or are of a
// calibrated series.
Columns read_header(const std::vector<std::string>& values, ReadState& state) {
  Columns columns;
  std::string twice;
  for (std::size_t i = 0; i < values.size(); i++) {
    if (!columns.emplace(values[i], i).second) twice = values[i];
  }
  // Files written before the recorded columns existed end at "seconds".
  for (const RunColumn& c : run_columns()) {
    if (c.part == ColumnPart::always && !columns.contains(c.name))
      throw Unreadable{"not the header of a per-run csv: it has no column " + std::string(c.name)};
  }
  if (!twice.empty()) throw Unreadable{"the column " + twice + " is there twice"};
  const bool builds = columns.contains("build");
  if (state.with_build && *state.with_build != builds)
    throw Unreadable{"its runs " + std::string(builds ? "name" : "do not name") +
                     " builds, and those of the files before it " + (builds ? "do not" : "do")};
  state.with_build = builds;
  // Each row of a calibrated series is one of nine builds of its setting.
  const bool calibrated = columns.contains("variant");
  if (state.calibrated && *state.calibrated != calibrated)
    throw Unreadable{std::string(calibrated ? "a --calibrate series" : "a plain series") +
                     ", and the files before it " + (calibrated ? "plain ones" : "not")};
  state.calibrated = calibrated;
  for (const char* name : {"variant_first", "variant_loop_offset", "variant_same_operation"}) {
    if (calibrated && !columns.contains(name))
      throw Unreadable{
          "the runs of a --calibrate series without its builds' order and "
          "placement (no column " +
          std::string(name) + "), which --from needs to calibrate them"};
  }
  return columns;
}

// The rows of one file, read into the runs of those before it.
class FileReader {
 public:
  // `named`: how its lines are named, "" for the first file, " of FILE" for the others.
  FileReader(SavedRuns& out, Recorded& machine, ReadState& state, std::string named)
      : out_(out),
        machine_(machine),
        state_(state),
        named_(std::move(named)),
        rounds_before_(out.rounds) {}

  void add(const Row& row, int line) {
    const ReadBack read = read_row(row);
    check_machine(row);
    const Setting& setting = read.setting;
    Run run = read.run;
    const int round = run.round;
    run.round = series_round(round);
    run.setting = setting_index(read, row, line);
    state_.check(row, setting);
    check_ran_alike(setting, state_.first_rows[run.setting], row);
    if (!state_.ran.emplace(run.round, run.setting).second)
      throw Unreadable{"a second run of " + setting.label() + " in round " + std::to_string(round)};
    out_.runs.push_back(run);
    machine_.note(row);
    if (!setting.build_name.empty() &&
        std::none_of(out_.builds.begin(), out_.builds.end(),
                     [&](const NamedBuild& b) { return b.name == setting.build_name; }))
      out_.builds.push_back(
          {setting.build_name, std::filesystem::path(setting.path).parent_path().string()});
  }

 private:
  // The file's own round as the series counts it: after the rounds of the files before.
  int series_round(int round) {
    const auto [it, added] = rounds_.emplace(round, rounds_before_ + int(rounds_.size()) + 1);
    if (!added && it->second != out_.rounds)
      throw Unreadable{"round " + std::to_string(round) + " again, after later rounds"};
    out_.rounds = std::max(out_.rounds, it->second);
    return it->second;
  }

  // In a calibrated series, each of a setting's builds counts as a setting of its own here.
  std::size_t setting_index(const ReadBack& read, const Row& row, int line) {
    const Setting& setting = read.setting;
    const auto known =
        std::find_if(out_.settings.begin(), out_.settings.end(), [&](const Setting& s) {
          return same_setting(s, setting) && s.calibration_build == setting.calibration_build;
        });
    const std::size_t index = std::size_t(known - out_.settings.begin());
    if (known != out_.settings.end()) return index;
    out_.settings.push_back(setting);
    out_.settings.back().under_wine = runs_under_wine(setting.path);
    RanWith first{{}, "line " + std::to_string(line) + named_};
    for (const char* column : ran_with_columns) {
      if (row.has(column)) first.values[column] = row[column];
    }
    state_.first_rows.push_back(first);
    state_.positions.push_back(read.position.value_or(INT32_MAX));
    if (*state_.calibrated) {
      if (setting.calibration_build.empty())
        throw Unreadable{"a calibrated run that names no variant"};
      calibration::Variant v = read.variant.value_or(calibration::Variant{});
      v.name = setting.calibration_build;
      v.dir = std::filesystem::path(setting.path).parent_path().filename().string();
      state_.variants.push_back(v);
    }
    return index;
  }

  SavedRuns& out_;
  Recorded& machine_;
  ReadState& state_;
  const std::string named_;
  const int rounds_before_;
  std::map<int, int> rounds_;  // the file's own round: the series'
};

// The text of a file, or of standard input for "-", without a byte-order mark.
std::string contents(const std::string& file) {
  std::ostringstream text;
  if (file == "-") {
    text << std::cin.rdbuf();
  } else {
    std::error_code ec;
    if (std::filesystem::is_directory(file, ec)) throw Unreadable{"is a folder, not a per-run csv"};
    std::ifstream in(file, std::ios::binary);
    if (!in) throw Unreadable{std::string("cannot be read: ") + std::strerror(errno)};
    text << in.rdbuf();
  }
  std::string out = text.str();
  constexpr std::string_view byte_order_mark = "\xEF\xBB\xBF";  // as some editors begin a file
  if (out.starts_with(byte_order_mark)) out.erase(0, byte_order_mark.size());
  if (out.empty()) throw Unreadable{"is empty, not a per-run csv"};
  return out;
}

// One record from `start`: its text without the line end, where the next begins, and the lines
// it spans (a quoted field may hold line ends). Unset where the text ends before its line end;
// a quote still open there is the fault.
struct Record {
  std::string text;
  std::size_t next = 0;
  int lines = 1;
};
std::optional<Record> next_record(const std::string& text, std::size_t start) {
  bool quoted = false;
  for (std::size_t from = start, lines = 1;; lines++) {
    const std::size_t end = text.find('\n', from);
    if (end == std::string::npos && quoted) throw Unreadable{"a quoted field is not closed"};
    if (end == std::string::npos) return std::nullopt;
    // An odd count of quotes leaves a field open; a doubled quote counts twice.
    quoted ^=
        std::count(text.begin() + std::ptrdiff_t(from), text.begin() + std::ptrdiff_t(end), '"') %
            2 ==
        1;
    from = end + 1;
    if (quoted) continue;
    std::string record = text.substr(start, end - start);
    if (record.ends_with('\r')) record.pop_back();
    return Record{record, from, int(lines)};
  }
}

// Reads one file into `out`, its rounds after those already there; `first`: the first file,
// whose lines need not name it.
void read_file(const std::string& file, bool first, SavedRuns& out, Recorded& machine,
               ReadState& state) {
  const std::string text = contents(file);
  Columns columns;
  std::vector<std::size_t> schema;
  FileReader reader(out, machine, state, first ? "" : " of " + file);
  int line = 1, rows = 0;
  for (std::size_t start = 0; start < text.size();) {
    std::optional<Record> r;
    try {
      r = next_record(text, start);
      if (!r) throw Unreadable{"the last row is cut short (it has no line end)"};
      start = r->next;
      // One blank line at the end, as an editor may leave it, is no row.
      if (r->text.empty() && start == text.size() && line > 1) break;
      if (r->text.empty()) throw Unreadable{"a blank line, where a row should be"};
      const std::vector<std::string> values = fields(r->text);
      if (line == 1) {
        columns = read_header(values, state);
        schema = schema_of(columns);
      } else if (values.size() != columns.size()) {
        throw Unreadable{std::to_string(values.size()) + " fields, where the header has " +
                         std::to_string(columns.size())};
      } else {
        reader.add(Row(columns, schema, values), line);
        rows++;
      }
    } catch (const Unreadable& u) {
      throw Unreadable{"line " + std::to_string(line) + ": " + u.why};
    }
    line += r->lines;
  }
  if (rows == 0) throw Unreadable{"holds no run, only the header"};
}

// The file given before `f` that is the same file as it, through a link or another name.
std::optional<std::string> read_before(const std::vector<std::string>& files, std::size_t f) {
  for (std::size_t g = 0; g < f; g++) {
    std::error_code ec;
    const bool both_input = files[f] == "-" && files[g] == "-";
    if (both_input ||
        (files[f] != "-" && files[g] != "-" && std::filesystem::equivalent(files[f], files[g], ec)))
      return files[g];
  }
  return std::nullopt;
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
// builds, the runs pointing to those. Unreadable where a setting lacks the build like the
// shipped program, or lists two builds alike.
void as_calibrated(SavedRuns& out, const std::vector<calibration::Variant>& variants) {
  CalibratedRuns c;
  std::vector<Setting> plain;
  for (std::size_t k = 0; k < out.settings.size(); k++) {
    const Setting& run = out.settings[k];
    auto s = std::size_t(std::find_if(plain.begin(), plain.end(),
                                      [&](const Setting& p) { return same_setting(p, run); }) -
                         plain.begin());
    if (s == plain.size()) {
      plain.push_back(run);
      plain.back().calibration_build.clear();
      plain.back().mask_first = false;
      plain.back().path = shipped_program(run.path);
      c.builds.push_back({"(as the per-run csv records them)", {}, {}, 0});
    }
    CalibrationBuilds& b = c.builds[s];
    for (const calibration::Variant& v : b.variants) {
      if (v.mask_first == variants[k].mask_first && v.loop_offset == variants[k].loop_offset &&
          v.same_operation == variants[k].same_operation)
        throw Unreadable{plain[s].label() + ": the builds " + v.name + " and " + variants[k].name +
                         " record the same order and placement"};
    }
    c.origin.emplace_back(s, b.variants.size());
    b.variants.push_back(variants[k]);
    b.programs.push_back(run.path);
    c.runs.push_back(run);
    c.runs.back().mask_first = variants[k].mask_first;
  }
  for (std::size_t s = 0; s < plain.size(); s++) {
    CalibrationBuilds& b = c.builds[s];
    const auto shipped = std::find_if(b.variants.begin(), b.variants.end(), [](const auto& v) {
      return !v.mask_first && v.loop_offset == 0 && !v.same_operation;
    });
    if (shipped == b.variants.end())
      throw Unreadable{plain[s].label() +
                       ": no run of a build like the shipped program (double bitshift first, "
                       "loop offset 0), the one its plain figures come from"};
    b.shipped = std::size_t(shipped - b.variants.begin());
  }
  out.settings = std::move(plain);
  out.calibrated = std::move(c);
}

}  // namespace

Expected<SavedRuns> read_saved_runs(const std::vector<std::string>& files) {
  SavedRuns out;
  Recorded machine;
  ReadState state;
  for (std::size_t f = 0; f < files.size(); f++) {
    // Its runs would count twice, and narrow every interval.
    if (const std::optional<std::string> before = read_before(files, f))
      return Error::usage(files[f] + ": the same file as " + *before +
                          ", whose runs are read already");
    try {
      read_file(files[f], f == 0, out, machine, state);
    } catch (const Unreadable& u) {
      return Error::usage(files[f] + ": " + u.why);
    }
  }
  in_command_order(out, state);
  try {
    if (*state.calibrated) as_calibrated(out, state.variants);
  } catch (const Unreadable& u) {
    return Error::usage(files.front() + ": " + u.why);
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
  if (state.cpu) c.cpu = *state.cpu;
  c.cpu_mhz = machine.number("cpu_mhz");
  if (c.cpu_mhz) c.cpu_mhz_source = "as the per-run csv records it";
  return out;
}

}  // namespace shiftmask
