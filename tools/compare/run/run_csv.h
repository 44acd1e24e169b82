// The per-run csv (--csv): a header, then a row as each counted run ends, on
// disk at once, so that a long series interrupted keeps every finished run.
#pragma once

#include <string>

#include "console.h"
#include "output_file.h"

namespace shiftmask {

class RunCsv : public Observer {
 public:
  // Writes to `file` when it is open; a failed write is told on `console`.
  RunCsv(OutputFile& file, bool with_build, Console& console)
      : file_(file), with_build_(with_build), console_(console) {}

  // The header; false, with file.error() set, when it cannot be written.
  bool begin();
  void counted(const Setting& setting, const Run& run) override;
  // A row could not be written; the runs went on without the file.
  bool broken() const { return broken_; }

 private:
  OutputFile& file_;
  bool with_build_;
  Console& console_;
  int rows_ = 0;
  bool broken_ = false;
};

}  // namespace shiftmask
