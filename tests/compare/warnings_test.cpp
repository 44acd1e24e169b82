// The warnings: each rule that decides whether one is given, on both sides.
#include "analysis/warnings.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "report/words.h"

namespace {

// Namespace scope lets the rule lambdas below name these tests without a capture, which they need
// to convert to plain function pointers.
constexpr shiftmask::Test shift_test = shiftmask::Test::shift, mask_test = shiftmask::Test::mask;
using shiftmask::Warning;
using shiftmask::WarningKind;

// A steady setting with enough runs on a quiet machine: no warning.
struct Machine {
  shiftmask::Summary summary;
  shiftmask::Context context;
  // Each value sits on the quiet side of its threshold, so whatever warning a test sees comes from
  // what it changed. The median of 1000 makes 5% equal to 50, the figure that the MAD and outlier
  // cases step around.
  Machine() {
    summary.ok = 10;
    // Both tests need a spread here, because the rules reach into it with -> and that is undefined
    // on an empty optional.
    for (const shiftmask::Test t : shiftmask::both_tests)
      summary.spread[t] = shiftmask::Spread{1000, 990, 1010, 10, {}};
    context.load_start = shiftmask::LoadAverage{0.1, 0.1, 0.1};
    context.other_cpus = 0.1;
    context.governor = "performance";
  }
  // Warnings are worked out afresh from the current fields, so a test makes its changes first and
  // calls this afterwards. The one setting pairs with the one summary.
  std::vector<Warning> Warnings() const {
    return shiftmask::warnings({{.program = "serial"}}, {summary}, context, 10);
  }
};

struct Rule {
  const char* name;
  // Edits a fresh Machine in place. A plain function pointer holds no state, so one rule can't
  // leak into the next.
  void (*change)(Machine&);
  std::optional<WarningKind> kind;  // unset: no warning
};

TEST(Warnings, EachRuleOnBothSidesOfItsThreshold) {
  const Rule rules[] = {
      {"steady", [](Machine&) {}, {}},
      {"a MAD of 5% of the median", [](Machine& s) { s.summary.spread[mask_test]->mad = 50; }, {}},
      {"a MAD above 5%", [](Machine& s) { s.summary.spread[mask_test]->mad = 50.5; },
       WarningKind::unstable},
      {"an outlier", [](Machine& s) { s.summary.spread[shift_test]->outliers = {1900}; },
       WarningKind::unstable},
      // An outlier by the Z-score of a narrow series, yet as near the median as 5% of it.
      {"an outlier 5% off",
       [](Machine& s) { s.summary.spread[shift_test]->outliers = {1050}; },
       {}},
      {"an outlier 0.3% off",
       [](Machine& s) { s.summary.spread[shift_test]->outliers = {997}; },
       {}},
      {"an outlier above 5% off",
       [](Machine& s) { s.summary.spread[shift_test]->outliers = {949}; }, WarningKind::unstable},
      {"a load of 0.5", [](Machine& s) { s.context.load_start->one = 0.5; },
       WarningKind::busy_machine},
      {"a load just under", [](Machine& s) { s.context.load_start->one = 0.49; }, {}},
      {"other work of 0.5 CPUs", [](Machine& s) { s.context.other_cpus = 0.5; },
       WarningKind::busy_machine},
      {"other work just under", [](Machine& s) { s.context.other_cpus = 0.49; }, {}},
      {"no load known",
       [](Machine& s) {
         // Either reading can raise busy_machine by itself, so both are cleared to show that
         // unknown figures give no warning.
         s.context.load_start.reset();
         s.context.other_cpus.reset();
       },
       {}},
      {"a governor that scales", [](Machine& s) { s.context.governor = "powersave"; },
       WarningKind::frequency_scaling},
      {"no governor known", [](Machine& s) { s.context.governor.reset(); }, {}},
      {"6 successful runs", [](Machine& s) { s.summary.ok = 6; }, {}},
      {"5 successful runs", [](Machine& s) { s.summary.ok = 5; }, WarningKind::too_few_runs},
      {"a second kind of processor",
       [](Machine& s) {
         // The copy comes first, so vendor is the only field that differs; in the other order it
         // would overwrite the vendor.
         s.context.unlike_cpu = s.context.cpu;
         s.context.unlike_cpu->vendor = "0x41";
       },
       WarningKind::mixed_processors},
  };
  for (const Rule& r : rules) {
    SCOPED_TRACE(r.name);
    Machine setup;
    r.change(setup);
    const std::vector<Warning> w = setup.Warnings();
    // An exact count also shows that the change set off no second warning. It must be an ASSERT,
    // since w[0] is read below; a failure ends the whole test, leaving later rules unchecked.
    ASSERT_EQ(w.size(), r.kind ? 1u : 0u);
    if (r.kind) {
      EXPECT_EQ(shiftmask::kind_of(w[0]), *r.kind);
    }
  }
}

// Each type's kind and key, as the JSON names them: a type given another's would be told as it.
TEST(Warnings, EachTypeNamesItsOwnKindAndKey) {
  using namespace shiftmask::warning;
  const std::pair<Warning, const char*> cases[] = {
      {Unstable{}, "unstable"},
      {BusyMachine{}, "busy_machine"},
      {FrequencyScaling{}, "frequency_scaling"},
      {TooFewRuns{}, "too_few_runs"},
      {UnprovenLoops{}, "unproven_loops"},
      {MoreThreadsThanCpus{}, "more_threads_than_cpus"},
      {LeftProcesses{}, "left_running"},
      {CorrelatedRounds{}, "correlated_rounds"},
      {WeakCorrelationCheck{}, "weak_correlation_check"},
      {FailedCalibrationBuilds{}, "failed_calibration_builds"},
      {MixedProcessors{}, "mixed_processors"},
      {RepeatedProbeProcess{}, "repeated_probe_process"},
      {MissingProbeOffsets{}, "missing_probe_offsets"},
      {StrayProbeRows{}, "stray_probe_rows"},
  };
  // Ties the table to the variant: a warning type added without a row here fails. A repeated row
  // would keep the count right, and the sets below catch that.
  ASSERT_EQ(std::size(cases), std::variant_size_v<Warning>);
  // Sets drop duplicates, so a size below the number of rows means two types share a kind or a
  // name.
  std::set<WarningKind> kinds;
  std::set<std::string> names;
  for (const auto& [w, key] : cases) {
    EXPECT_STREQ(shiftmask::key_of(w), key);
    kinds.insert(shiftmask::kind_of(w));
    names.insert(shiftmask::warning_name(shiftmask::kind_of(w)));
  }
  EXPECT_EQ(kinds.size(), std::size(cases)) << "two types of one kind";
  EXPECT_EQ(names.size(), std::size(cases)) << "two kinds of one name";
}

TEST(Warnings, CarryTheFiguresThatRaisedThem) {
  Machine s;
  s.summary.spread[mask_test]->mad = 60;
  // With a median of 1000, 1500 and 700 lie 500 and 300 off and are reported, while 1020 is only
  // 20 off, within the 5%, and is dropped.
  s.summary.spread[mask_test]->outliers = {1500, 1020, 700};
  s.summary.ok = 3;
  s.context.load_start->one = 2.5;
  s.context.governor = "ondemand";
  const std::vector<Warning> w = s.Warnings();
  // The order matters too: each std::get below names the type expected at that index and throws if
  // another is there.
  ASSERT_EQ(w.size(), 4u);
  namespace warning = shiftmask::warning;
  const auto& unstable = std::get<warning::Unstable>(w[0]);
  EXPECT_EQ(unstable.setting, "serial");
  EXPECT_EQ(unstable.test, mask_test);
  // The share is the MAD over the median: 60 / 1000.
  EXPECT_DOUBLE_EQ(*unstable.mad_share, 0.06);
  EXPECT_EQ(unstable.outliers, (std::vector<double>{1500, 700}));
  const auto& busy = std::get<warning::BusyMachine>(w[1]);
  EXPECT_DOUBLE_EQ(*busy.load, 2.5);
  // other_cpus is still the 0.1 from the constructor, under the 0.5 threshold, so only the load is
  // carried.
  EXPECT_FALSE(busy.other_cpus) << "only what was busy";
  EXPECT_EQ(std::get<warning::FrequencyScaling>(w[2]).governor, "ondemand");
  EXPECT_EQ(std::get<warning::TooFewRuns>(w[3]).runs, 3);
}

}  // namespace
