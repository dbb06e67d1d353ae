/*
 * Parses version texts into three numeric components and orders versions by comparing zero-padded
 * text. NewGeneric reads leniently through toArrGeneric and stores a rebuilt "a.b.c" text. Compare
 * pads both sides through Padded, which rereads the stored text strictly with toArr.
 */
#include "version/version.hpp"

#include <charconv>

#include "text/format.hpp"

namespace zel::version {
namespace {

// A component: optional sign, base-10 digits fitting 32 bits, value 0..9999.
bool readComponent(std::string_view s, int64_t& out) {
  if (s.empty()) return false;
  bool neg = false;
  if (s[0] == '+' || s[0] == '-') {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return false;
  int64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
    if (v > 0x80000000LL) return false;  // beyond 32 bits either way
  }
  if (neg) v = -v;
  if (v > 0x7fffffffLL) return false;
  // Negative values fail here, so a '-' sign passes only as "-0", which reads as 0.
  if (v < 0 || v > 9999) return false;
  out = v;
  return true;
}

std::vector<std::string_view> splitDots(std::string_view s) {
  std::vector<std::string_view> out;
  size_t start = 0;
  for (;;) {
    size_t dot = s.find('.', start);
    if (dot == std::string_view::npos) {
      out.push_back(s.substr(start));
      return out;
    }
    out.push_back(s.substr(start, dot - start));
    start = dot + 1;
  }
}

text::Unexpected invalid(std::string_view s) {
  return text::Error("invalid version string '" + std::string(s) + "'");
}

}  // namespace

bool nonDigitOrDot(char32_t c) { return !((c >= '0' && c <= '9') || c == '.'); }

Parsed toArrGeneric(std::string_view text) {
  size_t cut = 0;
  while (cut < text.size() && !nonDigitOrDot(static_cast<unsigned char>(text[cut]))) ++cut;
  std::string_view kept = text.substr(0, cut);
  Parsed p;
  auto pieces = splitDots(kept);
  // Pieces past the third are ignored, and a missing minor or patch stays 0; an empty piece, as in
  // "5..1", fails the whole text.
  for (size_t i = 0; i < pieces.size() && i < 3; ++i) {
    int64_t v = 0;
    if (!readComponent(pieces[i], v)) {
      p.status = invalid(kept);
      return p;
    }
    p.parts[i] = v;
  }
  return p;
}

Parsed toArr(std::string_view text) {
  Parsed p;
  auto pieces = splitDots(text);
  // Two or four pieces are rejected outright, so "1.2" is invalid here even though NewGeneric
  // accepts it.
  if (pieces.size() != 3) {
    p.status = invalid(text);
    return p;
  }
  for (size_t i = 0; i < 3; ++i) {
    int64_t v = 0;
    if (!readComponent(pieces[i], v)) {
      p.status = invalid(text);
      return p;
    }
    p.parts[i] = v;
  }
  return p;
}

text::Result<Version> NewGeneric(std::string_view text) {
  Parsed p = toArrGeneric(text);
  if (!p.status) return text::Error(p.status.error());
  // Reformatting the parsed numbers normalises the text, so "5.07.1" is stored as "5.7.1".
  return Version(text::Format("%d.%d.%d", p.parts[0], p.parts[1], p.parts[2]));
}

std::string Version::Padded(const std::vector<int>& widths) const {
  int width = 4;
  if (!widths.empty() && widths[0] >= 1) width = widths[0];
  // The doubled percents survive as literals, so width 4 builds "%04d.%04d.%04d" and "1.2.3" pads
  // to "0001.0002.0003".
  std::string format = text::Format("%%0%dd.%%0%dd.%%0%dd", width, width, width);
  Parsed p = toArr(v_);  // an invalid text keeps what was read before the fault
  return text::Format(format, p.parts[0], p.parts[1], p.parts[2]);
}

int Compare(const Version& a, const Version& b) {
  // Padded uses width 4, which fits any component up to 9999, so byte order of the equal-length
  // texts matches numeric order: "1.10.0" against "1.9.0" compares "0001.0010.0000" with
  // "0001.0009.0000" and yields 1.
  std::string pa = a.Padded(), pb = b.Padded();
  if (pa > pb) return 1;
  if (pa == pb) return 0;
  return -1;
}

}  // namespace zel::version
