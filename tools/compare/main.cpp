// shiftmask_compare: runs the benchmark programs many times, interleaved, and
// turns their reports into a verdict: how much slower the double shift is
// than the mask, what each costs per element, and how much the parallel build
// gains over the serial one, beside the machine and the builds they ran on.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <sstream>

#include "analysis/analyse.h"
#include "cli/options.h"
#include "cli/variants.h"
#include "model/expected.h"
#include "report/console.h"
#include "report/reporter.h"
#include "report/words.h"
#include "run/observers.h"
#include "run/probe_csv.h"
#include "run/probe_run.h"
#include "run/run_csv.h"
#include "run/runner.h"
#include "run/saved_runs.h"
#include "run/wine.h"
#include "system/output_file.h"
#include "system/platform.h"

extern char** environ;

namespace {

using namespace shiftmask;

// Tells why the command cannot go on, and ends it with the status the error's kind asks for.
int told(const Error& e) {
  if (e.kind == Error::Kind::stopped) {
    const int signo = stop_signal;
    std::cerr << "shiftmask_compare: interrupted by " << signal_name(signo) << " " << e.why << "\n";
    return 128 + signo;
  }
  std::cerr << "shiftmask_compare: " << e.why << "\n";
  return e.kind == Error::Kind::usage ? exit_usage : exit_failed;
}

// Opens the output files first, a long measurement must not be lost to a bad path; then the
// csv's header.
template <typename Csv>
Status open_outputs(const Options& o, OutputFile& csv, OutputFile& svg, Csv& runs) {
  for (auto [path, file] : {std::pair{&o.csv_path, &csv}, std::pair{&o.svg_path, &svg}}) {
    if (path->empty()) continue;
    if (const Status opened = file->open(*path); !opened)
      return Error::usage("cannot write " + opened.error().why);
  }
  if (const Status begun = runs.begin(); !begun)
    return Error::usage("cannot write " + begun.error().why);
  return done();
}

// The summary on standard output, of a series or of the probe; false where it could not be
// written.
template <typename Found>
bool write_summary(const Options& o, const Found& findings) {
  std::ostringstream summary;
  const auto format = reporter_for<Found>(o.format);
  if (!format) {
    told(Error::usage("no format " + o.format));
    return false;
  }
  format->write(summary, findings);
  format->aside(std::cerr, findings);
  const std::string text = summary.str();
  if (std::fwrite(text.data(), 1, text.size(), stdout) == text.size() && std::fflush(stdout) == 0)
    return true;
  // A stop that cuts the write short is told as a stop.
  if (errno != EINTR || !stop_signal)
    std::cerr << "shiftmask_compare: cannot write the summary to standard output: "
              << std::strerror(errno) << "\n";
  return false;
}

bool nothing_to_draw(const Findings& f) { return f.series.runs_done == 0; }
bool nothing_to_draw(const probe::ProbeFindings& f) { return f.pools.empty(); }

// The chart, where one is asked for; false where it could not be written. With nothing to
// draw, an older chart stays.
template <typename Found>
bool write_chart(const Options& o, const Found& findings, OutputFile& svg) {
  if (!svg.is_open()) return true;
  if (nothing_to_draw(findings)) {
    note_chart_left(std::cerr, o.svg_path, findings);
    return true;
  }
  std::ostringstream chart;
  reporter_for<Found>("svg")->write(chart, findings);
  Status written = svg.write(chart.str());
  if (written) written = svg.replace();
  if (written) return true;
  std::cerr << "shiftmask_compare: cannot write " << written.error().why << "\n";
  return false;
}

template <typename Found>
bool write_outputs(const Options& o, const Found& findings, OutputFile& svg) {
  const bool summary = write_summary(o, findings);
  return write_chart(o, findings, svg) && summary;
}

// The status of a command that a stop signal ended: `interrupted_by`'s, or one that came
// while the summary was written; unset where none did.
std::optional<int> stopped_status(int interrupted_by) {
  if (interrupted_by) return 128 + interrupted_by;
  if (const int late = stop_signal) {
    std::cerr << "shiftmask_compare: interrupted by " << signal_name(late)
              << " while the summary was written, after every run had finished\n";
    return 128 + late;
  }
  return std::nullopt;
}

// What the command ends with once the summary is out.
int exit_status(const Findings& f, int interrupted_by, bool written) {
  if (const std::optional<int> stopped = stopped_status(interrupted_by)) return *stopped;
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
    const auto* failed = std::get_if<warning::FailedCalibrationBuilds>(&w);
    if (!failed) continue;
    for (const std::string& build : failed->builds)
      std::cerr << "shiftmask_compare: " << failed->setting << " " << build
                << " had no successful run\n";
    status = exit_failed;
  }
  return status;
}

// --from: the runs saved in per-run csv files, summarised as if they had just finished.
int summarise_saved(const Options& o) {
  const Expected<SavedRuns> saved = read_saved_runs(o.from);
  if (!saved) return told(saved.error());
  if (const Status caught = catch_stop_signals(); !caught) return told(caught.error());
  OutputFile svg_file;
  if (!o.svg_path.empty()) {
    if (const Status opened = svg_file.open(o.svg_path); !opened)
      return told(Error::usage("cannot write " + opened.error().why));
  }
  Plan plan;
  plan.rounds = saved->rounds;
  plan.shuffle_seed = saved->seed;
  Measured measured;
  measured.runs = saved->runs;
  measured.rounds = saved->rounds;
  measured.stop = StopReason::read;
  const Findings findings = analyse(saved->settings, saved->builds, plan, measured, saved->machine,
                                    saved->calibrated ? &*saved->calibrated : nullptr);
  return exit_status(findings, 0, write_outputs(o, findings, svg_file));
}

// What reads the machine. Tests point it at a fake /proc and /sys, to choose what the machine
// looks like.
ContextReader machine_reader() {
  const char* root = std::getenv("SHIFTMASK_COMPARE_SYSROOT");
  return ContextReader(root ? root : "");
}

// What a series runs: the settings, or with --calibrate each setting's calibration builds in
// its place.
struct Planned {
  std::vector<Setting> settings;
  std::optional<CalibratedRuns> calibrated;
  const std::vector<Setting>& runs() const { return calibrated ? calibrated->runs : settings; }
};

Expected<Planned> plan_series(Options& o) {
  Expected<std::vector<Setting>> settings = expand(o.matrix, environ);
  if (!settings) return settings.error();
  Planned series{std::move(*settings), std::nullopt};
  if (o.calibrate) {
    Expected<CalibratedRuns> calibrated = calibrated_runs(series.settings);
    if (!calibrated) return calibrated.error();
    series.calibrated = std::move(*calibrated);
  }
  // Each round's runs in an order of their own, so that no setting always runs first.
  o.plan.shuffle_seed = o.seed ? *o.seed : random_seed();
  // Every run is counted in an int, the warm-up rounds' too.
  const std::size_t n = series.runs().size();
  if (const long long total = (long long)(o.plan.rounds + o.plan.warmup) * (long long)n;
      total > INT_MAX)
    return Error::usage(std::to_string(o.plan.rounds + o.plan.warmup) + " rounds of " +
                        std::to_string(n) + " settings make " + std::to_string(total) +
                        " runs, more than " + std::to_string(INT_MAX));
  return series;
}

// Readies Wine's prefix before the first round, so that no run's time holds its making.
Status start_wine(const WineSetup& setup, Plan& plan) {
  if (!std::filesystem::exists(std::filesystem::path(setup.prefix) / "drive_c"))
    note_wine_prefix(std::cerr, setup.prefix);
  Expected<WineUse> use = ready_wine(setup.wine, setup.prefix, stop_cancel());
  if (!use) {
    if (use.error().kind == Error::Kind::stopped) return use.error();
    return use.error().within("cannot ready Wine: ");
  }
  plan.wine = std::move(*use);
  return done();
}

int measure(Options& o, const Planned& series) {
  // The machine as the series begins, which each row of the per-run csv records.
  const ContextReader reader = machine_reader();
  const Context machine = reader.context();
  const Expected<std::optional<WineSetup>> wine = plan_wine(series.runs(), o.wine);
  if (!wine) return told(wine.error());

  OutputFile csv_file, svg_file;
  Console console(std::cerr, progress_terminal());
  RunCsv run_csv(csv_file, !o.matrix.builds.empty(),
                 series.calibrated ? &*series.calibrated : nullptr, machine, console,
                 o.plan.shuffle_seed);
  // First, so that a reader gone before the csv's header is a write that fails, not the end.
  if (const Status caught = catch_stop_signals(); !caught) return told(caught.error());
  if (const Status opened = open_outputs(o, csv_file, svg_file, run_csv); !opened)
    return told(opened.error());
  if (*wine) {
    if (const Status started = start_wine(**wine, o.plan); !started) return told(started.error());
  }
  Observers observers({&run_csv, &console});
  // A new seed is printed, so that the order can be had again.
  if (!o.seed) note_seed(std::cerr, *o.plan.shuffle_seed);
  const Measured measured = shiftmask::run_series(
      series.runs(), o.plan, reader, observers, {[] { return stop_signal.load(); }, stop_cancel()});
  note_series_end(std::cerr, measured, o.plan.rounds * int(series.runs().size()));
  const Findings findings = analyse(series.settings, o.matrix.builds, o.plan, measured, machine,
                                    series.calibrated ? &*series.calibrated : nullptr);
  const bool written = write_outputs(o, findings, svg_file) && !run_csv.broken();
  return exit_status(findings, measured.interrupted_by, written);
}

// --probe: the probe of each build, or the one probe, each with its build's name; a usage
// error where one cannot be run.
Expected<std::vector<std::pair<std::string, std::string>>> probes_of(const Options& o) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const NamedBuild& b : o.matrix.builds)
    out.emplace_back(
        b.name,
        (std::filesystem::path(b.dir) / std::filesystem::path(o.probe_path).filename()).string());
  if (out.empty()) out.emplace_back("", o.probe_path);
  for (const auto& [name, path] : out) {
    if (const Status can = runnable(path); !can)
      return can.error().within("cannot run " + path + ": ");
    if (runs_under_wine(path))
      return Error::usage("--probe runs no Windows program through Wine: " + path);
  }
  return out;
}

// The processes of each build, pooled as they end, with the per-block csv written as they go.
struct ProbeSeries {
  probe::Plan plan;
  std::vector<probe::Pool> pools;
  probe::ProbeStop stop;
  bool csv_broken = false;
};

void run_probe_series(ProbeSeries& s, probe::BlockCsv& csv) {
  const double each = s.plan.each();
  s.stop = probe::run_processes(
      s.plan,
      [&](std::size_t b, probe::ProcessOutput&& p) {
        probe::Pool& m = s.pools[b];
        if (Status w = s.csv_broken ? done() : csv.write(p, m.processes, each, m.build); !w) {
          note_probe_csv_lost(std::cerr, w.error().why);
          s.csv_broken = true;
        }
        probe::add_process(m, p, each);
      },
      [] { return stop_signal.load(); }, stop_cancel());
  note_probe_end(std::cerr, s.stop);
}

int run_probe(Options& o) {
  const auto probes = probes_of(o);
  if (!probes) return told(probes.error());
  if (!o.seed) o.seed = random_seed();
  ProbeSeries series{{{}, o.probe_processes, o.probe_seconds, *o.seed}, {}, {}, false};
  const Context context = machine_reader().context();
  for (const auto& [name, path] : *probes) {
    series.plan.programs.push_back(path);
    series.pools.push_back({name, context.cpu_model, context.cpu, "", context.date, context.host});
  }
  if (const Status covered = probe::check_plan(series.plan); !covered) return told(covered.error());
  OutputFile csv_file, svg_file;
  probe::BlockCsv csv(csv_file, context);
  if (const Status caught = catch_stop_signals(); !caught) return told(caught.error());
  if (const Status opened = open_outputs(o, csv_file, svg_file, csv); !opened)
    return told(opened.error());
  note_probe_seed(std::cerr, *o.seed);
  run_probe_series(series, csv);
  probe::ProbeFindings findings;
  findings.seed = o.seed;
  findings.processes_asked = o.probe_processes;
  findings.seconds_asked = o.probe_seconds;
  findings.stop = series.stop;
  probe::add_figures(std::move(series.pools), findings);
  const bool written = write_outputs(o, findings, svg_file) && !series.csv_broken;
  if (const std::optional<int> stopped = stopped_status(series.stop.interrupted_by))
    return *stopped;
  return !series.stop.failure && written ? 0 : exit_failed;
}

// --from with per-block csv files: the probe's figures worked again.
int summarise_probe(const Options& o) {
  probe::ProbeFindings findings;
  Expected<std::vector<probe::Pool>> pools = probe::read_block_csv(o.from, findings.warnings);
  if (!pools) return told(pools.error());
  OutputFile svg_file;
  if (!o.svg_path.empty()) {
    if (const Status opened = svg_file.open(o.svg_path); !opened)
      return told(Error::usage("cannot write " + opened.error().why));
  }
  findings.from_files = o.from;
  probe::add_figures(std::move(*pools), findings);
  return write_outputs(o, findings, svg_file) ? 0 : exit_failed;
}

// One --from reads one kind of csv: the probe's blocks and a series' runs are summarised apart.
// A file that cannot be read is left to the reader, which gives the reason.
Status one_kind(const std::vector<std::string>& files) {
  const bool blocks = probe::is_block_csv(files[0]);
  for (std::size_t k = 1; k < files.size(); k++) {
    std::error_code ec;
    if (files[k] != "-" && !std::filesystem::is_regular_file(files[k], ec)) continue;
    if (probe::is_block_csv(files[k]) == blocks) continue;
    const std::string& probe_file = blocks ? files[0] : files[k];
    const std::string& other = blocks ? files[k] : files[0];
    return Error::usage(
        "--from reads the per-block csv of --probe or the per-run csv of a "
        "series, one kind at a time: " +
        probe_file + " is a per-block csv, " + other + " is not; summarise them in two commands");
  }
  return done();
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  const Expected<std::optional<Ending>> parsed = parse_options(argc, argv, o);
  if (!parsed) return told(parsed.error());
  if (const std::optional<Ending>& ending = *parsed) {
    std::cout << ending->out << std::flush;
    std::cerr << ending->err << std::flush;
    return ending->status;
  }
  if (o.probe) return run_probe(o);
  if (!o.from.empty()) {
    if (const Status kinds = one_kind(o.from); !kinds) return told(kinds.error());
    return probe::is_block_csv(o.from[0]) ? summarise_probe(o) : summarise_saved(o);
  }
  const Expected<Planned> series = plan_series(o);
  if (!series) return told(series.error());
  return measure(o, *series);
}
