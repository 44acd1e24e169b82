#include "run/saved_runs.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <cstring>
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
  Row(const Columns& columns, const std::vector<std::string>& values)
      : columns_(columns), values_(values) {}
  bool has(std::string_view name) const { return columns_.contains(name); }
  const std::string& operator[](std::string_view name) const {
    static const std::string none;
    const auto it = columns_.find(name);
    return it == columns_.end() ? none : values_[it->second];
  }

 private:
  const Columns& columns_;
  const std::vector<std::string>& values_;
};

// What one row records, each column read by its own reader, then checked as a whole.
ReadBack read_row(const Row& row) {
  ReadBack r;
  for (const RunColumn& c : run_columns()) {
    if (!c.read || !row.has(c.name)) continue;
    if (const Status read = c.read(row[c.name], r); !read) throw Unreadable{read.error().why};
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

// Each field of the machine the rows record, every value once, in the order seen.
struct Recorded {
  std::map<std::string, std::vector<std::string>, std::less<>> values;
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
Columns read_header(const std::vector<std::string>& values,
                                               std::optional<bool>& with_build) {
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

// Far more CPUs than any machine has: a count above it is no count.
constexpr long long most_cpus = 1 << 20;

// The machine's counts and clock a row records, where it records them; the CPUs the command
// could use are some of the machine's.
void check_machine(const Row& row) {
  const std::string& logical = row["logical_cpus"];
  const long long cpus = logical.empty() ? most_cpus : whole_or_throw(logical, 1, most_cpus, "logical_cpus");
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

// What the files read so far hold beyond their runs, for the rows still to come.
struct Reading {
  Recorded machine;
  std::optional<bool> with_build;
  std::set<std::pair<int, std::size_t>> ran;  // (round, setting) of every run read
  std::vector<RanWith> first_rows;            // by setting
};

// The rows of one file, read into the runs of those before it.
class FileReader {
 public:
  // `named`: how its lines are named, "" for the first file, " of FILE" for the others.
  FileReader(SavedRuns& out, Reading& state, std::string named)
      : out_(out), state_(state), named_(std::move(named)), rounds_before_(out.rounds) {}

  void add(const Row& row, int line) {
    const ReadBack read = read_row(row);
    check_machine(row);
    Run run = read.run;
    const int round = run.round;
    run.round = series_round(round);
    run.setting = setting_index(read.setting, row, line);
    const Setting& setting = out_.settings[run.setting];
    check_ran_alike(setting, state_.first_rows[run.setting], row);
    if (!state_.ran.emplace(run.round, run.setting).second)
      throw Unreadable{"a second run of " + setting.label() + " in round " + std::to_string(round)};
    out_.runs.push_back(run);
    state_.machine.note(row);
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

  // A setting new to the files is noted with its row, for the rows of it that follow.
  std::size_t setting_index(const Setting& setting, const Row& row, int line) {
    const auto known = std::find_if(out_.settings.begin(), out_.settings.end(),
                                    [&](const Setting& s) { return same_setting(s, setting); });
    const std::size_t index = std::size_t(known - out_.settings.begin());
    if (known != out_.settings.end()) return index;
    out_.settings.push_back(setting);
    out_.settings.back().under_wine = runs_under_wine(setting.path);
    RanWith first{{}, "line " + std::to_string(line) + named_};
    for (const char* column : ran_with_columns) {
      if (row.has(column)) first.values[column] = row[column];
    }
    state_.first_rows.push_back(first);
    return index;
  }

  SavedRuns& out_;
  Reading& state_;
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
    if (std::filesystem::is_directory(file, ec))
      throw Unreadable{"is a folder, not a per-run csv"};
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
    quoted ^= std::count(text.begin() + std::ptrdiff_t(from), text.begin() + std::ptrdiff_t(end),
                         '"') % 2 == 1;
    from = end + 1;
    if (quoted) continue;
    std::string record = text.substr(start, end - start);
    if (record.ends_with('\r')) record.pop_back();
    return Record{record, from, int(lines)};
  }
}

// Reads one file into `out`, its rounds after those already there.
void read_file(const std::string& file, bool first, SavedRuns& out, Reading& state) {
  const std::string text = contents(file);
  Columns columns;
  FileReader reader(out, state, first ? "" : " of " + file);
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
        columns = read_header(values, state.with_build);
      } else if (values.size() != columns.size()) {
        throw Unreadable{std::to_string(values.size()) + " fields, where the header has " +
                         std::to_string(columns.size())};
      } else {
        reader.add(Row(columns, values), line);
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
    if (both_input || (files[f] != "-" && files[g] != "-" &&
                       std::filesystem::equivalent(files[f], files[g], ec)))
      return files[g];
  }
  return std::nullopt;
}

}  // namespace

Expected<SavedRuns> read_saved_runs(const std::vector<std::string>& files) {
  SavedRuns out;
  Reading state;
  for (std::size_t f = 0; f < files.size(); f++) {
    // Its runs would count twice, and narrow every interval.
    if (const std::optional<std::string> before = read_before(files, f))
      return Error::usage(files[f] + ": the same file as " + *before +
                          ", whose runs are read already");
    try {
      read_file(files[f], f == 0, out, state);
    } catch (const Unreadable& u) {
      return Error::usage(files[f] + ": " + u.why);
    }
  }
  const Recorded& machine = state.machine;
  Context& c = out.machine;
  c.from_files = files;
  c.date = machine.text("date");
  c.host = machine.text("host");
  c.os = machine.text("os");
  c.kernel = machine.text("kernel");
  c.cpu_model = machine.text("cpu_model");
  if (const auto n = machine.number("logical_cpus")) c.logical_cpus = long(*n);
  if (const auto n = machine.number("usable_cpus")) c.usable_cpus = long(*n);
  c.cpu_mhz = machine.number("cpu_mhz");
  if (c.cpu_mhz) c.cpu_mhz_source = "as the per-run csv records it";
  return out;
}

}  // namespace shiftmask
