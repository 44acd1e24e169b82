// shiftmask_probe: the two tests' element loops at every loop-head offset,
// each at two sites, timed in short interleaved blocks in one process. One
// untimed call of every copy first, and the core clock read; then rounds, each
// at one offset taken from a shuffled cycle over all offsets, its four blocks
// (each operation at each site) in random order. Between blocks only the
// refill, the clock reads and the next round's draw run: the row buffer is
// reserved before the first block (its pages are touched only as rows fill
// them), and the rows are written when the time is up or a stop signal came,
// one csv row a block (docs/probe.md).
#include <algorithm>
#include <array>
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

// The output's names, as the readers of the rows know them.
constexpr const char* copy_names[operations] = {probe_format::shift_name.data(),
                                                probe_format::mask_name.data()};
constexpr const char* csv_header = probe_format::columns.data();
constexpr const char* copies_header = "slot,copy,site,head,page_offset";

constexpr int block = 64;   // bytes: the loop heads are placed modulo this
constexpr int page = 4096;  // bytes: the sites differ within this, above the block
constexpr int blocks_per_round = operations * sites;
constexpr const char* usage =
    "usage: shiftmask_probe [--seconds S] [--seed N] [--passes N] [--copies] [--version] "
    "[--help]";
constexpr double default_seconds = 10;
constexpr double max_seconds = 1e6;
constexpr int default_passes = 10;
constexpr int max_passes = 1000;
// The buffer holds this many times the rounds the warm-up's fastest pass
// allows in the time, so that blocks faster later in the run still fit. Its
// pages are touched only as rows fill them, so the margin costs address space.
constexpr double buffer_margin = 8;
constexpr std::size_t max_rows = std::size_t{1} << 24;
// The core clock: readings of about a millisecond each, before and after the
// rounds; their median is printed.
constexpr std::uint64_t adds_per_reading = 4000000;
constexpr int readings_each_side = 8;

template <int... slot>
std::vector<Copies> make_table(std::integer_sequence<int, slot...>) {
  return {copies_at<slot>()...};
}

const std::vector<Copies>& table() {
  static const std::vector<Copies> copies =
      make_table(std::make_integer_sequence<int, SHIFTMASK_PROBE_SLOTS>{});
  return copies;
}

// Where the loop's head sits modulo the block: every function starts on a
// block boundary, and a slot's no-ops move slot 0's head, whose distance from
// the entry the build measured, on by their size. machine_code.py --probe
// checks this listing (--copies) against the program's code.
constexpr int nop_bytes = block / SHIFTMASK_PROBE_SLOTS;
int head_of(int slot) {
  return static_cast<int>((loop_head_in_function + slot * nop_bytes) % block);
}

// The head's address within its page, from the copy's own address: the
// sites' heads share their low six bits and differ above them.
int page_offset_of(Loop loop) {
  return static_cast<int>((reinterpret_cast<std::uintptr_t>(loop) + loop_head_in_function) % page);
}

struct Options {
  double seconds = default_seconds;
  std::string seconds_text = "10";
  std::uint64_t seed = 0;
  bool seed_given = false;
  int passes = default_passes;
  bool help = false;
  bool copies = false;
  bool version = false;
};

// One timed block: what ran, and the clocks' readings over it.
struct Row {
  std::uint32_t round;
  std::uint8_t slot, copy, site, position;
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

// A plain decimal number: digits, a point, an exponent; no sign, space, hex,
// infinity or nan, which strtod would also take.
bool decimal(const char* text) {
  const std::size_t digits = std::strspn(text, "0123456789");
  const char* rest = text + digits;
  std::size_t fraction = 0;
  if (*rest == '.') {
    fraction = std::strspn(rest + 1, "0123456789");
    rest += 1 + fraction;
  }
  if (digits + fraction == 0) return false;
  if (*rest == 'e' || *rest == 'E') {
    rest += 1 + (rest[1] == '+' || rest[1] == '-');
    const std::size_t exponent = std::strspn(rest, "0123456789");
    if (exponent == 0) return false;
    rest += exponent;
  }
  return *rest == '\0';
}

bool parse_value(Options& options, const std::string& name, const char* text) {
  unsigned long long number = 0;
  if (name == "--seconds") {
    if (!decimal(text)) return false;
    const double seconds = std::strtod(text, nullptr);
    if (!(seconds > 0) || seconds > max_seconds) return false;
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

// The options that take no value; null for any other name.
bool* flag(Options& options, const std::string& name) {
  if (name == "--help") return &options.help;
  if (name == "--copies") return &options.copies;
  if (name == "--version") return &options.version;
  return nullptr;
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
    if (bool* const set = flag(options, name)) {
      if (value != nullptr) return usage_error(name + " takes no value");
      *set = true;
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
      "Times the double shift and the mask element loops, each at two sites, at every\n"
      "loop-head offset, in short interleaved blocks; one csv row a block.\n"
      "  --seconds S  how long to run the rounds, in decimal (default %g)\n"
      "  --seed N     the seed of the offset cycle and the block order (default: drawn, "
      "printed)\n"
      "  --passes N   passes over the %d-element array per block, 1 to %d (default %d)\n"
      "  --copies     list every copy's loop head and the loops' instructions, and exit\n"
      "  --version    the version, and exit\n"
      "  --help       this text\n",
      usage, default_seconds, static_cast<int>(elements), max_passes, default_passes);
}

bool flushed() { return std::fflush(stdout) == 0 && !std::ferror(stdout); }

void print_loops() {
  std::printf("# loop copy=%s %s\n", copy_names[0], double_bitshift_loop);
  std::printf("# loop copy=%s %s\n", copy_names[1], bitmask_loop);
}

int print_copies() {
  print_loops();
  std::printf("%s\n", copies_header);
  for (const Copies& copies : table()) {
    for (int copy = 0; copy < operations; copy++) {
      for (int site = 0; site < sites; site++) {
        std::printf("%d,%s,%d,%d,%d\n", copies.slot, copy_names[copy], site, head_of(copies.slot),
                    page_offset_of(copies.loops[copy][site]));
      }
    }
  }
  return flushed() ? 0 : 1;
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

template <typename Items>
void shuffle(Items& items, std::size_t size, std::mt19937_64& random) {
  for (std::size_t k = size; k > 1; k--) {
    std::swap(items[k - 1], items[below(random, k)]);
  }
}

// The rounds' slots and block orders, drawn a round at a time: fixed storage,
// so that drawing allocates nothing between blocks.
class Schedule {
 public:
  explicit Schedule(std::uint64_t seed) : random_(seed) {}

  // Appends round ROUND's blocks to ROWS, whose capacity holds them.
  void next(std::uint32_t round, std::vector<Row>& rows) {
    if (left_ == 0) {
      left_ = static_cast<int>(table().size());
      for (int slot = 0; slot < left_; slot++) cycle_[slot] = slot;
      shuffle(cycle_, left_, random_);
    }
    const int slot = cycle_[--left_];
    for (int k = 0; k < blocks_per_round; k++) order_[k] = k;
    shuffle(order_, blocks_per_round, random_);
    for (int position = 0; position < blocks_per_round; position++) {
      rows.push_back({round, static_cast<std::uint8_t>(slot),
                      static_cast<std::uint8_t>(order_[position] / sites),
                      static_cast<std::uint8_t>(order_[position] % sites),
                      static_cast<std::uint8_t>(position), 0, 0});
    }
  }

 private:
  std::mt19937_64 random_;
  std::array<int, SHIFTMASK_PROBE_SLOTS> cycle_{};
  int left_ = 0;
  std::array<int, blocks_per_round> order_{};
};

// One untimed call of every copy, which also gives the fastest pass's time.
double warm_up(std::int32_t* array) {
  double fastest = max_seconds;
  for (const Copies& copies : table()) {
    for (const auto& at_sites : copies.loops) {
      for (const Loop loop : at_sites) {
        refill<elements>(array);
        const double start = seconds_now();
        loop(array);
        fastest = std::min(fastest, seconds_now() - start);
      }
    }
  }
  return fastest;
}

// Readings of the core clock, in Hz: a chain of dependent adds over the
// monotonic clock. None where there is no chain.
void read_core_clock(std::vector<double>& readings) {
  for (int k = 0; k < readings_each_side; k++) {
    const double start = seconds_now();
    const std::uint64_t adds = add_chain(adds_per_reading);
    const double took = seconds_now() - start;
    if (adds == 0 || !(took > 0)) return;
    readings.push_back(static_cast<double>(adds) / took);
  }
}

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

std::size_t rounds_to_hold(const Options& options, double fastest_pass) {
  const double round = blocks_per_round * options.passes * std::max(fastest_pass, 1e-9);
  const double rounds = std::ceil(options.seconds / round * buffer_margin) + 1;
  return static_cast<std::size_t>(
      std::min(rounds, static_cast<double>(max_rows / blocks_per_round)));
}

void time_block(Row& row, int passes, std::int32_t* array) {
  const Loop loop = table()[row.slot].loops[row.copy][row.site];
  refill<elements>(array);
  const std::uint64_t cpu_start = thread_cpu();
  const std::uint64_t counter_start = counter();
  for (int pass = 0; pass < passes; pass++) loop(array);
  const std::uint64_t counter_end = counter();
  const std::uint64_t cpu_end = thread_cpu();
  row.counter = counter_end - counter_start;
  row.cpu = cpu_end - cpu_start;
}

enum class Ended { time, full, signal };

// Times rounds into ROWS (reserved for ROUNDS of them) until the time is up,
// the buffer is full or a stop signal came; only whole rounds are kept.
Ended run_rounds(std::vector<Row>& rows, std::size_t rounds, const Options& options,
                 std::int32_t* array) {
  Schedule schedule(options.seed);
  const double end = seconds_now() + options.seconds;
  for (std::size_t round = 0; round < rounds; round++) {
    if (round > 0 && seconds_now() >= end) return Ended::time;
    schedule.next(static_cast<std::uint32_t>(round), rows);
    for (std::size_t k = rows.size() - blocks_per_round; k < rows.size(); k++) {
      if (stop_signal() != 0) {
        rows.resize(round * blocks_per_round);
        return Ended::signal;
      }
      time_block(rows[k], options.passes, array);
    }
  }
  return stop_signal() != 0 ? Ended::signal : seconds_now() < end ? Ended::full : Ended::time;
}

struct Run {
  std::vector<Row> rows;
  double core_hz = 0;
};

void print_first_lines(const Options& options, double core_hz) {
  std::printf(
      "# shiftmask_probe version=%s seed=%llu passes=%d elements=%d seconds=%s offsets=%d "
      "sites=%d counter=%s counter_unit=%s cpu=%s cpu_unit=%s",
      SHIFTMASK_VERSION, static_cast<unsigned long long>(options.seed), options.passes,
      static_cast<int>(elements), options.seconds_text.c_str(), static_cast<int>(table().size()),
      sites, counter_name, counter_unit, cpu_name(), cpu_unit());
  if (core_hz > 0) std::printf(" core_hz=%.0f", core_hz);
  std::printf("\n");
  print_loops();
  std::printf("%s\n", csv_header);
}

int write_rows(const Run& run, const Options& options) {
  print_first_lines(options, run.core_hz);
  for (const Row& row : run.rows) {
    if (std::printf("%lu,%d,%s,%d,%d,%d,%llu,%llu\n", static_cast<unsigned long>(row.round),
                    head_of(row.slot), copy_names[row.copy], row.site, row.position, options.passes,
                    static_cast<unsigned long long>(row.counter),
                    static_cast<unsigned long long>(row.cpu)) < 0) {
      break;
    }
  }
  if (!flushed()) {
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

// Says why the rounds ended early, if they did; returns the exit status to
// give once the rows are written (128 and the signal's number after one).
int report_end(Ended ended, std::size_t rows) {
  const std::size_t rounds = rows / blocks_per_round;
  if (ended == Ended::full) {
    std::fprintf(stderr, "shiftmask_probe: the row buffer filled after %zu rounds\n", rounds);
  } else if (ended == Ended::signal) {
    std::fprintf(stderr, "shiftmask_probe: stopped by signal %d; writing the %zu rounds done\n",
                 stop_signal(), rounds);
    return 128 + stop_signal();
  }
  return 0;
}

int run(Options options) {
  // Before the seed is said, so that whoever waits for that line may stop the run.
  catch_stop_signals();
  if (!options.seed_given) {
    options.seed = drawn_seed();
    std::fprintf(stderr, "shiftmask_probe: seed %llu\n",
                 static_cast<unsigned long long>(options.seed));
  }
  std::vector<std::int32_t> array(elements);
  const double fastest_pass = warm_up(array.data());
  std::vector<double> readings;
  read_core_clock(readings);
  Run done;
  const std::size_t rounds = rounds_to_hold(options, fastest_pass);
  done.rows.reserve(rounds * blocks_per_round);
  const Ended ended = run_rounds(done.rows, rounds, options, array.data());
  read_core_clock(readings);
  done.core_hz = median(readings);
  const int status = report_end(ended, done.rows.size());
  const int written = write_rows(done, options);
  return written != 0 ? written : status;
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
  if (options.version) {
    std::printf("shiftmask_probe %s\n", SHIFTMASK_VERSION);
    return flushed() ? 0 : 1;
  }
  if (options.copies) return print_copies();
  return run(options);
}
