// The summary as one JSON document, written with nlohmann/json.
#include <cmath>
#include <nlohmann/json.hpp>

#include "model/version.h"
#include "report/calibration_report.h"
#include "report/json_warning.h"
#include "report/reporter.h"
#include "report/words.h"

namespace shiftmask {
namespace {

using Json = nlohmann::ordered_json;

// The layout of the document, raised when a key changes meaning or shape: 2 made each
// verdict an object, and named a geometric mean "estimate".
constexpr int json_schema = 2;

// A whole number as an integer, so that 1200 ms reads 1200, not 1200.0;
// anything else as the shortest decimal that reads back the same.
Json json_number(std::optional<double> x) {
  constexpr double exact_integers = 9007199254740992.0;  // 2^53
  if (!x) return nullptr;
  // The strict bound keeps the cast to int64_t in range and the integer exact. NaN fails the first
  // test because it differs from itself, and infinity fails the second, so both fall through to
  // the plain double, which the library writes as null. Minus zero passes and comes out as 0.
  if (std::trunc(*x) == *x && std::fabs(*x) < exact_integers) return std::int64_t(*x);
  return *x;
}

// Without a median the whole value is null; with a median but no interval the object stays and its
// low and high are null. scale multiplies all three figures alike, so it suits a change of unit,
// such as 0.5 ns at a scale of 3 giving 1.5 cycles.
Json interval(std::optional<double> median, const std::optional<Interval>& i, double scale = 1) {
  if (!median) return nullptr;
  return {{"median", json_number(*median * scale)},
          {"low", i ? json_number(i->low * scale) : Json(nullptr)},
          {"high", i ? json_number(i->high * scale) : Json(nullptr)}};
}

Json paired(const PairedRatio& q) {
  Json out = interval(q.median, q.interval);
  // Indexing a null Json with a key turns it into an object, so the two counts are written even if
  // interval() gave null.
  out["pairs"] = q.pairs;
  out["zero_time_pairs"] = q.zero_time_pairs;
  return out;
}

Json load(const std::optional<LoadAverage>& l) {
  if (!l) return nullptr;
  return {{"one", json_number(l->one)},
          {"five", json_number(l->five)},
          {"fifteen", json_number(l->fifteen)}};
}

// Each field null where the system does not say.
Json cpu(const CpuIdentity& id) {
  // An optional keeps an unknown number apart from a real 0: stepping 0 is written as 0, and only
  // a missing one as null.
  const auto number = [](const std::optional<long>& n) { return n ? Json(*n) : Json(nullptr); };
  const auto text = [](const std::string& t) { return t.empty() ? Json(nullptr) : Json(t); };
  return {{"vendor", text(id.vendor)},
          {"family", number(id.family)},
          {"model", number(id.model)},
          {"stepping", number(id.stepping)},
          {"variant", number(id.variant)},
          {"microcode", text(id.microcode)},
          {"hypervisor", id.hypervisor ? Json(*id.hypervisor) : Json(nullptr)},
          {"model_name", text(id.model_name)}};
}

Json context(const Context& c) {
  Json caches = Json::array();
  for (const Cache& cache : c.caches)
    caches.push_back({{"name", cache.name()},
                      {"level", cache.level},
                      {"type", cache.type},
                      {"size_bytes", cache.bytes},
                      {"shared_cpus", cache.shared_cpus}});
  // machine_words() needs the same field twice: as a string of Context and as a list of strings in
  // RecordedText. The two member pointers must name the same thing, which the compiler does not
  // check, since the fields of each struct share one type.
  const auto words = [&](std::string Context::*field, std::vector<std::string> RecordedText::*rec) {
    return machine_words(c, field, rec);
  };
  // usable_cpus is tested as a plain number, so 0 is written as null, while logical_cpus goes out
  // as it stands. The clock's source is written only beside a clock, since it describes nothing
  // without one.
  return {
      {"date", words(&Context::date, &RecordedText::date)},
      {"host", words(&Context::host, &RecordedText::host)},
      {"os", words(&Context::os, &RecordedText::os)},
      {"kernel", words(&Context::kernel, &RecordedText::kernel)},
      {"cpu_model", words(&Context::cpu_model, &RecordedText::cpu_model)},
      {"cpu", cpu(c.cpu)},
      {"logical_cpus", c.logical_cpus},
      {"usable_cpus", c.usable_cpus ? Json(c.usable_cpus) : Json(nullptr)},
      {"cpu_mhz", json_number(c.cpu_mhz)},
      {"cpu_mhz_source", c.cpu_mhz ? Json(clock_source_words(c.cpu_mhz_source)) : Json(nullptr)},
      {"caches", caches},
      {"governor", c.governor ? Json(*c.governor) : Json(nullptr)},
      {"load_average", {{"start", load(c.load_start)}, {"end", load(c.load_end)}}},
      {"other_work_cpus", json_number(c.other_cpus)}};
}

Json wine(const WineUse& w) {
  return {{"path", w.path},
          {"version", w.version},
          {"prefix", w.prefix},
          {"prefix_made", w.prefix_made},
          {"ready_seconds", json_number(w.ready_seconds)}};
}

// Gives each reason a fixed key for programs to test, apart from the sentence under "stopped".
// With no default label, a compiler that checks switches over enums can point at a reason added
// without a key; the empty string is reached only by a value outside the cases.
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
    case StopReason::read:
      return "read";
  }
  return "";
}

// Why the runs ended, and with a precision how far the widest interval reached.
Json stop(const SeriesOutcome& series) {
  Json out = {{"kind", stop_key(series.stop)}, {"widest_reach", json_number(series.reach)}};
  // The key is there only after a failed run, so its presence is itself the answer. warmup is the
  // opposite of counted: a run that does not count is written as a warmup run.
  if (const std::optional<RunName>& f = series.failed_run)
    out["failed_run"] = {{"setting", f->setting}, {"round", f->round}, {"warmup", !f->counted}};
  return out;
}

Json accounting(const std::optional<Accounting>& a) {
  if (!a) return nullptr;
  return {{"runs", a->runs},
          {"wall_seconds", a->wall_seconds},
          {"user_seconds", a->user_seconds},
          {"system_seconds", a->system_seconds},
          {"involuntary_switches",
           a->involuntary_switches ? Json(*a->involuntary_switches) : Json(nullptr)},
          {"steal_seconds", json_number(a->steal_seconds)},
          {"single_thread_runs", a->single_runs},
          {"off_cpu_share", json_number(a->off_cpu_share())}};
}

// Each kind's figures, beside the kind and the sentence.
Json figures(const warning::Unstable& w) {
  Json outliers = Json::array();
  for (const double o : w.outliers) outliers.push_back(json_number(o));
  // The limit goes out beside the share, so that a reader can compare the two without knowing the
  // program's constants.
  return {{"setting", w.setting},
          {"test", test_key(w.test)},
          {"mad_share", json_number(w.mad_share)},
          {"mad_share_limit", json_number(unstable_mad_share)},
          {"outliers_ms", outliers},
          {"accounting", accounting(w.accounting)}};
}

Json figures(const warning::BusyMachine& w) {
  return {{"load_average_one", json_number(w.load)},
          {"other_work_cpus", json_number(w.other_cpus)},
          {"busy_cpus", json_number(busy_cpus)},
          {"accounting", accounting(w.accounting)}};
}

Json figures(const warning::FrequencyScaling& w) { return {{"governor", w.governor}}; }

Json figures(const warning::TooFewRuns& w) {
  return {{"setting", w.setting},
          {"runs", w.runs},
          {"failed_runs", w.failed_runs},
          {"runs_needed", std::int64_t(interval_min_values)}};
}

Json figures(const warning::MoreThreadsThanCpus& w) {
  return {
      {"settings", w.settings}, {"usable_cpus", w.usable_cpus}, {"logical_cpus", w.logical_cpus}};
}

Json figures(const warning::LeftProcesses& w) {
  Json runs = Json::array();
  for (const LeftRunning& l : w.runs)
    runs.push_back({{"setting", l.setting},
                    {"round", l.round},
                    {"warmup", !l.counted},
                    {"processes", l.processes}});
  return {{"runs", runs}};
}

Json figures(const warning::UnprovenLoops& w) { return {{"program", w.program}}; }

// What the simulation found at the series' rounds, beside its lag-1.
Json correlation(const std::string& setting, const std::optional<double>& lag1, int rounds,
                 const calibration::CorrelationCheck& check, double coverage) {
  return {{"setting", setting},
          {"rounds", rounds},
          {"lag1_autocorrelation", json_number(lag1)},
          {"lag1_limit", json_number(check.limit)},
          {"simulated_rounds", check.rounds},
          {"slow_phase_carry", calibration::slow_phase_carry},
          {"caught_in_simulation", json_number(check.caught)},
          {"coverage_in_simulation", json_number(coverage)}};
}

Json figures(const warning::CorrelatedRounds& w) {
  return correlation(w.setting, w.lag1, w.rounds, w.check, w.check.coverage);
}

Json figures(const warning::WeakCorrelationCheck& w) {
  return correlation(w.setting, w.lag1, w.rounds, w.check, w.check.coverage_all);
}

Json figures(const warning::FailedCalibrationBuilds& w) {
  return {{"setting", w.setting}, {"builds", w.builds}};
}

Json figures(const warning::MixedProcessors& w) {
  return {{"first", cpu(w.first)}, {"other", cpu(w.other)}};
}

Json figures(const warning::RepeatedProbeProcess& w) {
  return {{"file", w.file}, {"process", w.process}, {"first_file", w.first_file}};
}

Json figures(const warning::MissingProbeOffsets& w) {
  return {{"build", w.build}, {"cpu_model", w.cpu}, {"timed", w.timed}, {"offsets", w.offsets}};
}

Json figures(const warning::StrayProbeRows& w) {
  return {{"build", w.build}, {"cpu_model", w.cpu}, {"blocks", w.blocks}};
}

// Key order is kind, figures, text. update() overwrites a key that is already there, and so does
// the assignment of text, so a figures() overload must not use the names kind or text for its own.
Json warning_json(const Warning& w) {
  Json out = {{"kind", key_of(w)}};
  // std::visit picks the figures() overload by the type the variant holds. A new kind of warning
  // needs its own overload above, or this line does not compile.
  out.update(std::visit([](const auto& x) { return figures(x); }, w));
  out["text"] = warning_sentence(w);
  return out;
}

// What a setting is and runs with.
Json setting_json(const Setting& setting, const Findings& r) {
  Json env = Json::object();
  for (const auto& [name, value] : setting.omp_env) env[name] = value;
  const Sizes& sizes = setting.build.sizes;
  // Four bytes are counted for each element: 1,000,000 elements give 4,000,000 bytes.
  // cache_holding() then looks for a cache for that size, and fits_in is null where it returns
  // none.
  const std::int64_t array_bytes = sizes.elements * 4;
  const std::optional<Cache> holder = cache_holding(r.context.caches, array_bytes);
  return {{"label", setting.label()},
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
           {{"bytes", array_bytes}, {"fits_in", holder ? Json(holder->name()) : Json(nullptr)}}}};
}

// One test's figures in a setting; null without a successful run.
Json test_json(const Summary& m, Test t, bool with_builds) {
  const std::optional<Spread>& x = m.spread[t];
  if (!x) return nullptr;
  Json outliers = Json::array();
  for (const double o : x->outliers) outliers.push_back(json_number(o));
  // speedup and efficiency are put in as null first, so the keys exist and keep this place in the
  // order; a later assignment to an existing key changes its value, not its position.
  Json test = {{"median_ms", json_number(x->median)},
               {"min_ms", json_number(x->min)},
               {"max_ms", json_number(x->max)},
               {"mad_ms", json_number(x->mad)},
               {"outliers_ms", outliers},
               {"speedup", nullptr},
               {"efficiency", nullptr}};
  if (const std::optional<Speedup>& g = m.speedup[t]) {
    test["speedup"] = paired(g->ratio);
    test["efficiency"] = interval(g->efficiency, g->efficiency_interval);
  }
  // Without builds to compare, the key to_first_build is left out altogether; with builds it is
  // there for each setting that ran, null where no pairing exists.
  if (!with_builds) return test;
  test["to_first_build"] = nullptr;  // the first build's own, and where none pairs
  if (const std::optional<PairedRatio>& q = m.to_first[t]) test["to_first_build"] = paired(*q);
  return test;
}

// s is one index into several parallel lists: settings, summaries and verdicts, and with a
// calibration also calibrations and calibrated_verdicts. They must have the same order and length,
// since the indexing is unchecked.
Json program_json(const Findings& r, std::size_t s) {
  const Setting& setting = r.settings[s];
  const Summary& m = r.summaries[s];
  Json p = setting_json(setting, r);
  p["ok"] = m.ok;
  p["failed"] = m.failed;
  if (!r.builds.empty()) p["build_name"] = setting.build_name;
  if (r.context.wine) p["under_wine"] = setting.under_wine;
  for (const Test t : both_tests) p[test_key(t)] = test_json(m, t, !r.builds.empty());
  p["shift_mask_ratio"] = interval(m.ratio, m.ratio_interval);
  // interval() gives null without a median, and the two counts below would then make an object of
  // the counts alone. Filling in the three null keys first gives readers one shape whether or not
  // there was a ratio.
  if (p["shift_mask_ratio"].is_null())
    p["shift_mask_ratio"] = {{"median", nullptr}, {"low", nullptr}, {"high", nullptr}};
  p["shift_mask_ratio"]["runs"] = m.ratio_runs;
  p["shift_mask_ratio"]["zero_mask_runs"] = m.zero_mask_runs;
  p["ns_per_element"] = Json::object();
  for (const Test t : both_tests) p["ns_per_element"][test_key(t)] = json_number(m.ns[t]);
  p["shift_minus_mask_ns"] = interval(m.difference_ns, m.difference_interval);
  const std::optional<double> mhz = r.context.cpu_mhz;
  // MHz divided by 1000 is cycles per nanosecond: at 3200 MHz the scale is 3.2, so a difference of
  // 0.5 ns becomes 1.6 cycles. Without a known clock there is nothing to convert with and the
  // value is null.
  p["shift_minus_mask_cycles"] =
      mhz ? interval(m.difference_ns, m.difference_interval, *mhz / 1000) : Json(nullptr);
  const Verdict& v = r.verdicts[s];
  p["verdict"] = {{"kind", verdict_key(v.kind)},
                  {"text", verdict_sentence(v, !r.calibrations.empty())},
                  {"ratio", json_number(v.ratio)},
                  {"low", v.interval ? json_number(v.interval->low) : Json(nullptr)},
                  {"high", v.interval ? json_number(v.interval->high) : Json(nullptr)},
                  {"runs", v.runs},
                  {"runs_to_narrow", v.runs_to_narrow ? Json(*v.runs_to_narrow) : Json(nullptr)},
                  {"narrow_to", json_number(v.narrow_to)}};
  if (!r.calibrations.empty())
    p["calibration"] = calibration_json(r.calibrations[s], r.calibrated_verdicts[s]);
  return p;
}

void print_json(std::ostream& out, const Findings& r) {
  const SeriesOutcome& series = r.series;
  const Version& version = this_build();
  // Keys are written in this order. Values that a run may lack, such as the commit, are null here,
  // while whole parts that depend on how the tool was used are added further down only where they
  // apply.
  Json document = {
      {"json_schema", json_schema},
      {"shiftmask_compare",
       {{"version", version.number},
        {"commit", version.commit.empty() ? Json(nullptr) : Json(version.commit)},
        {"commit_dirty", version.commit_dirty ? Json(*version.commit_dirty) : Json(nullptr)}}},
      {"context", context(r.context)},
      {"runs_per_program", series.runs_asked},
      {"precision", json_number(series.precision)},
      {"warmup_rounds", series.warmup_rounds},
      {"rounds", series.rounds},
      {"runs_done", series.runs_done},
      {"runs_total", series.runs_total},
      {"interrupted_by",
       series.interrupted_by ? Json(signal_name(series.interrupted_by)) : Json(nullptr)},
      {"stopped", stop_sentence(series)},
      {"stop", stop(series)}};
  if (r.seed) document["seed"] = *r.seed;
  if (!r.builds.empty()) {
    document["builds"] = Json::array();
    for (const NamedBuild& b : r.builds)
      document["builds"].push_back({{"name", b.name}, {"dir", b.dir}});
  }
  if (r.context.wine) document["context"]["wine"] = wine(*r.context.wine);
  if (!r.context.from_files.empty()) document["context"]["from_files"] = r.context.from_files;
  document["programs"] = Json::array();
  for (std::size_t s = 0; s < r.settings.size(); s++)
    document["programs"].push_back(program_json(r, s));
  // What the system accounted to the runs, all together and by setting.
  Json by_program = Json::array();
  for (std::size_t s = 0; s < r.accounting.size(); s++) {
    Json a = accounting(r.accounting[s]);
    // An entry without accounting stays in the list as null, so its position still matches that in
    // programs. The is_object() test matters: setting label on a null would turn it into an object
    // with a label and no figures.
    if (a.is_object()) a["label"] = r.settings[s].label();
    by_program.push_back(a);
  }
  document["accounting"] = {{"total", accounting(r.accounting_total)}, {"programs", by_program}};
  document["warnings"] = Json::array();
  for (const Warning& w : r.warnings) document["warnings"].push_back(warning_json(w));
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

// Lets other documents use the warning layout of this one, since warning_json() itself is local to
// this file; both then change together.
nlohmann::ordered_json warning_in_json(const Warning& warning) { return warning_json(warning); }

std::unique_ptr<Reporter> json_reporter() { return std::make_unique<JsonReporter>(); }

}  // namespace shiftmask
