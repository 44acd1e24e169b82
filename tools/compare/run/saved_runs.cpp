#include "run/saved_runs.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "run/run_columns.h"
#include "system/platform.h"

namespace shiftmask {
namespace {

// Why a file or a line of it does not read: thrown from deep in the reading of a file, and
// made an Error where the file is named.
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

// One of `allowed`, or "" for none.
void one_of(const std::string& text, const std::vector<std::string>& allowed,
            const std::string& what) {
  if (!text.empty() && std::find(allowed.begin(), allowed.end(), text) == allowed.end())
    throw Unreadable{what + " '" + text + "' is not one it can be"};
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
  if (s.program != "serial" && s.program != "omp")
    throw Unreadable{"program '" + s.program + "' is not one it can be"};
  s.threads = count(row["threads"], "threads");
  s.inner = count(row["inner_threads"], "inner_threads");
  if (s.inner && !s.threads) throw Unreadable{"inner_threads without threads"};
  s.bind = row["bind"];
  s.places = row["places"];
  one_of(s.bind, bind_values, "bind");
  one_of(s.places, places_values, "places");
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
  return a.build_name == b.build_name && alike(a, b);
}

// The run a row records, but for its round and setting.
Run run_of(const Row& row) {
  Run r;
  const std::string& ok = row["ok"];
  if (ok != "0" && ok != "1") throw Unreadable{"ok '" + ok + "' is not one it can be"};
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

// Each field of the machine the rows record, every value once, in the order seen.
struct Recorded {
  std::map<std::string, std::vector<std::string>> values;
  void note(const Row& row) {
    for (const RunColumn& column : run_columns()) {
      if (!column.machine) continue;
      const std::string& v = row[column.name];
      std::vector<std::string>& seen = values[column.name];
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

// The header's columns by name; `with_build`: whether the files before it name builds.
std::map<std::string, std::size_t> read_header(const std::vector<std::string>& values,
                                               std::optional<bool>& with_build) {
  std::map<std::string, std::size_t> columns;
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
  // Each row of a calibrated series is one of nine builds of its setting; summed up as
  // plain runs they would mix them.
  if (columns.contains("variant"))
    throw Unreadable{
        "the runs of a --calibrate series (a variant column), which --from "
        "does not summarise"};
  const bool builds = columns.contains("build");
  if (with_build && *with_build != builds)
    throw Unreadable{"its runs " + std::string(builds ? "name" : "do not name") +
                     " builds, and those of the files before it " + (builds ? "do not" : "do")};
  with_build = builds;
  return columns;
}

// The rows of one file, read into the runs of those before it.
class FileReader {
 public:
  FileReader(SavedRuns& out, Recorded& machine)
      : out_(out), machine_(machine), rounds_before_(out.rounds) {}

  void add(const Row& row) {
    const Setting setting = setting_of(row);
    Run run = run_of(row);
    const int round = int(whole(row["round"], 1, INT32_MAX, "round"));
    run.round = series_round(round);
    run.setting = setting_index(setting);
    if (std::any_of(out_.runs.begin(), out_.runs.end(),
                    [&](const Run& r) { return r.round == run.round && r.setting == run.setting; }))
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

  std::size_t setting_index(const Setting& setting) {
    const auto known = std::find_if(out_.settings.begin(), out_.settings.end(),
                                    [&](const Setting& s) { return same_setting(s, setting); });
    const std::size_t index = std::size_t(known - out_.settings.begin());
    if (known == out_.settings.end()) out_.settings.push_back(setting);
    return index;
  }

  SavedRuns& out_;
  Recorded& machine_;
  const int rounds_before_;
  std::map<int, int> rounds_;  // the file's own round: the series'
};

std::string contents(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw Unreadable{"cannot be read"};
  std::stringstream whole_file;
  whole_file << in.rdbuf();
  std::string text = whole_file.str();
  if (text.empty()) throw Unreadable{"is empty, not a per-run csv"};
  return text;
}

// Reads one file into `out`, its rounds after those already there.
void read_file(const std::string& file, SavedRuns& out, Recorded& machine,
               std::optional<bool>& with_build) {
  const std::string text = contents(file);
  std::map<std::string, std::size_t> columns;
  FileReader reader(out, machine);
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
        columns = read_header(values, with_build);
        continue;
      }
      if (values.size() != columns.size())
        throw Unreadable{std::to_string(values.size()) + " fields, where the header has " +
                         std::to_string(columns.size())};
      reader.add(Row(columns, values));
    } catch (const Unreadable& u) {
      throw Unreadable{where + u.why};
    }
  }
  if (line_number == 1) throw Unreadable{"holds no run, only the header"};
}

}  // namespace

Expected<SavedRuns> read_saved_runs(const std::vector<std::string>& files) {
  SavedRuns out;
  Recorded machine;
  std::optional<bool> with_build;
  for (std::size_t f = 0; f < files.size(); f++) {
    try {
      read_file(files[f], out, machine, with_build);
    } catch (const Unreadable& u) {
      return Error::usage(files[f] + ": " + u.why);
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
  c.cpu_mhz = machine.number("cpu_mhz");
  if (c.cpu_mhz) c.cpu_mhz_source = "as the per-run csv records it";
  return out;
}

}  // namespace shiftmask
