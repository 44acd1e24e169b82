// A stand-in for the benchmark under Wine, for shiftmask_compare.exe's tests.
// What it does is chosen by FAKE_PROGRAM, which reaches it through the
// command's environment:
//   fail       prints a line on each output and exits with status 3;
//   hang_tree  starts a copy of itself as "grandchild" and sleeps far past
//              any time limit of the tests;
//   grandchild writes FAKE_MARKERS\started, sleeps FAKE_SURVIVE_MS, then
//              writes FAKE_MARKERS\survived: a file that shows it outlived
//              its parent's end.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

constexpr DWORD hang_ms = 120000;
constexpr int fail_status = 3;

std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

bool mark(const std::string& name) {
  FILE* f = std::fopen((env("FAKE_MARKERS") + "\\" + name).c_str(), "w");
  return f && std::fclose(f) == 0;
}

}  // namespace

int main() {
  const std::string mode = env("FAKE_PROGRAM");
  if (mode == "fail") {
    std::puts("half a report");
    std::fputs("fake_program: failing as asked\n", stderr);
    return fail_status;
  }
  if (mode == "hang_tree") {
    char self[MAX_PATH];
    GetModuleFileNameA(nullptr, self, sizeof self);
    SetEnvironmentVariableA("FAKE_PROGRAM", "grandchild");
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessA(self, self, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &process))
      return 1;
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    Sleep(hang_ms);
    return 0;
  }
  if (mode == "grandchild") {
    if (!mark("started")) return 1;
    Sleep(DWORD(std::atoi(env("FAKE_SURVIVE_MS").c_str())));
    return mark("survived") ? 0 : 1;
  }
  std::fprintf(stderr, "fake_program: FAKE_PROGRAM=%s is none of fail, hang_tree, grandchild\n",
               mode.c_str());
  return 2;
}
