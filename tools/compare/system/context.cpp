/*
 * Names a cache by level and type, such as L1d or L3, and finds the first non-instruction cache
 * large enough for some data.
 */
#include "context.h"

namespace shiftmask {

std::string Cache::name() const {
  const std::string suffix = type == "Data" ? "d" : type == "Instruction" ? "i" : "";
  return "L" + std::to_string(level) + suffix;
}

std::optional<Cache> cache_holding(const std::vector<Cache>& caches, std::int64_t bytes) {
  for (const Cache& c : caches) {  // sorted by level
    if (c.type != "Instruction" && c.bytes >= bytes) return c;
  }
  return std::nullopt;
}

}  // namespace shiftmask
