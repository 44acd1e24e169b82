/*
 * Places a loop's instructions at a head offset and counts how 16-, 32- and 64-byte boundaries cut
 * them. geometry fills one record per head, feature_of reduces it to a number, and features
 * tabulates that number for both loops over all 64 heads. check_feature then sets such a table
 * against the measured classes, which class_of_heads turns from groups into a map by head. No
 * state is kept between calls.
 */
#include "analysis/probe_geometry.h"

namespace shiftmask::probe {
namespace {

// Whether a boundary of `size` bytes lies inside [first, last], its first byte excepted.
bool cut(int first, int last, int size) { return first / size != last / size; }

Boundaries boundaries(const LoopLayout& loop, int head, int size) {
  Boundaries out;
  const int last = head + loop.bytes - 1;
  out.crossed = last / size - head / size;
  int compare = -1, branch_end = -1;
  for (std::size_t i = 0; i < loop.instructions.size(); i++) {
    const LoopInstruction& x = loop.instructions[i];
    const int first = head + x.offset, end = first + x.length - 1;
    const bool straddles = cut(first, end, size);
    if (straddles) out.straddling.push_back(int(i));
    if (x.role == LoopInstruction::compare) compare = first, out.compare_straddles = straddles;
    if (x.role == LoopInstruction::branch) branch_end = end, out.branch_straddles = straddles;
  }
  // Spans the compare's first byte to the branch's last, so a boundary between the two counts
  // although neither straddles it: a compare at 29 to 31 and a branch at 32 to 33 are split at 32.
  // Without both instructions it stays false.
  out.pair_split = compare >= 0 && branch_end >= compare && cut(compare, branch_end, size);
  return out;
}

}  // namespace

LoopGeometry geometry(const LoopLayout& loop, int head) {
  // The second modulo brings negative heads into 0 to 63 (-1 becomes 63); the divisions by size
  // truncate toward zero and need that.
  head = ((head % 64) + 64) % 64;
  LoopGeometry g;
  g.bytes = loop.bytes;
  g.start = head;
  g.end = (head + loop.bytes - 1) % 64;
  g.lines = loop.bytes > 0 ? (head + loop.bytes - 1) / 64 + 1 : 0;
  g.at16 = boundaries(loop, head, 16);
  g.at32 = boundaries(loop, head, 32);
  g.at64 = boundaries(loop, head, 64);
  for (const LoopInstruction& x : loop.instructions) {
    // Not wrapped at 64, unlike end, so feature_of can number windows past the first line.
    if (x.role == LoopInstruction::branch) g.branch_end = head + x.offset + x.length - 1;
  }
  return g;
}

int feature_of(const LoopGeometry& g, Feature f) {
  switch (f) {
    case Feature::lines:
      return g.lines;
    case Feature::crossed_16:
      return g.at16.crossed;
    case Feature::crossed_32:
      return g.at32.crossed;
    case Feature::crossed_64:
      return g.at64.crossed;
    case Feature::pair_split_16:
      return g.at16.pair_split;
    case Feature::pair_split_32:
      return g.at32.pair_split;
    case Feature::pair_split_64:
      return g.at64.pair_split;
    case Feature::branch_straddles_16:
      return g.at16.branch_straddles;
    case Feature::branch_straddles_32:
      return g.at32.branch_straddles;
    case Feature::branch_straddles_64:
      return g.at64.branch_straddles;
    case Feature::branch_end_window_32:
      return g.branch_end < 0 ? -1 : g.branch_end / 32;
  }
  return 0;
}

std::map<int, int> features(const LoopLayout& shift, const LoopLayout& mask, Feature f) {
  std::map<int, int> out;
  // The factor of 100 keeps the two values apart: 2 for the shift and 1 for the mask give 201.
  for (int head = 0; head < 64; head++)
    out[head] = 100 * feature_of(geometry(shift, head), f) + feature_of(geometry(mask, head), f);
  return out;
}

FeatureCheck check_feature(const std::map<int, int>& feature, const std::map<int, int>& measured) {
  std::map<int, std::map<int, int>> votes;  // by value, then class
  for (const auto& [head, k] : measured) {
    if (feature.contains(head)) votes[feature.at(head)][k]++;
  }
  FeatureCheck out;
  for (const auto& [value, by_class] : votes) {
    int best = -1, most = 0;
    for (const auto& [k, n] : by_class) {
      // Classes come in ascending order, so the strict comparison leaves a tie with the lower one.
      // Votes of 2 and 1 add 2 to matched and 3 to heads.
      if (n > most) best = k, most = n;
      out.heads += n;
    }
    out.class_of_value[value] = best;
    out.matched += most;
  }
  return out;
}

std::map<int, int> class_of_heads(const std::vector<Group>& groups) {
  std::map<int, int> out;
  for (std::size_t k = 0; k < groups.size(); k++) {
    for (const int head : groups[k].heads) out[head] = int(k);
  }
  return out;
}

}  // namespace shiftmask::probe
