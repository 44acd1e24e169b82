#include "build_info.h"

#include <filesystem>
#include <fstream>

namespace shiftmask {
namespace {

std::string text(const nlohmann::ordered_json& j, const char* key) {
  const auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : "unknown";
}

}  // namespace

BuildInfo read_build_info(const std::string& path) {
  BuildInfo out;
  std::error_code ec;
  const std::filesystem::path real = std::filesystem::canonical(path, ec);
  out.file = (ec ? std::filesystem::path(path) : real).string() + ".build.json";
  std::ifstream in(out.file);
  if (!in) {
    out.problem = "no " + std::filesystem::path(out.file).filename().string() + " beside it";
    return out;
  }
  try {
    nlohmann::ordered_json j = nlohmann::ordered_json::parse(in);
    if (!j.is_object()) throw std::runtime_error("not a JSON object");
    const auto sizes = j.find("sizes");
    if (sizes != j.end() && sizes->is_object()) {
      const auto elements = sizes->find("elements"), passes = sizes->find("passes");
      if (elements != sizes->end() && passes != sizes->end() && elements->is_number_unsigned() &&
          passes->is_number_unsigned() && elements->get<std::int64_t>() > 0 &&
          passes->get<std::int64_t>() > 0)
        out.sizes = {elements->get<std::int64_t>(), passes->get<std::int64_t>(), true};
    }
    out.json = std::move(j);
  } catch (const std::exception& e) {
    out.problem = out.file + " does not read: " + e.what();
  }
  return out;
}

std::string describe(const BuildInfo& build) {
  if (!build.json) return "unknown (" + build.problem + ")";
  const nlohmann::ordered_json& j = *build.json;
  const nlohmann::ordered_json none = nlohmann::ordered_json::object();
  const auto part = [&](const char* key) -> const nlohmann::ordered_json& {
    const auto it = j.find(key);
    return it != j.end() && it->is_object() ? *it : none;
  };
  std::string out = text(part("compiler"), "id") + " " + text(part("compiler"), "version");
  const auto type = j.find("build_type");
  out += type != j.end() && type->is_string() ? ", " + type->get<std::string>() : ", no build type";
  out += ", " + text(j, "flags");
  const nlohmann::ordered_json& target = part("target");
  out += ", " + text(target, "system") + " " + text(target, "processor");
  if (target.contains("bits") && target["bits"].is_number())
    out += " " + std::to_string(target["bits"].get<int>()) + "-bit";
  const nlohmann::ordered_json& omp = part("openmp");
  if (!omp.empty()) out += ", OpenMP " + text(omp, "version") + " (" + text(omp, "runtime") + ")";
  out += ", " + (build.sizes.recorded ? std::to_string(build.sizes.elements) + " elements x " +
                                            std::to_string(build.sizes.passes) + " passes"
                                      : "sizes unknown");
  const auto commit = j.find("commit");
  if (commit != j.end() && commit->is_string()) {
    out += ", commit " + commit->get<std::string>().substr(0, 12);
    const auto dirty = j.find("commit_dirty");
    if (dirty != j.end() && dirty->is_boolean() && dirty->get<bool>()) out += " with changes";
  }
  return out;
}

}  // namespace shiftmask
