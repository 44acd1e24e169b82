// The routine's pieces, built once without OpenMP and once with it.
#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "shiftmask.h"

#ifdef _OPENMP
#include <omp.h>
#endif

namespace {

using shiftmask::elapsed;

struct Span {
  std::uint32_t start, end;
  std::int32_t expected;
};

TEST(Elapsed, IsTheDifferenceModulo2To32AsSigned) {
  const Span spans[] = {
      {5000, 5000, 0},
      {1000, 2234, 1234},
      {4294967040u, 100, 356},      // across the counter's wrap
      {0, 2147483647u, INT32_MAX},  // the longest span that prints as positive
      {0, 2147483648u, INT32_MIN},  // 2^31 ms or more prints as negative
  };
  for (const Span& s : spans) {
    EXPECT_EQ(elapsed(s.start, s.end), s.expected) << s.start << " -> " << s.end;
  }
}

TEST(Tick, CountsWholeMilliseconds) {
  const std::uint32_t start = shiftmask::tick();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const std::int32_t ms = elapsed(start, shiftmask::tick());
  EXPECT_GE(ms, 199);
  EXPECT_LT(ms, 5000);  // seconds or microseconds would land far outside
}

struct Block {
  const char* literal;
  std::int32_t ms;
  std::string expected;
};

TEST(Report, PrintsEachBlockByteForByte) {
  const Block blocks[] = {
      {shiftmask::shift_report, 1234,
       "** DOUBLE BITSHIFT **\r\nTime elasped: 1234 milliseconds.\r\n"},
      {shiftmask::shift_report, 0, "** DOUBLE BITSHIFT **\r\nTime elasped: 0 milliseconds.\r\n"},
      {shiftmask::mask_report, 356, "** BITMASK **\r\nTime elasped: 356 milliseconds.\r\n"},
      {shiftmask::mask_report, INT32_MIN,
       "** BITMASK **\r\nTime elasped: -2147483648 milliseconds.\r\n"},
  };
  for (const Block& b : blocks) {
    testing::internal::CaptureStdout();
    std::printf(b.literal, b.ms);
    std::fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), b.expected);
  }
}

// Team settings for the parallel build; the serial build has one thread.
struct Teams {
  int threads;
  int active_levels;  // 2: every pass opens a team of its own (of 2 threads, see CMakeLists.txt)
};

void PrintTo(const Teams& t, std::ostream* os) {
  *os << t.threads << " threads, " << t.active_levels << " active levels";
}

class Passes : public testing::TestWithParam<Teams> {
 protected:
  void SetUp() override {
#ifdef _OPENMP
    omp_set_num_threads(GetParam().threads);
    omp_set_max_active_levels(GetParam().active_levels);
#endif
  }

  // An odd length, so that static blocks come out uneven across the teams.
  static constexpr std::int32_t elements = 1001;
  static constexpr std::int32_t passes = 7;

  static void ExpectAll(const std::vector<std::int32_t>& i, std::int32_t value) {
    std::int32_t wrong = 0;
    for (const std::int32_t x : i) wrong += x != value;
    EXPECT_EQ(wrong, 0) << "elements not equal to " << value;
  }
};

TEST_P(Passes, RunLikeTheBenchmark) {
  std::vector<std::int32_t> i(elements, shiftmask::fill);

  shiftmask::double_bitshift<elements, passes>(i.data());
  ExpectAll(i, 65280);

  shiftmask::refill<elements>(i.data());
  ExpectAll(i, 65281);

  shiftmask::bitmask<elements, passes>(i.data());
  ExpectAll(i, 1);
}

TEST_P(Passes, RefillOverwritesWhateverIsThere) {
  std::vector<std::int32_t> i(elements);
  for (std::int32_t e = 0; e < elements; e++) i[e] = -e;
  shiftmask::refill<elements>(i.data());
  ExpectAll(i, 65281);
}

#ifdef _OPENMP
const Teams teams[] = {{1, 1}, {2, 1}, {3, 1}, {8, 1}, {4, 2}};
#else
const Teams teams[] = {{1, 1}};
#endif

INSTANTIATE_TEST_SUITE_P(Teams, Passes, testing::ValuesIn(teams),
                         [](const testing::TestParamInfo<Teams>& info) {
                           return std::to_string(info.param.threads) + "x" +
                                  std::to_string(info.param.active_levels);
                         });

}  // namespace
