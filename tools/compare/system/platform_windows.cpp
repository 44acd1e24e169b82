#include <io.h>
#include <windows.h>

#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "common/windows_error.h"
#include "system/platform.h"

namespace shiftmask {
namespace {

// Set, manual-reset, by the console control handler, for run() to wait on.
HANDLE stop_event = nullptr;

// Runs on a thread of its own that the system starts for the event.
BOOL WINAPI on_console_event(DWORD event) {
  stop_signal = event == CTRL_C_EVENT ? SIGINT : event == CTRL_BREAK_EVENT ? SIGBREAK : SIGTERM;
  SetEvent(stop_event);
  // For the last three the system ends the process once this returns; wait
  // instead, so that the summary is printed first (the system allows a few
  // seconds before it ends the process all the same).
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) Sleep(INFINITE);
  return TRUE;
}

}  // namespace

std::atomic<int> stop_signal = 0;

std::string beside_this_command(const char* argv0, const std::string& name) {
  char self[MAX_PATH];
  const DWORD n = GetModuleFileNameA(nullptr, self, sizeof self);
  std::string path = n > 0 && n < sizeof self ? std::string(self, n) : std::string(argv0);
  const std::size_t slash = path.find_last_of("\\/");
  return (slash == std::string::npos ? std::string(".") : path.substr(0, slash)) + "\\" + name +
         ".exe";
}

bool runs_under_wine(const std::string&) { return false; }

std::string find_on_path(const std::string& name) {
  char found[MAX_PATH];
  const DWORD n = SearchPathA(nullptr, name.c_str(), ".exe", sizeof found, found, nullptr);
  return n > 0 && n < sizeof found ? std::string(found, n) : std::string();
}

namespace {

// 0 where `path` can run, else the errno value that says why not.
int not_runnable(const std::string& path) {
  std::error_code ec;
  const std::filesystem::file_status st = std::filesystem::status(path, ec);
  if (!std::filesystem::exists(st)) return ENOENT;
  if (std::filesystem::is_directory(st)) return EISDIR;
  // Windows has no execute permission: CreateProcess runs program files by their kind.
  std::string extension = std::filesystem::path(path).extension().string();
  for (char& c : extension) c = char(std::tolower(static_cast<unsigned char>(c)));
  if (extension == ".com") return 0;  // no header to check
  if (extension != ".exe") return ENOEXEC;
  // A Windows program begins "MZ"; anything else would only fail at the first run.
  char head[2] = {};
  std::ifstream in(path, std::ios::binary);
  if (!in.read(head, sizeof head)) return in.is_open() ? ENOEXEC : EACCES;
  return head[0] == 'M' && head[1] == 'Z' ? 0 : ENOEXEC;
}

}  // namespace

Status runnable(const std::string& path) {
  const int why = not_runnable(path);
  return why ? Error::usage(std::strerror(why)) : done();
}

// The progress line moves the cursor with escape sequences, which a console
// follows only once asked to (from Windows 10 on).
bool progress_terminal() {
  if (!_isatty(_fileno(stderr))) return false;
  const HANDLE console = GetStdHandle(STD_ERROR_HANDLE);
  DWORD mode = 0;
  return GetConsoleMode(console, &mode) &&
         SetConsoleMode(console, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
}

Status catch_stop_signals() {
  stop_event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  if (!stop_event || !SetConsoleCtrlHandler(on_console_event, TRUE))
    return Error::failed("cannot catch stop signals: " + windows_error(GetLastError()));
  return done();
}

Cancel stop_cancel() { return stop_event; }

}  // namespace shiftmask
