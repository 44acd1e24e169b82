// The summary as text or markdown: the context, the builds, the tables, the
// verdicts, and the warnings last.
#include <algorithm>
#include <set>

#include "model/number.h"
#include "report/calibration_report.h"
#include "report/reporter.h"
#include "report/words.h"

namespace shiftmask {
namespace {

using Table = std::vector<std::vector<std::string>>;  // first row: the header

// The header's text alone decides a column's alignment, for the cells and for markdown's alignment
// line alike. Renaming a header in a table below without changing it here moves that column to the
// right.
bool left_aligned(const std::string& header) {
  return header == "program" || header == "runs" || header == "test" || header == "sizes" ||
         header == "build" || header == "figure";
}

// One row, each cell padded to its column's width: text to the left, figures to the right.
std::string table_line(const Table& table, std::size_t r, const std::vector<std::size_t>& width,
                       bool markdown) {
  // Text rows have no border, and lose their trailing spaces at the end, which a blank or
  // left-aligned last cell would leave.
  std::string line = markdown ? "|" : "";
  for (std::size_t c = 0; c < table[r].size(); c++) {
    const std::string& cell = table[r][c];
    // The width must be at least the cell's size, since the unsigned subtraction would wrap round
    // to a huge pad; print_table passes the widest cell of the column.
    const std::string pad(width[c] - cell.size(), ' ');
    // Two spaces between columns in text, none before the first; in markdown one space after the
    // bar.
    const std::string gap = markdown ? " " : c ? "  " : "";
    line += gap + (left_aligned(table[0][c]) ? cell + pad : pad + cell) + (markdown ? " |" : "");
  }
  while (!markdown && !line.empty() && line.back() == ' ') line.pop_back();
  return line + "\n";
}

// Markdown's line under the header, which aligns each column.
std::string alignment_line(const Table& table, const std::vector<std::size_t>& width) {
  std::string line = "|";
  for (std::size_t c = 0; c < width.size(); c++) {
    const bool text_column = left_aligned(table[0][c]);
    // The colon takes one place of the width, so a column of width 5 gets four dashes and the line
    // is as long as the rows. A width of 0 would wrap round here; the headers are what keep it at
    // 1 or more.
    line +=
        (text_column ? " :" : " ") + std::string(width[c] - 1, '-') + (text_column ? " |" : ": |");
  }
  return line + "\n";
}

// Two passes, because a row can't be padded before the widest cell of its columns is known. The
// table needs its header row, and no row may have more cells than the header, which sizes `width`.
void print_table(std::ostream& out, const Table& table, bool markdown) {
  std::vector<std::size_t> width(table[0].size(), 0);
  for (const auto& row : table) {
    for (std::size_t c = 0; c < row.size(); c++) width[c] = std::max(width[c], row[c].size());
  }
  for (std::size_t r = 0; r < table.size(); r++) {
    out << table_line(table, r, width, markdown);
    if (markdown && r == 0) out << alignment_line(table, width);
  }
}

// Uses a unit only where it divides exactly, so nothing is rounded: 33554432 is "32 MiB", 1572864
// is "1536 KiB" and 1500 stays "1500 bytes". MiB must be tried first, since its multiples are
// multiples of a KiB too.
std::string bytes(std::int64_t n) {
  if (n >= (1 << 20) && n % (1 << 20) == 0) return std::to_string(n >> 20) + " MiB";
  if (n >= (1 << 10) && n % (1 << 10) == 0) return std::to_string(n >> 10) + " KiB";
  return std::to_string(n) + " bytes";
}

// The averages over one, five and fifteen minutes, in the order that the line in machine_lines
// announces.
std::string load(const std::optional<LoadAverage>& l) {
  if (!l) return "unknown";
  return fixed(l->one, 2) + " " + fixed(l->five, 2) + " " + fixed(l->fifteen, 2);
}

// `scale` converts both ends to another unit before rounding, as cost_table does for cycles. It
// must be positive, or the ends would change places.
std::string interval(const std::optional<Interval>& i, int decimals, double scale = 1) {
  return i ? fixed(i->low * scale, decimals) + " to " + fixed(i->high * scale, decimals) : "-";
}

// A heading: bold in markdown, followed by a blank line there.
std::string heading(const std::string& text, bool markdown) {
  return markdown ? "**" + text + "**\n\n" : text + "\n";
}

// A list: bullets in markdown, indented in text.
void print_list(std::ostream& out, const std::vector<std::string>& items, bool markdown) {
  for (const std::string& item : items) out << (markdown ? "- " : "  ") << item << "\n";
}

// The caches, and which holds each array size the programs were built with.
std::string caches_words(const Findings& r) {
  const Context& c = r.context;
  if (c.caches.empty()) return "unknown";
  std::string caches;
  for (const Cache& cache : c.caches)
    caches += (caches.empty() ? "" : ", ") + cache.name() + " " + bytes(cache.bytes);
  // A set, so settings built with the same size share one phrase, and the sizes come out in rising
  // order. An element counts as 4 bytes: 1048576 elements are the 4194304-byte array.
  std::set<std::int64_t> arrays;
  for (const Setting& s : r.settings) arrays.insert(s.build.sizes.elements * 4);
  for (const std::int64_t a : arrays) {
    const std::optional<Cache> holder = cache_holding(c.caches, a);
    caches += "; the " + std::to_string(a) + "-byte array fits in " +
              (holder ? holder->name() : std::string("no cache"));
  }
  return caches;
}

// "CPU AMD EPYC, 16 logical CPUs (...), clock 2000 MHz nominal (/proc/cpuinfo)".
std::string cpu_line(const Context& c) {
  // The affinity note needs a count that is known, so not 0, and that differs from the machine's
  // own.
  const bool some_usable = c.usable_cpus && c.usable_cpus != c.logical_cpus;
  return "CPU " +
         shown_model_name(machine_words(c, &Context::cpu_model, &RecordedText::cpu_model)) + ", " +
         std::to_string(c.logical_cpus) + " logical CPUs" +
         (some_usable ? " (this command may run on " + std::to_string(c.usable_cpus) +
                            " of them: its CPU affinity)"
                      : std::string()) +
         ", clock " +
         (c.cpu_mhz
              ? fixed(c.cpu_mhz, 0) + " MHz nominal (" + clock_source_words(c.cpu_mhz_source) + ")"
              : std::string("unknown"));
}

std::vector<std::string> machine_lines(const Findings& r) {
  const Context& c = r.context;
  // Pairs a field of the context with the list of the same text as the runs recorded it, so a line
  // below names the two together and machine_words chooses the wording.
  const auto words = [&](std::string Context::*field, std::vector<std::string> RecordedText::*rec) {
    return machine_words(c, field, rec);
  };
  // The fixed lines come first in the code; the two blocks after them add lines that depend on how
  // the series was run. A value that is absent reads "unknown", so its line keeps its place.
  std::vector<std::string> lines = {
      (c.from_files.empty() ? "date " : "as the runs read record it: date ") +
          words(&Context::date, &RecordedText::date) + ", host " +
          words(&Context::host, &RecordedText::host),
      "OS " + words(&Context::os, &RecordedText::os) + ", " +
          words(&Context::kernel, &RecordedText::kernel),
      cpu_line(c),
      "processor " + identity_words(c.cpu),
      "caches " + caches_words(r),
      "frequency governor " + c.governor.value_or("unknown"),
      "the runs' accounting: " + accounting_words(r.accounting_total),
      "load average (1, 5, 15 min) " + load(c.load_start) + " before the first run, " +
          load(c.load_end) + " after the last; other work " +
          (c.other_cpus ? fixed(c.other_cpus, 2) + " CPUs on average during the runs"
                        : std::string("unknown")),
  };
  if (c.wine)
    lines.push_back("Wine " + c.wine->version + " (" + c.wine->path +
                    ") ran the Windows programs, in the prefix " + c.wine->prefix +
                    (c.wine->prefix_made ? ", made" : ", readied") + " in " +
                    fixed(c.wine->ready_seconds, 1) + " s before the first run");
  if (!c.from_files.empty()) {
    std::string files;
    for (const std::string& f : c.from_files) files += (files.empty() ? "" : ", ") + f;
    // Inserted at the front, so the reader learns that the figures come from files before reading
    // the date and host, which then describe the recorded runs.
    lines.insert(lines.begin(),
                 "runs read from " + files + " (--from), not run now" +
                     (r.seed ? "; their rounds were shuffled with seed " + std::to_string(*r.seed)
                             : std::string()));
  }
  return lines;
}

void print_context(std::ostream& out, const Findings& r, bool markdown) {
  out << heading("Machine:", markdown);
  print_list(out, machine_lines(r), markdown);
  out << "\n" << heading("Programs:", markdown);
  std::vector<std::string> programs;
  for (const Setting& s : r.settings) {
    // An empty environment is printed as "none", so it can't be taken for a line cut off.
    const std::string env = joined(s.omp_env);
    programs.push_back(s.label() + ": " + s.path + (s.under_wine ? ", run through Wine" : "") +
                       "; build " + describe(s.build) + "; OpenMP environment " +
                       (env.empty() ? "none" : env));
  }
  print_list(out, programs, markdown);
  out << "\n";
}

// A setting's two rows in the table across builds; `label`: whether its rows are the first
// of its like settings, which name them.
void add_build_rows(Table& table, const Findings& r, std::size_t s, bool label) {
  // The first build is the base of the comparison, so `builds` must not be empty.
  const std::string& first = r.builds[0].name;
  const Summary& m = r.summaries[s];
  const bool base = r.settings[s].build_name == first;
  for (const Test t : both_tests) {
    // The second row is the mask's. It leaves blank the cells that belong to the setting as a
    // whole: the label, the build, the runs and the shift/mask ratio.
    const bool second = t != Test::shift;
    const std::optional<PairedRatio>& q = m.to_first[t];
    // "base" marks the first build's own rows, and "-" a build that has no paired ratio for this
    // test.
    const std::string to_first = base ? "base" : q ? fixed(q->median, 3) : "-";
    // The cells must stay in the order of the header in print_across_builds, ten in all. A build
    // without a ratio shows 0 pairs, while the base shows "-", as it is compared with nothing.
    table.push_back({label && !second ? r.settings[s].label_within_build() : "",
                     second ? "" : r.settings[s].build_name, test_name(t),
                     second ? "" : std::to_string(m.ok) + "/" + std::to_string(m.ok + m.failed),
                     m.spread[t] ? exact(m.spread[t]->median) : "-",
                     base ? "-" : std::to_string(q ? q->pairs : 0), to_first,
                     q ? interval(q->interval, 3) : "-", second ? "" : fixed(m.ratio, 3),
                     fixed(m.ns[t], 3)});
  }
}

// Each setting of each build beside the like setting of the first build: per test, the median
// time and its ratio to the first build's, paired by round; the shift/mask ratio; the cost.
void print_across_builds(std::ostream& out, const Findings& r, bool markdown) {
  const std::string& first = r.builds[0].name;
  Table table = {{"program", "build", "test", "runs", "median ms", "pairs", "to " + first,
                  "95% interval", "shift/mask", "ns per element"}};
  for (const Setting& like : r.settings) {
    // Only the first build's settings open a group, and the inner loop gathers the settings like
    // it from all builds. A setting with no like in the first build therefore has no rows here.
    if (like.build_name != first) continue;
    // Set once a row of the group is printed, so that the label stands on the group's first row
    // and the later builds leave it blank.
    bool named = false;
    for (std::size_t s = 0; s < r.settings.size(); s++) {
      if (!alike(r.settings[s], like)) continue;
      add_build_rows(table, r, s, !named);
      named = true;
    }
  }
  out << "\n"
      << heading("Each build against " + first +
                     ", the first (per test: the median of the per-round ratios of its time to " +
                     first + "'s, with its 95% interval, none from fewer than " +
                     std::to_string(interval_min_values) + " pairs):",
                 markdown);
  print_table(out, table, markdown);
}

// Successful runs over successful and failed ones: nine good runs and one failure give "9/10".
std::string count(const Summary& m) {
  return std::to_string(m.ok) + "/" + std::to_string(m.ok + m.failed);
}

// Two rows per setting, the shift's and the mask's. A setting without a successful run keeps its
// rows, with dashes for the times, so its "0/10" is still seen.
Table times_table(const Findings& r) {
  Table table = {{"program", "runs", "test", "median ms", "min", "max", "MAD"}};
  for (std::size_t s = 0; s < r.settings.size(); s++) {
    const Summary& m = r.summaries[s];
    for (const Test t : both_tests) {
      // The program and its runs go on the shift's row only, which reads well as long as
      // `both_tests` lists the shift first.
      const bool first = t == Test::shift;
      const std::optional<Spread>& x = m.spread[t];
      table.push_back({first ? r.settings[s].label() : "", first ? count(m) : "", test_name(t),
                       x ? exact(x->median) : "-", x ? exact(x->min) : "-", x ? exact(x->max) : "-",
                       x ? exact(x->mad) : "-"});
    }
  }
  return table;
}

Table ratio_table(const Findings& r) {
  Table table = {{"program", "shift/mask", "95% interval"}};
  for (std::size_t s = 0; s < r.settings.size(); s++) {
    const Summary& m = r.summaries[s];
    table.push_back({r.settings[s].label(), fixed(m.ratio, 3), interval(m.ratio_interval, 3)});
  }
  return table;
}

// The pairs, the speedup and the efficiency of one test, each with its interval.
std::vector<std::string> speedup_cells(const std::optional<Speedup>& g) {
  // Five cells in either case, to fill the last five columns of speedup_table. Without a speedup
  // the pairs read "0" and the rest are dashes.
  if (!g) return {"0", "-", "-", "-", "-"};
  return {std::to_string(g->ratio.pairs), fixed(g->ratio.median, 2, "x"),
          interval(g->ratio.interval, 2), fixed(g->efficiency, 2),
          interval(g->efficiency_interval, 2)};
}

// The header has eight columns: three filled here and five from speedup_cells.
Table speedup_table(const Findings& r) {
  Table table = {{"program", "threads", "test", "pairs", "speedup", "95% interval", "efficiency",
                  "95% interval"}};
  for (std::size_t s = 0; s < r.settings.size(); s++) {
    // A serial setting is what the others are measured against, so it has no row. If all settings
    // are serial, only the header is left, and print_tables then leaves the table out.
    if (r.settings[s].serial()) continue;
    const std::optional<int> team = r.settings[s].team();
    for (const Test t : both_tests) {
      // The program and its threads only on its first row.
      const bool first = t == Test::shift;
      std::vector<std::string> row = {first ? r.settings[s].label() : "",
                                      first ? (team ? std::to_string(*team) : "-") : "",
                                      test_name(t)};
      // The range loop keeps the returned vector alive until it ends, so its cells can be moved
      // out.
      for (std::string& cell : speedup_cells(r.summaries[s].speedup[t]))
        row.push_back(std::move(cell));
      table.push_back(std::move(row));
    }
  }
  return table;
}

// Nanoseconds, and cycles at the nominal clock where it is known.
Table cost_table(const Findings& r) {
  const std::optional<double> mhz = r.context.cpu_mhz;
  Table table = {{"program", "sizes", "shift ns", "mask ns", "shift - mask ns", "95% interval"}};
  // The two cycle columns hang on the nominal clock. The same test guards the cells below, and the
  // two must agree or the rows and the header would differ in length.
  if (mhz) {
    table[0].push_back("cycles");
    table[0].push_back("95% interval");
  }
  for (std::size_t s = 0; s < r.settings.size(); s++) {
    const Summary& m = r.summaries[s];
    const Sizes& sizes = r.settings[s].build.sizes;
    table.push_back({r.settings[s].label(),
                     std::to_string(sizes.elements) + " x " + std::to_string(sizes.passes) +
                         (sizes.recorded ? "" : " (assumed)"),
                     fixed(m.ns[Test::shift], 3), fixed(m.ns[Test::mask], 3),
                     fixed(m.difference_ns, 3), interval(m.difference_interval, 3)});
    if (mhz) {
      // Nanoseconds times MHz over 1000 are cycles: 0.25 ns at 2000 MHz is 0.5 cycles. An absent
      // difference stays absent instead of becoming 0.
      table.back().push_back(
          fixed(m.difference_ns ? std::optional(*m.difference_ns * *mhz / 1000) : std::nullopt, 2));
      // The factor is the same as for the cycles above, so the interval is in the same unit as its
      // figure.
      table.back().push_back(interval(m.difference_interval, 2, *mhz / 1000));
    }
  }
  return table;
}

// The ratios left out for a mask time of 0 ms.
void zero_mask_notes(const Findings& r, std::vector<std::string>& notes) {
  for (std::size_t s = 0; s < r.settings.size(); s++) {
    const Summary& m = r.summaries[s];
    // A note appears only for a setting that lost ratios this way.
    if (!m.zero_mask_runs) continue;
    // Only a ratio that would have been infinite pulls the median down by its absence; 0/0 is
    // no ratio at all, and says nothing either way.
    const int infinite = m.zero_mask_runs - m.zero_both_runs;
    // With 3 mask times of 0, one of them with a shift time of 0 as well, `infinite` is 2 and the
    // words are "(1 of them for the shift too)". If all 3 were 0 for both tests, the count is
    // dropped.
    const std::string both =
        m.zero_both_runs == 0 ? ""
        : infinite == 0       ? " (for the shift too)"
                        : " (" + std::to_string(m.zero_both_runs) + " of them for the shift too)";
    // For 10 runs with those 3 left out: "the ratio is from 7 of 10 runs; 3 had a mask time of 0
    // ms". It is said to lean low only if at least one ratio would have been infinite.
    notes.push_back(r.settings[s].label() + ": the ratio is from " + std::to_string(m.ratio_runs) +
                    " of " + std::to_string(m.ok) + " runs; " + std::to_string(m.zero_mask_runs) +
                    " had a mask time of 0 ms" + both +
                    (infinite ? ", which gives no finite ratio, so it leans low."
                              : ", which gives no ratio at all."));
  }
}

// The speedups left out for a parallel time of 0 ms.
void zero_parallel_notes(const Findings& r, std::vector<std::string>& notes) {
  for (std::size_t s = 0; s < r.settings.size(); s++) {
    const Summary& m = r.summaries[s];
    for (const Test t : both_tests) {
      // The rounds left out are counted by subtraction: 10 paired rounds and 8 pairs in the ratio
      // make 2. With no speedup at all, all the paired rounds count as left out; with no paired
      // rounds the result is 0 and there is no note.
      const int zero = m.paired_rounds - (m.speedup[t] ? m.speedup[t]->ratio.pairs : 0);
      if (zero == 0) continue;
      notes.push_back(r.settings[s].label() + ": the " + test_name(t) + " speedup is from " +
                      std::to_string(m.paired_rounds - zero) + " of " +
                      std::to_string(m.paired_rounds) + " paired rounds; " + std::to_string(zero) +
                      " had a parallel time of 0 ms, which gives no finite speedup, so it leans "
                      "low.");
    }
  }
}

// The ratios to the first build left out for a time of 0 ms in it.
void zero_first_build_notes(const Findings& r, std::vector<std::string>& notes) {
  for (std::size_t s = 0; s < r.settings.size(); s++) {
    for (const Test t : both_tests) {
      const std::optional<PairedRatio>& q = r.summaries[s].to_first[t];
      if (!q || q->zero_time_pairs == 0) continue;
      // `pairs` leaves these rounds out, so the total is the sum of both: 7 pairs and 1 round of 0
      // ms read "from 7 of 8 paired rounds".
      const int zero = q->zero_time_pairs;
      notes.push_back(r.settings[s].label() + ": the " + test_name(t) + " ratio to " +
                      r.builds[0].name + " is from " + std::to_string(q->pairs) + " of " +
                      std::to_string(q->pairs + zero) + " paired rounds; " + std::to_string(zero) +
                      " had a time of 0 ms in " + r.builds[0].name +
                      ", which gives no finite ratio.");
    }
  }
}

// What the figures leave out: runs and rounds with a time of 0 ms.
std::vector<std::string> left_out(const Findings& r) {
  // The notes follow the order in which the tables are printed: the ratio, the speedup, then the
  // comparison of builds.
  std::vector<std::string> notes;
  zero_mask_notes(r, notes);
  zero_parallel_notes(r, notes);
  zero_first_build_notes(r, notes);
  return notes;
}

// Shared by the heading of the times and the line on a series cut short, so both word the count
// alike.
std::string interleaved_runs(int n) {
  return std::to_string(n) + (n == 1 ? " interleaved run" : " interleaved runs") + " per program";
}

// Whether the series ended before its plan did: by a stop signal, or at a failed run.
bool cut_short(const SeriesOutcome& series) {
  // `interrupted_by` is the signal's number, 0 where none came.
  return series.interrupted_by || series.stop == StopReason::failed_run;
}

void print_interrupted(std::ostream& out, const SeriesOutcome& series, bool markdown) {
  if (!cut_short(series)) return;
  // Goes before both counts below: with a precision set, they are the most the series would run,
  // not a fixed plan.
  const std::string up_to = series.precision ? "up to " : "";
  const std::optional<RunName>& f = series.failed_run;
  // A signal takes precedence: if the series also had a failed run, only the interruption is
  // named.
  if (!series.interrupted_by)
    out << (markdown ? "**Stopped**" : "STOPPED") << " by a failed run"
        << (f ? ", " + run_name(f->setting, f->round, f->counted) + "," : std::string());
  else
    out << (markdown ? "**Interrupted**" : "INTERRUPTED") << " by "
        << signal_name(series.interrupted_by);
  // On Windows this can read "INTERRUPTED by Ctrl-C after 7 of 20 runs (10 interleaved runs per
  // program asked for)".
  out << " after " << series.runs_done << " of " << up_to << series.runs_total << " runs (" << up_to
      << interleaved_runs(series.runs_asked) << " asked for)" << (markdown ? "\n\n" : "\n");
}

std::string times_heading(const SeriesOutcome& series, bool markdown) {
  const int w = series.warmup_rounds;
  const std::string warmup = w ? " (after " + std::to_string(w) +
                                     (w == 1 ? " warm-up round" : " warm-up rounds") + ", left out)"
                               : "";
  // A series cut short may have stopped within a round, leaving programs with different numbers of
  // runs, so the heading gives no count; the table's runs column does.
  if (cut_short(series)) return "Milliseconds of the runs that finished" + warmup + ":";
  // Reads "Milliseconds, 10 interleaved runs per program (after 1 warm-up round, left out):" in
  // text; markdown starts at the count.
  return (markdown ? "" : "Milliseconds, ") + interleaved_runs(series.rounds) + warmup + ":";
}

void print_tables(std::ostream& out, const Findings& r, bool markdown) {
  out << heading(times_heading(r.series, markdown), markdown);
  print_table(out, times_table(r), markdown);
  out << "\n" << heading("Shift/mask ratio (median of per-run ratios):", markdown);
  print_table(out, ratio_table(r), markdown);
  const Table speedups = speedup_table(r);
  const bool serial_ran = std::any_of(r.settings.begin(), r.settings.end(),
                                      [](const Setting& s) { return s.serial(); });
  // A speedup needs a serial setting to compare with and at least one row; a size of 1 is the
  // header alone.
  if (serial_ran && speedups.size() > 1) {
    out << "\n"
        << heading(
               "Speedup over the serial build (median of per-round serial time / parallel "
               "time; no 95% interval from fewer than " +
                   std::to_string(interval_min_values) +
                   " pairs) and efficiency (speedup / threads):",
               markdown);
    print_table(out, speedups, markdown);
  }
  const std::optional<double> mhz = r.context.cpu_mhz;
  // Cycles are mentioned on the same condition that adds their columns in cost_table, so the
  // heading and the table agree.
  out << "\n"
      << heading("Cost per element update, in nanoseconds" +
                     (mhz ? "; cycles at the nominal clock of " + fixed(mhz, 0) + " MHz" : "") +
                     " (shift - mask: median of per-run differences):",
                 markdown);
  print_table(out, cost_table(r), markdown);
  // With fewer than two builds there is nothing to compare, and print_across_builds reads the
  // first build without checking that there is one.
  if (r.builds.size() >= 2) print_across_builds(out, r, markdown);
}

// With --calibrate: a table per setting, and the calibrated verdicts.
void print_calibration(std::ostream& out, const Findings& r, bool markdown) {
  // The calibrations and the calibrated verdicts are read by the setting's index, so both lists
  // must run parallel to the settings. print_text calls this only where there are calibrations.
  for (std::size_t s = 0; s < r.settings.size(); s++) {
    out << "\n"
        << heading("Calibration of " + r.settings[s].label() +
                       " (order effect and calibrated ratio: geometric means over placements "
                       "and rounds, with intervals that count both; per placement: medians):",
                   markdown);
    print_table(out, calibration_rows(r.calibrations[s]), markdown);
  }
  out << "\n"
      << heading(r.seed ? "Calibrated verdict (seed " + std::to_string(*r.seed) + "):"
                        : std::string("Calibrated verdict:"),
                 markdown);
  std::vector<std::string> calibrated;
  for (std::size_t s = 0; s < r.settings.size(); s++)
    calibrated.push_back(r.settings[s].label() + ": " +
                         calibrated_verdict_sentence(r.calibrated_verdicts[s]));
  print_list(out, calibrated, markdown);
}

// Puts the report together in reading order. A series cut short is announced before any figure, so
// that the tables below are read as partial; a complete one prints nothing there.
void print_text(std::ostream& out, const Findings& r, bool markdown) {
  print_interrupted(out, r.series, markdown);
  print_context(out, r, markdown);
  print_tables(out, r, markdown);

  out << "\n" << heading("Verdict:", markdown);
  std::vector<std::string> verdicts;
  // The verdicts too are indexed by setting. The flag tells verdict_sentence whether the run was
  // calibrated, in which case the calibrated verdicts follow.
  for (std::size_t s = 0; s < r.settings.size(); s++)
    verdicts.push_back(r.settings[s].label() + ": " +
                       verdict_sentence(r.verdicts[s], !r.calibrations.empty()));
  print_list(out, verdicts, markdown);
  if (!r.calibrations.empty()) print_calibration(out, r, markdown);

  std::vector<std::string> notes = left_out(r);
  if (!r.calibrations.empty())
    notes.push_back(
        "With --calibrate, the figures before the calibration are those of the calibration build "
        "made like the shipped program: the double shift first, the loops where the shipped "
        "program has them.");
  // Added whatever else there is to say, so `notes` is never empty and the blank line below always
  // has text after it.
  notes.push_back(stop_sentence(r.series));
  out << "\n";
  for (const std::string& n : notes) out << n << (markdown ? "\n\n" : "\n");

  if (!r.warnings.empty()) {
    // In markdown the last note has already left a blank line; in text it has not, so one is added
    // here.
    out << (markdown ? "" : "\n") << heading("Warnings:", markdown);
    std::vector<std::string> warnings;
    for (const Warning& w : r.warnings) warnings.push_back(warning_sentence(w));
    print_list(out, warnings, markdown);
  }
}

// One class for both formats, told apart by the flag alone. It keeps no findings, so one reporter
// can write several in turn.
class TextReporter : public Reporter {
 public:
  explicit TextReporter(bool markdown) : markdown_(markdown) {}
  void write(std::ostream& out, const Findings& findings) const override {
    print_text(out, findings, markdown_);
  }

 private:
  bool markdown_;
};

}  // namespace

std::unique_ptr<Reporter> text_reporter(bool markdown) {
  return std::make_unique<TextReporter>(markdown);
}

}  // namespace shiftmask
