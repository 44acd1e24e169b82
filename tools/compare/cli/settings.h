// The settings a comparison runs: each program with one OpenMP environment,
// from the thread lists, the nesting and the placement the options give.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "build_info.h"

namespace shiftmask {

using Environment = std::vector<std::pair<std::string, std::string>>;  // NAME, VALUE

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
  std::string variant = {};
  bool mask_first = false;

  bool serial() const { return program == "serial"; }
  // "serial", "omp x4", "omp 4x2", "omp x4 close/cores"; after its build's name with --build,
  // "gcc serial", "clang omp x4"; a calibration build's name after it, "serial mask-first+16".
  std::string label() const;
  // The label without the build's name: what like settings of two builds share.
  std::string variant_label() const;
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

// What the options ask to run: the programs, where they are, and the OpenMP settings to run
// the parallel one with, which multiply.
struct Matrix {
  std::vector<std::string> programs = {"serial", "omp"};
  std::vector<NamedBuild> builds;           // --build; none: serial_path and omp_path
  std::string serial_path, omp_path;        // --serial, --omp
  std::vector<int> threads;                 // --threads
  std::vector<std::pair<int, int>> nested;  // --nested OUTER,INNER
  std::vector<std::string> binds, places;   // --bind, --places, each value once
  std::vector<std::string> parallel_only;   // which of those four options were given
};

// Every setting the matrix gives, in the order of a round, with the OMP_* from `inherited`
// (environ) they run with. Unset, with `error` set, where a program cannot be run, or an
// option for the parallel build is given without it.
std::optional<std::vector<Setting>> expand(const Matrix& matrix, char** inherited,
                                           std::string& error);

// The csv columns of a setting: "build," first when builds are named.
std::string setting_csv_header(bool with_build);

// Whether the settings come from builds named with --build.
bool named_builds(const std::vector<Setting>& settings);

// One --build value, NAME=DIR; unset, with `error` set, when it does not read. A name is
// letters, digits and . _ + -, so that it reads in a label and a csv field.
std::optional<std::pair<std::string, std::string>> parse_build(const std::string& text,
                                                               std::string& error);

// The largest thread count a setting may ask for.
constexpr int max_threads = 4096;

struct ThreadList {
  std::vector<int> counts;  // ascending, each once
  std::string error;        // why the list does not read; "" when it does
};

// The --threads items: whole numbers, ranges "1-8", and "powers" (1, 2, 4, ...
// up to `cpus`, the CPUs the command may run on, with `cpus` itself where it
// is no power of two), in any mix; a count given twice, or in two items,
// counts once.
ThreadList parse_thread_list(const std::vector<std::string>& items, long cpus);

// One --nested value, "OUTER,INNER"; unset, with `error` set, when it does not read.
std::optional<std::pair<int, int>> parse_nested(const std::string& text, std::string& error);

// The inherited OMP_* variables in `inherited` (environ), with the setting's own in place
// of any of the same name, sorted by name.
Environment omp_environment(const Setting& setting, char** inherited);

}  // namespace shiftmask
