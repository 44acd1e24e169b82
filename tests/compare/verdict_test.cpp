// The verdict: its kind and figures, and the words the reports give it.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "analysis/judge.h"
#include "analysis/summary.h"
#include "report/words.h"

namespace {

std::string Said(const shiftmask::Summary& m, std::optional<double> precision) {
  return shiftmask::verdict_sentence(shiftmask::verdict(m, precision));
}

// The kind follows the interval, and the figures it rests on go with it.
TEST(Verdict, IsAKindWithTheFiguresItRestsOn) {
  using shiftmask::VerdictKind;
  struct Case {
    std::optional<double> ratio;
    std::optional<shiftmask::Interval> interval;
    VerdictKind kind;
    std::optional<int> runs_to_narrow;
  };
  const Case cases[] = {
      {{}, {}, VerdictKind::no_ratio, {}},
      {1.2, {}, VerdictKind::too_few_runs, {}},
      {1.2, shiftmask::Interval{1.1, 1.3}, VerdictKind::slower, {}},
      {0.8, shiftmask::Interval{0.7, 0.9}, VerdictKind::faster, {}},
      {1.0, shiftmask::Interval{0.9, 1.1}, VerdictKind::no_difference, 1000},
      {1.0, shiftmask::Interval{0.999, 1.001}, VerdictKind::no_difference, {}},
  };
  for (const Case& c : cases) {
    shiftmask::Summary m;
    m.ratio = c.ratio;
    m.ratio_runs = 10;
    m.ratio_interval = c.interval;
    const shiftmask::Verdict v = shiftmask::verdict(m, {});
    EXPECT_EQ(v.kind, c.kind) << c.ratio.value_or(0);
    EXPECT_EQ(v.ratio, c.ratio);
    EXPECT_EQ(v.runs, 10);
    EXPECT_EQ(v.interval.has_value(), c.interval.has_value());
    EXPECT_EQ(v.runs_to_narrow, c.runs_to_narrow) << c.ratio.value_or(0);
    EXPECT_EQ(v.narrow_to.has_value(), c.runs_to_narrow.has_value());
  }
}

TEST(Verdict, SaysSlowerFasterOrNoDifferenceWithTheInterval) {
  struct Case {
    double ratio, low, high;
    int runs;
    std::optional<double> precision;
    std::string verdict;
  };
  const Case cases[] = {
      {1.124,
       1.048,
       1.196,
       10,
       {},
       "the double shift is 12.4% slower than the mask (95% interval 4.8% to 19.6%)"},
      {0.9,
       0.85,
       0.95,
       10,
       {},
       "the double shift is 10.0% faster than the mask (95% interval 5.0% to 15.0%)"},
      // Half-width 12.5%; to the 4% difference seen: 10 x (12.5 / 4)^2 runs.
      {1.04,
       0.964,
       1.214,
       10,
       {},
       "no difference detectable: the 95% interval (\u22123.6% to +21.4%) includes 0; about 98 "
       "runs "
       "would narrow it to \u00b14.0%"},
      // No difference at all: to 1%.
      {1.0,
       0.9,
       1.1,
       10,
       {},
       "no difference detectable: the 95% interval (\u221210.0% to +10.0%) includes 0; about 1000 "
       "runs would narrow it to \u00b11.0%"},
      {1.0, 0.9, 1.1, 10, 0.02,
       "no difference detectable: the 95% interval (\u221210.0% to +10.0%) includes 0; about 250 "
       "runs would narrow it to \u00b12.0%"},
      // An interval that ends at a ratio of 1 includes no difference.
      {1.25, 1.0, 1.5, 10, 0.2,
       "no difference detectable: the 95% interval (0.0% to +50.0%) includes 0; about 16 runs "
       "would narrow it to \u00b120.0%"},
      {0.75, 0.5, 1.0, 10, 0.2,
       "no difference detectable: the 95% interval (\u221250.0% to 0.0%) includes 0; about 16 "
       "runs would narrow it to \u00b120.0%"},
      {1.25,
       1.0 + 1e-9,
       1.5,
       10,
       {},
       "the double shift is 25.0% slower than the mask (95% interval just above 0% to 50.0%)"},
      // An end that would read 0.0% gets the places it needs.
      {1.125,
       1.0004,
       1.25,
       10,
       {},
       "the double shift is 12.5% slower than the mask (95% interval 0.04% to 25.0%)"},
      {0.75,
       0.5,
       1.0 - 1e-9,
       10,
       {},
       "the double shift is 25.0% faster than the mask (95% interval just above 0% to 50.0%)"},
      // A difference seen as wide as the interval already is, or wider, is halved: its
      // half-width is 25% here, and so is the difference seen.
      {1.25,
       1.0,
       1.5,
       10,
       {},
       "no difference detectable: the 95% interval (0.0% to +50.0%) includes 0; about 40 runs "
       "would narrow it to \u00b112.5%"},
      // A precision met: nothing more to narrow.
      {1.25, 1.0, 1.5, 10, 0.3,
       "no difference detectable: the 95% interval (0.0% to +50.0%) includes 0"},
  };
  // Every verdict drawn from an interval says what it holds for.
  const std::string one_layout = "; for this test order and code placement only (see --calibrate)";
  for (const Case& c : cases) {
    shiftmask::Summary m;
    m.ratio = c.ratio;
    m.ratio_runs = c.runs;
    m.ratio_interval = shiftmask::Interval{c.low, c.high};
    EXPECT_EQ(Said(m, c.precision), c.verdict + one_layout);
  }
  // Beside a calibrated verdict, the plain one does not send the reader to --calibrate.
  shiftmask::Summary slower;
  slower.ratio = 1.25;
  slower.ratio_runs = 10;
  slower.ratio_interval = shiftmask::Interval{1.2, 1.3};
  EXPECT_EQ(shiftmask::verdict_sentence(shiftmask::verdict(slower, {}), true),
            "the double shift is 25.0% slower than the mask (95% interval 20.0% to 30.0%); for "
            "this test order and code placement only");
  shiftmask::Summary few;
  few.ratio = 1.2;
  few.ratio_runs = 3;
  EXPECT_EQ(Said(few, {}),
            "no verdict yet: double bitshift took 1.200 times as long as bitmask over 3 runs, but "
            "a 95% interval needs at least 6");
  EXPECT_EQ(Said(shiftmask::Summary{}, {}), "no verdict: no run gave a shift/mask ratio");
}

TEST(Verdict, NoAdviceToNarrowWhatIsNarrowEnoughAndNoRoundedAwayDifference) {
  struct Case {
    double ratio, low, high;
    std::optional<double> precision;
    std::string verdict;
  };
  const Case cases[] = {
      // Stopped by --precision 0.03: within it already.
      {1.0, 0.985, 1.012, 0.03,
       "no difference detectable: the 95% interval (\u22121.5% to +1.2%) includes 0"},
      // Ties at exactly 1.
      {1.0, 1.0, 1.0, {}, "no difference detectable: the 95% interval (0.0% to 0.0%) includes 0"},
      {1.0,
       0.9998,
       1.0003,
       {},
       "no difference detectable: the 95% interval (\u22120.02% to +0.03%) includes 0"},
      // Still wider than the precision asked for, at --max-runs: that much narrower.
      {1.0, 0.95, 1.05, 0.02,
       "no difference detectable: the 95% interval (\u22125.0% to +5.0%) includes 0; about 250 "
       "runs "
       "would narrow it to \u00b12.0%"},
  };
  const std::string one_layout = "; for this test order and code placement only (see --calibrate)";
  for (const Case& c : cases) {
    shiftmask::Summary m;
    m.ratio = c.ratio;
    m.ratio_runs = 40;
    m.ratio_interval = shiftmask::Interval{c.low, c.high};
    EXPECT_EQ(Said(m, c.precision), c.verdict + one_layout);
  }
}

}  // namespace
