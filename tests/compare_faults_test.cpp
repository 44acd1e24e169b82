// shiftmask_compare where a run, an output or the system misbehaves: what a
// run leaves running, outputs that are streams, pipes and full disks, the
// CPUs the command may use, and values that are no plan.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "common/process.h"

namespace {

using shiftmask::Child;
using shiftmask::Outcome;

// Fake programs in a fresh folder, each printing the report with chosen times or misbehaving.
class Faults : public testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/shiftmask_faults_test.XXXXXX";
    // `mkdtemp` writes the name it chose over the X's, so the pattern has to be an array that can
    // be changed. The assertion keeps the fixture from working in a folder that was not made.
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    // The two numbers end up as arguments of the shell's `printf` in `report_`: the shift's time
    // first, then the mask's.
    Fake("good", report_ + "1200 1000\n");
    // Sleeps in the background; its command line names this folder, so that it can be found.
    Fake("linger", "sleep 60\n");
  }
  // Whatever a failed test left running is killed here, before the folder goes. Both names are
  // searched for because the tests use them as fakes that sleep for a minute.
  void TearDown() override {
    for (const char* fake : {"linger", "service"}) {
      for (const int pid : Lingering(fake)) kill(pid, SIGKILL);
    }
    std::system(("rm -rf '" + dir_ + "'").c_str());
  }

  void Fake(const std::string& name, const std::string& body) {
    // The stream is a temporary, closed at the end of this statement. That matters because Linux
    // refuses to execute a file that is still open for writing. Using a name again replaces the
    // old body.
    std::ofstream(Path(name)) << "#!/bin/sh\n" << body;
    chmod(Path(name).c_str(), 0755);
  }

  // Runs the command under test with its output captured, unless a test asks for another kind. The
  // time limit of 60 s turns a hang into a failure with an outcome to look at.
  Outcome Compare(std::vector<std::string> args, Child::Output output = Child::Output::capture) {
    args.insert(args.begin(), COMPARE);
    Child child{args, env_};
    child.output = output;
    child.timeout_seconds = 60;
    return shiftmask::run(child);
  }

  // The command through the shell, for redirections and limits.
  Outcome Shell(const std::string& command) {
    Child child{{"/bin/sh", "-c", command}, env_};
    child.timeout_seconds = 60;
    return shiftmask::run(child);
  }

  std::string Path(const std::string& name) const { return dir_ + "/" + name; }

  // A file that is not there reads as an empty string, so a test that needs the file has to check
  // for some content.
  std::string Read(const std::string& name) const {
    std::ifstream in(Path(name));
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  // The processes of the "linger" fake, or another, that still run.
  std::vector<int> Lingering(const std::string& fake = "linger") const {
    std::vector<int> found;
    // With the error code, a `/proc` that cannot be opened yields no entries instead of an
    // exception.
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
      // The arguments in `cmdline` are separated by NUL bytes. A fake is a script, so its first
      // argument is the shell and its second the script's own path, which is the one compared.
      std::ifstream in(entry.path() / "cmdline");
      std::string line;
      std::getline(in, line, '\0');
      std::string arg;
      std::getline(in, arg, '\0');
      std::ifstream stat(entry.path() / "stat");
      std::string fields;
      std::getline(stat, fields);
      // The state letter follows the command's name, which `stat` puts in parentheses. A zombie
      // has ended and only waits to be reaped, so it does not count as running.
      const bool zombie = fields.find(") Z ") != std::string::npos;
      // The number is parsed only once the path has matched, so entries of `/proc` that are not
      // processes never reach `stoi`.
      if (arg == Path(fake) && !zombie) found.push_back(std::stoi(entry.path().filename()));
    }
    return found;
  }

  // The double backslashes leave `\r\n` for the shell's `printf` to turn into line ends. The
  // string stops after the format and a space, so each fake appends its own two numbers.
  const std::string report_ =
      "printf '** DOUBLE BITSHIFT **\\r\\nTime elasped: %d milliseconds.\\r\\n"
      "** BITMASK **\\r\\nTime elasped: %d milliseconds.\\r\\n' ";
  std::string dir_;
  // Entries have the form NAME=value and are passed to each child. The list is empty unless a
  // derived fixture adds to it.
  std::vector<std::string> env_;
};

// ---- What a run leaves running ------------------------------------------------------------------

struct Leftover {
  const char* name;
  std::string start;  // how the fake starts "linger" before it reports, or hangs
  std::vector<std::string> options;
  // The exit status expected of the command: 0 where the runs themselves succeed and only leave
  // something behind, 1 where the run fails.
  int status;
  std::string message;
};

// A leftover can stay in the program's process group, leave it through `setsid`, or hold the
// output pipe open, so ending the group alone is not enough. The last case has to clean up after a
// run that was itself killed.
TEST_F(Faults, WhatARunLeavesRunningIsEndedBeforeTheNextAndNamed) {
  const std::string linger = "'" + Path("linger") + "'";
  // A run fails if the leftovers of the one before are still there.
  // (The bracket keeps grep from finding itself.)
  const std::string clean_start =
      "ps -eo args | grep -q '^/bin/sh " + Path("linge") + "[r]' && exit 4\n";
  const Leftover cases[] = {
      {"a background child in its group",
       "(" + linger + " >/dev/null 2>&1 &)\n",
       {},
       0,
       "run 1 of serial left "},
      {"a grandchild that left the group",
       "setsid " + linger + " >/dev/null 2>&1 &\n",
       {},
       0,
       "run 1 of serial left "},
      {"a grandchild that holds the output open, under a time limit",
       linger + " &\n",
       {"--timeout", "2"},
       0,
       "run 1 of serial left "},
      {"a grandchild that left the group, and a run past its time limit",
       "setsid " + linger + " >/dev/null 2>&1 &\nsleep 30\n",
       {"--timeout", "0.5"},
       1,
       "run 1 of serial failed: killed after the time limit of 0.5 s"},
  };
  for (const Leftover& c : cases) {
    SCOPED_TRACE(c.name);
    // The check for old leftovers comes first, then the new one is started, then the report is
    // printed. If run 1's process were still there, run 2 would exit with 4 and the status below
    // would differ.
    Fake("leaves", clean_start + c.start + report_ + "1200 1000\n");
    std::vector<std::string> args = {"--programs", "serial", "--serial", Path("leaves"), "-n", "3"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const Outcome o = Compare(args);
    EXPECT_EQ(o.exit_code, c.status) << o.err;
    // The leftover sleeps for 60 s, so a command that waited for it, or for the end of the output
    // it holds, would go far past this bound.
    EXPECT_LT(o.seconds, 15) << "waited for what the program left";
    EXPECT_NE(o.err.find("shiftmask_compare: " + c.message), std::string::npos) << o.err;
    EXPECT_EQ(Lingering(), std::vector<int>{}) << "left running after the command";
    // The failed case is left out because its series stops at run 1. In the others each of the 3
    // runs leaves a process and has to be named.
    if (c.status == 0) {
      EXPECT_NE(o.out.find("left running: run 1 of serial, run 2 of serial, run 3 of serial"),
                std::string::npos)
          << o.out;
    }
    // Should the command have missed one, it must not spoil the next case.
    for (const int pid : Lingering()) kill(pid, SIGKILL);
  }
}

// Wine's server and the services of a prefix leave the group of the program that started them,
// and serve the programs after it: for such a child only its group is ended.
TEST_F(Faults, ServicesThatOutliveTheirChildByDesignAreLeftToRun) {
  // A service, once it has left the group, says so.
  Fake("service", "touch '" + Path("started") + "'\nsleep 60\n");
  // The child waits for the mark before it goes on, so the service is certain to have left the
  // group by the time the child ends. Only then is `linger` started, which stays in the group.
  const std::string start = "setsid '" + Path("service") + "' >/dev/null 2>&1 &\nwhile ! [ -e '" +
                            Path("started") + "' ]; do sleep 0.01; done\n('" + Path("linger") +
                            "' >/dev/null 2>&1 &)\n";
  for (const bool services_outlive : {true, false}) {
    SCOPED_TRACE(services_outlive ? "services outlive it" : "nothing may outlive it");
    // A mark from the first pass would end the wait at once in the second, perhaps before the new
    // service had left the group.
    std::filesystem::remove(Path("started"));
    Child child{{"/bin/sh", "-c", start}, {}};
    child.services_outlive = services_outlive;
    // This calls the process runner directly and not the command, since `services_outlive` is a
    // setting of the child.
    const Outcome o = shiftmask::run(child);
    EXPECT_EQ(o.exit_code, 0);
    EXPECT_EQ(Lingering("service").size(), services_outlive ? 1u : 0u);
    EXPECT_EQ(Lingering(), std::vector<int>{}) << "what stayed in the group";
    // At least `linger` is ended, and the service too when nothing may outlive the child. These
    // are lower bounds, as the `sleep` inside a fake can be a process of its own.
    EXPECT_GE(o.strays, services_outlive ? 1 : 2);
    // Here the service was left running on purpose, so the test has to end it itself.
    for (const int pid : Lingering("service")) kill(pid, SIGKILL);
  }
}

TEST_F(Faults, OutputFarBeyondAReportIsDroppedAndNamed) {
  // Each stream gets 3000000 bytes. `head` cuts them off, and `yes` then ends because its reader
  // is gone.
  Fake("chatty", "yes 'not a report' | head -c 3000000\nyes 'noise' | head -c 3000000 >&2\n");
  const Outcome o = Compare({"--programs", "serial", "--serial", Path("chatty"), "-n", "1"});
  EXPECT_EQ(o.exit_code, 1);
  EXPECT_NE(o.err.find("run 1 of serial failed: wrote 3000000 bytes to standard output, far more "
                       "than a report"),
            std::string::npos)
      << o.err.substr(0, 2000);
  // Standard error is echoed in part, with a note of how much was dropped. The bound below, 20000
  // bytes against the 3000000 written, shows that the rest was not passed on.
  EXPECT_NE(o.err.find("bytes more, dropped"), std::string::npos) << o.err.substr(0, 2000);
  EXPECT_LT(o.err.size(), 20000u) << "echoed whole";
}

// ---- Outputs that are streams, pipes and full disks ---------------------------------------------

struct Stream {
  const char* name;
  std::string csv;  // --csv, with standard output redirected to out.txt
};

// With standard output sent to a file, the csv and the summary share that file. Opened by name a
// second time it would have a write position of its own, and one text could overwrite the other,
// so the test looks for both.
TEST_F(Faults, AStandardStreamNamedForAnOutputIsWrittenAsTheStream) {
  std::filesystem::create_symlink("/dev/stdout", Path("to_stdout"));
  const Stream cases[] = {{"/dev/stdout", "/dev/stdout"},
                          {"-", "-"},
                          {"/dev/fd/1", "/dev/fd/1"},
                          {"a link to /dev/stdout", Path("to_stdout")}};
  for (const Stream& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome o = Shell("'" COMPARE "' --programs serial --serial '" + Path("good") +
                            "' -n 2 --csv '" + c.csv + "' > '" + Path("out.txt") + "'");
    EXPECT_EQ(o.exit_code, 0) << o.err;
    const std::string out = Read("out.txt");
    // `rfind` with position 0 matches only at the start, so the header has to be the first thing
    // in the file.
    EXPECT_EQ(out.rfind("round,program,threads,inner_threads,bind,places,ok,", 0), 0u) << out;
    EXPECT_NE(out.find("\n2,serial,,,,,1,1200,1000,"), std::string::npos) << out;
    EXPECT_NE(out.find("Verdict:"), std::string::npos) << "the summary is gone: " << out;
  }
  // An output that is put in place by a rename would have replaced the link with a plain file.
  EXPECT_TRUE(std::filesystem::is_symlink(Path("to_stdout")));
  // A stream that is closed is a path that cannot be written, found before any run.
  const Outcome closed = Shell("'" COMPARE "' --programs serial --serial '" + Path("good") +
                               "' -n 2 --csv /dev/fd/1 >&-");
  // The shell's `>&-` closes standard output before the command starts, so descriptor 1 does not
  // exist. Status 2 is the one for a request that is refused before any run.
  EXPECT_EQ(closed.exit_code, 2);
  EXPECT_NE(closed.err.find("cannot write /dev/fd/1: Bad file descriptor"), std::string::npos)
      << closed.err;
}

TEST_F(Faults, AReaderThatGoesAwayIsAWriteFailureLikeAnyOther) {
  // The pause gives the reader time to leave after the header, so that a later row meets a pipe
  // with nobody at the other end.
  Fake("slow", "sleep 0.2\n" + report_ + "1200 1000\n");
  const std::vector<std::string> runs = {"--serial",   Path("slow"), "--omp",
                                         Path("slow"), "-n",         "3"};
  std::vector<std::string> args = runs;
  args.insert(args.end(), {"--svg", Path("chart.svg")});
  const Outcome summary = Compare(args, Child::Output::broken_pipe);
  // By default, writing to a pipe without a reader kills a process with SIGPIPE. An exit code of 1
  // shows that the command treated it as an ordinary write error.
  EXPECT_EQ(summary.exit_code, 1) << "signal " << summary.signal;
  EXPECT_NE(summary.err.find("cannot write the summary to standard output: Broken pipe"),
            std::string::npos)
      << summary.err;
  EXPECT_NE(Read("chart.svg").find("</svg>"), std::string::npos) << "the chart is still written";

  // The per-run csv to a reader that reads its header and goes.
  const std::string quoted = [&] {
    // Each argument goes in single quotes, since the whole line is handed to `bash -c` inside
    // double quotes. Bash is needed for the `>(...)` that feeds the csv to `head`.
    std::string all;
    for (const std::string& a : runs) all += " '" + a + "'";
    return all;
  }();
  const Outcome rows =
      Shell("exec bash -c \"'" COMPARE "'" + quoted + " --csv >(head -n 1 >/dev/null)\"");
  EXPECT_EQ(rows.exit_code, 1) << "signal " << rows.signal << "\n" << rows.err;
  EXPECT_NE(rows.err.find(": Broken pipe; the runs go on without it"), std::string::npos)
      << rows.err;
  // Losing the csv costs no runs: all 3 still count, and the summary reaches standard output.
  EXPECT_NE(rows.out.find("serial   3/3"), std::string::npos) << rows.out;
  // A file with more text after `.svg.` would be the chart under a temporary name, not yet moved
  // into place or not removed.
  for (const auto& entry : std::filesystem::directory_iterator(dir_))
    EXPECT_EQ(entry.path().filename().string().find(".svg."), std::string::npos)
        << "a temporary file left";
}

// The shell counts the limit in blocks of 512 bytes, so 2 blocks are 1024 bytes. Ignoring XFSZ,
// which `exec` carries over to the command, makes the write fail with an error instead of ending
// the process.
TEST_F(Faults, AFullDiskLeavesTheCsvEndingInAWholeRow) {
  // A file-size limit of 1024 bytes fills the disk, as far as the command can tell, part way
  // through a row after the header and a row or two.
  const Outcome o =
      Shell("ulimit -f 2; trap '' XFSZ; exec '" COMPARE "' --serial '" + Path("good") +
            "' --omp '" + Path("good") + "' -n 10 --csv '" + Path("runs.csv") + "'");
  EXPECT_EQ(o.exit_code, 1);
  EXPECT_NE(o.err.find("runs.csv: File too large; the runs go on without it"), std::string::npos)
      << o.err;
  const std::string csv = Read("runs.csv");
  ASSERT_FALSE(csv.empty());
  // The write that hits the limit may store part of a row. A final newline shows that this part
  // was taken off again.
  EXPECT_EQ(csv.back(), '\n') << csv;
  std::istringstream lines(csv);
  std::string header;
  std::getline(lines, header);
  // Each row must have as many commas as the header, which also catches a cut in the middle of the
  // file. Commas are simply counted, so this holds only while no field contains one.
  for (std::string line; std::getline(lines, line);)
    EXPECT_EQ(std::count(line.begin(), line.end(), ','),
              std::count(header.begin(), header.end(), ','))
        << line;
}

TEST_F(Faults, AStopBeforeTheFirstRunKeepsTheOldChart) {
  std::ofstream(Path("chart.svg")) << "an older chart\n";
  // `$PPID` is the process that started the fake, so the signal goes to the command. The long
  // sleep keeps the run unfinished when the signal arrives.
  Fake("stops", "kill -INT $PPID\nsleep 30\n");
  const Outcome o = Compare(
      {"--programs", "serial", "--serial", Path("stops"), "-n", "2", "--svg", Path("chart.svg")});
  // 128 plus the signal's number, so 130 for SIGINT, by the usual convention of shells.
  EXPECT_EQ(o.exit_code, 128 + SIGINT) << o.err;
  EXPECT_EQ(Read("chart.svg"), "an older chart\n");
}

TEST_F(Faults, AStopWhileTheSummaryIsWrittenIsAStop) {
  // Standard output a pipe that the summary fills, and that is read only after the stop.
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  // The kernel may give more than was asked for and returns the real size, so the loop below
  // compares with the returned value and not with 4096.
  const int capacity = fcntl(pipe_fds[1], F_SETPIPE_SZ, 4096);
  ASSERT_GT(capacity, 0);
  const pid_t command = fork();
  ASSERT_GE(command, 0);
  if (command == 0) {
    dup2(pipe_fds[1], STDOUT_FILENO);
    // The child must not hold a read end, or the pipe would keep a reader even after the test had
    // closed its own.
    close(pipe_fds[0]);
    // Messages go to a file, because the pipe is not read until later and should hold nothing but
    // the summary.
    freopen(Path("err.txt").c_str(), "w", stderr);
    // Seven settings in json, serial and omp with 1 to 6 threads, are there to make the summary
    // larger than the pipe, so that the command blocks while writing it.
    execl(COMPARE, COMPARE, "--serial", Path("good").c_str(), "--omp", Path("good").c_str(),
          "--threads", "1-6", "-n", "1", "--format", "json", nullptr);
    // Reached only if `execl` fails. `_exit` leaves at once, without running the test program's
    // own exit handlers in the copy.
    _exit(127);
  }
  // Without this the test itself would keep the pipe open for writing, and the read loop below
  // would never see its end.
  close(pipe_fds[1]);
  const auto began = std::chrono::steady_clock::now();
  // Waits until the unread bytes fill the pipe, which means that the command is in the middle of
  // its summary. The 20 s limit ends the wait if the pipe never fills.
  for (int waiting = 0; ioctl(pipe_fds[0], FIONREAD, &waiting) == 0 && waiting < capacity &&
                        std::chrono::steady_clock::now() - began < std::chrono::seconds(20);)
    usleep(10000);
  kill(command, SIGINT);
  char buffer[4096];
  // The text is thrown away. Reading it lets a blocked write go on, and the loop ends when the
  // command closes its side by exiting.
  while (read(pipe_fds[0], buffer, sizeof buffer) > 0) {
  }
  close(pipe_fds[0]);
  int status = 0;
  ASSERT_EQ(waitpid(command, &status, 0), command);
  // A process killed by the signal would not pass this: the command has to catch SIGINT and leave
  // with a status of its own.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 128 + SIGINT) << Read("err.txt");
  EXPECT_NE(Read("err.txt").find("interrupted by SIGINT while the summary was written"),
            std::string::npos)
      << Read("err.txt");
}

// ---- The CPUs the command may use, and plans that are no plan -----------------------------------

TEST_F(Faults, ThreadPowersAndWarningsFollowTheCpusTheCommandMayRunOn) {
  cpu_set_t allowed;
  ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
  // CPU 0 may be closed to this test, so the first one that is allowed is used; `taskset` cannot
  // pin to a CPU outside what the system permits.
  int cpu = 0;
  while (!CPU_ISSET(cpu, &allowed)) cpu++;
  const auto pinned = [&](const std::string& threads, const std::string& format) {
    Child child{{"/usr/bin/taskset", "-c", std::to_string(cpu), COMPARE, "--serial", Path("good"),
                 "--omp", Path("good"), "--threads", threads, "-n", "1", "--format", format},
                env_};
    child.timeout_seconds = 60;
    return shiftmask::run(child);
  };
  const Outcome powers = pinned("powers", "json");
  // Asserted before the parse, because output that is not json would throw and hide the command's
  // own message.
  ASSERT_EQ(powers.exit_code, 0) << powers.err;
  nlohmann::json summary = nlohmann::json::parse(powers.out);
  EXPECT_EQ(summary["context"]["usable_cpus"], 1);
  // Pinning changes only what the command may use. The machine's count of online CPUs stays as it
  // is and is reported beside it.
  EXPECT_EQ(summary["context"]["logical_cpus"], sysconf(_SC_NPROCESSORS_ONLN));
  // With 1 usable CPU the powers of two stop at 1, so there are two settings: serial and omp x1.
  ASSERT_EQ(summary["programs"].size(), 2u) << "powers of two up to 1: one thread setting";
  EXPECT_EQ(summary["programs"][1]["threads"], 1);
  EXPECT_EQ(summary["warnings"].dump().find("more threads than CPUs"), std::string::npos);

  // With 1 CPU, x1 fits, while x2 and x3 ask for too many and are the two named in the warning.
  const Outcome crowded = pinned("1,2,3", "text");
  ASSERT_EQ(crowded.exit_code, 0) << crowded.err;
  EXPECT_NE(crowded.out.find("logical CPUs (this command may run on 1 of them: its CPU affinity)"),
            std::string::npos)
      << crowded.out;
  EXPECT_NE(crowded.out.find("more threads than CPUs: omp x2, omp x3 ask for more threads than "
                             "the 1 CPU this command may run on (its CPU affinity, of "),
            std::string::npos)
      << crowded.out;
}

struct NoPlan {
  std::vector<std::string> args;
  std::string message;
};

// The first plan has 4096 thread settings and the serial one, and 4097 x 1000000 passes the
// largest 32-bit int. In the second the warm-up rounds count as well: 1000000 + 1000000 rounds of
// 2001 settings. The rest are values that parse as floating point but are not finite.
TEST_F(Faults, RefusesAPlanThatIsNoNumberOrCannotBeCounted) {
  const NoPlan cases[] = {
      {{"--runs", "1000000", "--threads", "1-4096"},
       "1000000 rounds of 4097 settings make 4097000000 runs, more than 2147483647"},
      {{"--precision", "0.1", "--max-runs", "1000000", "--warmup", "1000000", "--threads",
        "1-2000"},
       "2000000 rounds of 2001 settings make 4002000000 runs, more than 2147483647"},
      {{"--precision", "nan"}, "--precision: nan is not a finite number"},
      {{"--precision", "inf"}, "--precision: inf is not a finite number"},
      {{"--timeout", "nan"}, "--timeout: nan is not a finite number"},
      {{"--timeout", "-infinity"}, "--timeout: -infinity is not a finite number"},
  };
  for (const NoPlan& c : cases) {
    std::vector<std::string> args = {"--serial", Path("good"), "--omp", Path("good")};
    args.insert(args.end(), c.args.begin(), c.args.end());
    SCOPED_TRACE(c.message);
    const Outcome o = Compare(args);
    EXPECT_EQ(o.exit_code, 2) << o.err;
    EXPECT_NE(o.err.find(c.message), std::string::npos) << o.err;
    // Even a small part of such a plan would take longer, so the time shows that nothing was
    // started.
    EXPECT_LT(o.seconds, 10) << "must fail before running anything";
  }
}

// ---- Build information -----------------------------------------------------------------------

TEST_F(Faults, ACorruptBuildFileIsSaidToBeCorrupt) {
  // A program of its own, because the build file is found by the program's path with `.build.json`
  // added. It hands over to `good` for its report.
  Fake("program", "exec '" + Path("good") + "'\n");
  // The values probe both ends of the range, a fraction and a number given as text. Each is valid
  // json, so the fault lies in the field and the message has to name it.
  const std::pair<std::string, std::string> files[] = {
      {R"({"sizes": {"elements": 4611686018427387904, "passes": 10}})",
       "sizes.elements is 4611686018427387904, not a whole number from 1 to 2147483647"},
      {R"({"sizes": {"elements": 1000, "passes": -5}})",
       "sizes.passes is -5, not a whole number from 1 to 2147483647"},
      {R"({"sizes": {"elements": 1000.5, "passes": 10}})",
       "sizes.elements is 1000.5, not a whole number"},
      {R"({"target": {"bits": 2147483648}})",
       "target.bits is 2147483648, not a whole number from 1 to 128"},
      {R"({"target": {"bits": "64"}})", "target.bits is \"64\", not a whole number"},
  };
  for (const auto& [json, problem] : files) {
    SCOPED_TRACE(json);
    std::ofstream(Path("program.build.json")) << json;
    const Outcome o = Compare({"--programs", "serial", "--serial", Path("program"), "-n", "1"});
    // A build file that cannot be used is no reason to fail: the runs go ahead, and the summary
    // says that the build is unknown.
    EXPECT_EQ(o.exit_code, 0) << o.err;
    EXPECT_NE(
        o.out.find("build unknown (" + Path("program.build.json") + " is corrupt: " + problem),
        std::string::npos)
        << o.out;
    EXPECT_NE(o.out.find("the 400000-byte array"), std::string::npos) << "the sizes assumed";
  }
}

// ---- A failed run, and messages that must not mislead -------------------------------------------

TEST_F(Faults, AFailedRunStillSummarisesTheRunsThatFinished) {
  // The fake keeps its run number in a file, since each run is a new process. The third run exits
  // with 3 before it prints a report.
  Fake("fails_third", "n=$(($(cat '" + Path("count") +
                          "' 2>/dev/null || echo 0) + 1))\necho $n > '" + Path("count") +
                          "'\n[ $n = 3 ] && exit 3\n" + report_ + "1200 1000\n");
  const std::vector<std::string> args = {"--programs", "serial", "--serial", Path("fails_third"),
                                         "-n",         "4",      "--svg",    Path("chart.svg")};
  const Outcome text = Compare(args);
  // Without `--keep-going` the first failed run ends the series, so the fourth run is not started.
  EXPECT_EQ(text.exit_code, 1);
  EXPECT_EQ(text.out.rfind("STOPPED by a failed run, run 3 of serial, after 3 of 4 runs", 0), 0u)
      << text.out;
  // Two successes out of the 3 runs that were tried, not out of the 4 that were planned.
  EXPECT_NE(text.out.find("serial   2/3"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("Stopped at the first failed run, run 3 of serial"), std::string::npos);
  EXPECT_NE(Read("chart.svg").find("</svg>"), std::string::npos) << "the chart of what finished";

  // The count stands at 3 by now. Left there, the next series would begin at 4 and no run of it
  // would fail.
  std::filesystem::remove(Path("count"));
  std::vector<std::string> json = args;
  json.insert(json.end(), {"--format", "json"});
  const Outcome o = Compare(json);
  EXPECT_EQ(o.exit_code, 1);
  nlohmann::json summary = nlohmann::json::parse(o.out);
  EXPECT_EQ(summary["stop"]["kind"], "failed_run");
  EXPECT_EQ(summary["stop"]["failed_run"],
            (nlohmann::json{{"setting", "serial"}, {"round", 3}, {"warmup", false}}));
  EXPECT_EQ(summary["programs"][0]["ok"], 2);
  EXPECT_EQ(summary["programs"][0]["failed"], 1);
}

// One call of the command, the status it should end with, and a text that has to appear.
// `not_said` guards against advice that would be wrong in that case.
struct Said {
  const char* name;
  std::vector<std::string> args;
  int status;
  std::string said;      // on standard output or error
  std::string not_said;  // "": nothing to look for
};

TEST_F(Faults, MessagesSayWhatHappenedAndWhatToDo) {
  Fake("fails", "exit 3\n");
  std::ofstream(Path("text_file")) << "this is no program\n";
  // The literal is split after `\x7f` because E is also a hex digit and would be read as part of
  // the escape. The file starts like an ELF program, and the rest is filler that no loader
  // accepts.
  std::ofstream(Path("bad_elf")) << std::string(
                                        "\x7f"
                                        "ELF\x02\x01\x01",
                                        7) +
                                        std::string(40, 'x');
  std::ofstream(Path("empty"));
  // With the execute bit set, the files fail for their format and not for lack of permission.
  for (const char* name : {"text_file", "bad_elf", "empty"}) chmod(Path(name).c_str(), 0755);
  const std::string count = "n=$(($(cat '" + Path("count") + "' 2>/dev/null || echo 0) + 1))\n" +
                            "echo $n > '" + Path("count") + "'\n";
  // The first run reports 0 ms and the later ones normal times, so 2 of 3 runs give a ratio. If
  // only the mask is 0, the ratio lost was a large one, so the result leans low; if both are 0, no
  // such lean can be claimed.
  Fake("zero_both", count + report_ + "$((n == 1 ? 0 : 1200)) $((n == 1 ? 0 : 1000))\n");
  Fake("zero_mask", count + report_ + "1200 $((n == 1 ? 0 : 1000))\n");
  const Said cases[] = {
      {"every run failed",
       {"--programs", "serial", "--serial", Path("fails"), "-n", "6", "--keep-going"},
       1,
       "serial has 0 successful runs (6 failed), and there is no 95% interval from fewer than 6 "
       "runs; mend what makes its runs fail, and re-run.",
       "re-run with --runs 6"},
      {"the default --min-runs above --max-runs",
       {"--precision", "0.1", "--max-runs", "3"},
       2,
       "--max-runs 3 is below 6, the fewest rounds that give a 95% interval",
       "--min-runs 6 is above"},
      {"--min-runs given, above --max-runs",
       {"--precision", "0.1", "--min-runs", "7", "--max-runs", "3"},
       2,
       "--min-runs 7 is above --max-runs 3",
       ""},
      {"a text file, executable",
       {"--serial", Path("text_file")},
       2,
       "text_file: Exec format error (not an executable program",
       ""},
      {"a broken ELF file", {"--serial", Path("bad_elf")}, 2, "bad_elf: Exec format error", ""},
      {"an empty file", {"--omp", Path("empty")}, 2, "empty: Exec format error", ""},
      {"runs of 0 ms for both tests",
       {"--programs", "serial", "--serial", Path("zero_both"), "-n", "3"},
       0,
       "serial: the ratio is from 2 of 3 runs; 1 had a mask time of 0 ms (for the shift too), "
       "which gives no ratio at all.",
       "leans low"},
      {"a run of 0 ms for the mask",
       {"--programs", "serial", "--serial", Path("zero_mask"), "-n", "3"},
       0,
       "serial: the ratio is from 2 of 3 runs; 1 had a mask time of 0 ms, which gives no finite "
       "ratio, so it leans low.",
       ""},
  };
  for (const Said& c : cases) {
    SCOPED_TRACE(c.name);
    // The two fakes share this file, so each case has to start again from run 1 to get its run of
    // 0 ms.
    std::filesystem::remove(Path("count"));
    std::vector<std::string> args = c.args;
    // A case names only the program it is about. The other is filled in with `good`, so that the
    // message cannot come from a program that was not found.
    for (const std::string program : {"--serial", "--omp"}) {
      if (std::find(args.begin(), args.end(), program) == args.end())
        args.insert(args.end(), {program, Path("good")});
    }
    const Outcome o = Compare(args);
    EXPECT_EQ(o.exit_code, c.status) << o.err;
    const std::string all = o.out + o.err;
    EXPECT_NE(all.find(c.said), std::string::npos) << all;
    if (!c.not_said.empty()) {
      EXPECT_EQ(all.find(c.not_said), std::string::npos) << all;
    }
    EXPECT_LT(o.seconds, 10);
  }
}

// ---- --from: runs saved with --csv, summarised again
// ---------------------------------------------

// Fakes whose times follow their run count, kept in a file of each setting's own (whatever
// order the shuffle gives a round): a series continued in a second command goes on where the
// first stopped.
class From : public Faults {
 protected:
  void SetUp() override {
    // The base goes first, as it makes the folder that every path below lies in.
    Faults::SetUp();
    for (const char* name : {"serial", "omp"}) {
      const std::string count = Path(std::string(name) + "${OMP_NUM_THREADS:-1}.count");
      // The count file stands in double quotes inside the script so that the shell fills in the
      // thread number, as in `omp2.count`. Run 5 of each setting fails. On run 1 with 1 thread the
      // shift takes 1200 + 37 % 11 * 3 = 1212 ms and the mask 1000 + 53 % 13 * 2 = 1002.
      Fake(name, "n=$(($(cat \"" + count + "\" 2>/dev/null || echo 0) + 1))\necho $n > \"" + count +
                     "\"\nt=${OMP_NUM_THREADS:-1}\n[ $n = 5 ] && exit 3\n" + report_ +
                     "$(((1200 + n * 37 % 11 * 3) / t)) $(((1000 + n * 53 % 13 * 2) / t))\n");
    }
    // Sizes of its own for one, which the per-run csv records.
    std::ofstream(Path("serial.build.json")) << R"({"sizes": {"elements": 1000, "passes": 10}})";
    // A quiet machine, so that a live series and its --from differ in no warning.
    std::filesystem::create_directories(Path("root/proc"));
    std::ofstream(Path("root/proc/loadavg")) << "0.02 0.05 0.01 1/120 4321\n";
    std::ofstream(Path("root/proc/stat")) << "cpu  5000 0 2000 900000 100 0 10 0 0 0\n";
    // Points the command at this folder for what it reads about the machine. The load then comes
    // from the two files above and not from whatever else runs during the test.
    env_.push_back("SHIFTMASK_COMPARE_SYSROOT=" + Path("root"));
  }
  // Sets each fake back to its first run, so that a new series repeats the times, and the failure,
  // of an earlier one.
  void Restart() {
    for (const auto& entry : std::filesystem::directory_iterator(Path(".")))
      if (entry.path().extension() == ".count") std::filesystem::remove(entry.path());
  }
  // A series of the two fakes, the parallel one at 1 and 2 threads, as json.
  nlohmann::json Live(const std::string& runs, const std::string& csv = "") {
    std::vector<std::string> args = {"--serial",     Path("serial"), "--omp", Path("omp"),
                                     "--threads",    "1,2",          "-n",    runs,
                                     "--keep-going", "--format",     "json"};
    if (!csv.empty()) args.insert(args.end(), {"--csv", Path(csv)});
    const Outcome o = Compare(args);
    // A series of 7 includes the failing fifth run of each setting. With `--keep-going` that does
    // not change the exit status.
    EXPECT_EQ(o.exit_code, 0) << o.err;
    return nlohmann::json::parse(o.out);
  }
  nlohmann::json Again(const std::vector<std::string>& files) {
    std::vector<std::string> args = {"--format", "json"};
    // The files are passed in the order given, which is also the order in which their rounds
    // follow each other.
    for (const std::string& f : files) args.insert(args.end(), {"--from", Path(f)});
    const Outcome o = Compare(args);
    EXPECT_EQ(o.exit_code, 0) << o.err;
    return nlohmann::json::parse(o.out);
  }
  // Every field of each program, one by one, so that a difference names itself; but the
  // record of the build, which the per-run csv leaves to the .build.json beside the program.
  void ExpectSameFigures(const nlohmann::json& live, const nlohmann::json& again) {
    // Inside a helper a failed assertion returns from the helper alone. That is enough to keep the
    // loop from indexing programs that are not there.
    ASSERT_EQ(live["programs"].size(), again["programs"].size());
    for (std::size_t p = 0; p < live["programs"].size(); p++) {
      const nlohmann::json &a = live["programs"][p], &b = again["programs"][p];
      SCOPED_TRACE(a["label"].dump());
      // The loop below walks the live fields only, so comparing the sizes is what catches a field
      // that only the re-read summary has.
      EXPECT_EQ(a.size(), b.size()) << b.dump(2);
      for (const auto& [key, value] : a.items()) {
        if (key != "build") {
          EXPECT_EQ(b[key], value) << key;
        }
      }
    }
    // The first program's sizes must be known to come from its build and not be the assumed
    // defaults, although nothing was run this time.
    EXPECT_EQ(again["programs"][0]["sizes"]["from"], "build");
    for (const char* key : {"runs_per_program", "precision", "warmup_rounds", "rounds", "runs_done",
                            "runs_total", "interrupted_by", "warnings"})
      EXPECT_EQ(again[key], live[key]) << key;
  }
};

TEST_F(From, ReSummarisesASeriesFromItsCsvFieldByField) {
  const nlohmann::json live = Live("7", "runs.csv");
  const nlohmann::json again = Again({"runs.csv"});
  ExpectSameFigures(live, again);
  // Run 5 has no times in the csv. It has to come back as a failure and not disappear from the
  // count.
  EXPECT_EQ(again["programs"][0]["failed"], 1) << "the failed run read back as one";
  for (const char* key : {"date", "host", "os", "kernel", "cpu_model", "logical_cpus", "cpu_mhz"})
    EXPECT_EQ(again["context"][key], live["context"][key]) << key;
  EXPECT_EQ(again["context"]["from_files"], nlohmann::json::array({Path("runs.csv")}));
  // What tells the two summaries apart: a live series records how it ended, this one that it was
  // read.
  EXPECT_EQ(again["stop"]["kind"], "read");

  const Outcome text = Compare({"--from", Path("runs.csv"), "--svg", Path("chart.svg")});
  EXPECT_EQ(text.exit_code, 0) << text.err;
  EXPECT_NE(text.out.find("runs read from " + Path("runs.csv") + " (--from), not run now"),
            std::string::npos)
      << text.out;
  EXPECT_NE(Read("chart.svg").find("speedup of the parallel build"), std::string::npos);
}

TEST_F(From, TwoCsvFilesMergeIntoTheSeriesTheirRunsMake) {
  Live("3", "a.csv");
  Live("4", "b.csv");  // the fakes' counts go on: the runs that a series of 7 makes
  // The live series to compare with must start from run 1, as the first of the two files did.
  Restart();
  const nlohmann::json live = Live("7");
  const nlohmann::json merged = Again({"a.csv", "b.csv"});
  ExpectSameFigures(live, merged);
  // The second file numbers its own rounds from 1 again. Merged, its 4 rounds follow the 3 of the
  // first, and 7 rounds of 3 settings make the 21 runs below.
  EXPECT_EQ(merged["rounds"], 7);
  EXPECT_EQ(merged["runs_done"], 21);
}

struct Malformed {
  const char* name;
  std::string text;  // the file's
  std::string message;
};

TEST_F(From, AMalformedFileIsNamedWithItsLine) {
  // These ten columns are the ones a row is checked against. The first row with a fault in its
  // field count has 9, as its seconds are missing.
  const std::string header =
      "round,program,threads,inner_threads,bind,places,ok,"
      "double_bitshift_ms,bitmask_ms,seconds\n";
  const std::string row = "1,serial,,,,,1,1200,1000,0.100\n";
  const Malformed cases[] = {
      {"the last row cut short", header + row + "2,serial,,,,,1,12",
       "line 3: the last row is cut short"},
      {"a row short of fields", header + "1,serial,,,,,1,1200,1000\n",
       "line 2: 9 fields, where the header has 10"},
      {"no header", row, "line 1: not the header of a per-run csv: it has no column round"},
      {"empty", "", "is empty, not a per-run csv"},
      {"the header alone", header, "holds no run, only the header"},
      {"ok neither 0 nor 1", header + "1,serial,,,,,2,1200,1000,0.1\n",
       "line 2: ok '2' is not one"},
      {"a negative time", header + "1,serial,,,,,1,-5,1000,0.1\n",
       "line 2: double_bitshift_ms '-5' is not a whole number from 0 to 2147483647"},
      {"a failed run with times", header + "1,serial,,,,,0,1200,1000,0.1\n",
       "line 2: a failed run (ok 0) with times"},
      {"an unknown program", header + "1,gpu,,,,,1,1200,1000,0.1\n", "line 2: program 'gpu'"},
      {"no seconds", header + "1,serial,,,,,1,1200,1000,\n", "line 2: seconds '' is not"},
      {"a run twice in a round", header + row + row, "line 3: a second run of serial in round 1"},
      {"a round again after later ones", header + row + "2,serial,,,,,1,1200,1000,0.1\n" + row,
       "line 4: round 1 again, after later rounds"},
      {"an unclosed quote", header + "1,serial,,,,,1,1200,1000,\"0.1\n",
       "line 2: a quoted field is not closed"},
  };
  for (const Malformed& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case overwrites the same file. Binary mode writes the bytes as they are, which matters
    // for the last row that has no line end.
    std::ofstream(Path("bad.csv"), std::ios::binary) << c.text;
    const Outcome o = Compare({"--from", Path("bad.csv")});
    EXPECT_EQ(o.exit_code, 2);
    EXPECT_NE(o.err.find("shiftmask_compare: " + Path("bad.csv") + ": " + c.message),
              std::string::npos)
        << o.err;
  }
  // An older file, without the columns that record the program and the machine, reads.
  std::ofstream(Path("old.csv")) << header << row << "2,serial,,,,,1,1210,1000,0.100\n";
  // With only the ten basic columns the file still gives a summary, so a column about the machine
  // or the program must not become required.
  const Outcome old = Compare({"--from", Path("old.csv")});
  EXPECT_EQ(old.exit_code, 0) << old.err;
  EXPECT_NE(old.out.find("serial   2/2"), std::string::npos) << old.out;
  // Files that cannot be one series, and options that run something.
  std::ofstream(Path("built.csv")) << "round,build,program,threads,inner_threads,bind,places,ok,"
                                      "double_bitshift_ms,bitmask_ms,seconds\n1,gcc,serial,,,,,1,"
                                      "1200,1000,0.1\n";
  // Each file here reads well by itself, if it exists. What is refused is the combination: files
  // with and without a build column, an option that plans runs, or an output that would overwrite
  // the input.
  const std::pair<std::vector<std::string>, std::string> refused[] = {
      {{"--from", Path("old.csv"), "--from", Path("built.csv")},
       Path("built.csv") +
           ": line 1: its runs name builds, and those of the files before it do not"},
      {{"--from", Path("missing.csv")}, Path("missing.csv") + ": cannot be read"},
      {{"--from", Path("old.csv"), "--runs", "3"}, "--runs does not apply to --from"},
      {{"--from", Path("old.csv"), "--svg", Path("old.csv")},
       "--from and --svg name the same file"},
  };
  for (const auto& [args, message] : refused) {
    SCOPED_TRACE(message);
    const Outcome o = Compare(args);
    // Status 2, as for the malformed files above: the request is turned down and no summary is
    // made.
    EXPECT_EQ(o.exit_code, 2);
    EXPECT_NE(o.err.find(message), std::string::npos) << o.err;
  }
}

}  // namespace
