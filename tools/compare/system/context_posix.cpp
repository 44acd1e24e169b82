// The machine as Linux tells it, in /proc, /sys and /etc.
#include <sched.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>

#include "system/context.h"
#include "system/identify_cpu.h"

namespace shiftmask {
namespace {

std::optional<std::string> first_line(const std::string& file) {
  std::ifstream in(file);
  std::string line;
  if (!std::getline(in, line)) return std::nullopt;
  return line;
}

// The value of the first "key : value" line of /proc/cpuinfo with this key.
std::optional<std::string> cpuinfo(const std::string& file, const std::string& key) {
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) {
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string name = line.substr(0, colon);
    while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.pop_back();
    if (name != key) continue;
    const std::size_t start = line.find_first_not_of(' ', colon + 1);
    return start == std::string::npos ? "" : line.substr(start);
  }
  return std::nullopt;
}

// "48K", "2048K", "480M" as /sys writes cache sizes.
std::int64_t size_bytes(const std::string& text) {
  std::int64_t n = 0;
  std::size_t i = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') n = n * 10 + (text[i++] - '0');
  const char unit = i < text.size() ? text[i] : ' ';
  return unit == 'K' ? n << 10 : unit == 'M' ? n << 20 : unit == 'G' ? n << 30 : n;
}

// How many CPUs a list as /sys and /proc write them names: "0-3,8,10-11" is 7.
std::optional<long> cpus_listed(const std::optional<std::string>& list) {
  if (!list || list->empty()) return std::nullopt;
  long count = 0;
  std::istringstream items(*list);
  for (std::string item; std::getline(items, item, ',');) {
    long first = 0, last = 0;
    char dash = 0;
    std::istringstream range(item);
    if (!(range >> first)) return std::nullopt;
    last = range >> dash >> last && dash == '-' ? last : first;
    if (last < first) return std::nullopt;
    count += last - first + 1;
  }
  return count;
}

std::string os_name(const std::string& file) {
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) {
    if (!line.starts_with("PRETTY_NAME=")) continue;
    std::string value = line.substr(12);
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
      value = value.substr(1, value.size() - 2);
    return value;
  }
  return "unknown";
}

// The nominal clock and where it was read: the base frequency, where cpufreq gives it;
// /proc/cpuinfo's figure is the current one where the clock changes, and on a VM what the
// host reports.
void read_clock(const std::string& cpu0, const std::string& cpuinfo_file, Context& c) {
  const auto decimal = [](const std::optional<std::string>& text) -> std::optional<double> {
    double value = 0;
    if (!text) return std::nullopt;
    const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), value);
    if (error != std::errc() || end == text->data()) return std::nullopt;
    return value;
  };
  if (const auto khz = decimal(first_line(cpu0 + "/cpufreq/base_frequency"))) {
    c.cpu_mhz = *khz / 1000;
    c.cpu_mhz_source = ClockSource::cpufreq_base;
  } else if (const auto mhz = decimal(cpuinfo(cpuinfo_file, "cpu MHz"))) {
    c.cpu_mhz = *mhz;
    c.cpu_mhz_source = ClockSource::cpuinfo;
  }
}

std::vector<Cache> caches(const std::string& cpu0) {
  std::vector<Cache> out;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(cpu0 + "/cache", ec)) {
    if (!entry.path().filename().string().starts_with("index")) continue;
    const std::string dir = entry.path().string();
    const auto level = first_line(dir + "/level"), type = first_line(dir + "/type"),
               size = first_line(dir + "/size");
    if (!level || !type || !size) continue;
    out.push_back({std::atoi(level->c_str()), *type, size_bytes(*size),
                   first_line(dir + "/shared_cpu_list").value_or("")});
  }
  sort_by_level(out);
  return out;
}

// Every CPU's governor; more than one is listed as such.
std::optional<std::string> governor(const std::string& cpus) {
  std::set<std::string> governors;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(cpus, ec)) {
    if (const auto g = first_line(entry.path().string() + "/cpufreq/scaling_governor"))
      governors.insert(*g);
  }
  if (governors.empty()) return std::nullopt;
  std::string all;
  for (const std::string& g : governors) all += (all.empty() ? "" : ",") + g;
  return all;
}

}  // namespace

Context ContextReader::context() const {
  Context c;
  const std::time_t now = std::time(nullptr);
  char date[64];
  std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S%z", std::localtime(&now));
  c.date = date;
  char host[256] = {};
  c.host = gethostname(host, sizeof host - 1) == 0 ? host : "unknown";
  c.os = os_name(path("/etc/os-release"));
  struct utsname u {};
  c.kernel =
      uname(&u) == 0 ? std::string(u.sysname) + " " + u.release + " " + u.machine : "unknown";
  c.cpu_model = cpuinfo(path("/proc/cpuinfo"), "model name").value_or("unknown");
  std::ifstream cpuinfo_file(path("/proc/cpuinfo"));
  const std::string cpuinfo_text(std::istreambuf_iterator<char>(cpuinfo_file), {});
  c.cpu = identity_from_cpuinfo(cpuinfo_text);
  c.unlike_cpu = unlike_first(cpuinfo_text);
  // As the C library counts them, from the same files, which tests can then stand in for.
  const std::optional<long> online =
      cpus_listed(first_line(path("/sys/devices/system/cpu/online")));
  c.logical_cpus = online.value_or(sysconf(_SC_NPROCESSORS_ONLN));
  c.usable_cpus =
      cpus_listed(cpuinfo(path("/proc/self/status"), "Cpus_allowed_list")).value_or(usable_cpus());

  const std::string cpu0 = path("/sys/devices/system/cpu/cpu0");
  read_clock(cpu0, path("/proc/cpuinfo"), c);
  c.caches = caches(cpu0);
  c.governor = governor(path("/sys/devices/system/cpu"));
  return c;
}

long usable_cpus() {
  // The mask may be wider than the CPUs online: start at their count, and widen until it fits.
  for (long cpus = std::max(sysconf(_SC_NPROCESSORS_CONF), 1L); cpus <= 1L << 20; cpus *= 2) {
    cpu_set_t* set = CPU_ALLOC(cpus);
    if (!set) return 0;
    const std::size_t size = CPU_ALLOC_SIZE(cpus);
    const bool got = sched_getaffinity(0, size, set) == 0;
    const long count = got ? CPU_COUNT_S(size, set) : 0;
    CPU_FREE(set);
    if (got) return count;
    if (errno != EINVAL) return 0;
  }
  return 0;
}

std::optional<LoadAverage> ContextReader::load_average() const {
  std::ifstream in(path("/proc/loadavg"));
  LoadAverage l;
  if (!(in >> l.one >> l.five >> l.fifteen)) return std::nullopt;
  return l;
}

std::optional<double> ContextReader::steal_seconds() const {
  const auto line = first_line(path("/proc/stat"));
  if (!line || !line->starts_with("cpu ")) return std::nullopt;
  std::istringstream fields(line->substr(4));
  long long ticks[8] = {};  // user nice system idle iowait irq softirq steal
  for (long long& t : ticks) {
    if (!(fields >> t)) return std::nullopt;
  }
  return double(ticks[7]) / double(sysconf(_SC_CLK_TCK));
}

std::optional<double> ContextReader::busy_seconds() const {
  // "cpu user nice system idle iowait irq softirq steal guest guest_nice", in
  // clock ticks; guest time is counted in user time already.
  const auto line = first_line(path("/proc/stat"));
  if (!line || !line->starts_with("cpu ")) return std::nullopt;
  std::istringstream fields(line->substr(4));
  long long user = 0, nice = 0, system = 0, idle = 0, iowait = 0, irq = 0, softirq = 0, steal = 0;
  if (!(fields >> user >> nice >> system >> idle >> iowait >> irq >> softirq)) return std::nullopt;
  fields >> steal;  // absent on old kernels
  return double(user + nice + system + irq + softirq + steal) / double(sysconf(_SC_CLK_TCK));
}

}  // namespace shiftmask
