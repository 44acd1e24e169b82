/*
 * Turns a setting into the texts and variables made from it: a label, csv columns and the child's
 * OMP_* environment. A full label is built in layers, placement() inside label_within_build()
 * inside label(), so a change low down shows in all three. split_omp_env() undoes what joined()
 * writes, and csv_columns() fills the columns setting_csv_header() names, so each pair must change
 * together.
 */
#include "model/setting.h"

#include <algorithm>
#include <string>
#include <string_view>

namespace shiftmask {

std::string joined(const Environment& env) {
  std::string out;
  for (const auto& [name, value] : env) out += (out.empty() ? "" : " ") + name + "=" + value;
  return out;
}

namespace {

// Whether a word begins an entry, OMP_NAME=.
bool begins_entry(std::string_view word) {
  const std::size_t equals = word.find('=');
  // An equals sign at index 4 means no name follows OMP_. The check below stops at that sign, so
  // the value may hold other characters.
  if (!word.starts_with("OMP_") || equals == std::string_view::npos || equals == 4) return false;
  return std::all_of(word.begin(), word.begin() + std::ptrdiff_t(equals), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  });
}

}  // namespace

bool build_name_ok(std::string_view name) {
  const auto allowed = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '_' || c == '+' || c == '-';
  };
  return !name.empty() && std::all_of(name.begin(), name.end(), allowed);
}

std::optional<Environment> split_omp_env(const std::string& text) {
  Environment out;
  // Empty text skips the loop and gives an empty environment, not nullopt. After the last word
  // `end` is npos, which ends the loop before the wrapped `start` is used.
  for (std::size_t start = 0, end = 0; !text.empty() && end != std::string::npos; start = end + 1) {
    end = text.find(' ', start);
    const std::string word = text.substr(start, end == std::string::npos ? end : end - start);
    if (begins_entry(word)) {
      const std::size_t equals = word.find('=');
      out.emplace_back(word.substr(0, equals), word.substr(equals + 1));
    } else if (!out.empty()) {
      // Puts back the space the split took: "OMP_PLACES={0}, {1}" comes back as the one value
      // "{0}, {1}".
      out.back().second += " " + word;
    } else {
      return std::nullopt;
    }
  }
  return out;
}

std::string Setting::placement() const {
  const std::string shown_bind = bind == "false" ? "unbound" : bind;
  if (!shown_bind.empty() && !places.empty()) return shown_bind + "/" + places;
  // At most one of the two is non-empty here, so no separator is needed.
  return shown_bind + places;
}

std::string Setting::label() const {
  const std::string out =
      build_name.empty() ? label_within_build() : build_name + " " + label_within_build();
  return calibration_build.empty() ? out : out + " " + calibration_build;
}

std::string Setting::label_within_build() const {
  if (serial()) return "serial";
  std::string out = "omp";
  if (threads && inner) {
    out += " " + std::to_string(*threads) + "x" + std::to_string(*inner);
  } else if (threads) {
    out += " x" + std::to_string(*threads);
  }
  const std::string where = placement();
  return where.empty() ? out : out + " " + where;
}

std::optional<int> Setting::team() const {
  if (!threads) return std::nullopt;
  // 4x2 gives 8; without an inner count, 4 stays 4.
  return *threads * inner.value_or(1);
}

std::string Setting::csv_columns(bool with_build) const {
  const auto number = [](const std::optional<int>& n) { return n ? std::to_string(*n) : ""; };
  // The values are fixed words, numbers and build names: none needs quoting.
  return (with_build ? build_name + "," : "") + program + "," + number(threads) + "," +
         number(inner) + "," + bind + "," + places;
}

std::string setting_csv_header(bool with_build) {
  return std::string(with_build ? "build," : "") + "program,threads,inner_threads,bind,places";
}

bool alike(const Setting& a, const Setting& b) {
  return a.program == b.program && a.threads == b.threads && a.inner == b.inner &&
         a.bind == b.bind && a.places == b.places;
}

bool named_builds(const std::vector<Setting>& settings) {
  // Only the first setting is looked at, so a list must not mix named and unnamed builds.
  return !settings.empty() && !settings[0].build_name.empty();
}

Environment Setting::own_env() const {
  Environment env;
  if (threads) {
    // Threads 4 with inner 2 gives "4,2", one count per nesting level.
    env.emplace_back("OMP_NUM_THREADS",
                     std::to_string(*threads) + (inner ? "," + std::to_string(*inner) : ""));
  }
  // Without a second active level the inner count would be ignored.
  if (inner) env.emplace_back("OMP_MAX_ACTIVE_LEVELS", "2");
  if (!bind.empty()) env.emplace_back("OMP_PROC_BIND", bind);
  if (!places.empty()) env.emplace_back("OMP_PLACES", places);
  return env;
}

}  // namespace shiftmask
