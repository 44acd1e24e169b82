#include "run/probe_csv.h"

#include <charconv>
#include <fstream>
#include <map>
#include <sstream>

#include "model/csv.h"
#include "model/number.h"

namespace shiftmask::probe {
namespace {

// Until the csv has a site column: the mask at site 1 is the old `bitmask_aa`.
const char* copy_name(const Block& b) {
  if (b.copy == Copy::shift) return "double_bitshift";
  return b.site == 1 ? "bitmask_aa" : "bitmask";
}

// The fields of one line, quoted as RFC 4180 allows; unset where a quote is left open.
std::optional<std::vector<std::string>> fields(const std::string& line) {
  std::vector<std::string> out(1);
  bool quoted = false;
  for (std::size_t i = 0; i < line.size(); i++) {
    const char c = line[i];
    if (quoted && c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
      out.back() += '"';
      i++;
    } else if (c == '"' && (quoted || out.back().empty())) {
      quoted = !quoted;
    } else if (c == ',' && !quoted) {
      out.emplace_back();
    } else {
      out.back() += c;
    }
  }
  if (quoted) return std::nullopt;
  return out;
}

template <typename T>
bool number(const std::string& text, T& value) {
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  return !text.empty() && error == std::errc() && stop == end;
}

// The columns, by csv_columns' order.
enum Column {
  process,
  seed,
  seconds,
  round,
  head,
  copy,
  position,
  passes,
  counter,
  cpu,
  counter_clock,
  counter_unit,
  cpu_clock,
  cpu_unit,
  date,
  host,
  cpu_model,
  cpu_identity,
  build,
  column_count
};

// One row into its machine; false where it does not read.
bool read_row(const std::vector<std::string>& f, Block& b, Machine& m, std::uint64_t& its_seed,
              double& its_seconds) {
  if (f.size() != column_count) return false;
  std::uint64_t ticks = 0, time = 0;
  const std::string& c = f[copy];
  if (c != "double_bitshift" && c != "bitmask" && c != "bitmask_aa") return false;
  b.copy = c == "double_bitshift" ? Copy::shift : Copy::mask;
  b.site = c == "bitmask_aa" ? 1 : 0;
  if (!number(f[process], b.process) || !number(f[seed], its_seed) ||
      !number(f[seconds], its_seconds) || !number(f[round], b.round) || !number(f[head], b.head) ||
      !number(f[position], b.position) || !number(f[passes], b.passes) ||
      !number(f[counter], ticks) || !number(f[cpu], time))
    return false;
  b.ticks = double(ticks);
  b.cpu = double(time);
  m.cpu = f[cpu_model];
  m.identity = f[cpu_identity];
  m.build = f[build];
  m.date = f[date];
  m.host = f[host];
  m.clocks = {f[counter_clock], f[counter_unit], f[cpu_clock], f[cpu_unit]};
  return b.head >= 0 && b.head < 64 && b.position >= 0 && b.position < 3;
}

// Reads one file into the machines, each process of it given the next index of its machine.
Status read_file(const std::string& path, std::vector<Machine>& machines) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream whole;
  whole << in.rdbuf();
  const std::string text = whole.str();
  const std::size_t header_end = text.find('\n');
  if (!in || header_end == std::string::npos) {
    return Error::usage("cannot read " + path);
  }
  if (text.compare(0, header_end, csv_columns) != 0) {
    return Error::usage(path + " is no per-block csv of --probe: its header is not " +
                        std::string(csv_columns));
  }
  std::map<std::pair<std::size_t, int>, int> index;  // (machine, process in file) -> process
  int n = 2;
  for (std::size_t at = header_end + 1; at < text.size(); at = text.find('\n', at) + 1, n++) {
    // A last row without its line end was cut short, its last field with it.
    const std::size_t end = text.find('\n', at);
    const std::optional<std::vector<std::string>> f =
        end == std::string::npos ? std::nullopt : fields(text.substr(at, end - at));
    Block b;
    Machine read;
    std::uint64_t seed = 0;
    double seconds = 0;
    if (!f || !read_row(*f, b, read, seed, seconds)) {
      return Error::usage(path + ", line " + std::to_string(n) + ": does not read as a block");
    }
    std::size_t m = 0;
    while (m < machines.size() &&
           (machines[m].cpu != read.cpu || machines[m].identity != read.identity ||
            machines[m].build != read.build))
      m++;
    if (m == machines.size())
      machines.push_back({read.build, read.cpu, read.identity, read.date, read.host, read.clocks});
    Machine& into = machines[m];
    const auto [it, added] = index.try_emplace({m, b.process}, into.processes);
    if (added) {
      into.processes++;
      into.seconds += seconds;
      into.seeds.push_back(seed);
    }
    b.process = it->second;
    into.blocks.push_back(b);
  }
  return done();
}

}  // namespace

Status BlockCsv::begin() {
  return file_.is_open() ? file_.write(std::string(csv_columns) + "\n") : done();
}

Status BlockCsv::write(const ProcessOutput& p, double seconds, const std::string& build) {
  if (!file_.is_open()) return done();
  const Context& c = machine_;
  const std::string tail = "," + csv_field(p.clocks.counter) + "," +
                           csv_field(p.clocks.counter_unit) + "," + csv_field(p.clocks.cpu) + "," +
                           csv_field(p.clocks.cpu_unit) + "," + csv_field(c.date) + "," +
                           csv_field(c.host) + "," + csv_field(c.cpu_model) + "," +
                           csv_field(identity_) + "," + csv_field(build) + "\n";
  const std::string lead = "," + std::to_string(p.seed) + "," + exact(seconds) + ",";
  std::string rows;
  for (const Block& b : p.blocks) {
    rows += std::to_string(b.process) + lead + std::to_string(b.round) + "," +
            std::to_string(b.head) + "," + copy_name(b) + "," + std::to_string(b.position) + "," +
            std::to_string(b.passes) + "," + exact(b.ticks) + "," + exact(b.cpu) + tail;
  }
  // The first process's rows replace an older file; each process's are on disk as it ends.
  if (Status written = file_.write(rows); !written) return written;
  if (!replaced_) {
    if (Status replaced = file_.replace(); !replaced) return replaced;
  }
  replaced_ = true;
  return done();
}

Expected<std::vector<Machine>> read_block_csv(const std::vector<std::string>& files) {
  std::vector<Machine> machines;
  for (const std::string& path : files) {
    if (Status s = read_file(path, machines); !s) return s.error();
  }
  return machines;
}

bool is_block_csv(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  return std::getline(in, line) && line == csv_columns;
}

}  // namespace shiftmask::probe
