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

// "the double shift is 0.6% slower (0.3% to 0.9%)", "no difference beyond +-0.3%".
std::string verdict_text(const Figures& figures);

// "slower", "faster", "no_difference", "too_few_processes".
const char* verdict_key(VerdictKind kind);

// "interrupted by SIGINT after 3 processes", "probe process 3 of 6: it exited with status 1";
// "" where the series did not end early.
std::string stop_words(const ProbeStop& stop);

// "line 9 does not read: ...": what is wrong with a process's output.
std::string fault_words(const OutputFault& fault);

// The CPU's identity in words, "" where nothing of it is known.
std::string identity_text(const Machine& machine);

}  // namespace shiftmask::probe
