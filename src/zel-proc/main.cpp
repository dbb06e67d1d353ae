#include "log/log.hpp"
int main() {
  zel::log::SetLevel(zel::log::INFO);
  zel::log::SetPrefix("[zel-proc] ");
  zel::log::Warnln("hello", 1, std::vector<std::string>{"a", "b"});
  zel::log::Warnf("x %q %-5s| %d %v", "a\nb\xff", "ab", -3, nullptr);
  return 0;
}
