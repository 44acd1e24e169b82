#include "run/saved_rows.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string_view>
#include <vector>

#include "model/csv.h"

namespace shiftmask {
namespace {

// The fields of one record (model/csv.h), or why they do not read.
Expected<std::vector<std::string>> fields(const std::string& line) {
  std::optional<std::vector<std::string>> out = csv_fields(line);
  if (!out) return Error::usage("a quoted field is not closed");
  return std::move(*out);
}

// The text of a file, or of standard input for "-", without a byte-order mark.
Expected<std::string> contents(const std::string& file) {
  std::ostringstream text;
  if (file == "-") {
    text << std::cin.rdbuf();
  } else {
    std::error_code ec;
    if (std::filesystem::is_directory(file, ec))
      return Error::usage("is a folder, not a per-run csv");
    std::ifstream in(file, std::ios::binary);
    if (!in) return Error::usage(std::string("cannot be read: ") + std::strerror(errno));
    text << in.rdbuf();
  }
  std::string out(without_bom(text.str()));  // as some editors begin a file
  if (out.empty()) return Error::usage("is empty, not a per-run csv");
  return out;
}

// One record from `start`: its text without the line end, where the next begins, and the lines
// it spans (a quoted field may hold line ends).
struct Record {
  std::string text;
  std::size_t next = 0;
  int lines = 1;
};

Expected<Record> next_record(const std::string& text, std::size_t start) {
  bool quoted = false;
  for (std::size_t from = start, lines = 1;; lines++) {
    const std::size_t end = text.find('\n', from);
    if (end == std::string::npos && quoted) return Error::usage("a quoted field is not closed");
    if (end == std::string::npos)
      return Error::usage("the last row is cut short (it has no line end)");
    // An odd count of quotes leaves a field open; a doubled quote counts twice.
    const auto begin = text.begin();
    quoted ^= std::count(begin + std::ptrdiff_t(from), begin + std::ptrdiff_t(end), '"') % 2 == 1;
    from = end + 1;
    if (quoted) continue;
    std::string record = text.substr(start, end - start);
    if (record.ends_with('\r')) record.pop_back();
    return Record{record, from, int(lines)};
  }
}

// A file's header: of each of run_columns() in turn, its place in the file, or the file's width
// where it lacks the column.
struct Schema {
  std::vector<std::size_t> at;
  std::size_t width = 0;
  std::array<std::size_t, ran_with_columns.size()> ran_with = {};
  SavedHeader header;
};

std::size_t place_of(const std::vector<std::string>& names, std::string_view name) {
  return std::size_t(std::find(names.begin(), names.end(), name) - names.begin());
}

Expected<Schema> read_header(const std::vector<std::string>& names) {
  Schema s{{}, names.size(), {}, {}};
  const auto has = [&](std::string_view name) { return place_of(names, name) < names.size(); };
  // Files written before the recorded columns existed end at "seconds".
  for (const RunColumn& c : run_columns()) {
    if (c.part == ColumnPart::always && !has(c.name))
      return Error::usage("not the header of a per-run csv: it has no column " +
                          std::string(c.name));
    s.at.push_back(place_of(names, c.name));
  }
  std::map<std::string_view, int> seen;
  for (const std::string& n : names) {
    if (++seen[n] == 2) return Error::usage("the column " + n + " is there twice");
  }
  for (std::size_t k = 0; k < ran_with_columns.size(); k++)
    s.ran_with[k] = place_of(names, ran_with_columns[k]);
  s.header = {has("build"), has("variant")};
  // Each row of a calibrated series is one of nine builds of its setting.
  for (const char* name : {"variant_first", "variant_loop_offset", "variant_same_operation"}) {
    if (s.header.calibrated && !has(name))
      return Error::usage(
          "the runs of a --calibrate series without its builds' order and placement (no column " +
          std::string(name) + "), which --from needs to calibrate them");
  }
  return s;
}

// What one row records as a whole, once each field is read: a setting's sizes come both or
// neither, a counted run has both times, and the like.
Status check_whole(ReadBack& r) {
  Setting& s = r.setting;
  if (s.inner && !s.threads) return Error::usage("inner_threads without threads");
  if (s.serial() && (s.threads || !s.bind.empty() || !s.places.empty()))
    return Error::usage("a serial run with OpenMP settings");
  s.build.problem = {BuildProblem::Kind::per_run_csv};
  if (r.elements_given != r.passes_given)
    return whole("", 1, INT32_MAX, r.elements_given ? "passes" : "elements").error();
  s.build.sizes.recorded = r.elements_given;
  if (!s.build.sizes.recorded) s.build.sizes = {};
  if (!r.omp_env_given) s.omp_env = s.own_env();  // older files: what the setting set, at least
  if (r.ok == "1" && (!r.shift_ms || !r.mask_ms))
    return whole("", 0, INT32_MAX, r.shift_ms ? "bitmask_ms" : "double_bitshift_ms").error();
  if (r.ok == "1") r.run.times = Times{{*r.shift_ms, *r.mask_ms}};
  if (r.ok != "1" && (r.shift_ms || r.mask_ms))
    return Error::usage("a failed run (ok 0) with times");
  const Context& m = r.machine;
  if (m.usable_cpus && m.logical_cpus && m.usable_cpus > m.logical_cpus)
    return whole(std::to_string(m.usable_cpus), 1, m.logical_cpus, "usable_cpus").error();
  return done();
}

// One row, each field read by its column's reader, then checked whole.
Expected<SavedRow> read_row(const Schema& schema, const std::vector<std::string>& values,
                            int line) {
  SavedRow row;
  row.line = line;
  const std::vector<RunColumn>& all = run_columns();
  for (std::size_t k = 0; k < all.size(); k++) {
    if (schema.at[k] == schema.width) continue;
    if (const Status read = all[k].read(values[schema.at[k]], row.read); !read) return read.error();
  }
  if (const Status whole_row = check_whole(row.read); !whole_row) return whole_row.error();
  for (std::size_t k = 0; k < ran_with_columns.size(); k++) {
    if (schema.ran_with[k] < schema.width) row.ran_with[k] = values[schema.ran_with[k]];
  }
  return row;
}

// The reader of one file: its header first, then each record as a row.
class FileRows {
 public:
  explicit FileRows(RowSink& sink) : sink_(sink) {}

  Status record(const std::string& text, int line) {
    const Expected<std::vector<std::string>> values = fields(text);
    if (!values) return values.error();
    if (!schema_) {
      Expected<Schema> schema = read_header(*values);
      if (!schema) return schema.error();
      schema_ = std::move(*schema);
      return sink_.header(schema_->header);
    }
    if (values->size() != schema_->width)
      return Error::usage(std::to_string(values->size()) + " fields, where the header has " +
                          std::to_string(schema_->width));
    const Expected<SavedRow> row = read_row(*schema_, *values, line);
    if (!row) return row.error();
    rows_++;
    return sink_.row(*row);
  }
  int rows() const { return rows_; }

 private:
  RowSink& sink_;
  std::optional<Schema> schema_;
  int rows_ = 0;
};

}  // namespace

Status read_saved_rows(const std::string& file, RowSink& sink) {
  const Expected<std::string> text = contents(file);
  if (!text) return text.error();
  FileRows rows(sink);
  int line = 1;
  for (std::size_t start = 0; start < text->size();) {
    const Expected<Record> r = next_record(*text, start);
    const auto at_line = [&](const Error& e) {
      return e.within("line " + std::to_string(line) + ": ");
    };
    if (!r) return at_line(r.error());
    start = r->next;
    // One blank line at the end, as an editor may leave it, is no row.
    if (r->text.empty() && start == text->size() && line > 1) break;
    if (r->text.empty()) return at_line(Error::usage("a blank line, where a row should be"));
    if (const Status read = rows.record(r->text, line); !read) return at_line(read.error());
    line += r->lines;
  }
  if (rows.rows() == 0) return Error::usage("holds no run, only the header");
  return done();
}

}  // namespace shiftmask
