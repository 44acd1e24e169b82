// An output file that replaces what was there only once there is something
// to put in its place, and that names what failed when a write fails: the
// path and the system's reason, as an Error that failed.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "model/expected.h"

namespace shiftmask {

class OutputFile {
 public:
  OutputFile() = default;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile();  // removes the temporary file if it was never put in place

  // A regular file (or a new one) is written as a temporary file beside it,
  // which replace() renames over it; a device or a pipe is written directly,
  // and so is a standard stream named as one (see standard_stream), or by a
  // link to one. Why not, if the path cannot be written.
  Status open(const std::string& path);
  bool is_open() const { return fd_ >= 0; }

  // Writes all of `text` at once, unbuffered, so that it survives a crash.
  // A file is cut back to what the last whole write left when a write fails
  // part way, so that it never ends in part of a row.
  Status write(std::string_view text);

  // Puts the temporary file in place of the path; a no-op when written directly.
  Status replace();

 private:
  // "path: reason".
  Error fail(int error_number) const;
  Error fail(const std::string& reason) const;

  Status open_stream(int fd);

  std::string path_, target_, temporary_;
  int fd_ = -1;
  bool cut_back_ = false;      // a file, which a failed write cuts back
  long long whole_bytes_ = 0;  // what the whole writes have left in it
};

// The descriptor of the standard stream a path names: 1 for "-" and
// /dev/stdout, 2 for /dev/stderr, N for /dev/fd/N and /proc/self/fd/N.
std::optional<int> standard_stream(const std::string& path);

// The file a path names once symbolic links and "..", if any, are resolved,
// so that two spellings of one file compare equal.
std::string resolved(const std::string& path);

}  // namespace shiftmask
