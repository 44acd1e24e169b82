/*
 * Runs probe programs one process at a time, turns their text into blocks, and works out figures
 * from the pooled blocks. run_processes calls run_one, which hands the output of a clean exit to
 * read_output; that reads a header, then loop lines, then the column names and the rows, and stops
 * at the first fault. Outputs leave through a callback, and add_process gathers them into a Pool,
 * whose first process settles its clocks, sites and loops. add_figures comes last, since it takes
 * the pools over by move.
 */
#include "run/probe_run.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <sstream>
#include <tuple>

#include "analysis/probe_stats.h"
#include "model/csv.h"
#include "model/number.h"
#include "shiftmask/probe_format.h"

namespace shiftmask::probe {
namespace {

namespace format = probe_format;
using Fault = OutputFault::Kind;

// The key=value pairs of a line, after its first `skip` bytes.
std::map<std::string, std::string, std::less<>> keys(std::string_view line, std::size_t skip) {
  // Words are split at white space. One without '=' is passed over, only the first '=' splits, and
  // a key given twice keeps its last value: "a=1 b a=2=3" gives a the value "2=3".
  std::map<std::string, std::string, std::less<>> out;
  // The clamp keeps substr from throwing where `skip` is past the end of the line.
  std::istringstream in{std::string(line.substr(std::min(skip, line.size())))};
  for (std::string pair; in >> pair;) {
    const std::size_t eq = pair.find('=');
    if (eq != std::string::npos) out[pair.substr(0, eq)] = pair.substr(eq + 1);
  }
  return out;
}

// A missing key reads as "", the same as a key with nothing after its '='.
std::string value(const std::map<std::string, std::string, std::less<>>& k, std::string_view key) {
  const auto it = k.find(key);
  return it == k.end() ? std::string() : it->second;
}

// The first line: what the process says of itself.
std::variant<ProcessOutput, OutputFault> header(std::string_view line,
                                                std::optional<std::uint64_t> asked) {
  if (!line.starts_with(format::header_start)) return OutputFault{Fault::no_header, 1};
  const auto k = keys(line, format::header_start.size());
  ProcessOutput o;
  o.clocks = {value(k, "counter"), value(k, "counter_unit"), value(k, "cpu"), value(k, "cpu_unit")};
  const std::optional<std::uint64_t> seed = number<std::uint64_t>(value(k, "seed"));
  if (!seed) return OutputFault{Fault::no_seed, 1};
  if (asked && *seed != *asked) return OutputFault{Fault::other_seed, 1, {}, *seed};
  o.seed = *seed;
  const std::optional<int> passes = number<int>(value(k, "passes"));
  if (!passes || *passes < 1) return OutputFault{Fault::no_passes, 1};
  o.passes = *passes;
  o.offsets = number<int>(value(k, "offsets")).value_or(0);
  // At least 1 whatever the header says, because read_rows takes 2 * sites as the blocks of a
  // round, and 0 would leave no position in range.
  o.sites = std::max(1, number<int>(value(k, "sites")).value_or(1));
  // Stays unset unless above 0, so that add_process leaves it out of the pool's readings.
  if (const auto hz = number<double>(value(k, "core_hz")); hz && *hz > 0) o.core_hz = *hz;
  return o;
}

// A `# loop` line, into the process's layout of its operation.
void add_loop(std::string_view line, ProcessOutput& o) {
  const auto k = keys(line, format::loop_start.size());
  const std::string copy = value(k, "copy");
  // Puts the two values back into the words loop_layout reads. A layout that does not read leaves
  // the copy's loop unset, and a later line for the same copy replaces an earlier one.
  std::optional<LoopLayout> loop =
      loop_layout("bytes=" + value(k, "bytes") + " instructions=" + value(k, "instructions"));
  if (copy == format::shift_name) o.shift_loop = std::move(loop);
  if (copy == format::mask_name) o.mask_loop = std::move(loop);
}

// What a row's checks keep of the rows before it.
struct Seen {
  std::map<long, int> heads;                    // each round's
  std::set<std::tuple<long, int, int>> blocks;  // round, copy, site
};

// What is wrong with a row that reads, if anything.
std::optional<Fault> check(const Row& row, const std::optional<int>& passes, const ProcessOutput& o,
                           Seen& seen) {
  // An unset optional never equals an int, so a passes field that did not read is caught here too.
  if (passes != o.passes) return Fault::other_passes;
  if (row.round < 0) return Fault::negative_round;
  // The first row of a round stores its head and matches itself; later rows get the stored head
  // back. Round 4 with head 2 and then head 3 is a fault.
  if (seen.heads.try_emplace(row.round, row.head).first->second != row.head)
    return Fault::mixed_heads;
  if (!seen.blocks.emplace(row.round, int(row.copy), row.site).second) return Fault::repeated_row;
  return std::nullopt;
}

// The rows after the header of columns, which is `columns`.
std::optional<OutputFault> read_rows(std::istringstream& in, int line, std::string_view columns,
                                     ProcessOutput& o) {
  const bool old = columns == format::columns_before_sites;
  // Dereferenced unchecked, since read_output passes on only the two known column lines.
  const CsvColumns c(*csv_fields(columns));
  // Both copies run at each site, so 2 sites make 4 blocks, at positions 0 to 3. The old layout
  // has 3 blocks whatever the header's sites.
  const int per_round = old ? 3 : 2 * o.sites;
  Seen seen;
  for (std::string text; std::getline(in, text); line++) {
    if (text.ends_with('\r')) text.pop_back();  // a Windows probe ends its lines in CR LF
    const auto f = csv_fields(text);
    Row row;
    // The width is checked before a field is looked up by name, so a short row is a fault and not
    // a read past its end.
    if (!f || f->size() != c.width() || !read_block_fields(c, *f, old, per_round, o.sites, row))
      return OutputFault{Fault::bad_row, line, text};
    const std::optional<int> passes = number<int>(c.of(*f, "passes"));
    if (const std::optional<Fault> wrong = check(row, passes, o, seen))
      return OutputFault{*wrong, line, text, std::uint64_t(o.passes)};
    o.rows.push_back(row);
  }
  if (o.rows.empty()) return OutputFault{Fault::no_block};
  return std::nullopt;
}

}  // namespace

// The copy's name is read first, then the numbers, then the ranges are checked. In the old layout
// the site is the one `row` came in with, unless the name is the second mask's, so each row needs
// a fresh Row.
bool read_block_fields(const CsvColumns& c, const std::vector<std::string>& f, bool old,
                       int per_round, int sites, Row& row) {
  const std::string_view copy = c.of(f, "copy");
  if (copy == format::shift_name || copy == format::mask_name)
    row.copy = copy == format::shift_name ? Copy::shift : Copy::mask;
  else if (old && copy == format::old_second_mask_name)
    row.copy = Copy::mask, row.site = 1;
  else
    return false;
  const auto round = number<long>(c.of(f, "round"));
  const auto head = number<int>(c.of(f, "head"));
  const auto position = number<int>(c.of(f, "position"));
  const auto counter = number<std::uint64_t>(c.of(f, "counter"));
  const auto cpu = number<std::uint64_t>(c.of(f, "cpu"));
  const auto site = old ? std::optional<int>(row.site) : number<int>(c.of(f, "site"));
  if (!round || !head || !position || !counter || !cpu || !site) return false;
  // Filled before the ranges are checked, so a false return can leave values out of range in
  // `row`.
  row = {*round, *head, row.copy, *site, *position, *counter, *cpu};
  // The floor of 2 lets in site 1 of the old layout's second mask where the header names no sites
  // and the count is therefore 1.
  return row.head >= 0 && row.head < format::offsets && row.position >= 0 &&
         row.position < per_round && row.site >= 0 && row.site < std::max(sites, 2);
}

std::variant<ProcessOutput, OutputFault> read_output(std::string_view out,
                                                     std::optional<std::uint64_t> seed) {
  std::istringstream in{std::string(out)};
  std::string line;
  const auto next = [&] {
    if (!std::getline(in, line)) return false;
    if (line.ends_with('\r')) line.pop_back();
    return true;
  };
  if (!next()) return OutputFault{Fault::no_header, 1};
  std::variant<ProcessOutput, OutputFault> read = header(line, seed);
  if (auto* fault = std::get_if<OutputFault>(&read)) return *fault;
  // A reference into `read`, so the loops and rows added through it are in what is returned.
  ProcessOutput& o = std::get<ProcessOutput>(read);
  int n = 2;
  for (; next() && line.starts_with(format::loop_start); n++) add_loop(line, o);
  // The line that ended the loop above is still in `line`. The stream tests false only where that
  // read got nothing, so a last line without a newline still counts.
  if (!in || (line != format::columns && line != format::columns_before_sites))
    return OutputFault{Fault::no_columns, n, line};
  if (const std::optional<OutputFault> fault = read_rows(in, n + 1, line, o)) return *fault;
  return read;
}

// One bad item refuses the whole list, while an empty list gives a loop with its bytes and no
// instructions.
std::optional<LoopLayout> loop_layout(std::string_view words) {
  const auto k = keys(words, 0);
  LoopLayout loop;
  const std::optional<int> bytes = number<int>(value(k, "bytes"));
  if (!bytes || *bytes <= 0) return std::nullopt;
  loop.bytes = *bytes;
  std::istringstream list(value(k, "instructions"));
  for (std::string item; std::getline(list, item, ',');) {
    LoopInstruction i;
    // In "70+3:cmp" the plus is at 2 and the colon at 4: the offset is 70, the length is the 4 - 2
    // - 1 = 1 character between them, and the role is what follows the colon.
    const std::size_t plus = item.find('+'), colon = item.find(':');
    const std::string role = colon == std::string::npos ? "" : item.substr(colon + 1);
    const auto offset = number<int>(std::string_view(item).substr(0, plus));
    const auto length = plus == std::string::npos
                            ? std::nullopt
                            : number<int>(std::string_view(item).substr(
                                  plus + 1, colon == std::string::npos ? colon : colon - plus - 1));
    if (!offset || !length || (!role.empty() && role != "cmp" && role != "jcc"))
      return std::nullopt;
    i.offset = *offset;
    i.length = *length;
    i.role = role == "cmp"   ? LoopInstruction::compare
             : role == "jcc" ? LoopInstruction::branch
                             : LoopInstruction::other;
    loop.instructions.push_back(i);
  }
  return loop;
}

// An instruction of role `other` gets no suffix, which loop_layout reads back as `other`.
std::string loop_words(const LoopLayout& loop) {
  std::string out = "bytes=" + std::to_string(loop.bytes) + " instructions=";
  for (std::size_t k = 0; k < loop.instructions.size(); k++) {
    const LoopInstruction& i = loop.instructions[k];
    out += (k ? "," : "") + std::to_string(i.offset) + "+" + std::to_string(i.length) +
           (i.role == LoopInstruction::compare  ? ":cmp"
            : i.role == LoopInstruction::branch ? ":jcc"
                                                : "");
  }
  return out;
}

Status check_plan(const Plan& plan) {
  // The blocks of a round share one head, so a cycle takes a round for each offset, at 4 * 10 *
  // 100,000 * 0.1 ns = 0.4 ms a round.
  const double cycle = fastest_round_seconds * format::offsets;
  if (plan.each() >= cycle) return done();
  return Error::usage(
      "--seconds " + exact(plan.seconds) + " over --processes " + std::to_string(plan.processes) +
      " leaves each process " + exact(plan.each()) + " s, less than one cycle over the " +
      std::to_string(format::offsets) + " offsets takes even on the fastest core (" + exact(cycle) +
      " s): fewer processes or more seconds");
}

namespace {

// The first line a process wrote on standard error, "" if none.
std::string first_line(const std::string& err) { return err.substr(0, err.find('\n')); }

// One process of `program`: its output, or why there is none.
std::variant<ProcessOutput, ProcessFailure> run_one(const std::string& program, double seconds,
                                                    std::uint64_t seed, Cancel cancel) {
  // A process runs its time and then writes; well past that it is stuck.
  const double limit = seconds * 10 + 60;
  Child child;
  child.argv = {program, "--seconds", exact(seconds), "--seed", std::to_string(seed)};
  // A process given 10 s is stopped after 160 s.
  child.timeout_seconds = limit;
  child.cancel = cancel;
  const Outcome r = run(child);
  // The order of the tests decides the kind: a timeout comes before the exit status it may leave,
  // and a signal before a plain exit code. Output is read only after exit code 0.
  ProcessFailure f;
  if (r.timed_out)
    f.kind = ProcessFailure::Kind::timed_out, f.limit = limit;
  else if (!r.started)
    f.kind = ProcessFailure::Kind::not_started, f.detail = r.error;
  else if (r.exit_code != 0 && r.signal)
    f.kind = ProcessFailure::Kind::killed, f.code = r.signal, f.detail = first_line(r.err);
  else if (r.exit_code != 0)
    f.kind = ProcessFailure::Kind::exited, f.code = r.exit_code, f.detail = first_line(r.err);
  else {
    std::variant<ProcessOutput, OutputFault> read = read_output(r.out, seed);
    if (auto* o = std::get_if<ProcessOutput>(&read)) return std::move(*o);
    f.kind = ProcessFailure::Kind::unreadable;
    f.fault = std::get<OutputFault>(read);
  }
  return f;
}

}  // namespace

ProbeStop run_processes(const Plan& plan,
                        const std::function<void(std::size_t, ProcessOutput&&)>& done,
                        const std::function<int()>& stop, Cancel cancel) {
  ProbeStop ran;
  const std::size_t programs = plan.programs.size();
  for (int k = 0; k < plan.processes; k++) {
    for (std::size_t turn = 0; turn < programs; turn++) {
      // With three programs the order is 0 1 2, then 1 2 0, then 2 0 1, so the first place moves
      // on with each k.
      const std::size_t p = (turn + std::size_t(k)) % programs;
      if ((ran.interrupted_by = stop())) return ran;
      // The seed depends on k alone, so the k-th processes of all programs share one.
      auto o = run_one(plan.programs[p], plan.each(), plan.seed + std::uint64_t(k), cancel);
      // Asked again before the result is looked at, or a process cut short by the interrupt would
      // be reported as a failure.
      if ((ran.interrupted_by = stop())) return ran;
      if (auto* failure = std::get_if<ProcessFailure>(&o)) {
        failure->process = k + 1;
        failure->processes = plan.processes;
        if (programs > 1) failure->program = plan.programs[p];
        ran.failure = std::move(*failure);
        return ran;
      }
      // `done` here is the callback, which hides the function of that name that check_plan
      // returns. It runs before the count goes up, so `finished` counts outputs already handed
      // over.
      done(p, std::get<ProcessOutput>(std::move(o)));
      ran.finished++;
    }
  }
  return ran;
}

void add_process(Pool& m, const ProcessOutput& p, double seconds) {
  // Later processes are not compared with the first here, so keeping unlike ones apart is the
  // caller's part.
  if (m.processes == 0) {
    m.clocks = p.clocks;
    m.offsets = p.offsets;
    m.sites = p.sites;
    m.shift_loop = p.shift_loop;
    m.mask_loop = p.mask_loop;
  }
  // Blocks carry the count before it goes up, so processes are numbered from 0, and the same round
  // of two processes stays apart.
  for (const Row& r : p.rows)
    m.blocks.push_back({m.processes, r.round, r.head, r.copy, double(r.counter), double(r.cpu),
                        r.position, p.passes, r.site});
  // Can be shorter than `seeds`, so the two do not line up by index.
  if (p.core_hz) m.core_hz.push_back(*p.core_hz);
  m.processes++;
  m.seconds += seconds;
  m.seeds.push_back(p.seed);
}

std::optional<double> core_clock(const Pool& m) {
  if (m.core_hz.empty()) return std::nullopt;
  // A copy is sorted, which keeps the pool's readings in their own order. Readings of 3.0, 3.2,
  // 3.4 and 3.6 GHz give 3.3 GHz, the mean of the middle two.
  std::vector<double> hz = m.core_hz;
  std::sort(hz.begin(), hz.end());
  const std::size_t n = hz.size();
  return n % 2 ? hz[n / 2] : (hz[n / 2 - 1] + hz[n / 2]) / 2;
}

namespace {

// Nanoseconds in one unit of the clock that timed the blocks; 0 where it is no fixed time.
double ns_per_unit(const Pool& m) {
  if (coarse_cpu_clock(m.clocks)) return 0;  // the blocks are timed in counter ticks
  if (m.clocks.cpu_unit == "ns") return 1;
  if (m.clocks.cpu_unit == "100ns") return 100;
  return 0;
}

PoolFigures figures_of(Pool machine) {
  PoolFigures f{std::move(machine), {}, {}};
  // A copy, so that ticks put in place of CPU time change what is analysed and not the blocks the
  // pool keeps.
  std::vector<Block> timed = f.pool.blocks;
  if (coarse_cpu_clock(f.pool.clocks)) {
    for (Block& b : timed) b.cpu = b.ticks;
  }
  f.result = analyse(timed);
  add_facts(f.result, LoopFacts{f.pool.shift_loop, f.pool.mask_loop,
                                double(shiftmask::probe_format::elements), ns_per_unit(f.pool),
                                core_clock(f.pool)});
  f.verdict = verdict(f.result);
  return f;
}

// What a pool's blocks warn of: offsets its cycle has that none timed, or too few blocks to be
// a pool of its own.
void warn_of(const Pool& m, std::vector<Warning>& warnings) {
  std::set<int> heads;
  for (const Block& b : m.blocks) heads.insert(b.head);
  // An offsets count of 0 is what a header without one leaves, and gives nothing to compare with.
  if (m.offsets > 0 && int(heads.size()) < m.offsets)
    warnings.push_back(warning::MissingProbeOffsets{m.build, m.cpu, int(heads.size()), m.offsets});
  // Fewer than one full round: with 2 sites, fewer than 4 blocks.
  if (m.blocks.size() < std::size_t(2 * m.sites))
    warnings.push_back(warning::StrayProbeRows{m.build, m.cpu, m.blocks.size()});
}

}  // namespace

void add_figures(std::vector<Pool> machines, ProbeFindings& findings) {
  for (Pool& m : machines) {
    if (m.processes == 0) continue;
    // Has to come before the move below, which takes the blocks away.
    warn_of(m, findings.warnings);
    findings.pools.push_back(figures_of(std::move(m)));
  }
}

}  // namespace shiftmask::probe
