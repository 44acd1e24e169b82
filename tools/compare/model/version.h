// Which version of shiftmask_compare this is, and the commit it was built from.
#pragma once

#include <optional>
#include <string>

namespace shiftmask {

struct Version {
  std::string number;  // the project's version, as project() in CMakeLists.txt sets it
  std::string commit;  // "" when the source was no git checkout
  std::optional<bool> commit_dirty;  // uncommitted changes when CMake configured the build

  // What --version prints: "shiftmask_compare 0.1.0 (commit 1f0e..., clean)".
  std::string line() const {
    if (commit.empty()) return "shiftmask_compare " + number + " (commit unknown)";
    const char* tree = !commit_dirty ? "" : *commit_dirty ? ", dirty" : ", clean";
    return "shiftmask_compare " + number + " (commit " + commit + tree + ")";
  }
};

// This build's, which CMake writes into version.cpp when it configures.
const Version& this_build();

}  // namespace shiftmask
