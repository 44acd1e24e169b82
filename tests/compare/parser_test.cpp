// The parser of the programs' output.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "common/program_report.h"

namespace {

// ---- Parser -------------------------------------------------------------------------------------

struct Output {
  // Printed when a check fails, since the loop below runs on past a failing row.
  const char* name;
  std::string text;
  // Whether the text must parse. Where false, the two times below stay 0 and are not compared.
  bool good;
  std::int32_t shift_ms = 0, mask_ms = 0;
};

// The whole text goes through parse_report in one call. A good report must give both times; a bad
// one must give no times and a reason.
TEST(Parser, AcceptsTheReportAndNothingElse) {
  // The spelling "elasped" belongs to the format: the last row of the table, spelt "elapsed", must
  // be refused.
  const std::string block1 = "** DOUBLE BITSHIFT **\r\nTime elasped: 1234 milliseconds.\r\n";
  // A lone 0 is a valid time, whereas 0356 is refused for its leading zero.
  const std::string block2 = "** BITMASK **\r\nTime elasped: 0 milliseconds.\r\n";
  // The refused rows mostly depart from block1 + block2 in one point, so that each pins one rule.
  // The times end at the int32 limit: 2147483647 passes and 2147483648 does not. The pause prompt
  // passes after line ends of CR CR LF, but the same words after CR LF are refused.
  const Output outputs[] = {
      {"CR LF", block1 + block2, true, 1234, 0},
      {"LF",
       "** DOUBLE BITSHIFT **\nTime elasped: 7 milliseconds.\n** BITMASK **\nTime elasped: 8 "
       "milliseconds.\n",
       true, 7, 8},
      {"CR CR LF, Windows text mode",
       "** DOUBLE BITSHIFT **\r\r\nTime elasped: 5 milliseconds.\r\r\n** BITMASK **\r\r\nTime "
       "elasped: 6 milliseconds.\r\r\n",
       true, 5, 6},
      {"CR CR LF, then the Windows command processor's pause prompt",
       "** DOUBLE BITSHIFT **\r\r\nTime elasped: 5 milliseconds.\r\r\n** BITMASK **\r\r\nTime "
       "elasped: 6 milliseconds.\r\r\nPress any key to continue... ",
       true, 5, 6},
      {"largest time",
       "** DOUBLE BITSHIFT **\r\nTime elasped: 2147483647 milliseconds.\r\n" + block2, true,
       INT32_MAX, 0},
      {"empty", "", false},
      {"a missing line", block1 + "** BITMASK **\r\n", false},
      {"a missing block", block1, false},
      {"blocks swapped", block2 + block1, false},
      {"an extra line", block1 + block2 + "Press any key to continue . . . \r\n", false},
      {"the pause prompt after CR LF", block1 + block2 + "Press any key to continue... ", false},
      {"the pause prompt between the blocks",
       "** DOUBLE BITSHIFT **\r\r\nTime elasped: 5 milliseconds.\r\r\nPress any key to "
       "continue... ** BITMASK **\r\r\nTime elasped: 6 milliseconds.\r\r\n",
       false},
      {"a blank line between", block1 + "\r\n" + block2, false},
      {"no final line end", block1 + "** BITMASK **\r\nTime elasped: 0 milliseconds.", false},
      {"a non-integer", "** DOUBLE BITSHIFT **\r\nTime elasped: 12.5 milliseconds.\r\n" + block2,
       false},
      {"no digits", "** DOUBLE BITSHIFT **\r\nTime elasped:  milliseconds.\r\n" + block2, false},
      {"a negative time", "** DOUBLE BITSHIFT **\r\nTime elasped: -356 milliseconds.\r\n" + block2,
       false},
      {"a plus sign", "** DOUBLE BITSHIFT **\r\nTime elasped: +356 milliseconds.\r\n" + block2,
       false},
      {"a leading zero", "** DOUBLE BITSHIFT **\r\nTime elasped: 0356 milliseconds.\r\n" + block2,
       false},
      {"past 32 bits",
       "** DOUBLE BITSHIFT **\r\nTime elasped: 2147483648 milliseconds.\r\n" + block2, false},
      {"the spelling corrected",
       "** DOUBLE BITSHIFT **\r\nTime elapsed: 1 milliseconds.\r\n" + block2, false},
  };
  for (const Output& o : outputs) {
    const shiftmask::Parsed p = shiftmask::parse_report(o.text);
    // Prints the parser's own reason when a good row is refused.
    EXPECT_EQ(p.times.has_value(), o.good) << o.name << ": " << p.error;
    // EXPECT does not end the test, so p.times must be checked again before it is dereferenced.
    if (o.good && p.times) {
      EXPECT_EQ((*p.times)[shiftmask::Test::shift], o.shift_ms) << o.name;
      EXPECT_EQ((*p.times)[shiftmask::Test::mask], o.mask_ms) << o.name;
    }
    // A refusal without a message would leave the caller nothing to show.
    if (!o.good) {
      EXPECT_NE(p.error, "") << o.name;
    }
  }
}

// The prompt ends the report. After it only a line end may come, not a second report, a stray time
// line or even a single character.
TEST(Parser, NothingButThePromptMayFollowThePausePrompt) {
  const std::string report =
      "** DOUBLE BITSHIFT **\r\r\nTime elasped: 5 milliseconds.\r\r\n** BITMASK **\r\r\nTime "
      "elasped: 6 milliseconds.\r\r\n";
  // The dots are spaced here and joined in the table above; both forms are accepted after CR CR
  // LF.
  const std::string prompt = "Press any key to continue . . . ";
  const std::pair<std::string, bool> outputs[] = {
      {report + prompt, true},
      {report + prompt + "\r\n", true},  // a key came
      {report + prompt + "\r\n" + report, false},
      {report + prompt + report, false},
      {report + prompt + "\r\nTime elasped: 7 milliseconds.\r\n", false},
      {report + prompt + "x", false},
  };
  for (const auto& [text, good] : outputs) {
    const shiftmask::Parsed p = shiftmask::parse_report(text);
    EXPECT_EQ(p.times.has_value(), good) << text;
    if (!good) {
      // The exact message shows that the text was refused for what follows the prompt and not for
      // a fault in the report before it.
      EXPECT_EQ(p.error, "more output after the pause prompt");
    }
  }
}

}  // namespace
