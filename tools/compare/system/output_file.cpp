#include "output_file.h"

#include <cstring>
#include <filesystem>

namespace shiftmask {

std::string resolved(const std::string& path) {
  std::error_code ec;
  const std::filesystem::path p = std::filesystem::weakly_canonical(path, ec);
  return ec ? path : p.string();
}

bool OutputFile::fail(int error_number) {
  error_ = path_ + ": " + std::strerror(error_number);
  return false;
}

}  // namespace shiftmask
