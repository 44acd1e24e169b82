// A JSON file's text parsed without an exception: the value, or the parser's own words on where
// the text fails.
#pragma once

#include <istream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>

#include "model/expected.h"

namespace shiftmask {

// Takes nothing but the parser's error.
template <typename Json>
class ParseError : public nlohmann::json_sax<Json> {
  using Base = nlohmann::json_sax<Json>;

 public:
  std::string why;
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(typename Base::number_integer_t) override { return true; }
  bool number_unsigned(typename Base::number_unsigned_t) override { return true; }
  bool number_float(typename Base::number_float_t, const typename Base::string_t&) override {
    return true;
  }
  bool string(typename Base::string_t&) override { return true; }
  bool binary(typename Base::binary_t&) override { return true; }
  bool start_object(std::size_t) override { return true; }
  bool key(typename Base::string_t&) override { return true; }
  bool end_object() override { return true; }
  bool start_array(std::size_t) override { return true; }
  bool end_array() override { return true; }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    why = e.what();
    return false;
  }
};

// The JSON in `in`; a usage error with the parser's words where it is none.
template <typename Json>
Expected<Json> parse_json(std::istream& in) {
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  Json j = Json::parse(text, nullptr, false);
  if (!j.is_discarded()) return j;
  ParseError<Json> error;
  Json::sax_parse(text, &error);
  return Error::usage(error.why);
}

}  // namespace shiftmask
