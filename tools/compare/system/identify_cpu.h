// The processor's identity from what the system gives: /proc/cpuinfo's text
// on Linux, the CPUID instruction's registers on x86 (as Windows has it).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "model/cpu_identity.h"

namespace shiftmask {

// From /proc/cpuinfo's text: the x86 lines (vendor_id, cpu family, model,
// stepping, microcode, flags, model name) or the 64-bit ARM ones (CPU
// implementer, architecture, variant, part, revision). The first processor's.
CpuIdentity identity_from_cpuinfo(const std::string& text);

// The first processor the text lists unlike the first one, as a system of two kinds of core
// or of two sockets lists them; unset where every one is alike.
std::optional<CpuIdentity> unlike_first(const std::string& text);

// What CPUID says: leaf 0's vendor, leaf 1's EAX (the signature) and ECX (bit
// 31: a hypervisor is present), and the brand string of leaves 0x80000002 to 4.
// CPUID does not give the microcode revision.
struct CpuidLeaves {
  std::string vendor;
  std::uint32_t signature = 0, features_ecx = 0;
  std::string brand;
};
CpuIdentity identity_from_cpuid(const CpuidLeaves& leaves);

}  // namespace shiftmask
