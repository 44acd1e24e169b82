// What the findings say in sentences, alike in every format.
#pragma once

#include <string>

#include "findings.h"

namespace shiftmask {

// "Stopped after the 10 rounds that --runs asks for.", and the like.
std::string stop_sentence(const Series& series);

// What was seen, and what to do about it.
std::string warning_sentence(const Warning& warning);

// "run 2 of serial", "warm-up run 1 of omp x4".
std::string run_name(const std::string& setting, int round, bool counted);

// "AuthenticAMD family 25 model 1 stepping 1, microcode 0xa0011d1, under a hypervisor";
// on 64-bit ARM "implementer 0x41 architecture 8 part 0xd0c variant 3 revision 1".
std::string identity_words(const CpuIdentity& cpu);

// "812.40 s of CPU time (user 811.90, system 0.50) in 830.10 s of 40 runs; the single-thread
// runs off the CPU for 2.1% of their time (...); 312 involuntary context switches; steal
// 0.35 s of the machine's CPU time", or "unknown".
std::string accounting_words(const std::optional<Accounting>& accounting);

// "unstable", "busy_machine", ...: the kind as csv and json name it.
const char* warning_key(WarningKind kind);
// "unstable", "busy machine", ...: as a sentence begins with it.
const char* warning_name(WarningKind kind);

}  // namespace shiftmask
