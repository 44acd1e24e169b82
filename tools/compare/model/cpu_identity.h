// Which processor a series ran on, beyond its model name: a hypervisor often
// masks the name ("AMD EPYC", "Common KVM processor"), while family, model and
// stepping still tell one core design from another.
#pragma once

#include <optional>
#include <string>

namespace shiftmask {

// On x86 as CPUID gives them, family and model already combined with their
// extended fields as Linux shows them. On 64-bit ARM as /proc/cpuinfo gives
// them: the vendor is the implementer code ("0x41"), the family the
// architecture, the model the part number, the stepping the revision, with
// the variant beside. Each unset where the system does not say.
struct CpuIdentity {
  std::string vendor;  // "AuthenticAMD", "GenuineIntel", "0x41"
  std::optional<long> family, model, stepping;
  std::optional<long> variant;  // 64-bit ARM only
  std::string microcode;        // as the system writes it, "0xa0011d1"; "" unknown
  std::optional<bool> hypervisor;
  std::string model_name;  // "" where none is given, as on most ARM systems

  // Nothing at all is known.
  bool empty() const {
    return vendor.empty() && !family && !model && !stepping && !variant && microcode.empty() &&
           !hypervisor && model_name.empty();
  }
  bool operator==(const CpuIdentity&) const = default;
};

}  // namespace shiftmask
