// shiftmask_compare: runs the benchmark programs many times, interleaved, and
// turns their reports into a verdict: how much slower the double shift is
// than the mask, what each costs per element, and how much the parallel build
// gains over the serial one, beside the machine and the builds they ran on.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <random>
#include <sstream>

#include "console.h"
#include "findings.h"
#include "options.h"
#include "output_file.h"
#include "platform.h"
#include "reporter.h"
#include "run_csv.h"
#include "saved_runs.h"
#include "variants.h"
#include "wine.h"

extern char** environ;

namespace {

using namespace shiftmask;

int usage(const std::string& error) {
  std::cerr << "shiftmask_compare: " << error << "\n";
  return exit_usage;
}

// Opens the output files first, a long measurement must not be lost to a bad path; the
// path and why it cannot be written, or "".
std::string open_outputs(const Options& o, OutputFile& csv, OutputFile& svg, RunCsv& runs) {
  for (auto [path, file] : {std::pair{&o.csv_path, &csv}, std::pair{&o.svg_path, &svg}}) {
    if (!path->empty() && !file->open(*path)) return file->error();
  }
  return runs.begin() ? "" : csv.error();
}

// The summary on standard output, and the chart; false where one could not be written. With no
// run to draw, an older chart stays.
bool write_outputs(const Options& o, const Findings& findings, OutputFile& svg) {
  std::ostringstream summary;
  const auto format = reporter(o.format);
  format->write(summary, findings);
  format->aside(std::cerr, findings);
  bool written = true;
  const std::string text = summary.str();
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0) {
    // A stop that cuts the write short is told as a stop.
    if (errno != EINTR || !stop_signal)
      std::cerr << "shiftmask_compare: cannot write the summary to standard output: "
                << std::strerror(errno) << "\n";
    written = false;
  }
  if (svg.is_open() && findings.series.runs_done == 0) {
    std::cerr << "shiftmask_compare: no run finished, so " << o.svg_path << " is left as it was\n";
    return written;
  }
  std::ostringstream chart;
  if (svg.is_open()) reporter("svg")->write(chart, findings);
  if (svg.is_open() && (!svg.write(chart.str()) || !svg.replace())) {
    std::cerr << "shiftmask_compare: cannot write " << svg.error() << "\n";
    written = false;
  }
  return written;
}

// What the command ends with once the summary is out.
int exit_status(const Findings& f, int interrupted_by, bool written) {
  if (interrupted_by) return 128 + interrupted_by;
  if (const int late = stop_signal) {
    std::cerr << "shiftmask_compare: interrupted by " << signal_name(late)
              << " while the summary was written, after every run had finished\n";
    return 128 + late;
  }
  if (f.series.stop == StopReason::failed_run) return exit_failed;
  if (!written) return exit_failed;
  int status = 0;
  for (std::size_t s = 0; s < f.settings.size(); s++) {
    if (f.summaries[s].ok > 0) continue;
    std::cerr << "shiftmask_compare: " << f.settings[s].label() << " had no successful run\n";
    status = exit_failed;
  }
  // A calibration build that never ran well leaves the calibrated figures short.
  for (const Warning& w : f.warnings) {
    if (w.kind != WarningKind::failed_calibration_builds) continue;
    for (const std::string& build : w.builds)
      std::cerr << "shiftmask_compare: " << w.setting << " " << build << " had no successful run\n";
    status = exit_failed;
  }
  return status;
}

// --from: the runs saved in per-run csv files, summarised as if they had just finished.
int summarise_saved(const Options& o) {
  std::string error;
  const std::optional<SavedRuns> saved = read_saved_runs(o.from, error);
  if (!saved) return usage(error);
  if (!catch_stop_signals()) {
    std::cerr << "shiftmask_compare: cannot catch stop signals: " << std::strerror(errno) << "\n";
    return exit_failed;
  }
  OutputFile svg_file;
  if (!o.svg_path.empty() && !svg_file.open(o.svg_path))
    return usage("cannot write " + svg_file.error());
  Plan plan;
  plan.runs = saved->rounds;
  Measured measured;
  measured.runs = saved->runs;
  measured.rounds = saved->rounds;
  measured.stop = StopReason::read;
  const Findings findings = analyse(saved->settings, saved->builds, plan, measured, saved->machine);
  return exit_status(findings, 0, write_outputs(o, findings, svg_file));
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (const std::optional<int> status = parse_options(argc, argv, o)) return *status;
  if (!o.from.empty()) return summarise_saved(o);
  std::string error;
  const std::optional<std::vector<Setting>> settings = expand(o.matrix, environ, error);
  if (!settings) return usage(error);
  // With --calibrate, each setting's calibration builds run in its place.
  std::optional<CalibratedRuns> calibrated;
  if (o.calibrate) {
    calibrated = calibrated_runs(*settings, error);
    if (!calibrated) return usage(error);
    if (!o.seed) o.seed = std::random_device{}();
    o.plan.shuffle_seed = o.seed;
  }
  const std::vector<Setting>& runs = calibrated ? calibrated->runs : *settings;
  // Every run is counted in an int, the warm-up rounds' too.
  if (const long long total = (long long)(o.plan.runs + o.plan.warmup) * (long long)runs.size();
      total > INT_MAX)
    return usage(std::to_string(o.plan.runs + o.plan.warmup) + " rounds of " +
                 std::to_string(runs.size()) + " settings make " + std::to_string(total) +
                 " runs, more than " + std::to_string(INT_MAX));
  const std::optional<WineSetup> wine = plan_wine(runs, o.wine, error);
  if (!error.empty()) return usage(error);

  // Tests point this at a fake /proc and /sys, to choose what the machine looks like. The
  // machine as the series begins, which each row of the per-run csv records.
  const char* root = std::getenv("SHIFTMASK_COMPARE_SYSROOT");
  const Probe probe(root ? root : "");
  const Context machine = probe.context();

  OutputFile csv_file, svg_file;
  Console console(std::cerr, progress_terminal());
  RunCsv run_csv(csv_file, !o.matrix.builds.empty(), o.calibrate, machine, console);
  // First, so that a reader gone before the csv's header is a write that fails, not the end.
  if (!catch_stop_signals()) {
    std::cerr << "shiftmask_compare: cannot catch stop signals: " << std::strerror(errno) << "\n";
    return exit_failed;
  }
  if (const std::string cannot = open_outputs(o, csv_file, svg_file, run_csv); !cannot.empty())
    return usage("cannot write " + cannot);
  if (wine) {
    if (const std::optional<int> status = start_wine(*wine, o.plan.wine)) return *status;
  }

  Observers observers({&run_csv, &console});
  if (o.seed) std::cerr << "shiftmask_compare: --calibrate: seed " << *o.seed << "\n";
  const Measured measured = run_series(runs, o.plan, probe, observers,
                                       {[] { return stop_signal.load(); }, stop_cancel()});
  if (measured.interrupted_by) {
    std::cerr << "shiftmask_compare: interrupted by " << signal_name(measured.interrupted_by)
              << "; the summary covers the " << measured.runs.size() << " of "
              << o.plan.runs * int(runs.size()) << " runs that finished\n";
  } else if (measured.stop == StopReason::failed_run) {
    std::cerr << "shiftmask_compare: stopped at the first failed run (--keep-going carries on); "
                 "the summary covers the "
              << measured.runs.size() << " of " << o.plan.runs * int(runs.size())
              << " runs that finished\n";
  }
  const Findings findings = analyse(*settings, o.matrix.builds, o.plan, measured, machine,
                                    calibrated ? &*calibrated : nullptr, o.seed.value_or(0));
  const bool written = write_outputs(o, findings, svg_file) && !run_csv.broken();
  return exit_status(findings, measured.interrupted_by, written);
}
