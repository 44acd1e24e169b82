// What the comparison command asks of the system beyond standard C++, behind
// one interface: platform_posix.cpp and platform_windows.cpp implement it.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "common/process.h"
#include "model/expected.h"

namespace shiftmask {

// The program `name` in this command's own folder: shiftmask_serial, say, or
// shiftmask_serial.exe on Windows. Found from argv0 where the system cannot
// tell this program's own file.
std::string beside_this_command(const char* argv0, const std::string& name);

// Done when `path` names a program that this command can run, else why not, as
// the system words it ("No such file or directory"). A program run through Wine
// need only be readable.
Status runnable(const std::string& path);

// Whether `path` names a Windows program that this system runs through Wine: on
// Linux an .exe (or .com) file; on Windows never, since it runs them itself.
bool runs_under_wine(const std::string& path);

// A seed of 64 random bits, from two draws of the system's random source: one
// draw of std::random_device gives only 32.
std::uint64_t random_seed();

// The program `name` in the first folder of PATH that holds it, or "" when none does.
std::string find_on_path(const std::string& name);

// Whether standard error is a terminal that can show the progress line,
// which rewrites itself with escape sequences.
bool progress_terminal();

// Stop requests are only noted, so that a run in progress is ended with its
// process tree and the finished runs are kept: on POSIX SIGINT, SIGTERM and
// SIGHUP; on Windows Ctrl-C (noted as SIGINT), Ctrl-Break (SIGBREAK) and the
// console's closing, a logoff or a shutdown (SIGTERM). report/words.h names them.
Status catch_stop_signals();

// The stop signal noted, 0 while there is none.
extern std::atomic<int> stop_signal;
static_assert(std::atomic<int>::is_always_lock_free, "set from a signal handler");

// Turns readable, or is set, once a stop is noted: for Child::cancel.
Cancel stop_cancel();

}  // namespace shiftmask
