/*
 * Writes counted runs as csv and reads the fields back, both from one table of columns. Each entry
 * of the table pairs a name, a kind and a part with a function that turns a RunRecord into a field
 * and one that checks a field and stores it in a ReadBack. columns_of picks the columns a file
 * has, and csv_header and csv_row must be given the same list for names and fields to line up. The
 * readers judge one field at a time and return a usage error that quotes it; what must hold
 * between columns is left to whoever reads the row.
 */
#include "run/run_columns.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <sstream>

#include "model/csv.h"
#include "model/number.h"

namespace shiftmask {
namespace {

// An unset count is written as a blank field, which count_into reads back as unset.
std::string count(const std::optional<int>& n) { return n ? std::to_string(*n) : ""; }

// The times of both tests are held together, so a run without them leaves both columns blank.
std::string ms(const RunRecord& r, Test t) {
  return r.run.times ? std::to_string((*r.run.times)[t]) : "";
}

// `member` picks which size to write, so the elements and passes columns share this and are blank
// together where no sizes were recorded.
std::string sizes(const RunRecord& r, std::int64_t Sizes::*member) {
  const Sizes& s = r.setting.build.sizes;
  return s.recorded ? std::to_string(s.*member) : "";
}

// A thread count, or none for "".
Status count_into(const std::string& text, const char* what, std::optional<int>& into) {
  // A blank field leaves `into` as it was, so it has to come in unset. The other readers here that
  // accept a blank work the same way.
  if (text.empty()) return done();
  const Expected<long long> n = whole(text, 1, max_threads, what);
  if (!n) return n.error();
  into = int(*n);
  return done();
}

// One of `allowed`, or "" for none.
Status one_of(const std::string& text, const std::vector<std::string>& allowed, const char* what,
              std::string& into) {
  // The blank is let through before the search, so `allowed` need not list it.
  if (!text.empty() && std::find(allowed.begin(), allowed.end(), text) == allowed.end())
    return Error::usage(std::string(what) + " '" + text + "' is not one it can be");
  into = text;
  return done();
}

// 0 ms is a valid time and differs from a blank, which stays unset. The upper bound is what makes
// the cast to 32 bits lossless.
Status read_ms(const std::string& text, const char* what, std::optional<std::int32_t>& into) {
  if (text.empty()) return done();
  const Expected<long long> n = whole(text, 0, INT32_MAX, what);
  if (!n) return n.error();
  into = std::int32_t(*n);
  return done();
}

// `into` is a plain number that cannot be unset, so `given` tells a size read from the file from
// one that was there before. It stays as it was for a blank field.
Status read_size(const std::string& text, const char* what, std::int64_t& into, bool& given) {
  if (text.empty()) return done();
  const Expected<long long> n = whole(text, 1, INT32_MAX, what);
  if (!n) return n.error();
  into = *n;
  given = true;
  return done();
}

// Unlike seconds_into this refuses a blank. from_chars writes straight into `into`, so after an
// error the value there is not to be used: "1.5x" leaves 1.5 and is refused because reading
// stopped before the end.
Status read_seconds(const std::string& text, double& into) {
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, into);
  // from_chars takes "inf" and "nan" as numbers, which is why the value must also be finite.
  if (text.empty() || error != std::errc() || stop != end || !std::isfinite(into) || into < 0)
    return Error::usage("seconds '" + text + "' is not a number of seconds");
  return done();
}

Status read_env(const std::string& text, ReadBack& into) {
  // Set whatever the text holds, so the flag says that the field was read and not that it had
  // entries.
  into.omp_env_given = true;
  const std::optional<Environment> env = split_omp_env(text);
  if (!env) return Error::usage("omp_env '" + text + "' is not OMP_NAME=VALUE entries");
  into.setting.omp_env = *env;
  return done();
}

std::string number(const std::optional<long>& n) { return n ? std::to_string(*n) : ""; }

// Rounds to the column's decimals, so a value read back can differ from the one measured by up to
// half of the last place.
std::string seconds(const std::optional<double>& s, int decimals) {
  return s ? fixed(*s, decimals) : std::string();
}

// A number of seconds, 0 or more; unset for "".
Status seconds_into(const std::string& text, const char* what, std::optional<double>& into) {
  // Read into a local and stored only once it passes, so an error leaves `into` untouched.
  if (text.empty()) return done();
  double value = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  if (error != std::errc() || stop != end || !std::isfinite(value) || value < 0)
    return Error::usage(std::string(what) + " '" + text + "' is not a number of seconds");
  into = value;
  return done();
}

// A whole number in [low, high] into `into`, as its type; nothing for "" where `optional`.
template <typename T>
Status whole_into(const std::string& text, long long low, long long high, const char* what,
                  T& into) {
  // The bounds must fit T, since the cast below does not check: a column held in an int passes at
  // most INT32_MAX.
  const Expected<long long> n = whole(text, low, high, what);
  if (!n) return n.error();
  into = T(*n);
  return done();
}
// Chosen over the one above where `into` is an optional, as the more specialised template. The
// call inside passes a plain T and so reaches the other one, and `into` is set only when that
// succeeds.
template <typename T>
Status whole_into(const std::string& text, long long low, long long high, const char* what,
                  std::optional<T>& into) {
  if (text.empty()) return done();
  T value{};
  if (const Status read = whole_into(text, low, high, what, value); !read) return read;
  into = value;
  return done();
}

// "1" or "0", as `yes`; `what` names the column.
Status flag_into(const std::string& text, const char* what, bool& yes) {
  // A blank is an error here; a column that may be blank has to deal with that before the call, as
  // r_hypervisor does.
  if (text != "0" && text != "1")
    return Error::usage(std::string(what) + " '" + text + "' is not one it can be");
  yes = text == "1";
  return done();
}

// Makes the variant on first use, so the three placement columns fill the same one in whatever
// order they are read. A file without those columns leaves it unset.
calibration::Variant& placement(ReadBack& into) {
  if (!into.variant) into.variant = calibration::Variant{};
  return *into.variant;
}

// Far more CPUs than any machine has: a count above it is no count.
constexpr long long most_cpus = 1 << 20;

// Each column's two functions, in the order of the file's columns: what a counted run writes
// (f_), and what --from reads back (r_).
namespace columns {

std::string f_round(const RunRecord& r) { return std::to_string(r.run.round); }
Status r_round(const std::string& f, ReadBack& into) {
  return whole_into(f, 1, INT32_MAX, "round", into.run.round);
}

// The setting's own columns.
std::string f_build(const RunRecord& r) { return r.setting.build_name; }
// The column's kind is `word`, which csv_row writes without quoting, so a name with a comma in it
// would shift the fields after it.
Status r_build(const std::string& f, ReadBack& into) {
  if (!build_name_ok(f))
    return Error::usage("build '" + f + "' is not a build name: letters, digits and . _ + -");
  into.setting.build_name = f;
  return done();
}
std::string f_program(const RunRecord& r) { return r.setting.program; }
// A blank is refused too, unlike in bind and places.
Status r_program(const std::string& f, ReadBack& into) {
  if (f != "serial" && f != "omp") return Error::usage("program '" + f + "' is not one it can be");
  into.setting.program = f;
  return done();
}
std::string f_threads(const RunRecord& r) { return count(r.setting.threads); }
Status r_threads(const std::string& f, ReadBack& into) {
  return count_into(f, "threads", into.setting.threads);
}
std::string f_inner(const RunRecord& r) { return count(r.setting.inner); }
Status r_inner(const std::string& f, ReadBack& into) {
  return count_into(f, "inner_threads", into.setting.inner);
}
std::string f_bind(const RunRecord& r) { return r.setting.bind; }
Status r_bind(const std::string& f, ReadBack& into) {
  return one_of(f, bind_values, "bind", into.setting.bind);
}
std::string f_places(const RunRecord& r) { return r.setting.places; }
Status r_places(const std::string& f, ReadBack& into) {
  return one_of(f, places_values, "places", into.setting.places);
}
// A calibration build's name is whatever its variants.json says.
std::string f_variant(const RunRecord& r) { return r.setting.calibration_build; }
// Any text is taken, a blank included; the column's kind is `text`, so csv_row quotes it where
// needed.
Status r_variant(const std::string& f, ReadBack& into) {
  into.setting.calibration_build = f;
  return done();
}

// The run.
std::string f_ok(const RunRecord& r) { return r.run.times ? "1" : "0"; }
// Keeps the field's own text; the local bool only serves to refuse anything but 0 and 1. Whether
// the two times agree with it is not judged here.
Status r_ok(const std::string& f, ReadBack& into) {
  into.ok = f;
  bool ok = false;
  return flag_into(f, "ok", ok);
}
std::string f_shift(const RunRecord& r) { return ms(r, Test::shift); }
Status r_shift(const std::string& f, ReadBack& into) {
  return read_ms(f, "double_bitshift_ms", into.shift_ms);
}
// A run without times has 0 in the ok column and blanks here and in double_bitshift_ms.
std::string f_mask(const RunRecord& r) { return ms(r, Test::mask); }
Status r_mask(const std::string& f, ReadBack& into) {
  return read_ms(f, "bitmask_ms", into.mask_ms);
}
std::string f_seconds(const RunRecord& r) { return fixed(r.run.seconds, 3); }
Status r_seconds(const std::string& f, ReadBack& into) { return read_seconds(f, into.run.seconds); }

// What --from needs to summarise the runs again: the program, and where it ran.
std::string f_path(const RunRecord& r) { return r.setting.path; }
Status r_path(const std::string& f, ReadBack& into) {
  into.setting.path = f;
  return done();
}
std::string f_elements(const RunRecord& r) { return sizes(r, &Sizes::elements); }
// The range starts at 1, so a file cannot give a size of 0.
Status r_elements(const std::string& f, ReadBack& into) {
  return read_size(f, "elements", into.setting.build.sizes.elements, into.elements_given);
}
std::string f_passes(const RunRecord& r) { return sizes(r, &Sizes::passes); }
Status r_passes(const std::string& f, ReadBack& into) {
  return read_size(f, "passes", into.setting.build.sizes.passes, into.passes_given);
}
std::string f_env(const RunRecord& r) { return joined(r.setting.omp_env); }

// The machine's words, as the system gave them.
template <std::string Context::*text>
std::string f_machine(const RunRecord& r) {
  // The column is a template argument, a pointer to one string of Context, so one pair of
  // functions serves date, host, os, kernel and cpu_model.
  return r.machine.*text;
}
template <std::string Context::*text>
Status r_machine(const std::string& f, ReadBack& into) {
  into.machine.*text = f;
  return done();
}
// 0 stands for a count that is not known and is written as a blank. The reader leaves a blank
// alone and refuses a written 0, so the two agree.
std::string f_logical(const RunRecord& r) {
  return r.machine.logical_cpus ? std::to_string(r.machine.logical_cpus) : "";
}
Status r_logical(const std::string& f, ReadBack& into) {
  // Bounded by most_cpus, 1,048,576, which also fits an int.
  return f.empty() ? done()
                   : whole_into(f, 1, most_cpus, "logical_cpus", into.machine.logical_cpus);
}
std::string f_mhz(const RunRecord& r) { return r.machine.cpu_mhz ? exact(*r.machine.cpu_mhz) : ""; }
Status r_mhz(const std::string& f, ReadBack& into) {
  if (f.empty()) return done();
  double value = 0;
  const auto [stop, error] = std::from_chars(f.data(), f.data() + f.size(), value);
  // Above 0, where the columns of seconds allow 0: an unknown rate is a blank, not a zero.
  if (error != std::errc() || stop != f.data() + f.size() || !std::isfinite(value) || value <= 0)
    return Error::usage("cpu_mhz '" + f + "' is not a clock rate in MHz above 0");
  into.machine.cpu_mhz = value;
  return done();
}
// Files written since the command records the CPUs it could use, the processor, and what the
// system accounted to each run. The CPUs the command could use are some of the machine's, which
// the whole row checks.
std::string f_usable(const RunRecord& r) {
  return r.machine.usable_cpus ? std::to_string(r.machine.usable_cpus) : "";
}
Status r_usable(const std::string& f, ReadBack& into) {
  return f.empty() ? done() : whole_into(f, 1, most_cpus, "usable_cpus", into.machine.usable_cpus);
}
std::string f_vendor(const RunRecord& r) { return r.machine.cpu.vendor; }
Status r_vendor(const std::string& f, ReadBack& into) {
  into.machine.cpu.vendor = f;
  return done();
}
// One pair of functions serves the four identity numbers. The reader also takes the column's name,
// for its error.
template <std::optional<long> CpuIdentity::*n>
std::string f_cpu(const RunRecord& r) {
  return number(r.machine.cpu.*n);
}
template <std::optional<long> CpuIdentity::*n, const char* what>
Status r_cpu(const std::string& f, ReadBack& into) {
  // The field is an optional, so this is the overload that leaves it unset for a blank. INT32_MAX
  // fits a long even where that has 32 bits.
  return whole_into(f, 0, INT32_MAX, what, into.machine.cpu.*n);
}
// Named arrays because a string literal cannot be a template argument; each must match its
// column's name in the table, or errors would name another column.
constexpr char family_name[] = "cpu_family", model_name[] = "cpu_model_number",
               stepping_name[] = "cpu_stepping", variant_name[] = "cpu_variant";
std::string f_microcode(const RunRecord& r) { return r.machine.cpu.microcode; }
Status r_microcode(const std::string& f, ReadBack& into) {
  into.machine.cpu.microcode = f;
  return done();
}
std::string f_hypervisor(const RunRecord& r) {
  const std::optional<bool>& h = r.machine.cpu.hypervisor;
  // Three states: 1, 0, and a blank where it is not known. Writing 0 for the last would turn "not
  // known" into "no".
  return h ? *h ? "1" : "0" : "";
}
Status r_hypervisor(const std::string& f, ReadBack& into) {
  if (f.empty()) return done();
  // Read into a local first, since flag_into fills a plain bool and the optional should be set
  // only on success.
  bool yes = false;
  if (const Status read = flag_into(f, "hypervisor", yes); !read) return read;
  into.machine.cpu.hypervisor = yes;
  return done();
}

// CPU times to the microsecond the system counts them in; steal in its clock ticks.
std::string f_user(const RunRecord& r) { return seconds(r.run.user_seconds, 6); }
Status r_user(const std::string& f, ReadBack& into) {
  return seconds_into(f, "user_seconds", into.run.user_seconds);
}
std::string f_system(const RunRecord& r) { return seconds(r.run.system_seconds, 6); }
Status r_system(const std::string& f, ReadBack& into) {
  return seconds_into(f, "system_seconds", into.run.system_seconds);
}
std::string f_switches(const RunRecord& r) { return number(r.run.involuntary_switches); }
Status r_switches(const std::string& f, ReadBack& into) {
  return whole_into(f, 0, INT64_MAX, "involuntary_switches", into.run.involuntary_switches);
}
std::string f_steal(const RunRecord& r) { return seconds(r.run.steal_seconds, 2); }
Status r_steal(const std::string& f, ReadBack& into) {
  return seconds_into(f, "steal_seconds", into.run.steal_seconds);
}

// The rounds' runs are shuffled: this gives --from the settings, and the builds, in the order
// the command had them.
std::string f_position(const RunRecord& r) { return std::to_string(r.run.setting + 1); }
// The writer adds 1 to a setting counted from 0, so setting 0 is written as 1. The reader keeps
// the number as written, so `into.position` counts from 1.
Status r_position(const std::string& f, ReadBack& into) {
  return whole_into(f, 1, INT32_MAX, "position", into.position);
}
// And the seed that shuffled them, all 64 bits, so that --from can say it.
std::string f_seed(const RunRecord& r) { return r.seed ? std::to_string(*r.seed) : ""; }
// Parsed on its own because whole_into goes through a long long, which ends at 2^63 - 1, and a
// seed can be up to 2^64 - 1. Reading into an unsigned type also refuses a minus sign.
Status r_seed(const std::string& f, ReadBack& into) {
  if (f.empty()) return done();
  std::uint64_t value = 0;
  const auto [stop, error] = std::from_chars(f.data(), f.data() + f.size(), value);
  if (error != std::errc() || stop != f.data() + f.size())
    return Error::usage("seed '" + f + "' is not a whole number from 0 to 2^64 - 1");
  into.seed = value;
  return done();
}

// With --calibrate, last: the build's order and placement, as variants.json lists it, so that
// --from can calibrate the runs again.
std::string f_first(const RunRecord& r) {
  return r.variant && r.variant->mask_first ? "bitmask" : "double_bitshift";
}
// Checked before placement() is called, so a bad field does not leave a new variant behind.
Status r_first(const std::string& f, ReadBack& into) {
  if (f != "double_bitshift" && f != "bitmask")
    return Error::usage("variant_first '" + f + "' is not one it can be");
  placement(into).mask_first = f == "bitmask";
  return done();
}
// Without a variant the placement columns still get a valid value: double_bitshift, 0 and 0.
std::string f_offset(const RunRecord& r) {
  return std::to_string(r.variant ? r.variant->loop_offset : 0);
}
Status r_offset(const std::string& f, ReadBack& into) {
  // The range is checked on the value alone; placement() has made the variant by the time a bad
  // offset is refused.
  return whole_into(f, 0, 63, "variant_loop_offset", placement(into).loop_offset);
}
std::string f_same(const RunRecord& r) {
  return r.variant && r.variant->same_operation ? "1" : "0";
}
Status r_same(const std::string& f, ReadBack& into) {
  return flag_into(f, "variant_same_operation", placement(into).same_operation);
}

using enum ColumnKind;
using enum ColumnPart;

// The order here is the order of the columns in the file. A column whose value can hold a comma, a
// quote or a line break must have the kind `text`, the one csv_row quotes. The enumerators brought
// in above hide the function `whole` from here to the end of this namespace.
const std::vector<RunColumn> all = {
    {"round", whole, always, f_round, r_round},
    {"build", word, build, f_build, r_build},
    {"program", word, always, f_program, r_program},
    {"threads", whole, always, f_threads, r_threads},
    {"inner_threads", whole, always, f_inner, r_inner},
    {"bind", word, always, f_bind, r_bind},
    {"places", word, always, f_places, r_places},
    {"variant", text, variant, f_variant, r_variant},
    {"ok", flag, always, f_ok, r_ok},
    {"double_bitshift_ms", whole, always, f_shift, r_shift},
    {"bitmask_ms", whole, always, f_mask, r_mask},
    {"seconds", decimal, always, f_seconds, r_seconds},
    {"path", text, recorded, f_path, r_path},
    {"elements", whole, recorded, f_elements, r_elements},
    {"passes", whole, recorded, f_passes, r_passes},
    {"omp_env", text, recorded, f_env, read_env},
    {"date", text, recorded, f_machine<&Context::date>, r_machine<&Context::date>},
    {"host", text, recorded, f_machine<&Context::host>, r_machine<&Context::host>},
    {"os", text, recorded, f_machine<&Context::os>, r_machine<&Context::os>},
    {"kernel", text, recorded, f_machine<&Context::kernel>, r_machine<&Context::kernel>},
    {"cpu_model", text, recorded, f_machine<&Context::cpu_model>, r_machine<&Context::cpu_model>},
    {"logical_cpus", whole, recorded, f_logical, r_logical},
    {"cpu_mhz", decimal, recorded, f_mhz, r_mhz},
    {"usable_cpus", whole, recorded, f_usable, r_usable},
    {"cpu_vendor", text, recorded, f_vendor, r_vendor},
    {"cpu_family", whole, recorded, f_cpu<&CpuIdentity::family>,
     r_cpu<&CpuIdentity::family, family_name>},
    {"cpu_model_number", whole, recorded, f_cpu<&CpuIdentity::model>,
     r_cpu<&CpuIdentity::model, model_name>},
    {"cpu_stepping", whole, recorded, f_cpu<&CpuIdentity::stepping>,
     r_cpu<&CpuIdentity::stepping, stepping_name>},
    {"cpu_variant", whole, recorded, f_cpu<&CpuIdentity::variant>,
     r_cpu<&CpuIdentity::variant, variant_name>},
    {"cpu_microcode", text, recorded, f_microcode, r_microcode},
    {"hypervisor", flag, recorded, f_hypervisor, r_hypervisor},
    {"user_seconds", decimal, recorded, f_user, r_user},
    {"system_seconds", decimal, recorded, f_system, r_system},
    {"involuntary_switches", whole, recorded, f_switches, r_switches},
    {"steal_seconds", decimal, recorded, f_steal, r_steal},
    {"position", whole, recorded, f_position, r_position},
    {"seed", whole, recorded, f_seed, r_seed},
    {"variant_first", word, variant_placement, f_first, r_first},
    {"variant_loop_offset", whole, variant_placement, f_offset, r_offset},
    {"variant_same_operation", flag, variant_placement, f_same, r_same},
};

}  // namespace columns

}  // namespace

// The whole text must be the number: "12.5" stops at the point and "12x" at the x, and both are
// refused, as is a number too large for a long long. The test for an empty text comes first
// because the next one looks at its first character.
Expected<long long> whole(const std::string& text, long long low, long long high,
                          const std::string& what) {
  long long value = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  if (text.empty() || text[0] == '+' || error != std::errc() || stop != end || value < low ||
      value > high)
    return Error::usage(what + " '" + text + "' is not a whole number from " + std::to_string(low) +
                        " to " + std::to_string(high));
  return value;
}

// The table is built when the program starts, so this must not be called from the initialiser of a
// static object in another source file, which may run earlier.
const std::vector<RunColumn>& run_columns() { return columns::all; }

std::vector<RunColumn> columns_of(bool with_build, bool with_variant) {
  std::vector<RunColumn> out;
  for (const RunColumn& c : run_columns()) {
    // Leaves out the build column without builds, and the variant's name and placement without
    // variants. Columns of the parts `always` and `recorded` stay in either way.
    if ((c.part == ColumnPart::build && !with_build) ||
        ((c.part == ColumnPart::variant || c.part == ColumnPart::variant_placement) &&
         !with_variant))
      continue;
    out.push_back(c);
  }
  return out;
}

std::string csv_header(const std::vector<RunColumn>& columns) {
  std::string out;
  // An empty `out` marks the first column, which works because no name is empty; names are written
  // unquoted, as none holds a comma.
  for (const RunColumn& c : columns) out += (out.empty() ? "" : ",") + std::string(c.name);
  return out + "\n";
}

std::string csv_row(const std::vector<RunColumn>& columns, const RunRecord& record) {
  std::string out;
  for (std::size_t i = 0; i < columns.size(); i++) {
    const std::string field = columns[i].field(record);
    // The comma goes by index and not by whether `out` is empty, since a field can be blank. A
    // serial run without thread counts, bind or places starts "1,serial,,,,", and each blank keeps
    // its place.
    out += (i ? "," : "") + (columns[i].kind == ColumnKind::text ? csv_field(field) : field);
  }
  return out + "\n";
}

}  // namespace shiftmask
