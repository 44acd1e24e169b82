// Calibration: the builds that move the code and swap the order, their runs,
// and what order and placement alone were measured to do.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "model/figures.h"
#include "model/setting.h"

namespace shiftmask {

namespace calibration {

// One build that calibration/variants.json lists.
struct Variant {
  std::string name, dir;
  bool mask_first = false;      // the mask timed first
  int loop_offset = 0;          // bytes mod 64 its loop heads lie on from the shipped program's
  bool same_operation = false;  // both tests do the mask (A/A)
};

// One successful run of a variant: the first block's double shift and the
// second's mask, or, for the A/A build, the first block's time and the second's.
struct Observation {
  int round = 0;
  double shift_ms = 0, mask_ms = 0;
};

struct Placement {
  int loop_offset = 0;
  double ratio = 0;                  // order-averaged: the median over rounds of exp(a)
  std::optional<Estimate> interval;  // distribution-free, for the median; from 6 rounds
  int rounds = 0;                    // the rounds in which both orders ran at this placement
};

struct CalibratedFigures {
  // Calibrated: order out, placements and rounds averaged (a geometric mean).
  std::optional<Estimate> ratio;
  std::optional<Estimate> order_effect;  // a test's time when first over when second, likewise
  std::optional<Estimate> same_operation_ratio;  // A/A: first over second, median of its runs
  int same_operation_runs = 0;
  std::vector<Placement> placements;  // by loop_offset, ascending
  // The placements listed that never ran in both orders in one round: left out, ascending.
  std::vector<int> missing_placements;
  std::optional<double> lag1;  // autocorrelation of successive rounds' calibrated values
  int rounds = 0;              // rounds that gave a calibrated value
};

}  // namespace calibration

struct CalibrationBuilds {
  std::string file;  // the variants.json read
  std::vector<calibration::Variant> variants;
  std::vector<std::string> programs;  // each variant's copy of the program, by index
  std::size_t shipped = 0;  // the variant built like the shipped program: shift first, offset 0
};

// With --calibrate, what a round runs: every setting's calibration builds in its place.
struct CalibratedRuns {
  std::vector<Setting> runs;  // each a calibration build's program, in its setting's environment
  std::vector<std::pair<std::size_t, std::size_t>> origin;  // of runs[k]: setting, variant
  std::vector<CalibrationBuilds> builds;                    // by setting
};

}  // namespace shiftmask
