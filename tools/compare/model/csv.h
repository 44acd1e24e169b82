// Fields of a csv file, as RFC 4180 writes them.
#pragma once

#include <string>
#include <string_view>

namespace shiftmask {

enum class Quote {
  where_needed,  // only a field that holds a comma, a quote or a line end
  always,
};

// `text` as one field: in double quotes, each quote in it doubled, where `quote` asks.
inline std::string csv_field(std::string_view text, Quote quote = Quote::where_needed) {
  if (quote == Quote::where_needed && text.find_first_of(",\"\r\n") == std::string_view::npos)
    return std::string(text);
  std::string out = "\"";
  for (const char c : text) out += c == '"' ? std::string("\"\"") : std::string(1, c);
  return out + "\"";
}

}  // namespace shiftmask
