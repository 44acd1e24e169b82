// shiftmask_compare: runs the benchmark programs many times, interleaved, and
// turns their reports into a verdict: how much slower the double shift is
// than the mask, what each costs per element, and how much the parallel build
// gains over the serial one, beside the machine and the builds they ran on.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sstream>

#include "console.h"
#include "findings.h"
#include "options.h"
#include "output_file.h"
#include "platform.h"
#include "reporter.h"
#include "run_csv.h"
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

// The summary on standard output, and the chart; false where one could not be written.
bool write_outputs(const Options& o, const Findings& findings, OutputFile& svg) {
  std::ostringstream summary;
  const auto format = reporter(o.format);
  format->write(summary, findings);
  format->aside(std::cerr, findings);
  bool written = true;
  const std::string text = summary.str();
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0) {
    std::cerr << "shiftmask_compare: cannot write the summary to standard output: "
              << std::strerror(errno) << "\n";
    written = false;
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
  if (!written) return exit_failed;
  int status = 0;
  for (std::size_t s = 0; s < f.settings.size(); s++) {
    if (f.summaries[s].ok > 0) continue;
    std::cerr << "shiftmask_compare: " << f.settings[s].label() << " had no successful run\n";
    status = exit_failed;
  }
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (const std::optional<int> status = parse_options(argc, argv, o)) return *status;
  std::string error;
  const std::optional<std::vector<Setting>> settings = expand(o.matrix, environ, error);
  if (!settings) return usage(error);
  const std::optional<WineSetup> wine = plan_wine(*settings, o.wine, error);
  if (!error.empty()) return usage(error);

  OutputFile csv_file, svg_file;
  Console console(std::cerr, progress_terminal());
  RunCsv run_csv(csv_file, !o.matrix.builds.empty(), console);
  if (const std::string cannot = open_outputs(o, csv_file, svg_file, run_csv); !cannot.empty())
    return usage("cannot write " + cannot);
  if (!catch_stop_signals()) {
    std::cerr << "shiftmask_compare: cannot catch stop signals: " << std::strerror(errno) << "\n";
    return exit_failed;
  }
  if (wine) {
    if (const std::optional<int> status = start_wine(*wine, o.plan.wine)) return *status;
  }

  // Tests point this at a fake /proc and /sys, to choose what the machine looks like.
  const char* root = std::getenv("SHIFTMASK_COMPARE_SYSROOT");
  const Probe probe(root ? root : "");
  Observers observers({&run_csv, &console});
  const Measured measured = run_series(*settings, o.plan, probe, observers,
                                       {[] { return stop_signal.load(); }, stop_cancel()});
  if (measured.interrupted_by) {
    std::cerr << "shiftmask_compare: interrupted by " << signal_name(measured.interrupted_by)
              << "; the summary covers the " << measured.runs.size() << " of "
              << o.plan.runs * int(settings->size()) << " runs that finished\n";
  } else if (measured.stop == StopReason::failed_run) {
    std::cerr << "shiftmask_compare: stopped at the first failed run (--keep-going carries on)\n";
    return exit_failed;
  }
  const Findings findings = analyse(*settings, o.matrix.builds, o.plan, measured, probe.context());
  const bool written = write_outputs(o, findings, svg_file) && !run_csv.broken();
  return exit_status(findings, measured.interrupted_by, written);
}
