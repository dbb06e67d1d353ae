// The self-describing binary message stream between zel-proc and the agent.
//
// A stream is a sequence of messages, each its body's byte count followed by
// the body. Before the first value of a record or list type the sender
// defines the type (its name and, for a record, the names and types of its
// fields); values then carry field numbers only, which the receiver maps to
// its own fields by name. Each direction numbers its own types.
//
// StreamEncoder writes zel-proc's answers (and, for the query tool and tests,
// requests the way the agent writes them); StreamDecoder reads requests (and,
// for the query tool and tests, answers).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "text/result.hpp"
#include "zel-proc/types/types.hpp"

namespace zel::stream {

// Reads at most `cap` bytes into `buf`; 0 means the end of the input.
using ReadFn = std::function<text::Result<size_t>(char* buf, size_t cap)>;
// Writes all `n` bytes or fails.
using WriteFn = std::function<text::Status(const char* data, size_t n)>;

// read(2) on `fd`, retried on EINTR; failures carry the system's text.
ReadFn FdReader(int fd);
// write(2) of everything on `fd`, retried on EINTR and short writes.
WriteFn FdWriter(int fd);

// Message bodies must be shorter than this (8 GiB), in both directions.
inline constexpr uint64_t kMaxMessageLength = uint64_t{1} << 33;
// How deeply values may nest inside one another (records in records, lists
// of lists, envelopes inside records, ...) before reading gives up.
inline constexpr int kMaxDepth = 100;
// Registered names in envelopes longer than this are refused.
inline constexpr size_t kMaxNameLength = 1024;

// Well-known type numbers, the same on both sides.
inline constexpr int64_t kBoolId = 1;
inline constexpr int64_t kIntId = 2;
inline constexpr int64_t kUintId = 3;
inline constexpr int64_t kFloatId = 4;
inline constexpr int64_t kBytesId = 5;
inline constexpr int64_t kStringId = 6;
inline constexpr int64_t kComplexId = 7;
inline constexpr int64_t kEnvelopeId = 8;
// The first number a stream may define; StreamEncoder starts one above.
inline constexpr int64_t kFirstDefinedId = 64;

// Primitive writers: unsigned integers (one byte up to 127, else the negated
// byte count and the big-endian bytes), signed integers (zig-zag folded into
// an unsigned one), floating-point numbers (the IEEE 754 bits byte-reversed,
// as an unsigned integer) and byte strings (count, then the bytes).
void AppendUint(std::string& out, uint64_t v);
void AppendInt(std::string& out, int64_t v);
void AppendFloat(std::string& out, double v);
void AppendBytes(std::string& out, std::string_view s);

// Primitive readers over `data` from `pos`, which they advance. A missing
// first byte fails with "EOF"; a value running past the end fails too.
text::Result<uint64_t> ReadUint(std::string_view data, size_t& pos);
text::Result<int64_t> ReadInt(std::string_view data, size_t& pos);
text::Result<double> ReadFloat(std::string_view data, size_t& pos);
text::Result<std::string_view> ReadBytes(std::string_view data, size_t& pos);

namespace detail {
struct LocalType;
}

class StreamEncoder {
 public:
  explicit StreamEncoder(WriteFn w);
  ~StreamEncoder();
  StreamEncoder(const StreamEncoder&) = delete;
  StreamEncoder& operator=(const StreamEncoder&) = delete;

  // One answer: the definitions its types still need on this stream, each a
  // message of its own, then the value message. Each message leaves in one
  // write. Definitions written before a failure stay written and known.
  text::Status Encode(const types::GetVersionResponse& v);
  text::Status Encode(const types::GetProcessBindingsResponse& v);

  // A request in an envelope, as the agent writes it: one message when the
  // content's type is known to the reader, else split around the definitions
  // it needs. An empty name sends an empty envelope.
  text::Status EncodeRequest(const types::ZelProc& req);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

class StreamDecoder {
 public:
  explicit StreamDecoder(ReadFn r);
  ~StreamDecoder();
  StreamDecoder(const StreamDecoder&) = delete;
  StreamDecoder& operator=(const StreamDecoder&) = delete;

  // Binds a registered name to one of the request records
  // (types::GetProcessBindingsArgs, types::GetVersionArgs). Binding a name or
  // a record twice differently is a programming error and aborts.
  template <class T>
  void RegisterRequestType(std::string name);

  // Reads one request envelope. On success `out` holds the registered name
  // and the content (an empty name and no content for an empty envelope);
  // the 34 names of the agent's basic kinds give a types::BasicValue. On
  // failure `out` is left as it was; the rest of the current message is lost
  // and the next call starts at the next message.
  text::Status Decode(types::ZelProc& out);

  // Reads one answer record (the agent's side of the stream).
  text::Status DecodeAnswer(types::GetVersionResponse& out);
  text::Status DecodeAnswer(types::GetProcessBindingsResponse& out);

 private:
  void registerType(std::string name, const detail::LocalType* type);

  struct Impl;
  std::unique_ptr<Impl> impl_;
};

template <>
void StreamDecoder::RegisterRequestType<types::GetProcessBindingsArgs>(std::string name);
template <>
void StreamDecoder::RegisterRequestType<types::GetVersionArgs>(std::string name);

// Registers GetProcessBindingsArgs, then GetVersionArgs, under
// types::RegisteredName(...).
void RegisterRequestTypes(StreamDecoder& d);

// The 34 names under which the agent sends its basic kinds ("int", "int8",
// ..., "string", "[]uint8" for byte strings, "[]int", ..., "[]string").
const std::vector<std::string_view>& BuiltinNames();

}  // namespace zel::stream
