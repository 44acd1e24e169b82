#include "report/probe_report.h"

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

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
  if (!(half > 0)) return most;
  return std::clamp(int(std::ceil(-std::log10(half))) + 1, fewest, most);
}

std::string ratio_text(const Estimate& e, int d) {
  return fixed(e.estimate, d) + " (" + fixed(e.low, d) + " to " + fixed(e.high, d) + ")";
}

std::string interval_text(const std::optional<Estimate>& e, int d) {
  return e ? fixed(e->low, d) + " to " + fixed(e->high, d) : std::string("-");
}

// A share as a percentage, to one decimal, or two where the interval is finer.
std::string percent_of(double share, int d) { return fixed(share * 100, d, "%"); }

int percent_decimals(const Estimate& e) { return (e.high - e.low) / 2 >= 0.0005 ? 1 : 2; }

std::string drop_words(const Result& r) {
  return percent(r.dropped_share()) + " of " + std::to_string(r.blocks) +
         " blocks: " + percent(r.blocks ? double(r.switched_out) / double(r.blocks) : 0) +
         " switched out (the cycle counter ran on more than " +
         fixed(switched_out_share * 100, 0, "%") + " past the thread's CPU time), " +
         percent(r.blocks ? double(r.slow) / double(r.blocks) : 0) +
         " slow (their round's ratio more than " + fixed(slow_limit, 1) +
         " robust standard deviations from the others at their offset in their process)";
}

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
  for (std::size_t k = 1; k < seeds.size(); k++)
    counting = counting && seeds[k - 1] < seeds[k] && seeds[k] - seeds[k - 1] == 1;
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

std::string processes_words(const Machine& m) {
  return std::to_string(m.processes) + (m.processes == 1 ? " process, " : " processes, ") +
         seconds_words(m.seconds) + " s in all" + seeds_words(m.seeds);
}

// Every block's CPU time read 0, on a clock fine enough to time one.
bool no_cpu_time(const Machine& m) {
  return !m.blocks.empty() && !coarse_cpu_clock(m.clocks) &&
         std::all_of(m.blocks.begin(), m.blocks.end(), [](const Block& b) { return b.cpu == 0; });
}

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

const char* verdict_key(VerdictKind kind) {
  switch (kind) {
    case VerdictKind::slower:
      return "slower";
    case VerdictKind::faster:
      return "faster";
    case VerdictKind::no_difference:
      return "no_difference";
    case VerdictKind::too_few_processes:
      break;
  }
  return "too_few_processes";
}

std::string identity_text(const Machine& m) {
  const CpuIdentity& id = m.identity;
  if (id.vendor.empty() && !id.family) return m.identity_words;
  return identity_words(id);
}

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

std::string stop_words(const ProbeStop& stop) {
  if (stop.interrupted_by)
    return std::string("interrupted by ") + signal_name(stop.interrupted_by) + " after " +
           std::to_string(stop.finished) + (stop.finished == 1 ? " process" : " processes");
  if (!stop.failure) return "";
  const ProcessFailure& f = *stop.failure;
  return "probe process " + std::to_string(f.process) + " of " + std::to_string(f.processes) +
         (f.program.empty() ? "" : " of " + f.program) + ": " + failure_words(f);
}

std::string verdict_text(const Figures& f) {
  const Verdict& v = f.verdict;
  if (v.kind == VerdictKind::too_few_processes && no_cpu_time(f.machine))
    return "no verdict: no block had any CPU time (every reading of " + f.machine.clocks.cpu +
           " is 0), so every block counts as switched out";
  if (v.kind == VerdictKind::too_few_processes)
    return "no verdict: an interval needs two or more processes that each timed every offset";
  const Estimate& e = *f.result.ratio;
  const int d = percent_decimals(e);
  std::string out;
  if (v.kind == VerdictKind::slower)
    out = "the double shift is " + percent_of(e.estimate - 1, d) + " slower (" +
          percent_of(e.low - 1, d) + " to " + percent_of(e.high - 1, d) + ")";
  else if (v.kind == VerdictKind::faster)
    out = "the double shift is " + percent_of(1 - e.estimate, d) + " faster (" +
          percent_of(1 - e.high, d) + " to " + percent_of(1 - e.low, d) + ")";
  else {
    // Rounded up: the resolution is never claimed finer than it is.
    const double scale = std::pow(10.0, d + 2);
    out = "no difference beyond \u00b1" +
          fixed(std::ceil(v.resolution * scale - 1e-9) / scale * 100, d, "%");
  }
  if (v.same_operation_off)
    out += "; but two copies of the mask differ too, A/A " +
           ratio_text(*f.result.same_operation_ratio, decimals(f.result.same_operation_ratio)) +
           ": differences of that size are the layout's, not the operation's";
  return out;
}

namespace {

void text_machine(std::ostream& out, const Figures& f, bool md) {
  const Machine& m = f.machine;
  const Result& r = f.result;
  const std::string item = md ? "- " : "";
  out << (md ? "## " : "") << (m.build.empty() ? "" : "Build " + m.build + ", ")
      << "Machine: " << m.cpu << (identity_text(m).empty() ? "" : " (" + identity_text(m) + ")")
      << (md ? "\n\n" : "\n");
  out << item << "Host: " << m.host << ", " << m.date << "\n";
  out << item << "Processes: " << processes_words(m) << "\n";
  out << item << "Clock: " << clock_words(m.clocks) << "\n";
  out << item << "Left out as interrupted: " << drop_words(r) << "\n\n";
  const int d = decimals(r.ratio), a = decimals(r.same_operation_ratio);
  const std::string averaged = "double shift / mask, averaged over " +
                               std::to_string(r.offsets_in_every_process) + " offsets";
  if (md) {
    out << "| ratio | estimate | 95% interval |\n|---|---:|---:|\n";
    out << "| " << averaged << " | " << (r.ratio ? fixed(r.ratio->estimate, d) : "-") << " | "
        << interval_text(r.ratio, d) << " |\n";
    out << "| mask / mask (A/A) | "
        << (r.same_operation_ratio ? fixed(r.same_operation_ratio->estimate, a) : "-") << " | "
        << interval_text(r.same_operation_ratio, a) << " |\n\n";
    out << "| loop head | ratio | 95% interval | processes |\n|---:|---:|---:|---:|\n";
  } else {
    char line[200];
    std::snprintf(line, sizeof line, "%-46s %-10s %s\n", "ratio", "estimate", "95% interval");
    out << line;
    std::snprintf(line, sizeof line, "%-46s %-10s %s\n", averaged.c_str(),
                  r.ratio ? fixed(r.ratio->estimate, d).c_str() : "-",
                  interval_text(r.ratio, d).c_str());
    out << line;
    std::snprintf(line, sizeof line, "%-46s %-10s %s\n\n", "mask / mask (A/A)",
                  r.same_operation_ratio ? fixed(r.same_operation_ratio->estimate, a).c_str() : "-",
                  interval_text(r.same_operation_ratio, a).c_str());
    out << line
        << "Per offset (the loop heads modulo 64):\nhead  ratio     95% interval          "
           "processes\n";
  }
  for (const OffsetRatio& o : r.offsets) {
    const int od = std::max(3, decimals(o.ratio) - 1);
    if (md) {
      out << "| " << o.head << " | " << fixed(o.estimate, od) << " | " << interval_text(o.ratio, od)
          << " | " << o.processes << " |\n";
    } else {
      char line[200];
      std::snprintf(line, sizeof line, "%4d  %-8s  %-20s  %d\n", o.head,
                    fixed(o.estimate, od).c_str(), interval_text(o.ratio, od).c_str(), o.processes);
      out << line;
    }
  }
  out << "\n" << (md ? "**Verdict:** " : "Verdict: ") << verdict_text(f) << "\n";
}

void text(std::ostream& out, const ProbeFindings& r, bool md) {
  out << (md ? "# " : "") << "shiftmask_compare --probe: the shift/mask ratio at every loop-head "
      << "offset, in short blocks interleaved in fresh processes\n\n";
  if (!r.from_files.empty()) {
    out << "From:";
    for (const std::string& f : r.from_files) out << " " << f;
    out << "\n\n";
  }
  std::set<std::string> cpus, builds;
  for (const Figures& f : r.machines) {
    cpus.insert(f.machine.cpu + "\n" + identity_text(f.machine));
    builds.insert(f.machine.build);
  }
  if (cpus.size() > 1)
    out << "Rows from " << cpus.size() << " CPUs, each reported on its own and never pooled.\n\n";
  if (builds.size() > 1)
    out << builds.size() << " builds, each reported on its own, their processes taken in turn.\n\n";
  for (const Figures& f : r.machines) {
    text_machine(out, f, md);
    out << "\n";
  }
  if (r.stop.early()) out << "Stopped early: " << stop_words(r.stop) << "\n";
  if (r.warnings.empty()) return;
  out << (md ? "\n## Warnings\n\n" : "\nWarnings:\n");
  for (const Warning& w : r.warnings) out << (md ? "- " : "  ") << warning_sentence(w) << "\n";
}

Json estimate_json(const std::optional<Estimate>& e) {
  if (!e) return nullptr;
  return {{"estimate", e->estimate}, {"low", e->low}, {"high", e->high}};
}

Json machine_json(const Figures& f) {
  const Machine& m = f.machine;
  const Result& r = f.result;
  Json offsets = Json::array();
  for (const OffsetRatio& o : r.offsets) {
    Json ratio = estimate_json(o.ratio);
    if (ratio.is_null()) ratio = {{"estimate", o.estimate}, {"low", nullptr}, {"high", nullptr}};
    offsets.push_back({{"head", o.head}, {"ratio", ratio}, {"processes", o.processes}});
  }
  Json seeds = Json::array();
  for (const std::uint64_t s : m.seeds) seeds.push_back(s);
  return {{"build", m.build.empty() ? Json(nullptr) : Json(m.build)},
          {"cpu_model", m.cpu},
          {"cpu_identity", identity_text(m).empty() ? Json(nullptr) : Json(identity_text(m))},
          {"host", m.host},
          {"date", m.date},
          {"ratio", estimate_json(r.ratio)},
          {"same_operation_ratio", estimate_json(r.same_operation_ratio)},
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
            {"resolution", f.verdict.kind == VerdictKind::no_difference ? Json(f.verdict.resolution)
                                                                        : Json(nullptr)},
            {"text", verdict_text(f)}}}};
}

void json(std::ostream& out, const ProbeFindings& r) {
  Json probe = Json::array();
  for (const Figures& f : r.machines) probe.push_back(machine_json(f));
  const Version& version = this_build();
  Json doc = {
      {"json_schema", 2},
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

void csv(std::ostream& out, const ProbeFindings& r) {
  out << "build,cpu_model,figure,head,estimate,low,high,processes\n";
  const auto row = [&](const Figures& f, const std::string& figure, const std::string& head,
                       std::optional<double> estimate, const std::optional<Estimate>& e, int n) {
    out << csv_field(f.machine.build) << "," << csv_field(f.machine.cpu) << "," << figure << ","
        << head << "," << (estimate ? exact(*estimate) : "") << "," << (e ? exact(e->low) : "")
        << "," << (e ? exact(e->high) : "") << "," << n << "\n";
  };
  for (const Figures& f : r.machines) {
    const Result& x = f.result;
    const auto mid = [](const std::optional<Estimate>& e) {
      return e ? std::optional<double>(e->estimate) : std::nullopt;
    };
    row(f, "ratio", "", mid(x.ratio), x.ratio, f.machine.processes);
    row(f, "same_operation_ratio", "", mid(x.same_operation_ratio), x.same_operation_ratio,
        f.machine.processes);
    for (const OffsetRatio& o : x.offsets)
      row(f, "offset", std::to_string(o.head), o.estimate, o.ratio, o.processes);
    row(f, "dropped_share", "", x.dropped_share(), std::nullopt, f.machine.processes);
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
std::unique_ptr<ProbeReporter> json_reporter() { return std::make_unique<JsonFormat>(); }
std::unique_ptr<ProbeReporter> svg_reporter() { return std::make_unique<Svg>(); }

}  // namespace shiftmask::probe
