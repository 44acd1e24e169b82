// The per-run csv, the chart and the summary as files, streams and pipes, and what happens when
// a write fails.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "fixture.h"

namespace {

using e2e::FakeProgram;
using e2e::Json;
using shiftmask::Child;
using shiftmask::Outcome;

class Outputs : public e2e::Fakes {};

struct WriteFailure {
  const char* name;
  std::vector<std::string> args;
  shiftmask::Child::Output output;
  std::string message;
  int status;
};

TEST_F(Outputs, NamesEveryWriteThatFails) {
  const std::string full = ": No space left on device\n";
  const WriteFailure cases[] = {
      // The per-run csv's header is written at once, so this fails before any run: a usage error.
      {"csv",
       {"--csv", "/dev/full"},
       shiftmask::Child::Output::capture,
       "cannot write /dev/full" + full,
       2},
      {"svg",
       {"--svg", "/dev/full"},
       shiftmask::Child::Output::capture,
       "cannot write /dev/full" + full,
       1},
      {"standard output",
       {},
       shiftmask::Child::Output::full,
       "cannot write the summary to standard output" + full,
       1},
  };
  for (const WriteFailure& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {
        "--serial", Path("good_serial"), "--omp", Path("good_omp"), "-n", "2"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const shiftmask::Outcome o = Compare(args, c.output);
    EXPECT_EQ(o.exit_code, c.status);
    EXPECT_NE(o.err.find("shiftmask_compare: " + c.message), std::string::npos) << o.err;
  }
}

// ---- Outputs that are streams, pipes and full disks ---------------------------------------------

struct Stream {
  const char* name;
  std::string csv;  // --csv, with standard output redirected to out.txt
};

TEST_F(Outputs, AStandardStreamNamedForAnOutputIsWrittenAsTheStream) {
  std::filesystem::create_symlink("/dev/stdout", Path("to_stdout"));
  const Stream cases[] = {{"/dev/stdout", "/dev/stdout"},
                          {"-", "-"},
                          {"/dev/fd/1", "/dev/fd/1"},
                          {"a link to /dev/stdout", Path("to_stdout")}};
  for (const Stream& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome o = Shell("'" COMPARE "' --programs serial --serial '" + Path("good_serial") +
                            "' -n 2 --csv '" + c.csv + "' > '" + Path("out.txt") + "'");
    EXPECT_EQ(o.exit_code, 0) << o.err;
    const std::string out = Read("out.txt");
    EXPECT_EQ(out.rfind("round,program,threads,inner_threads,bind,places,ok,", 0), 0u) << out;
    EXPECT_NE(out.find("\n2,serial,,,,,1,1200,1000,"), std::string::npos) << out;
    EXPECT_NE(out.find("Verdict:"), std::string::npos) << "the summary is gone: " << out;
  }
  EXPECT_TRUE(std::filesystem::is_symlink(Path("to_stdout")));
  // A stream that is closed is a path that cannot be written, found before any run.
  const Outcome closed = Shell("'" COMPARE "' --programs serial --serial '" + Path("good_serial") +
                               "' -n 2 --csv /dev/fd/1 >&-");
  EXPECT_EQ(closed.exit_code, 2);
  EXPECT_NE(closed.err.find("cannot write /dev/fd/1: Bad file descriptor"), std::string::npos)
      << closed.err;
}

// Each row's seconds are its own run's: at least what the fake slept, and all of them together
// no more than the command took, as runs that follow one another must be.
TEST_F(Outputs, TheCsvRecordsTheSecondsOfEachRun) {
  const std::map<std::string, double> sleeps = {{"serial", 0.4}, {"omp", 0.1}};
  for (const auto& [program, seconds] : sleeps)
    Fake(FakeProgram("sleeps_" + program, "1200", "1000")
             .before("sleep " + std::to_string(seconds) + "\n"));
  const Outcome o = Compare({"--serial", Path("sleeps_serial"), "--omp", Path("sleeps_omp"), "-n",
                             "3", "--csv", Path("runs.csv")});
  ASSERT_EQ(o.exit_code, 0) << o.err;
  const e2e::CsvTable runs = e2e::ParseCsv(Read("runs.csv"));
  ASSERT_EQ(runs.rows.size(), 6u);
  double total = 0;
  for (std::size_t r = 0; r < runs.rows.size(); r++) {
    const std::string seconds = runs.at(r, "seconds");
    SCOPED_TRACE(runs.at(r, "program") + " in round " + runs.at(r, "round") + ": " + seconds);
    ASSERT_TRUE(std::regex_match(seconds, std::regex(R"(\d+\.\d{3})"))) << "to the millisecond";
    EXPECT_GE(std::stod(seconds) + 0.0005, sleeps.at(runs.at(r, "program")));
    total += std::stod(seconds) - 0.0005;
  }
  EXPECT_LE(total, o.seconds) << "more seconds than the whole series took";
}

TEST_F(Outputs, AReaderThatGoesAwayIsAWriteFailureLikeAnyOther) {
  // Each run reports once the reader below has gone, so that no row can reach it first.
  Fake("after_reader", "until [ -e '" + Path("reader_gone") + "' ]; do sleep 0.01; done\n" +
                           e2e::report("1200", "1000"));
  Write("reader_gone", "");
  const std::vector<std::string> runs = {
      "--serial", Path("after_reader"), "--omp", Path("after_reader"), "-n", "3"};
  std::vector<std::string> args = runs;
  args.insert(args.end(), {"--svg", Path("chart.svg")});
  const Outcome summary = Compare(args, Child::Output::broken_pipe);
  EXPECT_EQ(summary.exit_code, 1) << "signal " << summary.signal;
  EXPECT_NE(summary.err.find("cannot write the summary to standard output: Broken pipe"),
            std::string::npos)
      << summary.err;
  EXPECT_NE(Read("chart.svg").find("</svg>"), std::string::npos) << "the chart is still written";

  // The per-run csv to a reader that reads its header and goes.
  std::filesystem::remove(Path("reader_gone"));
  const std::string quoted = [&] {
    std::string all;
    for (const std::string& a : runs) all += " '" + a + "'";
    return all;
  }();
  const Outcome rows =
      Shell("exec bash -c \"'" COMPARE "'" + quoted + " --csv >(head -n 1 >/dev/null; touch '" +
            Path("reader_gone") + "')\"");
  EXPECT_EQ(rows.exit_code, 1) << "signal " << rows.signal << "\n" << rows.err;
  EXPECT_NE(rows.err.find(": Broken pipe; the runs go on without it"), std::string::npos)
      << rows.err;
  EXPECT_NE(rows.out.find("serial   3/3"), std::string::npos) << rows.out;
  for (const auto& entry : std::filesystem::directory_iterator(dir_))
    EXPECT_EQ(entry.path().filename().string().find(".svg."), std::string::npos)
        << "a temporary file left";
}

// A file written afresh keeps the mode the old one had, not the private one its temporary got;
// a new one gets what the umask leaves.
TEST_F(Outputs, AReplacedFileKeepsItsModeAndANewOneTheUmasks) {
  namespace fs = std::filesystem;
  std::ofstream(Path("runs.csv")) << "old\n";
  std::ofstream(Path("chart.svg")) << "old\n";
  fs::permissions(Path("runs.csv"), fs::perms(0640));
  fs::permissions(Path("chart.svg"), fs::perms(0604));
  const Outcome o = Shell("umask 077; '" COMPARE "' --programs serial --serial '" +
                          Path("good_serial") + "' -n 2 --csv '" + Path("runs.csv") + "' --svg '" +
                          Path("chart.svg") + "' --format json > '" + Path("new.json") +
                          "' && umask 022 && exec '" COMPARE "' --from '" + Path("runs.csv") +
                          "' --svg '" + Path("fresh.svg") + "'");
  ASSERT_EQ(o.exit_code, 0) << o.err;
  const auto mode = [&](const char* name) {
    return int(fs::status(Path(name)).permissions() & fs::perms::all);
  };
  EXPECT_EQ(Read("runs.csv").rfind("round,", 0), 0u) << "not written afresh";
  EXPECT_EQ(mode("runs.csv"), 0640);
  EXPECT_EQ(mode("chart.svg"), 0604);
  EXPECT_EQ(mode("fresh.svg"), 0644);
}

TEST_F(Outputs, AFullDiskLeavesTheCsvEndingInAWholeRow) {
  // A file-size limit of 1024 bytes fills the disk, as far as the command can tell, part way
  // through a row after the header and a row or two.
  const Outcome o =
      Shell("ulimit -f 2; trap '' XFSZ; exec '" COMPARE "' --serial '" + Path("good_serial") +
            "' --omp '" + Path("good_serial") + "' -n 10 --csv '" + Path("runs.csv") + "'");
  EXPECT_EQ(o.exit_code, 1);
  EXPECT_NE(o.err.find("runs.csv: File too large; the runs go on without it"), std::string::npos)
      << o.err;
  e2e::ExpectWholeRows(Read("runs.csv"));
}

TEST_F(Outputs, AStopBeforeTheFirstRunKeepsTheOldChart) {
  std::ofstream(Path("chart.svg")) << "an older chart\n";
  Fake("stops", "kill -INT $PPID\nsleep 30\n");
  const Outcome o = Compare(
      {"--programs", "serial", "--serial", Path("stops"), "-n", "2", "--svg", Path("chart.svg")});
  EXPECT_EQ(o.exit_code, 128 + SIGINT) << o.err;
  EXPECT_EQ(Read("chart.svg"), "an older chart\n");
}

TEST_F(Outputs, AStopWhileTheSummaryIsWrittenIsAStop) {
  // Standard output a pipe that the summary fills, and that is read only after the stop.
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  const int capacity = fcntl(pipe_fds[1], F_SETPIPE_SZ, 4096);
  ASSERT_GT(capacity, 0);
  const pid_t command = fork();
  ASSERT_GE(command, 0);
  if (command == 0) {
    dup2(pipe_fds[1], STDOUT_FILENO);
    close(pipe_fds[0]);
    freopen(Path("err.txt").c_str(), "w", stderr);
    for (const std::string& entry : env_) putenv(strdup(entry.c_str()));
    execl(COMPARE, COMPARE, "--serial", Path("good_serial").c_str(), "--omp",
          Path("good_serial").c_str(), "--threads", "1-6", "-n", "1", "--format", "json", nullptr);
    _exit(127);
  }
  close(pipe_fds[1]);
  // Stopped once the pipe is full, as the summary waits to be read; or at the latest when the
  // wait gives up, which the checks below then find.
  e2e::WaitFor([&] {
    int waiting = 0;
    return ioctl(pipe_fds[0], FIONREAD, &waiting) != 0 || waiting >= capacity;
  });
  kill(command, SIGINT);
  char buffer[4096];
  while (read(pipe_fds[0], buffer, sizeof buffer) > 0) {
  }
  close(pipe_fds[0]);
  int status = 0;
  ASSERT_EQ(waitpid(command, &status, 0), command);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 128 + SIGINT) << Read("err.txt");
  EXPECT_NE(Read("err.txt").find("interrupted by SIGINT while the summary was written"),
            std::string::npos)
      << Read("err.txt");
}

}  // namespace
