#include "run/probe_csv.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "model/csv.h"
#include "model/number.h"
#include "run/probe_run.h"
#include "shiftmask/probe_format.h"

namespace shiftmask::probe {
namespace {

namespace format = probe_format;

std::string_view copy_name(Copy c) {
  return c == Copy::shift ? format::shift_name : format::mask_name;
}

std::string whole(const std::optional<long>& v) { return v ? std::to_string(*v) : ""; }

std::string loop_field(const std::optional<LoopLayout>& loop) {
  return loop ? csv_field(loop_words(*loop)) : "";
}

std::string process_record(const ProcessOutput& p, int index, double seconds,
                           const std::string& build, const Context& c) {
  const CpuIdentity& id = c.cpu;
  const std::string hypervisor = id.hypervisor ? *id.hypervisor ? "1" : "0" : "";
  return "process," + std::to_string(index) + "," + std::to_string(p.seed) + "," + exact(seconds) +
         "," + std::to_string(p.passes) + "," + std::to_string(p.offsets) + "," +
         std::to_string(p.sites) + "," + csv_field(p.clocks.counter) + "," +
         csv_field(p.clocks.counter_unit) + "," + csv_field(p.clocks.cpu) + "," +
         csv_field(p.clocks.cpu_unit) + "," + (p.core_hz ? exact(*p.core_hz) : "") + "," +
         csv_field(c.date) + "," + csv_field(c.host) + "," + csv_field(build) + "," +
         csv_field(c.cpu_model) + "," + csv_field(id.vendor) + "," + whole(id.family) + "," +
         whole(id.model) + "," + whole(id.stepping) + "," + whole(id.variant) + "," +
         csv_field(id.microcode) + "," + hypervisor + "," + loop_field(p.shift_loop) + "," +
         loop_field(p.mask_loop) + "\n";
}

// One process as a file holds it: the pool it belongs to, and its blocks.
struct Read {
  Pool pool;  // its fields, without blocks
  int index = 0;
  double seconds = 0;
  ProcessOutput out;
};

bool same_pool(const Pool& a, const Pool& b) {
  return a.build == b.build && a.cpu == b.cpu && a.identity == b.identity &&
         a.identity_words == b.identity_words && a.clocks == b.clocks && a.sites == b.sites &&
         a.shift_loop == b.shift_loop && a.mask_loop == b.mask_loop;
}

Error at(const std::string& path, int line, const std::string& why) {
  return Error::usage(path + ", line " + std::to_string(line) + ": " + why);
}

// A process's time as a file gives it: a share of a run, so above 0 and finite.
std::optional<double> seconds_of(std::string_view text) {
  const std::optional<double> s = number<double>(text);
  return s && std::isfinite(*s) && *s > 0 ? s : std::nullopt;
}

// An optional whole number: unset where empty, an error where it does not read.
bool optional_whole(std::string_view text, std::optional<long>& out) {
  if (text.empty()) return true;
  out = number<long>(text);
  return out.has_value();
}

// The CPU of a process record, by the per-run csv's identity fields; false where one does not
// read.
bool identity_of(const CsvColumns& c, const std::vector<std::string>& f, Pool& m) {
  CpuIdentity& id = m.identity;
  m.cpu = c.of(f, "cpu_model");
  id.model_name = m.cpu;
  id.vendor = c.of(f, "cpu_vendor");
  id.microcode = c.of(f, "cpu_microcode");
  const std::string_view hypervisor = c.of(f, "hypervisor");
  if (!hypervisor.empty() && hypervisor != "0" && hypervisor != "1") return false;
  if (!hypervisor.empty()) id.hypervisor = hypervisor == "1";
  return optional_whole(c.of(f, "cpu_family"), id.family) &&
         optional_whole(c.of(f, "cpu_model_number"), id.model) &&
         optional_whole(c.of(f, "cpu_stepping"), id.stepping) &&
         optional_whole(c.of(f, "cpu_variant"), id.variant);
}

// The layout's loop field; false where one is there and does not read.
bool loop_of(std::string_view text, std::optional<LoopLayout>& loop) {
  if (text.empty()) return true;
  loop = loop_layout(text);
  return loop.has_value();
}

// A process record; the name of the first field that does not read where one does not.
std::variant<Read, std::string> process_of(const CsvColumns& c, const std::vector<std::string>& f) {
  Read r;
  const auto index = number<int>(c.of(f, "index"));
  const auto seed = number<std::uint64_t>(c.of(f, "seed"));
  const auto seconds = seconds_of(c.of(f, "seconds"));
  const auto passes = number<int>(c.of(f, "passes"));
  const auto offsets = c.of(f, "offsets").empty() ? 0 : number<int>(c.of(f, "offsets"));
  const auto sites = c.of(f, "sites").empty() ? 1 : number<int>(c.of(f, "sites"));
  const std::string_view hz = c.of(f, "core_hz");
  if (!index || *index < 0) return std::string("index");
  if (!seed) return std::string("seed");
  if (!seconds) return std::string("seconds");
  if (!passes || *passes < 1) return std::string("passes");
  if (!offsets || *offsets < 0) return std::string("offsets");
  if (!sites || *sites < 1) return std::string("sites");
  if (!hz.empty() && !seconds_of(hz)) return std::string("core_hz");
  if (!identity_of(c, f, r.pool)) return std::string("the CPU's identity");
  if (!loop_of(c.of(f, "shift_loop"), r.out.shift_loop)) return std::string("shift_loop");
  if (!loop_of(c.of(f, "mask_loop"), r.out.mask_loop)) return std::string("mask_loop");
  r.index = *index;
  r.seconds = *seconds;
  r.out.seed = *seed;
  r.out.passes = *passes;
  r.out.offsets = *offsets;
  r.out.sites = *sites;
  if (!hz.empty()) r.out.core_hz = seconds_of(hz);
  r.out.clocks = {std::string(c.of(f, "counter_clock")), std::string(c.of(f, "counter_unit")),
                  std::string(c.of(f, "cpu_clock")), std::string(c.of(f, "cpu_unit"))};
  r.pool.build = c.of(f, "build");
  r.pool.date = c.of(f, "date");
  r.pool.host = c.of(f, "host");
  r.pool.clocks = r.out.clocks;
  r.pool.sites = r.out.sites;
  r.pool.shift_loop = r.out.shift_loop;
  r.pool.mask_loop = r.out.mask_loop;
  return r;
}

// A block's fields; false where they do not read or fall outside its process's rounds.
bool block_of(const CsvColumns& c, const std::vector<std::string>& f, bool old, int sites, Row& b) {
  // The output of a probe before sites had three blocks a round at one site.
  return read_block_fields(c, f, old, std::max(3, 2 * sites), sites, b) && b.round >= 0;
}

// The records of a file, each with its line, to the end or to the first that does not read.
class Records {
 public:
  Records(std::string_view text, std::string path) : text_(text), path_(std::move(path)) {}
  // The next record's fields; unset at the end, or with `error` set where one does not read.
  std::optional<std::vector<std::string>> next(std::optional<Error>& error) {
    line_ += lines_;
    lines_ = 0;
    if (at_ >= text_.size()) return std::nullopt;
    const CsvNext n = next_csv_record(text_, at_);
    if (!n.record) {
      error = at(path_, line_,
                 n.cut == CsvCut::open_quote ? "a quoted field is not closed"
                                             : "does not read as a block");
      return std::nullopt;
    }
    at_ = n.record->next;
    lines_ = n.record->lines;
    // One blank line at the end, as an editor may leave it, is no record.
    if (n.record->text.empty() && at_ == text_.size() && line_ > 1) return std::nullopt;
    std::optional<std::vector<std::string>> f = csv_fields(n.record->text);
    if (!f) error = at(path_, line_, "a quoted field is not closed");
    return f;
  }
  int line() const { return line_; }
  const std::string& path() const { return path_; }

 private:
  std::string_view text_;
  std::string path_;
  std::size_t at_ = 0;
  int line_ = 1, lines_ = 0;
};

Error no_column(const std::string& path, const std::string& column) {
  return Error::usage(path + " is no per-block csv of --probe: it has no column " + column);
}

constexpr std::string_view process_needs[] = {
    "index",     "seed",     "seconds", "passes", "counter_clock", "counter_unit",
    "cpu_clock", "cpu_unit", "date",    "host",   "build",         "cpu_model"};
constexpr std::string_view block_needs[] = {"round",    "head",    "copy", "site",
                                            "position", "counter", "cpu"};

// A header record of the layout: the columns of its kind.
Status header_of(Records& in, const std::vector<std::string>& f, CsvColumns& columns) {
  columns = CsvColumns(f);
  const std::optional<std::string> missing =
      f[0] == "process" ? columns.missing(process_needs) : columns.missing(block_needs);
  if (missing) return no_column(in.path(), *missing);
  return done();
}

// One record of the layout, into the processes read so far.
Status record_of(Records& in, const std::vector<std::string>& f, CsvColumns (&columns)[2],
                 std::vector<Read>& out) {
  const bool process = f[0] == "process";
  CsvColumns& c = columns[process ? 0 : 1];
  if (f[0] != "process" && f[0] != "block")
    return at(in.path(), in.line(), "is neither a process record nor a block");
  if (c.width() == 0) return header_of(in, f, c);
  if (f.size() != c.width())
    return at(
        in.path(), in.line(),
        std::to_string(f.size()) + " fields, where its header has " + std::to_string(c.width()));
  if (process) {
    std::variant<Read, std::string> r = process_of(c, f);
    if (auto* bad = std::get_if<std::string>(&r))
      return at(in.path(), in.line(), "does not read as a process: its " + *bad);
    out.push_back(std::get<Read>(std::move(r)));
    return done();
  }
  Row b;
  if (out.empty()) return at(in.path(), in.line(), "a block before any process record");
  if (!block_of(c, f, false, out.back().out.sites, b))
    return at(in.path(), in.line(), "does not read as a block");
  out.back().out.rows.push_back(b);
  return done();
}

Expected<std::vector<Read>> read_layout(std::string_view text, const std::string& path) {
  Records in(text, path);
  CsvColumns columns[2];  // of the process records, of the blocks
  std::vector<Read> out;
  std::optional<Error> error;
  while (const std::optional<std::vector<std::string>> f = in.next(error)) {
    if (const Status s = record_of(in, *f, columns, out); !s) return s.error();
  }
  if (error) return *error;
  return out;
}

constexpr std::string_view old_needs[] = {
    "process", "seed",    "seconds",   "round",         "head",         "copy",      "position",
    "passes",  "counter", "cpu",       "counter_clock", "counter_unit", "cpu_clock", "cpu_unit",
    "date",    "host",    "cpu_model", "cpu_identity",  "build"};

// An old row's process: its pool, number and constants; false where they do not read.
bool old_process_of(const CsvColumns& c, const std::vector<std::string>& f, Read& r) {
  const auto index = number<int>(c.of(f, "process"));
  const auto seed = number<std::uint64_t>(c.of(f, "seed"));
  const auto seconds = seconds_of(c.of(f, "seconds"));
  const auto passes = number<int>(c.of(f, "passes"));
  if (!index || *index < 0 || !seed || !seconds || !passes || *passes < 1) return false;
  r.index = *index;
  r.seconds = *seconds;
  r.out.seed = *seed;
  r.out.passes = *passes;
  r.out.clocks = {std::string(c.of(f, "counter_clock")), std::string(c.of(f, "counter_unit")),
                  std::string(c.of(f, "cpu_clock")), std::string(c.of(f, "cpu_unit"))};
  r.pool.build = c.of(f, "build");
  r.pool.cpu = c.of(f, "cpu_model");
  r.pool.identity_words = c.of(f, "cpu_identity");
  r.pool.date = c.of(f, "date");
  r.pool.host = c.of(f, "host");
  r.pool.clocks = r.out.clocks;
  return true;
}

// The old layout: a row per block, its process's constants on each; grouped by pool and
// process number as each first appears.
Expected<std::vector<Read>> read_old(std::string_view text, const std::string& path) {
  Records in(text, path);
  std::optional<Error> error;
  std::optional<std::vector<std::string>> f = in.next(error);
  const CsvColumns c(*f);
  if (const std::optional<std::string> missing = c.missing(old_needs))
    return no_column(path, *missing);
  std::vector<Read> out;
  while ((f = in.next(error))) {
    Read r;
    Row b;
    if (f->size() != c.width() || !old_process_of(c, *f, r) || !block_of(c, *f, true, 1, b))
      return at(path, in.line(), "does not read as a block");
    auto it = std::find_if(out.rbegin(), out.rend(), [&](const Read& o) {
      return o.index == r.index && same_pool(o.pool, r.pool);
    });
    if (it == out.rend()) {
      out.push_back(std::move(r));
      it = out.rbegin();
    }
    it->out.rows.push_back(b);
  }
  if (error) return *error;
  return out;
}

enum class Layout { none, blocks, old };

Layout layout_of(std::string_view text) {
  const CsvNext first = next_csv_record(text, 0);
  const std::string_view line = first.record ? first.record->text : text.substr(0, text.find('\n'));
  const std::optional<std::vector<std::string>> f = csv_fields(line);
  if (!f) return Layout::none;
  const CsvColumns c(*f);
  // The new layout's first column is the kind of each record; the old one's are in any order.
  if ((*f)[0] == "process" && c.has("index")) return Layout::blocks;
  return c.missing(old_needs) ? Layout::none : Layout::old;
}

// Standard input, read once: it is given back to std::cin, so that a reader after this one
// reads it whole too.
const std::string& standard_input() {
  static std::string text;
  static std::stringbuf again;
  static bool read = false;
  if (!read) {
    std::ostringstream whole;
    whole << std::cin.rdbuf();
    text = whole.str();
    again.str(text);
    std::cin.rdbuf(&again);
    std::cin.clear();
    read = true;
  }
  return text;
}

Expected<std::string> contents(const std::string& path) {
  if (path == "-") return std::string(without_bom(standard_input()));
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec))
    return Error::usage(path + " is a folder, not a per-block csv");
  std::ifstream in(path, std::ios::binary);
  if (!in) return Error::usage("cannot read " + path + ": " + std::strerror(errno));
  std::ostringstream whole;
  whole << in.rdbuf();
  return std::string(without_bom(whole.str()));
}

// A digest of a process's blocks, by which a process read twice is known.
std::uint64_t digest(const std::vector<Row>& rows) {
  std::uint64_t h = 14695981039346656037ull;
  const auto mix = [&](std::uint64_t v) { h = (h ^ v) * 1099511628211ull; };
  for (const Row& r : rows) {
    mix(std::uint64_t(r.round));
    mix(std::uint64_t(r.head) << 8 | std::uint64_t(r.copy) << 4 | std::uint64_t(r.site));
    mix(std::uint64_t(r.position));
    mix(r.counter);
    mix(r.cpu);
  }
  return h;
}

// The processes already pooled, by what makes a process the same one: its seed, date, host,
// build (and the rest of its pool: no process ran on two CPUs) and blocks.
struct Known {
  std::uint64_t seed, digest;
  std::size_t rows;
  const Pool* pool;  // its fields, kept in the read files' processes
  std::string file;
  int index;
};

// Where `r` was read before, if it was.
const Known* known(const std::vector<Known>& seen, const Read& r, std::uint64_t d) {
  for (const Known& k : seen) {
    if (k.seed == r.out.seed && k.digest == d && k.rows == r.out.rows.size() &&
        k.pool->date == r.pool.date && k.pool->host == r.pool.host && same_pool(*k.pool, r.pool))
      return &k;
  }
  return nullptr;
}

// The processes of one file into their pools, a process read before left out with a warning.
void pool(std::vector<Read>& read, const std::string& path, std::vector<Pool>& machines,
          std::vector<Known>& seen, std::vector<Warning>& warnings) {
  for (Read& r : read) {
    const std::uint64_t d = digest(r.out.rows);
    if (const Known* k = known(seen, r, d)) {
      warnings.push_back(warning::RepeatedProbeProcess{path, r.index, k->file});
      continue;
    }
    seen.push_back({r.out.seed, d, r.out.rows.size(), &r.pool, path, r.index});
    auto m = std::find_if(machines.begin(), machines.end(),
                          [&](const Pool& x) { return same_pool(x, r.pool); });
    if (m == machines.end()) m = machines.insert(machines.end(), r.pool);
    add_process(*m, r.out, r.seconds);
    r.out.rows = {};  // in the pool now; the record stays for `seen`
  }
}

}  // namespace

Status BlockCsv::begin() {
  return file_.is_open() ? file_.write(std::string(process_columns) + "\n" + block_columns + "\n")
                         : done();
}

Status BlockCsv::write(const ProcessOutput& p, int index, double seconds,
                       const std::string& build) {
  if (!file_.is_open()) return done();
  std::string rows = process_record(p, index, seconds, build, machine_);
  for (const Row& b : p.rows) {
    rows += "block," + std::to_string(b.round) + "," + std::to_string(b.head) + "," +
            std::string(copy_name(b.copy)) + "," + std::to_string(b.site) + "," +
            std::to_string(b.position) + "," + std::to_string(b.counter) + "," +
            std::to_string(b.cpu) + "\n";
  }
  // The first process's rows replace an older file; each process's are on disk as it ends.
  if (Status written = file_.write(rows); !written) return written;
  if (!replaced_) {
    if (Status replaced = file_.replace(); !replaced) return replaced;
  }
  replaced_ = true;
  return done();
}

Expected<std::vector<Pool>> read_block_csv(const std::vector<std::string>& files,
                                           std::vector<Warning>& warnings) {
  std::vector<Pool> machines;
  std::vector<Known> seen;
  std::vector<std::vector<Read>> reads;  // every file's, which `seen` points into
  reads.reserve(files.size());
  for (const std::string& path : files) {
    const Expected<std::string> text = contents(path);
    if (!text) return text.error();
    const Layout layout = layout_of(*text);
    if (layout == Layout::none)
      return Error::usage(path +
                          " is no per-block csv of --probe: its first line is not a "
                          "header of process records");
    Expected<std::vector<Read>> read =
        layout == Layout::blocks ? read_layout(*text, path) : read_old(*text, path);
    if (!read) return read.error();
    std::size_t blocks = 0;
    for (const Read& r : *read) blocks += r.out.rows.size();
    if (blocks == 0) return Error::usage(path + " holds no block, only its header");
    reads.push_back(std::move(*read));
    pool(reads.back(), path, machines, seen, warnings);
  }
  return machines;
}

bool is_block_csv(const std::string& path) {
  const Expected<std::string> text = contents(path);
  return text && layout_of(*text) != Layout::none;
}

}  // namespace shiftmask::probe
