#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <set>
#include <thread>

#include "common/environment.h"
#include "common/process.h"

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
  signal(SIGXFSZ, SIG_DFL);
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

struct Process {
  pid_t pid = 0, parent = 0, group = 0;
  char state = 0;  // 'Z': ended, not yet reaped
  std::string name;
};

// Every process /proc lists; none where there is no /proc.
std::vector<Process> processes() {
  std::vector<Process> all;
  DIR* proc = opendir("/proc");
  if (!proc) return all;
  while (const dirent* entry = readdir(proc)) {
    if (entry->d_name[0] < '1' || entry->d_name[0] > '9') continue;
    const std::string stat_path = std::string("/proc/") + entry->d_name + "/stat";
    FILE* f = std::fopen(stat_path.c_str(), "re");
    if (!f) continue;  // it ended meanwhile
    char line[512];
    const bool read = std::fgets(line, sizeof line, f) != nullptr;
    std::fclose(f);
    // "pid (name) state ppid pgrp ...": the name may hold anything, so read on from its last ')'.
    const char* open = read ? std::strchr(line, '(') : nullptr;
    const char* close = read ? std::strrchr(line, ')') : nullptr;
    Process p;
    int pid = 0, parent = 0, group = 0;
    if (!open || !close || close < open ||
        std::sscanf(close + 1, " %c %d %d", &p.state, &parent, &group) != 3 ||
        std::sscanf(line, "%d", &pid) != 1)
      continue;
    p.pid = pid;
    p.parent = parent;
    p.group = group;
    p.name.assign(open + 1, close);
    all.push_back(p);
  }
  closedir(proc);
  return all;
}

// This process's children now: they are the caller's, not any run's.
std::set<pid_t> own_children() {
  std::set<pid_t> children;
  const pid_t self = getpid();
  for (const Process& p : processes()) {
    if (p.parent == self) children.insert(p.pid);
  }
  return children;
}

// Makes this process adopt every process orphaned below it, so that what a
// run starts stays where it can be found. False where the system cannot.
bool adopt_orphans() {
#ifdef __linux__
  static const bool adopting = prctl(PR_SET_CHILD_SUBREAPER, 1) == 0;
  return adopting;
#else
  return false;
#endif
}

// Kills what the child `pid`, ended but not yet reaped, left running: the
// members of its process group and, unless `services_outlive`, the processes
// this one adopted since `before`; reaps the adopted that have ended. Returns
// how many were running.
int end_strays(pid_t pid, const std::set<pid_t>& before, bool services_outlive) {
  const pid_t self = getpid();
  std::set<pid_t> ended;
  // A process stuck in the kernel can take a while to die; do not wait for it forever.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  for (bool first = true, running = true; running && std::chrono::steady_clock::now() < give_up;
       first = false) {
    running = false;
    std::vector<pid_t> alive;
    for (const Process& p : processes()) {
      const bool adopted = p.parent == self && p.pid != pid && !before.contains(p.pid);
      if (p.pid == pid || (p.group != pid && !adopted)) continue;
      if (p.state == 'Z') {
        if (adopted) waitpid(p.pid, nullptr, WNOHANG);
      } else if (p.group == pid || !services_outlive) {
        alive.push_back(p.pid);
      }
    }
    // The group all at once, so that no member forks ahead of the kills.
    if (first) kill(-pid, SIGKILL);
    for (const pid_t p : alive) {
      kill(p, SIGKILL);
      ended.insert(p);
      running = true;
    }
    if (running) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return int(ended.size());
}

double seconds_of(const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; }

enum class Read { some, none_yet, end };

// Appends what `fd` holds now to `sink`, up to `keep` bytes in all, and counts the rest in
// `dropped`.
Read read_some(int fd, std::string& sink, std::size_t keep, std::size_t& dropped) {
  char buffer[4096];
  const ssize_t n = read(fd, buffer, sizeof buffer);
  if (n < 0) return errno == EINTR || errno == EAGAIN ? Read::none_yet : Read::end;
  const std::size_t got = static_cast<std::size_t>(n);
  const std::size_t kept = std::min(got, keep - std::min(keep, sink.size()));
  sink.append(buffer, kept);
  dropped += got - kept;
  return n > 0 ? Read::some : Read::end;
}

// The child's two outputs, each read into its sink as it turns readable, and closed at its end.
struct Outputs {
  pollfd* fds;  // the first two of the watched descriptors
  std::string* sinks[2];
  std::size_t* dropped[2];
  std::size_t keep;

  void read_ready() {
    for (int f = 0; f < 2; f++) {
      if (fds[f].fd < 0 || fds[f].revents == 0) continue;
      if (read_some(fds[f].fd, *sinks[f], keep, *dropped[f]) == Read::end) close_one(f);
    }
  }
  // What the child wrote before it ended, and nothing that its leftovers write after.
  void drain(const Group& group) {
    for (int f = 0; f < 2; f++) {
      if (fds[f].fd < 0) continue;
      fcntl(fds[f].fd, F_SETFL, O_NONBLOCK);
      while (!group.killed() && read_some(fds[f].fd, *sinks[f], keep, *dropped[f]) == Read::some) {
      }
      close_one(f);
    }
  }
  void close_one(int f) {
    close(fds[f].fd);
    fds[f].fd = -1;
  }
};

// Reads both outputs until the child ends, or the group is killed. What the
// child started may hold its outputs open; the run ends with the child all the
// same. A descriptor that turns readable then, where the kernel has one; else
// the wait looks every few milliseconds.
void collect(pid_t pid, const Pipes& p, const Child& child, Group& group, Outcome& outcome) {
  // Whether the child has ended; it stays unreaped, so that its pid still names its group.
  const auto ended = [&] {
    siginfo_t info{};
    return waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
  };
  const int ended_fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  constexpr int check_ms = 5;
  // Watched: the two outputs, the cancel descriptor, the end (poll skips a negative fd).
  pollfd fds[4] = {{p.out[0], POLLIN, 0},
                   {p.err[0], POLLIN, 0},
                   {child.cancel, POLLIN, 0},
                   {ended_fd, POLLIN, 0}};
  Outputs outputs{fds,
                  {&outcome.out, &outcome.err},
                  {&outcome.out_dropped, &outcome.err_dropped},
                  child.keep_bytes};
  while (!ended()) {
    int wait_ms = group.time_left(outcome);
    if (group.killed()) break;
    if (ended_fd < 0) wait_ms = wait_ms < 0 ? check_ms : std::min(wait_ms, check_ms);
    if (poll(fds, 4, wait_ms) < 0 && errno != EINTR) break;
    if (fds[2].revents != 0) {
      group.kill_all(outcome.cancelled);
      break;
    }
    outputs.read_ready();
  }
  if (ended_fd >= 0) close(ended_fd);
  outputs.drain(group);
}

// Waits for the child to end, ends what it left running, and reaps it; its wait status.
int reap(pid_t pid, const Child& child, const std::set<pid_t>& before, Group& group,
         std::chrono::steady_clock::time_point began, Outcome& outcome) {
  siginfo_t info{};
  while (waitid(P_PID, id_t(pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
  }
  // The run's time ends with the child, before the ending of what it left.
  outcome.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  // What a kill ended with the child is no leftover of a program that ended by itself.
  const int strays = end_strays(pid, before, child.services_outlive);
  outcome.strays = group.killed() ? 0 : strays;
  int wait_status = 0;
  struct rusage used {};
  while (wait4(pid, &wait_status, 0, &used) < 0 && errno == EINTR) {
  }
  outcome.user_seconds = seconds_of(used.ru_utime);
  outcome.system_seconds = seconds_of(used.ru_stime);
  outcome.involuntary_switches = used.ru_nivcsw;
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
  const std::set<pid_t> before = adopt_orphans() ? own_children() : std::set<pid_t>{};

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
  collect(pid, p, child, group, outcome);
  const int wait_status = reap(pid, child, before, group, began, outcome);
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
