#include "cli/build_info.h"

#include <climits>
#include <cstdint>
#include <filesystem>
#include <fstream>

#include "cli/json_text.h"

namespace shiftmask {
namespace {

using Json = nlohmann::ordered_json;
using Kind = BuildProblem::Kind;

// The array is indexed with an int, and no machine has wider words than 128 bits.
constexpr std::int64_t most_elements = INT32_MAX, most_passes = INT32_MAX, most_bits = 128;

// A whole number in [1, most] at `key` of `j`, if there is one. Where the value is there but no
// such number, which only a corrupt file holds, `problem` says so.
std::optional<std::int64_t> count(const Json& j, const char* key, std::int64_t most,
                                  const char* name, BuildProblem& problem) {
  const auto it = j.find(key);
  if (it == j.end()) return std::nullopt;
  if (it->is_number_unsigned() && it->get<std::uint64_t>() >= 1 &&
      it->get<std::uint64_t>() <= std::uint64_t(most))
    return it->get<std::int64_t>();
  if (problem.kind == Kind::none) problem = {Kind::out_of_range, "", name, it->dump(), most};
  return std::nullopt;
}

// What the record says, or why it says nothing.
void read_record(Json j, BuildInfo& out) {
  if (!j.is_object()) {
    out.problem = {Kind::not_object};
    return;
  }
  const auto sizes = j.find("sizes");
  if (sizes != j.end() && sizes->is_object()) {
    const auto elements = count(*sizes, "elements", most_elements, "sizes.elements", out.problem);
    const auto passes = count(*sizes, "passes", most_passes, "sizes.passes", out.problem);
    if (elements && passes) out.sizes = {*elements, *passes, true};
  }
  const auto target = j.find("target");
  if (target != j.end() && target->is_object())
    (void)count(*target, "bits", most_bits, "target.bits", out.problem);
  if (out.problem.kind != Kind::none) {
    out.sizes = {};
    return;
  }
  if (j.contains("loops") && j["loops"].is_string()) out.loops = j["loops"].get<std::string>();
  out.json = std::move(j);
}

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
    out.problem = {Kind::missing};
    return out;
  }
  Expected<Json> j = parse_json<Json>(in);
  if (!j) {
    out.problem = {Kind::unreadable, j.error().why};
    return out;
  }
  read_record(std::move(*j), out);
  return out;
}

}  // namespace shiftmask
