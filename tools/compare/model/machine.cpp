/*
 * Names caches and finds one by size; cache_holding takes the first fit in the order given, so it
 * yields the smallest only on a list that sort_by_level has already put in order.
 */
#include "model/machine.h"

#include <algorithm>

namespace shiftmask {

std::string Cache::name() const {
  const std::string suffix = type == "Data" ? "d" : type == "Instruction" ? "i" : "";
  return "L" + std::to_string(level) + suffix;
}

void sort_by_level(std::vector<Cache>& caches) {
  std::sort(caches.begin(), caches.end(), [](const Cache& a, const Cache& b) {
    return a.level != b.level ? a.level < b.level : a.type < b.type;
  });
}

std::optional<Cache> cache_holding(const std::vector<Cache>& caches, std::int64_t bytes) {
  for (const Cache& c : caches) {  // sorted by level
    if (c.type != "Instruction" && c.bytes >= bytes) return c;
  }
  // No cache is large enough, or the list is empty.
  return std::nullopt;
}

}  // namespace shiftmask
