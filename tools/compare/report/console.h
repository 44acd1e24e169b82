// What a series tells on standard error as it goes: the progress line, where
// standard error is a terminal, each failed run with what it printed, and the
// per-run csv that could not be written.
#pragma once

#include <ostream>
#include <string>

#include "model/findings.h"
#include "model/probe.h"
#include "model/progress.h"
#include "model/run.h"

namespace shiftmask {

class Console : public Observer {
 public:
  Console(std::ostream& err, bool progress) : err_(err), progress_(progress) {}
  void starting(const Upcoming& next) override;
  void failed(const Failure& f) override;
  void left_running(const LeftRunning& l) override;
  void csv_failed(const CsvWriteFailed& c) override;
  void ended() override;

 private:
  // Where a message goes, the progress line cleared to make room for it.
  std::ostream& message();

  std::ostream& err_;
  bool progress_;
};

// The command's own notes on standard error, each a line of its own.

// A new seed, so that the series' order can be had again.
void note_seed(std::ostream& err, std::uint64_t seed);
// Wine's prefix, made once before the first run.
void note_wine_prefix(std::ostream& err, const std::string& prefix);
// Where a series ended short of its plan of `planned` runs, and what the summary covers.
void note_series_end(std::ostream& err, const Measured& measured, int planned);
// The first probe process's seed.
void note_probe_seed(std::ostream& err, std::uint64_t seed);
// The per-block csv that could not be written.
void note_probe_csv_lost(std::ostream& err, const std::string& why);
// Where a --probe series ended short: the stop signal, or the process that failed.
void note_probe_end(std::ostream& err, const probe::ProbeStop& stop);

// The chart asked for, left as it was: nothing finished to draw.
void note_chart_left(std::ostream& err, const std::string& path, const Findings& findings);
void note_chart_left(std::ostream& err, const std::string& path,
                     const probe::ProbeFindings& findings);

// "42s", "3m05s", "1h02m".
std::string duration(double seconds);

}  // namespace shiftmask
