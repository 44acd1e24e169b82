// What the build system recorded beside a program: <program>.build.json.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace shiftmask {

// The element updates one test makes: elements x passes.
struct Sizes {
  std::int64_t elements = 100000, passes = 100000;  // the shipped program's
  bool recorded = false;                            // false: assumed, not read
  double updates() const { return double(elements) * double(passes); }
};

struct BuildInfo {
  std::string file;                            // where it was looked for
  std::optional<nlohmann::ordered_json> json;  // unset: unknown
  std::string problem;                         // why it is unknown
  Sizes sizes;
  // "proved" or "unproven": whether the tests were built in a form whose loops
  // the machine-code check can prove alike; "" when the record does not say.
  std::string loops;
};

// Reads the file beside the program that `path` names, following links.
BuildInfo read_build_info(const std::string& path);

// One line: compiler, build type, flags, target, the loops, OpenMP, sizes, commit.
std::string describe(const BuildInfo& build);

}  // namespace shiftmask
