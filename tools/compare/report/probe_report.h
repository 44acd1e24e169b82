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

// "the double shift is 0.6% slower (0.3% to 0.9%)", "no difference beyond +-0.3%".
std::string verdict_text(const Figures& figures);

// "slower", "faster", "no_difference", "too_few_processes".
const char* verdict_key(VerdictKind kind);

}  // namespace shiftmask::probe
