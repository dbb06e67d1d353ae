/*
 * Reads a symbolic link's target relative to the working directory, doubling the buffer from 128
 * bytes until the target fits. A result that fills the whole buffer may be cut short, so it is
 * retried. The target is cut at any zero byte.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "os/os.hpp"

namespace zel::os {

text::Result<std::string> Readlink(const std::string& path) {
  for (size_t size = 128;; size *= 2) {
    std::vector<char> buf(size);
    ssize_t n = ::readlinkat(AT_FDCWD, path.c_str(), buf.data(), buf.size());
    if (n < 0) return text::Error("readlink " + path + ": " + std::strerror(errno));
    if (static_cast<size_t>(n) < size) {
      size_t len = static_cast<size_t>(n);
      if (void* zero = std::memchr(buf.data(), 0, len)) {
        len = static_cast<size_t>(static_cast<char*>(zero) - buf.data());
      }
      return std::string(buf.data(), len);
    }
  }
}

}  // namespace zel::os
