// The summary as one JSON document, written with nlohmann/json.
#include <cmath>
#include <nlohmann/json.hpp>

#include "reporter.h"
#include "words.h"

namespace shiftmask {
namespace {

using Json = nlohmann::ordered_json;

// A whole number as an integer, so that 1200 ms reads 1200, not 1200.0;
// anything else as the shortest decimal that reads back the same.
Json number(std::optional<double> x) {
  constexpr double exact_integers = 9007199254740992.0;  // 2^53
  if (!x) return nullptr;
  if (std::trunc(*x) == *x && std::fabs(*x) < exact_integers) return std::int64_t(*x);
  return *x;
}

Json interval(std::optional<double> median, const std::optional<Interval>& i, double scale = 1) {
  if (!median) return nullptr;
  return {{"median", number(*median * scale)},
          {"low", i ? number(i->low * scale) : Json(nullptr)},
          {"high", i ? number(i->high * scale) : Json(nullptr)}};
}

Json paired(const PairedRatio& q) {
  Json out = interval(q.median, q.interval);
  out["pairs"] = q.pairs;
  out["zero_time_pairs"] = q.zero_time_pairs;
  return out;
}

Json load(const std::optional<LoadAverage>& l) {
  if (!l) return nullptr;
  return {{"one", number(l->one)}, {"five", number(l->five)}, {"fifteen", number(l->fifteen)}};
}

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

const char* stop_key(StopReason reason) {
  switch (reason) {
    case StopReason::signal:
      return "signal";
    case StopReason::failed_run:
      return "failed_run";
    case StopReason::runs_done:
      return "runs_done";
    case StopReason::precise:
      return "precise";
    case StopReason::max_runs:
      return "max_runs";
  }
  return "";
}

// Why the runs ended, and with a precision how far the widest interval reached.
Json stop(const Series& series) {
  return {{"kind", stop_key(series.stop)}, {"widest_reach", number(series.reach)}};
}

// A warning's kind and the figures that raised it, beside its sentence.
Json warning(const Warning& w) {
  Json out = {{"kind", warning_key(w.kind)}};
  switch (w.kind) {
    case WarningKind::unstable: {
      Json outliers = Json::array();
      for (const double o : w.outliers) outliers.push_back(number(o));
      out.update({{"setting", w.setting},
                  {"test", test_key(w.test)},
                  {"mad_share", number(w.mad_share)},
                  {"mad_share_limit", number(unstable_mad_share)},
                  {"outliers_ms", outliers}});
      break;
    }
    case WarningKind::busy_machine:
      out.update({{"load_average_one", number(w.load)},
                  {"other_work_cpus", number(w.other_cpus)},
                  {"busy_cpus", number(busy_cpus)}});
      break;
    case WarningKind::frequency_scaling:
      out["governor"] = w.governor;
      break;
    case WarningKind::too_few_runs:
      out.update({{"setting", w.setting},
                  {"runs", w.runs},
                  {"runs_needed", std::int64_t(interval_min_values)}});
      break;
  }
  out["text"] = warning_sentence(w);
  return out;
}

void print_json(std::ostream& out, const Findings& r) {
  const Series& series = r.series;
  Json programs = Json::array();
  const std::optional<double> mhz = r.context.cpu_mhz;
  for (std::size_t s = 0; s < r.settings.size(); s++) {
    const Setting& setting = r.settings[s];
    const Summary& m = r.summaries[s];
    Json env = Json::object();
    for (const auto& [name, value] : setting.omp_env) env[name] = value;
    const Sizes& sizes = setting.build.sizes;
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
    if (!r.builds.empty()) p["build_name"] = setting.build_name;
    if (r.context.wine) p["under_wine"] = setting.under_wine;
    for (const Test t : both_tests) {
      const std::optional<Spread>& x = m.spread[t];
      Json& test = p[test_key(t)];
      if (!x) {
        test = nullptr;
        continue;
      }
      Json outliers = Json::array();
      for (const double o : x->outliers) outliers.push_back(number(o));
      test = {{"median_ms", number(x->median)}, {"min_ms", number(x->min)},
              {"max_ms", number(x->max)},       {"mad_ms", number(x->mad)},
              {"outliers_ms", outliers},        {"speedup", nullptr},
              {"efficiency", nullptr}};
      if (const std::optional<Speedup>& g = m.speedup[t]) {
        test["speedup"] = paired(g->ratio);
        test["efficiency"] = interval(g->efficiency, g->efficiency_interval);
      }
      if (r.builds.empty()) continue;
      test["to_first_build"] = nullptr;  // the first build's own, and where none pairs
      if (const std::optional<PairedRatio>& q = m.to_first[t]) test["to_first_build"] = paired(*q);
    }
    p["shift_mask_ratio"] = interval(m.ratio, m.ratio_interval);
    if (p["shift_mask_ratio"].is_null())
      p["shift_mask_ratio"] = {{"median", nullptr}, {"low", nullptr}, {"high", nullptr}};
    p["shift_mask_ratio"]["runs"] = m.ratio_runs;
    p["shift_mask_ratio"]["zero_mask_runs"] = m.zero_mask_runs;
    p["ns_per_element"] = Json::object();
    for (const Test t : both_tests) p["ns_per_element"][test_key(t)] = number(m.ns[t]);
    p["shift_minus_mask_ns"] = interval(m.difference_ns, m.difference_interval);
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
                   {"stopped", stop_sentence(series)},
                   {"stop", stop(series)}};
  if (!r.builds.empty()) {
    document["builds"] = Json::array();
    for (const NamedBuild& b : r.builds)
      document["builds"].push_back({{"name", b.name}, {"dir", b.dir}});
  }
  if (r.context.wine) document["context"]["wine"] = wine(*r.context.wine);
  document["programs"] = programs;
  document["warnings"] = Json::array();
  for (const Warning& w : r.warnings) document["warnings"].push_back(warning(w));
  // Paths need not be UTF-8; what is not comes out as U+FFFD, and the JSON stays valid.
  out << document.dump(2, ' ', false, Json::error_handler_t::replace) << "\n";
}

class JsonReporter : public Reporter {
 public:
  void write(std::ostream& out, const Findings& findings) const override {
    print_json(out, findings);
  }
};

}  // namespace

std::unique_ptr<Reporter> json_reporter() { return std::make_unique<JsonReporter>(); }

}  // namespace shiftmask
