// shiftmask_compare: runs the benchmark programs many times, interleaved, and
// turns their reports into a verdict: how much slower the double shift is
// than the mask, what each costs per element, and how much the parallel build
// gains over the serial one, beside the machine and the builds they ran on.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "context.h"
#include "output.h"
#include "platform.h"
#include "reports.h"
#include "runner.h"
#include "settings.h"
#include "summary.h"
#include "verdict.h"
#include "wine.h"

// Drives one comparison from the command line to the exit status. The options become a list of
// settings, one for each program, build, team and placement, and usage errors end the command
// before any run. run_series then measures the settings under the plan; its runs are summarised
// per setting, judged, and gathered into one report that the printers and the chart read.
// Settings, summaries and verdicts stay matched by index throughout. A stop signal during the runs
// still lets the finished ones be summarised, and it outranks a failed write in the exit status.
extern char** environ;

namespace {

using shiftmask::beside_this_command;
using shiftmask::Setting;

// Exit statuses, as --help lists them: a failed run or write, and every usage
// error, CLI11's own included.
constexpr int exit_failed = 1, exit_usage = 2;

// CLI11's Range calls a value that is no number at all "not in range"; this says what it is.
template <typename T>
CLI::Validator number_kind(const std::string& kind) {
  // The check works on the option's text and answers with a message, or with an empty string to
  // accept. T picks the grammar: as int, 2.5 is refused because parsing stops at the point, while
  // as double it is read whole.
  return CLI::Validator(
      [kind](std::string& text) {
        T value{};
        const char* end = text.data() + text.size();
        const auto [stop, error] = std::from_chars(text.data(), end, value);
        // Both tests are needed: abc fails outright, but 12x gives 12 without an error and only
        // the stop position shows that text was left over.
        if (error != std::errc() || stop != end) return text + " is not " + kind;
        // from_chars reads "nan" and "inf", which no range check turns away.
        if (!std::isfinite(double(value))) return text + " is not a finite number";
        return std::string();
      },
      "", "");
}

// A build directory's program: `name`, or else its Windows form, name.exe.
std::string in_build(const std::string& dir, const std::string& name) {
  // A folder that holds both forms gives the plain one. When neither exists the plain path comes
  // back too, so the caller's check fails on it and names it. The error_code overloads keep a
  // folder that cannot be read from throwing here.
  const std::filesystem::path plain = std::filesystem::path(dir) / name;
  std::error_code ec;
  if (std::filesystem::exists(plain, ec)) return plain.string();
  const std::filesystem::path exe = std::filesystem::path(dir) / (name + ".exe");
  return std::filesystem::exists(exe, ec) ? exe.string() : plain.string();
}

}  // namespace

// The order of the steps matters: options and programs are checked first, then signals are caught,
// output files opened and Wine readied, so that nothing slow starts for a command line that would
// be refused.
int main(int argc, char** argv) {
  CLI::App app{
      "Runs shiftmask_serial and shiftmask_omp again and again, interleaved, and "
      "summarises their times beside the machine and the builds: medians and spread, "
      "the shift/mask ratio and the cost per element with 95% intervals, a verdict in "
      "words, the parallel build's speedup and efficiency at each thread setting with 95% "
      "intervals, and warnings where the figures are not to be trusted. With --build, the "
      "programs of several build directories in one series, each build against the first; "
      "Windows programs (.exe) run through Wine."};
  shiftmask::Plan plan;
  std::vector<std::string> programs = {"serial", "omp"};
  std::vector<std::string> thread_items, nested_items, binds, places;
  // The two default paths count only when no --build is given; each --build looks for both
  // programs in its own directory.
  std::string serial_path = beside_this_command(argv[0], "shiftmask_serial");
  std::string omp_path = beside_this_command(argv[0], "shiftmask_omp");
  std::vector<std::string> build_items;
  std::string wine_path;
  std::string format = "text", csv_path, svg_path;
  // Held apart from the plan and copied into it only when --precision was given, so a series with
  // a fixed number of runs keeps the plan's own defaults. The same goes for max_runs below.
  double precision = 0;
  constexpr int default_max_runs = 50;
  int max_runs = default_max_runs;

  app.footer(
      "Exit status:\n"
      "  0      done\n"
      "  1      a run failed (without --keep-going), a program had no successful run,\n"
      "         or a result could not be written\n"
      "  2      a usage error: a bad option or value, or a program or output file that\n"
      "         cannot be used, found before any run\n"
      "  128+N  stopped by signal N (SIGINT, SIGTERM, SIGHUP), after printing the\n"
      "         summary of the runs that finished\n");
  // number_kind stands before Range so that a word is reported as no number, not as out of range.
  // The option is kept in a variable because --precision excludes it: one fixes the number of
  // rounds, the other lets the results decide it.
  CLI::Option* runs_option =
      app.add_option("-n,--runs", plan.runs, "Runs of each program and thread setting")
          ->check(number_kind<int>("a whole number"))
          ->check(CLI::Range(1, 1000000))
          ->capture_default_str();
  CLI::Option* precision_option =
      app.add_option("--precision", precision,
                     "Add interleaved rounds until every shift/mask interval lies within "
                     "+-P of its ratio (e.g. 0.02)")
          ->check(number_kind<double>("a number"))
          ->check(CLI::Range(1e-6, 10.0))
          ->excludes(runs_option);
  // This and --max-runs only bound a series that grows by precision, so needs() refuses them
  // without --precision instead of ignoring them.
  app.add_option("--min-runs", plan.min_runs, "With --precision: the fewest rounds")
      ->check(number_kind<int>("a whole number"))
      ->check(CLI::Range(1, 1000000))
      ->needs(precision_option)
      ->capture_default_str();
  app.add_option("--max-runs", max_runs, "With --precision: the most rounds")
      ->check(number_kind<int>("a whole number"))
      ->check(CLI::Range(1, 1000000))
      ->needs(precision_option)
      ->capture_default_str();
  app.add_option("--warmup", plan.warmup,
                 "Run this many interleaved rounds first, and leave them out")
      ->check(number_kind<int>("a whole number"))
      ->check(CLI::Range(0, 1000000))
      ->capture_default_str();
  app.add_option("--programs", programs, "Which programs to run")
      ->delimiter(',')
      ->check(CLI::IsMember({"serial", "omp"}))
      ->capture_default_str();
  app.add_option("--threads", thread_items,
                 "OMP_NUM_THREADS values for the parallel build: counts, ranges and 'powers' "
                 "(1, 2, 4, ... up to the CPUs this command may run on, and their count), e.g. "
                 "1,2,4 or 1-8,16 or "
                 "powers; a count given twice runs once (default: the inherited environment)")
      ->delimiter(',');
  // There is no comma delimiter here, unlike the lists around it: the comma is part of one item,
  // so 4,2 must reach parse_nested whole. Taking one value per use and keeping all of them is what
  // makes the option repeatable.
  app.add_option("--nested", nested_items,
                 "OUTER,INNER: also run the parallel build with OMP_NUM_THREADS=OUTER,INNER and "
                 "OMP_MAX_ACTIVE_LEVELS=2, an inner team for each pass's elements; repeatable")
      ->expected(1)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  app.add_option("--bind", binds,
                 "OMP_PROC_BIND for the parallel build; a list runs each setting with each")
      ->delimiter(',')
      ->check(CLI::IsMember({"close", "spread", "primary", "false"}));
  app.add_option("--places", places,
                 "OMP_PLACES for the parallel build; a list runs each setting with each")
      ->delimiter(',')
      ->check(CLI::IsMember({"cores", "threads", "sockets"}));
  CLI::Option* serial_option =
      app.add_option("--serial", serial_path, "Path of shiftmask_serial")->capture_default_str();
  CLI::Option* omp_option =
      app.add_option("--omp", omp_path, "Path of shiftmask_omp")->capture_default_str();
  // Excludes --serial and --omp because a build directory already settles both paths.
  app.add_option("--build", build_items,
                 "NAME=DIR: run the two programs of the build in DIR (shiftmask_serial and "
                 "shiftmask_omp, or their .exe files), labelled with NAME; repeatable, every "
                 "build in one interleaved series, each against the first")
      ->expected(1)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
      ->excludes(serial_option)
      ->excludes(omp_option);
  // Not checked here, since whether a wine is needed at all is known only once the programs have
  // been looked at.
  app.add_option("--wine", wine_path,
                 "The wine that runs Windows programs (.exe) on this host (default: wine on "
                 "PATH); they run in WINEPREFIX, or else in a prefix of this command's own, "
                 "made once before the first run of the first series that needs it");
  app.add_option("--timeout", plan.timeout,
                 "Kill a run after this many seconds; it counts as failed")
      ->check(number_kind<double>("a number"))
      ->check(CLI::Range(0.001, 1e6));
  app.add_flag("--keep-going", plan.keep_going, "Carry on past failed runs");
  app.add_option("--format", format, "How to print the summary")
      ->check(CLI::IsMember({"text", "markdown", "csv", "json"}))
      ->capture_default_str();
  app.add_option("--csv", csv_path, "Write one row per run to this file");
  app.add_option("--svg", svg_path,
                 "Write a chart to this file: with two or more thread settings, the speedup "
                 "against the threads; then the medians per test and their spread");
  try {
    // The handler lets CLI11 print the help or the error, then folds CLI11's own nonzero codes
    // into the one usage status that the footer promises.
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // --help is a ParseError too, with status 0; every real one is a usage error.
    return app.exit(e) == 0 ? 0 : exit_usage;
  }
  // With a precision, plan.runs is a ceiling and not the number of rounds that will be run. The
  // default of --min-runs takes part in the comparison too, so a low --max-runs alone can be
  // refused.
  if (*precision_option) {
    plan.precision = precision;
    plan.runs = max_runs;
    if (plan.min_runs > max_runs) {
      std::cerr << "shiftmask_compare: --min-runs " << plan.min_runs << " is above --max-runs "
                << max_runs << "\n";
      return exit_usage;
    }
  }
  std::vector<int> threads;
  if (!thread_items.empty()) {
    // The CPU count settles where 'powers' ends: with 6 usable CPUs it stands for 1, 2, 4 and 6.
    const shiftmask::ThreadList list =
        shiftmask::parse_thread_list(thread_items, shiftmask::usable_cpus());
    if (!list.error.empty()) {
      std::cerr << "shiftmask_compare: --threads: " << list.error << "\n";
      return exit_usage;
    }
    threads = list.counts;
  }
  std::vector<std::pair<int, int>> nested;
  for (const std::string& item : nested_items) {
    std::string error;
    const auto pair = shiftmask::parse_nested(item, error);
    if (!pair) {
      std::cerr << "shiftmask_compare: --nested: " << error << "\n";
      return exit_usage;
    }
    // Compared as parsed numbers and not as text. The first of two equal pairs keeps its place in
    // the order.
    if (std::find(nested.begin(), nested.end(), *pair) == nested.end()) nested.push_back(*pair);
  }
  // A value given twice would give two settings that cannot be told apart: it runs once.
  for (std::vector<std::string>* list : {&binds, &places}) {
    // Keeps the order of first appearance: close,spread,close becomes close,spread.
    std::vector<std::string> once;
    for (const std::string& v : *list) {
      if (std::find(once.begin(), once.end(), v) == once.end()) once.push_back(v);
    }
    *list = once;
  }
  // Compared in resolved form and not as typed. Both files are open during the series, so one path
  // for both would let the chart and the rows destroy each other.
  if (!csv_path.empty() && shiftmask::resolved(csv_path) == shiftmask::resolved(svg_path)) {
    std::cerr << "shiftmask_compare: --csv and --svg name the same file, " << csv_path << "\n";
    return exit_usage;
  }

  // The builds to run: each --build directory, or the --serial and --omp programs.
  struct Build {
    // The name is empty only for the pair given by --serial and --omp; later code tests it to tell
    // the two ways of choosing programs apart.
    std::string name, dir, serial, omp;
  };
  std::vector<Build> builds;
  for (const std::string& item : build_items) {
    std::string error;
    const auto named = shiftmask::parse_build(item, error);
    if (!named) {
      std::cerr << "shiftmask_compare: --build: " << error << "\n";
      return exit_usage;
    }
    // Named, not a structured binding, which Clang 14 cannot capture.
    const std::string name = named->first, dir = named->second;
    // The name is what tells one build's settings from another's in the results, so it must be
    // unique even where the directories differ.
    if (std::any_of(builds.begin(), builds.end(), [&](const Build& b) { return b.name == name; })) {
      std::cerr << "shiftmask_compare: --build: the name '" << name << "' is given twice\n";
      return exit_usage;
    }
    builds.push_back(
        {name, dir, in_build(dir, "shiftmask_serial"), in_build(dir, "shiftmask_omp")});
  }
  if (builds.empty()) builds.push_back({"", "", serial_path, omp_path});

  std::vector<Setting> settings;
  for (const Build& build : builds) {
    // The order is fixed, serial before omp within each build, however --programs lists them;
    // build order follows the command line, which puts the first build's settings first.
    for (const std::string& p : {std::string("serial"), std::string("omp")}) {
      if (std::find(programs.begin(), programs.end(), p) == programs.end()) continue;
      const std::string& path = p == "serial" ? build.serial : build.omp;
      // The result is an errno value, or 0 when the program can be run. Only programs that were
      // asked for get here, so --programs serial works with no parallel program present.
      const int error = shiftmask::not_runnable(path);
      if (error) {
        std::cerr << "shiftmask_compare: " << path << ": " << std::strerror(error)
                  << (build.name.empty()
                          ? " (not an executable program; name another with --" + p + ")\n"
                          : " (not an executable program; --build " + build.name + "=" + build.dir +
                                " needs shiftmask_serial and shiftmask_omp there)\n");
        return exit_usage;
      }
      // What can be read from the program file is gathered once here and copied into each of its
      // settings.
      const Setting program{.program = p,
                            .path = path,
                            .build = shiftmask::read_build_info(path),
                            .build_name = build.name,
                            .under_wine = shiftmask::runs_under_wine(path)};
      if (p == "serial") {
        // Team and placement options do not touch the serial program, so it gets a single setting
        // per build.
        settings.push_back(program);
        continue;
      }
      // Every team with every placement, in one interleaved series.
      std::vector<std::pair<std::optional<int>, std::optional<int>>> teams;
      // The pair is outer and inner count. With --threads 1,2,4 --nested 2,2 --bind close,spread
      // there are 4 teams and 2 bindings, so 8 parallel settings, and 9 for the build with the
      // serial one.
      for (const int t : threads) teams.emplace_back(t, std::nullopt);
      for (const auto& [outer, inner] : nested) teams.emplace_back(outer, inner);
      // Without any team asked for, one team with no counts keeps the loops below running once,
      // and leaves the thread count to the inherited environment.
      if (teams.empty()) teams.emplace_back(std::nullopt, std::nullopt);
      for (const auto& [outer, inner] : teams) {
        // An empty list is replaced by a list of one empty string, meaning not set; looping over
        // the empty list itself would give no settings at all. The temporary vector lives until
        // its loop ends.
        for (const std::string& b : binds.empty() ? std::vector<std::string>{""} : binds) {
          for (const std::string& where : places.empty() ? std::vector<std::string>{""} : places) {
            Setting setting = program;
            setting.threads = outer;
            setting.inner = inner;
            setting.bind = b;
            setting.places = where;
            settings.push_back(setting);
          }
        }
      }
    }
  }
  // Done after the expansion, because the environment depends on the setting's final team and
  // placement.
  for (shiftmask::Setting& setting : settings)
    setting.omp_env = shiftmask::omp_environment(setting, environ);
  // Every run is counted in an int, the warm-up rounds' too.
  if (const long long runs = (long long)(plan.runs + plan.warmup) * (long long)settings.size();
      runs > INT_MAX) {
    std::cerr << "shiftmask_compare: " << plan.runs + plan.warmup << " rounds of "
              << settings.size() << " settings make " << runs << " runs, more than " << INT_MAX
              << "\n";
    return exit_usage;
  }
  // These options would otherwise be dropped without a word, as only the parallel branch above
  // reads them.
  if (std::find(programs.begin(), programs.end(), "omp") == programs.end()) {
    for (const char* name : {"--threads", "--nested", "--bind", "--places"}) {
      if (app.get_option(name)->count() == 0) continue;
      std::cerr << "shiftmask_compare: " << name
                << " applies to the parallel build, which --programs leaves out\n";
      return exit_usage;
    }
  }

  // Windows programs on this host: Wine, and the prefix they run in.
  const auto windows_program =
      std::find_if(settings.begin(), settings.end(), [](const Setting& s) { return s.under_wine; });
  std::string wine, wine_prefix;
  // One Windows program among the settings is enough to need Wine; with none, a given --wine is
  // refused as a mistake.
  if (windows_program == settings.end() && !wine_path.empty()) {
    std::cerr << "shiftmask_compare: --wine applies to Windows programs (.exe), and none is run\n";
    return exit_usage;
  }
  if (windows_program != settings.end()) {
    wine = shiftmask::find_wine(wine_path);
    if (wine.empty()) {
      std::cerr << "shiftmask_compare: " << windows_program->path
                << " is a Windows program, and there is no wine on PATH to run it (install "
                   "Wine, or name it with --wine)\n";
      return exit_usage;
    }
    if (const int error = shiftmask::not_runnable(wine); error != 0) {
      std::cerr << "shiftmask_compare: --wine " << wine << ": " << std::strerror(error) << "\n";
      return exit_usage;
    }
    // Only the location is settled here. The prefix itself is readied later, after the output
    // files are known to be writable.
    wine_prefix = shiftmask::wine_prefix();
    if (wine_prefix.empty()) {
      std::cerr << "shiftmask_compare: neither WINEPREFIX nor HOME is set, so there is no "
                   "place for the Wine prefix that "
                << windows_program->path << " would run in\n";
      return exit_usage;
    }
  }

  // From here on a signal no longer ends the process by itself: it is noted in stop_signal, and
  // the code below must look for it to stop and choose the exit status.
  if (!shiftmask::catch_stop_signals()) {
    std::cerr << "shiftmask_compare: cannot catch stop signals: " << std::strerror(errno) << "\n";
    return exit_failed;
  }

  // Open the output files first: a long measurement must not be lost to a bad path.
  shiftmask::OutputFile csv_file, svg_file;
  // A failure here still counts as a usage error, since nothing has run yet.
  for (auto [path, file] : {std::pair{&csv_path, &csv_file}, std::pair{&svg_path, &svg_file}}) {
    if (!path->empty() && !file->open(*path)) {
      std::cerr << "shiftmask_compare: cannot write " << file->error() << "\n";
      return exit_usage;
    }
  }
  // The header is written before any run, so that a file that opens but takes no data is also
  // found early. The columns that tell a setting apart depend on whether the builds have names.
  if (csv_file.is_open() &&
      !csv_file.write("round," + shiftmask::setting_csv_header(!builds[0].name.empty()) +
                      ",ok,double_bitshift_ms,bitmask_ms,seconds\n")) {
    std::cerr << "shiftmask_compare: cannot write " << csv_file.error() << "\n";
    return exit_usage;
  }

  // wine is set only when some setting is a Windows program, so a native series skips this step.
  if (!wine.empty()) {
    // Before the first round, so that no run's time holds the making of the prefix.
    if (!std::filesystem::exists(std::filesystem::path(wine_prefix) / "drive_c"))
      std::cerr << "shiftmask_compare: making the Wine prefix " << wine_prefix
                << " (once; before the first run, and timed in none)\n";
    std::string error;
    // Three outcomes: a value means ready, no value with an error text means failure, and no value
    // with an empty text means that a stop signal cancelled the wait. The cancelled case must be
    // tested first.
    plan.wine = shiftmask::ready_wine(wine, wine_prefix, shiftmask::stop_cancel(), error);
    if (!plan.wine && error.empty()) {
      std::cerr << "shiftmask_compare: interrupted by "
                << shiftmask::signal_name(shiftmask::stop_signal)
                << " while Wine readied its prefix, before any run\n";
      // SIGINT is signal 2, so Ctrl-C here gives 130.
      return 128 + shiftmask::stop_signal;
    }
    if (!plan.wine) {
      std::cerr << "shiftmask_compare: cannot ready Wine: " << error << "\n";
      return exit_failed;
    }
  }

  // Tests point this at a fake /proc and /sys, to choose what the machine looks like.
  const char* root = std::getenv("SHIFTMASK_COMPARE_SYSROOT");
  const shiftmask::Probe probe(root ? root : "");
  const shiftmask::Measured measured =
      shiftmask::run_series(settings, plan, probe, csv_file, shiftmask::progress_terminal());
  const int interrupted_by = measured.interrupted_by;
  // The limit on all runs checked earlier keeps this product within int. Warm-up rounds are left
  // out, and with --precision it is the most that could run: 50 rounds of 2 settings make 100,
  // even if the series ends sooner.
  const int total = plan.runs * int(settings.size());
  // An interrupted series goes on to the summary with the runs it has, while one stopped at a
  // failed run ends here without any.
  if (interrupted_by) {
    std::cerr << "shiftmask_compare: interrupted by " << shiftmask::signal_name(interrupted_by)
              << "; the summary covers the " << measured.runs.size() << " of " << total
              << " runs that finished\n";
  } else if (measured.stopped_at_failure) {
    std::cerr << "shiftmask_compare: stopped at the first failed run (--keep-going carries on)\n";
    return exit_failed;
  }

  shiftmask::Report report;
  report.context = probe.context();
  report.context.load_start = measured.load_start;
  report.context.load_end = measured.load_end;
  report.context.other_cpus = measured.other_cpus;
  report.context.wine = plan.wine;
  // Builds are listed in the report only when they were named; the --serial and --omp pair leaves
  // the list empty.
  for (const Build& b : builds) {
    if (!b.name.empty()) report.builds.push_back({b.name, b.dir});
  }
  report.settings = settings;
  report.summaries = shiftmask::summarise(settings, measured.runs);
  // Adds one verdict per summary in the same order, which lets the printers use one index for
  // settings, summaries and verdicts.
  for (const shiftmask::Summary& m : report.summaries)
    report.verdicts.push_back(shiftmask::verdict(m, plan.precision));
  report.warnings = shiftmask::warnings(settings, report.summaries, report.context);
  if (!measured.left_running.empty()) {
    std::string runs;
    for (const std::string& r : measured.left_running) runs += (runs.empty() ? "" : ", ") + r;
    report.warnings.push_back(
        "left running: " + runs +
        ": the program left processes running when it ended; they were ended then, but while "
        "the program ran they may have competed with it for the CPUs.");
  }
  // Filled by position, so the order must follow the fields of the series type; several neighbours
  // are plain integers that could be swapped without an error from the compiler.
  report.series = {plan.runs,
                   plan.precision,
                   measured.warmup_done,
                   measured.rounds,
                   int(measured.runs.size()),
                   total,
                   interrupted_by ? shiftmask::signal_name(interrupted_by) : "",
                   measured.stopped};

  // The summary is built in memory first, so that it goes out in one write whose result can be
  // checked.
  std::ostringstream summary;
  if (format == "json") {
    shiftmask::print_json(summary, report);
  } else if (format == "csv") {
    shiftmask::print_csv(summary, report);
    // The csv rows have no place for warnings, and standard output must stay parseable, so they go
    // to standard error.
    for (const std::string& w : report.warnings)
      std::cerr << "shiftmask_compare: warning: " << w << "\n";
  } else {
    shiftmask::print_text(summary, report, format == "markdown");
  }
  bool written = !measured.csv_broken;
  const std::string text = summary.str();
  // The flush is part of the test: text may sit in stdio's buffer, so a full disk or closed pipe
  // can show only then. A failure is remembered, not returned, so that the chart is still written.
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0) {
    // A stop that cuts the write short is said below.
    if (errno != EINTR || !shiftmask::stop_signal)
      std::cerr << "shiftmask_compare: cannot write the summary to standard output: "
                << std::strerror(errno) << "\n";
    written = false;
  }
  // An empty chart must not take the place of an earlier good one. Otherwise replace() is called
  // only after the write succeeded, so a half-written chart never takes the file's name either.
  if (svg_file.is_open() && measured.runs.empty()) {
    std::cerr << "shiftmask_compare: no run finished, so " << svg_path << " is left as it was\n";
  } else if (svg_file.is_open() &&
             (!svg_file.write(shiftmask::chart(report)) || !svg_file.replace())) {
    std::cerr << "shiftmask_compare: cannot write " << svg_file.error() << "\n";
    written = false;
  }
  // The order of these returns sets the precedence: a signal during the series, then one during
  // the writing, then a failed write, and last settings without a successful run.
  if (interrupted_by) return 128 + interrupted_by;
  // Copied once, so that the message and the status name the same signal even if another arrives
  // in between.
  if (const int late = shiftmask::stop_signal) {
    std::cerr << "shiftmask_compare: interrupted by " << shiftmask::signal_name(late)
              << " while the summary was written, after every run had finished\n";
    return 128 + late;
  }
  if (!written) return exit_failed;

  int status = 0;
  // Reached also when every output was written: with --keep-going a setting can fail in all its
  // runs. The loop does not stop at the first, so each such setting is named.
  for (std::size_t s = 0; s < settings.size(); s++) {
    if (report.summaries[s].ok == 0) {
      std::cerr << "shiftmask_compare: " << settings[s].label() << " had no successful run\n";
      status = exit_failed;
    }
  }
  return status;
}
