#include "run_csv.h"

#include "number.h"

namespace shiftmask {

bool RunCsv::begin() {
  return !file_.is_open() || file_.write("round," + setting_csv_header(with_build_) +
                                         ",ok,double_bitshift_ms,bitmask_ms,seconds\n");
}

void RunCsv::counted(const Setting& setting, const Run& r) {
  if (!file_.is_open() || broken_) return;
  rows_++;
  const auto ms = [&](Test t) { return r.times ? std::to_string((*r.times)[t]) : ""; };
  const std::string row = std::to_string(r.round) + "," + setting.csv_columns(with_build_) + "," +
                          (r.times ? "1" : "0") + "," + ms(Test::shift) + "," + ms(Test::mask) +
                          "," + fixed(r.seconds, 3) + "\n";
  // The first row replaces an older file; each row is on disk as soon as its run ends.
  if (!file_.write(row) || (rows_ == 1 && !file_.replace())) {
    console_.message() << "shiftmask_compare: cannot write " << file_.error()
                       << "; the runs go on without it\n";
    broken_ = true;
  }
}

}  // namespace shiftmask
