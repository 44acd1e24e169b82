/*
 * Reads the text forms of thread lists, nested teams and named builds, and multiplies programs,
 * builds, teams and placements out into the flat list of settings that a series runs. The parsers
 * return a value or a usage error and touch nothing else; their results come to expand in the
 * Matrix. expand goes through the builds and their programs, checks that each can run, spreads the
 * parallel one over its teams and placements, and last works out each setting's OMP_ environment.
 * The first error ends it, and no partial list is returned.
 */
#include "cli/settings.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <set>

#include "cli/build_info.h"
#include "common/environment.h"
#include "system/platform.h"

namespace shiftmask {
namespace {

// A thread count: digits only, 1 to max_threads.
Expected<int> count(const std::string& text) {
  int value = 0;
  const char* end = text.data() + text.size();
  const auto [stop, failed] = std::from_chars(text.data(), end, value);
  // from_chars takes a minus sign for an int, so signs are ruled out by hand: "-3" is no whole
  // number here, rather than one out of range.
  const bool digits = !text.empty() && text[0] != '-' && text[0] != '+' && stop == end;
  // On overflow from_chars still moves past all the digits, so "99999999999" passes this test and
  // gets the message about the range below.
  if (!digits || (failed != std::errc() && failed != std::errc::result_out_of_range))
    return Error::usage("'" + text + "' is not a whole number");
  if (failed != std::errc() || value < 1 || value > max_threads)
    return Error::usage(text + " is not in 1 to " + std::to_string(max_threads));
  return value;
}

// A build directory's program: `name`, or else its Windows form, name.exe.
std::string in_build(const std::string& dir, const std::string& name) {
  const std::filesystem::path plain = std::filesystem::path(dir) / name;
  std::error_code ec;
  if (std::filesystem::exists(plain, ec)) return plain.string();
  const std::filesystem::path exe = std::filesystem::path(dir) / (name + ".exe");
  // Where neither file exists the plain path is returned, and program_setting then fails on it
  // with a path the user can recognise.
  return std::filesystem::exists(exe, ec) ? exe.string() : plain.string();
}

// The program's setting, or why it cannot be run.
Expected<Setting> program_setting(const std::string& program, const std::string& path,
                                  const NamedBuild& build) {
  // `program` is "serial" or "omp", which are also the names of the options that set the path, so
  // the message can point to the right one. With a named build it points to the directory instead.
  if (const Status can = runnable(path); !can)
    return Error::usage(path + ": " + can.error().why +
                        (build.name.empty()
                             ? " (not an executable program; name another with --" + program + ")"
                             : " (not an executable program; --build " + build.name + "=" +
                                   build.dir + " needs shiftmask_serial and shiftmask_omp there)"));
  // Team and placement are left unset: add_parallel fills them in on copies, and expand adds
  // omp_env at the end.
  return Setting{.program = program,
                 .path = path,
                 .build = read_build_info(path),
                 .build_name = build.name,
                 .under_wine = runs_under_wine(path)};
}

// The parallel program with every team and every placement.
void add_parallel(const Setting& program, const Matrix& x, std::vector<Setting>& out) {
  std::vector<std::pair<std::optional<int>, std::optional<int>>> teams;
  for (const int t : x.threads) teams.emplace_back(t, std::nullopt);
  for (const auto& [outer, inner] : x.nested) teams.emplace_back(outer, inner);
  // One team with nothing set stands for the inherited environment. Without it the loops below
  // would yield no setting at all.
  if (teams.empty()) teams.emplace_back(std::nullopt, std::nullopt);
  const std::vector<std::string> inherited = {""};
  for (const auto& [outer, inner] : teams) {
    // The product of teams, binds and places, with places changing fastest. Threads 1 and 2,
    // nested 2,4, two binds and no places give 3 x 2 x 1 = 6 settings.
    for (const std::string& bind : x.binds.empty() ? inherited : x.binds) {
      for (const std::string& places : x.places.empty() ? inherited : x.places) {
        Setting setting = program;
        setting.threads = outer;
        setting.inner = inner;
        setting.bind = bind;
        setting.places = places;
        out.push_back(setting);
      }
    }
  }
}

}  // namespace

Expected<std::vector<Setting>> expand(const Matrix& x, char** inherited) {
  std::vector<NamedBuild> builds = x.builds;
  // A single build with no name stands for no --build, so that one loop serves both cases; the
  // empty name is what selects the paths from --serial and --omp below.
  if (builds.empty()) builds.push_back({"", ""});
  const auto runs = [&](const char* program) {
    return std::find(x.programs.begin(), x.programs.end(), program) != x.programs.end();
  };
  std::vector<Setting> out;
  for (const NamedBuild& build : builds) {
    for (const char* program : {"serial", "omp"}) {
      if (!runs(program)) continue;
      const std::string path = build.name.empty()
                                   ? (program == std::string("serial") ? x.serial_path : x.omp_path)
                                   : in_build(build.dir, std::string("shiftmask_") + program);
      const Expected<Setting> setting = program_setting(program, path, build);
      if (!setting) return setting.error();
      // The serial program gets one setting for each build, however many teams there are.
      if (setting->serial()) {
        out.push_back(*setting);
      } else {
        add_parallel(*setting, x, out);
      }
    }
  }
  // Left until each setting has its team and placement, because omp_environment asks the setting
  // for its own variables.
  for (Setting& setting : out) setting.omp_env = omp_environment(setting, inherited);
  if (!runs("omp") && !x.parallel_only.empty())
    return Error::usage(x.parallel_only[0] +
                        " applies to the parallel build, which --programs leaves out");
  return out;
}

Expected<NamedBuild> parse_build(const std::string& text) {
  // Split at the first '=', so the directory may hold more of them: "a=b=c" is the name a and the
  // directory b=c.
  const std::size_t equals = text.find('=');
  if (equals == std::string::npos || equals + 1 == text.size())
    return Error::usage("'" + text + "' is not NAME=DIR");
  const std::string name = text.substr(0, equals);
  if (!build_name_ok(name))
    return Error::usage("'" + text + "': the name '" + name +
                        "' is not letters, digits and . _ + -");
  return NamedBuild{name, text.substr(equals + 1)};
}

Expected<std::vector<int>> parse_thread_list(const std::vector<std::string>& items, long cpus) {
  // The set sorts the counts and drops repeats: 4,1-3,2 gives 1, 2, 3, 4.
  std::set<int> counts;
  const auto fail = [](const std::string& why) { return Error::usage(why); };
  if (items.empty()) return fail("no thread count given");
  for (const std::string& item : items) {
    if (item == "powers") {
      if (cpus < 1) return fail("powers: the number of logical CPUs is unknown");
      // With 6 CPUs the loop gives 1, 2, 4 and the line after it adds 6; with 8 the loop has
      // already reached 8, and adding it again changes nothing.
      const int top = int(std::min<long>(cpus, max_threads));
      for (int p = 1; p <= top; p *= 2) counts.insert(p);
      counts.insert(top);
      continue;
    }
    const std::size_t dash = item.find('-', 1);  // a leading '-' is a sign, not a range
    if (dash == std::string::npos) {
      const Expected<int> n = count(item);
      if (!n) return n.error();
      counts.insert(*n);
      continue;
    }
    // Both halves go through count, which refuses what a stray dash leaves: "4-" has an empty
    // second half, and "1--3" has "-3".
    const Expected<int> first = count(item.substr(0, dash));
    if (!first) return first.error().within("range '" + item + "': ");
    const Expected<int> last = count(item.substr(dash + 1));
    if (!last) return last.error().within("range '" + item + "': ");
    // Equal ends are allowed: "3-3" is just 3.
    if (*last < *first) return fail("range '" + item + "' runs backwards");
    for (int n = *first; n <= *last; n++) counts.insert(n);
  }
  return std::vector<int>(counts.begin(), counts.end());
}

Expected<std::pair<int, int>> parse_nested(const std::string& text) {
  const std::size_t comma = text.find(',');
  // Exactly one comma: "4" and "2,4,8" are both refused.
  if (comma == std::string::npos || text.find(',', comma + 1) != std::string::npos)
    return Error::usage("'" + text + "' is not OUTER,INNER");
  const Expected<int> outer = count(text.substr(0, comma));
  if (!outer) return outer.error().within("'" + text + "': ");
  const Expected<int> inner = count(text.substr(comma + 1));
  if (!inner) return inner.error().within("'" + text + "': ");
  return std::pair{*outer, *inner};
}

Environment omp_environment(const Setting& setting, char** inherited) {
  std::vector<std::string> omp, own;
  for (const std::string& entry : entries(inherited)) {
    // Only variables whose names start with OMP_ are kept; an entry without '=' has no value to
    // record.
    if (entry.starts_with("OMP_") && entry.find('=') != std::string::npos) omp.push_back(entry);
  }
  for (const auto& [name, value] : setting.own_env()) own.push_back(name + "=" + value);
  Environment env;
  // Cut at the first '=', so a value that holds one itself stays whole.
  for (const std::string& entry : merged_environment(omp, own, entry_name))
    env.emplace_back(entry_name(entry), entry.substr(entry.find('=') + 1));
  // Sorted, so that the same variables give the same list whatever order they were inherited in.
  std::sort(env.begin(), env.end());
  return env;
}

}  // namespace shiftmask
