// The Windows form of OutputFile. The temporary file is opened so that it
// can be renamed while open, as the runs go on writing to it once it is in
// place. It takes the folder's permissions, not those of the file it replaces.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>

#include "common/windows_error.h"
#include "system/output_file.h"

namespace shiftmask {

OutputFile::~OutputFile() {
  if (fd_ >= 0) _close(fd_);
  if (!temporary_.empty()) DeleteFileA(temporary_.c_str());
}

Status OutputFile::open_stream(int fd) {
  fd_ = _dup(fd);
  if (fd_ < 0) return fail(errno);
  return done();
}

Status OutputFile::open(const std::string& path) {
  path_ = path;
  if (const std::optional<int> fd = standard_stream(path)) return open_stream(*fd);
  // A device (NUL, CON) or a pipe is written directly; only a disk file is replaced.
  const HANDLE probe = CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                   OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  const bool exists = probe != INVALID_HANDLE_VALUE;
  const DWORD type = exists ? GetFileType(probe) : FILE_TYPE_UNKNOWN;
  if (exists) CloseHandle(probe);
  const DWORD attributes = GetFileAttributesA(path.c_str());
  if (exists && type == FILE_TYPE_DISK && attributes != INVALID_FILE_ATTRIBUTES &&
      attributes & FILE_ATTRIBUTE_DIRECTORY)
    return fail(EISDIR);
  if (exists && type != FILE_TYPE_DISK) {
    fd_ = _open(path.c_str(), _O_WRONLY | _O_BINARY | _O_NOINHERIT);
    if (fd_ < 0) return fail(errno);
    return done();
  }
  // Renaming over a read-only file would fail only at the end of the runs.
  if (exists && attributes != INVALID_FILE_ATTRIBUTES && attributes & FILE_ATTRIBUTE_READONLY)
    return fail(EACCES);

  target_ = resolved(path);
  constexpr int tries = 100;
  for (int t = 0; t < tries && fd_ < 0; t++) {
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, ".%06lx",
                  (GetTickCount() * 2654435761UL + GetCurrentProcessId() + t) & 0xffffff);
    const std::string name = target_ + suffix;
    const HANDLE h = CreateFileA(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                 nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      if (GetLastError() == ERROR_FILE_EXISTS) continue;
      return fail(windows_error(GetLastError()));
    }
    fd_ = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_WRONLY | _O_BINARY);
    if (fd_ < 0) {
      CloseHandle(h);
      DeleteFileA(name.c_str());
      return fail(errno);
    }
    temporary_ = name;
    cut_back_ = true;
  }
  if (fd_ < 0) return fail(EEXIST);
  return done();
}

Status OutputFile::write(std::string_view text) {
  const std::size_t size = text.size();
  while (!text.empty()) {
    const int n = _write(fd_, text.data(), unsigned(text.size()));
    if (n < 0) {
      const int error = errno;
      if (cut_back_ && _chsize_s(fd_, whole_bytes_) == 0) _lseeki64(fd_, whole_bytes_, SEEK_SET);
      return fail(error);
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  whole_bytes_ += static_cast<long long>(size);
  return done();
}

Status OutputFile::replace() {
  if (temporary_.empty()) return done();
  if (!MoveFileExA(temporary_.c_str(), target_.c_str(), MOVEFILE_REPLACE_EXISTING)) {
    return fail(windows_error(GetLastError()));
  }
  temporary_.clear();
  return done();
}

}  // namespace shiftmask
