// Reads the two report blocks that one run of the benchmark prints.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace shiftmask {

struct Times {
  std::int32_t shift_ms = 0;
  std::int32_t mask_ms = 0;
};

struct Parsed {
  std::optional<Times> times;
  std::string error;  // why the output was rejected, when it was
};

// Strict: exactly the two blocks in order, each time a non-negative decimal
// integer as printf's %i writes it. A negative time means a span of 2^31 ms
// or more, which no run of this benchmark takes, so it is rejected. Lines may
// end in LF, CR LF, or CR CR LF (a Windows console's text mode adds a CR);
// after CR CR LF, the Windows command processor's pause prompt may follow,
// and nothing after it.
Parsed parse_report(std::string_view output);

}  // namespace shiftmask
