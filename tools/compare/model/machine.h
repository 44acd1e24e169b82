// The machine a comparison ran on, and how busy it was while it ran.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "model/cpu_identity.h"

namespace shiftmask {

struct LoadAverage {
  double one = 0, five = 0, fifteen = 0;  // minutes
};

struct Cache {
  int level = 0;
  std::string type;  // "Data", "Instruction" or "Unified"
  std::int64_t bytes = 0;
  std::string shared_cpus;   // as /sys lists them, e.g. "0-14"
  std::string name() const;  // "L1d", "L2"
};

// Wine, where it ran Windows programs on this host.
struct WineUse {
  std::string path = {}, version = {}, prefix = {};  // version: as `wine --version` says it
  bool prefix_made = false;  // made for this series; false: one made before, reused
  double ready_seconds = 0;  // spent making or readying it, before the first run
};

// Where the nominal clock rate was read.
enum class ClockSource {
  none,
  cpufreq_base,  // cpufreq's base_frequency
  cpuinfo,       // /proc/cpuinfo
  registry,      // Windows' registry, ~MHz
  per_run_csv,   // with --from: as the rows record it
};

// With --from: each word of the machine as the rows record it, every value once, in the order
// seen; none where no row records it.
struct RecordedText {
  std::vector<std::string> date, host, os, kernel, cpu_model;
};

struct Context {
  std::string date, host, os, kernel, cpu_model;
  CpuIdentity cpu;
  // Where the system lists processors unlike each other: the first unlike `cpu`.
  std::optional<CpuIdentity> unlike_cpu;
  long logical_cpus = 0;
  long usable_cpus = 0;           // those this command may run on (its CPU affinity); 0: unknown
  std::optional<double> cpu_mhz;  // nominal
  ClockSource cpu_mhz_source = ClockSource::none;
  std::vector<Cache> caches;
  std::optional<std::string> governor;  // unset where /sys has no cpufreq, as on many VMs
  std::optional<LoadAverage> load_start, load_end;
  // The work the rest of the machine did while the runs went on, in CPUs kept
  // busy on average; unset where /proc/stat cannot be read.
  std::optional<double> other_cpus;
  std::optional<WineUse> wine;  // unset where no program ran through Wine
  // With --from: the per-run csv files the runs were read from, which record the rest.
  std::vector<std::string> from_files;
  // With --from: the words the rows record, in place of date, host, os, kernel and cpu_model.
  std::optional<RecordedText> recorded;
};

// By level, and within a level by type: L1d before L1i.
void sort_by_level(std::vector<Cache>& caches);

// The smallest data cache that holds `bytes`, e.g. "L2", or unset.
std::optional<Cache> cache_holding(const std::vector<Cache>& caches, std::int64_t bytes);

}  // namespace shiftmask
