/*
 * Reports a series' course as text on the error stream. The progress line carries no newline and
 * is overwritten in place at each start; the observer's other messages go through message(), which
 * erases it first so that the two never share a row. The note_ functions write straight to the
 * stream without erasing, so they belong where no progress line stands, such as before the first
 * start or after ended().
 */
#include "report/console.h"

#include <cmath>
#include <sstream>

#include "report/probe_report.h"
#include "report/words.h"

namespace shiftmask {
namespace {

std::string time_left(double seconds) {
  // The limit matches duration's rounding: 0.5 already rounds to 1s, so "about 0s left" cannot
  // appear.
  return seconds < 0.5 ? "under 1s left" : "about " + duration(seconds) + " left";
}

std::string indented(const std::string& text, std::size_t dropped) {
  std::string out;
  // getline drops the line ends, so each line gets exactly one newline back whether or not the
  // text ended in one. "(nothing)" appears only if the text is empty and no bytes were dropped.
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) out += "  | " + line + "\n";
  if (dropped) out += "  | ... and " + std::to_string(dropped) + " bytes more, dropped\n";
  return out.empty() ? "  | (nothing)\n" : out;
}

}  // namespace

std::string duration(double seconds) {
  // Rounding comes before the choice of unit, so 59.6 reads "1m00s" and not "60s".
  const long s = std::lround(seconds);
  char buffer[32];
  if (s >= 3600) {
    std::snprintf(buffer, sizeof buffer, "%ldh%02ldm", s / 3600, s / 60 % 60);
  } else if (s >= 60) {
    std::snprintf(buffer, sizeof buffer, "%ldm%02lds", s / 60, s % 60);
  } else {
    std::snprintf(buffer, sizeof buffer, "%lds", s);
  }
  return buffer;
}

void Console::starting(const Upcoming& next) {
  if (!progress_) return;
  // The time left is only known where the count of runs is.
  const bool estimate = next.counted && next.done && !next.up_to;
  // "\r\033[K" returns to the line's start and erases it, so a shorter text leaves no remains. The
  // flush is needed because no newline follows. The estimate is the mean time per run times the
  // runs left: 30 s for 3 of 10 gives "about 1m10s left". It is skipped at zero runs done, which
  // would divide by zero.
  err_ << "\r\033[K" << (next.counted ? "run " : "warm-up run ") << next.done + 1 << "/"
       << (next.up_to ? "up to " : "") << next.of << " (" << next.setting.label() << "), "
       << duration(next.spent) << " spent"
       << (estimate ? ", " + time_left(next.spent / next.done * (next.of - next.done)) : "")
       << std::flush;
}

void Console::failed(const Failure& f) {
  message() << "shiftmask_compare: " << (f.counted ? "run " : "warm-up run ") << f.round << " of "
            << f.setting.label() << " failed: " << failure_words(f.cause)
            << "\nits standard output:\n"
            << indented(f.outcome.out, f.outcome.out_dropped) << "its standard error:\n"
            << indented(f.outcome.err, f.outcome.err_dropped);
}

void Console::left_running(const LeftRunning& l) {
  message() << "shiftmask_compare: " << run_name(l.setting, l.round, l.counted) << " left "
            << l.processes << (l.processes == 1 ? " process" : " processes")
            << " running after it ended; ended now\n";
}

void Console::csv_failed(const CsvWriteFailed& c) {
  message() << "shiftmask_compare: cannot write " << c.what << "; the runs go on without it\n";
}

void Console::ended() {
  if (progress_) err_ << "\r\033[K" << std::flush;
}

std::ostream& Console::message() {
  if (progress_) err_ << "\r\033[K";
  return err_;
}

void note_seed(std::ostream& err, std::uint64_t seed) {
  err << "shiftmask_compare: each round's order shuffled with seed " << seed << " (--seed " << seed
      << " runs it again)\n";
}

void note_wine_prefix(std::ostream& err, const std::string& prefix) {
  err << "shiftmask_compare: making the Wine prefix " << prefix
      << " (once; before the first run, and timed in none)\n";
}

void note_series_end(std::ostream& err, const Measured& measured, int planned) {
  const std::string covers = "the summary covers the " + std::to_string(measured.runs.size()) +
                             " of " + std::to_string(planned) + " runs that finished\n";
  // A signal is named in preference to a failed run, and a series that ended for neither reason
  // gets no note.
  if (measured.interrupted_by)
    err << "shiftmask_compare: interrupted by " << signal_name(measured.interrupted_by) << "; "
        << covers;
  else if (measured.stop == StopReason::failed_run)
    err << "shiftmask_compare: stopped at the first failed run (--keep-going carries on); "
        << covers;
}

void note_probe_seed(std::ostream& err, std::uint64_t seed) {
  err << "shiftmask_compare: --probe: seed " << seed << "\n";
}

void note_probe_csv_lost(std::ostream& err, const std::string& why) {
  err << "shiftmask_compare: cannot write " << why << "; the processes go on without it\n";
}

void note_probe_end(std::ostream& err, const probe::ProbeStop& stop) {
  if (stop.early()) err << "shiftmask_compare: " << probe::stop_words(stop) << "\n";
}

// The findings argument only selects the overload, and with it the wording: runs here, processes
// for a probe.
void note_chart_left(std::ostream& err, const std::string& path, const Findings&) {
  err << "shiftmask_compare: no run finished, so " << path << " is left as it was\n";
}

void note_chart_left(std::ostream& err, const std::string& path, const probe::ProbeFindings&) {
  err << "shiftmask_compare: no process finished, so " << path << " is left as it was\n";
}

}  // namespace shiftmask
