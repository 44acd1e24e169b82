// The built programs, run as a user runs them: their output, their exit status,
// and the pause. Most cases use the routine at tiny sizes; FullRun uses the
// shipped programs, tens of seconds each.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>

#include "common/process.h"
#include "common/program_report.h"

namespace {

using shiftmask::Child;
using shiftmask::Outcome;

// The output must be the two blocks exactly as the routine prints them.
void ExpectReport(const Outcome& o) {
  // A failed ASSERT in a void helper returns from the helper only, and the calling test goes on.
  // That is why both helpers check `started` themselves.
  ASSERT_TRUE(o.started) << o.error;
  const shiftmask::Parsed parsed = shiftmask::parse_report(o.out);
  ASSERT_TRUE(parsed.times) << parsed.error << "\n" << o.out;
  // The expected text is rebuilt from the parsed times and compared whole, so a bare line feed or
  // any extra text fails even if the parser lets it through. The spelling in the literals is part
  // of the expected bytes.
  const std::string expected = "** DOUBLE BITSHIFT **\r\nTime elasped: " +
                               std::to_string((*parsed.times)[shiftmask::Test::shift]) +
                               " milliseconds.\r\n** BITMASK **\r\nTime elasped: " +
                               std::to_string((*parsed.times)[shiftmask::Test::mask]) +
                               " milliseconds.\r\n";
  EXPECT_EQ(o.out, expected);
}

void ExpectCleanExit(const Outcome& o) {
  ASSERT_TRUE(o.started) << o.error;
  EXPECT_FALSE(o.timed_out) << "the program waited";
  EXPECT_EQ(o.signal, 0) << strsignal(o.signal);
  EXPECT_EQ(o.exit_code, 0);
}

constexpr double tiny_limit = 20;  // far more than a tiny run takes, far less than a wait

struct Invocation {
  const char* name;
  Child::Input input;
  // Appended after the program path, so "with arguments" gives an argv of five entries, the last
  // one empty.
  std::vector<std::string> args;
};

TEST(TinyRun, NeverWaitsWithoutATerminalAndIgnoresArguments) {
  const Invocation cases[] = {
      {"stdin /dev/null", Child::Input::null, {}},
      {"stdin closed", Child::Input::closed, {}},
      {"stdin an empty pipe", Child::Input::empty_pipe, {}},
      {"with arguments", Child::Input::null, {"--help", "-n", "5", ""}},
  };
  for (const char* program : {TINY_SERIAL, TINY_OMP}) {
    for (const Invocation& c : cases) {
      SCOPED_TRACE(std::string(program) + ", " + c.name);
      // The braces fill the argv, then the environment entries, then the kind of stdin.
      Child child{{program}, {}, c.input};
      child.argv.insert(child.argv.end(), c.args.begin(), c.args.end());
      child.timeout_seconds = tiny_limit;
      const Outcome o = shiftmask::run(child);
      ExpectCleanExit(o);
      ExpectReport(o);
      EXPECT_EQ(o.err, "") << "the pause wrote without a terminal";
    }
  }
}

TEST(TinyRun, ExitsWithZeroWhenOutputCannotBeWritten) {
  const Child::Output outputs[] = {Child::Output::closed, Child::Output::full,
                                   Child::Output::broken_pipe};
  for (const char* program : {TINY_SERIAL, TINY_OMP}) {
    for (const Child::Output output : outputs) {
      SCOPED_TRACE(std::string(program) + ", output mode " + std::to_string(int(output)));
      Child child{{program}, {}};
      child.output = output;
      child.timeout_seconds = tiny_limit;
      // Only the exit is checked, since no report can arrive through these outputs. A program
      // killed by SIGPIPE on the broken pipe would show here as a nonzero signal.
      ExpectCleanExit(shiftmask::run(child));
    }
  }
}

TEST(TinyRun, ParallelOutputKeepsItsFormUnderAnyTeams) {
  // "4,2" asks for four threads in the outer team and two in each nested one; the second variable
  // allows both levels to be active at once.
  const std::vector<std::string> environments[] = {
      {"OMP_NUM_THREADS=1"},
      {"OMP_NUM_THREADS=3"},
      {"OMP_NUM_THREADS=4,2", "OMP_MAX_ACTIVE_LEVELS=2"},
  };
  for (const auto& env : environments) {
    // The first entry labels the trace, so no list here may be empty.
    SCOPED_TRACE(env[0]);
    Child child{{TINY_OMP}, env};
    child.timeout_seconds = tiny_limit;
    const Outcome o = shiftmask::run(child);
    ExpectCleanExit(o);
    ExpectReport(o);
  }
}

// ---- The pause on a terminal --------------------------------------------------------------------

constexpr char prompt[] = "Press any key to continue . . . ";

// Compares the flag words and control characters field by field; line speeds are left out. A
// memcmp of the whole struct would also take in any padding.
bool SameSettings(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

// Reads what the terminal shows until `until` appears or the time is up.
std::string ReadTerminal(int master, std::string shown, const std::string& until, double seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  // The search covers all text gathered so far, so a match split over two reads is still found.
  // The result may run past `until`, or lack it after a timeout, so callers must check.
  while (shown.find(until) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    pollfd p{master, POLLIN, 0};
    // Waits at most 50 ms at a time, so that a silent terminal can't hold the loop past its
    // deadline.
    if (poll(&p, 1, 50) <= 0) continue;
    char buffer[256];
    const ssize_t n = read(master, buffer, sizeof buffer);
    if (n <= 0) break;
    shown.append(buffer, static_cast<std::size_t>(n));
  }
  return shown;
}

bool WaitFor(pid_t pid, int& status, double seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < deadline) {
    // WNOHANG makes waitpid return 0 while the child runs. Success also reaps the child, so its
    // pid must not be signalled or waited for afterwards.
    if (waitpid(pid, &status, WNOHANG) == pid) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

struct PauseEnd {
  const char* name;
  std::string keys;  // typed at the prompt
  int sent;          // or a signal sent to the process
  int died_of;       // 0: exits with status 0
};

void PrintTo(const PauseEnd& end, std::ostream* os) { *os << end.name; }

class Pause : public testing::TestWithParam<PauseEnd> {};

TEST_P(Pause, WaitsForOneKeyAndLeavesTheTerminalAsItWas) {
  const PauseEnd& end = GetParam();
  int master = -1, slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0) << std::strerror(errno);
  termios before;
  // Taken before the fork, so the child can't have changed the settings yet.
  ASSERT_EQ(tcgetattr(slave, &before), 0);

  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // TIOCSCTTY needs a session leader without a controlling terminal, which setsid provides, so
    // it must come first.
    setsid();
    ioctl(slave, TIOCSCTTY, 0);
    dup2(slave, STDIN_FILENO);
    dup2(slave, STDOUT_FILENO);
    dup2(slave, STDERR_FILENO);
    close(master);
    close(slave);
    execl(TINY_SERIAL, TINY_SERIAL, static_cast<char*>(nullptr));
    // Reached only if execl fails. _exit skips the exit handlers and buffered output copied from
    // the test process; the parent then fails for want of a prompt.
    _exit(127);
  }

  // The parent keeps its own slave descriptor open, so the terminal and its settings outlive the
  // child and can be read at the end.
  std::string shown = ReadTerminal(master, "", prompt, tiny_limit);
  ASSERT_NE(shown.find(prompt), std::string::npos) << shown;
  EXPECT_TRUE(shiftmask::parse_report(shown.substr(0, shown.find(prompt))).times)
      << "the reports must come before the prompt:\n"
      << shown;

  // The prompt is out; the terminal goes raw next. Then it must keep waiting.
  termios during = before;
  // Polls for up to 500 times 10 ms, about 5 seconds, because the prompt can be seen before the
  // mode changes. Keys typed earlier would meet a line-buffered, echoing terminal.
  for (int tries = 0; tries < 500 && (during.c_lflag & ICANON); tries++) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    tcgetattr(slave, &during);
  }
  EXPECT_FALSE(during.c_lflag & (ICANON | ECHO)) << "no single-key, no-echo mode while waiting";
  int status = 0;
  EXPECT_FALSE(WaitFor(pid, status, 0.3)) << "returned without a key";

  if (!end.keys.empty()) {
    // One write sends the arrow key's three bytes together, as a terminal would.
    EXPECT_EQ(write(master, end.keys.data(), end.keys.size()), ssize_t(end.keys.size()));
  }
  if (end.sent != 0) kill(pid, end.sent);
  const bool ended = WaitFor(pid, status, tiny_limit);
  // Kill and reap before the assertion below, which leaves the test and would otherwise leave the
  // child running.
  if (!ended) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  ASSERT_TRUE(ended) << "still waiting after " << end.name;

  if (end.died_of == 0) {
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    // The prompt was already consumed, so this read starts with what follows the key. An echoed
    // "x" would give "x\r\n" and fail.
    EXPECT_EQ(ReadTerminal(master, "", "\n", 2), "\r\n")
        << "only a line end follows the key, no echo";
  } else {
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == end.died_of) << "status " << status;
  }

  termios after;
  // Checked after deaths by signal too: the program must restore the terminal before it dies.
  ASSERT_EQ(tcgetattr(slave, &after), 0);
  EXPECT_TRUE(SameSettings(before, after)) << "terminal settings changed";
  close(master);
  close(slave);
}

INSTANTIATE_TEST_SUITE_P(Ends, Pause,
                         testing::Values(PauseEnd{"a key", "x", 0, 0},
                                         PauseEnd{"an arrow key", "\x1b[A", 0, 0},
                                         PauseEnd{"Ctrl-C", "\x03", 0, SIGINT},
                                         PauseEnd{"SIGTERM", "", SIGTERM, SIGTERM},
                                         PauseEnd{"SIGHUP", "", SIGHUP, SIGHUP}),
                         [](const testing::TestParamInfo<PauseEnd>& info) {
                           // Test names may hold only letters, digits and underscores, so "Ctrl-C"
                           // becomes "CtrlC". Names must stay distinct after this.
                           std::string name;
                           for (const char c : std::string(info.param.name)) {
                             if (std::isalnum(static_cast<unsigned char>(c))) name += c;
                           }
                           return name;
                         });

// ---- The shipped programs -----------------------------------------------------------------------

constexpr double full_limit = 1200;

struct Shipped {
  const char* name;
  Child child;
};

void PrintTo(const Shipped& s, std::ostream* os) { *os << s.name; }

class FullRun : public testing::TestWithParam<Shipped> {};

TEST_P(FullRun, PrintsBothBlocksAndExitsWithZero) {
  // A copy, because the parameter is const and the time limit has to be set.
  Child child = GetParam().child;
  child.timeout_seconds = full_limit;
  const Outcome o = shiftmask::run(child);
  ExpectCleanExit(o);
  ExpectReport(o);
  EXPECT_EQ(o.err, "");
  // Puts the measured times in the test log, also when the run passes.
  std::cout << o.out;
}

// One run each: the arguments are ignored, and the parallel build on one
// thread prints the same form as the serial one.
INSTANTIATE_TEST_SUITE_P(
    Programs, FullRun,
    testing::Values(Shipped{"serial", {{SERIAL, "ignored", "--arguments"}, {}}},
                    Shipped{"omp", {{OMP}, {"OMP_NUM_THREADS=1"}}}),
    [](const testing::TestParamInfo<Shipped>& info) { return info.param.name; });

}  // namespace
