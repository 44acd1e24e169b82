#include "run_csv.h"

#include "number.h"

namespace shiftmask {

std::string csv_field(const std::string& text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string out = "\"";
  for (const char c : text) out += c == '"' ? std::string("\"\"") : std::string(1, c);
  return out + "\"";
}

namespace {

std::string number_or_empty(const std::optional<long>& n) { return n ? std::to_string(*n) : ""; }

std::string identity_fields(const Context& c) {
  const CpuIdentity& id = c.cpu;
  return (c.usable_cpus ? std::to_string(c.usable_cpus) : "") + "," + csv_field(id.vendor) + "," +
         number_or_empty(id.family) + "," + number_or_empty(id.model) + "," +
         number_or_empty(id.stepping) + "," + number_or_empty(id.variant) + "," +
         csv_field(id.microcode) + "," + (id.hypervisor ? *id.hypervisor ? "1" : "0" : "");
}

// CPU times to the microsecond the system counts them in; steal in its clock ticks.
std::string accounting_fields(const Run& r) {
  const auto seconds = [](const std::optional<double>& s, int decimals) {
    return s ? fixed(*s, decimals) : std::string();
  };
  return seconds(r.user_seconds, 6) + "," + seconds(r.system_seconds, 6) + "," +
         number_or_empty(r.involuntary_switches) + "," + seconds(r.steal_seconds, 2);
}

}  // namespace

bool RunCsv::begin() {
  return !file_.is_open() ||
         file_.write("round," + setting_csv_header(with_build_) +
                     (with_variant_ ? ",variant" : "") + "," + run_columns + "," +
                     recorded_columns + "," + identity_columns + "," + accounting_columns + "," +
                     position_column + (with_variant_ ? std::string(",") + variant_columns : "") +
                     "\n");
}

std::string RunCsv::variant_fields(const Run& r) const {
  if (!calibrated_ || r.setting >= calibrated_->origin.size()) return "";
  const auto [s, v] = calibrated_->origin[r.setting];
  const calibration::Variant& b = calibrated_->builds[s].variants[v];
  return std::string(",") + (b.mask_first ? "bitmask" : "double_bitshift") + "," +
         std::to_string(b.loop_offset) + "," + (b.same_operation ? "1" : "0");
}

void RunCsv::counted(const Setting& setting, const Run& r) {
  if (!file_.is_open() || broken_) return;
  rows_++;
  const auto ms = [&](Test t) { return r.times ? std::to_string((*r.times)[t]) : ""; };
  const Sizes& sizes = setting.build.sizes;
  std::string env;
  for (const auto& [name, value] : setting.omp_env)
    env += (env.empty() ? "" : " ") + name + "=" + value;
  const Context& c = machine_;
  const std::string row =
      std::to_string(r.round) + "," + setting.csv_columns(with_build_) + "," +
      (with_variant_ ? setting.variant + "," : "") + (r.times ? "1" : "0") + "," + ms(Test::shift) +
      "," + ms(Test::mask) + "," + fixed(r.seconds, 3) + "," + csv_field(setting.path) + "," +
      (sizes.recorded ? std::to_string(sizes.elements) + "," + std::to_string(sizes.passes)
                      : std::string(",")) +
      "," + csv_field(env) + "," + csv_field(c.date) + "," + csv_field(c.host) + "," +
      csv_field(c.os) + "," + csv_field(c.kernel) + "," + csv_field(c.cpu_model) + "," +
      (c.logical_cpus ? std::to_string(c.logical_cpus) : "") + "," +
      (c.cpu_mhz ? exact(*c.cpu_mhz) : "") + "," + identity_fields(c) + "," + accounting_fields(r) +
      "," + std::to_string(r.setting + 1) + variant_fields(r) + "\n";
  // The first row replaces an older file; each row is on disk as soon as its run ends.
  if (!file_.write(row) || (rows_ == 1 && !file_.replace())) {
    console_.message() << "shiftmask_compare: cannot write " << file_.error()
                       << "; the runs go on without it\n";
    broken_ = true;
  }
}

}  // namespace shiftmask
