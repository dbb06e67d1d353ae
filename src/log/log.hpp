// Levelled diagnostic log on standard error.
#pragma once

#include <cstdint>
#include <functional>
#include <source_location>
#include <string>
#include <string_view>

#include "text/format.hpp"

namespace zel::log {

using LogLevel = intptr_t;

inline constexpr LogLevel DISABLED = 0;
inline constexpr LogLevel FATAL = 1;
inline constexpr LogLevel ERROR = 2;
inline constexpr LogLevel WARN = 3;
inline constexpr LogLevel INFO = 4;
inline constexpr LogLevel VERBOSE = 5;
inline constexpr LogLevel DEBUG = 6;
inline constexpr LogLevel SOURCE = 7;

// The level's name ("DISABLED" ... "SOURCE"); only 0..7 are valid.
std::string_view String(LogLevel level);

// Clamps to 0..7; 7 turns source positions on and stores DEBUG.
void SetLevel(LogLevel level);
void SetPrefix(std::string prefix);
// Read without the lock.
LogLevel CurrentLevel();

// Where finished lines go; standard error by default. For tests.
void SetSinkForTest(std::function<void(std::string_view)> sink);

// Writes one message of the given level if the current level allows it.
void Output(LogLevel level, const std::string& text, const std::source_location& loc);
[[noreturn]] void Exit();

// A format text that remembers where it was written.
struct Fmt {
  template <class S>
  Fmt(const S& s, std::source_location l = std::source_location::current())  // NOLINT
      : format(s), loc(l) {}
  std::string_view format;
  std::source_location loc;
};

template <class... A>
void Debugf(Fmt f, const A&... args) {
  if (CurrentLevel() >= DEBUG) Output(DEBUG, text::Format(f.format, args...), f.loc);
}

template <class... A>
void Warnf(Fmt f, const A&... args) {
  if (CurrentLevel() >= WARN) Output(WARN, text::Format(f.format, args...), f.loc);
}

// The line-joining operations take their caller's position through a
// deduction guide, since a defaulted argument cannot follow a pack.
template <class... A>
struct Debugln {
  Debugln(const A&... args, std::source_location l = std::source_location::current()) {
    if (CurrentLevel() >= DEBUG) Output(DEBUG, text::Sprintln({text::Arg(args)...}), l);
  }
};
template <class... A>
Debugln(const A&...) -> Debugln<A...>;

template <class... A>
struct Warnln {
  Warnln(const A&... args, std::source_location l = std::source_location::current()) {
    if (CurrentLevel() >= WARN) Output(WARN, text::Sprintln({text::Arg(args)...}), l);
  }
};
template <class... A>
Warnln(const A&...) -> Warnln<A...>;

template <class... A>
struct Writeln {
  Writeln(LogLevel level, const A&... args,
          std::source_location l = std::source_location::current()) {
    if (CurrentLevel() >= level) Output(level, text::Sprintln({text::Arg(args)...}), l);
  }
};
template <class... A>
Writeln(LogLevel, const A&...) -> Writeln<A...>;

template <class... A>
struct Fatal {
  [[noreturn]] Fatal(const A&... args, std::source_location l = std::source_location::current()) {
    if (CurrentLevel() >= FATAL) Output(FATAL, text::Sprint({text::Arg(args)...}), l);
    Exit();
  }
};
template <class... A>
Fatal(const A&...) -> Fatal<A...>;

template <class... A>
struct Fatalln {
  [[noreturn]] Fatalln(const A&... args,
                       std::source_location l = std::source_location::current()) {
    if (CurrentLevel() >= FATAL) Output(FATAL, text::Sprintln({text::Arg(args)...}), l);
    Exit();
  }
};
template <class... A>
Fatalln(const A&...) -> Fatalln<A...>;

}  // namespace zel::log
