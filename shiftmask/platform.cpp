#include "platform.h"

#include <cstdio>
#include <cstdlib>

#ifdef _WIN32

#include <windows.h>

namespace shiftmask {

std::uint32_t tick() { return GetTickCount(); }

void pause() {
  // The command processor writes its prompt straight to the console handle;
  // flush first so that the reports come before it when output is buffered.
  std::fflush(stdout);
  (void)std::system("pause");
}

}  // namespace shiftmask

#else

#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <iterator>

namespace shiftmask {

std::uint32_t tick() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  const std::uint64_t ms = static_cast<std::uint64_t>(now.tv_sec) * 1000 +
                           static_cast<std::uint64_t>(now.tv_nsec) / 1000000;
  return static_cast<std::uint32_t>(ms);  // modulo 2^32, like GetTickCount
}

namespace {

// A reader that has gone away must not kill the run with SIGPIPE: the write
// fails, as it would on Windows, and the exit status stays 0.
[[maybe_unused]] const bool sigpipe_ignored = [] {
  return std::signal(SIGPIPE, SIG_IGN) != SIG_ERR;
}();

termios saved_terminal;

void write_stderr(const char* text, std::size_t length) {
  while (length > 0) {
    const ssize_t n = write(STDERR_FILENO, text, length);
    if (n <= 0) return;
    text += n;
    length -= static_cast<std::size_t>(n);
  }
}

// Ctrl-C, a hang-up or a kill during the wait end the process, as they would
// at the command processor's pause, but never with the terminal left raw.
void restore_terminal_and_die(int sig) {
  tcsetattr(STDIN_FILENO, TCSANOW, &saved_terminal);
  signal(sig, SIG_DFL);
  raise(sig);
}

constexpr int ending_signals[] = {SIGINT, SIGTERM, SIGHUP};

}  // namespace

void pause() {
  if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &saved_terminal) != 0) return;

  std::fflush(stdout);
  static constexpr char prompt[] = "Press any key to continue . . . ";
  write_stderr(prompt, sizeof prompt - 1);

  struct sigaction on_signal = {};
  on_signal.sa_handler = restore_terminal_and_die;
  sigemptyset(&on_signal.sa_mask);
  struct sigaction previous[std::size(ending_signals)];
  for (std::size_t s = 0; s < std::size(ending_signals); s++) {
    sigaction(ending_signals[s], &on_signal, &previous[s]);
  }

  // One key, without Enter and without echo. Signals stay enabled so that
  // Ctrl-C still interrupts.
  termios raw = saved_terminal;
  raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  tcsetattr(STDIN_FILENO, TCSANOW, &raw);

  // A key can send several bytes (arrows, function keys); take them in one read
  // so that none is left over for the shell.
  char key[32];
  while (read(STDIN_FILENO, key, sizeof key) < 0 && errno == EINTR) {
  }

  tcsetattr(STDIN_FILENO, TCSANOW, &saved_terminal);
  for (std::size_t s = 0; s < std::size(ending_signals); s++) {
    sigaction(ending_signals[s], &previous[s], nullptr);
  }
  write_stderr("\n", 1);
}

}  // namespace shiftmask

#endif
