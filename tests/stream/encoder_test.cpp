#include <gtest/gtest.h>

#include "stream/stream.hpp"
#include "util.hpp"

namespace zel::stream {
namespace {

using testing::Hex;
using testing::Sink;
using testing::X;

// The worked example: the version answer's definition, then its value.
const std::string kVersionDefinition = X(R"(3d ff 81 03 01 01 12 "GetVersionResponse" 01 ff 82 00
    01 02 01 07 "Version" 01 0c 00 01 0c "BuildVersion" 01 0c 00 00 00)");
const std::string kVersionValue = X(R"(0f ff 82 01 07 "1.9.124" 01 01 78 00)");

// The bindings answer numbered first: record 65, its list type 66.
const std::string kBindingsDefinitions =
    X(R"(40 ff 81 03 01 01 1a "GetProcessBindingsResponse" 01 ff 82 00 01 02
         01 04 "Bind" 01 ff 84 00 01 09 "Namespace" 01 0c 00 00 00)") +
    X(R"(16 ff 83 02 01 01 08 "[]string" 01 ff 84 00 01 0c 00 00)");
const std::string kBindingsValue = X(R"(12 ff 82 01 01 0c "127.0.0.1:80" 00)");

const types::GetVersionResponse kVersion{"1.9.124", "x"};
const types::GetProcessBindingsResponse kBindings{{"127.0.0.1:80"}, ""};

TEST(Encoder, VersionAnswerWorkedExample) {
  Sink sink;
  StreamEncoder enc(sink.Fn());
  ASSERT_TRUE(enc.Encode(kVersion));
  ASSERT_EQ(sink.writes.size(), 2u);  // each message in one write
  EXPECT_EQ(Hex(sink.writes[0]), Hex(kVersionDefinition));
  EXPECT_EQ(Hex(sink.writes[1]), Hex(kVersionValue));

  // Later answers of the same type carry no definition.
  ASSERT_TRUE(enc.Encode(kVersion));
  ASSERT_EQ(sink.writes.size(), 3u);
  EXPECT_EQ(Hex(sink.writes[2]), Hex(kVersionValue));
}

TEST(Encoder, BindingsAnswerWorkedExample) {
  Sink sink;
  StreamEncoder enc(sink.Fn());
  ASSERT_TRUE(enc.Encode(kBindings));
  ASSERT_EQ(sink.writes.size(), 3u);
  EXPECT_EQ(Hex(sink.All()), Hex(kBindingsDefinitions + kBindingsValue));
}

TEST(Encoder, NumbersFollowFirstUse) {
  // Version first: 65, then the bindings record 66 and its list 67.
  Sink a;
  StreamEncoder versionFirst(a.Fn());
  ASSERT_TRUE(versionFirst.Encode(kVersion));
  ASSERT_TRUE(versionFirst.Encode(kBindings));
  ASSERT_EQ(a.writes.size(), 5u);
  EXPECT_EQ(Hex(a.writes[2].substr(0, 3)), "40 ff 83");  // -66
  EXPECT_EQ(Hex(a.writes[3].substr(0, 3)), "16 ff 85");  // -67
  EXPECT_EQ(Hex(a.writes[4].substr(0, 3)), "12 ff 84");  // 66

  // Bindings first: the version answer becomes 67.
  Sink b;
  StreamEncoder bindingsFirst(b.Fn());
  ASSERT_TRUE(bindingsFirst.Encode(kBindings));
  ASSERT_TRUE(bindingsFirst.Encode(kVersion));
  ASSERT_EQ(b.writes.size(), 5u);
  std::string def = kVersionDefinition;
  def[1] = '\xff', def[2] = '\x85';  // -67
  def[27] = '\x86';                  // 67 in the common part
  EXPECT_EQ(Hex(b.writes[3]), Hex(def));
  std::string value = kVersionValue;
  value[2] = '\x86';
  EXPECT_EQ(Hex(b.writes[4]), Hex(value));
}

TEST(Encoder, ZeroFieldsAreLeftOut) {
  struct Case {
    types::GetProcessBindingsResponse resp;
    const char* value;
  } cases[] = {
      {{}, "03 ff 82 00"},                                 // all zero: just the number and 00
      {{{""}, ""}, "06 ff 82 01 01 00 00"},                // an empty text in a list is sent
      {{{}, "HN=0123"}, "0c ff 82 02 07 \"HN=0123\" 00"},  // delta 2 skips Bind
      {{{"a", "b"}, "LX=c"}, "0f ff 82 01 02 01 61 01 62 01 04 \"LX=c\" 00"},
  };
  for (const auto& c : cases) {
    Sink sink;
    StreamEncoder enc(sink.Fn());
    ASSERT_TRUE(enc.Encode(c.resp));
    ASSERT_EQ(sink.writes.size(), 3u);
    EXPECT_EQ(Hex(sink.writes[2]), Hex(X(c.value)));
  }
}

TEST(Encoder, FailedWriteKeepsEarlierDefinitions) {
  std::vector<std::string> writes;
  int failAt = 1;  // the second write fails
  StreamEncoder enc([&](const char* d, size_t n) -> text::Status {
    if (static_cast<int>(writes.size()) == failAt) {
      failAt = -1;
      return text::Error("Broken pipe");
    }
    writes.emplace_back(d, n);
    return {};
  });
  auto st = enc.Encode(kBindings);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error(), "Broken pipe");
  ASSERT_EQ(writes.size(), 1u);  // the record's definition only
  // The next call sends the definition that failed, then the value; the
  // record's definition is not repeated.
  ASSERT_TRUE(enc.Encode(kBindings));
  ASSERT_EQ(writes.size(), 3u);
  EXPECT_EQ(Hex(writes[0] + writes[1] + writes[2]), Hex(kBindingsDefinitions + kBindingsValue));
}

TEST(Encoder, RequestsInThePeersForm) {
  const std::string name = types::RegisteredName("GetVersionArgs");
  Sink sink;
  StreamEncoder enc(sink.Fn());
  types::ZelProc req{name, types::GetVersionArgs{}};
  ASSERT_TRUE(enc.EncodeRequest(req));
  ASSERT_TRUE(enc.EncodeRequest(req));
  const std::string head = X("10 00") + testing::T(name);
  const std::string def = X(R"(ff 81 03 01 01 0e "GetVersionArgs" 01 ff 82 00 00 00)");
  ASSERT_EQ(sink.writes.size(), 3u);
  EXPECT_EQ(Hex(sink.writes[0]), Hex(testing::Msg(head + def)));
  EXPECT_EQ(Hex(sink.writes[1]), Hex(X("04 ff 82 01 00")));
  EXPECT_EQ(Hex(sink.writes[2]), Hex(testing::Msg(head + X("ff 82 01 00"))));

  // The bindings content of the example, numbered 66 on this stream.
  types::GetProcessBindingsArgs args{1234, 1, "ab", true};
  ASSERT_TRUE(enc.EncodeRequest({types::RegisteredName("GetProcessBindingsArgs"), args}));
  ASSERT_EQ(sink.writes.size(), 5u);
  EXPECT_EQ(Hex(sink.writes[4]),
            Hex(testing::Msg(X("ff 84 0d 01 fe 09 a4 01 02 01 02 \"ab\" 01 01 00"))));

  ASSERT_TRUE(enc.EncodeRequest({}));
  EXPECT_EQ(Hex(sink.writes.back()), "03 10 00 00");
}

}  // namespace
}  // namespace zel::stream
