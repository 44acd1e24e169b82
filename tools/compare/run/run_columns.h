// The per-run csv's columns, in order: what each holds, of which kind, in which files, how a
// counted run fills it and how --from reads it back. The writer (run_csv.h) and the reader
// (saved_rows.h) both go by this one list: a column added here, with its two functions, is
// written with --csv and read back with --from, the machine's columns too.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "model/calibration.h"
#include "model/expected.h"
#include "model/machine.h"
#include "model/run.h"
#include "model/setting.h"

namespace shiftmask {

// A counted run as a row records it: the run, the setting it ran, and the machine.
struct RunRecord {
  const Run& run;
  const Setting& setting;
  const Context& machine;
  const calibration::Variant* variant = nullptr;  // with --calibrate, the build that ran
  std::optional<std::uint64_t> seed = {};         // that shuffled each round
};

// A row as --from reads it back: the setting and the run, and what is checked once the whole
// row is read.
struct ReadBack {
  Setting setting = {.path = "(not recorded)"};
  Run run = {};
  std::string ok = {};                                      // "1" or "0"
  std::optional<std::int32_t> shift_ms = {}, mask_ms = {};  // where given
  bool elements_given = false, passes_given = false, omp_env_given = false;
  std::optional<long long> position = {};  // the setting's place in the command's list
  // With --calibrate: the build's order and placement, where the file records them.
  std::optional<calibration::Variant> variant = {};
  // What the row records of the machine: "", 0 or unset where it does not. The processor's
  // model name is in cpu_model, and cpu.model_name is left "".
  Context machine = {};
  std::optional<std::uint64_t> seed = {};  // that shuffled each round, where recorded
};

// What a column's fields are; csv_row() quotes the text ones, where they need it.
enum class ColumnKind {
  whole,    // digits; "" where unknown
  decimal,  // the shortest decimal that reads back the same, or fixed places
  flag,     // 1 or 0
  word,     // one of a few fixed words, or a build's name
  text,     // anything, quoted as RFC 4180 asks
};

// Which files hold a column.
enum class ColumnPart {
  always,             // every per-run csv
  build,              // where builds are named (--build)
  variant,            // a --calibrate series: the calibration build that ran
  recorded,           // files written since the command records the program and the machine
  variant_placement,  // a --calibrate series: the order and placement of the build that ran
};

struct RunColumn {
  const char* name;
  ColumnKind kind;
  ColumnPart part;
  std::string (*field)(const RunRecord&);                    // the field, unquoted
  Status (*read)(const std::string& field, ReadBack& into);  // reads it back (--from)
};

// Every column, in the order the file has them.
const std::vector<RunColumn>& run_columns();

// Those a file holds, with named builds and with calibration builds, in order.
std::vector<RunColumn> columns_of(bool with_build, bool with_variant);

// A whole number in [low, high], from digits alone; `what`: the column, for the error.
Expected<long long> whole(const std::string& text, long long low, long long high,
                          const std::string& what);

// The header line and a row's line of those columns, each ending in a line end.
std::string csv_header(const std::vector<RunColumn>& columns);
std::string csv_row(const std::vector<RunColumn>& columns, const RunRecord& record);

}  // namespace shiftmask
