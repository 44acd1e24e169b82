// Runs a program as a child process with chosen standard streams, an added
// environment and a time limit, and collects what it wrote. One interface,
// two implementations: process_posix.cpp and process_windows.cpp.
#pragma once

#include <cstddef>
#include <limits>
#include <optional>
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

  // Of each output, this much is kept; the rest is read and dropped, and counted.
  std::size_t keep_bytes = std::numeric_limits<std::size_t>::max();

  // Whether what left the child's process group serves others and outlives the child by
  // design, as Wine's server and the services of its prefix do: then only the group is ended.
  bool services_outlive = false;
};

struct Outcome {
  bool started = false;  // false: the program could not be run (see error)
  bool timed_out = false;
  bool cancelled = false;  // killed because of `cancel`
  int exit_code = -1;      // -1 unless the child exited; on Windows, an exception's NTSTATUS too
  int signal = 0;          // the signal that ended the child, if one did; never on Windows
  std::string out = {}, err = {};
  std::size_t out_dropped = 0, err_dropped = 0;  // bytes past keep_bytes
  int strays = 0;  // processes the child, ending by itself, left running; ended then
  double seconds = 0;
  // CPU time the child used, with what it started and waited for (on POSIX, as wait4
  // reports it) or, on Windows, every process of its job; unset where the system reports
  // none (Wine's job accounting counts nothing).
  std::optional<double> user_seconds = {}, system_seconds = {};
  // Times the system took the CPU from the child for other work; unset where it does not
  // count them (Windows).
  std::optional<long> involuntary_switches = {};
  std::string error = {};
};

// The run ends when the child ends, or is killed at its time limit or on
// cancellation. Whatever it started and left running is then killed, and
// reaped, before this returns: on POSIX its process group and, on Linux,
// every process that was orphaned below this one (the first run makes this
// process a child subreaper, so that no process a child starts can escape by
// leaving its group); on Windows the job object it runs in, which holds every
// process it starts (see services_outlive for what may stay). A process of the
// caller's own started before run() is left alone.
Outcome run(const Child& child);

// CPU seconds this process and the children run() has waited for have used.
double own_cpu_seconds();

}  // namespace shiftmask
