#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "system/platform.h"

namespace shiftmask {
namespace {

// A stop signal is only noted: the handler sets the flag and wakes the wait
// for the running child through a pipe, and the loop does the rest.
int stop_pipe[2] = {-1, -1};

void on_stop_signal(int signo) {
  const int saved_errno = errno;
  stop_signal = signo;
  const char byte = 0;
  (void)!write(stop_pipe[1], &byte, 1);
  errno = saved_errno;
}

constexpr int stop_signals[] = {SIGINT, SIGTERM, SIGHUP};

// Whether the file begins as a program does: a script's "#!", or an ELF header
// of a program or shared object. What the executable bit alone lets through,
// a text file or a broken binary, would only fail at the first run.
bool program_file(const std::string& path) {
  unsigned char head[20] = {};
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return true;  // execute-only: let the run tell
  const ssize_t n = read(fd, head, sizeof head);
  close(fd);
  if (n >= 2 && head[0] == '#' && head[1] == '!') return true;
  constexpr unsigned char elf[] = {0x7f, 'E', 'L', 'F'};
  if (n < ssize_t(sizeof head) || !std::equal(elf, elf + 4, head)) return false;
  const int word = head[4], order = head[5], version = head[6];  // EI_CLASS, EI_DATA, EI_VERSION
  const int type = order == 1 ? head[16] | head[17] << 8 : head[16] << 8 | head[17];
  constexpr int executable = 2, shared_object = 3;  // ET_EXEC, ET_DYN
  return (word == 1 || word == 2) && (order == 1 || order == 2) && version == 1 &&
         (type == executable || type == shared_object);
}

}  // namespace

std::atomic<int> stop_signal = 0;

std::string beside_this_command(const char* argv0, const std::string& name) {
  char self[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  std::string path = n > 0 ? std::string(self, std::size_t(n)) : std::string(argv0);
  const std::size_t slash = path.rfind('/');
  return (slash == std::string::npos ? std::string(".") : path.substr(0, slash)) + "/" + name;
}

namespace {

// 0 where `path` can run, else the errno value that says why not.
int not_runnable(const std::string& path) {
  struct stat st {};
  const bool wine = runs_under_wine(path);
  const int needs = wine ? R_OK : X_OK;
  if (stat(path.c_str(), &st) != 0) return errno;
  if (S_ISDIR(st.st_mode)) return EISDIR;
  if (access(path.c_str(), needs) != 0) return errno;
  // What Wine runs is Wine's to judge.
  return wine || program_file(path) ? 0 : ENOEXEC;
}

Status failed_with(const char* what, int error) {
  return Error::failed(std::string(what) + std::strerror(error));
}

}  // namespace

Status runnable(const std::string& path) {
  const int why = not_runnable(path);
  return why ? Error::usage(std::strerror(why)) : done();
}

bool runs_under_wine(const std::string& path) {
  std::string extension = std::filesystem::path(path).extension().string();
  for (char& c : extension) c = char(std::tolower(static_cast<unsigned char>(c)));
  return extension == ".exe" || extension == ".com";
}

std::string find_on_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string folders = path ? path : "";
  for (std::size_t start = 0; start <= folders.size();) {
    std::size_t end = folders.find(':', start);
    if (end == std::string::npos) end = folders.size();
    // An empty entry is the current folder, as the shell reads it.
    const std::string folder = end == start ? "." : folders.substr(start, end - start);
    const std::string candidate = folder + "/" + name;
    struct stat st {};
    if (stat(candidate.c_str(), &st) == 0 && !S_ISDIR(st.st_mode) &&
        access(candidate.c_str(), X_OK) == 0)
      return candidate;
    start = end + 1;
  }
  return "";
}

bool progress_terminal() { return isatty(STDERR_FILENO); }

Status catch_stop_signals() {
  constexpr const char* cannot = "cannot catch stop signals: ";
  if (pipe2(stop_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return failed_with(cannot, errno);
  struct sigaction action {};
  action.sa_handler = on_stop_signal;
  sigemptyset(&action.sa_mask);
  for (const int s : stop_signals) {
    if (sigaction(s, &action, nullptr) != 0) return failed_with(cannot, errno);
  }
  // A reader that goes away, or a file-size limit reached, fails the write, which names it,
  // rather than ending the command with its outputs half written. The runs' own programs get
  // the defaults back.
  if (signal(SIGPIPE, SIG_IGN) == SIG_ERR || signal(SIGXFSZ, SIG_IGN) == SIG_ERR)
    return failed_with(cannot, errno);
  return done();
}

Cancel stop_cancel() { return stop_pipe[0]; }

}  // namespace shiftmask
