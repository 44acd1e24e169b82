// The settings a comparison runs: each program with one OpenMP environment,
// from the thread lists, the nesting and the placement the options give.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "model/expected.h"
#include "model/setting.h"

namespace shiftmask {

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
// (environ) they run with; a usage error where a program cannot be run, or an option for the
// parallel build is given without it.
Expected<std::vector<Setting>> expand(const Matrix& matrix, char** inherited);

// One --build value, NAME=DIR, or why it does not read. A name is letters, digits and
// . _ + -, so that it reads in a label and a csv field.
Expected<NamedBuild> parse_build(const std::string& text);

// The --threads items: whole numbers, ranges "1-8", and "powers" (1, 2, 4, ...
// up to `cpus`, the CPUs the command may run on, with `cpus` itself where it
// is no power of two), in any mix; a count given twice, or in two items,
// counts once.
// Ascending, each once.
Expected<std::vector<int>> parse_thread_list(const std::vector<std::string>& items, long cpus);

// One --nested value, "OUTER,INNER", or why it does not read.
Expected<std::pair<int, int>> parse_nested(const std::string& text);

// The inherited OMP_* variables in `inherited` (environ), with the setting's own in place
// of any of the same name, sorted by name.
Environment omp_environment(const Setting& setting, char** inherited);

}  // namespace shiftmask
