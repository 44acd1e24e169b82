// How well the lag-1 autocorrelation of a calibrated series' per-round values
// tells slow phases from independent rounds, by the number of rounds. A
// machine with slow phases makes successive runs alike; then the calibrated
// interval, which takes the rounds as independent, is too narrow. A few rounds
// say little about their own correlation: at 6 the check catches about a
// third of such series, at 20 nearly all. The figures come from the
// simulation in tests/compare/calibration_test.cpp (the placements' biases
// SD 0.5%, each run's noise 1%), which checks them.
#pragma once

#include <iterator>
#include <optional>

namespace shiftmask::calibration {

// The slow phases the table measures: each run's noise carried into the next at this.
inline constexpr double slow_phase_carry = 0.97;

struct CorrelationCheck {
  int rounds = 0;  // the row holds from this many rounds to the next row's
  // The warning fires at or above this lag-1: independent rounds reach it 5% of the time.
  double limit = 0;
  double caught = 0;        // the share of slow-phase series that reach it
  double coverage = 0;      // the calibrated interval's coverage, in those caught
  double coverage_all = 0;  // and in every slow-phase series, caught or not
};

// From DISABLED_CorrelatedRoundsTable: 20,000 independent series and 5,000 slow-phase ones
// at each count.
inline constexpr CorrelationCheck correlation_checks[] = {
    // Three values' lag-1 is never above 0 (-b^2 / (a^2 + b^2 + c^2) of their deviations from
    // their mean, a + b + c = 0): no limit tells anything at three rounds.
    {3, 0.01, 0.00, 0.00, 0.73},  {4, 0.23, 0.19, 0.78, 0.70},  {5, 0.31, 0.27, 0.74, 0.69},
    {6, 0.33, 0.38, 0.73, 0.68},  {7, 0.35, 0.47, 0.71, 0.68},  {8, 0.35, 0.56, 0.70, 0.67},
    {10, 0.36, 0.69, 0.70, 0.68}, {12, 0.34, 0.80, 0.71, 0.71}, {15, 0.32, 0.90, 0.71, 0.71},
    {20, 0.29, 0.97, 0.74, 0.74}, {30, 0.25, 1.00, 0.78, 0.78},
};

// Below this share caught, the report says what the check cannot see at the rounds it has.
inline constexpr double mostly_caught = 0.8;

// The row for `rounds`: that of the most rounds up to it; unset below three, which give no lag.
inline std::optional<CorrelationCheck> correlation_check(int rounds) {
  std::optional<CorrelationCheck> out;
  for (const CorrelationCheck& row : correlation_checks) {
    if (row.rounds <= rounds) out = row;
  }
  return out;
}

// The fewest rounds from which the check catches `mostly_caught` of the slow-phase series.
inline int rounds_mostly_caught() {
  for (const CorrelationCheck& row : correlation_checks) {
    if (row.caught >= mostly_caught) return row.rounds;
  }
  return correlation_checks[std::size(correlation_checks) - 1].rounds;
}

}  // namespace shiftmask::calibration
