/*
 * Path and error helpers that the POSIX and Windows forms of OutputFile share; nothing here opens
 * or writes a file.
 */
#include "system/output_file.h"

#include <charconv>
#include <cstring>
#include <filesystem>

namespace shiftmask {

std::string resolved(const std::string& path) {
  std::error_code ec;
  const std::filesystem::path p = std::filesystem::weakly_canonical(path, ec);
  // A path that cannot be resolved comes back as given, so the caller sees no error.
  return ec ? path : p.string();
}

std::optional<int> standard_stream(const std::string& path) {
  if (path == "-") return 1;
  const std::string p = std::filesystem::path(path).lexically_normal().generic_string();
  if (p == "/dev/stdout") return 1;
  if (p == "/dev/stderr") return 2;
  for (const std::string folder : {"/dev/fd/", "/proc/self/fd/"}) {
    if (!p.starts_with(folder) || p.size() == folder.size()) continue;
    int fd = 0;
    const char* end = p.data() + p.size();
    const auto [stop, error] = std::from_chars(p.data() + folder.size(), end, fd);
    // The number must run to the end: "/dev/fd/3" gives 3, while "/dev/fd/3x" or one too big for
    // an int names no stream.
    if (error == std::errc() && stop == end && fd >= 0) return fd;
  }
  return std::nullopt;
}

Error OutputFile::fail(int error_number) const { return fail(std::strerror(error_number)); }

Error OutputFile::fail(const std::string& reason) const {
  return Error::failed(path_ + ": " + reason);
}

}  // namespace shiftmask
