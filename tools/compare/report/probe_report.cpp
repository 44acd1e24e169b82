/*
 * Writes the findings of a probe as plain text or Markdown, csv, JSON or an SVG chart. Each
 * reporter class hands its stream and the findings on to one free function, and those for text,
 * csv and JSON walk the pools in order without combining them. Small helpers turn figures into
 * words or table cells; text and JSON take the verdict and the reason for stopping from the same
 * wording functions, so the two agree. A missing interval shows as a dash in the text, an empty
 * field in the csv and null in the JSON. Nothing is kept between calls.
 */
#include "report/probe_report.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <vector>

#include "model/csv.h"
#include "model/number.h"
#include "model/version.h"
#include "report/json_warning.h"
#include "report/words.h"

namespace shiftmask::probe {
namespace {

using Json = nlohmann::ordered_json;

// Decimals that show an interval's half-width to two figures, at least three.
int decimals(const std::optional<Estimate>& e) {
  constexpr int fewest = 3, most = 6;
  if (!e) return fewest;
  const double half = (e->high - e->low) / 2;
  // Written as a negation so that NaN is caught with zero: the logarithm of either has no value
  // that could be converted to int.
  if (!(half > 0)) return most;
  // For a half-width of 0.0042, -log10 is about 2.38, rounded up to 3, and one more gives 4
  // decimals: 0.0042 with both figures. A half-width of 0.05 gives 3 decimals, and one of
  // 0.0000003 would give 8 but is held to 6.
  return std::clamp(int(std::ceil(-std::log10(half))) + 1, fewest, most);
}

std::string interval_text(const std::optional<Estimate>& e, int d) {
  return e ? fixed(e->low, d) + " to " + fixed(e->high, d) : std::string("-");
}

// The shares are all of r.blocks, and with no blocks the two reasons count as 0 instead of
// dividing by zero. The limits in the sentence are printed from the constants, so the words follow
// a change to them.
std::string drop_words(const PoolAnalysis& r) {
  return percent(r.dropped_share()) + " of " + std::to_string(r.blocks) +
         " blocks: " + percent(r.blocks ? double(r.switched_out) / double(r.blocks) : 0) +
         " switched out (the cycle counter ran on more than " +
         fixed(switched_out_share * 100, 0, "%") + " past the thread's CPU time), " +
         percent(r.blocks ? double(r.slow) / double(r.blocks) : 0) +
         " slow (their round's ratio more than " + fixed(slow_limit, 1) +
         " robust standard deviations from their cell's median: their offset in their process)";
}

// A coarse CPU clock changes the meaning of the line: the counter is then the clock that is named
// first, and switched-out blocks cannot be recognised. machine_json() makes the same choice for
// its clock key.
std::string clock_words(const Clocks& c) {
  if (coarse_cpu_clock(c))
    return "the " + c.counter + " counter (" + c.counter_unit + "); the thread CPU time (" + c.cpu +
           ") advances only at the scheduler's tick, too coarse for a block, so no block can be "
           "seen switched out";
  return "thread CPU time (" + c.cpu + ", " + c.cpu_unit + "); switches away seen by the " +
         c.counter + " counter (" + c.counter_unit + ")";
}

// The seeds as they are: "seeds 5 to 7" where each is the one before and one, else each.
std::string seeds_words(const std::vector<std::uint64_t>& seeds) {
  if (seeds.empty()) return "";
  bool counting = true;
  // The order is tested before the difference because the seeds are unsigned: after the largest
  // value, a 0 would differ from it by exactly 1 through wraparound and pass as the next seed.
  for (std::size_t k = 1; k < seeds.size(); k++)
    counting = counting && seeds[k - 1] < seeds[k] && seeds[k] - seeds[k - 1] == 1;
  // One seed leaves counting true, so it must be handled before the range, or it would read "seeds
  // 5 to 5".
  if (seeds.size() == 1) return ", seed " + std::to_string(seeds[0]);
  if (counting)
    return ", seeds " + std::to_string(seeds.front()) + " to " + std::to_string(seeds.back());
  std::string out = ", seeds";
  for (std::size_t k = 0; k < seeds.size(); k++) out += (k ? ", " : " ") + std::to_string(seeds[k]);
  return out;
}

// Seconds as they were given: the sum of many shares is rounded to the microsecond, so that
// 1000 shares of 0.01 s read 10 s.
std::string seconds_words(double seconds) { return exact(std::round(seconds * 1e6) / 1e6); }

std::string processes_words(const Pool& m) {
  return std::to_string(m.processes) + (m.processes == 1 ? " process, " : " processes, ") +
         seconds_words(m.seconds) + " s in all" + seeds_words(m.seeds);
}

// Words that follow a colon in stop_words(). unreadable leaves the switch for fault_words(), which
// says what was wrong with the output; the other kinds are worded here, and not_started gives its
// detail alone, without the colon prefix.
std::string failure_words(const ProcessFailure& f) {
  const std::string detail = f.detail.empty() ? "" : ": " + f.detail;
  switch (f.kind) {
    case ProcessFailure::Kind::not_started:
      return f.detail;
    case ProcessFailure::Kind::timed_out:
      return "it ran past " + exact(f.limit) + " s and was killed";
    case ProcessFailure::Kind::killed:
      return "it ended by signal " + std::to_string(f.code) + detail;
    case ProcessFailure::Kind::exited:
      return "it exited with status " + std::to_string(f.code) + detail;
    case ProcessFailure::Kind::unreadable:
      break;
  }
  return fault_words(f.fault);
}

}  // namespace

// Builds the words from the identity's fields if there is a vendor or a family, else uses the
// words kept with the pool. The result may be empty, so callers test it before putting it in
// brackets or in JSON.
std::string identity_text(const Pool& m) {
  const CpuIdentity& id = m.identity;
  if (id.vendor.empty() && !id.family) return m.identity_words;
  return identity_words(id);
}

// figure holds a different number by kind: the seed that was read for other_seed, the first line's
// passes for other_passes. no_block leaves the switch for the last line. The phrases are worded to
// follow an opening such as "probe process 2 of 8: ".
std::string fault_words(const OutputFault& f) {
  const std::string line = "line " + std::to_string(f.line);
  switch (f.kind) {
    case OutputFault::Kind::no_header:
      return "its output does not begin with '# shiftmask_probe ...'";
    case OutputFault::Kind::no_seed:
      return "its first line gives no seed";
    case OutputFault::Kind::other_seed:
      return "its first line gives seed " + std::to_string(f.figure) + ", not the one it was given";
    case OutputFault::Kind::no_passes:
      return "its first line gives no passes";
    case OutputFault::Kind::no_columns:
      return line + " is not the header of its rows: " + f.text;
    case OutputFault::Kind::bad_row:
      return line + " does not read: " + f.text;
    case OutputFault::Kind::other_passes:
      return line + " gives other passes than its first line's " + std::to_string(f.figure) + ": " +
             f.text;
    case OutputFault::Kind::mixed_heads:
      return line + " names another head than its round's first block: " + f.text;
    case OutputFault::Kind::negative_round:
      return line + " gives a round below 0: " + f.text;
    case OutputFault::Kind::repeated_row:
      return line + " repeats a block of its round: " + f.text;
    case OutputFault::Kind::no_block:
      break;
  }
  return "it timed no block";
}

// An interruption is reported ahead of a failure, and with neither the result is empty. A failure
// reads like "probe process 3 of 8 of NAME: it exited with status 1", the program being left out
// if it is empty.
std::string stop_words(const ProbeStop& stop) {
  if (stop.interrupted_by)
    return std::string("interrupted by ") + signal_name(stop.interrupted_by) + " after " +
           std::to_string(stop.finished) + (stop.finished == 1 ? " process" : " processes");
  if (!stop.failure) return "";
  const ProcessFailure& f = *stop.failure;
  return "probe process " + std::to_string(f.process) + " of " + std::to_string(f.processes) +
         (f.program.empty() ? "" : " of " + f.program) + ": " + failure_words(f);
}

namespace {

// One figure's row: its name, estimate and interval.
void figure_row(std::ostream& out, const std::string& name, const std::optional<Estimate>& e,
                bool md) {
  const int d = decimals(e);
  if (md) {
    out << "| " << name << " | " << (e ? fixed(e->estimate, d) : "-") << " | "
        << interval_text(e, d) << " |\n";
    return;
  }
  char line[300];
  // snprintf cuts a line that would not fit the buffer. The temporaries behind the c_str()
  // pointers live until the call is over, so they may be used here but not kept in a pointer
  // first.
  std::snprintf(line, sizeof line, "%-52s %-10s %s\n", name.c_str(),
                e ? fixed(e->estimate, d).c_str() : "-", interval_text(e, d).c_str());
  out << line;
}

// The text heading uses the column widths of figure_row(), so a change to one format needs the
// same change in the other. The two-site row of the double shift is left out where it was not
// estimated, while the other rows are then written with dashes.
void figures_table(std::ostream& out, const PoolAnalysis& r, bool md) {
  const std::string n = std::to_string(r.offsets_in_every_process);
  if (md) {
    out << "| ratio | estimate | 95% interval |\n|---|---:|---:|\n";
  } else {
    char line[300];
    std::snprintf(line, sizeof line, "%-52s %-10s %s\n", "ratio", "estimate", "95% interval");
    out << line;
  }
  figure_row(out, "double shift / mask, over all " + n + " placements", r.census, md);
  figure_row(out, "mask / mask (A/A: its two sites), over all " + n, r.same_operation_census, md);
  if (r.shift_site_effect)
    figure_row(out, "double shift / double shift (its two sites)", r.shift_site_effect, md);
  figure_row(out, "double shift / mask, offsets as a sample of layouts", r.ratio, md);
  out << "\n";
}

std::string ranges_text(const std::vector<int>& heads) {
  std::string out;
  for (const auto& [first, last] : head_ranges(heads))
    out += (out.empty() ? "" : ", ") + std::to_string(first) +
           (first == last ? "" : "\u2013" + std::to_string(last));
  return out;
}

std::string times_text(const UpdateTimes& u) {
  if (!u.ns) return "-";
  std::string out = fixed(u.ns->shift, 3) + " / " + fixed(u.ns->mask, 3) + " ns";
  if (u.cycles)
    out += ", " + fixed(u.cycles->shift, 2) + " / " + fixed(u.cycles->mask, 2) + " cycles";
  return out;
}

void classes_table(std::ostream& out, const PoolAnalysis& r, bool md) {
  if (r.groups.empty()) return;
  out << (md ? "| placements (loop heads) | share | ratio | 95% interval | shift / mask per update "
               "|\n|---|---:|---:|---:|---|\n"
             : "Classes of placements that cost alike:\n");
  // The estimate is printed even where the group has no interval, as g.estimate stands apart from
  // the optional g.ratio; the interval is then a dash and the estimate has three decimals. share
  // is a fraction, so 0.48 reads 48%.
  for (const Group& g : r.groups) {
    const int d = decimals(g.ratio);
    const std::string share = fixed(g.share * 100, 0, "%");
    if (md) {
      out << "| " << ranges_text(g.heads) << " | " << share << " | " << fixed(g.estimate, d)
          << " | " << interval_text(g.ratio, d) << " | " << times_text(g.update) << " |\n";
    } else {
      out << "  heads " << ranges_text(g.heads) << " (" << share << "): " << fixed(g.estimate, d)
          << " (" << interval_text(g.ratio, d) << ")"
          << (g.update.ns ? "; per update " + times_text(g.update) : "") << "\n";
    }
  }
  out << "\n";
}

// Each head's class, counted from 1 by ratio.
std::map<int, std::size_t> class_index(const PoolAnalysis& r) {
  std::map<int, std::size_t> out;
  for (std::size_t k = 0; k < r.groups.size(); k++) {
    for (const int h : r.groups[k].heads) out[h] = k + 1;
  }
  return out;
}

// "a line 2, cmp+jcc split at 32": where a loop lies, in brief.
std::string geometry_text(const LoopGeometry& g) {
  std::string out = std::to_string(g.bytes) + " B " + std::to_string(g.start) + "\u2013" +
                    std::to_string(g.end) + ", " + std::to_string(g.lines) + " lines";
  // Every 64-byte boundary is also a 32-byte boundary, so the wider one is tested first and is the
  // only one named.
  if (g.at64.pair_split)
    out += ", cmp+jcc split at 64";
  else if (g.at32.pair_split)
    out += ", cmp+jcc split at 32";
  return out;
}

// What stands beside an offset's ratio: its class, each loop's time, its geometry.
std::string beside_text(const OffsetRatio& o, const std::map<int, std::size_t>& classes) {
  std::string out;
  // contains() comes first because at() throws for a head that has no class. With a class and
  // times the text reads like "class 2; 0.512 / 0.498 ns".
  if (classes.contains(o.head)) out += "class " + std::to_string(classes.at(o.head));
  if (o.update.ns) out += (out.empty() ? "" : "; ") + times_text(o.update);
  if (o.shift_geometry) out += "; shift " + geometry_text(*o.shift_geometry);
  if (o.mask_geometry) out += "; mask " + geometry_text(*o.mask_geometry);
  return out;
}

void text_machine(std::ostream& out, const PoolFigures& f, bool md) {
  const Pool& m = f.pool;
  const PoolAnalysis& r = f.result;
  const std::string item = md ? "- " : "";
  out << (md ? "## " : "") << (m.build.empty() ? "" : "Build " + m.build + ", ")
      << "Machine: " << m.cpu << (identity_text(m).empty() ? "" : " (" + identity_text(m) + ")")
      << (md ? "\n\n" : "\n");
  out << item << "Host: " << m.host << ", " << m.date << "\n";
  out << item << "Processes: " << processes_words(m) << "\n";
  out << item << "Clock: " << clock_words(m.clocks) << "\n";
  out << item << "Left out as interrupted: " << drop_words(r) << "\n\n";
  figures_table(out, r, md);
  classes_table(out, r, md);
  if (md) {
    out << "| loop head | ratio | 95% interval | processes | class; loops |\n"
           "|---:|---:|---:|---:|---|\n";
  } else {
    out << "Per offset (the loop heads modulo 64):\nhead  ratio     95% interval          "
           "processes\n";
  }
  const std::map<int, std::size_t> classes = class_index(r);
  for (const OffsetRatio& o : r.offsets) {
    // One decimal fewer than the pooled figures would get for the same interval, but at least
    // three: a half-width of 0.00042 gives 5 decimals and is shown with 4. The maximum also covers
    // a missing interval, for which 3 - 1 would leave 2.
    const int od = std::max(3, decimals(o.ratio) - 1);
    const std::string beside = beside_text(o, classes);
    if (md) {
      out << "| " << o.head << " | " << fixed(o.estimate, od) << " | " << interval_text(o.ratio, od)
          << " | " << o.processes << " | " << beside << " |\n";
    } else {
      char line[200];
      std::snprintf(line, sizeof line, "%4d  %-8s  %-20s  %d", o.head,
                    fixed(o.estimate, od).c_str(), interval_text(o.ratio, od).c_str(), o.processes);
      out << line << (beside.empty() ? "" : "  " + beside) << "\n";
    }
  }
  out << "\n" << (md ? "**Verdict:** " : "Verdict: ") << verdict_text(f) << "\n";
}

// The pools side by side, before their sections: one row each, of what tells one CPU from
// another, so that files of several machines read as one table and are never pooled.
using Cells = std::vector<std::string>;

std::string number_text(const std::optional<long>& v) { return v ? std::to_string(*v) : "-"; }

// Gives four cells in both cases, to fit the four leading columns of pools_table(); the wording of
// an unknown CPU goes under vendor, with dashes for the rest.
Cells pool_cpu_cells(const Pool& m) {
  const CpuIdentity& id = m.identity;
  // Unknown, or worded whole in an older csv: its words, else the model name.
  if (id.vendor.empty() && !id.family) {
    const std::string words = !m.identity_words.empty() ? m.identity_words : m.cpu;
    return {words.empty() ? "unknown" : words, "-", "-", "-"};
  }
  return {id.vendor, number_text(id.family), number_text(id.model), number_text(id.stepping)};
}

// "31 at 1.000, 30 at 1.014, 3 at 1.121": each class's placements and ratio, by ratio.
std::string classes_cell(const PoolAnalysis& r) {
  std::string out;
  for (const Group& g : r.groups)
    out +=
        (out.empty() ? "" : ", ") + std::to_string(g.heads.size()) + " at " + fixed(g.estimate, 3);
  return out.empty() ? "-" : out;
}

// Each class's time per update, shift / mask, in the classes' order.
std::string per_class_cell(const PoolAnalysis& r, bool cycles) {
  std::string out;
  for (const Group& g : r.groups) {
    const std::optional<LoopTimes>& t = cycles ? g.update.cycles : g.update.ns;
    // One class without a time empties the whole cell. The entries are matched to those of
    // classes_cell() by position alone, so leaving one out would shift the later times to the
    // wrong class.
    if (!t) return "-";
    const int d = cycles ? 2 : 3;
    out += (out.empty() ? "" : ", ") + fixed(t->shift, d) + "/" + fixed(t->mask, d);
  }
  return out.empty() ? "-" : out;
}

// The cells must follow the headings of pools_table() in number and order, and builds must be the
// same flag that added its heading: 11 cells without it, 12 with it. A pool without a build name
// then gets a dash.
Cells pool_cells(const PoolFigures& f, bool builds) {
  const PoolAnalysis& r = f.result;
  Cells row = pool_cpu_cells(f.pool);
  if (builds) row.push_back(f.pool.build.empty() ? "-" : f.pool.build);
  const int d = decimals(r.census);
  row.insert(row.end(), {r.census ? fixed(r.census->estimate, d) : "-", interval_text(r.census, d),
                         classes_cell(r), per_class_cell(r, false), per_class_cell(r, true),
                         std::to_string(f.pool.processes), seconds_words(f.pool.seconds)});
  return row;
}

void cells_line(std::ostream& out, const Cells& row, const std::vector<std::size_t>& widths,
                bool md) {
  for (std::size_t k = 0; k < row.size(); k++) {
    if (md) {
      out << "| " << row[k] << " ";
      continue;
    }
    out << (k ? "  " : "") << row[k];
    // The last cell is not padded, so the padding leaves no trailing blanks. widths[k] must be at
    // least the cell's size, since the unsigned difference would otherwise wrap to a huge count;
    // pools_table() ensures it by measuring every row.
    if (k + 1 < row.size()) out << std::string(widths[k] - row[k].size(), ' ');
  }
  out << (md ? "|\n" : "\n");
}

void pools_table(std::ostream& out, const ProbeFindings& r, bool md) {
  const bool builds = std::any_of(r.pools.begin(), r.pools.end(),
                                  [](const PoolFigures& f) { return !f.pool.build.empty(); });
  Cells head = {"vendor", "family", "model", "stepping"};
  if (builds) head.push_back("build");
  head.insert(head.end(), {"census", "95% interval", "classes (placements at ratio)",
                           "ns per update, shift/mask", "core cycles", "processes", "seconds"});
  std::vector<Cells> rows = {head};
  for (const PoolFigures& f : r.pools) rows.push_back(pool_cells(f, builds));
  std::vector<std::size_t> widths(head.size(), 0);
  for (const Cells& row : rows)
    for (std::size_t k = 0; k < row.size(); k++) widths[k] = std::max(widths[k], row[k].size());
  out << (md ? "## " : "") << "Every pool side by side (one row per CPU"
      << (builds ? " and build" : "") << ", never pooled; the classes' times in their order)"
      << (md ? "\n\n" : ":\n");
  cells_line(out, rows[0], widths, md);
  if (md) {
    // The figures right, the words left.
    const std::size_t census = builds ? 5 : 4;
    // Right-aligned are the census, its interval and the last two columns: counted from 0, these
    // are 4, 5, 9 and 10 of the 11 without builds, and 5, 6, 10 and 11 of the 12 with them.
    for (std::size_t k = 0; k < head.size(); k++)
      out << (k == census || k == census + 1 || k + 2 >= head.size() ? "|---:" : "|---");
    out << "|\n";
  }
  for (std::size_t k = 1; k < rows.size(); k++) cells_line(out, rows[k], widths, md);
  out << "\n";
}

void text(std::ostream& out, const ProbeFindings& r, bool md) {
  out << (md ? "# " : "") << "shiftmask_compare --probe: the shift/mask ratio at every loop-head "
      << "offset, in short blocks interleaved in fresh processes\n\n";
  if (!r.from_files.empty()) {
    out << "From:";
    for (const std::string& f : r.from_files) out << " " << f;
    out << "\n\n";
    pools_table(out, r, md);
  }
  std::set<std::string> cpus, builds;
  for (const PoolFigures& f : r.pools) {
    // A CPU is told apart by name and identity together, so two of one model name but different
    // identity words count as two. The newline keeps the two parts from running into each other.
    cpus.insert(f.pool.cpu + "\n" + identity_text(f.pool));
    builds.insert(f.pool.build);
  }
  if (cpus.size() > 1)
    out << "Rows from " << cpus.size() << " CPUs, each reported on its own and never pooled.\n\n";
  if (builds.size() > 1)
    out << builds.size() << " builds, each reported on its own, their processes taken in turn.\n\n";
  for (const PoolFigures& f : r.pools) {
    text_machine(out, f, md);
    out << "\n";
  }
  if (r.stop.early()) out << "Stopped early: " << stop_words(r.stop) << "\n";
  // Without warnings the function ends here, so output meant for each report has to come before
  // this line.
  if (r.warnings.empty()) return;
  out << (md ? "\n## Warnings\n\n" : "\nWarnings:\n");
  for (const Warning& w : r.warnings) out << (md ? "- " : "  ") << warning_sentence(w) << "\n";
}

Json estimate_json(const std::optional<Estimate>& e) {
  if (!e) return nullptr;
  return {{"estimate", e->estimate}, {"low", e->low}, {"high", e->high}};
}

Json times_json(const std::optional<LoopTimes>& t) {
  if (!t) return nullptr;
  return {{"double_bitshift", t->shift}, {"bitmask", t->mask}};
}

Json boundaries_json(const Boundaries& b) {
  return {{"crossed", b.crossed},
          {"straddling", b.straddling},
          {"compare_straddles", b.compare_straddles},
          {"branch_straddles", b.branch_straddles},
          {"compare_branch_split", b.pair_split}};
}

Json geometry_json(const std::optional<LoopGeometry>& g) {
  if (!g) return nullptr;
  return {{"bytes", g->bytes},
          {"start", g->start},
          {"end", g->end},
          {"lines", g->lines},
          {"branch_end", g->branch_end},
          {"at16", boundaries_json(g->at16)},
          {"at32", boundaries_json(g->at32)},
          {"at64", boundaries_json(g->at64)}};
}

Json offset_json(const OffsetRatio& o) {
  Json ratio = estimate_json(o.ratio);
  // estimate_json() returns null without an interval, which would lose an estimate the offset does
  // have. It is put back with null bounds, so ratio has one shape for each offset.
  if (ratio.is_null()) ratio = {{"estimate", o.estimate}, {"low", nullptr}, {"high", nullptr}};
  Json out = {{"head", o.head}, {"ratio", ratio}, {"processes", o.processes}};
  out["ns_per_update"] = times_json(o.update.ns);
  out["cycles_per_update"] = times_json(o.update.cycles);
  out["geometry"] = o.shift_geometry || o.mask_geometry
                        ? Json{{"double_bitshift", geometry_json(o.shift_geometry)},
                               {"bitmask", geometry_json(o.mask_geometry)}}
                        : Json(nullptr);
  return out;
}

Json groups_json(const PoolAnalysis& r) {
  Json out = Json::array();
  for (const Group& g : r.groups) {
    Json heads = Json::array();
    // A head alone is written as a pair too, 7 as [7, 7], so a reader can treat every entry as
    // first and last.
    for (const auto& [first, last] : head_ranges(g.heads)) heads.push_back({first, last});
    out.push_back({{"heads", heads},
                   {"ratio", estimate_json(g.ratio)},
                   {"share", g.share},
                   {"ns_per_update", times_json(g.update.ns)},
                   {"cycles_per_update", times_json(g.update.cycles)}});
  }
  return out;
}

Json machine_json(const PoolFigures& f) {
  const Pool& m = f.pool;
  const PoolAnalysis& r = f.result;
  Json offsets = Json::array();
  for (const OffsetRatio& o : r.offsets) offsets.push_back(offset_json(o));
  Json seeds = Json::array();
  for (const std::uint64_t s : m.seeds) seeds.push_back(s);
  // clock and clock_unit switch to the counter if the CPU clock is coarse, as clock_words() does,
  // while counter is written either way. resolution has a figure only under the verdict
  // no_difference and is null for the other kinds.
  return {
      {"build", m.build.empty() ? Json(nullptr) : Json(m.build)},
      {"cpu_model", m.cpu},
      {"cpu_identity", identity_text(m).empty() ? Json(nullptr) : Json(identity_text(m))},
      {"host", m.host},
      {"date", m.date},
      {"census", estimate_json(r.census)},
      {"same_operation_census", estimate_json(r.same_operation_census)},
      {"sites", r.sites},
      {"site_effect",
       {{"double_bitshift", estimate_json(r.shift_site_effect)},
        {"bitmask", estimate_json(r.mask_site_effect)}}},
      {"ratio", estimate_json(r.ratio)},
      {"same_operation_ratio", estimate_json(r.same_operation_ratio)},
      {"groups", groups_json(r)},
      {"offsets", offsets},
      {"offsets_averaged", r.offsets_in_every_process},
      {"processes", m.processes},
      {"seconds", m.seconds},
      {"seeds", seeds},
      {"blocks", r.blocks},
      {"dropped_share", r.dropped_share()},
      {"dropped", {{"switched_out", r.switched_out}, {"slow", r.slow}}},
      {"clock", coarse_cpu_clock(m.clocks) ? m.clocks.counter : m.clocks.cpu},
      {"clock_unit", coarse_cpu_clock(m.clocks) ? m.clocks.counter_unit : m.clocks.cpu_unit},
      {"counter", m.clocks.counter},
      {"verdict",
       {{"kind", verdict_key(f.verdict.kind)},
        {"resolution", f.verdict.kind == PoolVerdictKind::no_difference ? Json(f.verdict.resolution)
                                                                        : Json(nullptr)},
        {"text", verdict_text(f)}}}};
}

void json(std::ostream& out, const ProbeFindings& r) {
  Json probe = Json::array();
  for (const PoolFigures& f : r.pools) probe.push_back(machine_json(f));
  const Version& version = this_build();
  // json_schema here counts this document's layout on its own, apart from the summary document's
  // number. from is added only for findings that name source files, whereas stopped_early is there
  // in each document, null if the probe was not cut short.
  Json doc = {
      {"json_schema", 3},
      {"shiftmask_compare",
       {{"version", version.number},
        {"commit", version.commit.empty() ? Json(nullptr) : Json(version.commit)},
        {"commit_dirty", version.commit_dirty ? Json(*version.commit_dirty) : Json(nullptr)}}},
      {"mode", "probe"},
      {"probe", probe}};
  if (!r.from_files.empty()) doc["from"] = r.from_files;
  doc["stopped_early"] = r.stop.early() ? Json(stop_words(r.stop)) : Json(nullptr);
  doc["warnings"] = Json::array();
  for (const Warning& w : r.warnings) doc["warnings"].push_back(warning_in_json(w));
  out << doc.dump(2) << "\n";
}

// The CPU's identity as the per-run csv's fields, so that two CPUs of one model name stay apart.
std::string identity_fields(const CpuIdentity& id) {
  // Six fields in the order of the csv heading, cpu_vendor to cpu_microcode. An unknown one stays
  // empty but keeps its comma, so later columns do not shift.
  const auto n = [](const std::optional<long>& x) { return x ? std::to_string(*x) : ""; };
  return csv_field(id.vendor) + "," + n(id.family) + "," + n(id.model) + "," + n(id.stepping) +
         "," + n(id.variant) + "," + csv_field(id.microcode);
}

// One row holds one figure, named in the figure column, so each pool gives several rows. head is
// filled only for offset and group rows; a new column must be added to the heading and to the row
// lambda in the same place.
void csv(std::ostream& out, const ProbeFindings& r) {
  out << "build,cpu_model,cpu_vendor,cpu_family,cpu_model_number,cpu_stepping,cpu_variant,"
         "cpu_microcode,figure,head,estimate,low,high,processes\n";
  // The estimate is passed apart from e because offsets and groups have one even without an
  // interval, and dropped_share has no interval at all. Missing values become empty fields.
  const auto row = [&](const PoolFigures& f, const std::string& figure, const std::string& head,
                       std::optional<double> estimate, const std::optional<Estimate>& e, int n) {
    out << csv_field(f.pool.build) << "," << csv_field(f.pool.cpu) << ","
        << identity_fields(f.pool.identity) << "," << figure << "," << head << ","
        << (estimate ? exact(*estimate) : "") << "," << (e ? exact(e->low) : "") << ","
        << (e ? exact(e->high) : "") << "," << n << "\n";
  };
  for (const PoolFigures& f : r.pools) {
    const PoolAnalysis& x = f.result;
    const auto mid = [](const std::optional<Estimate>& e) {
      return e ? std::optional<double>(e->estimate) : std::nullopt;
    };
    row(f, "census", "", mid(x.census), x.census, f.pool.processes);
    row(f, "same_operation_census", "", mid(x.same_operation_census), x.same_operation_census,
        f.pool.processes);
    row(f, "ratio", "", mid(x.ratio), x.ratio, f.pool.processes);
    row(f, "same_operation_ratio", "", mid(x.same_operation_ratio), x.same_operation_ratio,
        f.pool.processes);
    for (const OffsetRatio& o : x.offsets)
      row(f, "offset", std::to_string(o.head), o.estimate, o.ratio, o.processes);
    for (const Group& g : x.groups) {
      // Ranges are joined by spaces, such as "0-3 7", so the field has no comma and needs no
      // quoting.
      std::string heads;
      for (const auto& [a, b] : head_ranges(g.heads))
        heads += (heads.empty() ? "" : " ") + std::to_string(a) +
                 (a == b ? "" : "-" + std::to_string(b));
      row(f, "group", heads, g.estimate, g.ratio, f.pool.processes);
    }
    row(f, "dropped_share", "", x.dropped_share(), std::nullopt, f.pool.processes);
  }
}

}  // namespace

namespace {

class Text : public ProbeReporter {
 public:
  explicit Text(bool markdown) : markdown_(markdown) {}
  void write(std::ostream& out, const ProbeFindings& f) const override { text(out, f, markdown_); }

 private:
  bool markdown_;
};

class Csv : public ProbeReporter {
 public:
  void write(std::ostream& out, const ProbeFindings& f) const override { csv(out, f); }
  // The warnings fit no row.
  void aside(std::ostream& err, const ProbeFindings& f) const override {
    for (const Warning& w : f.warnings)
      err << "shiftmask_compare: warning: " << warning_sentence(w) << "\n";
  }
};

class JsonFormat : public ProbeReporter {
 public:
  void write(std::ostream& out, const ProbeFindings& f) const override { json(out, f); }
};

class Svg : public ProbeReporter {
 public:
  void write(std::ostream& out, const ProbeFindings& f) const override { out << svg_chart(f); }
};

}  // namespace

std::unique_ptr<ProbeReporter> text_reporter(bool markdown) {
  return std::make_unique<Text>(markdown);
}
std::unique_ptr<ProbeReporter> csv_reporter() { return std::make_unique<Csv>(); }
// Shares its name with the summary's json_reporter(), but lives in the probe namespace and returns
// a ProbeReporter, so the two do not clash.
std::unique_ptr<ProbeReporter> json_reporter() { return std::make_unique<JsonFormat>(); }
std::unique_ptr<ProbeReporter> svg_reporter() { return std::make_unique<Svg>(); }

}  // namespace shiftmask::probe
