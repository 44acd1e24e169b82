#include "run/probe_run.h"

#include <charconv>
#include <map>
#include <sstream>
#include <utility>

#include "model/number.h"

namespace shiftmask::probe {
namespace {

constexpr const char* header_start = "# shiftmask_probe ";
constexpr const char* columns = "round,head,copy,position,passes,counter,cpu";

// The key=value pairs of the first line.
std::map<std::string, std::string> keys(const std::string& line) {
  std::map<std::string, std::string> out;
  std::istringstream in(line.substr(std::string(header_start).size()));
  for (std::string pair; in >> pair;) {
    const std::size_t eq = pair.find('=');
    if (eq != std::string::npos) out[pair.substr(0, eq)] = pair.substr(eq + 1);
  }
  return out;
}

template <typename T>
bool number(const std::string& text, T& value) {
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  return !text.empty() && error == std::errc() && stop == end;
}

// Each name as the copy and its site: the old `bitmask_aa` is the mask at site 1.
std::optional<std::pair<Copy, int>> copy_named(const std::string& name) {
  if (name == "double_bitshift") return std::pair{Copy::shift, 0};
  if (name == "bitmask") return std::pair{Copy::mask, 0};
  if (name == "bitmask_aa") return std::pair{Copy::mask, 1};
  return std::nullopt;
}

// One row, "round,head,copy,position,passes,counter,cpu"; false where it does not read.
bool read_row(const std::string& line, int process, Block& b) {
  std::vector<std::string> f(1);
  for (const char c : line) {
    if (c == ',')
      f.emplace_back();
    else
      f.back().push_back(c);
  }
  if (f.size() != 7) return false;
  std::uint64_t ticks = 0, cpu = 0;
  const std::optional<std::pair<Copy, int>> copy = copy_named(f[2]);
  if (!copy || !number(f[0], b.round) || !number(f[1], b.head) || !number(f[3], b.position) ||
      !number(f[4], b.passes) || !number(f[5], ticks) || !number(f[6], cpu))
    return false;
  b.process = process;
  b.copy = copy->first;
  b.site = copy->second;
  b.ticks = double(ticks);
  b.cpu = double(cpu);
  return b.head >= 0 && b.head < 64 && b.position >= 0 && b.position < 3;
}

}  // namespace

Expected<ProcessOutput> read_output(const std::string& out, int process) {
  std::istringstream in(out);
  std::string line;
  // A Windows probe ends its lines in CR LF.
  const auto next = [&] {
    if (!std::getline(in, line)) return false;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return true;
  };
  if (!next() || line.rfind(header_start, 0) != 0)
    return Error::failed("its output does not begin with '" + std::string(header_start) + "...'");
  std::map<std::string, std::string> k = keys(line);
  ProcessOutput o;
  o.clocks = {k["counter"], k["counter_unit"], k["cpu"], k["cpu_unit"]};
  if (!number(k["seed"], o.seed)) return Error::failed("its first line gives no seed");
  if (!next() || line != columns)
    return Error::failed("its second line is not the header " + std::string(columns));
  for (int n = 3; next(); n++) {
    Block b;
    if (!read_row(line, process, b))
      return Error::failed("line " + std::to_string(n) + " does not read: " + line);
    o.blocks.push_back(b);
  }
  if (o.blocks.empty()) return Error::failed("it timed no block");
  return o;
}

namespace {

// One process of `program`; its blocks, or why there are none.
Expected<ProcessOutput> run_one(const std::string& program, double seconds, std::uint64_t seed,
                                int index, Cancel cancel) {
  // A process runs its time and then writes; well past that it is stuck.
  const double limit = seconds * 10 + 60;
  Child child;
  child.argv = {program, "--seconds", exact(seconds), "--seed", std::to_string(seed)};
  child.timeout_seconds = limit;
  child.cancel = cancel;
  const Outcome r = run(child);
  if (r.timed_out) return Error::failed("it ran past " + exact(limit) + " s and was killed");
  if (!r.started) return Error::failed(r.error);
  if (r.exit_code != 0)
    return Error::failed((r.signal ? "it ended by signal " + std::to_string(r.signal)
                                   : "it exited with status " + std::to_string(r.exit_code)) +
                         (r.err.empty() ? "" : ": " + r.err.substr(0, r.err.find('\n'))));
  return read_output(r.out, index);
}

}  // namespace

Ran run_processes(const Plan& plan, const std::function<void(std::size_t, ProcessOutput&&)>& done,
                  const std::function<int()>& stop, Cancel cancel) {
  Ran ran;
  const double each = plan.seconds / plan.processes;
  const std::size_t programs = plan.programs.size();
  for (int k = 0; k < plan.processes; k++) {
    for (std::size_t turn = 0; turn < programs; turn++) {
      const std::size_t p = (turn + std::size_t(k)) % programs;
      if ((ran.interrupted_by = stop())) return ran;
      Expected<ProcessOutput> o =
          run_one(plan.programs[p], each, plan.seed + std::uint64_t(k), k, cancel);
      if ((ran.interrupted_by = stop())) return ran;
      if (!o) {
        ran.failure =
            "probe process " + std::to_string(k + 1) + " of " + std::to_string(plan.processes) +
            (programs > 1 ? " of " + plan.programs[p] : std::string()) + ": " + o.error().why;
        return ran;
      }
      done(p, std::move(*o));
      ran.finished++;
    }
  }
  return ran;
}

}  // namespace shiftmask::probe
