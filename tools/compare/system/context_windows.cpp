// The machine as Windows tells it. Windows keeps no load average and no
// frequency governor, so those stay unknown.
#include <windows.h>
#if defined(__i386__) || defined(__x86_64__)
#include <cpuid.h>
#define SHIFTMASK_CPUID 1
#endif

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "system/context.h"
#include "system/identify_cpu.h"

namespace shiftmask {
namespace {

constexpr double filetime_seconds = 1e-7;  // FILETIME counts 100 ns

double seconds(const FILETIME& t) {
  return double((std::uint64_t(t.dwHighDateTime) << 32) | t.dwLowDateTime) * filetime_seconds;
}

// The processors in `mask` as /sys lists them: "0-3,8".
std::string cpu_list(ULONG_PTR mask) {
  std::string out;
  constexpr int bits = 8 * sizeof mask;
  for (int first = 0; first < bits;) {
    if (!(mask >> first & 1)) {
      first++;
      continue;
    }
    int last = first;
    while (last + 1 < bits && (mask >> (last + 1) & 1)) last++;
    out += (out.empty() ? "" : ",") + std::to_string(first) +
           (last > first ? "-" + std::to_string(last) : "");
    first = last + 1;
  }
  return out;
}

// The caches processor 0 uses, as on Linux.
std::vector<Cache> caches() {
  DWORD bytes = 0;
  GetLogicalProcessorInformation(nullptr, &bytes);
  std::vector<SYSTEM_LOGICAL_PROCESSOR_INFORMATION> info(bytes / sizeof(info[0]) + 1);
  bytes = DWORD(info.size() * sizeof(info[0]));
  if (!GetLogicalProcessorInformation(info.data(), &bytes)) return {};
  info.resize(bytes / sizeof(info[0]));
  std::vector<Cache> out;
  for (const auto& i : info) {
    if (i.Relationship != RelationCache || !(i.ProcessorMask & 1)) continue;
    const CACHE_DESCRIPTOR& c = i.Cache;
    const char* type = c.Type == CacheData          ? "Data"
                       : c.Type == CacheInstruction ? "Instruction"
                       : c.Type == CacheUnified     ? "Unified"
                                                    : nullptr;
    if (type) out.push_back({c.Level, type, std::int64_t(c.Size), cpu_list(i.ProcessorMask)});
  }
  sort_by_level(out);
  return out;
}

const char* cpu_key = "HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0";

// "2024-05-01T12:00:00+0200": strftime's %z gives a zone's name here.
std::string local_date() {
  const std::time_t now = std::time(nullptr);
  std::tm local = *std::localtime(&now);
  char date[64];
  std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &local);
  const long offset = long(_mkgmtime(&local) - now) / 60;
  char zone[8];
  std::snprintf(zone, sizeof zone, "%c%02ld%02ld", offset < 0 ? '-' : '+', std::labs(offset) / 60,
                std::labs(offset) % 60);
  return std::string(date) + zone;
}

// A function of ntdll's, or null where this system has none of the name.
template <typename Function>
Function ntdll_function(const char* name) {
  const HMODULE ntdll = GetModuleHandleA("ntdll.dll");
  // Through void (*)(), the type that stands for any function.
  return ntdll
             ? reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetProcAddress(ntdll, name)))
             : nullptr;
}

// Windows' own version: GetVersionEx answers as the manifest allows, ntdll as it is.
void versions(Context& c) {
  RTL_OSVERSIONINFOW v{};
  v.dwOSVersionInfoSize = sizeof v;
  const auto get_version = ntdll_function<LONG(WINAPI*)(RTL_OSVERSIONINFOW*)>("RtlGetVersion");
  if (!get_version || get_version(&v) != 0) return;
  const std::string version = std::to_string(v.dwMajorVersion) + "." +
                              std::to_string(v.dwMinorVersion) + "." +
                              std::to_string(v.dwBuildNumber);
  SYSTEM_INFO system{};
  GetNativeSystemInfo(&system);
  const WORD arch = system.wProcessorArchitecture;
  c.kernel = "Windows NT " + version + " " +
             (arch == PROCESSOR_ARCHITECTURE_AMD64   ? "x64"
              : arch == PROCESSOR_ARCHITECTURE_INTEL ? "x86"
              : arch == PROCESSOR_ARCHITECTURE_ARM64 ? "ARM64"
                                                     : "unknown");
  c.os = "Windows " + version;
  // Wine says so, where the programs run under it, and on what.
  const auto wine = ntdll_function<const char*(CDECL*)()>("wine_get_version");
  const auto host =
      ntdll_function<void(CDECL*)(const char**, const char**)>("wine_get_host_version");
  if (wine) {
    c.os += std::string(" under Wine ") + wine();
    const char *sysname = nullptr, *release = nullptr;
    if (host) host(&sysname, &release);
    if (sysname && release) c.os += std::string(" on ") + sysname + " " + release;
  }
}

// The processor as CPUID gives it, and the microcode revision Windows read at
// start (the registry's "Update Revision": its high 32 bits on x86).
CpuIdentity cpu_identity() {
  CpuIdentity id;
#ifdef SHIFTMASK_CPUID
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (!__get_cpuid(0, &a, &b, &c, &d)) return id;
  CpuidLeaves leaves;
  for (const unsigned word : {b, d, c})
    leaves.vendor.append(reinterpret_cast<const char*>(&word), 4);
  __get_cpuid(1, &leaves.signature, &b, &leaves.features_ecx, &d);
  if (__get_cpuid_max(0x80000000, nullptr) >= 0x80000004) {
    for (unsigned leaf = 0x80000002; leaf <= 0x80000004; leaf++) {
      unsigned r[4] = {};
      __get_cpuid(leaf, &r[0], &r[1], &r[2], &r[3]);
      leaves.brand.append(reinterpret_cast<const char*>(r), sizeof r);
    }
    leaves.brand.resize(leaves.brand.find('\0') == std::string::npos ? leaves.brand.size()
                                                                     : leaves.brand.find('\0'));
  }
  id = identity_from_cpuid(leaves);
  std::uint64_t revision = 0;
  DWORD size = sizeof revision;
  if (RegGetValueA(HKEY_LOCAL_MACHINE, cpu_key, "Update Revision", RRF_RT_REG_BINARY, nullptr,
                   &revision, &size) == ERROR_SUCCESS &&
      size == sizeof revision && revision >> 32) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%x", unsigned(revision >> 32));
    id.microcode = hex;
  }
#endif
  return id;
}

// Wine counts the processor groups' CPUs from the host's /sys and reports 0
// where it is not mounted (a chroot); its system information still has them.
long logical_cpus() {
  if (DWORD n = GetActiveProcessorCount(ALL_PROCESSOR_GROUPS); n > 0) return long(n);
  SYSTEM_INFO system;
  GetSystemInfo(&system);
  return long(system.dwNumberOfProcessors);
}

}  // namespace

Context ContextReader::context() const {
  Context c;
  c.date = local_date();
  char host[256] = {};
  DWORD size = sizeof host;
  c.host = GetComputerNameExA(ComputerNameDnsHostname, host, &size) ? host : "unknown";
  c.os = c.kernel = "unknown";
  versions(c);
  char name[256] = {};
  DWORD name_size = sizeof name;
  if (RegGetValueA(HKEY_LOCAL_MACHINE, cpu_key, "ProcessorNameString", RRF_RT_REG_SZ, nullptr, name,
                   &name_size) == ERROR_SUCCESS) {
    c.cpu_model = name;
    c.cpu_model.erase(0, c.cpu_model.find_first_not_of(' '));
    c.cpu_model.erase(c.cpu_model.find_last_not_of(' ') + 1);
  }
  if (c.cpu_model.empty()) c.cpu_model = "unknown";
  c.cpu = cpu_identity();
  c.logical_cpus = logical_cpus();
  c.usable_cpus = usable_cpus();
  // The clock the system measured at start, which is the nominal one.
  DWORD mhz = 0, mhz_size = sizeof mhz;
  if (RegGetValueA(HKEY_LOCAL_MACHINE, cpu_key, "~MHz", RRF_RT_REG_DWORD, nullptr, &mhz,
                   &mhz_size) == ERROR_SUCCESS &&
      mhz > 0) {
    c.cpu_mhz = double(mhz);
    c.cpu_mhz_source = ClockSource::registry;
  }
  c.caches = caches();
  return c;
}

std::optional<LoadAverage> ContextReader::load_average() const { return std::nullopt; }

// Windows does not tell a guest's stolen time.
std::optional<double> ContextReader::steal_seconds() const { return std::nullopt; }

std::optional<double> ContextReader::busy_seconds() const {
  FILETIME idle, kernel, user;  // kernel time includes the idle time
  if (!GetSystemTimes(&idle, &kernel, &user)) return std::nullopt;
  return seconds(kernel) + seconds(user) - seconds(idle);
}

long usable_cpus() {
  // The mask covers the processor group this process runs in.
  DWORD_PTR process = 0, system = 0;
  if (!GetProcessAffinityMask(GetCurrentProcess(), &process, &system)) return 0;
  long count = 0;
  for (; process != 0; process &= process - 1) count++;
  return count;
}

}  // namespace shiftmask
