// Helpers for writing stream bytes by hand in tests.
#pragma once

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "stream/stream.hpp"
#include "support/support.hpp"

namespace zel::stream::testing {

// Bytes from hexadecimal pairs and "quoted" texts separated by blanks:
// X(R"(0f ff 82 01 07 "1.9.124")").
inline std::string X(std::string_view spec) {
  std::string out;
  size_t i = 0;
  while (i < spec.size()) {
    char c = spec[i];
    if (std::isspace(static_cast<unsigned char>(c))) {
      ++i;
    } else if (c == '"') {
      size_t end = spec.find('"', i + 1);
      if (end == std::string_view::npos) throw std::invalid_argument("unterminated text");
      out.append(spec.substr(i + 1, end - i - 1));
      i = end + 1;
    } else {
      if (i + 1 >= spec.size()) throw std::invalid_argument("odd hex digits");
      out.push_back(static_cast<char>(std::stoi(std::string(spec.substr(i, 2)), nullptr, 16)));
      i += 2;
    }
  }
  return out;
}

inline std::string U(uint64_t v) {
  std::string s;
  AppendUint(s, v);
  return s;
}
inline std::string I(int64_t v) {
  std::string s;
  AppendInt(s, v);
  return s;
}
// A text with its count.
inline std::string T(std::string_view v) {
  std::string s;
  AppendBytes(s, v);
  return s;
}
// A message: the body's count, then the body.
inline std::string Msg(const std::string& body) { return U(body.size()) + body; }

// Reads `data` at most `chunk` bytes at a time, then reports the end.
inline ReadFn ChunkReader(std::string data, size_t chunk) {
  auto pos = std::make_shared<size_t>(0);
  return [data = std::move(data), chunk, pos](char* buf, size_t cap) -> text::Result<size_t> {
    size_t n = std::min({chunk, cap, data.size() - *pos});
    std::memcpy(buf, data.data() + *pos, n);
    *pos += n;
    return n;
  };
}

// The read sizes that every stream is fed through.
inline constexpr size_t kChunks[] = {1, 2, 3, 7, 4096};

// A writer that keeps every write as one element.
struct Sink {
  std::vector<std::string> writes;
  WriteFn Fn() {
    return [this](const char* d, size_t n) -> text::Status {
      writes.emplace_back(d, n);
      return {};
    };
  }
  std::string All() const {
    std::string s;
    for (const auto& w : writes) s += w;
    return s;
  }
};

using zel::testing::Hex;

}  // namespace zel::stream::testing
