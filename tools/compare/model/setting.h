// A setting the comparison runs: one program, the build it comes from, and the
// OpenMP environment it runs with.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace shiftmask {

// The element updates one test makes: elements x passes.
struct Sizes {
  std::int64_t elements = 100000, passes = 100000;  // the shipped program's
  bool recorded = false;                            // false: assumed, not read
  double updates() const { return double(elements) * double(passes); }
};

// Why a build's record is unknown.
struct BuildProblem {
  enum class Kind {
    none,
    missing,       // no file beside the program
    unreadable,    // not JSON: `parser` says why
    not_object,    // JSON, but no object
    out_of_range,  // `key` holds `value`, not a whole number from 1 to `most`
    per_run_csv,   // read with --from: the per-run csv records the sizes, not the build
  };
  Kind kind = Kind::none;
  std::string parser = {};  // the JSON parser's own message
  std::string key = {}, value = {};
  std::int64_t most = 0;
};

struct BuildInfo {
  std::string file;                            // where it was looked for
  std::optional<nlohmann::ordered_json> json;  // unset: unknown
  BuildProblem problem;                        // why it is unknown
  Sizes sizes;
  // "proved" or "unproven": whether the tests were built in a form whose loops
  // the machine-code check can prove alike; "" when the record does not say.
  std::string loops;
};

using Environment = std::vector<std::pair<std::string, std::string>>;  // NAME, VALUE

// "NAME=VALUE NAME=VALUE": as the per-run csv and the reports list an environment.
std::string joined(const Environment& env);
// The OpenMP environment that joined() gave, each value whole again where it held a space:
// a word that does not begin OMP_NAME= is the rest of the value before it. Unset where the
// text does not begin with an entry.
std::optional<Environment> split_omp_env(const std::string& text);

// Whether `name` may name a build (--build NAME=DIR): letters, digits and . _ + -, at least one.
bool build_name_ok(std::string_view name);

// The values the parallel build may be given for OMP_PROC_BIND and OMP_PLACES.
inline const std::vector<std::string> bind_values = {"close", "spread", "primary", "false"};
inline const std::vector<std::string> places_values = {"cores", "threads", "sockets"};

// One program with one OpenMP environment: a column of the comparison.
struct Setting {
  // Each with a default, so that a setting can be written with the fields it sets.
  std::string program = {};  // "serial" or "omp"
  std::string path = {};
  std::optional<int> threads =
      {};  // OMP_NUM_THREADS, or its outer level when nested; unset: inherited
  std::optional<int> inner = {};       // nested: each pass's team (OMP_NUM_THREADS=threads,inner)
  std::string bind = {}, places = {};  // OMP_PROC_BIND, OMP_PLACES; "": inherited
  Environment omp_env = {};            // the OMP_* its runs get
  BuildInfo build = {};
  std::string build_name = {};  // --build NAME=DIR's NAME; "" without --build
  bool under_wine = false;      // a Windows program, run through Wine on this host
  // With --calibrate: the calibration build that `path` is, by its name in variants.json, and
  // whether its report gives the mask first.
  std::string calibration_build = {};
  bool mask_first = false;

  bool serial() const { return program == "serial"; }
  // "serial", "omp x4", "omp 4x2", "omp x4 close/cores"; after its build's name with --build,
  // "gcc serial", "clang omp x4"; a calibration build's name after it, "serial mask-first+16".
  std::string label() const;
  // The label without the build's name: what like settings of two builds share.
  std::string label_within_build() const;
  // "close/cores", "close", "cores", "unbound" (OMP_PROC_BIND=false); "" when neither is set.
  std::string placement() const;
  // The threads that share the work: outer x inner when nested; unset when inherited.
  std::optional<int> team() const;
  // Its fields as csv columns, under setting_csv_header(); the build's name first when
  // `with_build`.
  std::string csv_columns(bool with_build) const;
  // The OMP_* variables this setting sets in the child, over what it inherits.
  Environment own_env() const;
};

// A build directory given with --build.
struct NamedBuild {
  std::string name, dir;
};

// Whether two settings run the same program with the same OpenMP setting, in whichever build:
// like settings of two builds.
bool alike(const Setting& a, const Setting& b);

// The csv columns of a setting: "build," first when builds are named.
std::string setting_csv_header(bool with_build);

// Whether the settings come from builds named with --build.
bool named_builds(const std::vector<Setting>& settings);

// The largest thread count a setting may ask for.
constexpr int max_threads = 4096;

}  // namespace shiftmask
