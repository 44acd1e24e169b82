/*
 * Turns the command line into checked Options, or into the text and status with which the command
 * ends at once. The options are declared in groups on one CLI11 app, most of them bound straight
 * to fields of Options; values that need more reading, or that count only in one mode, wait in
 * Raw. CLI11 checks each value by itself and the pairs that need or exclude each other. A second
 * pass, after parsing, does what spans several options: the --from and --probe modes, the limits
 * of --precision, the lists of teams and builds, and output files that coincide. An option has to
 * be declared before another can name it as needed or excluded, which fixes the order of several
 * declarations.
 */
#include "cli/options.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <sstream>

#include "model/version.h"
#include "system/context.h"
#include "system/output_file.h"
#include "system/platform.h"

namespace shiftmask {
namespace {

// What the options give as text, before it is read into Options.
struct Raw {
  // Copied into the plan only when --precision was given. 0 lies below the range the option
  // accepts, so it cannot be a value the user typed.
  double precision = 0;
  // Becomes the plan's rounds only with --precision, so this default does not displace the rounds
  // of a plain series.
  int max_runs = 50;
  std::vector<std::string> threads, nested, builds;
};

// CLI11's Range calls a value that is no number at all "not in range"; this says what it is.
template <typename T>
CLI::Validator number_kind(const std::string& kind) {
  // Checks run in the order they are added, so this one goes ahead of any Range on the same option
  // and words the error first.
  return CLI::Validator(
      [kind](std::string& text) {
        T value{};
        const char* end = text.data() + text.size();
        const auto [stop, error] = std::from_chars(text.data(), end, value);
        // Text left over after the number counts as no number: "12x" stops at the x, and "1.5"
        // read as an int stops at the point. A value too large for T is turned away here too,
        // through `error`.
        if (error != std::errc() || stop != end) return text + " is not " + kind;
        // from_chars reads "nan" and "inf", which no range check turns away.
        if (!std::isfinite(double(value))) return text + " is not a finite number";
        // An empty string is how a CLI11 validator says that the value passes.
        return std::string();
      },
      "", "");
}

// --probe and what it runs.
void add_probe_options(CLI::App& app, Options& o, CLI::Option* calibrate_option) {
  // Kept so that the three options below can require --probe: given without it, they are an error
  // instead of being silently ignored.
  CLI::Option* probe_option =
      app.add_flag("--probe", o.probe,
                   "Run shiftmask_probe in fresh processes, one after another: it times short "
                   "blocks of the two loops and a second copy of the mask, with the loop heads at "
                   "every offset; report the ratio averaged over the offsets with a 95% interval "
                   "in which offsets and processes are both random, the A/A ratio, the ratio at "
                   "every offset, and the blocks left out as interrupted")
          ->excludes(calibrate_option);
  app.add_option("--seconds", o.probe_seconds,
                 "With --probe: the time the processes share, in seconds")
      ->check(number_kind<double>("a number"))
      ->check(CLI::Range(0.01, 1e6))
      ->needs(probe_option)
      ->capture_default_str();
  // Each process is a draw of its own for the interval, but 1 is accepted as the fewest.
  app.add_option("--processes", o.probe_processes, "With --probe: how many processes")
      ->check(number_kind<int>("a whole number"))
      ->check(CLI::Range(1, 10000))
      ->needs(probe_option)
      ->capture_default_str();
  app.add_option("--probe-program", o.probe_path,
                 "With --probe: the path of shiftmask_probe (with --build, each build's own runs)")
      ->needs(probe_option)
      ->capture_default_str();
}

// How many rounds, and which.
void add_series_options(CLI::App& app, Options& o, Raw& raw) {
  // Kept for --precision to exclude: both decide the plan's rounds, so only one of them may be
  // given.
  CLI::Option* runs_option =
      app.add_option("-n,--runs", o.plan.rounds, "Runs of each program and thread setting")
          ->check(number_kind<int>("a whole number"))
          ->check(CLI::Range(1, 1000000))
          ->capture_default_str();
  CLI::Option* precision_option =
      app.add_option("--precision", raw.precision,
                     "Add interleaved rounds until every shift/mask interval lies within "
                     "+-P of its ratio (e.g. 0.02)")
          ->check(number_kind<double>("a number"))
          ->check(CLI::Range(1e-6, 10.0))
          ->excludes(runs_option);
  // Bound to the plan itself, so the plan's own default shows in --help and stands when the option
  // is absent. Whether it fits under --max-runs is seen only after parsing, in check_precision.
  app.add_option("--min-runs", o.plan.min_runs, "With --precision: the fewest rounds")
      ->check(number_kind<int>("a whole number"))
      ->check(CLI::Range(1, 1000000))
      ->needs(precision_option)
      ->capture_default_str();
  app.add_option("--max-runs", raw.max_runs, "With --precision: the most rounds")
      ->check(number_kind<int>("a whole number"))
      ->check(CLI::Range(1, 1000000))
      ->needs(precision_option)
      ->capture_default_str();
  // Declared after --precision, which it excludes, and before --probe, which excludes it in turn.
  CLI::Option* calibrate_option =
      app.add_flag("--calibrate", o.calibrate,
                   "Also run every calibration build of each program (calibration/variants.json "
                   "in its folder: the tests in the other order, the code at other placements, "
                   "the mask in both tests) in the same series, in an order shuffled anew each "
                   "round, and report what order and placement do to the ratio, and the ratio "
                   "with both taken out")
          ->excludes(precision_option);
  // Stays empty when not given, so that 0 remains a seed like any other. There is no range check
  // because every 64-bit unsigned value will do; "-1" is refused by number_kind, since from_chars
  // takes no minus sign for an unsigned type.
  app.add_option("--seed", o.seed,
                 "The seed of the shuffle that orders each round's runs, to run a series again "
                 "in the same order; with --probe, the first process's seed, each next one's one "
                 "more (default: a new one, printed)")
      ->check(number_kind<std::uint64_t>("a whole number"));
  // Called from here because it needs the pointer to --calibrate, which only this function holds.
  add_probe_options(app, o, calibrate_option);
  // Unlike the counts of rounds above, 0 is allowed: it means no warm-up.
  app.add_option("--warmup", o.plan.warmup,
                 "Run this many interleaved rounds first, and leave them out")
      ->check(number_kind<int>("a whole number"))
      ->check(CLI::Range(0, 1000000))
      ->capture_default_str();
}

// Which programs, and with which OpenMP settings.
void add_setting_options(CLI::App& app, Options& o, Raw& raw) {
  // The list is split at the commas before IsMember looks at it, so each item is checked by
  // itself. Repeats and order do no harm: expand only asks whether a program is in the list, and
  // goes through them in an order of its own.
  app.add_option("--programs", o.matrix.programs, "Which programs to run")
      ->delimiter(',')
      ->check(CLI::IsMember({"serial", "omp"}))
      ->capture_default_str();
  // Taken as text because an item may be a range or a word: "1-8,16" arrives as "1-8" and "16",
  // which parse_thread_list reads later.
  app.add_option("--threads", raw.threads,
                 "OMP_NUM_THREADS values for the parallel build: counts, ranges and 'powers' "
                 "(1, 2, 4, ... up to the CPUs this command may run on, and their count), e.g. "
                 "1,2,4 or 1-8,16 or powers; a count given twice runs once (default: the inherited "
                 "environment)")
      ->delimiter(',');
  // No delimiter here, since the comma belongs to the value: "2,4" must stay one item for
  // parse_nested. One value for each use of the option, all uses kept, is what makes it
  // repeatable.
  app.add_option("--nested", raw.nested,
                 "OUTER,INNER: also run the parallel build with OMP_NUM_THREADS=OUTER,INNER and "
                 "OMP_MAX_ACTIVE_LEVELS=2, an inner team for each pass's elements; repeatable")
      ->expected(1)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  // A value given twice passes here and is dropped in read_teams.
  app.add_option("--bind", o.matrix.binds,
                 "OMP_PROC_BIND for the parallel build; a list runs each setting with each")
      ->delimiter(',')
      ->check(CLI::IsMember(bind_values));
  app.add_option("--places", o.matrix.places,
                 "OMP_PLACES for the parallel build; a list runs each setting with each")
      ->delimiter(',')
      ->check(CLI::IsMember(places_values));
}

// Where the programs are, and what runs them.
void add_program_options(CLI::App& app, Options& o, Raw& raw) {
  // This pointer and the next are kept for --build to exclude: with it, the paths come from the
  // build directories, and a path given here would have no effect.
  CLI::Option* serial_option =
      app.add_option("--serial", o.matrix.serial_path, "Path of shiftmask_serial")
          ->capture_default_str();
  CLI::Option* omp_option =
      app.add_option("--omp", o.matrix.omp_path, "Path of shiftmask_omp")->capture_default_str();
  // Only collected here; read_builds splits each NAME=DIR and refuses a repeated name.
  app.add_option("--build", raw.builds,
                 "NAME=DIR: run the two programs of the build in DIR (shiftmask_serial and "
                 "shiftmask_omp, or their .exe files), labelled with NAME; repeatable, every "
                 "build in one interleaved series, each against the first")
      ->expected(1)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
      ->excludes(serial_option)
      ->excludes(omp_option);
  app.add_option("--wine", o.wine,
                 "The wine that runs Windows programs (.exe) on this host (default: wine on "
                 "PATH); they run in WINEPREFIX, or else in a prefix of this command's own, "
                 "made once before the first run of the first series that needs it");
  app.add_option("--timeout", o.plan.timeout,
                 "Kill a run after this many seconds; it counts as failed")
      ->check(number_kind<double>("a number"))
      ->check(CLI::Range(0.001, 1e6));
  app.add_flag("--keep-going", o.plan.keep_going, "Carry on past failed runs");
}

// Where the results go and, with --from, where they come from. The paths are only stored here:
// whether two of them name the same file can be told only when the whole command line has been
// read.
void add_output_options(CLI::App& app, Options& o) {
  app.add_option("--format", o.format, "How to print the summary")
      ->check(CLI::IsMember({"text", "markdown", "csv", "json"}))
      ->capture_default_str();
  app.add_option("--csv", o.csv_path, "Write one row per run to this file");
  app.add_option("--from", o.from,
                 "FILE.csv: run nothing, and summarise the runs a --csv file holds instead; "
                 "repeatable, the files' runs merged into one series, the rounds of each after "
                 "those of the one before")
      ->expected(1)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  app.add_option("--svg", o.svg_path,
                 "Write a chart to this file: with two or more thread settings, the speedup "
                 "against the threads; then the medians per test and their spread");
}

// With --from nothing runs: only the options that say how to report apply.
Status check_from(const CLI::App& app, const Options& o) {
  // count() is how often the option was given, so defaults do not trip this. get_option throws for
  // a name that was never declared, so an option renamed above must be renamed in this list as
  // well. --format and --svg are absent because they still apply to runs read from a file.
  for (const char* name :
       {"--runs",    "--precision", "--min-runs", "--max-runs",   "--warmup",       "--programs",
        "--threads", "--nested",    "--bind",     "--places",     "--serial",       "--omp",
        "--build",   "--wine",      "--timeout",  "--keep-going", "--csv",          "--calibrate",
        "--seed",    "--probe",     "--seconds",  "--processes",  "--probe-program"}) {
    if (app.get_option(name)->count())
      return Error::usage(std::string(name) + " does not apply to --from, which runs nothing");
  }
  // A chart written to one of the input files would replace the very runs it is drawn from.
  for (const std::string& file : o.from) {
    if (!o.svg_path.empty() && resolved(file) == resolved(o.svg_path))
      return Error::usage("--from and --svg name the same file, " + file);
  }
  return done();
}

// --probe runs one program of its own: the options for the two programs do not apply.
Status check_probe(const CLI::App& app, const Options& o) {
  // --build, --csv, --svg, --format and --seed are not listed, as they keep a meaning with
  // --probe. --calibrate need not be: CLI11 has already refused the pair.
  for (const char* name : {"--runs", "--precision", "--min-runs", "--max-runs", "--warmup",
                           "--programs", "--threads", "--nested", "--bind", "--places", "--serial",
                           "--omp", "--wine", "--timeout", "--keep-going"}) {
    if (app.get_option(name)->count())
      return Error::usage(std::string(name) + " does not apply to --probe");
  }
  // With one file for both, one result would overwrite the other.
  if (!o.csv_path.empty() && resolved(o.csv_path) == resolved(o.svg_path))
    return Error::usage("--csv and --svg name the same file, " + o.csv_path);
  return done();
}

// --precision: the most rounds, which must leave room for the fewest.
Status check_precision(const CLI::App& app, Options& o, const Raw& raw) {
  o.plan.precision = raw.precision;
  // With --precision the plan's rounds are the upper limit, not the number to run: --precision
  // 0.02 alone sets it to 50.
  o.plan.rounds = raw.max_runs;
  // Comes before the next test, which would match this case too, so that the message blames the
  // option the user typed. --min-runs 60 with no --max-runs ends here, as 60 is above 50.
  if (o.plan.min_runs > raw.max_runs && app.get_option("--min-runs")->count())
    return Error::usage("--min-runs " + std::to_string(o.plan.min_runs) + " is above --max-runs " +
                        std::to_string(raw.max_runs));
  // Reached when --min-runs was not given: the plan's default minimum is what --max-runs falls
  // short of, so the message explains where that number comes from.
  if (o.plan.min_runs > raw.max_runs)
    return Error::usage(
        "--max-runs " + std::to_string(raw.max_runs) + " is below " +
        std::to_string(o.plan.min_runs) +
        ", the fewest rounds that give a 95% interval, and so the fewest that --precision "
        "runs (--min-runs sets them)");
  return done();
}

// The teams and placements of the parallel build, each once.
Status read_teams(Matrix& x, const Raw& raw) {
  // The list stays empty when the option is absent, which expand takes to mean the inherited
  // environment. parse_thread_list refuses an empty list, so it must not be called then.
  if (!raw.threads.empty()) {
    const Expected<std::vector<int>> counts = parse_thread_list(raw.threads, usable_cpus());
    if (!counts) return counts.error().within("--threads: ");
    x.threads = *counts;
  }
  for (const std::string& item : raw.nested) {
    const Expected<std::pair<int, int>> pair = parse_nested(item);
    if (!pair) return pair.error().within("--nested: ");
    // Pairs keep the order they were given in, and "2,4" and "4,2" are two different teams.
    if (std::find(x.nested.begin(), x.nested.end(), *pair) == x.nested.end())
      x.nested.push_back(*pair);
  }
  // A value given twice would give two settings that cannot be told apart: it runs once.
  for (std::vector<std::string>* list : {&x.binds, &x.places}) {
    // Built by hand rather than with a set, to keep the order of first mention: a,b,a becomes a,b.
    // That order is the one in which add_parallel lays out the settings.
    std::vector<std::string> once;
    for (const std::string& v : *list) {
      if (std::find(once.begin(), once.end(), v) == once.end()) once.push_back(v);
    }
    *list = once;
  }
  return done();
}

// Reads each --build into the matrix in the order given, which matters because the first is the
// one the others are compared with. A name labels its build's settings, so it may be used once
// only. Directories are not compared: two names may point to the same one. Whether the programs
// are there is left to expand.
Status read_builds(Matrix& x, const Raw& raw) {
  for (const std::string& item : raw.builds) {
    const Expected<NamedBuild> named = parse_build(item);
    if (!named) return named.error().within("--build: ");
    const std::string name = named->name;
    if (std::any_of(x.builds.begin(), x.builds.end(),
                    [&](const NamedBuild& b) { return b.name == name; }))
      return Error::usage("--build: the name '" + name + "' is given twice");
    x.builds.push_back(*named);
  }
  return done();
}

// The checks CLI11 cannot make, in the order the options' values are read.
Status check(const CLI::App& app, Options& o, const Raw& raw) {
  // First, because check_from refuses every option the later steps read, --probe among them;
  // nothing is left to do for the matrix.
  if (!o.from.empty()) return check_from(app, o);
  if (o.probe) {
    // Of the matrix only the builds are read in this mode, since check_probe has just refused the
    // teams, the placements and the program paths.
    if (Status s = check_probe(app, o); !s) return s;
    return read_builds(o.matrix, raw);
  }
  // Without --precision the plan keeps the rounds that --runs or its default gave.
  if (app.get_option("--precision")->count()) {
    if (Status s = check_precision(app, o, raw); !s) return s;
  }
  if (Status s = read_teams(o.matrix, raw); !s) return s;
  if (!o.csv_path.empty() && resolved(o.csv_path) == resolved(o.svg_path))
    return Error::usage("--csv and --svg name the same file, " + o.csv_path);
  if (Status s = read_builds(o.matrix, raw); !s) return s;
  // Remembers the options that mean something to the parallel build alone, so that expand can
  // refuse them when --programs leaves it out. Its message names the first in this order, not in
  // the order typed.
  for (const char* name : {"--threads", "--nested", "--bind", "--places"}) {
    if (app.get_option(name)->count()) o.matrix.parallel_only.push_back(name);
  }
  return done();
}

}  // namespace

// There are three outcomes: an Ending where CLI11 stops the command, an error where check refuses
// a value, and an empty optional where the command goes on. CLI11 writes into `o` as it parses, so
// after either of the first two it may be half filled and must not be used.
Expected<std::optional<Ending>> parse_options(int argc, char** argv, Options& o) {
  CLI::App app{
      "Runs shiftmask_serial and shiftmask_omp again and again, interleaved, and "
      "summarises their times beside the machine and the builds: medians and spread, "
      "the shift/mask ratio and the cost per element with 95% intervals, a verdict in "
      "words, the parallel build's speedup and efficiency at each thread setting with 95% "
      "intervals, and warnings where the figures are not to be trusted. With --build, the "
      "programs of several build directories in one series, each build against the first; "
      "Windows programs (.exe) run through Wine."};
  Raw raw;
  // The default paths are set before the options are declared, because capture_default_str copies
  // the value of that moment into the help text.
  o.matrix.serial_path = beside_this_command(argv[0], "shiftmask_serial");
  o.matrix.omp_path = beside_this_command(argv[0], "shiftmask_omp");
  o.probe_path = beside_this_command(argv[0], "shiftmask_probe");
  app.footer(
      "Exit status:\n"
      "  0      done\n"
      "  1      a run failed (without --keep-going; after printing the summary of the\n"
      "         runs that finished), a program had no successful run, or a result\n"
      "         could not be written\n"
      "  2      a usage error: a bad option or value, or a program or output file that\n"
      "         cannot be used, found before any run\n"
      "  128+N  stopped by signal N (SIGINT, SIGTERM, SIGHUP), after printing the\n"
      "         summary of the runs that finished\n");
  add_series_options(app, o, raw);
  add_setting_options(app, o, raw);
  add_program_options(app, o, raw);
  add_output_options(app, o);
  app.set_version_flag("-V,--version", this_build().line(),
                       "Print the version and the commit this was built from, and exit");
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // --help and --version are ParseErrors too, with status 0; every real one is a usage error.
    std::ostringstream out, err;
    // CLI11 has a status of its own for each kind of error; all of them but 0 become exit_usage,
    // as the footer promises. The text goes to strings, so that the caller does the printing.
    const int status = app.exit(e, out, err) == 0 ? 0 : exit_usage;
    return std::optional<Ending>(Ending{status, out.str(), err.str()});
  }
  // Whatever stands in the way of an option's value is a usage error, found before any run.
  if (const Status checked = check(app, o, raw); !checked) return Error::usage(checked.error().why);
  // Empty: nothing ends the command, and `o` is complete.
  return std::optional<Ending>();
}

}  // namespace shiftmask
