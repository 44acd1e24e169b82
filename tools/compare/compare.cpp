// shiftmask_compare: runs the benchmark programs many times, interleaved, and
// turns their reports into a verdict: how much slower the double shift is
// than the mask, and how much the parallel build gains over the serial one.
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "chart.h"
#include "number.h"
#include "output.h"
#include "process.h"
#include "report.h"
#include "stats.h"

namespace {

using shiftmask::Interval;

// One program with one OpenMP environment: a column of the comparison.
struct Setting {
  std::string program;  // "serial" or "omp"
  std::string path;
  std::optional<int> threads;  // OMP_NUM_THREADS for this setting; unset: inherited

  std::string label() const {
    if (program == "serial") return "serial";
    return threads ? "omp x" + std::to_string(*threads) : "omp";
  }
};

struct Run {
  int round = 0;
  std::size_t setting = 0;
  std::optional<shiftmask::Times> times;  // unset: the run failed
  double seconds = 0;
};

struct Spread {
  double median = 0, min = 0, max = 0, mad = 0;
};

// How far the runs got, for the summary's heading.
struct Progress {
  int done = 0, total = 0;
  int interrupted_by = 0;  // the stop signal, if one cut the runs short
};

struct Summary {
  int ok = 0, failed = 0;
  std::optional<Spread> shift, mask;
  std::optional<double> ratio;             // median of the per-run shift/mask ratios
  int ratio_runs = 0;                      // the runs it is drawn from
  int zero_mask_runs = 0;                  // left out of it: their ratio has no finite value
  std::optional<Interval> ratio_interval;  // unset below interval_min_values runs
  std::optional<double> shift_speedup, mask_speedup;  // over the serial build's medians
};

Spread spread(const std::vector<double>& ms) {
  return {shiftmask::median(ms), *std::min_element(ms.begin(), ms.end()),
          *std::max_element(ms.begin(), ms.end()), shiftmask::mad(ms)};
}

std::vector<Summary> summarise(const std::vector<Setting>& settings, const std::vector<Run>& runs) {
  std::vector<Summary> out(settings.size());
  for (std::size_t s = 0; s < settings.size(); s++) {
    std::vector<double> shift, mask, ratios;
    for (const Run& r : runs) {
      if (r.setting != s) continue;
      if (!r.times) {
        out[s].failed++;
        continue;
      }
      out[s].ok++;
      shift.push_back(r.times->shift_ms);
      mask.push_back(r.times->mask_ms);
      if (r.times->mask_ms > 0) {
        ratios.push_back(double(r.times->shift_ms) / r.times->mask_ms);
      } else {
        out[s].zero_mask_runs++;
      }
    }
    if (!shift.empty()) {
      out[s].shift = spread(shift);
      out[s].mask = spread(mask);
    }
    out[s].ratio_runs = int(ratios.size());
    if (!ratios.empty()) out[s].ratio = shiftmask::median(ratios);
    if (ratios.size() >= shiftmask::interval_min_values)
      out[s].ratio_interval = shiftmask::median_interval(ratios);
  }
  const auto serial = std::find_if(settings.begin(), settings.end(),
                                   [](const Setting& s) { return s.program == "serial"; });
  if (serial != settings.end()) {
    const Summary& base = out[std::size_t(serial - settings.begin())];
    for (std::size_t s = 0; s < settings.size(); s++) {
      if (settings[s].program == "serial" || !out[s].shift || !base.shift) continue;
      if (out[s].shift->median > 0)
        out[s].shift_speedup = base.shift->median / out[s].shift->median;
      if (out[s].mask->median > 0) out[s].mask_speedup = base.mask->median / out[s].mask->median;
    }
  }
  return out;
}

// A stop signal is only noted: the handler sets the flag and wakes the wait
// for the running child through a pipe, and the main loop does the rest.
volatile std::sig_atomic_t stop_signal = 0;
int stop_pipe[2] = {-1, -1};

void on_stop_signal(int signo) {
  const int saved_errno = errno;
  stop_signal = signo;
  const char byte = 0;
  (void)!write(stop_pipe[1], &byte, 1);
  errno = saved_errno;
}

struct StopSignal {
  int number;
  const char* name;
};
constexpr StopSignal stop_signals[] = {
    {SIGINT, "SIGINT"}, {SIGTERM, "SIGTERM"}, {SIGHUP, "SIGHUP"}};

bool catch_stop_signals() {
  if (pipe2(stop_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return false;
  struct sigaction action {};
  action.sa_handler = on_stop_signal;
  sigemptyset(&action.sa_mask);
  for (const StopSignal& s : stop_signals) {
    if (sigaction(s.number, &action, nullptr) != 0) return false;
  }
  return true;
}

const char* signal_name(int signo) {
  for (const StopSignal& s : stop_signals) {
    if (s.number == signo) return s.name;
  }
  return "a signal";
}

// ---- Formatting ---------------------------------------------------------------------------------

std::string fixed(std::optional<double> x, int decimals, const char* suffix = "") {
  if (!x) return "-";
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.*f%s", decimals, *x, suffix);
  return buffer;
}

std::string ms(double x) { return shiftmask::exact(x); }

using Table = std::vector<std::vector<std::string>>;  // first row: the header

bool left_aligned(const std::string& header) {
  return header == "program" || header == "runs" || header == "test";
}

void print_table(std::ostream& out, const Table& table, bool markdown) {
  std::vector<std::size_t> width(table[0].size(), 0);
  for (const auto& row : table) {
    for (std::size_t c = 0; c < row.size(); c++) width[c] = std::max(width[c], row[c].size());
  }
  for (std::size_t r = 0; r < table.size(); r++) {
    std::string line = markdown ? "|" : "";
    for (std::size_t c = 0; c < table[r].size(); c++) {
      const std::string& cell = table[r][c];
      const std::string pad(width[c] - cell.size(), ' ');
      const bool text_column = left_aligned(table[0][c]);
      line += (markdown ? " "
               : c      ? "  "
                        : "") +
              (text_column ? cell + pad : pad + cell) + (markdown ? " |" : "");
    }
    while (!markdown && !line.empty() && line.back() == ' ') line.pop_back();
    out << line << "\n";
    if (markdown && r == 0) {
      line = "|";
      for (std::size_t c = 0; c < width.size(); c++) {
        const bool text_column = left_aligned(table[0][c]);
        line += (text_column ? " :" : " ") + std::string(width[c] - 1, '-') +
                (text_column ? " |" : ": |");
      }
      out << line << "\n";
    }
  }
}

const char* test_names[] = {"double bitshift", "bitmask"};
const char* test_keys[] = {"double_bitshift", "bitmask"};

// A field of a summary that may be missing, for the csv and json writers.
std::optional<double> field(const std::optional<Spread>& x, double Spread::*member) {
  return x ? std::optional((*x).*member) : std::nullopt;
}
std::optional<double> field(const std::optional<Interval>& x, double Interval::*member) {
  return x ? std::optional((*x).*member) : std::nullopt;
}

void print_tables(std::ostream& out, const std::vector<Setting>& settings,
                  const std::vector<Summary>& summaries, int runs, const Progress& so_far,
                  bool markdown) {
  Table times = {{"program", "runs", "test", "median ms", "min", "max", "MAD"}};
  Table verdict = {{"program", "shift/mask", "95% interval", "shift speedup", "mask speedup"}};
  for (std::size_t s = 0; s < settings.size(); s++) {
    const Summary& m = summaries[s];
    const std::string count = std::to_string(m.ok) + "/" + std::to_string(m.ok + m.failed);
    const std::optional<Spread> spreads[] = {m.shift, m.mask};
    for (int t = 0; t < 2; t++) {
      const std::optional<Spread>& x = spreads[t];
      times.push_back({t ? "" : settings[s].label(), t ? "" : count, test_names[t],
                       x ? ms(x->median) : "-", x ? ms(x->min) : "-", x ? ms(x->max) : "-",
                       x ? ms(x->mad) : "-"});
    }
    verdict.push_back({settings[s].label(), fixed(m.ratio, 3),
                       m.ratio_interval ? fixed(m.ratio_interval->low, 3) + " to " +
                                              fixed(m.ratio_interval->high, 3)
                                        : "-",
                       fixed(m.shift_speedup, 2, "x"), fixed(m.mask_speedup, 2, "x")});
  }
  const std::string per_program = std::to_string(runs) +
                                  (runs == 1 ? " interleaved run" : " interleaved runs") +
                                  " per program";
  if (so_far.interrupted_by) {
    out << (markdown ? "**Interrupted**" : "INTERRUPTED") << " by "
        << signal_name(so_far.interrupted_by) << " after " << so_far.done << " of " << so_far.total
        << " runs (" << per_program << " asked for); "
        << (markdown ? "the runs that finished" : "milliseconds of the runs that finished");
  } else {
    out << (markdown ? "" : "Milliseconds, ") << per_program;
  }
  out << (markdown ? ":\n\n" : ":\n");
  print_table(out, times, markdown);
  out << "\n"
      << (markdown ? "Verdict (ratio: median of per-run ratios; speedup: serial median / "
                     "parallel median):\n\n"
                   : "Verdict (ratio: median of per-run ratios; speedup over serial):\n");
  print_table(out, verdict, markdown);

  // What the verdict leaves out, and why.
  std::vector<std::string> notes;
  bool too_few_for_interval = false;
  for (std::size_t s = 0; s < settings.size(); s++) {
    const Summary& m = summaries[s];
    if (m.zero_mask_runs)
      notes.push_back(settings[s].label() + ": the ratio is from " + std::to_string(m.ratio_runs) +
                      " of " + std::to_string(m.ok) + " runs; " + std::to_string(m.zero_mask_runs) +
                      " had a mask time of 0 ms, which gives no finite ratio, so it leans low.");
    too_few_for_interval = too_few_for_interval || (m.ratio && !m.ratio_interval);
  }
  if (too_few_for_interval)
    notes.push_back("No 95% interval from fewer than " +
                    std::to_string(shiftmask::interval_min_values) +
                    " runs: the range of so few misses the median more than 5% of the time.");
  for (std::size_t n = 0; n < notes.size(); n++)
    out << (n == 0 || markdown ? "\n" : "") << notes[n] << "\n";
}

std::string json_number(std::optional<double> x) { return x ? shiftmask::exact(*x) : "null"; }

std::string json_string(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char buffer[8];
      std::snprintf(buffer, sizeof buffer, "\\u%04x", c);
      out += buffer;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

void print_json(std::ostream& out, const std::vector<Setting>& settings,
                const std::vector<Summary>& summaries, int runs, const Progress& so_far) {
  out << "{\"runs_per_program\": " << runs << ", \"runs_done\": " << so_far.done
      << ", \"runs_total\": " << so_far.total << ", \"interrupted_by\": "
      << (so_far.interrupted_by ? json_string(signal_name(so_far.interrupted_by)) : "null")
      << ", \"programs\": [";
  for (std::size_t s = 0; s < settings.size(); s++) {
    const Summary& m = summaries[s];
    out << (s ? ",\n  " : "\n  ") << "{\"label\": " << json_string(settings[s].label())
        << ", \"program\": " << json_string(settings[s].program)
        << ", \"path\": " << json_string(settings[s].path) << ", \"threads\": "
        << (settings[s].threads ? std::to_string(*settings[s].threads) : "null")
        << ", \"ok\": " << m.ok << ", \"failed\": " << m.failed;
    const std::optional<Spread> spreads[] = {m.shift, m.mask};
    const std::optional<double> speedups[] = {m.shift_speedup, m.mask_speedup};
    for (int t = 0; t < 2; t++) {
      const std::optional<Spread>& x = spreads[t];
      out << ", \"" << test_keys[t] << "\": ";
      if (!x) {
        out << "null";
        continue;
      }
      out << "{\"median_ms\": " << json_number(x->median) << ", \"min_ms\": " << json_number(x->min)
          << ", \"max_ms\": " << json_number(x->max) << ", \"mad_ms\": " << json_number(x->mad)
          << ", \"speedup\": " << json_number(speedups[t]) << "}";
    }
    out << ", \"shift_mask_ratio\": {\"median\": " << json_number(m.ratio)
        << ", \"low\": " << json_number(field(m.ratio_interval, &Interval::low))
        << ", \"high\": " << json_number(field(m.ratio_interval, &Interval::high))
        << ", \"runs\": " << m.ratio_runs << ", \"zero_mask_runs\": " << m.zero_mask_runs << "}}";
  }
  out << "\n]}\n";
}

void print_csv(std::ostream& out, const std::vector<Setting>& settings,
               const std::vector<Summary>& summaries) {
  out << "program,threads,ok,failed,test,median_ms,min_ms,max_ms,mad_ms,speedup,"
         "shift_mask_ratio,ratio_low,ratio_high,ratio_runs,zero_mask_runs\n";
  for (std::size_t s = 0; s < settings.size(); s++) {
    const Summary& m = summaries[s];
    const std::optional<Spread> spreads[] = {m.shift, m.mask};
    const std::optional<double> speedups[] = {m.shift_speedup, m.mask_speedup};
    const auto cell = [](std::optional<double> v) { return v ? json_number(v) : std::string(); };
    for (int t = 0; t < 2; t++) {
      const std::optional<Spread>& x = spreads[t];
      out << settings[s].program << ","
          << (settings[s].threads ? std::to_string(*settings[s].threads) : "") << "," << m.ok << ","
          << m.failed << "," << test_keys[t] << "," << cell(field(x, &Spread::median)) << ","
          << cell(field(x, &Spread::min)) << "," << cell(field(x, &Spread::max)) << ","
          << cell(field(x, &Spread::mad)) << "," << cell(speedups[t]) << "," << cell(m.ratio) << ","
          << cell(field(m.ratio_interval, &Interval::low)) << ","
          << cell(field(m.ratio_interval, &Interval::high)) << "," << m.ratio_runs << ","
          << m.zero_mask_runs << "\n";
    }
  }
}

std::string chart(const std::vector<Setting>& settings, const std::vector<Summary>& summaries) {
  std::vector<shiftmask::BarGroup> groups;
  for (std::size_t s = 0; s < settings.size(); s++) {
    const Summary& m = summaries[s];
    if (!m.shift) continue;
    groups.push_back({settings[s].label(),
                      {{m.shift->median, m.shift->min, m.shift->max},
                       {m.mask->median, m.mask->min, m.mask->max}}});
  }
  return shiftmask::bar_chart_svg("shiftmask: milliseconds per test",
                                  {"double bitshift", "bitmask"}, groups, "milliseconds");
}

// ---- Running ------------------------------------------------------------------------------------

std::string duration(double seconds) {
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

// Exit statuses, as --help lists them: a failed run or write, and every usage
// error, CLI11's own included.
constexpr int exit_failed = 1, exit_usage = 2;

// CLI11's Range calls a value that is no number at all "not in range"; this says what it is.
template <typename T>
CLI::Validator number_kind(const std::string& kind) {
  return CLI::Validator(
      [kind](std::string& text) {
        T value{};
        const char* end = text.data() + text.size();
        const auto [stop, error] = std::from_chars(text.data(), end, value);
        return error == std::errc() && stop == end ? std::string() : text + " is not " + kind;
      },
      "", "");
}

std::string time_left(double seconds) {
  return seconds < 0.5 ? "under 1s left" : "about " + duration(seconds) + " left";
}

std::string beside_this_command(const char* argv0, const std::string& name) {
  char self[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  std::string path = n > 0 ? std::string(self, std::size_t(n)) : std::string(argv0);
  const std::size_t slash = path.rfind('/');
  return (slash == std::string::npos ? std::string(".") : path.substr(0, slash)) + "/" + name;
}

std::string indented(const std::string& text) {
  std::string out;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) out += "  | " + line + "\n";
  return out.empty() ? "  | (nothing)\n" : out;
}

// Why a run does not count, or nothing if it does.
std::optional<std::string> failure(const shiftmask::Outcome& o, double timeout,
                                   const shiftmask::Parsed& parsed) {
  if (!o.started) return "could not be started: " + o.error;
  if (o.timed_out) return "killed after the time limit of " + shiftmask::exact(timeout) + " s";
  if (o.signal) return "killed by signal " + std::to_string(o.signal);
  if (o.exit_code != 0) return "exited with status " + std::to_string(o.exit_code);
  if (!parsed.times) return "output does not parse: " + parsed.error;
  return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{
      "Runs shiftmask_serial and shiftmask_omp again and again, interleaved, and "
      "summarises their times: medians and spread, the shift/mask ratio with a "
      "95% interval, and the parallel build's speedup."};
  int runs = 10;
  std::vector<std::string> programs = {"serial", "omp"};
  std::vector<int> threads;
  std::string serial_path = beside_this_command(argv[0], "shiftmask_serial");
  std::string omp_path = beside_this_command(argv[0], "shiftmask_omp");
  double timeout = 0;
  bool keep_going = false;
  std::string format = "text", csv_path, svg_path;

  app.footer(
      "Exit status:\n"
      "  0      done\n"
      "  1      a run failed (without --keep-going), a program had no successful run,\n"
      "         or a result could not be written\n"
      "  2      a usage error: a bad option or value, or a program or output file that\n"
      "         cannot be used, found before any run\n"
      "  128+N  stopped by signal N (SIGINT, SIGTERM, SIGHUP), after printing the\n"
      "         summary of the runs that finished\n");
  app.add_option("-n,--runs", runs, "Runs of each program and thread setting")
      ->check(number_kind<int>("a whole number"))
      ->check(CLI::Range(1, 1000000))
      ->capture_default_str();
  app.add_option("--programs", programs, "Which programs to run")
      ->delimiter(',')
      ->check(CLI::IsMember({"serial", "omp"}))
      ->capture_default_str();
  app.add_option("--threads", threads,
                 "OMP_NUM_THREADS values for the parallel build, e.g. 1,2,4,16 "
                 "(default: the inherited environment)")
      ->delimiter(',')
      ->check(number_kind<int>("a whole number"))
      ->check(CLI::Range(1, 4096));
  app.add_option("--serial", serial_path, "Path of shiftmask_serial")->capture_default_str();
  app.add_option("--omp", omp_path, "Path of shiftmask_omp")->capture_default_str();
  app.add_option("--timeout", timeout, "Kill a run after this many seconds; it counts as failed")
      ->check(number_kind<double>("a number"))
      ->check(CLI::Range(0.001, 1e6));
  app.add_flag("--keep-going", keep_going, "Carry on past failed runs");
  app.add_option("--format", format, "How to print the summary")
      ->check(CLI::IsMember({"text", "markdown", "csv", "json"}))
      ->capture_default_str();
  app.add_option("--csv", csv_path, "Write one row per run to this file");
  app.add_option("--svg", svg_path, "Write a chart of the medians and their spread to this file");
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // --help is a ParseError too, with status 0; every real one is a usage error.
    return app.exit(e) == 0 ? 0 : exit_usage;
  }
  for (std::size_t t = 0; t < threads.size(); t++) {
    if (std::count(threads.begin(), threads.begin() + long(t), threads[t]) != 0) {
      std::cerr << "shiftmask_compare: --threads: " << threads[t]
                << " is given twice; its two rows could not be told apart\n";
      return exit_usage;
    }
  }
  if (!csv_path.empty() && shiftmask::resolved(csv_path) == shiftmask::resolved(svg_path)) {
    std::cerr << "shiftmask_compare: --csv and --svg name the same file, " << csv_path << "\n";
    return exit_usage;
  }

  std::vector<Setting> settings;
  for (const std::string& p : {std::string("serial"), std::string("omp")}) {
    if (std::find(programs.begin(), programs.end(), p) == programs.end()) continue;
    const std::string& path = p == "serial" ? serial_path : omp_path;
    struct stat st {};
    const int error = stat(path.c_str(), &st) != 0      ? errno
                      : S_ISDIR(st.st_mode)             ? EISDIR
                      : access(path.c_str(), X_OK) != 0 ? errno
                                                        : 0;
    if (error) {
      std::cerr << "shiftmask_compare: " << path << ": " << std::strerror(error)
                << " (not an executable program; name another with --" << p << ")\n";
      return exit_usage;
    }
    if (p == "serial" || threads.empty()) {
      settings.push_back({p, path, std::nullopt});
    } else {
      for (const int t : threads) settings.push_back({p, path, t});
    }
  }
  if (!threads.empty() && std::find(programs.begin(), programs.end(), "omp") == programs.end()) {
    std::cerr << "shiftmask_compare: --threads applies to the parallel build, which --programs "
                 "leaves out\n";
    return exit_usage;
  }

  // Open the output files first: a long measurement must not be lost to a bad path.
  shiftmask::OutputFile csv_file, svg_file;
  for (auto [path, file] : {std::pair{&csv_path, &csv_file}, std::pair{&svg_path, &svg_file}}) {
    if (!path->empty() && !file->open(*path)) {
      std::cerr << "shiftmask_compare: cannot write " << file->error() << "\n";
      return exit_usage;
    }
  }
  if (csv_file.is_open() &&
      !csv_file.write("round,program,threads,ok,double_bitshift_ms,bitmask_ms,seconds\n")) {
    std::cerr << "shiftmask_compare: cannot write " << csv_file.error() << "\n";
    return exit_usage;
  }
  if (!catch_stop_signals()) {
    std::cerr << "shiftmask_compare: cannot catch stop signals: " << std::strerror(errno) << "\n";
    return exit_failed;
  }

  const bool progress = isatty(STDERR_FILENO);
  const auto began = std::chrono::steady_clock::now();
  const int total = runs * int(settings.size());
  std::vector<Run> done;
  bool stopped = false;
  bool csv_broken = false;  // a row could not be written: the measurement is worth finishing
  int interrupted_by = 0;   // the stop signal that cut the runs short
  for (int round = 1; round <= runs && !stopped && !interrupted_by; round++) {
    for (std::size_t s = 0; s < settings.size() && !stopped; s++) {
      if ((interrupted_by = stop_signal) != 0) break;
      const double spent =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
      if (progress) {
        const int finished = int(done.size());
        std::cerr << "\r\033[Krun " << finished + 1 << "/" << total << " (" << settings[s].label()
                  << "), " << duration(spent) << " spent"
                  << (finished ? ", " + time_left(spent / finished * (total - finished)) : "")
                  << std::flush;
      }
      shiftmask::Child child{{settings[s].path}, {}};
      if (settings[s].threads)
        child.env.push_back("OMP_NUM_THREADS=" + std::to_string(*settings[s].threads));
      child.input = shiftmask::Child::Input::null;  // the pause must not wait
      child.timeout_seconds = timeout;
      child.cancel_fd = stop_pipe[0];
      const shiftmask::Outcome o = shiftmask::run(child);
      if (o.cancelled) {
        interrupted_by = stop_signal;  // the run in progress does not count
        break;
      }
      const shiftmask::Parsed parsed = shiftmask::parse_report(o.out);
      const std::optional<std::string> why = failure(o, timeout, parsed);

      done.push_back({round, s, why ? std::nullopt : parsed.times, o.seconds});
      if (csv_file.is_open() && !csv_broken) {
        const Run& r = done.back();
        const std::string row =
            std::to_string(r.round) + "," + settings[s].program + "," +
            (settings[s].threads ? std::to_string(*settings[s].threads) : "") + "," +
            (r.times ? "1" : "0") + "," + (r.times ? std::to_string(r.times->shift_ms) : "") + "," +
            (r.times ? std::to_string(r.times->mask_ms) : "") + "," + fixed(r.seconds, 3) + "\n";
        // The first row replaces an older file; each row is on disk as soon as its run ends.
        if (!csv_file.write(row) || (done.size() == 1 && !csv_file.replace())) {
          if (progress) std::cerr << "\r\033[K";
          std::cerr << "shiftmask_compare: cannot write " << csv_file.error()
                    << "; the runs go on without it\n";
          csv_broken = true;
        }
      }
      if (why) {
        if (progress) std::cerr << "\r\033[K";
        std::cerr << "shiftmask_compare: run " << round << " of " << settings[s].label()
                  << " failed: " << *why << "\nits standard output:\n"
                  << indented(o.out) << "its standard error:\n"
                  << indented(o.err);
        stopped = !keep_going;
      }
    }
  }
  if (progress) std::cerr << "\r\033[K" << std::flush;

  if (interrupted_by) {
    std::cerr << "shiftmask_compare: interrupted by " << signal_name(interrupted_by)
              << "; the summary covers the " << done.size() << " of " << total
              << " runs that finished\n";
  } else if (stopped) {
    std::cerr << "shiftmask_compare: stopped at the first failed run (--keep-going carries on)\n";
    return exit_failed;
  }

  const std::vector<Summary> summaries = summarise(settings, done);
  const Progress so_far{int(done.size()), total, interrupted_by};
  std::ostringstream summary;
  if (format == "json") {
    print_json(summary, settings, summaries, runs, so_far);
  } else if (format == "csv") {
    print_csv(summary, settings, summaries);
  } else {
    print_tables(summary, settings, summaries, runs, so_far, format == "markdown");
  }
  bool written = !csv_broken;
  const std::string text = summary.str();
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0) {
    std::cerr << "shiftmask_compare: cannot write the summary to standard output: "
              << std::strerror(errno) << "\n";
    written = false;
  }
  if (svg_file.is_open() && (!svg_file.write(chart(settings, summaries)) || !svg_file.replace())) {
    std::cerr << "shiftmask_compare: cannot write " << svg_file.error() << "\n";
    written = false;
  }
  if (interrupted_by) return 128 + interrupted_by;
  if (!written) return exit_failed;

  int status = 0;
  for (std::size_t s = 0; s < settings.size(); s++) {
    if (summaries[s].ok == 0) {
      std::cerr << "shiftmask_compare: " << settings[s].label() << " had no successful run\n";
      status = exit_failed;
    }
  }
  return status;
}
