/*
 * Sums what the system accounted to runs: wall, user and system time, steal and involuntary
 * switches, with separate sums for single-threaded runs. account rounds each run's times, adds
 * them to its setting's sum, and rounds the sums once every run is in; total merges those sums
 * through the same add and rounds again. An unset result means that nothing was accounted, as
 * distinct from a sum of zero.
 */
#include "analysis/accounting.h"

#include <algorithm>
#include <cmath>

namespace shiftmask {
namespace {

// Counts that add up only while every part has one.
template <typename T>
void add(std::optional<T>& sum, const std::optional<T>& part, bool first) {
  // The first part is copied even when unset. After that, one unset part clears the sum for good:
  // 3, unset, 4 gives unset, not 7.
  if (first)
    sum = part;
  else if (sum && part)
    *sum += *part;
  else
    sum.reset();
}

void add(Accounting& into, const Accounting& a) {
  // Read before runs grows below: were it false for the first part, the still unset sums would be
  // reset and never filled.
  const bool first = into.runs == 0;
  add(into.involuntary_switches, a.involuntary_switches, first);
  add(into.steal_seconds, a.steal_seconds, first);
  into.runs += a.runs;
  into.wall_seconds += a.wall_seconds;
  into.user_seconds += a.user_seconds;
  into.system_seconds += a.system_seconds;
  into.single_runs += a.single_runs;
  into.single_wall_seconds += a.single_wall_seconds;
  into.single_cpu_seconds += a.single_cpu_seconds;
}

bool single_thread(const Setting& s) { return s.program == "serial" || s.team() == 1; }

// As the per-run csv records it, so that runs read back with --from give the same figures:
// the wall time to the millisecond, CPU times to the microsecond.
double recorded(double seconds, double per_second) {
  // With 1e3, 0.1884 becomes 188.4, rounds to 188 and gives 0.188.
  return std::round(seconds * per_second) / per_second;
}

// Sums of recorded figures, at their resolution: 0.188, not 0.18800000000000003.
void tidy(Accounting& a) {
  a.wall_seconds = recorded(a.wall_seconds, 1e3);
  a.single_wall_seconds = recorded(a.single_wall_seconds, 1e3);
  a.user_seconds = recorded(a.user_seconds, 1e6);
  a.system_seconds = recorded(a.system_seconds, 1e6);
  a.single_cpu_seconds = recorded(a.single_cpu_seconds, 1e6);
  if (a.steal_seconds) *a.steal_seconds = recorded(*a.steal_seconds, 1e2);
}

}  // namespace

std::vector<std::optional<Accounting>> account(const std::vector<Setting>& settings,
                                               const std::vector<Run>& runs) {
  std::vector<std::optional<Accounting>> out(settings.size());
  for (const Run& r : runs) {
    // Both CPU times are needed; a setting with no such run keeps its entry unset.
    if (r.setting >= settings.size() || !r.user_seconds || !r.system_seconds) continue;
    Accounting one{1,
                   recorded(r.seconds, 1e3),
                   recorded(*r.user_seconds, 1e6),
                   recorded(*r.system_seconds, 1e6),
                   r.involuntary_switches,
                   r.steal_seconds};
    if (single_thread(settings[r.setting])) {
      one.single_runs = 1;
      one.single_wall_seconds = one.wall_seconds;
      one.single_cpu_seconds = one.user_seconds + one.system_seconds;
    }
    if (!out[r.setting]) out[r.setting] = Accounting{};
    add(*out[r.setting], one);
  }
  for (std::optional<Accounting>& a : out) {
    if (a) tidy(*a);
  }
  return out;
}

std::optional<Accounting> total(const std::vector<std::optional<Accounting>>& each) {
  std::optional<Accounting> sum;
  for (const std::optional<Accounting>& a : each) {
    if (!a) continue;
    if (!sum) sum = Accounting{};
    add(*sum, *a);
  }
  if (sum) tidy(*sum);
  return sum;
}

}  // namespace shiftmask
