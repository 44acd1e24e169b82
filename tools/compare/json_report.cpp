// The summary as one JSON document, written with nlohmann/json.
#include <cmath>
#include <nlohmann/json.hpp>

#include "reports.h"

namespace shiftmask {
namespace {

using Json = nlohmann::ordered_json;

// A whole number as an integer, so that 1200 ms reads 1200, not 1200.0;
// anything else as the shortest decimal that reads back the same.
Json number(std::optional<double> x) {
  constexpr double exact_integers = 9007199254740992.0;  // 2^53
  if (!x) return nullptr;
  // The bound keeps the cast within what std::int64_t can hold and stops where doubles no longer
  // tell neighbouring whole numbers apart. NaN fails the first test, since it equals nothing, and
  // infinity fails the second, so both go on as doubles, which the library writes as null.
  if (std::trunc(*x) == *x && std::fabs(*x) < exact_integers) return std::int64_t(*x);
  return *x;
}

// Without a median the whole result is null; with a median but no interval it is still an object,
// its low and high null. The scale multiplies all three figures, so a caller can change the unit
// without touching the inputs.
Json interval(std::optional<double> median, const std::optional<Interval>& i, double scale = 1) {
  if (!median) return nullptr;
  return {{"median", number(*median * scale)},
          {"low", i ? number(i->low * scale) : Json(nullptr)},
          {"high", i ? number(i->high * scale) : Json(nullptr)}};
}

Json load(const std::optional<LoadAverage>& l) {
  if (!l) return nullptr;
  return {{"one", number(l->one)}, {"five", number(l->five)}, {"fifteen", number(l->fifteen)}};
}

// Unknown values stay in the object as null, so its keys are the same on every machine. A
// usable_cpus of 0 counts as unknown, and the source of the clock rate is given only beside a
// rate.
Json context(const Context& c) {
  Json caches = Json::array();
  for (const Cache& cache : c.caches)
    caches.push_back({{"name", cache.name()},
                      {"level", cache.level},
                      {"type", cache.type},
                      {"size_bytes", cache.bytes},
                      {"shared_cpus", cache.shared_cpus}});
  return {{"date", c.date},
          {"host", c.host},
          {"os", c.os},
          {"kernel", c.kernel},
          {"cpu_model", c.cpu_model},
          {"logical_cpus", c.logical_cpus},
          {"usable_cpus", c.usable_cpus ? Json(c.usable_cpus) : Json(nullptr)},
          {"cpu_mhz", number(c.cpu_mhz)},
          {"cpu_mhz_source", c.cpu_mhz ? Json(c.cpu_mhz_source) : Json(nullptr)},
          {"caches", caches},
          {"governor", c.governor ? Json(*c.governor) : Json(nullptr)},
          {"load_average", {{"start", load(c.load_start)}, {"end", load(c.load_end)}}},
          {"other_work_cpus", number(c.other_cpus)}};
}

Json wine(const WineUse& w) {
  return {{"path", w.path},
          {"version", w.version},
          {"prefix", w.prefix},
          {"prefix_made", w.prefix_made},
          {"ready_seconds", number(w.ready_seconds)}};
}

}  // namespace

// Builds the whole document in memory and writes it at the end. Settings, summaries and verdicts
// are matched by index, so the three must have the same length and order. The ordered JSON type
// keeps keys as they were inserted: moving an assignment moves its key in the output.
void print_json(std::ostream& out, const Report& r) {
  const Series& series = r.series;
  Json programs = Json::array();
  const std::optional<double> mhz = r.context.cpu_mhz;
  for (std::size_t s = 0; s < r.settings.size(); s++) {
    const Setting& setting = r.settings[s];
    const Summary& m = r.summaries[s];
    // Made an object at once, so that a setting without such variables prints {} and not null.
    Json env = Json::object();
    for (const auto& [name, value] : setting.omp_env) env[name] = value;
    const Sizes& sizes = setting.build.sizes;
    // Four bytes an element: 1000 elements give 4000 bytes, the size looked up among the caches.
    const std::int64_t array_bytes = sizes.elements * 4;
    const std::optional<Cache> holder = cache_holding(r.context.caches, array_bytes);
    Json p = {
        {"label", setting.label()},
        {"program", setting.program},
        {"path", setting.path},
        {"threads", setting.threads ? Json(*setting.threads) : Json(nullptr)},
        {"inner_threads", setting.inner ? Json(*setting.inner) : Json(nullptr)},
        {"team_threads", setting.team() ? Json(*setting.team()) : Json(nullptr)},
        {"bind", setting.bind.empty() ? Json(nullptr) : Json(setting.bind)},
        {"places", setting.places.empty() ? Json(nullptr) : Json(setting.places)},
        {"build", setting.build.json ? Json(*setting.build.json) : Json(nullptr)},
        {"omp_env", env},
        {"sizes",
         {{"elements", sizes.elements},
          {"passes", sizes.passes},
          {"from", sizes.recorded ? "build" : "assumed"}}},
        {"array",
         {{"bytes", array_bytes}, {"fits_in", holder ? Json(holder->name()) : Json(nullptr)}}},
        {"ok", m.ok},
        {"failed", m.failed}};
    // This key and the next are left out, not null, where no builds are named or Wine is not used.
    if (!r.builds.empty()) p["build_name"] = setting.build_name;
    if (r.context.wine) p["under_wine"] = setting.under_wine;
    // These three arrays and the keys share one index: 0 is the shift, 1 the mask.
    const std::optional<Spread> spreads[] = {m.shift, m.mask};
    const std::optional<Speedup> speedups[] = {m.shift_speedup, m.mask_speedup};
    const std::optional<PairedRatio> to_first[] = {m.shift_to_first, m.mask_to_first};
    const char* keys[] = {"double_bitshift", "bitmask"};
    for (int t = 0; t < 2; t++) {
      const std::optional<Spread>& x = spreads[t];
      // A test without figures is a bare null, so a reader must check for that before looking up
      // median_ms or speedup.
      if (!x) {
        p[keys[t]] = nullptr;
        continue;
      }
      Json outliers = Json::array();
      for (const double o : x->outliers) outliers.push_back(number(o));
      // The null speedup and efficiency hold their places in the key order, and stay null where
      // there is no speedup.
      p[keys[t]] = {{"median_ms", number(x->median)}, {"min_ms", number(x->min)},
                    {"max_ms", number(x->max)},       {"mad_ms", number(x->mad)},
                    {"outliers_ms", outliers},        {"speedup", nullptr},
                    {"efficiency", nullptr}};
      if (const std::optional<Speedup>& g = speedups[t]) {
        // Assigned before the pair counts are added, because it replaces the whole value and would
        // drop them.
        p[keys[t]]["speedup"] = interval(g->median, g->interval);
        p[keys[t]]["speedup"]["pairs"] = g->pairs;
        p[keys[t]]["speedup"]["zero_time_pairs"] = g->zero_time_pairs;
        p[keys[t]]["efficiency"] = interval(g->efficiency, g->efficiency_interval);
      }
      if (r.builds.empty()) continue;
      p[keys[t]]["to_first_build"] = nullptr;  // the first build's own, and where none pairs
      if (const std::optional<PairedRatio>& q = to_first[t]) {
        p[keys[t]]["to_first_build"] = interval(q->median, q->interval);
        p[keys[t]]["to_first_build"]["pairs"] = q->pairs;
        p[keys[t]]["to_first_build"]["zero_time_pairs"] = q->zero_time_pairs;
      }
    }
    p["shift_mask_ratio"] = interval(m.ratio, m.ratio_interval);
    // Adding a key to a null turns it into an object with that key alone, so the three nulls are
    // set first and the ratio has the same keys with or without a median.
    if (p["shift_mask_ratio"].is_null())
      p["shift_mask_ratio"] = {{"median", nullptr}, {"low", nullptr}, {"high", nullptr}};
    p["shift_mask_ratio"]["runs"] = m.ratio_runs;
    p["shift_mask_ratio"]["zero_mask_runs"] = m.zero_mask_runs;
    p["ns_per_element"] = {{"double_bitshift", number(m.shift_ns)}, {"bitmask", number(m.mask_ns)}};
    p["shift_minus_mask_ns"] = interval(m.difference_ns, m.difference_interval);
    // Nanoseconds times MHz / 1000 are cycles: 2 ns at 3000 MHz is scaled by 3 and gives 6.
    // Without a clock rate the value is null.
    p["shift_minus_mask_cycles"] =
        mhz ? interval(m.difference_ns, m.difference_interval, *mhz / 1000) : Json(nullptr);
    p["verdict"] = r.verdicts[s];
    programs.push_back(p);
  }
  Json document = {{"context", context(r.context)},
                   {"runs_per_program", series.runs_asked},
                   {"precision", number(series.precision)},
                   {"warmup_rounds", series.warmup_rounds},
                   {"rounds", series.rounds},
                   {"runs_done", series.runs_done},
                   {"runs_total", series.runs_total},
                   {"interrupted_by",
                    series.interrupted_by.empty() ? Json(nullptr) : Json(series.interrupted_by)},
                   {"stopped", series.stopped}};
  if (!r.builds.empty()) {
    document["builds"] = Json::array();
    for (const NamedBuild& b : r.builds)
      document["builds"].push_back({{"name", b.name}, {"dir", b.dir}});
  }
  if (r.context.wine) document["context"]["wine"] = wine(*r.context.wine);
  // Added after the builds, so that those come before the programs in the output.
  document["programs"] = programs;
  document["warnings"] = r.warnings;
  // Paths need not be UTF-8; what is not comes out as U+FFFD, and the JSON stays valid.
  out << document.dump(2, ' ', false, Json::error_handler_t::replace) << "\n";
}

}  // namespace shiftmask
