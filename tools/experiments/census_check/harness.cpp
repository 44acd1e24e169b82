// census_check_harness: the probe's copies of the two loops, timed by a
// schedule and clocks of its own, as a check on shiftmask_probe's census.
// Each visit takes one slot (offset) from a freshly shuffled order of all
// slots and times four blocks, ABBA or BAAB by a coin: shift and mask at one
// site, then at the other. Rows are kept in memory and written at the end.
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "probe_head.h"
#include "shiftmask/probe.h"
#include "shiftmask/shiftmask.h"

namespace census {

using shiftmask::probe::Copies;
using shiftmask::probe::Loop;

constexpr int slots = SHIFTMASK_PROBE_SLOTS;
constexpr int line = 64;
// The division drops any remainder, so the slots cover the whole line evenly only when their
// number divides 64: 16 slots would stand 4 bytes apart.
constexpr int nop_bytes = line / slots;
constexpr std::int32_t elements = shiftmask::probe::elements;

// copies_at takes its slot as a template argument, so the pack expansion names each slot at
// compile time. Expansion keeps the order, which makes a copy's index in the vector its slot
// number.
template <int... slot>
std::vector<Copies> make_table(std::integer_sequence<int, slot...>) {
  return {shiftmask::probe::copies_at<slot>()...};
}

const std::vector<Copies>& table() {
  // Built on the first call, which run() makes in its warm-up, so no timed block pays for it.
  static const std::vector<Copies> copies = make_table(std::make_integer_sequence<int, slots>{});
  return copies;
}

struct Settings {
  double seconds = 10;
  std::uint64_t seed = 1;
  int passes = 8;
};

// op (0 shift, 1 mask) and site (0 or 1) index Copies::loops directly; position is the block's
// place, 0 to 3, within its visit.
struct Row {
  std::uint32_t visit;
  std::uint8_t slot, op, site, position;
  std::int64_t cpu_ns, wall_ns;
};

// CPU time of the calling thread alone: time spent descheduled counts in wall_now() but not here.
std::int64_t cpu_now() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return std::int64_t{t.tv_sec} * 1000000000 + t.tv_nsec;
}

std::int64_t wall_now() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void fill(std::vector<std::int32_t>& array) {
  std::fill(array.begin(), array.end(), shiftmask::fill);
}

void time_block(Row& row, int passes, std::vector<std::int32_t>& array) {
  // The lookup and the refill come before the first clock reading, so neither is timed. The refill
  // is per block, not per pass.
  const Loop loop = table()[row.slot].loops[row.op][row.site];
  fill(array);
  // The wall readings enclose the CPU readings, so wall_ns also holds some of the cost of reading
  // the CPU clock.
  const std::int64_t wall_start = wall_now();
  const std::int64_t cpu_start = cpu_now();
  for (int pass = 0; pass < passes; pass++) loop(array.data());
  const std::int64_t cpu_end = cpu_now();
  const std::int64_t wall_end = wall_now();
  row.cpu_ns = cpu_end - cpu_start;
  row.wall_ns = wall_end - wall_start;
}

// ABBA (shift first) or BAAB: the first pair of blocks at one site, the
// second at the other, so that a linear drift weighs both operations alike.
void visit(std::uint32_t number, int slot, std::mt19937_64& random, const Settings& settings,
           std::vector<std::int32_t>& array, std::vector<Row>& rows) {
  // Both coins come from the generator that also shuffles the slots, so adding, dropping or
  // reordering a draw changes the whole schedule that a seed gives.
  const int first_op = static_cast<int>(random() & 1);
  const int first_site = static_cast<int>(random() & 1);
  for (int position = 0; position < 4; position++) {
    // With first_op 0 and first_site 1, the four blocks are shift and mask at site 1, then mask
    // and shift at site 0. Each operation's positions add up to 3 (0 + 3 and 1 + 2).
    const bool inner = position == 1 || position == 2;
    const int op = inner ? 1 - first_op : first_op;
    const int site = position < 2 ? first_site : 1 - first_site;
    Row row{number,
            static_cast<std::uint8_t>(slot),
            static_cast<std::uint8_t>(op),
            static_cast<std::uint8_t>(site),
            static_cast<std::uint8_t>(position),
            0,
            0};
    time_block(row, settings.passes, array);
    rows.push_back(row);
  }
}

std::vector<Row> run(const Settings& settings) {
  std::vector<std::int32_t> array(elements);
  for (const Copies& copies : table()) {  // one untimed call of every copy
    for (const auto& at_sites : copies.loops) {
      for (const Loop loop : at_sites) {
        fill(array);
        loop(array.data());
      }
    }
  }
  std::mt19937_64 random(settings.seed);
  std::vector<int> order(slots);
  std::iota(order.begin(), order.end(), 0);
  std::vector<Row> rows;
  // Room for 262144 visits of four rows before the vector must grow and copy.
  rows.reserve(std::size_t{1} << 20);
  // The time limit starts after the warm-up. It is checked only between full sweeps, so every slot
  // gets equally many visits and the run may end somewhat late.
  const std::int64_t end = wall_now() + static_cast<std::int64_t>(settings.seconds * 1e9);
  std::uint32_t number = 0;
  while (wall_now() < end) {
    std::shuffle(order.begin(), order.end(), random);
    for (const int slot : order) visit(number++, slot, random, settings, array, rows);
  }
  return rows;
}

// The cost of one reading of each clock, for the record.
std::pair<double, double> clock_costs() {
  // The wall clock times both loops, and its middle reading ends the first and starts the second.
  constexpr int reads = 10000;
  std::int64_t sink = 0;
  const std::int64_t start = wall_now();
  for (int k = 0; k < reads; k++) sink += cpu_now();
  const std::int64_t middle = wall_now();
  for (int k = 0; k < reads; k++) sink += wall_now();
  const std::int64_t stop = wall_now();
  if (sink == 42) std::puts("");
  return {double(middle - start) / reads, double(stop - middle) / reads};
}

bool parse(int argc, char** argv, Settings& settings) {
  // Arguments are taken in pairs. A name without a value is never read here, but it makes argc
  // even, which the last line refuses.
  for (int k = 1; k + 1 < argc; k += 2) {
    const std::string name = argv[k];
    char* end = nullptr;
    if (name == "--seconds") {
      settings.seconds = std::strtod(argv[k + 1], &end);
    } else if (name == "--seed") {
      settings.seed = std::strtoull(argv[k + 1], &end, 10);
    } else if (name == "--passes") {
      settings.passes = static_cast<int>(std::strtol(argv[k + 1], &end, 10));
    } else {
      return false;
    }
    // Refuses a value with no number in it, and one with text left over, such as "10s".
    if (end == argv[k + 1] || *end != '\0') return false;
  }
  return argc % 2 == 1 && settings.seconds > 0 && settings.passes > 0;
}

int head_of(int slot) {
  // The sum wraps at the line's end: were the head 40 bytes into the function, a slot 32 bytes on
  // would put it at 72 % 64 = 8.
  return static_cast<int>((shiftmask::probe::loop_head_in_function + slot * nop_bytes) % line);
}

void write(const Settings& settings, const std::vector<Row>& rows) {
  // Measured here, after run() has returned, so these readings take nothing from the timed
  // schedule.
  const auto [cpu_read, wall_read] = clock_costs();
  std::printf("# census_check seconds=%g seed=%llu passes=%d slots=%d elements=%d",
              settings.seconds, static_cast<unsigned long long>(settings.seed), settings.passes,
              slots, static_cast<int>(elements));
  std::printf(" cpu_read_ns=%.1f wall_read_ns=%.1f\n", cpu_read, wall_read);
  // The names must keep the order of the printf arguments below. Both times are for a whole block,
  // so divide by passes for the time of one.
  std::puts("visit,slot,head,op,site,position,passes,cpu_ns,wall_ns");
  for (const Row& row : rows) {
    std::printf("%u,%d,%d,%s,%d,%d,%d,%lld,%lld\n", row.visit, row.slot, head_of(row.slot),
                row.op == 0 ? "shift" : "mask", row.site, row.position, settings.passes,
                static_cast<long long>(row.cpu_ns), static_cast<long long>(row.wall_ns));
  }
}

}  // namespace census

int main(int argc, char** argv) {
  census::Settings settings;
  if (!census::parse(argc, argv, settings)) {
    std::fputs("usage: census_check_harness [--seconds S] [--seed N] [--passes N]\n", stderr);
    return 2;
  }
  census::write(settings, census::run(settings));
  return 0;
}
