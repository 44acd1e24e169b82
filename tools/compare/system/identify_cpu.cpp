#include "system/identify_cpu.h"

#include <charconv>
#include <map>
#include <sstream>
#include <string_view>
#include <vector>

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
    values.try_emplace(trimmed(line.substr(0, colon)), trimmed(line.substr(colon + 1)));
  }
  return values;
}

// A whole number written in decimal, a leading 0 included ("010" is ten), or as 0x...; unset for
// anything else ("unknown").
std::optional<long> number(const std::map<std::string, std::string>& values,
                           const std::string& key) {
  const auto it = values.find(key);
  if (it == values.end()) return std::nullopt;
  std::string_view text = it->second;
  int base = 10;
  if (text.starts_with("0x") || text.starts_with("0X")) {
    text.remove_prefix(2);
    base = 16;
  }
  long n = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), n, base);
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || n < 0)
    return std::nullopt;
  return n;
}

std::string text_of(const std::map<std::string, std::string>& values, const std::string& key) {
  const auto it = values.find(key);
  return it == values.end() ? "" : it->second;
}

// The text's processors, one block each, as blank lines part them.
std::vector<std::string> blocks(const std::string& text) {
  std::vector<std::string> out(1);
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (trimmed(line).empty()) {
      if (!out.back().empty()) out.emplace_back();
      continue;
    }
    out.back() += line + "\n";
  }
  if (out.back().empty()) out.pop_back();
  return out;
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
    id.hypervisor = false;
    for (std::string flag; flags >> flag;) {
      if (flag == "hypervisor") id.hypervisor = true;
    }
  }
  return id;
}

std::optional<CpuIdentity> unlike_first(const std::string& text) {
  const CpuIdentity first = identity_from_cpuinfo(text);
  for (const std::string& block : blocks(text)) {
    const CpuIdentity id = identity_from_cpuinfo(block);
    // A block of the whole system's lines ("Hardware", "Serial") names no processor.
    if (id.vendor.empty() && !id.family && !id.model) continue;
    if (id != first) return id;
  }
  return std::nullopt;
}

CpuIdentity identity_from_cpuid(const CpuidLeaves& leaves) {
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
