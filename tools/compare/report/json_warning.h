// A warning as the json format writes it, for each json document that lists warnings.
#pragma once

#include <nlohmann/json.hpp>

#include "model/warning.h"

namespace shiftmask {

// {"kind": ..., its figures, "text": ...}.
nlohmann::ordered_json warning_in_json(const Warning& warning);

}  // namespace shiftmask
