// The summary of a comparison in each output format: text, markdown, json,
// csv, and the chart.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "context.h"
#include "summary.h"

namespace shiftmask {

// How the series of runs went.
struct Series {
  int runs_asked = 0;               // --runs, or --max-runs with --precision
  std::optional<double> precision;  // --precision, if given
  int warmup_rounds = 0;            // run first and left out
  int rounds = 0;                   // rounds that count, begun
  int runs_done = 0, runs_total = 0;
  std::string interrupted_by;  // the stop signal's name, if one cut the runs short
  std::string stopped;         // why the runs ended, as a sentence
};

// A build directory given with --build.
struct NamedBuild {
  std::string name, dir;
};

struct Report {
  Context context;
  std::vector<NamedBuild> builds;  // empty without --build
  std::vector<Setting> settings;
  std::vector<Summary> summaries;
  std::vector<std::string> verdicts;  // one per setting
  std::vector<std::string> warnings;
  Series series;
};

void print_text(std::ostream& out, const Report& report, bool markdown);
void print_json(std::ostream& out, const Report& report);
// One row per setting and test; the warnings fit no row, and are left to the caller.
void print_csv(std::ostream& out, const Report& report);
std::string chart(const Report& report);

}  // namespace shiftmask
