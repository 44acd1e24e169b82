// Runs a program as a child process with chosen standard streams, an added
// environment and a time limit, and collects what it wrote. One interface,
// two implementations: process_posix.cpp and process_windows.cpp.
#pragma once

#include <string>
#include <vector>

namespace shiftmask {

// What run() watches for a request to end the child early: on POSIX a
// descriptor that turns readable (a signal handler's self-pipe, say), on
// Windows an event that is set (a console control handler's, say).
#ifdef _WIN32
using Cancel = void*;  // an event HANDLE
inline constexpr Cancel no_cancel = nullptr;
#else
using Cancel = int;  // a file descriptor
inline constexpr Cancel no_cancel = -1;
#endif

struct Child {
  std::vector<std::string> argv;  // argv[0] is the program's path
  std::vector<std::string> env;   // NAME=VALUE entries that add to or replace the inherited ones

  enum class Input { null, closed, empty_pipe };
  Input input = Input::null;

  // capture: a pipe read to the end. broken_pipe: a pipe whose reader is gone.
  // full (a device that is always full) exists on Linux only.
  enum class Output { capture, closed, full, broken_pipe };
  Output output = Output::capture;

  double timeout_seconds = 0;  // 0: no limit

  // When this turns readable or set, the child is killed with its whole
  // process tree.
  Cancel cancel = no_cancel;
};

struct Outcome {
  bool started = false;  // false: the program could not be run (see error)
  bool timed_out = false;
  bool cancelled = false;  // killed because of `cancel`
  int exit_code = -1;      // -1 unless the child exited; on Windows, an exception's NTSTATUS too
  int signal = 0;          // the signal that ended the child, if one did; never on Windows
  std::string out, err;
  double seconds = 0;
  std::string error;
};

// A child that outlives its time, or is cancelled, is killed with its whole
// process tree, and reaped, before this returns: on POSIX its process group,
// on Windows the job object it runs in, which holds every process it starts.
Outcome run(const Child& child);

// CPU seconds this process and the children run() has waited for have used.
double own_cpu_seconds();

}  // namespace shiftmask
