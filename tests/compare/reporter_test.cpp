// The reporters, on findings from runs with spread, so that every interval has
// two different ends and every figure lands in a column or key of its own.
#include "report/reporter.h"

#include <gtest/gtest.h>

#include <csignal>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "analysis/summary.h"
#include "model/number.h"
#include "report/words.h"

namespace {

using nlohmann::json;
using shiftmask::Findings;
using shiftmask::Interval;

// Seven rounds of a serial and a parallel setting, their times spread in a fixed pattern.
Findings Spread() {
  // Both summarise() and the reporters work from position: run k names its setting by index, so 0
  // is serial and 1 is omp with two threads, and verdicts gets one empty entry for each setting.
  Findings f;
  f.settings = {{.program = "serial"}, {.program = "omp", .threads = 2}};
  std::vector<shiftmask::Run> runs;
  for (int round = 1; round <= 7; round++) {
    // The operators of equal rank bind from the left, so round 1 gives shift 1200 + (37 % 11) * 3
    // = 1212 and mask 1000 + (53 % 13) * 2 = 1002. Over seven rounds the shift times are seven
    // different values from 1203 to 1227, out of order, and the mask times climb from 1002 to
    // 1014.
    const int shift = 1200 + round * 37 % 11 * 3, mask = 1000 + round * 53 % 13 * 2;
    runs.push_back({round, 0, shiftmask::Times{{shift, mask}}, 1});
    // The parallel times are about half the serial ones. The round % 3 keeps the speedup from
    // being the same in each round: round 1 gives 1212 / 2 + 1 = 607 and round 3 gives 1203 / 2 +
    // 0 = 601.
    runs.push_back({round, 1, shiftmask::Times{{shift / 2 + round % 3, mask / 2}}, 1});
  }
  f.summaries = shiftmask::summarise(f.settings, runs);
  f.verdicts = {{}, {}};
  // The counts must agree with the runs above: 7 rounds of 2 settings are 14 runs.
  f.series = {.runs_asked = 7, .rounds = 7, .runs_done = 14, .runs_total = 14};
  return f;
}

// Goes through the lookup by format name, so a test sees the very bytes that the named reporter
// writes.
std::string Written(const std::string& format, const Findings& f) {
  std::ostringstream out;
  shiftmask::reporter(format)->write(out, f);
  return out.str();
}

// Each csv row as column name to field; no field of these holds a comma.
std::vector<std::map<std::string, std::string>> Rows(const std::string& csv) {
  // The first line gives the column names and each later line becomes one map. Splitting is on
  // bare commas, with no regard for quotes.
  std::istringstream lines(csv);
  std::vector<std::vector<std::string>> table;
  for (std::string line; std::getline(lines, line);) {
    table.emplace_back();
    std::istringstream fields(line);
    // getline yields no field after a comma that ends the line, so a row whose last field is empty
    // comes out one field short. The bound on c below then leaves that column out of the map, and
    // at() on it would throw.
    for (std::string field; std::getline(fields, field, ',');) table.back().push_back(field);
  }
  std::vector<std::map<std::string, std::string>> rows;
  for (std::size_t r = 1; r < table.size(); r++) {
    rows.emplace_back();
    for (std::size_t c = 0; c < table[0].size() && c < table[r].size(); c++)
      rows.back()[table[0][c]] = table[r][c];
  }
  return rows;
}

// A figure as csv and json must show it: in full, or missing.
std::string Exact(const std::optional<double>& x) { return x ? shiftmask::exact(*x) : ""; }
// A missing interval gives a missing end, which Exact turns into an empty csv field and which json
// must show as null.
std::optional<double> Low(const std::optional<Interval>& i) {
  return i ? std::optional(i->low) : std::nullopt;
}
std::optional<double> High(const std::optional<Interval>& i) {
  return i ? std::optional(i->high) : std::nullopt;
}

// The CPUs this command may use are named only where they are some of the machine's: not where
// they are all of them, nor where they are unknown, as in a per-run csv from before the column.
TEST(Reporter, TheTextNamesTheCpusTheAffinityLeavesOnlyWhereTheyAreFewer) {
  // The words run on to "clock", so the short form cannot match where the affinity clause stands
  // between the CPU count and the clock.
  const std::pair<long, const char*> cases[] = {
      {4, "16 logical CPUs (this command may run on 4 of them: its CPU affinity), clock"},
      {16, "16 logical CPUs, clock"},
      {0, "16 logical CPUs, clock"},
  };
  for (const auto& [usable, words] : cases) {
    SCOPED_TRACE(usable);
    // Fresh findings for each case. Of the machine, just the two CPU counts are set: 4 of 16 must
    // bring the clause, 16 of 16 and 0 must not.
    Findings f = Spread();
    f.context.logical_cpus = 16;
    f.context.usable_cpus = usable;
    EXPECT_NE(Written("text", f).find(words), std::string::npos) << Written("text", f);
  }
}

// Checks each figure three ways: the value in the summary, the csv field under its column name,
// and the json value under its key. Two figures that trade places are caught because their values
// differ.
TEST(Reporter, EveryIntervalEndAndSpreadFigureInItsOwnColumnAndKey) {
  const Findings f = Spread();
  const auto rows = Rows(Written("csv", f));
  const json j = json::parse(Written("json", f));
  // One row for each setting and test, 2 * 2. The index s * 2 + t below relies on this order: both
  // rows of serial, then both of omp. Without the right count the indexing would run past the end.
  ASSERT_EQ(rows.size(), 4u);
  for (std::size_t s = 0; s < 2; s++) {
    const shiftmask::Summary& m = f.summaries[s];
    // With low equal to high, a reporter that swapped the two ends would still pass, so the spread
    // is established before anything is compared.
    ASSERT_TRUE(m.ratio_interval && m.ratio_interval->low < m.ratio_interval->high);
    for (const shiftmask::Test t : shiftmask::both_tests) {
      SCOPED_TRACE(f.settings[s].label() + " " + shiftmask::test_key(t));
      const auto& row = rows[s * 2 + std::size_t(t)];
      const json& p = j["programs"][s];
      const json& test = p[shiftmask::test_key(t)];
      const shiftmask::Spread& x = *m.spread[t];
      ASSERT_LT(x.min, x.max);
      // Where the setting has no speedup for this test, both g and e stay empty, and the four
      // speedup and efficiency figures are then expected to be blank in the csv and null in the
      // json.
      const std::optional<shiftmask::PairedRatio> g =
          m.speedup[t] ? std::optional(m.speedup[t]->ratio) : std::nullopt;
      const std::optional<Interval> e =
          m.speedup[t] ? m.speedup[t]->efficiency_interval : std::nullopt;
      // One figure in its three forms: the csv column, the json value already looked up, and the
      // number from the summary that both must match.
      struct Figure {
        const char* column;
        json key;
        std::optional<double> value;
      };
      // speedup and efficiency may be null as a whole. A null has no keys, and looking up "low" in
      // a const null would throw, so such a figure gets a null json value instead.
      const Figure figures[] = {
          {"min_ms", test["min_ms"], x.min},
          {"max_ms", test["max_ms"], x.max},
          {"median_ms", test["median_ms"], x.median},
          {"mad_ms", test["mad_ms"], x.mad},
          {"ratio_low", p["shift_mask_ratio"]["low"], Low(m.ratio_interval)},
          {"ratio_high", p["shift_mask_ratio"]["high"], High(m.ratio_interval)},
          {"shift_minus_mask_ns_low", p["shift_minus_mask_ns"]["low"], Low(m.difference_interval)},
          {"shift_minus_mask_ns_high", p["shift_minus_mask_ns"]["high"],
           High(m.difference_interval)},
          {"speedup_low", test["speedup"].is_null() ? json() : test["speedup"]["low"],
           Low(g ? g->interval : std::nullopt)},
          {"speedup_high", test["speedup"].is_null() ? json() : test["speedup"]["high"],
           High(g ? g->interval : std::nullopt)},
          {"efficiency_low", test["efficiency"].is_null() ? json() : test["efficiency"]["low"],
           Low(e)},
          {"efficiency_high", test["efficiency"].is_null() ? json() : test["efficiency"]["high"],
           High(e)},
          {"ns_per_element", p["ns_per_element"][shiftmask::test_key(t)], m.ns[t]},
      };
      for (const Figure& fig : figures) {
        // The csv is compared as text, since it must carry the number in full. at() throws for an
        // unknown column, so a renamed column fails the test rather than reading as blank.
        EXPECT_EQ(row.at(fig.column), Exact(fig.value)) << fig.column;
        if (fig.value) {
          // The json number has been through text and a parser, so it is compared as a double, to
          // within a few units in the last place.
          EXPECT_DOUBLE_EQ(fig.key.get<double>(), *fig.value) << fig.column;
        } else {
          EXPECT_TRUE(fig.key.is_null()) << fig.column;
        }
      }
    }
  }
  // Row 2 is the first row of omp. Two blank fields would be equal too, so this also shows that
  // the omp speedup was there and that the comparisons above did not pass on missing values alone.
  EXPECT_NE(rows[2].at("speedup_low"), rows[2].at("speedup_high")) << "spread, so they differ";
}

// A mask time of 0 leaves nothing to divide by. The three runs then count under zero_mask_runs and
// not under runs, while the ratio keeps its keys with null in them.
TEST(Reporter, ASettingWithoutARatioStillHasEveryKeyOfIt) {
  Findings f;
  f.settings = {{.program = "serial"}};
  std::vector<shiftmask::Run> runs;
  for (int round = 1; round <= 3; round++)
    runs.push_back({round, 0, shiftmask::Times{{1200 + round, 0}}, 1});
  f.summaries = shiftmask::summarise(f.settings, runs);
  f.verdicts = {{}};
  const json j = json::parse(Written("json", f));
  // Comparing the whole object makes a key that is dropped or added fail, not just a wrong value.
  EXPECT_EQ(j["programs"][0]["shift_mask_ratio"],
            json::parse(R"({"median": null, "low": null, "high": null, "runs": 0,
                            "zero_mask_runs": 3})"));
}

TEST(Reporter, JsonGivesEachWarningItsKindAndFiguresBesideItsText) {
  using shiftmask::Warning;
  namespace warning = shiftmask::warning;
  // Pairs a warning with the whole json object it must become. The limits in these objects, such
  // as mad_share_limit and runs_needed, are not set in the warning here: the reporter supplies
  // them.
  struct Case {
    Warning warning;
    const char* figures;  // the object without its text
  };
  // Some figures are derived. Off_cpu_share is 1 - 6 / 8 = 0.25, from 6 CPU seconds in 8 of wall
  // time. The flag in a left_running entry is turned round: true for a counted run becomes
  // "warmup": false. A check asked for 9 rounds answers with figures simulated at 8, so rounds and
  // simulated_rounds differ there, while 6 rounds have figures of their own.
  const Case cases[] = {
      {warning::Unstable{.setting = "omp x2",
                         .test = shiftmask::Test::mask,
                         .mad_share = 0.08,
                         .outliers = {1500},
                         .accounting = shiftmask::Accounting{6, 8, 5.5, 0.5, 250, 0.25, 6, 8, 6}},
       R"({"kind": "unstable", "setting": "omp x2", "test": "bitmask", "mad_share": 0.08,
           "mad_share_limit": 0.05, "outliers_ms": [1500], "accounting": {"runs": 6,
           "wall_seconds": 8, "user_seconds": 5.5, "system_seconds": 0.5,
           "involuntary_switches": 250, "steal_seconds": 0.25, "single_thread_runs": 6,
           "off_cpu_share": 0.25}})"},
      {warning::BusyMachine{.other_cpus = 1.25},
       R"({"kind": "busy_machine", "load_average_one": null, "other_work_cpus": 1.25,
           "busy_cpus": 0.5, "accounting": null})"},
      {warning::FrequencyScaling{"powersave"},
       R"({"kind": "frequency_scaling", "governor": "powersave"})"},
      {warning::TooFewRuns{.setting = "serial", .runs = 4, .failed_runs = 2},
       R"({"kind": "too_few_runs", "setting": "serial", "runs": 4, "failed_runs": 2,
           "runs_needed": 6})"},
      {warning::MoreThreadsThanCpus{
           .settings = {"omp x4", "omp x8"}, .usable_cpus = 2, .logical_cpus = 16},
       R"({"kind": "more_threads_than_cpus", "settings": ["omp x4", "omp x8"], "usable_cpus": 2,
           "logical_cpus": 16})"},
      {warning::LeftProcesses{{{"serial", 2, true, 1}, {"omp", 1, false, 3}}},
       R"({"kind": "left_running", "runs": [
           {"setting": "serial", "round": 2, "warmup": false, "processes": 1},
           {"setting": "omp", "round": 1, "warmup": true, "processes": 3}]})"},
      {warning::UnprovenLoops{"build/shiftmask_serial"},
       R"({"kind": "unproven_loops", "program": "build/shiftmask_serial"})"},
      {warning::CorrelatedRounds{"serial", 0.625, 9, *shiftmask::calibration::correlation_check(9)},
       R"({"kind": "correlated_rounds", "setting": "serial", "rounds": 9,
           "lag1_autocorrelation": 0.625, "lag1_limit": 0.35, "simulated_rounds": 8,
           "slow_phase_carry": 0.97, "caught_in_simulation": 0.56,
           "coverage_in_simulation": 0.7})"},
      {warning::WeakCorrelationCheck{"serial", 0.1, 6,
                                     *shiftmask::calibration::correlation_check(6)},
       R"({"kind": "weak_correlation_check", "setting": "serial", "rounds": 6,
           "lag1_autocorrelation": 0.1, "lag1_limit": 0.33, "simulated_rounds": 6,
           "slow_phase_carry": 0.97, "caught_in_simulation": 0.38,
           "coverage_in_simulation": 0.68})"},
  };
  for (const Case& c : cases) {
    Findings f = Spread();
    // Replaces the whole list, so the warning under test is the first in the json.
    f.warnings = {c.warning};
    json w = json::parse(Written("json", f))["warnings"][0];
    // The sentence is checked against warning_sentence and then removed, so what is left can be
    // compared as a whole object and no extra key slips through. Json numbers compare by value, so
    // 8 equals 8.0.
    EXPECT_EQ(w["text"], shiftmask::warning_sentence(c.warning));
    w.erase("text");
    EXPECT_EQ(w, json::parse(c.figures));
  }
}

// Each stop signal the command catches has a name of its own; any other is only "a signal".
TEST(Reporter, EachStopSignalIsNamedApart) {
  // Kept as strings, because EXPECT_NE on two char pointers would compare addresses and not the
  // words.
  const std::string interrupt = shiftmask::signal_name(SIGINT);
  const std::string terminate = shiftmask::signal_name(SIGTERM);
  EXPECT_NE(interrupt, "a signal");
  EXPECT_NE(terminate, "a signal");
  EXPECT_NE(interrupt, terminate);
  EXPECT_EQ(std::string(shiftmask::signal_name(0)), "a signal");
}

TEST(Reporter, TheStopReasonInWordsAndAsAKind) {
  using shiftmask::StopReason;
  // What a series came to, the kind that a program reads from the json, and the sentence that a
  // person reads.
  struct Case {
    shiftmask::SeriesOutcome series;
    const char* kind;
    std::string sentence;
  };
  // The cases come in near pairs that differ in what changes the wording. A precision turns "of
  // 20" into "of up to 20", a named failed run adds "run 3 of omp x2", a single round is not put
  // in the plural, and max_runs without a reach says that an interval is missing. For a precise
  // stop the sentence gives the precision asked for, 0.020, and not the reach of 0.0123.
  const Case cases[] = {
      {{.runs_asked = 10,
        .runs_done = 7,
        .runs_total = 20,
        .interrupted_by = SIGINT,
        .stop = StopReason::signal},
       "signal",
       "Stopped by " + std::string(shiftmask::signal_name(SIGINT)) + " after 7 of 20 runs."},
      {{.runs_asked = 10,
        .precision = 0.02,
        .runs_done = 7,
        .runs_total = 20,
        .interrupted_by = SIGTERM,
        .stop = StopReason::signal},
       "signal",
       "Stopped by " + std::string(shiftmask::signal_name(SIGTERM)) + " after 7 of up to 20 runs."},
      {{.stop = StopReason::failed_run},
       "failed_run",
       "Stopped at the first failed run (--keep-going carries on past failed runs)."},
      {{.stop = StopReason::failed_run, .failed_run = shiftmask::RunName{"omp x2", 3, true}},
       "failed_run",
       "Stopped at the first failed run, run 3 of omp x2 (--keep-going carries on past failed "
       "runs)."},
      {{.rounds = 6, .runs_done = 12, .stop = StopReason::read},
       "read",
       "Read 12 runs in 6 rounds from the per-run csv; none was run now."},
      {{.runs_asked = 1, .stop = StopReason::runs_done},
       "runs_done",
       "Stopped after the 1 round that --runs asks for."},
      {{.runs_asked = 50,
        .precision = 0.02,
        .rounds = 9,
        .stop = StopReason::precise,
        .reach = 0.0123},
       "precise",
       "Stopped after 9 rounds: every shift/mask interval lies within \u00b10.020 of its ratio "
       "(--precision)."},
      {{.runs_asked = 12,
        .precision = 0.02,
        .rounds = 12,
        .stop = StopReason::max_runs,
        .reach = 0.2},
       "max_runs",
       "Stopped at --max-runs 12: the widest shift/mask interval still reaches \u00b10.200 from "
       "its ratio, more than --precision 0.020."},
      {{.runs_asked = 12, .precision = 0.02, .rounds = 12, .stop = StopReason::max_runs},
       "max_runs",
       "Stopped at --max-runs 12: a setting has no shift/mask interval yet."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sentence);
    EXPECT_EQ(shiftmask::stop_sentence(c.series), c.sentence);
    Findings f = Spread();
    // The summaries stay those of Spread, so the stop fields are shown to come from the series and
    // not from the runs.
    f.series = c.series;
    const json j = json::parse(Written("json", f));
    EXPECT_EQ(j["stopped"], c.sentence);
    EXPECT_EQ(j["stop"]["kind"], c.kind);
    // Null exactly where the series has no reach. A reach that was measured stays in the json even
    // where the sentence leaves it out.
    EXPECT_EQ(j["stop"]["widest_reach"].is_null(), !c.series.reach);
  }
}

}  // namespace
