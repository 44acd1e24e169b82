// An environment as NAME=VALUE entries: an inherited one, with entries added
// or put in place of those of the same name.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

namespace shiftmask {

// `inherited` less the entries that `extra` names, then `extra`. Names compare as `key`
// gives them from an entry: the name itself, or on Windows the name in upper case.
template <typename Key>
std::vector<std::string> merged_environment(const std::vector<std::string>& inherited,
                                            const std::vector<std::string>& extra, const Key& key) {
  std::vector<std::string> env;
  for (const std::string& entry : inherited) {
    const bool replaced = std::any_of(extra.begin(), extra.end(),
                                      [&](const std::string& x) { return key(x) == key(entry); });
    if (!replaced) env.push_back(entry);
  }
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}

// An entry's name: what comes before its first '='.
inline std::string entry_name(const std::string& entry) { return entry.substr(0, entry.find('=')); }

// The entries of a null-terminated array such as environ.
inline std::vector<std::string> entries(char** array) {
  std::vector<std::string> out;
  for (char** e = array; e && *e; e++) out.emplace_back(*e);
  return out;
}

}  // namespace shiftmask
