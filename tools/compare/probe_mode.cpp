/*
 * Times a probe program in separate processes, gathers the blocks they report into one record per
 * program, and turns those into a summary, an optional chart and an exit status. run_probe()
 * checks the programs and opens the outputs before it starts a process; its callback then adds
 * each finished process to the record of its program. summarise_probe() takes the same records
 * from saved csv files instead. Both paths meet in figures_of(), which analyses a record, and
 * write_outputs(). Messages go to standard error, so that standard output carries the summary
 * alone.
 */
#include "probe_mode.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <random>
#include <sstream>

#include "analysis/probe_stats.h"
#include "report/probe_report.h"
#include "report/words.h"
#include "run/probe_csv.h"
#include "run/probe_run.h"
#include "system/context.h"
#include "system/output_file.h"
#include "system/platform.h"

namespace shiftmask {
namespace {

int usage(const std::string& error) {
  std::cerr << "shiftmask_compare: " << error << "\n";
  return exit_usage;
}

probe::Figures figures_of(probe::Machine machine) {
  probe::Figures f{std::move(machine), {}, {}};
  // A copy, so that putting ticks in place of CPU time changes what is analysed while
  // f.machine.blocks keeps the recorded values. It is read from f.machine because `machine` has
  // been moved from.
  std::vector<probe::Block> timed = f.machine.blocks;
  if (probe::coarse_cpu_clock(f.machine.clocks)) {
    for (probe::Block& b : timed) b.cpu = b.ticks;
  }
  f.result = probe::analyse(timed);
  f.verdict = probe::verdict(f.result);
  return f;
}

// The summary on standard output, and the chart; false where one could not be written.
bool write_outputs(const Options& o, const probe::ProbeFindings& findings, OutputFile& svg) {
  std::ostringstream summary;
  probe::write_summary(summary, findings, o.format);
  const std::string text = summary.str();
  bool written = true;
  // Standard output is buffered, so a full disk may show only at the flush; the count and the
  // flush are both checked. A failure here still lets the chart be tried.
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0) {
    std::cerr << "shiftmask_compare: cannot write the summary to standard output: "
              << std::strerror(errno) << "\n";
    written = false;
  }
  // An unopened file means that no chart was asked for, which is no failure.
  if (!svg.is_open()) return written;
  if (findings.machines.empty()) {
    std::cerr << "shiftmask_compare: no process finished, so " << o.svg_path
              << " is left as it was\n";
    return written;
  }
  Status drawn = svg.write(probe::svg_chart(findings));
  // Reached only when the write succeeded, so `drawn` holds the first step that failed.
  if (drawn) drawn = svg.replace();
  if (!drawn) {
    std::cerr << "shiftmask_compare: cannot write " << drawn.error().why << "\n";
    written = false;
  }
  return written;
}

std::uint64_t fresh_seed() {
  std::random_device device;
  return (std::uint64_t(device()) << 32) ^ device();
}

}  // namespace

namespace {

// The probe of each build, or the one probe, each with its build's name; a usage error where
// one cannot be run.
Expected<std::vector<std::pair<std::string, std::string>>> probes_of(const Options& o) {
  std::vector<std::pair<std::string, std::string>> out;
  // Each build's probe has the file name of probe_path in the build's own directory: "bin/probe"
  // with gcc=out/gcc gives "out/gcc/probe".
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

// The findings once the processes have run.
probe::ProbeFindings findings_of(const Options& o, const probe::Ran& ran,
                                 std::vector<probe::Machine>& machines) {
  probe::ProbeFindings findings;
  findings.seed = o.seed;
  findings.processes_asked = o.probe_processes;
  findings.seconds_asked = o.probe_seconds;
  if (ran.interrupted_by)
    findings.stopped_by = std::string("interrupted by ") + signal_name(ran.interrupted_by) +
                          " after " + std::to_string(ran.finished) + " processes";
  // Comes after the interruption, so that a failure's text replaces it where both are set.
  if (!ran.failure.empty()) {
    std::cerr << "shiftmask_compare: " << ran.failure << "\n";
    findings.stopped_by = ran.failure;
  }
  for (probe::Machine& m : machines) {
    // Moves the records out, so the caller must not read `machines` afterwards. A program without
    // a finished process is dropped, which can leave no machines at all.
    if (m.processes > 0) findings.machines.push_back(figures_of(std::move(m)));
  }
  return findings;
}

}  // namespace

int run_probe(Options& o) {
  const auto probes = probes_of(o);
  if (!probes) return usage(probes.error().why);
  // Kept in the options because the plan and findings_of() both read it there; a seed the user
  // gave stays.
  if (!o.seed) o.seed = fresh_seed();
  const char* root = std::getenv("SHIFTMASK_COMPARE_SYSROOT");
  const Context context = Probe(root ? root : "").context();

  OutputFile csv_file, svg_file;
  const CpuIdentity& id = context.cpu;
  const std::string identity = id.vendor.empty() && !id.family ? "" : identity_words(id);
  probe::BlockCsv csv(csv_file, context, identity);
  // Before the outputs are opened and the processes start, so that a stop signal from here on is
  // noted and the figures so far can still be reported.
  if (const Status caught = catch_stop_signals(); !caught) {
    std::cerr << "shiftmask_compare: " << caught.error().why << "\n";
    return exit_failed;
  }
  for (auto [path, file] : {std::pair{&o.csv_path, &csv_file}, std::pair{&o.svg_path, &svg_file}}) {
    if (path->empty()) continue;
    if (Status opened = file->open(*path); !opened)
      return usage("cannot write " + opened.error().why);
  }
  if (Status begun = csv.begin(); !begun) return usage("cannot write " + begun.error().why);
  std::cerr << "shiftmask_compare: --probe: seed " << *o.seed << "\n";

  probe::Plan plan{{}, o.probe_processes, o.probe_seconds, *o.seed};
  std::vector<probe::Machine> machines;
  // Both lists grow in step: the index the callback gets for a program is also that of its
  // machine.
  for (const auto& [name, path] : *probes) {
    plan.programs.push_back(path);
    machines.push_back({name, context.cpu_model, identity, context.date, context.host});
  }
  bool csv_broken = false;
  // The time is shared evenly: 60 seconds over 20 processes are 3 each.
  const double each = plan.seconds / plan.processes;
  const probe::Ran ran = probe::run_processes(
      plan,
      [&](std::size_t b, probe::ProcessOutput&& p) {
        probe::Machine& m = machines[b];
        // After one failed write the csv is skipped, so the error is printed once; the blocks are
        // still gathered for the summary, and the exit status tells of the failure.
        if (Status w = csv_broken ? done() : csv.write(p, each, m.build); !w) {
          std::cerr << "shiftmask_compare: cannot write " << w.error().why
                    << "; the processes go on without it\n";
          csv_broken = true;
        }
        m.clocks = p.clocks;
        m.processes++;
        m.seconds += each;
        m.seeds.push_back(p.seed);
        m.blocks.insert(m.blocks.end(), p.blocks.begin(), p.blocks.end());
      },
      [] { return stop_signal.load(); }, stop_cancel());

  const probe::ProbeFindings findings = findings_of(o, ran, machines);
  // write_outputs() stands first, since && would skip the summary and chart if a broken csv were
  // tested before it.
  const bool written = write_outputs(o, findings, svg_file) && !csv_broken;
  // The shell's convention for a death by signal: SIGINT, 2, gives 130. It takes precedence over a
  // failure's status.
  if (ran.interrupted_by) return 128 + ran.interrupted_by;
  return ran.failure.empty() && written ? 0 : exit_failed;
}

int summarise_probe(const Options& o) {
  const Expected<std::vector<probe::Machine>> machines = probe::read_block_csv(o.from);
  if (!machines) return usage(machines.error().why);
  OutputFile svg_file;
  if (!o.svg_path.empty()) {
    if (Status opened = svg_file.open(o.svg_path); !opened)
      return usage("cannot write " + opened.error().why);
  }
  probe::ProbeFindings findings;
  findings.from_files = o.from;
  // The records are const here, so each is copied into figures_of() rather than moved.
  for (const probe::Machine& m : *machines) findings.machines.push_back(figures_of(m));
  return write_outputs(o, findings, svg_file) ? 0 : exit_failed;
}

}  // namespace shiftmask
