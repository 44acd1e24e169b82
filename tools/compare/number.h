// Numbers as text without loss: what the csv, json and chart print.
#pragma once

#include <charconv>
#include <string>

namespace shiftmask {

// The shortest decimal that reads back as the same double, never in exponent
// form: 100001.5 stays 100001.5, 2147483647 stays 2147483647.
inline std::string exact(double x) {
  char buffer[400];  // room for the longest fixed form of any finite double
  const auto [end, error] =
      std::to_chars(buffer, buffer + sizeof buffer, x, std::chars_format::fixed);
  return error == std::errc() ? std::string(buffer, end) : std::string("nan");
}

}  // namespace shiftmask
