// The probe's findings in each format: text, markdown, csv and json for the
// summary, svg for the chart of the ratio against the loop-head offset; and
// the words for how a series ended.
#pragma once

#include <memory>
#include <string>

#include "model/probe.h"
#include "report/reporter.h"

namespace shiftmask::probe {

std::unique_ptr<ProbeReporter> text_reporter(bool markdown);
std::unique_ptr<ProbeReporter> csv_reporter();
std::unique_ptr<ProbeReporter> json_reporter();
std::unique_ptr<ProbeReporter> svg_reporter();

std::string svg_chart(const ProbeFindings& findings);

// "no difference at 31 of 64 placements, 1.3% slower at 30, 12% slower at 3; over all 64
// placements, the double shift is 1.16% slower than the mask (95% interval 1.14% to
// 1.18%); two copies of the mask, A/A ..., are the measurement's floor" (probe_words.cpp).
std::string verdict_text(const PoolFigures& figures);

// "no difference at 31 of 64 placements, 1.3% slower at 30, 12% slower at 3".
std::string classes_words(const PoolVerdict& verdict);

// "interrupted by SIGINT after 3 processes", "probe process 3 of 6: it exited with status 1";
// "" where the series did not end early.
std::string stop_words(const ProbeStop& stop);

// "line 9 does not read: ...": what is wrong with a process's output.
std::string fault_words(const OutputFault& fault);

// The CPU's identity in words, "" where nothing of it is known.
std::string identity_text(const Pool& machine);

}  // namespace shiftmask::probe
