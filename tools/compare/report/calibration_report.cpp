/*
 * Lays out the calibrated figures twice: as rows of text cells for a table, and as JSON for
 * programs. Both forms walk the placements through every_placement(), so they list the same
 * offsets in the same order, those without figures included. A figure that is unset becomes "-" in
 * the table and null in the JSON, and its row or key stays. The table rounds to three decimals,
 * while the JSON carries the doubles as they are.
 */
#include "report/calibration_report.h"

#include <algorithm>

#include "model/number.h"
#include "report/words.h"

namespace shiftmask {
namespace {

std::string interval(const std::optional<Estimate>& e) {
  return e ? fixed(e->low, 3) + " to " + fixed(e->high, 3) : "-";
}

// `point`: what the figure is, "estimate" for a geometric mean, "median" for a median.
nlohmann::ordered_json estimate(const std::optional<Estimate>& e, const char* point) {
  if (!e) return nullptr;
  return {{point, e->estimate}, {"low", e->low}, {"high", e->high}};
}

// The limits come from the verdict's own ratio: without one, estimate, low and high are all null,
// but the kind and the sentence are still given.
nlohmann::ordered_json verdict_json(const CalibratedVerdict& v) {
  const auto number = [](std::optional<double> x) {
    return x ? nlohmann::ordered_json(*x) : nlohmann::ordered_json(nullptr);
  };
  return {{"kind", verdict_key(v.kind)},
          {"text", calibrated_verdict_sentence(v)},
          {"estimate", number(v.ratio ? std::optional(v.ratio->estimate) : std::nullopt)},
          {"low", number(v.ratio ? std::optional(v.ratio->low) : std::nullopt)},
          {"high", number(v.ratio ? std::optional(v.ratio->high) : std::nullopt)},
          {"placement_low", number(v.placement_low)},
          {"placement_high", number(v.placement_high)},
          {"order_effect", estimate(v.order_effect, "estimate")}};
}

// Every placement listed, by offset: its figures, or none where it never ran in both orders.
std::vector<std::pair<int, const calibration::Placement*>> every_placement(
    const calibration::CalibratedFigures& r) {
  // The pointers lead into r.placements, so the list is good only while `r` lives unchanged. A
  // null pointer marks a missing placement, and both callers test for it.
  std::vector<std::pair<int, const calibration::Placement*>> out;
  for (const calibration::Placement& p : r.placements) out.emplace_back(p.loop_offset, &p);
  for (const int offset : r.missing_placements) out.emplace_back(offset, nullptr);
  // Puts the missing offsets among the measured ones: 0 and 32 with figures and 16 without come
  // out as 0, 16, 32.
  std::stable_sort(out.begin(), out.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  return out;
}

}  // namespace

std::vector<std::vector<std::string>> calibration_rows(const calibration::CalibratedFigures& r) {
  std::vector<std::vector<std::string>> rows = {{"figure", "ratio", "95% interval", "rounds"}};
  const std::string rounds = std::to_string(r.rounds);
  const auto figure = [](const std::optional<Estimate>& e) {
    return e ? fixed(e->estimate, 3) : std::string("-");
  };
  rows.push_back(
      {"order effect, first/second", figure(r.order_effect), interval(r.order_effect), rounds});
  // Has a count of its own, same_operation_runs, where the order effect and the calibrated ratio
  // share r.rounds.
  rows.push_back({"A/A, mask/mask", figure(r.same_operation_ratio),
                  interval(r.same_operation_ratio), std::to_string(r.same_operation_runs)});
  for (const auto& [offset, p] : every_placement(r)) {
    const std::string name = "shift/mask at +" + std::to_string(offset) + " bytes";
    // A placement with a ratio may still lack an interval, which then shows as "-" beside the
    // ratio; a missing one shows "-" for both and 0 rounds.
    rows.push_back(p ? std::vector<std::string>{name, fixed(p->ratio, 3), interval(p->interval),
                                                std::to_string(p->rounds)}
                     : std::vector<std::string>{name, "-", "-", "0"});
  }
  // With no placement, minmax_element would return the end iterator twice, which must not be
  // dereferenced. With just one, it is both least and most. The range goes in the interval column
  // and the ratio cell stays empty, as a spread has no single value: ratios 0.98, 1.01 and 1.03
  // give "0.980 to 1.030".
  if (!r.placements.empty()) {
    const auto [low, high] =
        std::minmax_element(r.placements.begin(), r.placements.end(),
                            [](const calibration::Placement& a, const calibration::Placement& b) {
                              return a.ratio < b.ratio;
                            });
    rows.push_back(
        {"placement spread", "", fixed(low->ratio, 3) + " to " + fixed(high->ratio, 3), ""});
  }
  rows.push_back({"calibrated shift/mask", figure(r.ratio), interval(r.ratio), rounds});
  return rows;
}

nlohmann::ordered_json calibration_json(const calibration::CalibratedFigures& r,
                                        const CalibratedVerdict& verdict) {
  // Made an array at once, so that having no placements gives [] and not null.
  nlohmann::ordered_json placements = nlohmann::ordered_json::array();
  for (const auto& [offset, p] : every_placement(r)) {
    nlohmann::ordered_json ratio = nullptr;
    // The limits start as null and are filled in only where there is an interval, so a ratio
    // object has the same three keys either way. Where the placement is missing, `ratio` itself
    // stays null.
    if (p) ratio = {{"median", p->ratio}, {"low", nullptr}, {"high", nullptr}};
    if (p && p->interval) {
      ratio["low"] = p->interval->low;
      ratio["high"] = p->interval->high;
    }
    placements.push_back(
        {{"loop_offset", offset}, {"ratio", ratio}, {"rounds", p ? p->rounds : 0}});
  }
  // Stays null without placements, for the same reason that the table then has no spread row.
  nlohmann::ordered_json spread = nullptr;
  if (!r.placements.empty()) {
    const auto [low, high] =
        std::minmax_element(r.placements.begin(), r.placements.end(),
                            [](const calibration::Placement& a, const calibration::Placement& b) {
                              return a.ratio < b.ratio;
                            });
    spread = {{"low", low->ratio}, {"high", high->ratio}};
  }
  // The same-operation figure is keyed "median" and the other two "estimate", so a reader of the
  // JSON must look for its point value under a different name.
  return {{"ratio", estimate(r.ratio, "estimate")},
          {"same_operation_ratio", estimate(r.same_operation_ratio, "median")},
          {"same_operation_runs", r.same_operation_runs},
          {"order_effect", estimate(r.order_effect, "estimate")},
          {"placements", placements},
          {"placement_spread", spread},
          {"rounds", r.rounds},
          {"lag1_autocorrelation", r.lag1 ? nlohmann::ordered_json(*r.lag1) : nullptr},
          {"verdict", verdict_json(verdict)}};
}

}  // namespace shiftmask
