#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "environment.h"
#include "process.h"

extern char** environ;

namespace shiftmask {
namespace {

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

// In the forked child: standard input as asked; on failure, errno to `status_fd`.
void set_input(Child::Input input, int status_fd) {
  switch (input) {
    case Child::Input::null: {
      const int fd = open("/dev/null", O_RDONLY);
      if (fd < 0 || dup2(fd, STDIN_FILENO) < 0) child_fail(status_fd);
      break;
    }
    case Child::Input::closed:
      close(STDIN_FILENO);
      break;
    case Child::Input::empty_pipe: {
      int in[2];
      if (pipe(in) != 0 || dup2(in[0], STDIN_FILENO) < 0) child_fail(status_fd);
      close(in[0]);
      close(in[1]);
      break;
    }
  }
}

// In the forked child: standard output as asked, `capture_fd` when captured.
void set_output(Child::Output output, int capture_fd, int status_fd) {
  switch (output) {
    case Child::Output::capture:
      if (dup2(capture_fd, STDOUT_FILENO) < 0) child_fail(status_fd);
      break;
    case Child::Output::closed:
      close(STDOUT_FILENO);
      break;
    case Child::Output::full: {
      const int fd = open("/dev/full", O_WRONLY);
      if (fd < 0 || dup2(fd, STDOUT_FILENO) < 0) child_fail(status_fd);
      break;
    }
    case Child::Output::broken_pipe: {
      int gone[2];
      if (pipe(gone) != 0 || dup2(gone[1], STDOUT_FILENO) < 0) child_fail(status_fd);
      close(gone[0]);
      close(gone[1]);
      break;
    }
  }
}

// The pipes between this process and the child: its two outputs, and the
// status pipe that carries errno if the exec fails (and closes if it succeeds).
struct Pipes {
  int out[2], err[2], status[2];
};

[[noreturn]] void exec_child(const Child& child, const Pipes& p, char** argv, char** env) {
  setpgid(0, 0);
  signal(SIGPIPE, SIG_DFL);
  set_input(child.input, p.status[1]);
  set_output(child.output, p.out[1], p.status[1]);
  if (dup2(p.err[1], STDERR_FILENO) < 0) child_fail(p.status[1]);
  execve(argv[0], argv, env);
  child_fail(p.status[1]);
}

// A child's process group, killed whole at its time limit or on a cancel.
class Group {
 public:
  Group(pid_t pid, const Child& child, std::chrono::steady_clock::time_point began)
      : pid_(pid),
        limited_(child.timeout_seconds > 0),
        deadline_(began + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                              std::chrono::duration<double>(child.timeout_seconds))) {}

  void kill_all(bool& why) {
    kill(-pid_, SIGKILL);
    kill(pid_, SIGKILL);
    why = killed_ = true;
  }
  // Milliseconds until the time limit, or -1 for none; kills the group once it has passed.
  int time_left(Outcome& outcome) {
    if (!limited_ || killed_) return -1;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline_ - std::chrono::steady_clock::now())
                          .count();
    if (left <= 0) kill_all(outcome.timed_out);
    return left <= 0 ? -1 : static_cast<int>(left);
  }
  bool killed() const { return killed_; }

 private:
  pid_t pid_;
  bool limited_, killed_ = false;
  std::chrono::steady_clock::time_point deadline_;
};

// Reads both outputs to their ends, or until the group is killed.
void collect(const Pipes& p, Cancel cancel, Group& group, Outcome& outcome) {
  // Watched: the two outputs, then the cancel descriptor (poll skips a negative fd).
  pollfd fds[3] = {{p.out[0], POLLIN, 0}, {p.err[0], POLLIN, 0}, {cancel, POLLIN, 0}};
  std::string* sinks[2] = {&outcome.out, &outcome.err};
  int open_fds = 2;
  while (open_fds > 0) {
    const int wait_ms = group.time_left(outcome);
    if (group.killed() || (poll(fds, 3, wait_ms) < 0 && errno != EINTR)) break;
    if (fds[2].revents != 0) {
      group.kill_all(outcome.cancelled);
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
}

// Waits for the child to end. It may close its output and still run on: this keeps to the
// limit and keeps watching for cancellation until it ends.
int reap(pid_t pid, const Child& child, Group& group, Outcome& outcome) {
  int wait_status = 0;
  pid_t reaped = 0;
  constexpr int check_ms = 2;
  pollfd cancel = {child.cancel, POLLIN, 0};
  const bool watching = child.timeout_seconds > 0 || child.cancel >= 0;
  while (watching && !group.killed() && (reaped = waitpid(pid, &wait_status, WNOHANG)) == 0) {
    group.time_left(outcome);
    if (!group.killed() && poll(&cancel, 1, check_ms) > 0 && cancel.revents != 0)
      group.kill_all(outcome.cancelled);
  }
  if (reaped != pid) {
    while (waitpid(pid, &wait_status, 0) < 0 && errno == EINTR) {
    }
  }
  return wait_status;
}

}  // namespace

Outcome run(const Child& child) {
  Outcome outcome;
  const auto began = std::chrono::steady_clock::now();

  std::vector<std::string> argv = child.argv;
  std::vector<std::string> env = merged_environment(entries(environ), child.env, entry_name);
  std::vector<char*> argv_p = pointers(argv);
  std::vector<char*> env_p = pointers(env);

  Pipes p;
  if (pipe2(p.out, O_CLOEXEC) != 0 || pipe2(p.err, O_CLOEXEC) != 0 ||
      pipe2(p.status, O_CLOEXEC) != 0) {
    outcome.error = std::strerror(errno);
    return outcome;
  }
  const pid_t pid = fork();
  if (pid == 0) exec_child(child, p, argv_p.data(), env_p.data());
  close(p.out[1]);
  close(p.err[1]);
  close(p.status[1]);
  if (pid < 0) {
    outcome.error = std::strerror(errno);
    close(p.out[0]);
    close(p.err[0]);
    close(p.status[0]);
    return outcome;
  }
  // Also here, so that the group exists before any kill below, whichever of
  // the two runs first.
  setpgid(pid, pid);

  int exec_errno = 0;
  const bool exec_failed = read(p.status[0], &exec_errno, sizeof exec_errno) == sizeof exec_errno;
  close(p.status[0]);

  Group group(pid, child, began);
  collect(p, child.cancel, group, outcome);
  const int wait_status = reap(pid, child, group, outcome);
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
