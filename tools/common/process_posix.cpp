#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "process.h"

extern char** environ;

namespace shiftmask {
namespace {

std::vector<std::string> merged_environment(const std::vector<std::string>& extra) {
  std::vector<std::string> env;
  auto name_of = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
  for (char** e = environ; *e != nullptr; e++) {
    const std::string entry = *e;
    bool replaced = false;
    for (const std::string& x : extra) replaced = replaced || name_of(x) == name_of(entry);
    if (!replaced) env.push_back(entry);
  }
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}

std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> p;
  for (std::string& s : strings) p.push_back(s.data());
  p.push_back(nullptr);
  return p;
}

[[noreturn]] void child_fail(int status_fd) {
  const int e = errno;
  (void)!write(status_fd, &e, sizeof e);
  _exit(127);
}

}  // namespace

Outcome run(const Child& child) {
  Outcome outcome;
  const auto began = std::chrono::steady_clock::now();

  std::vector<std::string> argv = child.argv;
  std::vector<std::string> env = merged_environment(child.env);
  std::vector<char*> argv_p = pointers(argv);
  std::vector<char*> env_p = pointers(env);

  int out[2], err[2], status[2];
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0 || pipe2(status, O_CLOEXEC) != 0) {
    outcome.error = std::strerror(errno);
    return outcome;
  }

  const pid_t pid = fork();
  if (pid == 0) {
    setpgid(0, 0);
    signal(SIGPIPE, SIG_DFL);
    switch (child.input) {
      case Child::Input::null: {
        const int fd = open("/dev/null", O_RDONLY);
        if (fd < 0 || dup2(fd, STDIN_FILENO) < 0) child_fail(status[1]);
        break;
      }
      case Child::Input::closed:
        close(STDIN_FILENO);
        break;
      case Child::Input::empty_pipe: {
        int in[2];
        if (pipe(in) != 0 || dup2(in[0], STDIN_FILENO) < 0) child_fail(status[1]);
        close(in[0]);
        close(in[1]);
        break;
      }
    }
    switch (child.output) {
      case Child::Output::capture:
        if (dup2(out[1], STDOUT_FILENO) < 0) child_fail(status[1]);
        break;
      case Child::Output::closed:
        close(STDOUT_FILENO);
        break;
      case Child::Output::full: {
        const int fd = open("/dev/full", O_WRONLY);
        if (fd < 0 || dup2(fd, STDOUT_FILENO) < 0) child_fail(status[1]);
        break;
      }
      case Child::Output::broken_pipe: {
        int gone[2];
        if (pipe(gone) != 0 || dup2(gone[1], STDOUT_FILENO) < 0) child_fail(status[1]);
        close(gone[0]);
        close(gone[1]);
        break;
      }
    }
    if (dup2(err[1], STDERR_FILENO) < 0) child_fail(status[1]);
    execve(argv_p[0], argv_p.data(), env_p.data());
    child_fail(status[1]);
  }
  close(out[1]);
  close(err[1]);
  close(status[1]);
  if (pid < 0) {
    outcome.error = std::strerror(errno);
    close(out[0]);
    close(err[0]);
    close(status[0]);
    return outcome;
  }
  // Also here, so that the group exists before any kill below, whichever of
  // the two runs first.
  setpgid(pid, pid);

  int exec_errno = 0;
  const bool exec_failed = read(status[0], &exec_errno, sizeof exec_errno) == sizeof exec_errno;
  close(status[0]);

  const auto deadline = began + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                    std::chrono::duration<double>(child.timeout_seconds));
  bool killed = false;
  const auto kill_group = [&](bool& why) {
    kill(-pid, SIGKILL);
    kill(pid, SIGKILL);
    why = killed = true;
  };
  // Milliseconds until the time limit, or -1 for none; kills the group once it has passed.
  const auto time_left = [&]() -> int {
    if (child.timeout_seconds <= 0 || killed) return -1;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now())
                          .count();
    if (left <= 0) kill_group(outcome.timed_out);
    return left <= 0 ? -1 : static_cast<int>(left);
  };

  // Watched: the two outputs, then the cancel descriptor (poll skips a negative fd).
  pollfd fds[3] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}, {child.cancel, POLLIN, 0}};
  std::string* sinks[2] = {&outcome.out, &outcome.err};
  int open_fds = 2;
  while (open_fds > 0) {
    const int wait_ms = time_left();
    if (killed || (poll(fds, 3, wait_ms) < 0 && errno != EINTR)) break;
    if (fds[2].revents != 0) {
      kill_group(outcome.cancelled);
      break;
    }
    for (int f = 0; f < 2; f++) {
      if (fds[f].fd < 0 || fds[f].revents == 0) continue;
      char buffer[4096];
      const ssize_t n = read(fds[f].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[f]->append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        close(fds[f].fd);
        fds[f].fd = -1;
        open_fds--;
      }
    }
  }
  for (int f = 0; f < 2; f++) {
    if (fds[f].fd >= 0) close(fds[f].fd);
  }

  // The child may close its output and still run on: keep to the limit and
  // keep watching for cancellation until it ends.
  int wait_status = 0;
  pid_t reaped = 0;
  constexpr int check_ms = 2;
  const bool watching = child.timeout_seconds > 0 || child.cancel >= 0;
  while (watching && !killed && (reaped = waitpid(pid, &wait_status, WNOHANG)) == 0) {
    time_left();
    if (!killed && poll(&fds[2], 1, check_ms) > 0 && fds[2].revents != 0)
      kill_group(outcome.cancelled);
  }
  if (reaped != pid) {
    while (waitpid(pid, &wait_status, 0) < 0 && errno == EINTR) {
    }
  }
  outcome.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  if (exec_failed) {
    outcome.error = argv[0] + ": " + std::strerror(exec_errno);
    return outcome;
  }
  outcome.started = true;
  if (WIFEXITED(wait_status)) outcome.exit_code = WEXITSTATUS(wait_status);
  if (WIFSIGNALED(wait_status)) outcome.signal = WTERMSIG(wait_status);
  return outcome;
}

double own_cpu_seconds() {
  double total = 0;
  for (const int who : {RUSAGE_SELF, RUSAGE_CHILDREN}) {
    struct rusage r {};
    getrusage(who, &r);
    total += double(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
             double(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
  }
  return total;
}

}  // namespace shiftmask
