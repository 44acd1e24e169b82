/*
 * Prepares Wine for settings that are Windows programs, in two stages. Planning starts no Wine
 * process: it looks for a setting marked under_wine, then settles which wine to use and where its
 * prefix goes, or returns a usage error. Readying then runs two child processes in order, a
 * version query and wineboot, and records in a WineUse what they reported. The environment built
 * from that WineUse carries the prefix to wineboot.
 */
#include "run/wine.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "system/platform.h"

namespace shiftmask {
namespace {

// Making a prefix takes Wine some seconds on a quiet machine, far longer on a busy one.
constexpr double version_timeout_seconds = 60, boot_timeout_seconds = 600;

// Strips only the end: "wine-9.0\r\n" becomes "wine-9.0", while leading spaces and inner line
// breaks stay.
std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
    text.pop_back();
  return text;
}

// Why a Wine command did not do its job, or "" if it did.
std::string failure(const Outcome& o) {
  // The order decides the wording: an outcome with both timed_out and signal set is told as a
  // timeout, and the exit status counts only when nothing else went wrong.
  if (!o.started) return "could not be started: " + o.error;
  if (o.timed_out) return "did not finish in time";
  if (o.signal) return "was killed by signal " + std::to_string(o.signal);
  if (o.exit_code != 0) return "exited with status " + std::to_string(o.exit_code);
  return "";
}

std::string with_output(const std::string& why, const Outcome& o) {
  const std::string err = trimmed(o.err);
  return err.empty() ? why : why + ": " + err;
}

}  // namespace

std::string find_wine(const std::string& named) {
  return named.empty() ? find_on_path("wine") : named;
}

std::string wine_prefix() {
  // Set but empty counts as unset, here and for the two variables below.
  if (const char* set = std::getenv("WINEPREFIX"); set && *set) return set;
  const char* cache = std::getenv("XDG_CACHE_HOME");
  const char* home = std::getenv("HOME");
  const std::filesystem::path base = cache && *cache ? std::filesystem::path(cache)
                                     : home && *home ? std::filesystem::path(home) / ".cache"
                                                     : std::filesystem::path();
  if (base.empty()) return "";
  return (base / "shiftmask_compare" / "wineprefix").string();
}

Expected<WineUse> ready_wine(const std::string& wine, const std::string& prefix, Cancel cancel) {
  const Error stopped = Error::stopped("while Wine readied its prefix, before any run");
  WineUse use{.path = wine, .prefix = prefix};
  Child version{{wine, "--version"}, {}};
  version.timeout_seconds = version_timeout_seconds;
  version.cancel = cancel;
  version.services_outlive = true;
  const Outcome v = run(version);
  // Tested before failure(), so that a cancelled command is reported as stopped and not as a fault
  // of Wine's.
  if (v.cancelled) return stopped;
  if (const std::string why = failure(v); !why.empty())
    return Error::failed(wine + " --version " + with_output(why, v));
  use.version = trimmed(v.out);

  std::error_code ec;
  // Must be looked up before wineboot runs, which creates drive_c itself. A lookup that fails also
  // counts as absent, since exists() then returns false.
  use.prefix_made = !std::filesystem::exists(std::filesystem::path(prefix) / "drive_c", ec);
  // Wine makes the prefix's own folder, but not the folders above it.
  std::filesystem::create_directories(std::filesystem::path(prefix).parent_path(), ec);
  Child boot{{wine, "wineboot", "--init"}, wine_env(use)};
  // Without Mono and Gecko, Wine would offer to download them, in a window that waits.
  boot.env.push_back("WINEDLLOVERRIDES=mscoree,mshtml=");
  boot.input = Child::Input::null;
  boot.timeout_seconds = boot_timeout_seconds;
  boot.cancel = cancel;
  boot.services_outlive = true;
  const Outcome b = run(boot);
  // The time of wineboot alone; the version query is not in it.
  use.ready_seconds = b.seconds;
  if (b.cancelled) return stopped;
  if (const std::string why = failure(b); !why.empty())
    return Error::failed("wineboot --init in " + prefix + " " + with_output(why, b));
  return use;
}

std::vector<std::string> wine_env(const WineUse& wine) {
  std::vector<std::string> env = {"WINEPREFIX=" + wine.prefix};
  // Here mere presence counts: a WINEDEBUG set to an empty string is left as it is.
  if (!std::getenv("WINEDEBUG")) env.push_back("WINEDEBUG=-all");
  return env;
}

Expected<std::optional<WineSetup>> plan_wine(const std::vector<Setting>& settings,
                                             const std::string& named) {
  // The first such setting is enough to need Wine, and is the one the errors below name.
  const auto windows =
      std::find_if(settings.begin(), settings.end(), [](const Setting& s) { return s.under_wine; });
  if (windows == settings.end()) {
    if (!named.empty())
      return Error::usage("--wine applies to Windows programs (.exe), and none is run");
    // Success with nothing to set up: the Expected holds an empty optional, which callers must
    // tell apart from an error.
    return std::optional<WineSetup>();
  }
  WineSetup setup{find_wine(named), ""};
  if (setup.wine.empty())
    return Error::usage(
        windows->path +
        " is a Windows program, and there is no wine on PATH to run it (install Wine, or name "
        "it with --wine)");
  if (const Status can = runnable(setup.wine); !can)
    return can.error().within("--wine " + setup.wine + ": ");
  setup.prefix = wine_prefix();
  if (setup.prefix.empty())
    return Error::usage(
        "neither WINEPREFIX nor HOME is set, so there is no place for the Wine prefix that " +
        windows->path + " would run in");
  return std::optional(setup);
}

}  // namespace shiftmask
