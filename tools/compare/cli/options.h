// The command line: its options, read with CLI11 and checked before any run.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cli/settings.h"
#include "model/expected.h"
#include "model/plan.h"

namespace shiftmask {

// Exit statuses, as --help lists them: a failed run or write, and every usage
// error, CLI11's own included.
constexpr int exit_failed = 1, exit_usage = 2;

struct Options {
  Plan plan;
  Matrix matrix;
  std::string wine;  // --wine: "" for the first on PATH
  std::string format = "text", csv_path, svg_path;
  std::vector<std::string> from;  // --from: per-run csv files to summarise, in place of runs
  bool calibrate = false;         // --calibrate
  // --probe: the probe's processes, and the time they share.
  bool probe = false;
  int probe_processes = 6;
  double probe_seconds = 60;
  std::string probe_path;             // --probe-program
  std::optional<std::uint64_t> seed;  // --seed
};

// Where the command line ends the command at once, with CLI11's own words: --help's or
// --version's text for standard output, with status 0; or a usage error CLI11 found, for
// standard error as CLI11 words it, with exit_usage.
struct Ending {
  int status = 0;
  std::string out, err;
};

// Reads the command line into `options`: an Ending where the command is to end at once, and
// a usage error where an option's value cannot be used.
Expected<std::optional<Ending>> parse_options(int argc, char** argv, Options& options);

}  // namespace shiftmask
