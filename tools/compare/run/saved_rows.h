// The rows of one per-run csv, read back through its columns (run_columns.h): the
// records of the file, each field read by its column's reader and each row checked whole.
// What the rows make together, a series, saved_runs.h assembles.
#pragma once

#include <array>
#include <optional>
#include <string>

#include "model/expected.h"
#include "run/run_columns.h"

namespace shiftmask {

// What a setting ran with beyond its own columns: its rows must agree on it, or summed up
// together they would mix runs unlike each other.
inline constexpr std::array<const char*, 4> ran_with_columns = {"path", "elements", "passes",
                                                                "omp_env"};

// What a file's header says of its rows.
struct SavedHeader {
  bool with_build = false;  // a build column: the runs name their builds
  bool calibrated = false;  // a variant column: the runs of a --calibrate series
};

struct SavedRow {
  ReadBack read;
  int line = 0;  // where it begins in its file
  // The fields of ran_with_columns as they stand, unset where the file lacks the column.
  std::array<std::optional<std::string>, ran_with_columns.size()> ran_with = {};
};

// Takes a file's header, then its rows in turn; an error stops the reading, and is told with
// the line it came from.
class RowSink {
 public:
  virtual ~RowSink() = default;
  virtual Status header(const SavedHeader& header) = 0;
  virtual Status row(const SavedRow& row) = 0;
};

// Reads `file` ("-": standard input) into `sink`; why not, naming the line where there is one.
Status read_saved_rows(const std::string& file, RowSink& sink);

}  // namespace shiftmask
