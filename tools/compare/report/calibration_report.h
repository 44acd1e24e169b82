// One setting's calibration as the reports show it: a table and a JSON object.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "model/calibration.h"
#include "model/verdict.h"

namespace shiftmask {

// Header row first: figure, ratio, 95% interval, rounds.
std::vector<std::vector<std::string>> calibration_rows(
    const calibration::CalibratedFigures& result);

// {ratio and order_effect: {estimate (a geometric mean), low, high} or null,
//  same_operation_ratio: {median, low, high} or null, same_operation_runs,
//  placements: [{loop_offset, ratio: {median, low, high} or null, rounds}], every one listed,
//    the ratio null where it never ran in both orders in one round,
//  placement_spread: {low, high} of the placements' ratios,
//  rounds, lag1_autocorrelation, verdict: {kind, text, and its figures}}
nlohmann::ordered_json calibration_json(const calibration::CalibratedFigures& result,
                                        const CalibratedVerdict& verdict);

}  // namespace shiftmask
