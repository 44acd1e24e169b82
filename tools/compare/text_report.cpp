// The summary as text or markdown: the context, the builds, the tables, the
// verdicts, and the warnings last.
#include <algorithm>
#include <set>

#include "number.h"
#include "reports.h"
#include "verdict.h"

namespace shiftmask {
namespace {

using Table = std::vector<std::vector<std::string>>;  // first row: the header

// Alignment goes by the exact header text, so a column of words under a header that is not listed
// here is set to the right like a number. Adding or renaming such a column means changing this
// list too.
bool left_aligned(const std::string& header) {
  return header == "program" || header == "runs" || header == "test" || header == "sizes" ||
         header == "build";
}

// Goes over the table twice: once for the widest cell of each column, header included, then to pad
// and write the rows. The table needs its header row, which is read without a check, and no row
// may have more cells than the header, since the widths are sized from it. Widths count bytes, not
// characters.
void print_table(std::ostream& out, const Table& table, bool markdown) {
  std::vector<std::size_t> width(table[0].size(), 0);
  for (const auto& row : table) {
    for (std::size_t c = 0; c < row.size(); c++) width[c] = std::max(width[c], row[c].size());
  }
  for (std::size_t r = 0; r < table.size(); r++) {
    std::string line = markdown ? "|" : "";
    for (std::size_t c = 0; c < table[r].size(); c++) {
      const std::string& cell = table[r][c];
      // Cannot go below zero, as the width is the largest cell size in this column over all rows.
      const std::string pad(width[c] - cell.size(), ' ');
      const bool text_column = left_aligned(table[0][c]);
      // In markdown each cell brings its own closing bar, after the one that opens the line. In
      // text two spaces part the columns, with none before the first.
      line += (markdown ? " "
               : c      ? "  "
                        : "") +
              (text_column ? cell + pad : pad + cell) + (markdown ? " |" : "");
    }
    while (!markdown && !line.empty() && line.back() == ' ') line.pop_back();
    out << line << "\n";
    // Markdown takes the lines for a table only if a delimiter row follows the header directly.
    if (markdown && r == 0) {
      line = "|";
      for (std::size_t c = 0; c < width.size(); c++) {
        const bool text_column = left_aligned(table[0][c]);
        // The colon marks the aligned side and takes one place of the column's width, hence the
        // one dash fewer: a width of 5 gives ":----" for words and "----:" for numbers. A width of
        // 0 would wrap around here, so every column needs a header or a cell that is not empty.
        line += (text_column ? " :" : " ") + std::string(width[c] - 1, '-') +
                (text_column ? " |" : ": |");
      }
      out << line << "\n";
    }
  }
}

// Takes the larger unit only where it divides evenly, so the figure is never rounded: 1048576
// gives "1 MiB", 49152 gives "48 KiB", and 1536 stays "1536 bytes".
std::string bytes(std::int64_t n) {
  if (n >= (1 << 20) && n % (1 << 20) == 0) return std::to_string(n >> 20) + " MiB";
  if (n >= (1 << 10) && n % (1 << 10) == 0) return std::to_string(n >> 10) + " KiB";
  return std::to_string(n) + " bytes";
}

std::string load(const std::optional<LoadAverage>& l) {
  if (!l) return "unknown";
  return fixed(l->one, 2) + " " + fixed(l->five, 2) + " " + fixed(l->fifteen, 2);
}

// The scale turns both ends into another unit before rounding, as for the cycles in the cost
// table. It has to be positive, or the ends would come out in the wrong order.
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

// Writes the machine's lines, then one line per setting. A figure that could not be had is mostly
// shown as "unknown" instead of dropping its line, so that the reader sees it is missing.
void print_context(std::ostream& out, const Report& r, bool markdown) {
  const Context& c = r.context;
  std::string caches;
  for (const Cache& cache : c.caches)
    caches += (caches.empty() ? "" : ", ") + cache.name() + " " + bytes(cache.bytes);
  // Which cache holds each array size the programs were built with.
  std::set<std::int64_t> arrays;
  // An element takes 4 bytes, so 100000 elements make a 400000-byte array. The set names each size
  // once, in ascending order, however many settings share it.
  for (const Setting& s : r.settings) arrays.insert(s.build.sizes.elements * 4);
  for (const std::int64_t a : arrays) {
    const std::optional<Cache> holder = cache_holding(c.caches, a);
    caches += "; the " + std::to_string(a) + "-byte array fits in " +
              (holder ? holder->name() : std::string("no cache"));
  }
  // A usable_cpus of 0 counts as not known, so the affinity is mentioned only when the number is
  // there and differs from the logical CPUs. With no caches listed the line says "unknown", and
  // the array clauses gathered above are dropped with it.
  std::vector<std::string> lines = {
      "date " + c.date + ", host " + c.host,
      "OS " + c.os + ", " + c.kernel,
      "CPU " + c.cpu_model + ", " + std::to_string(c.logical_cpus) + " logical CPUs" +
          (c.usable_cpus && c.usable_cpus != c.logical_cpus
               ? " (this command may run on " + std::to_string(c.usable_cpus) +
                     " of them: its CPU affinity)"
               : std::string()) +
          ", clock " +
          (c.cpu_mhz ? fixed(c.cpu_mhz, 0) + " MHz nominal (" + c.cpu_mhz_source + ")"
                     : std::string("unknown")),
      "caches " + (c.caches.empty() ? std::string("unknown") : caches),
      "frequency governor " + c.governor.value_or("unknown"),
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
  out << heading("Machine:", markdown);
  print_list(out, lines, markdown);
  out << "\n" << heading("Programs:", markdown);
  std::vector<std::string> programs;
  for (const Setting& s : r.settings) {
    std::string env;
    for (const auto& [name, value] : s.omp_env)
      env += (env.empty() ? "" : " ") + name + "=" + value;
    programs.push_back(s.label() + ": " + s.path + (s.under_wine ? ", run through Wine" : "") +
                       "; build " + describe(s.build) + "; OpenMP environment " +
                       (env.empty() ? "none" : env));
  }
  print_list(out, programs, markdown);
  out << "\n";
}

// Each setting of each build beside the like setting of the first build: per test, the median
// time and its ratio to the first build's, paired by round; the shift/mask ratio; the cost.
void print_across_builds(std::ostream& out, const Report& r, bool markdown) {
  // Needs at least one build; print_text calls this only with two or more.
  const std::string& first = r.builds[0].name;
  Table table = {{"program", "build", "test", "runs", "median ms", "pairs", "to " + first,
                  "95% interval", "shift/mask", "ns per element"}};
  const char* names[] = {"double bitshift", "bitmask"};
  // The outer loop walks the first build's settings, and the inner one finds the settings of all
  // builds with the same variant label, the first build's own included, which becomes the base
  // row. A variant that the first build lacks therefore gets no rows.
  for (const Setting& like : r.settings) {
    if (like.build_name != first) continue;
    bool variant_shown = false;
    for (std::size_t s = 0; s < r.settings.size(); s++) {
      if (r.settings[s].variant_label() != like.variant_label()) continue;
      const Summary& m = r.summaries[s];
      const std::optional<Spread> spreads[] = {m.shift, m.mask};
      const std::optional<PairedRatio> to_first[] = {m.shift_to_first, m.mask_to_first};
      const std::optional<double> ns[] = {m.shift_ns, m.mask_ns};
      const bool base = r.settings[s].build_name == first;
      for (int t = 0; t < 2; t++) {
        // A base row reads "base", as there is nothing to compare it with. In another build's row
        // without a paired ratio, the pairs read 0 and the ratio and interval "-".
        const std::optional<PairedRatio>& q = to_first[t];
        table.push_back(
            {variant_shown ? "" : like.variant_label(), t ? "" : r.settings[s].build_name, names[t],
             t ? "" : std::to_string(m.ok) + "/" + std::to_string(m.ok + m.failed),
             spreads[t] ? exact(spreads[t]->median) : "-",
             base ? "-" : std::to_string(q ? q->pairs : 0),
             base ? "base"
             : q  ? fixed(q->median, 3)
                  : "-",
             q ? interval(q->interval, 3) : "-", t ? "" : fixed(m.ratio, 3), fixed(ns[t], 3)});
        // Set after the first row, so the variant's label stands once at the head of its group of
        // rows.
        variant_shown = true;
      }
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

}  // namespace

// Gathers four tables in one pass over the settings and then prints them in turn. The summaries
// and verdicts are matched to the settings by index alone, so all three lists must have the same
// order and length.
void print_text(std::ostream& out, const Report& r, bool markdown) {
  const Series& series = r.series;
  // With a precision asked for, the number of runs is a ceiling and not a promise, hence "up to"
  // here and in the interruption line.
  const std::string per_program =
      (series.precision ? "up to " : "") + std::to_string(series.runs_asked) +
      (series.runs_asked == 1 ? " interleaved run" : " interleaved runs") + " per program";
  if (!series.interrupted_by.empty())
    out << (markdown ? "**Interrupted**" : "INTERRUPTED") << " by " << series.interrupted_by
        << " after " << series.runs_done << " of " << (series.precision ? "up to " : "")
        << series.runs_total << " runs (" << per_program << " asked for)"
        << (markdown ? "\n\n" : "\n");
  print_context(out, r, markdown);

  Table times = {{"program", "runs", "test", "median ms", "min", "max", "MAD"}};
  Table ratios = {{"program", "shift/mask", "95% interval"}};
  Table speedups = {{"program", "threads", "test", "pairs", "speedup", "95% interval", "efficiency",
                     "95% interval"}};
  const std::optional<double> mhz = r.context.cpu_mhz;
  Table cost = {{"program", "sizes", "shift ns", "mask ns", "shift - mask ns", "95% interval"}};
  // The cycle columns exist only when the clock is known. The rows below add their two cells under
  // the same condition; the two must stay in step, since print_table sizes its columns from the
  // header.
  if (mhz) {
    cost[0].push_back("cycles");
    cost[0].push_back("95% interval");
  }
  for (std::size_t s = 0; s < r.settings.size(); s++) {
    const Summary& m = r.summaries[s];
    const std::string label = r.settings[s].label();
    const std::string count = std::to_string(m.ok) + "/" + std::to_string(m.ok + m.failed);
    const std::optional<Spread> spreads[] = {m.shift, m.mask};
    const char* names[] = {"double bitshift", "bitmask"};
    // Two rows per setting, one per test; the label and the count stand in the first only. The
    // count is successful runs out of all: 9 that worked and 1 that failed give "9/10".
    for (int t = 0; t < 2; t++) {
      const std::optional<Spread>& x = spreads[t];
      times.push_back({t ? "" : label, t ? "" : count, names[t], x ? exact(x->median) : "-",
                       x ? exact(x->min) : "-", x ? exact(x->max) : "-", x ? exact(x->mad) : "-"});
    }
    ratios.push_back({label, fixed(m.ratio, 3), interval(m.ratio_interval, 3)});
    // The serial program is what the speedups are measured against, so it has no row of its own.
    if (r.settings[s].program != "serial") {
      const std::optional<Speedup> gains[] = {m.shift_speedup, m.mask_speedup};
      const std::optional<int> team = r.settings[s].team();
      const std::string team_cell = team ? std::to_string(*team) : "-";
      for (int t = 0; t < 2; t++) {
        const std::optional<Speedup>& g = gains[t];
        speedups.push_back({t ? "" : label, t ? "" : team_cell, names[t],
                            std::to_string(g ? g->pairs : 0), g ? fixed(g->median, 2, "x") : "-",
                            g ? interval(g->interval, 2) : "-", g ? fixed(g->efficiency, 2) : "-",
                            g ? interval(g->efficiency_interval, 2) : "-"});
      }
    }
    const Sizes& sizes = r.settings[s].build.sizes;
    cost.push_back({label,
                    std::to_string(sizes.elements) + " x " + std::to_string(sizes.passes) +
                        (sizes.recorded ? "" : " (assumed)"),
                    fixed(m.shift_ns, 3), fixed(m.mask_ns, 3), fixed(m.difference_ns, 3),
                    interval(m.difference_interval, 3)});
    if (mhz) {
      // Nanoseconds times MHz is thousands of cycles, hence the division by 1000: 0.5 ns at 3000
      // MHz is 1.5 cycles. A missing difference is passed on as missing, since it must not be
      // dereferenced.
      cost.back().push_back(
          fixed(m.difference_ns ? std::optional(*m.difference_ns * *mhz / 1000) : std::nullopt, 2));
      cost.back().push_back(interval(m.difference_interval, 2, *mhz / 1000));
    }
  }

  const std::string warmup =
      series.warmup_rounds
          ? " (after " + std::to_string(series.warmup_rounds) +
                (series.warmup_rounds == 1 ? " warm-up round" : " warm-up rounds") + ", left out)"
          : "";
  // After an interruption the heading gives no number of runs per program; the table's "runs"
  // column tells how many each has.
  if (!series.interrupted_by.empty()) {
    out << heading("Milliseconds of the runs that finished" + warmup + ":", markdown);
  } else {
    out << heading((markdown ? "" : "Milliseconds, ") + std::to_string(series.rounds) +
                       (series.rounds == 1 ? " interleaved run" : " interleaved runs") +
                       " per program" + warmup + ":",
                   markdown);
  }
  print_table(out, times, markdown);
  out << "\n" << heading("Shift/mask ratio (median of per-run ratios):", markdown);
  print_table(out, ratios, markdown);
  const bool serial_ran = std::any_of(r.settings.begin(), r.settings.end(),
                                      [](const Setting& s) { return s.program == "serial"; });
  // A size of 1 is the header alone, which is the case when only serial settings ran. Without a
  // serial setting there is no time to divide by.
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
  out << "\n"
      << heading("Cost per element update, in nanoseconds" +
                     (mhz ? "; cycles at the nominal clock of " + fixed(mhz, 0) + " MHz" : "") +
                     " (shift - mask: median of per-run differences):",
                 markdown);
  print_table(out, cost, markdown);

  // With a single build every row would be a base row.
  if (r.builds.size() >= 2) print_across_builds(out, r, markdown);

  out << "\n" << heading("Verdict:", markdown);
  std::vector<std::string> verdicts;
  for (std::size_t s = 0; s < r.settings.size(); s++)
    verdicts.push_back(r.settings[s].label() + ": " + r.verdicts[s]);
  print_list(out, verdicts, markdown);

  // What the figures leave out, and why the runs ended.
  std::vector<std::string> notes;
  for (std::size_t s = 0; s < r.settings.size(); s++) {
    const Summary& m = r.summaries[s];
    // A time divided by 0 ms has no finite ratio. The runs left out would have had the highest
    // ratios, which is why the median of the rest leans low.
    if (m.zero_mask_runs)
      notes.push_back(r.settings[s].label() + ": the ratio is from " +
                      std::to_string(m.ratio_runs) + " of " + std::to_string(m.ok) + " runs; " +
                      std::to_string(m.zero_mask_runs) +
                      " had a mask time of 0 ms, which gives no finite ratio, so it leans low.");
  }
  for (std::size_t s = 0; s < r.settings.size(); s++) {
    const Summary& m = r.summaries[s];
    const std::optional<Speedup> gains[] = {m.shift_speedup, m.mask_speedup};
    const char* names[] = {"double bitshift", "bitmask"};
    for (int t = 0; t < 2; t++) {
      // A missing speedup counts as 0 pairs, so all its paired rounds are reported as left out.
      // With 12 paired rounds and 10 pairs, 2 are left out and the note says "from 10 of 12". A
      // setting with neither rounds nor pairs comes to 0 and gets no note.
      const int left_out = m.paired_rounds - (gains[t] ? gains[t]->pairs : 0);
      if (left_out == 0) continue;
      notes.push_back(r.settings[s].label() + ": the " + names[t] + " speedup is from " +
                      std::to_string(m.paired_rounds - left_out) + " of " +
                      std::to_string(m.paired_rounds) + " paired rounds; " +
                      std::to_string(left_out) +
                      " had a parallel time of 0 ms, which gives no finite speedup, so it leans "
                      "low.");
    }
  }
  for (std::size_t s = 0; s < r.settings.size(); s++) {
    const Summary& m = r.summaries[s];
    const std::optional<PairedRatio> to_first[] = {m.shift_to_first, m.mask_to_first};
    const char* names[] = {"double bitshift", "bitmask"};
    for (int t = 0; t < 2; t++) {
      // Here the left-out pairs come counted, and the total is put together from both parts: 10
      // pairs and 2 with a zero time read "from 10 of 12". Unlike the speedup above, a ratio that
      // is missing altogether gets no note.
      if (!to_first[t] || to_first[t]->zero_time_pairs == 0) continue;
      const int zero = to_first[t]->zero_time_pairs;
      notes.push_back(r.settings[s].label() + ": the " + names[t] + " ratio to " +
                      r.builds[0].name + " is from " + std::to_string(to_first[t]->pairs) + " of " +
                      std::to_string(to_first[t]->pairs + zero) + " paired rounds; " +
                      std::to_string(zero) + " had a time of 0 ms in " + r.builds[0].name +
                      ", which gives no finite ratio.");
    }
  }
  // Added on every report and after the other notes, so the list is never empty and the blank line
  // below always has something to set apart.
  notes.push_back(series.stopped);
  out << "\n";
  // Markdown would run neighbouring lines together into one paragraph, so each note there ends
  // with a blank line.
  for (const std::string& n : notes) out << n << (markdown ? "\n\n" : "\n");

  if (!r.warnings.empty()) {
    // In markdown the last note has already left the blank line.
    out << (markdown ? "" : "\n") << heading("Warnings:", markdown);
    print_list(out, r.warnings, markdown);
  }
}

}  // namespace shiftmask
