// An output file that replaces what was there only once there is something
// to put in its place, and that names what failed when a write fails.
#pragma once

#include <string>
#include <string_view>

namespace shiftmask {

class OutputFile {
 public:
  OutputFile() = default;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile();  // removes the temporary file if it was never put in place

  // A regular file (or a new one) is written as a temporary file beside it,
  // which replace() renames over it; a device or a pipe is written directly.
  // False, with error() set, if the path cannot be written.
  bool open(const std::string& path);
  bool is_open() const { return fd_ >= 0; }

  // Writes all of `text` at once, unbuffered, so that it survives a crash.
  bool write(std::string_view text);

  // Puts the temporary file in place of the path; a no-op when written directly.
  bool replace();

  // The path and why it could not be written, for a message.
  const std::string& error() const { return error_; }

 private:
  bool fail(int error_number);

  std::string path_, target_, temporary_, error_;
  int fd_ = -1;
};

// The file a path names once symbolic links and "..", if any, are resolved,
// so that two spellings of one file compare equal.
std::string resolved(const std::string& path);

}  // namespace shiftmask
