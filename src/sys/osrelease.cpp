#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "sys/sys.hpp"

namespace zel::sys {

text::Result<std::string> GetOsRelease(std::string_view procRoot) {
  std::string path = std::string(procRoot) + "/sys/kernel/osrelease";
  std::ifstream in(path, std::ios::binary);
  if (!in) return text::Error("open " + path + ": " + std::strerror(errno));
  std::ostringstream all;
  all << in.rdbuf();
  if (in.bad()) return text::Error("read " + path + ": " + std::strerror(errno));
  std::string release = all.str();
  if (auto nl = release.find('\n'); nl != std::string::npos) release.resize(nl);
  return release;
}

}  // namespace zel::sys
