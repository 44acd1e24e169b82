#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "system/output_file.h"

namespace shiftmask {

OutputFile::~OutputFile() {
  if (fd_ >= 0) close(fd_);
  if (!temporary_.empty()) unlink(temporary_.c_str());
}

Status OutputFile::open_stream(int fd) {
  fd_ = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (fd_ < 0) return fail(errno);
  return done();
}

Status OutputFile::open(const std::string& path) {
  path_ = path;
  // A stream, named as one or by links that lead to one: /dev/stdout itself
  // is a link, which renaming over would replace.
  std::string hop = path;
  for (int links = 0; links < 40; links++) {
    if (const std::optional<int> fd = standard_stream(hop)) return open_stream(*fd);
    std::error_code ec;
    const std::filesystem::path next = std::filesystem::read_symlink(hop, ec);
    if (ec) break;
    hop = (next.is_absolute() ? next : std::filesystem::path(hop).parent_path() / next).string();
  }
  struct stat st {};
  const bool exists = stat(path.c_str(), &st) == 0;
  if (exists && S_ISDIR(st.st_mode)) return fail(EISDIR);
  if (exists && !S_ISREG(st.st_mode)) {
    fd_ = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd_ < 0) return fail(errno);
    return done();
  }
  // Renaming over a file needs only the folder's permission; ask for the file's too.
  if (exists && access(path.c_str(), W_OK) != 0) return fail(errno);

  // Beside the file the last link points to, so that the rename replaces that file, or makes it
  // where the link dangles.
  target_ = resolved(hop);
  std::string pattern = target_ + ".XXXXXX";
  fd_ = mkostemp(pattern.data(), O_CLOEXEC);
  if (fd_ < 0) return fail(errno);
  temporary_ = pattern;
  // mkostemp makes the file private; give it the mode the file has, or a new one would get.
  const mode_t umask_bits = umask(0);
  umask(umask_bits);
  fchmod(fd_, exists ? st.st_mode & 07777 : 0666 & ~umask_bits);
  cut_back_ = true;
  return done();
}

Status OutputFile::write(std::string_view text) {
  const std::size_t size = text.size();
  while (!text.empty()) {
    const ssize_t n = ::write(fd_, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int error = errno;
      if (cut_back_ && ftruncate(fd_, whole_bytes_) == 0) lseek(fd_, whole_bytes_, SEEK_SET);
      return fail(error);
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  whole_bytes_ += static_cast<long long>(size);
  return done();
}

Status OutputFile::replace() {
  if (temporary_.empty()) return done();
  if (rename(temporary_.c_str(), target_.c_str()) != 0) return fail(errno);
  temporary_.clear();
  return done();
}

}  // namespace shiftmask
