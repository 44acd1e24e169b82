/*
 * Turns the list of calibration builds beside a program into runs. calibrated_runs calls
 * read_calibration_builds for each setting, which finds the list from the program's real path,
 * puts each entry through read_variant and then apart_from, and works out where that build's copy
 * of the program lies. The first problem ends the whole read with a usage error, so a caller gets
 * a complete list or none. Vectors filled in step carry the links between settings, builds and
 * runs, so their order matters.
 */
#include "cli/variants.h"

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "cli/json_text.h"
#include "system/platform.h"

namespace shiftmask {
namespace {

// One entry of the list, or why it does not read.
Expected<calibration::Variant> read_variant(const nlohmann::json& j) {
  // A key that is absent, not a string or an empty string reads the same: unset.
  const auto text = [&](const char* key) -> std::optional<std::string> {
    const auto it = j.find(key);
    if (it == j.end() || !it->is_string() || it->get<std::string>().empty()) return std::nullopt;
    return it->get<std::string>();
  };
  if (!j.is_object()) return Error::usage("an entry is not an object");
  const std::optional<std::string> name = text("name"), dir = text("dir"), first = text("first");
  const auto offset = j.find("loop_offset"), same = j.find("same_operation");
  // The name is checked before the other fields because their messages begin with it.
  if (!name || !dir) return Error::usage("an entry lacks its name or dir");
  if (!first || (*first != "double_bitshift" && *first != "bitmask"))
    return Error::usage(*name + ": first is neither \"double_bitshift\" nor \"bitmask\"");
  // Read at full width: a narrower read would take 2^32 + 48 for 48.
  constexpr std::int64_t block = 64;
  // A number written as 48.0 is refused too, since JSON reads it as floating point.
  if (offset == j.end() || !offset->is_number_integer() || offset->get<std::int64_t>() < 0 ||
      offset->get<std::int64_t>() >= block)
    return Error::usage(*name + ": loop_offset is not a whole number of bytes from 0 to 63");
  if (same == j.end() || !same->is_boolean())
    return Error::usage(*name + ": same_operation is not true or false");
  return calibration::Variant{*name, *dir, *first == "bitmask", int(offset->get<std::int64_t>()),
                              same->get<bool>()};
}

// Why `v` cannot be listed after `seen`: a name given twice, or two builds of one order at one
// placement, of which the calibration takes one.
Status apart_from(const std::vector<calibration::Variant>& seen, const calibration::Variant& v) {
  for (const calibration::Variant& s : seen) {
    if (s.name == v.name) return Error::usage("the name " + v.name + " is given twice");
    // A/A builds are exempt here and need only a name of their own. Mask first at 48 may join
    // shift first at 48, but not another mask first at 48.
    if (!s.same_operation && !v.same_operation && s.mask_first == v.mask_first &&
        s.loop_offset == v.loop_offset)
      return Error::usage(s.name + " and " + v.name + " both time the " +
                          (v.mask_first ? "mask" : "double shift") + " first at loop_offset " +
                          std::to_string(v.loop_offset));
  }
  return done();
}

}  // namespace

Expected<CalibrationBuilds> read_calibration_builds(const std::string& program) {
  // A link to a program stands for the program in its build folder, as for its build
  // information.
  std::error_code ec;
  const std::filesystem::path real = std::filesystem::canonical(program, ec);
  // Where the path does not resolve, it is used as given.
  const std::filesystem::path path = ec ? std::filesystem::path(program) : real;
  CalibrationBuilds out;
  const std::filesystem::path folder = path.parent_path() / "calibration";
  out.file = (folder / "variants.json").string();
  std::ifstream in(out.file);
  if (!in)
    return Error::usage("no " + out.file +
                        " (the calibration builds of a build folder list themselves there)");
  const Expected<nlohmann::json> parsed = parse_json<nlohmann::json>(in);
  if (!parsed) return parsed.error().within(out.file + " does not read: ");
  const nlohmann::json& j = *parsed;
  const auto list = j.is_object() ? j.find("variants") : j.end();
  if (list == j.end() || !list->is_array())
    return Error::usage(out.file + " has no \"variants\" list");
  // Optional because index 0 is a valid answer.
  std::optional<std::size_t> shipped;
  for (const nlohmann::json& entry : *list) {
    const Expected<calibration::Variant> v = read_variant(entry);
    if (!v) return v.error().within(out.file + ": ");
    if (const Status apart = apart_from(out.variants, *v); !apart)
      return apart.error().within(out.file + ": ");
    // The size before the push is the index this entry is about to get.
    if (!shipped && !v->mask_first && v->loop_offset == 0 && !v->same_operation)
      shipped = out.variants.size();
    // The file name is the resolved one: a link bench to build/omp gives
    // build/calibration/DIR/omp.
    out.programs.push_back((folder / v->dir / path.filename()).string());
    out.variants.push_back(*v);
  }
  // An empty list ends here as well.
  if (!shipped)
    return Error::usage(out.file +
                        " lists no build like the shipped program (shift first, loop_offset 0)");
  out.shipped = *shipped;
  return out;
}

Expected<CalibratedRuns> calibrated_runs(const std::vector<Setting>& settings) {
  CalibratedRuns out;
  for (std::size_t s = 0; s < settings.size(); s++) {
    Expected<CalibrationBuilds> found = read_calibration_builds(settings[s].path);
    if (!found) return found.error().within("--calibrate: ");
    // Runs go setting by setting, in list order: with two settings of six builds each, runs[7] has
    // origin (1, 1).
    for (std::size_t v = 0; v < found->variants.size(); v++) {
      const std::string& path = found->programs[v];
      if (const Status can = runnable(path); !can)
        return Error::usage("--calibrate: " + path + ": " + can.error().why + " (" + found->file +
                            " lists it)");
      // The copy keeps the setting's environment; only the program and the calibration fields
      // change.
      Setting run = settings[s];
      run.path = path;
      run.calibration_build = found->variants[v].name;
      run.mask_first = found->variants[v].mask_first;
      out.runs.push_back(run);
      out.origin.emplace_back(s, v);
    }
    // Moved only after the loop, which still reads it, and once per setting, so that builds[s]
    // matches the setting index in origin.
    out.builds.push_back(std::move(*found));
  }
  return out;
}

}  // namespace shiftmask
