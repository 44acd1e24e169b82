// What the machine is and how busy it is, as the system tells it.
#pragma once

#include <optional>
#include <string>

#include "model/machine.h"

namespace shiftmask {

// On Linux, reads /proc, /sys and /etc below `root`: "" for this machine, a
// fake tree in tests (context_posix.cpp). On Windows, asks the system, and
// `root` is not used (context_windows.cpp).
class ContextReader {
 public:
  explicit ContextReader(std::string root) : root_(std::move(root)) {}

  // Everything but the load and the other work, which the series measures.
  Context context() const;

  std::optional<LoadAverage> load_average() const;

  // Seconds of CPU time the whole machine has spent busy since it started,
  // time stolen by a hypervisor included; from /proc/stat, or on Windows
  // from the system's own count.
  std::optional<double> busy_seconds() const;

  // Seconds of CPU time a hypervisor has taken from this machine's CPUs, all
  // together, since it started: /proc/stat's steal time. Unset where the
  // kernel does not report it (before Linux 2.6.11; Windows).
  std::optional<double> steal_seconds() const;

 private:
  std::string path(const std::string& absolute) const { return root_ + absolute; }
  std::string root_;
};

// The CPUs this process may run on, by its affinity mask; 0 where the system does not say.
long usable_cpus();

}  // namespace shiftmask
