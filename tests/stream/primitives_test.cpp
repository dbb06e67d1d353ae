/*
 * Pins the byte layout of the stream primitives (unsigned and signed integers, floats and counted
 * texts) with tables of values and their expected hex. Each value is also read back to check the
 * round trip, and for unsigned values that the read position lands exactly at the end. Malformed
 * and truncated inputs must produce specific error texts. One test shows that the reader accepts a
 * non-minimal encoding with a leading zero byte.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "stream/stream.hpp"
#include "util.hpp"

namespace zel::stream {
namespace {

using testing::Hex;
using testing::X;

// Values below 128 take one byte. Larger ones are a lead byte holding minus the count of
// big-endian bytes that follow, then those bytes. For example, 256 needs two bytes, so it is fe
// (-2) followed by 01 00.
TEST(Primitives, UnsignedIntegers) {
  struct Case {
    uint64_t v;
    const char* bytes;
  } cases[] = {
      {0, "00"},
      {1, "01"},
      {127, "7f"},
      {128, "ff 80"},
      {255, "ff ff"},
      {256, "fe 01 00"},
      {65535, "fe ff ff"},
      {65536, "fd 01 00 00"},
      {uint64_t{1} << 33, "fb 02 00 00 00 00"},
      {std::numeric_limits<uint64_t>::max(), "f8 ff ff ff ff ff ff ff ff"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.v);
    std::string out;
    AppendUint(out, c.v);
    EXPECT_EQ(Hex(out), Hex(X(c.bytes)));
    size_t pos = 0;
    auto back = ReadUint(out, pos);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, c.v);
    EXPECT_EQ(pos, out.size());
  }
}

// Signed values are zigzag-folded before the unsigned encoding: n >= 0 becomes 2n and negative n
// becomes 2(-n)-1. So -65 becomes 129 = 0x81, written ff 81, and 64 becomes 128, written ff 80.
TEST(Primitives, SignedIntegers) {
  struct Case {
    int64_t v;
    const char* bytes;
  } cases[] = {
      {0, "00"},
      {1, "02"},
      {-1, "01"},
      {6, "0c"},
      {8, "10"},
      {-8, "0f"},
      {63, "7e"},
      {-64, "7f"},
      {64, "ff 80"},
      {65, "ff 82"},
      {-65, "ff 81"},
      {1234, "fe 09 a4"},
      {std::numeric_limits<int64_t>::max(), "f8 ff ff ff ff ff ff ff fe"},
      {std::numeric_limits<int64_t>::min(), "f8 ff ff ff ff ff ff ff ff"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.v);
    std::string out;
    AppendInt(out, c.v);
    EXPECT_EQ(Hex(out), Hex(X(c.bytes)));
    size_t pos = 0;
    auto back = ReadInt(out, pos);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, c.v);
  }
}

// The byte reversal moves the mantissa's zero bytes to the high end, where the unsigned encoding
// drops them. 2.0 reverses to 0x40, which is below 128 and so fits in one byte.
TEST(Primitives, FloatsAreByteReversedBitPatterns) {
  struct Case {
    double v;
    const char* bytes;
  } cases[] = {
      {0.0, "00"},
      {1.0, "fe f0 3f"},  // 3ff0000000000000 reversed
      {2.0, "40"},        // 4000000000000000 reversed
      {-2.0, "ff c0"},
      {17.0, "fe 31 40"},  // 4031000000000000
      {0.1, "f8 9a 99 99 99 99 99 b9 3f"},
      {std::numeric_limits<double>::infinity(), "fe f0 7f"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.v);
    std::string out;
    AppendFloat(out, c.v);
    EXPECT_EQ(Hex(out), Hex(X(c.bytes)));
    size_t pos = 0;
    auto back = ReadFloat(out, pos);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, c.v);
  }
}

// A text is its byte count as an unsigned integer followed by the raw bytes; embedded NUL bytes
// are carried unchanged.
TEST(Primitives, Texts) {
  struct Case {
    std::string v;
    const char* bytes;
  } cases[] = {
      {"", "00"},
      {"x", "01 78"},
      {"1.9.124", "07 \"1.9.124\""},
      {std::string("a\0b", 3), "03 61 00 62"},
  };
  for (const auto& c : cases) {
    std::string out;
    AppendBytes(out, c.v);
    EXPECT_EQ(Hex(out), Hex(X(c.bytes)));
    size_t pos = 0;
    auto back = ReadBytes(out, pos);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, c.v);
  }
  // 200 is above 127, so the count uses the two-byte form: ff (-1, meaning one byte follows), then
  // c8, which is 200.
  std::string long_(200, 'z');
  std::string out;
  AppendBytes(out, long_);
  EXPECT_EQ(Hex(out.substr(0, 2)), "ff c8");
}

// ReadInt shares the unsigned layout, so each malformed input must fail with the same text through
// both readers. The lead bytes 80 and f7 ask for 128 and 9 following bytes, both more than eight,
// so they are out of range. The lead bytes fe and f8 ask for 2 and 8 bytes that are not all
// present.
TEST(Primitives, ReadFailures) {
  struct Case {
    const char* bytes;
    const char* error;
  } cases[] = {
      {"", "EOF"},
      {"80", "unsigned integer out of range"},
      {"f7 01 02 03 04 05 06 07 08 09", "unsigned integer out of range"},
      {"fe 01", "invalid data length: 2 bytes needed, 1 left"},
      {"f8", "invalid data length: 8 bytes needed, 0 left"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    std::string in = X(c.bytes);
    size_t pos = 0;
    auto u = ReadUint(in, pos);
    ASSERT_FALSE(u);
    EXPECT_EQ(u.error(), c.error);
    pos = 0;
    auto i = ReadInt(in, pos);
    ASSERT_FALSE(i);
    EXPECT_EQ(i.error(), c.error);
  }
  // The count says 5, but only two bytes follow it.
  std::string text = X("05 61 62");
  size_t pos = 0;
  auto s = ReadBytes(text, pos);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error(), "invalid length 5: 2 bytes left");
}

// The encoder would write 5 as the single byte 05, but the reader still accepts this longer form
// with a leading zero byte.
TEST(Primitives, LeadingZeroBytesAreRead) {
  std::string in = X("fe 00 05");
  size_t pos = 0;
  auto u = ReadUint(in, pos);
  ASSERT_TRUE(u);
  EXPECT_EQ(*u, 5u);
}

}  // namespace
}  // namespace zel::stream
