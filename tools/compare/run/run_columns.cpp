/*
 * Defines the columns of the per-run csv as one table, where each entry pairs a function that
 * writes the field from a RunRecord with, for most that are not about the machine, one that reads
 * it into a ReadBack. Small helpers above the table turn optional values into text, with "" for
 * unknown, and check text on the way back. columns_of picks the entries a file holds, and
 * csv_header and csv_row must be given that same list for names and fields to line up. Each reader
 * sees one field alone, so whatever depends on several fields is left in ReadBack for its user to
 * check.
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

// An unset count becomes an empty field, which count_into leaves unset again.
std::string count(const std::optional<int>& n) { return n ? std::to_string(*n) : ""; }

// A run without times leaves both millisecond fields empty, and its ok column is "0".
std::string ms(const RunRecord& r, Test t) {
  return r.run.times ? std::to_string((*r.run.times)[t]) : "";
}

// The pointer to member lets one function serve both elements and passes; recorded decides for the
// two together.
std::string sizes(const RunRecord& r, std::int64_t Sizes::*member) {
  const Sizes& s = r.setting.build.sizes;
  return s.recorded ? std::to_string(s.*member) : "";
}

// A thread count, or none for "".
Status count_into(const std::string& text, const char* what, std::optional<int>& into) {
  // "" is no error: into keeps what it held, which is unset in a fresh ReadBack.
  if (text.empty()) return done();
  const Expected<long long> n = whole(text, 1, max_threads, what);
  if (!n) return n.error();
  into = int(*n);
  return done();
}

// One of `allowed`, or "" for none.
Status one_of(const std::string& text, const std::vector<std::string>& allowed, const char* what,
              std::string& into) {
  // "" passes even though it is not in allowed, and is stored as such.
  if (!text.empty() && std::find(allowed.begin(), allowed.end(), text) == allowed.end())
    return Error::usage(std::string(what) + " '" + text + "' is not one it can be");
  into = text;
  return done();
}

Status read_ms(const std::string& text, const char* what, std::optional<std::int32_t>& into) {
  if (text.empty()) return done();
  // The upper bound makes the narrowing to 32 bits below exact.
  const Expected<long long> n = whole(text, 0, INT32_MAX, what);
  if (!n) return n.error();
  into = std::int32_t(*n);
  return done();
}

// A size is a plain integer with no unset state, so given tells a size that was read from one left
// at its starting value. 0 is refused, as the range starts at 1.
Status read_size(const std::string& text, const char* what, std::int64_t& into, bool& given) {
  if (text.empty()) return done();
  const Expected<long long> n = whole(text, 1, INT32_MAX, what);
  if (!n) return n.error();
  into = *n;
  given = true;
  return done();
}

Status read_seconds(const std::string& text, double& into) {
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, into);
  // from_chars also takes "inf" and "nan" for a double, hence isfinite. Unlike seconds_into, this
  // refuses "", and into may already hold the refused number, so a caller must not use it after an
  // error.
  if (text.empty() || error != std::errc() || stop != end || !std::isfinite(into) || into < 0)
    return Error::usage("seconds '" + text + "' is not a number of seconds");
  return done();
}

Status read_env(const std::string& text, ReadBack& into) {
  // Set before the text is looked at, so that a row with this column, even an empty one, differs
  // from a row of a file without it.
  into.omp_env_given = true;
  const std::optional<Environment> env = split_omp_env(text);
  if (!env) return Error::usage("omp_env '" + text + "' is not OMP_NAME=VALUE entries");
  into.setting.omp_env = *env;
  return done();
}

// Writes a number, where the function templates of this name in the probe's files parse one.
std::string number(const std::optional<long>& n) { return n ? std::to_string(*n) : ""; }

// The number of decimals is the column's choice: 6 for CPU times, 2 for steal.
std::string seconds(const std::optional<double>& s, int decimals) {
  return s ? fixed(*s, decimals) : std::string();
}

// A number of seconds, 0 or more; unset for "".
Status seconds_into(const std::string& text, const char* what, std::optional<double>& into) {
  if (text.empty()) return done();
  // Parsed into a local first, so that into stays unset when the text is refused.
  double value = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  if (error != std::errc() || stop != end || !std::isfinite(value) || value < 0)
    return Error::usage(std::string(what) + " '" + text + "' is not a number of seconds");
  into = value;
  return done();
}

// The variant columns each fill one part of the same Variant. Whichever is read first creates it,
// and a file without these columns leaves it unset, which tells the user of ReadBack that no
// placement was recorded.
calibration::Variant& placement(ReadBack& into) {
  if (!into.variant) into.variant = calibration::Variant{};
  return *into.variant;
}

// The columns, in order. The kinds' and parts' names read plainly here.
namespace columns {
using enum ColumnKind;
using enum ColumnPart;

// The order here is the order in the file. An entry gives the name, the kind, which files hold it,
// the writer, whether it describes the machine, and the reader; entries marked true have no
// reader, so read stays null and must be tested before a call. The lambdas capture nothing, as
// they have to convert to plain function pointers.
const std::vector<RunColumn> all = {
    {"round", whole, always, [](const RunRecord& r) { return std::to_string(r.run.round); }, false,
     [](const std::string& f, ReadBack& into) {
       // Inside this namespace a bare whole is the ColumnKind, so the function needs its namespace
       // in front.
       const Expected<long long> n = shiftmask::whole(f, 1, INT32_MAX, "round");
       // Wrapped in Status because a lambda without a stated return type must return the same type
       // everywhere, here that of done().
       if (!n) return Status(n.error());
       into.run.round = int(*n);
       return done();
     }},
    // The setting's own columns; build names, fixed words and numbers need no quotes.
    {"build", word, build, [](const RunRecord& r) { return r.setting.build_name; }, false,
     [](const std::string& f, ReadBack& into) {
       // The writer puts build names out without quotes, so a name must hold no comma or quote;
       // this check keeps to the same rule on the way back.
       if (!build_name_ok(f))
         return Status(
             Error::usage("build '" + f + "' is not a build name: letters, digits and . _ + -"));
       into.setting.build_name = f;
       return done();
     }},
    {"program", word, always, [](const RunRecord& r) { return r.setting.program; }, false,
     [](const std::string& f, ReadBack& into) {
       // Checked here and not with one_of, which would let "" through: a row must name its
       // program.
       if (f != "serial" && f != "omp")
         return Status(Error::usage("program '" + f + "' is not one it can be"));
       into.setting.program = f;
       return done();
     }},
    {"threads", whole, always, [](const RunRecord& r) { return count(r.setting.threads); }, false,
     [](const std::string& f, ReadBack& into) {
       return count_into(f, "threads", into.setting.threads);
     }},
    {"inner_threads", whole, always, [](const RunRecord& r) { return count(r.setting.inner); },
     false,
     [](const std::string& f, ReadBack& into) {
       return count_into(f, "inner_threads", into.setting.inner);
     }},
    {"bind", word, always, [](const RunRecord& r) { return r.setting.bind; }, false,
     [](const std::string& f, ReadBack& into) {
       return one_of(f, bind_values, "bind", into.setting.bind);
     }},
    {"places", word, always, [](const RunRecord& r) { return r.setting.places; }, false,
     [](const std::string& f, ReadBack& into) {
       return one_of(f, places_values, "places", into.setting.places);
     }},
    // A calibration build's name is whatever its variants.json says.
    {"variant", text, variant,
     [](const RunRecord& r) { return csv_field(r.setting.calibration_build); }, false,
     [](const std::string& f, ReadBack& into) {
       into.setting.calibration_build = f;
       return done();
     }},
    // The run.
    {"ok", flag, always, [](const RunRecord& r) { return std::string(r.run.times ? "1" : "0"); },
     false,
     [](const std::string& f, ReadBack& into) {
       if (f != "0" && f != "1") return Status(Error::usage("ok '" + f + "' is not one it can be"));
       // Kept as text, as this reader cannot see the two time fields it has to agree with.
       into.ok = f;
       return done();
     }},
    {"double_bitshift_ms", whole, always, [](const RunRecord& r) { return ms(r, Test::shift); },
     false,
     [](const std::string& f, ReadBack& into) {
       // The two times go to separate optionals and not into run.times, since a row may hold one
       // without the other until it is checked as a whole.
       return read_ms(f, "double_bitshift_ms", into.shift_ms);
     }},
    {"bitmask_ms", whole, always, [](const RunRecord& r) { return ms(r, Test::mask); }, false,
     [](const std::string& f, ReadBack& into) { return read_ms(f, "bitmask_ms", into.mask_ms); }},
    {"seconds", decimal, always, [](const RunRecord& r) { return fixed(r.run.seconds, 3); }, false,
     [](const std::string& f, ReadBack& into) { return read_seconds(f, into.run.seconds); }},
    // What --from needs to summarise the runs again: the program, and where it ran.
    {"path", text, recorded, [](const RunRecord& r) { return csv_field(r.setting.path); }, false,
     [](const std::string& f, ReadBack& into) {
       // Takes the place of "(not recorded)", which stays only where the file has no such column.
       into.setting.path = f;
       return done();
     }},
    {"elements", whole, recorded, [](const RunRecord& r) { return sizes(r, &Sizes::elements); },
     false,
     [](const std::string& f, ReadBack& into) {
       // The flag records that this file gave the size; an empty field leaves both the size and
       // the flag alone.
       return read_size(f, "elements", into.setting.build.sizes.elements, into.elements_given);
     }},
    {"passes", whole, recorded, [](const RunRecord& r) { return sizes(r, &Sizes::passes); }, false,
     [](const std::string& f, ReadBack& into) {
       return read_size(f, "passes", into.setting.build.sizes.passes, into.passes_given);
     }},
    {"omp_env", text, recorded,
     [](const RunRecord& r) { return csv_field(joined(r.setting.omp_env)); }, false,
     [](const std::string& f, ReadBack& into) { return read_env(f, into); }},
    {"date", text, recorded, [](const RunRecord& r) { return csv_field(r.machine.date); }, true},
    {"host", text, recorded, [](const RunRecord& r) { return csv_field(r.machine.host); }, true},
    {"os", text, recorded, [](const RunRecord& r) { return csv_field(r.machine.os); }, true},
    {"kernel", text, recorded, [](const RunRecord& r) { return csv_field(r.machine.kernel); },
     true},
    {"cpu_model", text, recorded, [](const RunRecord& r) { return csv_field(r.machine.cpu_model); },
     true},
    {"logical_cpus", whole, recorded,
     [](const RunRecord& r) {
       // 0 stands for unknown and is written as "", here and for usable_cpus.
       return r.machine.logical_cpus ? std::to_string(r.machine.logical_cpus) : "";
     },
     true},
    {"cpu_mhz", decimal, recorded,
     [](const RunRecord& r) { return r.machine.cpu_mhz ? exact(*r.machine.cpu_mhz) : ""; }, true},
    // Files written since the command records the CPUs it could use, the processor, and what
    // the system accounted to each run.
    {"usable_cpus", whole, recorded,
     [](const RunRecord& r) {
       return r.machine.usable_cpus ? std::to_string(r.machine.usable_cpus) : "";
     },
     true},
    {"cpu_vendor", text, recorded,
     [](const RunRecord& r) { return csv_field(r.machine.cpu.vendor); }, true},
    {"cpu_family", whole, recorded, [](const RunRecord& r) { return number(r.machine.cpu.family); },
     true},
    {"cpu_model_number", whole, recorded,
     [](const RunRecord& r) { return number(r.machine.cpu.model); }, true},
    {"cpu_stepping", whole, recorded,
     [](const RunRecord& r) { return number(r.machine.cpu.stepping); }, true},
    {"cpu_variant", whole, recorded,
     [](const RunRecord& r) { return number(r.machine.cpu.variant); }, true},
    {"cpu_microcode", text, recorded,
     [](const RunRecord& r) { return csv_field(r.machine.cpu.microcode); }, true},
    {"hypervisor", flag, recorded,
     [](const RunRecord& r) {
       // Three states: unset gives "", false gives "0" and true gives "1". The inner choice
       // belongs to the first arm of the outer one.
       const std::optional<bool>& h = r.machine.cpu.hypervisor;
       return std::string(h ? *h ? "1" : "0" : "");
     },
     true},
    // CPU times to the microsecond the system counts them in; steal in its clock ticks.
    {"user_seconds", decimal, recorded,
     [](const RunRecord& r) { return seconds(r.run.user_seconds, 6); }, false,
     [](const std::string& f, ReadBack& into) {
       return seconds_into(f, "user_seconds", into.run.user_seconds);
     }},
    {"system_seconds", decimal, recorded,
     [](const RunRecord& r) { return seconds(r.run.system_seconds, 6); }, false,
     [](const std::string& f, ReadBack& into) {
       return seconds_into(f, "system_seconds", into.run.system_seconds);
     }},
    {"involuntary_switches", whole, recorded,
     [](const RunRecord& r) { return number(r.run.involuntary_switches); }, false,
     [](const std::string& f, ReadBack& into) {
       // whole refuses "", so an unknown count has to be let through before it is called.
       if (f.empty()) return done();
       const Expected<long long> n = shiftmask::whole(f, 0, INT64_MAX, "involuntary_switches");
       if (!n) return Status(n.error());
       into.run.involuntary_switches = long(*n);
       return done();
     }},
    {"steal_seconds", decimal, recorded,
     [](const RunRecord& r) { return seconds(r.run.steal_seconds, 2); }, false,
     [](const std::string& f, ReadBack& into) {
       return seconds_into(f, "steal_seconds", into.run.steal_seconds);
     }},
    // The rounds' runs are shuffled: this gives --from the settings, and the builds, in the
    // order the command had them.
    {"position", whole, recorded,
     [](const RunRecord& r) { return std::to_string(r.run.setting + 1); }, false,
     [](const std::string& f, ReadBack& into) {
       const Expected<long long> n = shiftmask::whole(f, 1, INT32_MAX, "position");
       if (!n) return Status(n.error());
       into.position = *n;
       return done();
     }},
    // With --calibrate, last: the build's order and placement, as variants.json lists it, so
    // that --from can calibrate the runs again.
    {"variant_first", word, variant_placement,
     [](const RunRecord& r) {
       // Without a variant the three placement columns write "double_bitshift", 0 and 0, which
       // look like a real placement; so these columns belong only in files where every record has
       // its variant.
       return std::string(r.variant && r.variant->mask_first ? "bitmask" : "double_bitshift");
     },
     false,
     [](const std::string& f, ReadBack& into) {
       // "" is refused as well: where the column exists, each row must fill it.
       if (f != "double_bitshift" && f != "bitmask")
         return Status(Error::usage("variant_first '" + f + "' is not one it can be"));
       placement(into).mask_first = f == "bitmask";
       return done();
     }},
    {"variant_loop_offset", whole, variant_placement,
     [](const RunRecord& r) { return std::to_string(r.variant ? r.variant->loop_offset : 0); },
     false,
     [](const std::string& f, ReadBack& into) {
       // The offset is held to 0 to 63 on reading only; the writer puts out whatever the variant
       // holds.
       const Expected<long long> n = shiftmask::whole(f, 0, 63, "variant_loop_offset");
       if (!n) return Status(n.error());
       placement(into).loop_offset = int(*n);
       return done();
     }},
    {"variant_same_operation", flag, variant_placement,
     [](const RunRecord& r) {
       return std::string(r.variant && r.variant->same_operation ? "1" : "0");
     },
     false,
     [](const std::string& f, ReadBack& into) {
       if (f != "0" && f != "1")
         return Status(Error::usage("variant_same_operation '" + f + "' is not one it can be"));
       // f is "0" or "1" by now, so this comparison gives the flag exactly.
       placement(into).same_operation = f == "1";
       return done();
     }},
};

}  // namespace columns

}  // namespace

// The bounds belong to the range: with 1 to 100, both "1" and "100" pass, while "0" and "101"
// fail.
Expected<long long> whole(const std::string& text, long long low, long long high,
                          const std::string& what) {
  long long value = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  // A number too large for long long sets error and fails like any other. A minus sign does parse,
  // so it is low that keeps negatives out; leading zeros are allowed, and "007" reads as 7.
  if (text.empty() || text[0] == '+' || error != std::errc() || stop != end || value < low ||
      value > high)
    return Error::usage(what + " '" + text + "' is not a whole number from " + std::to_string(low) +
                        " to " + std::to_string(high));
  return value;
}

// The table is built while the program starts up, so code that sets up a global in another file
// must not call this: the table may still be empty then.
const std::vector<RunColumn>& run_columns() { return columns::all; }

// Columns marked always or recorded are in every result. Of the 39 in the table, 34 remain with
// both flags false; with_build adds 1 and with_variant adds 4, in their places in the order.
std::vector<RunColumn> columns_of(bool with_build, bool with_variant) {
  std::vector<RunColumn> out;
  for (const RunColumn& c : run_columns()) {
    if ((c.part == ColumnPart::build && !with_build) ||
        ((c.part == ColumnPart::variant || c.part == ColumnPart::variant_placement) &&
         !with_variant))
      continue;
    // Copies the entry, so the caller may keep or change its list without touching the table.
    out.push_back(c);
  }
  return out;
}

std::string csv_header(const std::vector<RunColumn>& columns) {
  std::string out;
  // An empty out marks the first column, which works because no name is empty.
  for (const RunColumn& c : columns) out += (out.empty() ? "" : ",") + std::string(c.name);
  return out + "\n";
}

std::string csv_row(const std::vector<RunColumn>& columns, const RunRecord& record) {
  std::string out;
  // The comma goes by index and not by whether out is empty, since a field can be "" and must
  // still keep its place. Fields arrive already quoted by their writer and are joined as they are.
  for (std::size_t i = 0; i < columns.size(); i++) out += (i ? "," : "") + columns[i].field(record);
  return out + "\n";
}

}  // namespace shiftmask
