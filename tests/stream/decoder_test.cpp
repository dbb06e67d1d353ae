/*
 * Drives StreamDecoder over hand-built byte streams made with the Msg, Request, SplitRequest and
 * definition helpers, and decodes each input once per read size in kChunks, so every result must
 * not depend on where reads split. One decoder is used for all calls within each chunking, and
 * type definitions it receives stay with it, so the order of Decode calls inside each check lambda
 * is part of what is tested. Successful requests are checked field by field, failures by their
 * exact error text. Most failing inputs are followed by a good version request, proving the
 * decoder drops only the failing message and resumes at the next one.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <limits>

#include "peer.hpp"
#include "stream/stream.hpp"
#include "util.hpp"

namespace zel::stream {
namespace {

using namespace testing;  // NOLINT
using types::BasicValue;
using types::GetProcessBindingsArgs;
using types::ZelProc;

// Runs `check` once for each read size, with a decoder over `input` that
// knows the two request records.
template <class Check>
void ForEachChunking(const std::string& input, Check check) {
  // A fresh decoder per read size is needed because definitions received on one pass stay known,
  // and reading the same definitions again would fail as duplicates.
  for (size_t chunk : kChunks) {
    SCOPED_TRACE(::testing::Message() << "reads of " << chunk << " bytes");
    StreamDecoder dec(ChunkReader(input, chunk));
    // Registration has to precede Decode; otherwise request names fail with "name not registered".
    RegisterRequestTypes(dec);
    check(dec);
  }
}

// EXPECT rather than ASSERT lets a failed decode return a default ZelProc so the caller's later
// checks still run and report.
ZelProc MustDecode(StreamDecoder& dec) {
  ZelProc z;
  auto st = dec.Decode(z);
  EXPECT_TRUE(st) << st.error();
  return z;
}

std::string DecodeError(StreamDecoder& dec) {
  ZelProc z;
  auto st = dec.Decode(z);
  // An unexpected success yields "decoded " plus the name, so the mismatch against the expected
  // error shows what was read instead.
  return st ? "decoded " + z.name : st.error();
}

// Only the four fields the local record has are compared; extra fields sent by the peer must not
// affect them.
void ExpectBindings(const ZelProc& z, const GetProcessBindingsArgs& want) {
  EXPECT_EQ(z.name, BindingsName());
  auto* got = std::get_if<GetProcessBindingsArgs>(&z.content);
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(got->Pid, want.Pid);
  EXPECT_EQ(got->Ppid, want.Ppid);
  EXPECT_EQ(got->NameForLog, want.NameForLog);
  EXPECT_EQ(got->SortBinds, want.SortBinds);
}

void ExpectVersion(const ZelProc& z) {
  EXPECT_EQ(z.name, VersionName());
  EXPECT_TRUE(std::holds_alternative<types::GetVersionArgs>(z.content));
}

// The content of the bindings example: Pid 1234, Ppid 1, "ab", true.
const std::string kBindingsContent = X(R"(01 fe 09 a4 01 02 01 02 "ab" 01 01 00)");
// The version request split into its head with the definition of 65 and a second message with the
// content; appended after failing inputs to show the stream recovers.
const std::string kVersionSplit = SplitRequest(VersionName(), {VersionArgsDef(65)}, 65, X("00"));

TEST(Decoder, WorkedExampleRequests) {
  // The version request of the example, byte for byte as written there.
  const std::string first = Msg(X("10 00") + T(VersionName()) +
                                X(R"(ff 81 03 01 01 0e "GetVersionArgs" 01 ff 82 00 00 00)")) +
                            X("04 ff 82 01 00");
  // Pins the SplitRequest helper to the example's exact bytes, so the other tests built with it
  // rest on that encoding.
  ASSERT_EQ(first, kVersionSplit);
  const std::string input =
      first + Request(VersionName(), 65, X("00")) +
      SplitRequest(BindingsName(), {BindingsArgsDef(66)}, 66, kBindingsContent) +
      Request(BindingsName(), 66, kBindingsContent) + Msg(X("10 00 00"));
  ForEachChunking(input, [](StreamDecoder& dec) {
    ExpectVersion(MustDecode(dec));
    ExpectVersion(MustDecode(dec));
    ExpectBindings(MustDecode(dec), {1234, 1, "ab", true});
    ExpectBindings(MustDecode(dec), {1234, 1, "ab", true});
    ZelProc empty = MustDecode(dec);
    EXPECT_EQ(empty.name, "");
    EXPECT_TRUE(std::holds_alternative<std::monostate>(empty.content));
    // The end of the input, on every later call too.
    EXPECT_EQ(DecodeError(dec), "EOF");
    // Once the input is exhausted, each further call keeps returning "EOF" instead of some other
    // error.
    EXPECT_EQ(DecodeError(dec), "EOF");
  });
}

TEST(Decoder, DefinitionInsideTheEnvelopeMessage) {
  // A definition followed, in the same message, by a count that is dropped
  // and then the content.
  const std::string input = Msg(Head(BindingsName()) + BindingsArgsDef(70) + U(0) + I(70) +
                                U(kBindingsContent.size()) + kBindingsContent) +
                            // Top-level definitions may also precede a request.
                            Msg(VersionArgsDef(71)) + Request(VersionName(), 71, X("00"));
  // The bindings record comes from a definition carried inside its own request message, and 71
  // from a definition sent in a message of its own before the request.
  ForEachChunking(input, [](StreamDecoder& dec) {
    ExpectBindings(MustDecode(dec), {1234, 1, "ab", true});
    ExpectVersion(MustDecode(dec));
  });
}

// The peer's record holds fields of every kind the decoder can meet; all of them except Pid, Ppid,
// NameForLog and SortBinds must be skipped while the stream stays in step.
TEST(Decoder, PeerRecordsWithExtraFieldsOfEveryKind) {
  // Types the agent defines for fields that zel-proc's record lacks.
  const std::vector<std::string> defs = {
      RecordDef(65, "GetProcessBindingsArgs",
                {{"Inner", 66},     {"Pid", 2},   {"Items", 67}, {"Ppid", 2},  {"Labels", 68},
                 {"NameForLog", 6}, {"Pair", 69}, {"Any", 8},    {"Other", 8}, {"SortBinds", 1},
                 {"When", 70},      {"Tree", 71}, {"Ratio", 4},  {"Z", 7},     {"Count", 3},
                 {"Raw", 5},        {"Flag", 1},  {"Empty", 8},  {"Grid", 72}, {"Mapped", 73}}),
      RecordDef(66, "Inner", {{"A", 2}, {"B", 6}}),
      ListDef(67, "[]Inner", 66),
      MapDef(68, "map[string]int", 6, 2),
      ArrayDef(69, "[2]int", 2, 2),
      OwnDef(70, "time.Time", 4),
      RecordDef(71, "Node", {{"Val", 2}, {"Next", 71}}),
      ListDef(72, "[][]int", 74),
      MapDef(73, "map[int]Inner", 2, 66),
      ListDef(74, "[]int", 2),
  };
  // An Inner value: delta 1 to A with -3, delta 1 to B with "in", then 0 ends the record.
  const std::string inner = U(1) + I(-3) + U(1) + T("in") + U(0);
  // A nested envelope with a definition of its own in the middle of the
  // record, followed by a dropped count.
  auto otherEnvelope = [](int64_t id) {
    // The envelope defines its own type number, so each request passes a different id; defining
    // the same number twice would fail as a duplicate.
    return T("example.com/x.Thing") + RecordDef(id, "Thing", {{"Q", 6}}) + U(0) + I(id) + U(5) +
           U(1) + T("qq") + U(0);
  };
  auto content = [&](int64_t nestedId) {
    return U(1) + inner +                                           // Inner
           U(1) + I(1234) +                                         // Pid
           U(1) + U(2) + inner + U(0) +                             // Items: two records
           U(1) + I(1) +                                            // Ppid
           U(1) + U(2) + T("a") + I(1) + T("b") + I(-2) +           // Labels
           U(1) + T("ab") +                                         // NameForLog
           U(1) + U(2) + I(5) + I(6) +                              // Pair
           U(1) + T("int") + I(2) + U(2) + U(0) + I(7) +            // Any: an int
           U(1) + otherEnvelope(nestedId) +                         // Other
           U(1) + U(1) +                                            // SortBinds
           U(1) + T(X("01 02 03")) +                                // When
           U(1) + U(1) + I(1) + U(1) + U(1) + I(2) + U(0) + U(0) +  // Tree: two nodes
           U(1) + F(0.5) +                                          // Ratio
           U(1) + F(1) + F(-1) +                                    // Z
           U(1) + U(300) +                                          // Count
           U(1) + T(X("00 ff")) +                                   // Raw
           U(1) + U(1) +                                            // Flag
           U(1) + U(0) +                                            // Empty: an empty envelope
           U(1) + U(2) + U(1) + I(1) + U(0) +                       // Grid: [[1] []]
           U(1) + U(1) + I(3) + inner +                             // Mapped
           U(0);
  };
  // Both requests bind type 65 to the bindings record, so the trailing version split request,
  // which defines 65 again, must fail.
  const std::string input = SplitRequest(BindingsName(), defs, 65, content(80)) +
                            Request(BindingsName(), 65, content(81)) + kVersionSplit;
  ForEachChunking(input, [](StreamDecoder& dec) {
    ExpectBindings(MustDecode(dec), {1234, 1, "ab", true});
    ExpectBindings(MustDecode(dec), {1234, 1, "ab", true});
    // The agent's own number 65 stays bound to its bindings record; a second
    // definition of it is refused.
    EXPECT_EQ(DecodeError(dec), "duplicate type received: 65");
  });
}

// Missing fields leave the local defaults of 0, "" and false, whichever fields the peer's record
// has.
TEST(Decoder, RecordsLackingFieldsKeepZeroValues) {
  const std::string input =
      SplitRequest(BindingsName(), {RecordDef(65, "GetProcessBindingsArgs", {{"NameForLog", 6}})},
                   65, U(1) + T("sshd") + U(0)) +
      // A record that ends with the message rather than with 0.
      SplitRequest(BindingsName(),
                   {RecordDef(66, "GetProcessBindingsArgs", {{"Pid", 2}, {"SortBinds", 1}})}, 66,
                   U(1) + I(7) + U(1) + U(1)) +
      // Nothing present at all.
      Request(BindingsName(), 66, X("00"));
  ForEachChunking(input, [](StreamDecoder& dec) {
    ExpectBindings(MustDecode(dec), {0, 0, "sshd", false});
    ExpectBindings(MustDecode(dec), {7, 0, "", true});
    ExpectBindings(MustDecode(dec), {0, 0, "", false});
  });
}

// Each built-in name must decode from its wire type, must refuse the wrong wire type, and must
// leave the stream usable afterwards.
TEST(Decoder, BuiltinNames) {
  using C = std::complex<double>;
  const double big = std::numeric_limits<double>::max();
  struct Case {
    const char* name;
    int64_t wire;  // the wire type of the value, or of a list's elements
    bool list;
    std::string value;
    BasicValue::Value want;
  } cases[] = {
      {"int", 2, false, I(-5), int64_t{-5}},
      {"int8", 2, false, I(-128), int64_t{-128}},
      {"int16", 2, false, I(32767), int64_t{32767}},
      {"int32", 2, false, I(INT32_MIN), int64_t{INT32_MIN}},
      {"int64", 2, false, I(INT64_MIN), int64_t{INT64_MIN}},
      {"uint", 3, false, U(UINT64_MAX), uint64_t{UINT64_MAX}},
      {"uint8", 3, false, U(255), uint64_t{255}},
      {"uint16", 3, false, U(65535), uint64_t{65535}},
      {"uint32", 3, false, U(UINT32_MAX), uint64_t{UINT32_MAX}},
      {"uint64", 3, false, U(1), uint64_t{1}},
      {"uintptr", 3, false, U(4096), uint64_t{4096}},
      {"float32", 4, false, F(FLT_MAX), double{FLT_MAX}},
      {"float64", 4, false, F(big), big},
      {"complex64", 7, false, F(1.5) + F(-2), C(1.5, -2)},
      {"complex128", 7, false, F(0.1) + F(3), C(0.1, 3)},
      {"bool", 1, false, U(1), true},
      {"string", 6, false, T("hi"), std::string("hi")},
      {"[]uint8", 5, false, T(X("00 ff")), X("00 ff")},
      {"[]int", 2, true, U(2) + I(1) + I(-1), std::vector<int64_t>{1, -1}},
      {"[]int8", 2, true, U(2) + I(-128) + I(127), std::vector<int64_t>{-128, 127}},
      {"[]int16", 2, true, U(1) + I(-32768), std::vector<int64_t>{-32768}},
      {"[]int32", 2, true, U(1) + I(INT32_MAX), std::vector<int64_t>{INT32_MAX}},
      {"[]int64", 2, true, U(0), std::vector<int64_t>{}},
      {"[]uint", 3, true, U(1) + U(9), std::vector<uint64_t>{9}},
      {"[]uint16", 3, true, U(1) + U(65535), std::vector<uint64_t>{65535}},
      {"[]uint32", 3, true, U(1) + U(UINT32_MAX), std::vector<uint64_t>{UINT32_MAX}},
      {"[]uint64", 3, true, U(1) + U(UINT64_MAX), std::vector<uint64_t>{UINT64_MAX}},
      {"[]uintptr", 3, true, U(2) + U(0) + U(1), std::vector<uint64_t>{0, 1}},
      {"[]float32", 4, true, U(1) + F(-0.25), std::vector<double>{-0.25}},
      {"[]float64", 4, true, U(2) + F(1e300) + F(0), std::vector<double>{1e300, 0}},
      {"[]complex64", 7, true, U(1) + F(1) + F(2), std::vector<C>{C(1, 2)}},
      {"[]complex128", 7, true, U(1) + F(0) + F(-1), std::vector<C>{C(0, -1)}},
      {"[]bool", 1, true, U(3) + U(1) + U(0) + U(1), std::vector<bool>{true, false, true}},
      {"[]string", 6, true, U(2) + T("a") + T(""), std::vector<std::string>{"a", ""}},
  };
  ASSERT_EQ(std::size(cases), 34u);
  // Both counts are asserted so a built-in name added without a row, or a row without a name,
  // fails here.
  ASSERT_EQ(BuiltinNames().size(), 34u);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A leading delta 0 marks a non-record value; any other delta is the "non-zero delta for a
    // single value" error.
    const std::string content = U(0) + c.value;  // single-value form
    const std::string input =
        (c.list ? SplitRequest(c.name, {ListDef(80, "[]x", c.wire)}, 80, content)
                : Request(c.name, c.wire, content)) +
        // The same name from a wire type that does not fit it.
        Request(c.name, c.wire == 6 ? 5 : 6, content) + kVersionSplit;
    ForEachChunking(input, [&](StreamDecoder& dec) {
      ZelProc z = MustDecode(dec);
      EXPECT_EQ(z.name, c.name);
      auto* got = std::get_if<BasicValue>(&z.content);
      ASSERT_NE(got, nullptr);
      EXPECT_TRUE(got->value == c.want);
      // Only the first 25 characters, "type mismatch: local type", are compared, because the rest
      // of the text names types that differ per row.
      EXPECT_EQ(DecodeError(dec).substr(0, 25), "type mismatch: local type");
      ExpectVersion(MustDecode(dec));
    });
  }
}

// Failures that cost the rest of one message: the request after them is
// served. Every row's input is followed by a good version request.
TEST(Decoder, FailuresLoseOnlyTheirMessage) {
  // Defines 90 in a message of its own, so the rows that reuse it fail in the content and not in
  // the definition.
  const std::string bindingsDefs = Msg(BindingsArgsDef(90));
  struct Case {
    const char* what;
    std::string input;
    std::string error;
  } cases[] = {
      {"extra data after a top-level definition", Msg(RecordDef(80, "T", {}) + X("00")),
       "extra data in buffer"},
      {"integer count byte out of range", Msg(X("10 00 f7 00 00 00 00 00 00 00 00 00")),
       "unsigned integer out of range"},
      {"integer running past the message", Msg(X("10 00 fe 01")),
       "invalid data length: 2 bytes needed, 1 left"},
      {"integer missing", Msg(X("10")), "EOF"},
      {"empty message", Msg(""), "EOF"},
      {"definition of a predefined number", Msg(RecordDef(8, "T", {})),
       "duplicate type received: 8"},
      {"definition below 64", Msg(RecordDef(63, "T", {})), "duplicate type received: 63"},
      {"second definition of a number", Msg(RecordDef(80, "T", {})) + Msg(RecordDef(80, "T", {})),
       "duplicate type received: 80"},
      {"definition that defines no kind", Msg(I(-80) + U(0)),
       "type definition of 80 defines 0 kinds of type, not one"},
      {"definition that defines two kinds",
       Msg(I(-80) + U(2) + U(1) + Common("a", 80) + U(0) + U(1) + U(0) + U(0)),
       "type definition of 80 defines 2 kinds of type, not one"},
      {"definition field out of bounds", Msg(I(-80) + U(8) + U(0)),
       "field numbers out of bounds in a type definition"},
      {"top-level text", Msg(X("0c 00 01 61")),
       "a local envelope can only be read from an envelope; received string"},
      {"top-level record", Msg(RecordDef(80, "Rec", {})) + Msg(I(80) + U(0)),
       "a local envelope can only be read from an envelope; received Rec (type 80)"},
      {"single-value form broken", Msg(X("10 01 00")),
       "corrupted data: non-zero delta for a single value"},
      {"name longer than the message", Msg(X("10 00 05") + "ab"), "invalid type name length 5"},
      {"name length over 2^31", Msg(X("10 00 fc 80 00 00 01")),
       "invalid type name length 2147483649"},
      {"name too long", Request(std::string(1025, 'n'), 2, X("00 02")),
       "name too long (1025 bytes): \"nnnnnnnnnnnnnnnnnnnn\""},
      {"name too long, cut at 20 characters",
       Request("\xc3\xa9\xff" + std::string(1030, 'n'), 2, X("00 02")),
       "name too long (1033 bytes): \"\u00e9\\xffnnnnnnnnnnnnnnnnnn\""},
      {"name not registered", Request("example.com/x.Thing", 2, X("00 02")),
       "name not registered: \"example.com/x.Thing\""},
      {"undefined content type", Request(VersionName(), 99, X("00")), "undefined type number 99"},
      {"reserved content type", Request(VersionName(), 16, X("00")), "undefined type number 16"},
      {"content of the wrong kind", Request(VersionName(), 6, X("00 01 61")),
       "type mismatch: local type GetVersionArgs, received string"},
      {"record content from a list",
       SplitRequest(VersionName(), {ListDef(80, "[]int", 2)}, 80, X("00 00")),
       "type mismatch: local type GetVersionArgs, received []int (type 80)"},
      {"own-encoding content",
       SplitRequest(VersionName(), {OwnDef(80, "time.Time", 5)}, 80, X("00 00")),
       "type mismatch: local type GetVersionArgs, received time.Time (type 80)"},
      {"list of the wrong element kind",
       SplitRequest("[]string", {ListDef(80, "[]int", 2)}, 80, X("00 00")),
       "type mismatch: local type []string, received []int (type 80)"},
      {"empty field name",
       SplitRequest(BindingsName(), {RecordDef(80, "Args", {{"Pid", 2}, {"", 2}})}, 80, X("00")),
       "empty field name in record Args"},
      {"field of the wrong type",
       SplitRequest(BindingsName(), {RecordDef(80, "Args", {{"Pid", 6}})}, 80, X("00")),
       "wrong type for received field Args.Pid: local type int64, received string"},
      {"field names differing in case",
       SplitRequest(BindingsName(), {RecordDef(80, "Args", {{"pid", 2}})}, 80, X("00")),
       "no fields matched in record GetProcessBindingsArgs"},
      {"field delta past the last field",
       SplitRequest(BindingsName(), {BindingsArgsDef(80)}, 80, X("05 02 00")),
       "field numbers out of bounds in record GetProcessBindingsArgs"},
      {"huge field delta",
       bindingsDefs + Request(BindingsName(), 90, X("f8 ff ff ff ff ff ff ff ff")),
       "field numbers out of bounds in record GetProcessBindingsArgs"},
      {"text past the message", bindingsDefs + Request(BindingsName(), 90, X("03 09 61 00")),
       "invalid length 9: 2 bytes left"},
      {"list past the message", Request("[]uint8", 5, X("00 04 01 02")),
       "invalid length 4: 2 bytes left"},
      {"list elements past the message",
       SplitRequest("[]int", {ListDef(80, "[]int", 2)}, 80, X("00 05 02 04")),
       "invalid length: list of 5 elements runs past the end"},
      {"list with a huge count",
       SplitRequest("[]bool", {ListDef(80, "[]bool", 1)}, 80,
                    X("00 f8 ff ff ff ff ff ff ff ff 01")),
       "invalid length: list of 18446744073709551615 elements runs past the end"},
      {"int8 out of range", Request("int8", 2, X("00") + I(128)),
       "value 128 out of range for int8"},
      {"int16 out of range", Request("int16", 2, X("00") + I(-32769)),
       "value -32769 out of range for int16"},
      {"uint8 out of range", Request("uint8", 3, X("00") + U(256)),
       "value 256 out of range for uint8"},
      {"uint32 out of range", Request("uint32", 3, X("00") + U(uint64_t{1} << 32)),
       "value 4294967296 out of range for uint32"},
      {"float32 out of range", Request("float32", 4, X("00") + F(1e39)),
       "value 1e+39 out of range for float32"},
      {"complex64 out of range", Request("complex64", 7, X("00") + F(0) + F(-1e39)),
       "value -1e+39 out of range for complex64"},
      {"array of the wrong length",
       SplitRequest(
           BindingsName(),
           {RecordDef(80, "Args", {{"Pid", 2}, {"Pair", 81}}), ArrayDef(81, "[2]int", 2, 2)}, 80,
           X("01 02 01 03 02 04 06 00")),
       "length mismatch: array of 2 elements received with 3"},
      {"undefined type of a skipped field",
       SplitRequest(BindingsName(), {RecordDef(80, "Args", {{"Pid", 2}, {"X", 99}})}, 80,
                    X("02 00 00")),
       "undefined type number 99"},
      {"skipped map past the message",
       SplitRequest(
           BindingsName(),
           {RecordDef(80, "Args", {{"Pid", 2}, {"M", 81}}), MapDef(81, "map[int]int", 2, 2)}, 80,
           X("02 03 02 04")),
       "invalid length: 3 elements run past the end"},
  };
  // The appended request defines 65, which no row defines, so its success shows the failing row's
  // message was dropped and the next one read normally.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ForEachChunking(c.input + kVersionSplit, [&](StreamDecoder& dec) {
      EXPECT_EQ(DecodeError(dec), c.error);
      ExpectVersion(MustDecode(dec));
    });
  }
}

// A broken frame leaves no next message to resume from, so no version request follows; input
// ending between messages reads as "EOF", ending inside one as "unexpected EOF".
TEST(Decoder, FramingFailures) {
  struct Case {
    const char* what;
    std::string input;
    const char* error;
  } cases[] = {
      {"nothing at all", "", "EOF"},
      {"end inside a length", X("fe 01"), "unexpected EOF"},
      {"end inside a body", X("05 10 00"), "unexpected EOF"},
      {"end after a definition", Msg(RecordDef(80, "T", {})), "unexpected EOF"},
      {"end inside the split request", Msg(Head(VersionName()) + VersionArgsDef(65)),
       "unexpected EOF"},
      {"end before the split request's content", Msg(Head(VersionName())), "EOF"},
      {"length of 2^33", X("fb 02 00 00 00 00") + kVersionSplit, "invalid message length"},
      {"length count byte out of range", X("f7 00 00 00 00 00 00 00 00 00"),
       "unsigned integer out of range"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ForEachChunking(c.input, [&](StreamDecoder& dec) { EXPECT_EQ(DecodeError(dec), c.error); });
  }
}

// A definition is kept when the value that follows it fails, but is not kept when its own record
// fails.
TEST(Decoder, DefinitionsSurviveFailures) {
  // The definition in a failing request stays known to later requests.
  const std::string input = SplitRequest(BindingsName(), {BindingsArgsDef(65)}, 65, X("09 00")) +
                            Request(BindingsName(), 65, kBindingsContent) +
                            // A definition whose record fails is not stored: 66 can come again.
                            Msg(I(-66) + U(3) + U(1) + U(1) + X("09 61")) +
                            Msg(VersionArgsDef(66)) + Request(VersionName(), 66, X("00"));
  ForEachChunking(input, [](StreamDecoder& dec) {
    // Delta 9 passes the last of the record's fields, yet 65 stays defined for the next request.
    EXPECT_EQ(DecodeError(dec), "field numbers out of bounds in record GetProcessBindingsArgs");
    ExpectBindings(MustDecode(dec), {1234, 1, "ab", true});
    // Definition 66 breaks at its text length of 9 with one byte left, so 66 stays free for the
    // version definition that follows.
    EXPECT_EQ(DecodeError(dec), "invalid length 9: 1 bytes left");
    ExpectVersion(MustDecode(dec));
  });
}

TEST(Decoder, NestingDepthIsCapped) {
  // A recursive record sent as an extra field, nested `levels` deep.
  auto nested = [](int levels) {
    // Each level: delta 1 to Next, the inner node, then the end; innermost a
    // node without a successor.
    std::string node = std::string(levels, '\x01') + U(0) + std::string(levels, '\x00');
    const std::vector<std::string> defs = {
        RecordDef(80, "GetProcessBindingsArgs", {{"Pid", 2}, {"Tree", 81}}),
        RecordDef(81, "Node", {{"Next", 81}})};
    return SplitRequest(BindingsName(), defs, 80, U(1) + I(5) + U(1) + node + U(0));
  };
  // A list type whose elements are lists of its own type.
  auto lists = [](int levels) {
    // Each 01 is a list count of one holding the next list, and the final 0 is an empty list.
    std::string v = std::string(levels, '\x01') + U(0);  // lists of one list, then an empty one
    const std::vector<std::string> defs = {
        RecordDef(80, "GetProcessBindingsArgs", {{"Pid", 2}, {"L", 81}}), ListDef(81, "T", 81)};
    return SplitRequest(BindingsName(), defs, 80, U(1) + I(5) + U(1) + v + U(0));
  };
  const std::string tooDeep = "values nested more than 100 deep";
  // Unary plus turns the captureless lambdas into function pointers, so both fit one initializer
  // list.
  for (auto make : {+nested, +lists}) {
    ForEachChunking(make(98) + kVersionSplit, [](StreamDecoder& dec) {
      ExpectBindings(MustDecode(dec), {5, 0, "", false});
      ExpectVersion(MustDecode(dec));
    });
    // 98 levels decode and 99 fail, so any change to how depth is counted moves this boundary.
    ForEachChunking(make(99) + kVersionSplit, [&](StreamDecoder& dec) {
      EXPECT_EQ(DecodeError(dec), tooDeep);
      ExpectVersion(MustDecode(dec));
    });
    // A very deep input with nothing after it must still end in the depth error.
    ForEachChunking(make(100000),
                    [&](StreamDecoder& dec) { EXPECT_EQ(DecodeError(dec), tooDeep); });
  }
}

// DecodeAnswer reads answers without registration; the third message holds only a version value,
// which decodes with the definition carried by the first.
TEST(Decoder, AnswersOnThePeersSide) {
  const std::string version = X(R"(3d ff 81 03 01 01 12 "GetVersionResponse" 01 ff 82 00
      01 02 01 07 "Version" 01 0c 00 01 0c "BuildVersion" 01 0c 00 00 00
      0f ff 82 01 07 "1.9.124" 01 01 78 00)");
  const std::string bindings =
      X(R"(40 ff 83 03 01 01 1a "GetProcessBindingsResponse" 01 ff 84 00 01 02
           01 04 "Bind" 01 ff 86 00 01 09 "Namespace" 01 0c 00 00 00)") +
      X(R"(16 ff 85 02 01 01 08 "[]string" 01 ff 86 00 01 0c 00 00)") +
      X(R"(1c ff 84 01 02 0c "127.0.0.1:80" 00 01 07 "HN=0123" 00)");
  for (size_t chunk : kChunks) {
    SCOPED_TRACE(chunk);
    StreamDecoder dec(
        ChunkReader(version + bindings + X("0f ff 82 01 07 \"1.9.124\" 01 01 78 00"), chunk));
    for (int i = 0; i < 2; ++i) {
      types::GetVersionResponse v;
      // The loop decodes version, bindings, then version again and breaks, so the final bindings
      // decode finds the input exhausted.
      ASSERT_TRUE(dec.DecodeAnswer(v));
      EXPECT_EQ(v.Version, "1.9.124");
      EXPECT_EQ(v.BuildVersion, "x");
      if (i == 1) break;
      types::GetProcessBindingsResponse b;
      auto st = dec.DecodeAnswer(b);
      ASSERT_TRUE(st) << st.error();
      EXPECT_EQ(b.Bind, (std::vector<std::string>{"127.0.0.1:80", ""}));
      EXPECT_EQ(b.Namespace, "HN=0123");
    }
    types::GetProcessBindingsResponse b;
    auto st = dec.DecodeAnswer(b);
    EXPECT_EQ(st.error(), "EOF");
  }
}

// Encoder output is decoded with the same decoder, requests through Decode and the answer through
// DecodeAnswer, so both sides must agree on every numbering.
TEST(Decoder, RoundTripThroughTheEncoder) {
  std::string wire;
  StreamEncoder enc([&](const char* d, size_t n) -> text::Status {
    wire.append(d, n);
    return {};
  });
  ASSERT_TRUE(enc.EncodeRequest({VersionName(), types::GetVersionArgs{}}));
  ASSERT_TRUE(enc.EncodeRequest({BindingsName(), GetProcessBindingsArgs{-3, 1, "", true}}));
  ASSERT_TRUE(enc.EncodeRequest({"[]string", BasicValue{std::vector<std::string>{"", "z"}}}));
  ASSERT_TRUE(enc.EncodeRequest({"complex64", BasicValue{std::complex<double>(1, 2)}}));
  ASSERT_TRUE(enc.Encode(types::GetProcessBindingsResponse{{"a"}, "b"}));
  // An int8 name with text content is refused, because the value does not fit the name.
  EXPECT_EQ(enc.EncodeRequest({"int8", BasicValue{std::string("x")}}).error(),
            "value does not match its type int8");
  ForEachChunking(wire, [](StreamDecoder& dec) {
    ExpectVersion(MustDecode(dec));
    ExpectBindings(MustDecode(dec), {-3, 1, "", true});
    ZelProc z = MustDecode(dec);
    EXPECT_TRUE(std::get<BasicValue>(z.content).value ==
                BasicValue::Value(std::vector<std::string>{"", "z"}));
    z = MustDecode(dec);
    EXPECT_TRUE(std::get<BasicValue>(z.content).value ==
                BasicValue::Value(std::complex<double>(1, 2)));
    types::GetProcessBindingsResponse b;
    ASSERT_TRUE(dec.DecodeAnswer(b));
    EXPECT_EQ(b.Bind, std::vector<std::string>{"a"});
    EXPECT_EQ(b.Namespace, "b");
  });
}

// The reader's error text comes back from Decode unchanged.
TEST(Decoder, ReadFailuresCarryTheSystemText) {
  StreamDecoder dec(
      [](char*, size_t) -> text::Result<size_t> { return text::Error("Input/output error"); });
  EXPECT_EQ(DecodeError(dec), "Input/output error");
}

}  // namespace
}  // namespace zel::stream

namespace zel::stream {
namespace {

// A name bound to one type cannot later be bound to another, and one record type cannot be
// registered under two different names; either aborts with the name in the message.
TEST(DecoderDeathTest, RegisteringANameOrRecordTwiceDifferentlyAborts) {
  auto reader = testing::ChunkReader("", 1);
  EXPECT_DEATH(
      {
        StreamDecoder dec(reader);
        dec.RegisterRequestType<types::GetVersionArgs>("int");
      },
      "int registered twice differently");
  EXPECT_DEATH(
      {
        StreamDecoder dec(reader);
        dec.RegisterRequestType<types::GetVersionArgs>("a.GetVersionArgs");
        dec.RegisterRequestType<types::GetVersionArgs>("b.GetVersionArgs");
      },
      "b.GetVersionArgs registered twice differently");
  // The same binding again is harmless.
  StreamDecoder dec(reader);
  RegisterRequestTypes(dec);
  // Registering the identical set of bindings a second time must not abort.
  RegisterRequestTypes(dec);
}

}  // namespace
}  // namespace zel::stream
