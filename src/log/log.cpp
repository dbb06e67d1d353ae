/*
 * Keeps one process-wide log level and one line writer, and turns each message into a single line
 * on standard error. The level is an atomic that callers read without a lock. The prefix, the sink
 * and the assembly of each line all share the writer's mutex, so lines from different threads do
 * not interleave. Output checks the level and tags the message with its level name. It then adds
 * the prefix, the local date and time and, optionally, file:line, and hands the line to the test
 * sink or writes it to descriptor 2.
 */
#include "log/log.hpp"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <ctime>
#include <mutex>

namespace zel::log {
namespace {

std::atomic<LogLevel> g_level{INFO};
// Only SetLevel takes this lock, so concurrent calls store the source flag and the level as a
// pair; readers never take it.
std::mutex g_levelMu;

// The line writer.
struct Writer {
  std::mutex mu;
  std::string prefix;
  bool dateTime = true;
  // Atomic because SetLevel writes it under g_levelMu while Output reads it under mu.
  std::atomic<bool> sourcePos{false};
  std::function<void(std::string_view)> sink;
};

Writer& W() {
  // Allocated once and never deleted, so the writer stays usable while other static objects are
  // destroyed.
  static Writer* w = new Writer();
  return *w;
}

void WriteAll(std::string_view line) {
  const char* p = line.data();
  size_t left = line.size();
  while (left > 0) {
    // write may accept fewer bytes than asked; the loop resumes after the part already written.
    ssize_t n = ::write(2, p, left);
    if (n < 0) return;  // a failed write is dropped
    p += n;
    left -= static_cast<size_t>(n);
  }
}

std::string BaseName(const char* file) {
  std::string_view f = file ? file : "";
  auto slash = f.rfind('/');
  if (slash != std::string_view::npos) f.remove_prefix(slash + 1);
  return std::string(f);
}

}  // namespace

std::string_view String(LogLevel level) {
  static constexpr std::string_view names[] = {"DISABLED", "FATAL",   "ERROR", "WARN",
                                                "INFO",     "VERBOSE", "DEBUG", "SOURCE"};
  // Any value outside 0..7 yields an empty name.
  if (level < 0 || level > 7) return "";
  return names[level];
}

void SetLevel(LogLevel level) {
  if (level < 0) level = 0;
  if (level > 7) level = 7;
  std::lock_guard<std::mutex> lock(g_levelMu);
  // SOURCE is never stored: it becomes DEBUG plus file:line output, so CurrentLevel never reports
  // 7, and every other level turns the positions off again.
  if (level == SOURCE) {
    W().sourcePos = true;
    g_level = DEBUG;
  } else {
    W().sourcePos = false;
    g_level = level;
  }
}

void SetPrefix(std::string prefix) {
  Writer& w = W();
  std::lock_guard<std::mutex> lock(w.mu);
  w.prefix = std::move(prefix);
}

LogLevel CurrentLevel() { return g_level.load(std::memory_order_relaxed); }

void SetSinkForTest(std::function<void(std::string_view)> sink) {
  Writer& w = W();
  std::lock_guard<std::mutex> lock(w.mu);
  w.sink = std::move(sink);
}

void Output(LogLevel level, const std::string& msg, const std::source_location& loc) {
  LogLevel current = CurrentLevel();
  if (current < level) return;
  std::string tagged;
  // The process id is omitted when the current level is below INFO; at WARN, for example, a line
  // reads "[WARN] msg".
  if (current < INFO) {
    tagged = text::Format("[%s] %s", String(level), msg);
  } else {
    tagged = text::Format("[%s] pid[%d] %s", String(level), static_cast<int64_t>(::getpid()), msg);
  }

  Writer& w = W();
  std::time_t now = std::time(nullptr);
  std::lock_guard<std::mutex> lock(w.mu);
  std::string line = w.prefix;
  if (w.dateTime) {
    std::tm tm{};
    localtime_r(&now, &tm);
    char buf[80];
    std::snprintf(buf, sizeof buf, "%04d/%02d/%02d %02d:%02d:%02d ", tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    line += buf;
  }
  if (w.sourcePos) {
    std::string file = BaseName(loc.file_name());
    unsigned line_no = loc.line();
    if (file.empty()) {
      file = "???";
      line_no = 0;
    }
    line += file + ":" + std::to_string(line_no) + ": ";
  }
  line += tagged;
  // The newline is added only when missing, so a message that already ends in one still yields a
  // single line.
  if (line.empty() || line.back() != '\n') line.push_back('\n');
  if (w.sink) {
    w.sink(line);
  } else {
    WriteAll(line);
  }
}

void Exit() {
  std::fflush(stdout);
  ::_exit(1);
}

}  // namespace zel::log
