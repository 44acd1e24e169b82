#include "variants.h"

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "platform.h"

namespace shiftmask {
namespace {

// One entry of the list, or an error text.
std::optional<calibration::Variant> read_variant(const nlohmann::json& j, std::string& error) {
  const auto text = [&](const char* key) -> std::optional<std::string> {
    const auto it = j.find(key);
    if (it == j.end() || !it->is_string() || it->get<std::string>().empty()) return std::nullopt;
    return it->get<std::string>();
  };
  if (!j.is_object()) {
    error = "an entry is not an object";
    return std::nullopt;
  }
  const std::optional<std::string> name = text("name"), dir = text("dir"), first = text("first");
  const auto offset = j.find("loop_offset"), same = j.find("same_operation");
  if (!name || !dir) {
    error = "an entry lacks its name or dir";
    return std::nullopt;
  }
  if (!first || (*first != "double_bitshift" && *first != "bitmask")) {
    error = *name + ": first is neither \"double_bitshift\" nor \"bitmask\"";
    return std::nullopt;
  }
  // Read at full width: a narrower read would take 2^32 + 48 for 48.
  constexpr std::int64_t block = 64;
  if (offset == j.end() || !offset->is_number_integer() || offset->get<std::int64_t>() < 0 ||
      offset->get<std::int64_t>() >= block) {
    error = *name + ": loop_offset is not a whole number of bytes from 0 to 63";
    return std::nullopt;
  }
  if (same == j.end() || !same->is_boolean()) {
    error = *name + ": same_operation is not true or false";
    return std::nullopt;
  }
  return calibration::Variant{*name, *dir, *first == "bitmask", int(offset->get<std::int64_t>()),
                              same->get<bool>()};
}

}  // namespace

std::optional<CalibrationBuilds> read_calibration_builds(const std::string& program,
                                                         std::string& error) {
  // A link to a program stands for the program in its build folder, as for its build
  // information.
  std::error_code ec;
  const std::filesystem::path real = std::filesystem::canonical(program, ec);
  const std::filesystem::path path = ec ? std::filesystem::path(program) : real;
  CalibrationBuilds out;
  const std::filesystem::path folder = path.parent_path() / "calibration";
  out.file = (folder / "variants.json").string();
  std::ifstream in(out.file);
  if (!in) {
    error = "no " + out.file + " (the calibration builds of a build folder list themselves there)";
    return std::nullopt;
  }
  nlohmann::json j;
  try {
    j = nlohmann::json::parse(in);
  } catch (const std::exception& e) {
    error = out.file + " does not read: " + e.what();
    return std::nullopt;
  }
  const auto list = j.is_object() ? j.find("variants") : j.end();
  if (list == j.end() || !list->is_array()) {
    error = out.file + " has no \"variants\" list";
    return std::nullopt;
  }
  std::optional<std::size_t> shipped;
  for (const nlohmann::json& entry : *list) {
    const std::optional<calibration::Variant> v = read_variant(entry, error);
    if (!v) {
      error = out.file + ": " + error;
      return std::nullopt;
    }
    for (const calibration::Variant& seen : out.variants) {
      if (seen.name == v->name) {
        error = out.file + ": the name " + v->name + " is given twice";
        return std::nullopt;
      }
      // The calibration takes one build for each order at each placement.
      if (!seen.same_operation && !v->same_operation && seen.mask_first == v->mask_first &&
          seen.loop_offset == v->loop_offset) {
        error = out.file + ": " + seen.name + " and " + v->name + " both time the " +
                (v->mask_first ? "mask" : "double shift") + " first at loop_offset " +
                std::to_string(v->loop_offset);
        return std::nullopt;
      }
    }
    if (!shipped && !v->mask_first && v->loop_offset == 0 && !v->same_operation)
      shipped = out.variants.size();
    out.programs.push_back((folder / v->dir / path.filename()).string());
    out.variants.push_back(*v);
  }
  if (!shipped) {
    error = out.file + " lists no build like the shipped program (shift first, loop_offset 0)";
    return std::nullopt;
  }
  out.shipped = *shipped;
  return out;
}

std::optional<CalibratedRuns> calibrated_runs(const std::vector<Setting>& settings,
                                              std::string& error) {
  CalibratedRuns out;
  for (std::size_t s = 0; s < settings.size(); s++) {
    std::optional<CalibrationBuilds> found = read_calibration_builds(settings[s].path, error);
    if (!found) {
      error = "--calibrate: " + error;
      return std::nullopt;
    }
    for (std::size_t v = 0; v < found->variants.size(); v++) {
      const std::string& path = found->programs[v];
      if (const int why = not_runnable(path); why != 0) {
        error =
            "--calibrate: " + path + ": " + std::strerror(why) + " (" + found->file + " lists it)";
        return std::nullopt;
      }
      Setting run = settings[s];
      run.path = path;
      run.variant = found->variants[v].name;
      run.mask_first = found->variants[v].mask_first;
      out.runs.push_back(run);
      out.origin.emplace_back(s, v);
    }
    out.builds.push_back(std::move(*found));
  }
  return out;
}

}  // namespace shiftmask
