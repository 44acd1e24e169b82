// Fields of a csv file, as RFC 4180 writes them, and the reading of them back: one splitter and
// one table of columns by name for every csv the command reads.
#pragma once

#include <algorithm>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace shiftmask {

enum class Quote {
  where_needed,  // only a field that holds a comma, a quote or a line end
  always,
};

// `text` as one field: in double quotes, each quote in it doubled, where `quote` asks.
inline std::string csv_field(std::string_view text, Quote quote = Quote::where_needed) {
  if (quote == Quote::where_needed && text.find_first_of(",\"\r\n") == std::string_view::npos)
    return std::string(text);
  std::string out = "\"";
  for (const char c : text) out += c == '"' ? std::string("\"\"") : std::string(1, c);
  return out + "\"";
}

// `text` without the byte-order mark some editors begin a file with.
inline std::string_view without_bom(std::string_view text) {
  constexpr std::string_view byte_order_mark = "\xEF\xBB\xBF";
  return text.starts_with(byte_order_mark) ? text.substr(byte_order_mark.size()) : text;
}

// The fields of one record, quoted as RFC 4180 allows: a field that begins with a quote runs
// to the quote that closes it, a doubled quote inside it one quote; what follows, up to the
// comma, is taken as it stands. Unset where a quote is left open.
inline std::optional<std::vector<std::string>> csv_fields(std::string_view line) {
  std::vector<std::string> out;
  for (std::size_t i = 0;;) {
    std::string& field = out.emplace_back();
    if (i < line.size() && line[i] == '"') {
      for (i++;; i += 2) {
        const std::size_t quote = line.find('"', i);
        if (quote == std::string_view::npos) return std::nullopt;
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

// One record from `start`: its text without the line end (LF or CR LF), where the next begins,
// and the lines it spans (a quoted field may hold line ends).
struct CsvRecord {
  std::string_view text;
  std::size_t next = 0;
  int lines = 1;
};
enum class CsvCut {
  no_line_end,  // the text ends before the record's line end: the record was cut short
  open_quote,   // ... with a quote still open
};
struct CsvNext {
  std::optional<CsvRecord> record;  // unset: `cut` says why
  CsvCut cut = CsvCut::no_line_end;
};
inline CsvNext next_csv_record(std::string_view text, std::size_t start) {
  bool quoted = false;
  for (std::size_t from = start, lines = 1;; lines++) {
    const std::size_t end = std::min(text.find('\n', from), text.size());
    // An odd count of quotes leaves a field open; a doubled quote counts twice.
    quoted ^=
        std::count(text.begin() + std::ptrdiff_t(from), text.begin() + std::ptrdiff_t(end), '"') %
            2 ==
        1;
    if (end == text.size())
      return {std::nullopt, quoted ? CsvCut::open_quote : CsvCut::no_line_end};
    from = end + 1;
    if (quoted) continue;
    std::string_view record = text.substr(start, end - start);
    if (record.ends_with('\r')) record.remove_suffix(1);
    return {CsvRecord{record, from, int(lines)}, CsvCut::no_line_end};
  }
}

// A header's columns by name, so that a reader finds its fields wherever they stand.
class CsvColumns {
 public:
  CsvColumns() = default;
  explicit CsvColumns(const std::vector<std::string>& header) {
    for (std::size_t i = 0; i < header.size(); i++) where_.try_emplace(header[i], i);
    width_ = header.size();
  }
  std::size_t width() const { return width_; }
  bool has(std::string_view name) const { return where_.contains(name); }
  // The first name of `names` the header lacks, or unset.
  template <typename Names>
  std::optional<std::string> missing(const Names& names) const {
    for (std::string_view name : names)
      if (!has(name)) return std::string(name);
    return std::nullopt;
  }
  // The field of column `name` in `row`; empty where the header has no such column.
  std::string_view of(const std::vector<std::string>& row, std::string_view name) const {
    const auto it = where_.find(name);
    return it == where_.end() || it->second >= row.size() ? std::string_view()
                                                          : std::string_view(row[it->second]);
  }

 private:
  std::map<std::string, std::size_t, std::less<>> where_;
  std::size_t width_ = 0;
};

}  // namespace shiftmask
