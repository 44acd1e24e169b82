// What the build system recorded beside a program: <program>.build.json.
#pragma once

#include <string>

#include "model/setting.h"

namespace shiftmask {

// Reads the file beside the program that `path` names, following links.
BuildInfo read_build_info(const std::string& path);

}  // namespace shiftmask
