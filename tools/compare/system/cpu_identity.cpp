/*
 * Turns what a processor says of itself into a CpuIdentity, by one of two routes. The text route
 * splits /proc/cpuinfo into a map from key to value, then takes the ARM or the x86 keys from it,
 * reading numbers strictly so that a malformed one stays unset. The register route unpacks the bit
 * fields of CPUID's signature. Neither keeps state or reads the system itself.
 */
#include "system/cpu_identity.h"

#include <map>
#include <sstream>

namespace shiftmask {
namespace {

std::string trimmed(const std::string& text) {
  const std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

// Each key's first value: the first processor's, since every block repeats the keys.
std::map<std::string, std::string> first_values(const std::string& text) {
  std::map<std::string, std::string> values;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    // try_emplace leaves a key that is already there alone, which is what makes the first
    // processor's value win.
    values.try_emplace(trimmed(line.substr(0, colon)), trimmed(line.substr(colon + 1)));
  }
  return values;
}

// A whole number written in decimal or as 0x...; unset for anything else ("unknown").
std::optional<long> number(const std::map<std::string, std::string>& values,
                           const std::string& key) {
  const auto it = values.find(key);
  if (it == values.end() || it->second.empty()) return std::nullopt;
  try {
    std::size_t used = 0;
    // Base 0 goes by the prefix, so "0xd08" gives 3336. Text after the digits, a negative value or
    // an overflow, which throws, leaves the number unset.
    const long n = std::stol(it->second, &used, 0);
    if (used == it->second.size() && n >= 0) return n;
  } catch (const std::exception&) {
  }
  return std::nullopt;
}

std::string text_of(const std::map<std::string, std::string>& values, const std::string& key) {
  const auto it = values.find(key);
  return it == values.end() ? "" : it->second;
}

}  // namespace

CpuIdentity identity_from_cpuinfo(const std::string& text) {
  const std::map<std::string, std::string> v = first_values(text);
  CpuIdentity id;
  if (v.contains("CPU implementer")) {  // 64-bit ARM
    id.vendor = text_of(v, "CPU implementer");
    id.family = number(v, "CPU architecture");
    id.model = number(v, "CPU part");
    id.stepping = number(v, "CPU revision");
    id.variant = number(v, "CPU variant");
    id.model_name = text_of(v, "model name");
    return id;
  }
  id.vendor = text_of(v, "vendor_id");
  id.family = number(v, "cpu family");
  id.model = number(v, "model");
  id.stepping = number(v, "stepping");
  id.microcode = text_of(v, "microcode");
  id.model_name = text_of(v, "model name");
  if (v.contains("flags")) {
    std::istringstream flags(text_of(v, "flags"));
    // Without a flags line the field keeps its default; false is a finding, made only where there
    // are flags to search.
    id.hypervisor = false;
    for (std::string flag; flags >> flag;) {
      if (flag == "hypervisor") id.hypervisor = true;
    }
  }
  return id;
}

CpuIdentity identity_from_cpuid(const CpuidLeaves& leaves) {
  // For example, 0x00a20f10 has base family 15 and extended family 10, so family 25; its model is
  // 1 + (2 << 4) = 33 and its stepping 0.
  const std::uint32_t s = leaves.signature;
  const long base_family = s >> 8 & 0xf, base_model = s >> 4 & 0xf;
  CpuIdentity id;
  id.vendor = leaves.vendor;
  // As Linux combines them: the extended family from family 15 on, the
  // extended model from family 6 on, for every vendor.
  id.family = base_family == 0xf ? base_family + long(s >> 20 & 0xff) : base_family;
  id.model = base_family >= 6 ? base_model + (long(s >> 16 & 0xf) << 4) : base_model;
  id.stepping = long(s & 0xf);
  id.hypervisor = (leaves.features_ecx >> 31 & 1) != 0;
  id.model_name = trimmed(leaves.brand);
  return id;
}

}  // namespace shiftmask
