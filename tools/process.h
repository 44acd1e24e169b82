// Runs a program as a child process with chosen standard streams, an added
// environment and a time limit, and collects what it wrote. POSIX only.
#pragma once

#include <string>
#include <vector>

namespace shiftmask {

struct Child {
  std::vector<std::string> argv;  // argv[0] is the program's path
  std::vector<std::string> env;   // NAME=VALUE entries that add to or replace the inherited ones

  enum class Input { null, closed, empty_pipe };
  Input input = Input::null;

  // capture: a pipe read to the end. broken_pipe: a pipe whose reader is gone.
  enum class Output { capture, closed, full, broken_pipe };
  Output output = Output::capture;

  double timeout_seconds = 0;  // 0: no limit

  // When this descriptor turns readable (a signal handler's self-pipe, say),
  // the child is killed with its whole process group. -1: nothing to watch.
  int cancel_fd = -1;
};

struct Outcome {
  bool started = false;  // false: the program could not be run (see error)
  bool timed_out = false;
  bool cancelled = false;  // killed because cancel_fd turned readable
  int exit_code = -1;      // -1 unless the child exited
  int signal = 0;          // the signal that ended the child, if one did
  std::string out, err;
  double seconds = 0;
  std::string error;
};

// A child that outlives its time, or is cancelled, is killed with its whole
// process group, and reaped, before this returns.
Outcome run(const Child& child);

}  // namespace shiftmask
