#include "run/run_csv.h"

namespace shiftmask {

bool RunCsv::begin() { return !file_.is_open() || file_.write(csv_header(columns_)); }

void RunCsv::counted(const Setting& setting, const Run& r) {
  if (!file_.is_open() || broken_) return;
  rows_++;
  const calibration::Variant* variant = nullptr;
  if (calibrated_ && r.setting < calibrated_->origin.size()) {
    const auto [s, v] = calibrated_->origin[r.setting];
    variant = &calibrated_->builds[s].variants[v];
  }
  const std::string row = csv_row(columns_, {r, setting, machine_, variant});
  // The first row replaces an older file; each row is on disk as soon as its run ends.
  if (!file_.write(row) || (rows_ == 1 && !file_.replace())) {
    told_.csv_failed({file_.error()});
    broken_ = true;
  }
}

}  // namespace shiftmask
