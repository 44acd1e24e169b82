// Where each loop lies at each loop head: against the 16-, 32- and 64-byte
// boundaries that fetch, decode and the micro-op cache work in, and a check
// of how far one such feature alone tells the classes of placements apart.
#pragma once

#include <map>
#include <vector>

#include "model/probe.h"

namespace shiftmask::probe {

// The loop at `head` (its head's address modulo 64; any value is taken modulo 64).
LoopGeometry geometry(const LoopLayout& loop, int head);

// A feature of one loop's geometry, as a number.
enum class Feature {
  lines,       // the 64-byte lines it touches
  crossed_16,  // the boundaries inside it
  crossed_32,
  crossed_64,
  pair_split_16,  // a boundary within or between the compare and the backward jump
  pair_split_32,
  pair_split_64,
  branch_straddles_16,  // the backward jump cut by a boundary
  branch_straddles_32,
  branch_straddles_64,
  branch_end_window_32,  // which 32 bytes from its head's line's first hold the jump's last byte
};

int feature_of(const LoopGeometry& g, Feature f);

// The feature of both loops at each head, as one number (the shift's and
// the mask's values together): by head, 0 to 63.
std::map<int, int> features(const LoopLayout& shift, const LoopLayout& mask, Feature f);

// How many heads a feature alone puts in their measured class, where each
// value of the feature stands for the class most of its heads are in (the
// lower class on a tie).
struct FeatureCheck {
  int matched = 0, heads = 0;
  std::map<int, int> class_of_value;  // the class each value of the feature stands for
};
FeatureCheck check_feature(const std::map<int, int>& feature, const std::map<int, int>& measured);

// Each head's class, by index into `groups`.
std::map<int, int> class_of_heads(const std::vector<Group>& groups);

}  // namespace shiftmask::probe
