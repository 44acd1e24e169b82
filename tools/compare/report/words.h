// What the findings say in sentences, alike in every format.
#pragma once

#include <string>

#include "model/findings.h"
#include "model/probe.h"
#include "model/progress.h"

namespace shiftmask {

// "Stopped after the 10 rounds that --runs asks for.", and the like.
std::string stop_sentence(const SeriesOutcome& series);

// What was seen, and what to do about it.
std::string warning_sentence(const Warning& warning);

// "SIGINT", or on Windows "Ctrl-C" and the like: the stop signal as the command names it.
const char* signal_name(int signo);

// "run 2 of serial", "warm-up run 1 of omp x4".
std::string run_name(const std::string& setting, int round, bool counted);

// Why a run did not count: "exited with status 3", "killed by signal 9".
std::string failure_words(const FailureCause& cause);

// "AuthenticAMD family 25 model 1 stepping 1, microcode 0xa0011d1, under a hypervisor";
// on 64-bit ARM "implementer 0x41 architecture 8 part 0xd0c variant 3 revision 1".
std::string identity_words(const CpuIdentity& cpu);

// A processor's model name as a line shows it: cut short, with "...", past 100 characters, as
// no real one is.
std::string shown_model_name(const std::string& name);

// "812.40 s of CPU time (user 811.90, system 0.50) in 830.10 s of 40 runs; the single-thread
// runs off the CPU for 2.1% of their time (...); 312 involuntary context switches; steal
// 0.35 s of the machine's CPU time", or "unknown".
std::string accounting_words(const std::optional<Accounting>& accounting);

// "unstable", "busy machine", ...: as a sentence begins with it.
const char* warning_name(WarningKind kind);

// One line: compiler, build type, flags, target, the loops, OpenMP, sizes, commit.
std::string describe(const BuildInfo& build);
// Why a build's record is unknown: "no shiftmask_serial.build.json beside it".
std::string problem_words(const BuildInfo& build);

// Where the nominal clock rate was read: "/proc/cpuinfo".
const char* clock_source_words(ClockSource source);

// A word of the machine (date, host, os, kernel, cpu_model): as the system gave it, or with
// --from what the rows record, "a / b" where they differ, "unknown" where none does.
std::string machine_words(const Context& c, std::string Context::*field,
                          std::vector<std::string> RecordedText::*recorded);

// "the double shift is 12.4% slower than the mask (95% interval 4.8% to 19.6%); ...", or
// why no difference can be told. In a calibrated series, whose calibrated verdict stands
// beside it, it does not send the reader to --calibrate.
std::string verdict_sentence(const Verdict& verdict, bool calibrated = false);

// "the double shift is 1.2% slower than the mask (95% interval 0.6% to 1.8%)", or
// "faster": the probe's and the series' one phrasing, for a ratio whose interval leaves
// out 1. `places` decimals, and up to two more where an end of the interval would read 0;
// one nearer 0 than that is "just above 0%", never "0.0%".
std::string comparison_words(double ratio, double low, double high, int places = 1);

// "no difference beyond what order and placement do: calibrated ratio 1.004 (0.985 to
// 1.024); placement alone moves it 0.97 to 1.03; the test that runs first takes 1.2% longer".
std::string calibrated_verdict_sentence(const CalibratedVerdict& verdict);

// "slower", "no_difference", ...: the kind as json names it, for the series, the calibration
// and the probe: one table of verdict keys.
const char* verdict_key(VerdictKind kind);
const char* verdict_key(CalibratedKind kind);
const char* verdict_key(probe::PoolVerdictKind kind);

}  // namespace shiftmask
