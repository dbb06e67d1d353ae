// Log lines captured by the ps tests.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "log/log.hpp"

namespace zel::ps::testlog {

// The log's lines while it lives, as "[LEVEL] message" without the date, the
// pid part and the final newline.
class LogCapture {
 public:
  explicit LogCapture(log::LogLevel level = log::INFO) : savedLevel_(log::CurrentLevel()) {
    log::SetPrefix("");
    log::SetLevel(level);
    log::SetSinkForTest([this](std::string_view line) { lines_.push_back(Strip(line)); });
  }
  ~LogCapture() {
    log::SetSinkForTest(nullptr);
    log::SetLevel(savedLevel_);
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  const std::vector<std::string>& lines() const { return lines_; }
  // The lines of one level, message text only.
  std::vector<std::string> At(std::string_view level) const {
    std::vector<std::string> out;
    std::string tag = "[" + std::string(level) + "] ";
    for (const auto& l : lines_) {
      if (l.starts_with(tag)) out.push_back(l.substr(tag.size()));
    }
    return out;
  }

 private:
  static std::string Strip(std::string_view line) {
    size_t open = line.find('[');
    size_t close = line.find("] ", open);
    if (open == std::string_view::npos || close == std::string_view::npos) return std::string(line);
    std::string_view level = line.substr(open, close + 2 - open);
    std::string_view rest = line.substr(close + 2);
    if (rest.starts_with("pid[")) rest.remove_prefix(rest.find("] ") + 2);
    if (rest.ends_with('\n')) rest.remove_suffix(1);
    return std::string(level) + std::string(rest);
  }

  log::LogLevel savedLevel_;
  std::vector<std::string> lines_;
};

}  // namespace zel::ps::testlog
