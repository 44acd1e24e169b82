// The platform seam: the tick counter and the final pause. Everything that
// differs between Windows and elsewhere lives behind these two calls.
#pragma once

#include <cstdint>

namespace shiftmask {

// Whole milliseconds, modulo 2^32: GetTickCount on Windows, a monotonic clock
// elsewhere.
std::uint32_t tick();

// Windows: the command processor's "pause". Elsewhere a stand-in that, on a
// terminal, waits for one key press the same way; when standard input is not a
// terminal it returns at once.
void pause();

}  // namespace shiftmask
