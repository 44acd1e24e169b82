// Numbers as text: without loss, as the csv, json and chart print them, or rounded.
#pragma once

#include <charconv>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

namespace shiftmask {

// The shortest decimal that reads back as the same double, never in exponent
// form: 100001.5 stays 100001.5, 2147483647 stays 2147483647.
inline std::string exact(double x) {
  char buffer[400];  // room for the longest fixed form of any finite double
  const auto [end, error] =
      std::to_chars(buffer, buffer + sizeof buffer, x, std::chars_format::fixed);
  return error == std::errc() ? std::string(buffer, end) : std::string("nan");
}

// Rounded for people to read, "-" for a missing value.
inline std::string fixed(std::optional<double> x, int decimals, const char* suffix = "") {
  if (!x) return "-";
  char buffer[400];
  std::snprintf(buffer, sizeof buffer, "%.*f%s", decimals, *x, suffix);
  return buffer;
}

// `text` as a number of type T, the whole of it and nothing else: no sign where T has none, no
// space, no "0x"; unset where it does not read or does not fit.
template <typename T>
std::optional<T> number(std::string_view text) {
  T value{};
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  if (text.empty() || error != std::errc() || stop != end) return std::nullopt;
  return value;
}

// A share as a percentage to one decimal: 0.0512 is "5.1%".
inline std::string percent(double share) { return fixed(share * 100, 1) + "%"; }

}  // namespace shiftmask
