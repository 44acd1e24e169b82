#include "run/run_columns.h"

#include "model/csv.h"
#include "model/number.h"

namespace shiftmask {
namespace {

std::string count(const std::optional<int>& n) { return n ? std::to_string(*n) : ""; }

std::string ms(const RunRecord& r, Test t) {
  return r.run.times ? std::to_string((*r.run.times)[t]) : "";
}

std::string sizes(const RunRecord& r, std::int64_t Sizes::*member) {
  const Sizes& s = r.setting.build.sizes;
  return s.recorded ? std::to_string(s.*member) : "";
}

}  // namespace

const std::vector<RunColumn>& run_columns() {
  using enum ColumnKind;
  using enum ColumnPart;
  static const std::vector<RunColumn> columns = {
      {"round", whole, always, [](const RunRecord& r) { return std::to_string(r.run.round); }},
      // The setting's own columns; build names, fixed words and numbers need no quotes.
      {"build", word, build, [](const RunRecord& r) { return r.setting.build_name; }},
      {"program", word, always, [](const RunRecord& r) { return r.setting.program; }},
      {"threads", whole, always, [](const RunRecord& r) { return count(r.setting.threads); }},
      {"inner_threads", whole, always, [](const RunRecord& r) { return count(r.setting.inner); }},
      {"bind", word, always, [](const RunRecord& r) { return r.setting.bind; }},
      {"places", word, always, [](const RunRecord& r) { return r.setting.places; }},
      // A calibration build's name is whatever its variants.json says.
      {"variant", text, variant,
       [](const RunRecord& r) { return csv_field(r.setting.calibration_build); }},
      // The run.
      {"ok", flag, always, [](const RunRecord& r) { return std::string(r.run.times ? "1" : "0"); }},
      {"double_bitshift_ms", whole, always, [](const RunRecord& r) { return ms(r, Test::shift); }},
      {"bitmask_ms", whole, always, [](const RunRecord& r) { return ms(r, Test::mask); }},
      {"seconds", decimal, always, [](const RunRecord& r) { return fixed(r.run.seconds, 3); }},
      // What --from needs to summarise the runs again: the program, and where it ran.
      {"path", text, recorded, [](const RunRecord& r) { return csv_field(r.setting.path); }},
      {"elements", whole, recorded, [](const RunRecord& r) { return sizes(r, &Sizes::elements); }},
      {"passes", whole, recorded, [](const RunRecord& r) { return sizes(r, &Sizes::passes); }},
      {"omp_env", text, recorded,
       [](const RunRecord& r) { return csv_field(joined(r.setting.omp_env)); }},
      {"date", text, recorded, [](const RunRecord& r) { return csv_field(r.machine.date); }, true},
      {"host", text, recorded, [](const RunRecord& r) { return csv_field(r.machine.host); }, true},
      {"os", text, recorded, [](const RunRecord& r) { return csv_field(r.machine.os); }, true},
      {"kernel", text, recorded, [](const RunRecord& r) { return csv_field(r.machine.kernel); },
       true},
      {"cpu_model", text, recorded,
       [](const RunRecord& r) { return csv_field(r.machine.cpu_model); }, true},
      {"logical_cpus", whole, recorded,
       [](const RunRecord& r) {
         return r.machine.logical_cpus ? std::to_string(r.machine.logical_cpus) : "";
       },
       true},
      {"cpu_mhz", decimal, recorded,
       [](const RunRecord& r) { return r.machine.cpu_mhz ? exact(*r.machine.cpu_mhz) : ""; }, true},
      // The CPUs the command could run on (its affinity), which its warnings go by.
      {"usable_cpus", whole, recorded,
       [](const RunRecord& r) {
         return r.machine.usable_cpus ? std::to_string(r.machine.usable_cpus) : "";
       },
       true},
  };
  return columns;
}

std::vector<RunColumn> columns_of(bool with_build, bool with_variant) {
  std::vector<RunColumn> out;
  for (const RunColumn& c : run_columns()) {
    if ((c.part == ColumnPart::build && !with_build) ||
        (c.part == ColumnPart::variant && !with_variant))
      continue;
    out.push_back(c);
  }
  return out;
}

std::string csv_header(const std::vector<RunColumn>& columns) {
  std::string out;
  for (const RunColumn& c : columns) out += (out.empty() ? "" : ",") + std::string(c.name);
  return out + "\n";
}

std::string csv_row(const std::vector<RunColumn>& columns, const RunRecord& record) {
  std::string out;
  for (std::size_t i = 0; i < columns.size(); i++) out += (i ? "," : "") + columns[i].field(record);
  return out + "\n";
}

}  // namespace shiftmask
