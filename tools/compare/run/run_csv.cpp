#include "run/run_csv.h"

namespace shiftmask {

Status RunCsv::begin() { return file_.is_open() ? file_.write(csv_header(columns_)) : done(); }

void RunCsv::counted(const Setting& setting, const Run& r) {
  if (!file_.is_open() || broken_) return;
  rows_++;
  const calibration::Variant* variant = nullptr;
  if (calibrated_ && r.setting < calibrated_->origin.size()) {
    const auto [s, v] = calibrated_->origin[r.setting];
    variant = &calibrated_->builds[s].variants[v];
  }
  const std::string row = csv_row(columns_, {r, setting, machine_, variant, seed_});
  // The first row replaces an older file; each row is on disk as soon as its run ends.
  Status written = file_.write(row);
  if (written && rows_ == 1) written = file_.replace();
  if (!written) {
    told_.csv_failed({written.error().why});
    broken_ = true;
  }
}

}  // namespace shiftmask
