#include "common/program_report.h"

#include <charconv>
#include <optional>
#include <vector>

namespace shiftmask {
namespace {

std::optional<std::int32_t> parse_time(std::string_view line) {
  constexpr std::string_view before = "Time elasped: ";
  constexpr std::string_view after = " milliseconds.";
  if (!line.starts_with(before) || !line.ends_with(after)) return std::nullopt;
  const std::string_view digits =
      line.substr(before.size(), line.size() - before.size() - after.size());
  if (digits.empty() || (digits.size() > 1 && digits[0] == '0')) return std::nullopt;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::int32_t value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

}  // namespace

const char* test_name(Test test) { return test == Test::shift ? "double bitshift" : "bitmask"; }
const char* test_key(Test test) { return test == Test::shift ? "double_bitshift" : "bitmask"; }

namespace {

// A Windows build pauses through the command processor, which writes its
// prompt to the same output, after the report and without a line end.
// The prompt is the words, dots and spaces, and the line end written once a key comes.
// False where more follows the prompt.
bool drop_pause_prompt(std::string_view& output) {
  constexpr std::string_view prompt_after_report = "\r\r\nPress any key to continue";
  const std::size_t at = output.find(prompt_after_report);
  if (at == std::string_view::npos) return true;
  std::string_view rest = output.substr(at + prompt_after_report.size());
  while (rest.starts_with('.') || rest.starts_with(' ')) rest.remove_prefix(1);
  if (rest.starts_with('\r')) rest.remove_prefix(1);
  if (rest.starts_with('\n')) rest.remove_prefix(1);
  output = output.substr(0, at + 3);
  return rest.empty();
}

// The lines, without their line ends; nothing where the last has none.
std::optional<std::vector<std::string_view>> lines_of(std::string_view output) {
  std::vector<std::string_view> lines;
  while (!output.empty()) {
    const std::size_t lf = output.find('\n');
    if (lf == std::string_view::npos) return std::nullopt;
    std::string_view line = output.substr(0, lf);
    for (int cr = 0; cr < 2 && line.ends_with('\r'); cr++) line.remove_suffix(1);
    lines.push_back(line);
    output.remove_prefix(lf + 1);
  }
  return lines;
}

}  // namespace

Parsed parse_report(std::string_view output, bool mask_first) {
  if (!drop_pause_prompt(output)) return {std::nullopt, "more output after the pause prompt"};
  std::optional<std::vector<std::string_view>> split = lines_of(output);
  if (!split) return {std::nullopt, "output does not end with a line end"};
  std::vector<std::string_view>& lines = *split;
  if (lines.size() != 4) {
    return {std::nullopt, "expected 4 lines, got " + std::to_string(lines.size())};
  }
  // A build that says it times the mask first and does not would pass an order effect off as
  // another.
  if (mask_first && lines[0] != "** BITMASK **")
    return {std::nullopt, "line 1 is not the BITMASK heading, which this build prints first"};
  if (mask_first) {
    std::swap(lines[0], lines[2]);
    std::swap(lines[1], lines[3]);
  }
  // Where each block's lines stood in the output, for the messages.
  const std::string shift_at = mask_first ? "3" : "1", mask_at = mask_first ? "1" : "3";
  const std::string shift_time_at = mask_first ? "4" : "2", mask_time_at = mask_first ? "2" : "4";
  if (lines[0] != "** DOUBLE BITSHIFT **")
    return {std::nullopt, "line " + shift_at + " is not the DOUBLE BITSHIFT heading"};
  if (lines[2] != "** BITMASK **")
    return {std::nullopt, "line " + mask_at + " is not the BITMASK heading"};
  const std::optional<std::int32_t> shift = parse_time(lines[1]);
  if (!shift)
    return {std::nullopt, "line " + shift_time_at + " is not a time in whole milliseconds"};
  const std::optional<std::int32_t> mask = parse_time(lines[3]);
  if (!mask) return {std::nullopt, "line " + mask_time_at + " is not a time in whole milliseconds"};
  return {Times{{*shift, *mask}}, ""};
}

}  // namespace shiftmask
