#include "cli/build_info.h"

#include <climits>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace shiftmask {
namespace {

// A whole number in [1, most] at `key` of `j`, if there is one; throws where the value is
// there but no such number, which only a corrupt file holds.
std::optional<std::int64_t> count(const nlohmann::ordered_json& j, const char* key,
                                  std::int64_t most, const std::string& name) {
  const auto it = j.find(key);
  if (it == j.end()) return std::nullopt;
  if (!it->is_number_unsigned() || it->get<std::uint64_t>() < 1 ||
      it->get<std::uint64_t>() > std::uint64_t(most))
    throw std::runtime_error(name + " is " + it->dump() + ", not a whole number from 1 to " +
                             std::to_string(most));
  return it->get<std::int64_t>();
}

// The array is indexed with an int, and no machine has wider words than 128 bits.
constexpr std::int64_t most_elements = INT32_MAX, most_passes = INT32_MAX, most_bits = 128;

}  // namespace

BuildInfo read_build_info(const std::string& path) {
  BuildInfo out;
  std::error_code ec;
  const std::filesystem::path real = std::filesystem::canonical(path, ec);
  const std::filesystem::path program = ec ? std::filesystem::path(path) : real;
  out.file = program.string() + ".build.json";
  // Installed on Linux, the record is in lib/shiftmask/ beside the programs' bin/.
  const std::filesystem::path installed = program.parent_path().parent_path() / "lib" /
                                          "shiftmask" /
                                          (program.filename().string() + ".build.json");
  if (!std::filesystem::exists(out.file, ec) && std::filesystem::exists(installed, ec))
    out.file = installed.string();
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
      const auto elements = count(*sizes, "elements", most_elements, "sizes.elements");
      const auto passes = count(*sizes, "passes", most_passes, "sizes.passes");
      if (elements && passes) out.sizes = {*elements, *passes, true};
    }
    const auto target = j.find("target");
    if (target != j.end() && target->is_object()) count(*target, "bits", most_bits, "target.bits");
    if (j.contains("loops") && j["loops"].is_string()) out.loops = j["loops"].get<std::string>();
    out.json = std::move(j);
  } catch (const nlohmann::json::parse_error& e) {
    out.problem = out.file + " does not read: " + e.what();
  } catch (const std::exception& e) {
    out.problem = out.file + " is corrupt: " + e.what();
  }
  return out;
}

}  // namespace shiftmask
