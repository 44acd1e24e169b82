#include "run/saved_runs.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>

#include "run/saved_rows.h"
#include "system/platform.h"

namespace shiftmask {
namespace {

bool same_setting(const Setting& a, const Setting& b) {
  return a.build_name == b.build_name && alike(a, b);
}

std::string identity_text(const CpuIdentity& id) {
  const auto n = [](const std::optional<long>& v) { return v ? std::to_string(*v) : "?"; };
  return "\"" + id.model_name + "\" (" + id.vendor + " family " + n(id.family) + " model " +
         n(id.model) + " stepping " + n(id.stepping) +
         (id.microcode.empty() ? "" : ", microcode " + id.microcode) + ")";
}

// The processor a row records, with its model name; empty in files from before the columns
// existed.
CpuIdentity identity_of(const Context& m) {
  CpuIdentity id = m.cpu;
  if (!id.empty()) id.model_name = m.cpu_model;
  return id;
}

// Each field of the machine the rows record, every value once, in the order seen.
struct Recorded {
  RecordedText text;
  std::vector<long> logical_cpus, usable_cpus;
  std::vector<double> cpu_mhz;

  template <typename T>
  static void note(std::vector<T>& seen, const T& v) {
    if (std::find(seen.begin(), seen.end(), v) == seen.end()) seen.push_back(v);
  }
  void note(const Context& m) {
    for (auto [field, values] : {std::pair{&m.date, &text.date}, std::pair{&m.host, &text.host},
                                 std::pair{&m.os, &text.os}, std::pair{&m.kernel, &text.kernel},
                                 std::pair{&m.cpu_model, &text.cpu_model}}) {
      if (!field->empty()) note(*values, *field);
    }
    if (m.logical_cpus) note(logical_cpus, m.logical_cpus);
    if (m.usable_cpus) note(usable_cpus, m.usable_cpus);
    if (m.cpu_mhz) note(cpu_mhz, *m.cpu_mhz);
  }
  // A number where every row that records it agrees.
  template <typename T>
  static std::optional<T> agreed(const std::vector<T>& seen) {
    return seen.size() == 1 ? std::optional(seen[0]) : std::nullopt;
  }
};

// Where a setting's runs were first read, and what they ran with there.
struct RanWith {
  std::array<std::optional<std::string>, ran_with_columns.size()> values;
  std::string where;  // "line 2", "line 2 of FILE"
};

Status check_ran_alike(const Setting& s, const RanWith& first, const SavedRow& row) {
  for (std::size_t k = 0; k < ran_with_columns.size(); k++) {
    const std::optional<std::string>&now = row.ran_with[k], &then = first.values[k];
    if (!now || !then || *now == *then) continue;
    const auto shown = [](const std::string& v) { return v.empty() ? std::string("none") : v; };
    return Error::usage(s.label() + " has " + ran_with_columns[k] + " " + shown(*now) + " here, " +
                        shown(*then) + " in " + first.where +
                        ": a setting's runs are summarised together only where they ran alike");
  }
  return done();
}

// The rows of every file, made one series: the settings and builds they ran, the runs in the
// series' rounds, and what must agree across rows checked.
class Series : public RowSink {
 public:
  // The next file's rows follow; `named`: how its lines are named, "" for the first file,
  // " of FILE" for the others.
  void next_file(std::string named) {
    named_ = std::move(named);
    rounds_before_ = out.rounds;
    rounds_.clear();
  }

  Status header(const SavedHeader& h) override;
  Status row(const SavedRow& row) override;

  SavedRuns out;
  Recorded machine;
  std::optional<SavedHeader> first_header;     // the first file's
  std::vector<long long> positions;            // of each setting, as first read
  std::vector<calibration::Variant> variants;  // of each setting, in a calibrated series
  std::optional<CpuIdentity> cpu;              // of the first row that records one
  std::vector<std::uint64_t> seeds;            // every one the rows record, once

 private:
  Status check(const SavedRow& row);
  Expected<int> series_round(int round);
  Expected<std::size_t> setting_index(const SavedRow& row);

  std::set<std::pair<int, std::size_t>> ran_;  // (round, setting) of every run read
  std::vector<RanWith> first_rows_;            // of each setting
  std::map<std::string, Sizes> sizes_;         // each setting's, as first recorded
  std::string named_;
  int rounds_before_ = 0;
  std::map<int, int> rounds_;  // the file's own round: the series'
};

Status Series::header(const SavedHeader& h) {
  if (!first_header) first_header = h;
  if (first_header->with_build != h.with_build)
    return Error::usage("its runs " + std::string(h.with_build ? "name" : "do not name") +
                        " builds, and those of the files before it " +
                        (h.with_build ? "do not" : "do"));
  if (first_header->calibrated != h.calibrated)
    return Error::usage(std::string(h.calibrated ? "a --calibrate series" : "a plain series") +
                        ", and the files before it " + (h.calibrated ? "plain ones" : "not"));
  return done();
}

// Runs of two processors, or of a setting at two sizes, would be summarised as one.
Status Series::check(const SavedRow& row) {
  const CpuIdentity id = identity_of(row.read.machine);
  if (!id.empty() && cpu && id != *cpu)
    return Error::usage("a run on another processor, " + identity_text(id) +
                        ", than the runs before it, " + identity_text(*cpu) +
                        ": give --from the runs of one processor at a time");
  if (!id.empty() && !cpu) cpu = id;
  const Setting& setting = row.read.setting;
  const Sizes& s = setting.build.sizes;
  if (!s.recorded) return done();
  const auto [first, added] = sizes_.emplace(setting.label(), s);
  if (added || (first->second.elements == s.elements && first->second.passes == s.passes))
    return done();
  return Error::usage(setting.label() + " at " + std::to_string(s.elements) + " elements and " +
                      std::to_string(s.passes) + " passes, where the runs before it had " +
                      std::to_string(first->second.elements) + " and " +
                      std::to_string(first->second.passes) +
                      ": give --from the runs of one size at a time");
}

Status Series::row(const SavedRow& row) {
  const Setting& setting = row.read.setting;
  Run run = row.read.run;
  const int round = run.round;
  const Expected<int> in_series = series_round(round);
  if (!in_series) return in_series.error();
  run.round = *in_series;
  const Expected<std::size_t> index = setting_index(row);
  if (!index) return index.error();
  run.setting = *index;
  if (const Status checked = check(row); !checked) return checked;
  if (const Status alike = check_ran_alike(setting, first_rows_[run.setting], row); !alike)
    return alike;
  if (!ran_.emplace(run.round, run.setting).second)
    return Error::usage("a second run of " + setting.label() + " in round " +
                        std::to_string(round));
  out.runs.push_back(run);
  machine.note(row.read.machine);
  if (row.read.seed) Recorded::note(seeds, *row.read.seed);
  if (!setting.build_name.empty() &&
      std::none_of(out.builds.begin(), out.builds.end(),
                   [&](const NamedBuild& b) { return b.name == setting.build_name; }))
    out.builds.push_back(
        {setting.build_name, std::filesystem::path(setting.path).parent_path().string()});
  return done();
}

// The file's own round as the series counts it: after the rounds of the files before.
Expected<int> Series::series_round(int round) {
  const auto [it, added] = rounds_.emplace(round, rounds_before_ + int(rounds_.size()) + 1);
  if (!added && it->second != out.rounds)
    return Error::usage("round " + std::to_string(round) + " again, after later rounds");
  out.rounds = std::max(out.rounds, it->second);
  return it->second;
}

// In a calibrated series, each of a setting's builds counts as a setting of its own here.
Expected<std::size_t> Series::setting_index(const SavedRow& row) {
  const Setting& setting = row.read.setting;
  const auto known = std::find_if(out.settings.begin(), out.settings.end(), [&](const Setting& s) {
    return same_setting(s, setting) && s.calibration_build == setting.calibration_build;
  });
  const std::size_t index = std::size_t(known - out.settings.begin());
  if (known != out.settings.end()) return index;
  if (first_header->calibrated && setting.calibration_build.empty())
    return Error::usage("a calibrated run that names no variant");
  out.settings.push_back(setting);
  out.settings.back().under_wine = runs_under_wine(setting.path);
  first_rows_.push_back({row.ran_with, "line " + std::to_string(row.line) + named_});
  positions.push_back(row.read.position.value_or(INT32_MAX));
  if (first_header->calibrated) {
    calibration::Variant v = row.read.variant.value_or(calibration::Variant{});
    v.name = setting.calibration_build;
    v.dir = std::filesystem::path(setting.path).parent_path().filename().string();
    variants.push_back(v);
  }
  return index;
}

// The file given before `f` that is the same file as it, through a link or another name.
std::optional<std::string> read_before(const std::vector<std::string>& files, std::size_t f) {
  for (std::size_t g = 0; g < f; g++) {
    std::error_code ec;
    const bool both_input = files[f] == "-" && files[g] == "-";
    if (both_input ||
        (files[f] != "-" && files[g] != "-" && std::filesystem::equivalent(files[f], files[g], ec)))
      return files[g];
  }
  return std::nullopt;
}

// The settings by their positions (ties, and settings without one, as first read), the runs
// pointing to them anew, and the builds in the order of their first setting.
void in_command_order(SavedRuns& out, std::vector<calibration::Variant>& state_variants,
                      const std::vector<long long>& positions) {
  std::vector<std::size_t> order(out.settings.size());
  for (std::size_t s = 0; s < order.size(); s++) order[s] = s;
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return positions[a] < positions[b]; });
  std::vector<std::size_t> new_index(order.size());
  std::vector<Setting> settings;
  std::vector<calibration::Variant> variants;
  for (std::size_t i = 0; i < order.size(); i++) {
    new_index[order[i]] = i;
    settings.push_back(out.settings[order[i]]);
    if (!state_variants.empty()) variants.push_back(state_variants[order[i]]);
  }
  out.settings = std::move(settings);
  state_variants = std::move(variants);
  for (Run& r : out.runs) r.setting = new_index[r.setting];
  std::vector<NamedBuild> builds;
  for (const Setting& s : out.settings) {
    const auto b = std::find_if(out.builds.begin(), out.builds.end(),
                                [&](const NamedBuild& nb) { return nb.name == s.build_name; });
    if (b != out.builds.end() &&
        std::none_of(builds.begin(), builds.end(),
                     [&](const NamedBuild& nb) { return nb.name == b->name; }))
      builds.push_back(*b);
  }
  out.builds = std::move(builds);
}

// The program a calibration build is a copy of: DIR/calibration/NAME/PROGRAM is DIR/PROGRAM.
std::string shipped_program(const std::string& copy) {
  const std::filesystem::path p(copy);
  return (p.parent_path().parent_path().parent_path() / p.filename()).string();
}

// The runs of a calibrated series, read as one setting per build: each setting with its
// builds, the runs pointing to those. Why not, where a setting lacks the build like the
// shipped program, or lists two builds alike.
Status as_calibrated(SavedRuns& out, const std::vector<calibration::Variant>& variants) {
  CalibratedRuns c;
  std::vector<Setting> plain;
  for (std::size_t k = 0; k < out.settings.size(); k++) {
    const Setting& run = out.settings[k];
    auto s = std::size_t(std::find_if(plain.begin(), plain.end(),
                                      [&](const Setting& p) { return same_setting(p, run); }) -
                         plain.begin());
    if (s == plain.size()) {
      plain.push_back(run);
      plain.back().calibration_build.clear();
      plain.back().mask_first = false;
      plain.back().path = shipped_program(run.path);
      c.builds.push_back({"(as the per-run csv records them)", {}, {}, 0});
    }
    CalibrationBuilds& b = c.builds[s];
    for (const calibration::Variant& v : b.variants) {
      if (v.mask_first == variants[k].mask_first && v.loop_offset == variants[k].loop_offset &&
          v.same_operation == variants[k].same_operation)
        return Error::usage(plain[s].label() + ": the builds " + v.name + " and " +
                            variants[k].name + " record the same order and placement");
    }
    c.origin.emplace_back(s, b.variants.size());
    b.variants.push_back(variants[k]);
    b.programs.push_back(run.path);
    c.runs.push_back(run);
    c.runs.back().mask_first = variants[k].mask_first;
  }
  for (std::size_t s = 0; s < plain.size(); s++) {
    CalibrationBuilds& b = c.builds[s];
    const auto shipped = std::find_if(b.variants.begin(), b.variants.end(), [](const auto& v) {
      return !v.mask_first && v.loop_offset == 0 && !v.same_operation;
    });
    if (shipped == b.variants.end())
      return Error::usage(plain[s].label() +
                          ": no run of a build like the shipped program (double bitshift first, "
                          "loop offset 0), the one its plain figures come from");
    b.shipped = std::size_t(shipped - b.variants.begin());
  }
  out.settings = std::move(plain);
  out.calibrated = std::move(c);
  return done();
}

// What the rows record of the machine: each field's values where they differ.
Context machine_of(const Series& series, const std::vector<std::string>& files) {
  Context c;
  c.from_files = files;
  c.recorded = series.machine.text;
  // Where the rows agree, the field holds their one value too.
  const RecordedText& t = *c.recorded;
  for (auto [field, values] :
       {std::pair{&c.date, &t.date}, std::pair{&c.host, &t.host}, std::pair{&c.os, &t.os},
        std::pair{&c.kernel, &t.kernel}, std::pair{&c.cpu_model, &t.cpu_model}}) {
    if (values->size() == 1) *field = values->front();
  }
  c.logical_cpus = Recorded::agreed(series.machine.logical_cpus).value_or(0);
  c.usable_cpus = Recorded::agreed(series.machine.usable_cpus).value_or(0);
  if (series.cpu) c.cpu = *series.cpu;
  c.cpu_mhz = Recorded::agreed(series.machine.cpu_mhz);
  if (c.cpu_mhz) c.cpu_mhz_source = ClockSource::per_run_csv;
  return c;
}

}  // namespace

Expected<SavedRuns> read_saved_runs(const std::vector<std::string>& files) {
  Series series;
  for (std::size_t f = 0; f < files.size(); f++) {
    // Its runs would count twice, and narrow every interval.
    if (const std::optional<std::string> before = read_before(files, f))
      return Error::usage(files[f] + ": the same file as " + *before +
                          ", whose runs are read already");
    series.next_file(f == 0 ? "" : " of " + files[f]);
    if (const Status read = read_saved_rows(files[f], series); !read)
      return read.error().within(files[f] + ": ");
  }
  SavedRuns& out = series.out;
  in_command_order(out, series.variants, series.positions);
  if (series.first_header->calibrated) {
    if (const Status c = as_calibrated(out, series.variants); !c)
      return c.error().within(files.front() + ": ");
  }
  out.machine = machine_of(series, files);
  out.seed = Recorded::agreed(series.seeds);
  return std::move(out);
}

}  // namespace shiftmask
