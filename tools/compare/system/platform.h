// What the comparison command asks of the system beyond standard C++, behind
// one interface: platform_posix.cpp and platform_windows.cpp implement it.
#pragma once

#include <atomic>
#include <string>

#include "common/process.h"

namespace shiftmask {

// The program `name` in this command's own folder: shiftmask_serial, say, or
// shiftmask_serial.exe on Windows. Found from argv0 where the system cannot
// tell this program's own file.
std::string beside_this_command(const char* argv0, const std::string& name);

// 0 when `path` names a program that this command can run, else an errno
// value that says why not. A program run through Wine need only be readable.
int not_runnable(const std::string& path);

// Whether `path` names a Windows program that this system runs through Wine: on
// Linux an .exe (or .com) file; on Windows never, since it runs them itself.
bool runs_under_wine(const std::string& path);

// The program `name` in the first folder of PATH that holds it, or "" when none does.
std::string find_on_path(const std::string& name);

// Whether standard error is a terminal that can show the progress line,
// which rewrites itself with escape sequences.
bool progress_terminal();

// Stop requests are only noted, so that a run in progress is ended with its
// process tree and the finished runs are kept: on POSIX SIGINT, SIGTERM and
// SIGHUP; on Windows Ctrl-C (noted as SIGINT), Ctrl-Break (SIGBREAK) and the
// console's closing, a logoff or a shutdown (SIGTERM). False, with errno, on failure.
// report/words.h names them.
bool catch_stop_signals();

// The stop signal noted, 0 while there is none.
extern std::atomic<int> stop_signal;
static_assert(std::atomic<int>::is_always_lock_free, "set from a signal handler");

// Turns readable, or is set, once a stop is noted: for Child::cancel.
Cancel stop_cancel();

}  // namespace shiftmask
