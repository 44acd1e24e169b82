// Reads the two report blocks that one run of the benchmark prints.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace shiftmask {

// The two tests a run times, in the order it runs and reports them.
enum class Test { shift, mask };
inline constexpr std::array<Test, 2> both_tests = {Test::shift, Test::mask};

// "double bitshift", "bitmask": as reports name them to people.
const char* test_name(Test test);
// "double_bitshift", "bitmask": as csv and json name them.
const char* test_key(Test test);

// A figure of each test, indexed by the test.
template <typename T>
struct PerTest {
  std::array<T, 2> values{};
  T& operator[](Test t) { return values[std::size_t(t)]; }
  const T& operator[](Test t) const { return values[std::size_t(t)]; }
  bool operator==(const PerTest&) const = default;
};

using Times = PerTest<std::int32_t>;  // milliseconds

struct Parsed {
  std::optional<Times> times;
  std::string error;  // why the output was rejected, when it was
};

// Strict: exactly the two blocks in order, each time a non-negative decimal
// integer as printf's %i writes it. A negative time means a span of 2^31 ms
// or more, which no run of this benchmark takes, so it is rejected. Lines may
// end in LF, CR LF, or CR CR LF (a Windows console's text mode adds a CR);
// after CR CR LF, the Windows command processor's pause prompt may follow,
// and nothing after it. With `mask_first`, the BITMASK block must come
// first, as the calibration builds that time the mask first print it.
Parsed parse_report(std::string_view output, bool mask_first = false);

}  // namespace shiftmask
