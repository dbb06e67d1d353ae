/*
 * Reads the kernel release text from procRoot's sys/kernel/osrelease, retrying interrupted reads,
 * and returns it up to the first newline; open and read failures carry the path and the system
 * message.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "sys/sys.hpp"

namespace zel::sys {

text::Result<std::string> GetOsRelease(std::string_view procRoot) {
  std::string path = std::string(procRoot) + "/sys/kernel/osrelease";
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text::Error("open " + path + ": " + std::strerror(errno));
  std::string all;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      ::close(fd);
      return text::Error("read " + path + ": " + std::strerror(err));
    }
    if (n == 0) break;
    all.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  // Without a newline, the whole content is returned.
  if (auto nl = all.find('\n'); nl != std::string::npos) all.resize(nl);
  return all;
}

}  // namespace zel::sys
