// shiftmask_probe: the two tests' element loops at every loop-head offset,
// timed in short interleaved blocks in one process. One untimed call of every
// copy first; then rounds, each at one offset taken from a shuffled cycle over
// all offsets, its three blocks (double shift, mask, second mask) in random
// order. Between blocks only the refill and the clock reads run: the schedule
// and the row buffer are made before the first block, and the rows are
// written when the time is up, one csv row a block (docs/probe.md).
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "probe.h"
#include "probe_format.h"
#include "probe_head.h"
#include "probe_platform.h"
#include "shiftmask.h"

namespace shiftmask::probe {
namespace {

constexpr int block = 64;  // bytes: the loop heads are placed modulo this
constexpr int copies_per_round = 3;
constexpr const char* copy_names[copies_per_round] = {"double_bitshift", "bitmask", "bitmask_aa"};
constexpr const char* usage =
    "usage: shiftmask_probe [--seconds S] [--seed N] [--passes N] [--help]";
constexpr double default_seconds = 10;
constexpr double max_seconds = 1e6;
constexpr int default_passes = 10;
constexpr int max_passes = 1000;
// The buffer holds this many times the rounds the warm-up's fastest pass
// allows in the time, so that a faster machine later in the run still fits.
constexpr double buffer_margin = 4;
constexpr std::size_t max_rows = std::size_t{1} << 24;

template <int... slot>
std::vector<Copies> make_table(std::integer_sequence<int, slot...>) {
  return {copies_at<slot>()...};
}

const std::vector<Copies>& table() {
  static const std::vector<Copies> copies =
      make_table(std::make_integer_sequence<int, SHIFTMASK_PROBE_SLOTS>{});
  return copies;
}

Loop loop_of(const Copies& copies, int copy) {
  const Loop loops[copies_per_round] = {copies.double_bitshift, copies.bitmask, copies.bitmask_aa};
  return loops[copy];
}

// Where the loop's head sits modulo the block: every function starts on a
// block boundary, and a slot's no-ops move slot 0's head, whose distance from
// the entry the build measured, on by their size. machine_code.py --probe
// checks this listing (--copies) against the program's code.
constexpr int nop_bytes = block / SHIFTMASK_PROBE_SLOTS;
int head_of(int slot) {
  return static_cast<int>((loop_head_in_function + slot * nop_bytes) % block);
}

struct Options {
  double seconds = default_seconds;
  std::string seconds_text = "10";
  std::uint64_t seed = 0;
  bool seed_given = false;
  int passes = default_passes;
  bool help = false;
  bool copies = false;
};

// One timed block: what ran, and the clocks' readings over it.
struct Row {
  std::uint32_t round;
  std::uint8_t slot, copy, position;
  std::uint64_t counter, cpu;
};

int usage_error(const std::string& problem) {
  std::fprintf(stderr, "shiftmask_probe: %s\n%s\n", problem.c_str(), usage);
  return 2;
}

bool parse_unsigned(const char* text, unsigned long long& value) {
  if (*text < '0' || *text > '9') return false;
  char* end = nullptr;
  errno = 0;
  value = std::strtoull(text, &end, 10);
  return errno == 0 && *end == '\0';
}

bool parse_value(Options& options, const std::string& name, const char* text) {
  unsigned long long number = 0;
  if (name == "--seconds") {
    char* end = nullptr;
    const double seconds = std::strtod(text, &end);
    if (*text == '\0' || *end != '\0' || !(seconds > 0) || seconds > max_seconds) return false;
    options.seconds = seconds;
    options.seconds_text = text;
    return true;
  }
  if (!parse_unsigned(text, number)) return false;
  if (name == "--seed") {
    options.seed = number;
    options.seed_given = true;
    return true;
  }
  if (number < 1 || number > max_passes) return false;
  options.passes = static_cast<int>(number);
  return true;
}

// Returns 0 when the options are good, else the usage error's status.
int parse(int argc, char** argv, Options& options) {
  for (int a = 1; a < argc; a++) {
    std::string name = argv[a];
    const char* value = nullptr;
    if (const auto equals = name.find('='); equals != std::string::npos) {
      value = argv[a] + equals + 1;
      name.resize(equals);
    }
    if ((name == "--help" || name == "--copies") && value == nullptr) {
      (name == "--help" ? options.help : options.copies) = true;
      continue;
    }
    if (name != "--seconds" && name != "--seed" && name != "--passes") {
      return usage_error("unknown option " + name);
    }
    if (value == nullptr) {
      if (a + 1 == argc) return usage_error(name + " needs a value");
      value = argv[++a];
    }
    if (!parse_value(options, name, value)) {
      return usage_error(std::string("bad value for ") + name + ": '" + value + "'");
    }
  }
  return 0;
}

void print_help() {
  std::printf(
      "%s\n"
      "Times the double shift and the mask element loops, and a second copy of the mask's,\n"
      "at every loop-head offset, in short interleaved blocks; one csv row a block.\n"
      "  --seconds S  how long to run the rounds (default %g)\n"
      "  --seed N     the seed of the offset cycle and the block order (default: drawn, "
      "printed)\n"
      "  --passes N   passes over the %d-element array per block, 1 to %d (default %d)\n"
      "  --copies     list every copy's loop head and exit\n"
      "  --help       this text\n",
      usage, default_seconds, static_cast<int>(elements), max_passes, default_passes);
}

int print_copies() {
  std::printf("slot,copy,head\n");
  for (const Copies& copies : table()) {
    for (int copy = 0; copy < copies_per_round; copy++) {
      std::printf("%d,%s,%d\n", copies.slot, copy_names[copy], head_of(copies.slot));
    }
  }
  return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
}

// A uniform draw below N, the same for a seed on every platform (the standard
// distributions are not).
std::uint64_t below(std::mt19937_64& random, std::uint64_t n) {
  const std::uint64_t limit = random.max() - random.max() % n;
  std::uint64_t draw;
  do {
    draw = random();
  } while (draw >= limit);
  return draw % n;
}

template <typename T>
void shuffle(std::vector<T>& items, std::mt19937_64& random) {
  for (std::size_t k = items.size(); k > 1; k--) {
    std::swap(items[k - 1], items[below(random, k)]);
  }
}

// Every round's slot and block order, made before the first block.
std::vector<Row> schedule(std::size_t rounds, std::mt19937_64& random) {
  std::vector<Row> rows(rounds * copies_per_round);
  std::vector<int> cycle;
  std::vector<int> order = {0, 1, 2};
  for (std::size_t round = 0; round < rounds; round++) {
    if (cycle.empty()) {
      for (int slot = 0; slot < static_cast<int>(table().size()); slot++) cycle.push_back(slot);
      shuffle(cycle, random);
    }
    const int slot = cycle.back();
    cycle.pop_back();
    shuffle(order, random);
    for (int position = 0; position < copies_per_round; position++) {
      Row& row = rows[round * copies_per_round + position];
      row.round = static_cast<std::uint32_t>(round);
      row.slot = static_cast<std::uint8_t>(slot);
      row.copy = static_cast<std::uint8_t>(order[position]);
      row.position = static_cast<std::uint8_t>(position);
    }
  }
  return rows;
}

// One untimed call of every copy, which also gives the fastest pass's time.
double warm_up(std::int32_t* array) {
  double fastest = max_seconds;
  for (const Copies& copies : table()) {
    for (int copy = 0; copy < copies_per_round; copy++) {
      refill<elements>(array);
      const double start = seconds_now();
      loop_of(copies, copy)(array);
      fastest = std::min(fastest, seconds_now() - start);
    }
  }
  return fastest;
}

std::size_t rounds_to_hold(const Options& options, double fastest_pass) {
  const double round = copies_per_round * options.passes * std::max(fastest_pass, 1e-9);
  const double rounds = std::ceil(options.seconds / round * buffer_margin) + 1;
  return static_cast<std::size_t>(
      std::min(rounds, static_cast<double>(max_rows / copies_per_round)));
}

void time_block(Row& row, int passes, std::int32_t* array) {
  const Loop loop = loop_of(table()[row.slot], row.copy);
  refill<elements>(array);
  const std::uint64_t cpu_start = thread_cpu();
  const std::uint64_t counter_start = counter();
  for (int pass = 0; pass < passes; pass++) loop(array);
  const std::uint64_t counter_end = counter();
  const std::uint64_t cpu_end = thread_cpu();
  row.counter = counter_end - counter_start;
  row.cpu = cpu_end - cpu_start;
}

// Times rounds until the time is up or the buffer is full; returns the rounds
// done, and whether the buffer ran out first.
std::pair<std::size_t, bool> run_rounds(std::vector<Row>& rows, const Options& options,
                                        std::int32_t* array) {
  const std::size_t rounds = rows.size() / copies_per_round;
  const double end = seconds_now() + options.seconds;
  for (std::size_t round = 0; round < rounds; round++) {
    if (round > 0 && seconds_now() >= end) return {round, false};
    for (int position = 0; position < copies_per_round; position++) {
      time_block(rows[round * copies_per_round + position], options.passes, array);
    }
  }
  return {rounds, seconds_now() < end};
}

int write_rows(const std::vector<Row>& rows, std::size_t rounds, const Options& options) {
  std::printf(
      "# shiftmask_probe version=%s seed=%llu passes=%d elements=%d seconds=%s offsets=%d "
      "counter=%s counter_unit=%s cpu=%s cpu_unit=%s\n",
      SHIFTMASK_VERSION, static_cast<unsigned long long>(options.seed), options.passes,
      static_cast<int>(elements), options.seconds_text.c_str(), static_cast<int>(table().size()),
      counter_name, counter_unit, cpu_name(), cpu_unit());
  std::printf("%s\n", shiftmask::probe_format::columns_before_sites.data());
  for (std::size_t r = 0; r < rounds * copies_per_round; r++) {
    const Row& row = rows[r];
    std::printf("%lu,%d,%s,%d,%d,%llu,%llu\n", static_cast<unsigned long>(row.round),
                head_of(row.slot), copy_names[row.copy], row.position, options.passes,
                static_cast<unsigned long long>(row.counter),
                static_cast<unsigned long long>(row.cpu));
  }
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    std::fprintf(stderr, "shiftmask_probe: writing the rows failed: %s\n", std::strerror(errno));
    return 1;
  }
  return 0;
}

std::uint64_t drawn_seed() {
  std::random_device device;
  // Some runtimes' random_device repeats itself; the counter makes it differ.
  return (static_cast<std::uint64_t>(device()) << 32 ^ device()) ^ counter();
}

int run(Options options) {
  if (!options.seed_given) {
    options.seed = drawn_seed();
    std::fprintf(stderr, "shiftmask_probe: seed %llu\n",
                 static_cast<unsigned long long>(options.seed));
  }
  std::mt19937_64 random(options.seed);
  std::vector<std::int32_t> array(elements);
  const double fastest_pass = warm_up(array.data());
  std::vector<Row> rows = schedule(rounds_to_hold(options, fastest_pass), random);
  const auto [rounds, filled] = run_rounds(rows, options, array.data());
  if (filled) {
    std::fprintf(stderr, "shiftmask_probe: the row buffer filled after %zu rounds\n", rounds);
  }
  return write_rows(rows, rounds, options);
}

}  // namespace
}  // namespace shiftmask::probe

int main(int argc, char** argv) {
  using namespace shiftmask::probe;
  Options options;
  if (const int status = parse(argc, argv, options); status != 0) return status;
  if (options.help) {
    print_help();
    return 0;
  }
  if (options.copies) return print_copies();
  return run(options);
}
