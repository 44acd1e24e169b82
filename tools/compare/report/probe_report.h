// The probe's findings in each format: text, markdown, csv and json for the
// summary, svg for the chart of the ratio against the loop-head offset.
#pragma once

#include <ostream>
#include <string>

#include "model/probe.h"

namespace shiftmask::probe {

// "text", "markdown", "csv" or "json".
void write_summary(std::ostream& out, const ProbeFindings& findings, const std::string& format);

std::string svg_chart(const ProbeFindings& findings);

// "no difference at 31 of 64 placements, 1.3% slower at 30, 12% slower at 3; over all 64
// placements, the double shift is 1.16% slower than the mask (95% interval 1.14% to
// 1.18%); two copies of the mask, A/A ..., are the measurement's floor" (probe_words.cpp).
std::string verdict_text(const Figures& figures);

// "no difference at 31 of 64 placements, 1.3% slower at 30, 12% slower at 3".
std::string classes_words(const Verdict& verdict);

// "slower", "faster", "no_difference", "too_few_processes".
const char* verdict_key(VerdictKind kind);

}  // namespace shiftmask::probe
