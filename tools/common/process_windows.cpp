// The Windows form of process.h. The child starts suspended and is put in a
// job object of its own before it runs a single instruction, so that every
// process it starts is in the job too, and ending the job ends them all.
#include <windows.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstring>

#include "common/environment.h"
#include "common/process.h"
#include "common/windows_error.h"

namespace shiftmask {
namespace {

// CPU time of the jobs run() has ended, and so of every process in them.
double children_seconds = 0;

constexpr double filetime_seconds = 1e-7;  // FILETIME and job accounting count 100 ns

// One argument as the C runtime's command-line parser reads it back: quoted
// when it holds a space or a quote or is empty, with backslashes doubled
// only where a quote follows them.
std::string quoted(const std::string& arg) {
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos) return arg;
  std::string out = "\"";
  std::size_t backslashes = 0;
  for (const char c : arg) {
    if (c == '\\') {
      backslashes++;
      continue;
    }
    out.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
    backslashes = 0;
    out += c;
  }
  out.append(2 * backslashes, '\\');
  return out + "\"";
}

// Names compare without case on Windows; an entry such as "=C:=C:\\x" keeps
// its leading '=' as part of the name.
std::string upper_name(const std::string& entry) {
  std::string name = entry.substr(0, entry.find('=', 1));
  for (char& c : name) c = char(std::toupper(static_cast<unsigned char>(c)));
  return name;
}

// The inherited environment with `extra` added or replacing, as the block
// CreateProcess takes: sorted by name, each entry ended by a NUL, then a NUL.
std::string environment_block(const std::vector<std::string>& extra) {
  std::vector<std::string> inherited;
  if (char* block = GetEnvironmentStringsA()) {
    for (const char* e = block; *e != '\0'; e += std::strlen(e) + 1) inherited.emplace_back(e);
    FreeEnvironmentStringsA(block);
  }
  std::vector<std::string> env = merged_environment(inherited, extra, upper_name);
  std::stable_sort(env.begin(), env.end(), [](const std::string& a, const std::string& b) {
    return upper_name(a) < upper_name(b);
  });
  std::string out;
  for (const std::string& entry : env) out += entry + '\0';
  return out + '\0';
}

// Closes what it holds when it goes; the handles below have several ways out.
class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE h) : h_(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { reset(); }
  HANDLE get() const { return h_; }
  HANDLE* out() {
    reset();
    return &h_;
  }
  void reset() {
    if (h_) CloseHandle(h_);
    h_ = nullptr;
  }

 private:
  HANDLE h_ = nullptr;
};

// A pipe whose child end is inheritable and whose parent end is not.
bool make_pipe(Handle& read, Handle& write, bool child_reads) {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  if (!CreatePipe(read.out(), write.out(), &sa, 0)) return false;
  return SetHandleInformation(child_reads ? write.get() : read.get(), HANDLE_FLAG_INHERIT, 0);
}

// Reads a pipe to its end on a thread of its own, so that neither of the
// child's two outputs can fill while the other is being waited on.
// Of what it reads, it keeps `keep` bytes and counts the rest in `dropped`.
struct Reader {
  HANDLE pipe;
  std::string* sink;
  std::size_t keep;
  std::size_t* dropped;
};

DWORD WINAPI read_to_end(void* argument) {
  const Reader& r = *static_cast<Reader*>(argument);
  char buffer[4096];
  DWORD n = 0;
  while (ReadFile(r.pipe, buffer, sizeof buffer, &n, nullptr) && n > 0) {
    const std::size_t kept = std::min<std::size_t>(n, r.keep - std::min(r.keep, r.sink->size()));
    r.sink->append(buffer, kept);
    *r.dropped += n - kept;
  }
  return 0;
}

// The child's three standard handles, and this end of each pipe to it.
struct Streams {
  Handle in, in_other, out_read, out_write, err_read, err_write;
};

// The streams as `child` asks for them; what could not be made, or "".
std::string make_streams(const Child& child, Streams& s) {
  SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
  switch (child.input) {
    case Child::Input::null:
      *s.in.out() = CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                &inheritable, OPEN_EXISTING, 0, nullptr);
      if (s.in.get() == INVALID_HANDLE_VALUE) {
        *s.in.out() = nullptr;
        return "NUL";
      }
      break;
    case Child::Input::closed:
      break;
    case Child::Input::empty_pipe:  // its writer closed at once: end of file
      if (!make_pipe(s.in, s.in_other, true)) return "a pipe";
      s.in_other.reset();
      break;
  }
  if (child.output != Child::Output::closed && !make_pipe(s.out_read, s.out_write, false))
    return "a pipe";
  if (child.output == Child::Output::broken_pipe) s.out_read.reset();
  if (!make_pipe(s.err_read, s.err_write, false)) return "a pipe";
  return "";
}

// Ending the job ends every process in it, and so does our own end: the job
// goes when its last handle closes.
bool make_job(Handle& job) {
  *job.out() = CreateJobObjectA(nullptr, nullptr);
  if (!job.get()) return false;
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  return SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits,
                                 sizeof limits);
}

// Starts the child suspended, in the job, then lets it run; its process handle, or null with
// outcome.error set.
HANDLE start(const Child& child, const Streams& s, HANDLE job, Outcome& outcome) {
  std::string command_line;
  for (const std::string& arg : child.argv)
    command_line += (command_line.empty() ? "" : " ") + quoted(arg);
  std::string env = environment_block(child.env);
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = s.in.get();
  startup.hStdOutput = s.out_write.get();
  startup.hStdError = s.err_write.get();
  PROCESS_INFORMATION process{};
  // Its own process group, so that a Ctrl-C at the console reaches this
  // command only, which then ends the child; the job takes it from there.
  if (!CreateProcessA(child.argv.at(0).c_str(), command_line.data(), nullptr, nullptr, TRUE,
                      CREATE_SUSPENDED | CREATE_NEW_PROCESS_GROUP, env.data(), nullptr, &startup,
                      &process)) {
    outcome.error = child.argv[0] + ": " + windows_error(GetLastError());
    return nullptr;
  }
  Handle thread(process.hThread);
  if (!AssignProcessToJobObject(job, process.hProcess)) {
    const DWORD error = GetLastError();
    TerminateProcess(process.hProcess, 1);
    WaitForSingleObject(process.hProcess, INFINITE);
    CloseHandle(process.hProcess);
    outcome.error = "cannot put " + child.argv[0] + " in a job object: " + windows_error(error);
    return nullptr;
  }
  ResumeThread(thread.get());
  return process.hProcess;
}

// Until the child has ended, keeps to the limit and watches for cancellation;
// ends the job at either. What the child started may hold its outputs open,
// and does not hold up the end. Whether it ended the job.
bool wait_for(const Child& child, HANDLE process, HANDLE job,
              std::chrono::steady_clock::time_point began, Outcome& outcome) {
  const auto deadline = began + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                    std::chrono::duration<double>(child.timeout_seconds));
  bool killed = false;
  const auto end_job = [&](bool& why) {
    TerminateJobObject(job, 1);
    why = killed = true;
  };
  bool ended = false;
  while (!ended && !killed) {
    std::vector<HANDLE> waits = {process};
    if (child.cancel) waits.push_back(child.cancel);
    DWORD wait_ms = INFINITE;
    if (child.timeout_seconds > 0) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                            deadline - std::chrono::steady_clock::now())
                            .count();
      wait_ms = DWORD(std::max<long long>(left, 0));
    }
    const DWORD woke = WaitForMultipleObjects(DWORD(waits.size()), waits.data(), FALSE, wait_ms);
    if (woke == WAIT_TIMEOUT) {
      end_job(outcome.timed_out);
    } else if (woke == WAIT_OBJECT_0) {
      ended = true;
    } else if (woke == WAIT_OBJECT_0 + 1 && child.cancel) {
      end_job(outcome.cancelled);
    } else {  // cannot wait: never leave the child behind
      end_job(outcome.cancelled);
      outcome.error = "cannot wait for " + child.argv[0] + ": " + windows_error(GetLastError());
    }
  }
  // A child that ended of itself as the stop came was stopped all the same:
  // a Ctrl-Break at the console reaches every process on it, the child too.
  if (!killed && child.cancel && WaitForSingleObject(child.cancel, 0) == WAIT_OBJECT_0)
    outcome.cancelled = true;
  return killed;
}

}  // namespace

Outcome run(const Child& child) {
  Outcome outcome;
  const auto began = std::chrono::steady_clock::now();
  const auto fail = [&](const std::string& what) {
    outcome.error = what + ": " + windows_error(GetLastError());
    return outcome;
  };
  if (child.output == Child::Output::full) {
    outcome.error = "Windows has no device that is always full";
    return outcome;
  }
  Streams streams;
  if (const std::string what = make_streams(child, streams); !what.empty()) return fail(what);
  Handle job;
  if (!make_job(job)) return fail("a job object");
  Handle process(start(child, streams, job.get(), outcome));
  if (!process.get()) return outcome;
  // Only the child holds these now, so the pipes end when it and its own children do.
  streams.in.reset();
  streams.out_write.reset();
  streams.err_write.reset();

  Reader readers[2] = {
      {streams.out_read.get(), &outcome.out, child.keep_bytes, &outcome.out_dropped},
      {streams.err_read.get(), &outcome.err, child.keep_bytes, &outcome.err_dropped}};
  Handle reader_threads[2];
  for (int r = 0; r < 2; r++) {
    if (readers[r].pipe)
      *reader_threads[r].out() = CreateThread(nullptr, 0, read_to_end, &readers[r], 0, nullptr);
  }
  const bool killed = wait_for(child, process.get(), job.get(), began, outcome);
  outcome.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  // What the child left running ends with it, and with them the last writers of its outputs.
  JOBOBJECT_BASIC_ACCOUNTING_INFORMATION left{};
  if (!killed && QueryInformationJobObject(job.get(), JobObjectBasicAccountingInformation, &left,
                                           sizeof left, nullptr))
    outcome.strays = int(left.ActiveProcesses);
  TerminateJobObject(job.get(), 1);
  WaitForSingleObject(process.get(), INFINITE);
  for (const Handle& reader : reader_threads) {
    if (reader.get()) WaitForSingleObject(reader.get(), INFINITE);
  }

  JOBOBJECT_BASIC_ACCOUNTING_INFORMATION used{};
  if (QueryInformationJobObject(job.get(), JobObjectBasicAccountingInformation, &used, sizeof used,
                                nullptr)) {
    const double user = double(used.TotalUserTime.QuadPart) * filetime_seconds;
    const double system = double(used.TotalKernelTime.QuadPart) * filetime_seconds;
    children_seconds += user + system;
    // No process starts without CPU time: none at all is a system that does not count it.
    if (user + system > 0) {
      outcome.user_seconds = user;
      outcome.system_seconds = system;
    }
  }
  DWORD code = 0;
  if (!killed && GetExitCodeProcess(process.get(), &code)) outcome.exit_code = int(code);
  outcome.started = outcome.error.empty();
  return outcome;
}

double own_cpu_seconds() {
  FILETIME created, ended, kernel, user;
  if (!GetProcessTimes(GetCurrentProcess(), &created, &ended, &kernel, &user))
    return children_seconds;
  const auto seconds = [](const FILETIME& t) {
    return double((std::uint64_t(t.dwHighDateTime) << 32) | t.dwLowDateTime) * filetime_seconds;
  };
  return seconds(kernel) + seconds(user) + children_seconds;
}

}  // namespace shiftmask
