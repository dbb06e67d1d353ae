/*
 * Decodes a stream of length-prefixed messages into local values. Bytes come through a read
 * callback into a 4096-byte buffer, and each message is assembled in msg. Within a message, a
 * negative number introduces a type definition, which is kept in defs for the decoder's lifetime,
 * and a non-negative number gives the type of the value that follows. Decode expects an envelope
 * whose name selects a registered local type, and DecodeAnswer reads a value straight into a fixed
 * response type. Received record fields are matched to local fields by name, and fields with no
 * local match are passed over with skip. depth limits nesting and is reset at each top-level call.
 */
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>

#include "stream/local.hpp"
#include "stream/stream.hpp"
#include "text/format.hpp"
#include "text/strings.hpp"

namespace zel::stream {

using detail::Datum;
using detail::Kind;
using detail::LocalType;
using detail::RecordValue;
using text::Error;
using text::Format;
using text::Status;

namespace {

// The size of the input buffer: message lengths are read byte by byte.
constexpr size_t kInputBuffer = 4096;
// Beyond this the message buffer is given back after use.
constexpr size_t kKeptCapacity = 64 * 1024;

// A type defined in the stream by its sender.
struct WireType {
  // These kinds correspond to the top-level field numbers of a definition: 0 array, 1 list, 2
  // record, 3 map, and 4 to 6 own encoding.
  enum Kind { kArray, kList, kRecord, kMap, kOwnEncoding };
  Kind kind = kRecord;
  std::string name;
  // elem is used by arrays, lists and maps, key only by maps, and len only by arrays.
  int64_t elem = 0, key = 0, len = 0;
  struct Field {
    std::string name;
    int64_t id = 0;
  };
  std::vector<Field> fields;
};

// The names of the predefined types in failure texts.
std::string_view predefinedName(int64_t id) {
  // An empty result is how callers tell a defined type number from a predefined one.
  switch (id) {
    case kBoolId:
      return "bool";
    case kIntId:
      return "int";
    case kUintId:
      return "uint";
    case kFloatId:
      return "float";
    case kBytesId:
      return "bytes";
    case kStringId:
      return "string";
    case kComplexId:
      return "complex";
    case kEnvelopeId:
      return "envelope";
    default:
      return "";
  }
}

// The first `n` characters of `s` (an invalid byte counts as one).
std::string_view firstChars(std::string_view s, size_t n) {
  size_t i = 0;
  // Each step advances by the byte length of one decoded character, so the cut never splits a
  // multi-byte character; error texts use n = 20.
  for (size_t c = 0; c < n && i < s.size(); ++c) {
    size_t len;
    text::DecodeRune(s, i, &len);
    i += len;
  }
  return s.substr(0, i);
}

}  // namespace

struct StreamDecoder::Impl {
  ReadFn read;
  // Bytes in[inPos, inLen) have been read from the callback but are not yet consumed.
  char in[kInputBuffer];
  size_t inPos = 0, inLen = 0;

  // The current message and how much of it is consumed.
  std::string msg;
  // The read position within msg; the Read* helpers read at this position in the current message.
  size_t pos = 0;

  // Kept across messages and across Decode calls; a number is never redefined.
  std::map<int64_t, WireType> defs;
  std::map<std::string, const LocalType*, std::less<>> registry;
  // Raised and lowered only through Level, so it returns to its previous value on every exit path.
  int depth = 0;

  // Counts one level of nesting for as long as it lives.
  struct Level {
    // The count rises before tooDeep is checked, so the first level that fails is kMaxDepth + 1.
    explicit Level(Impl& d) : d(d) { ++d.depth; }
    ~Level() { --d.depth; }
    bool tooDeep() const { return d.depth > kMaxDepth; }
    Impl& d;
  };
  static Status tooDeep() { return Error(Format("values nested more than %d deep", kMaxDepth)); }

  size_t left() const { return msg.size() - pos; }
  std::string_view view() const { return msg; }
  text::Result<uint64_t> getUint() { return ReadUint(view(), pos); }
  text::Result<int64_t> getInt() { return ReadInt(view(), pos); }
  text::Result<double> getFloat() { return ReadFloat(view(), pos); }
  text::Result<std::string_view> getBytes() { return ReadBytes(view(), pos); }

  void dropMessage() {
    msg.clear();
    // Only a buffer grown beyond 64 KiB is released, so ordinary messages reuse their capacity.
    if (msg.capacity() > kKeptCapacity) msg.shrink_to_fit();
    pos = 0;
  }

  // One byte of input; -1 at its end.
  text::Result<int> inputByte() {
    // Refills only when the buffer is exhausted; min guards against a callback that reports more
    // bytes than fit.
    if (inPos == inLen) {
      auto n = read(in, sizeof in);
      if (!n) return Error(n.error());
      if (*n == 0) return -1;
      inPos = 0;
      inLen = std::min(*n, sizeof in);
    }
    // The cast keeps bytes 0x80 to 0xff positive, so -1 always means end of input.
    return static_cast<unsigned char>(in[inPos++]);
  }

  // Reads the next message as the current one. `afterDefinition` tells
  // whether the type sequence asking for it has read a definition already.
  Status readMessage(bool afterDefinition) {
    // The previous message is discarded first, so a failure leaves no stale bytes to read.
    dropMessage();
    auto b = inputByte();
    if (!b) return Error(b.error());
    // End of input before any definition is a plain "EOF"; after a definition, the stream ended
    // inside a type sequence.
    if (*b < 0) return Error(afterDefinition ? "unexpected EOF" : "EOF");
    uint64_t n = static_cast<uint64_t>(*b);
    // A first byte up to 0x7f is the length itself; otherwise 256 minus it gives the number of
    // big-endian length bytes that follow. For example, 0xfe 0x01 0x2c gives count 2 and length
    // 300, and 0x80 gives count 128, which is rejected.
    if (n > 0x7f) {
      size_t count = 256 - n;
      if (count > 8) return Error("unsigned integer out of range");
      n = 0;
      for (size_t i = 0; i < count; ++i) {
        auto c = inputByte();
        if (!c) return Error(c.error());
        if (*c < 0) return Error("unexpected EOF");
        n = (n << 8) | static_cast<uint64_t>(*c);
      }
    }
    if (n >= kMaxMessageLength) return Error("invalid message length");
    // The body grows as its bytes arrive, never ahead of them.
    while (msg.size() < n) {
      if (inPos == inLen) {
        auto got = read(in, sizeof in);
        if (!got) {
          // Dropping the partial body leaves the decoder with an empty current message.
          dropMessage();
          return Error(got.error());
        }
        if (*got == 0) {
          dropMessage();
          return Error("unexpected EOF");
        }
        inPos = 0;
        inLen = std::min(*got, sizeof in);
      }
      size_t take = std::min<uint64_t>(n - msg.size(), inLen - inPos);
      msg.append(in + inPos, take);
      inPos += take;
    }
    return {};
  }

  // ---- Definitions ----

  // A record of fixed layout inside a definition: calls `field(number)` for
  // each present field up to `last`.
  template <class F>
  Status defRecord(int64_t last, F&& field) {
    // Field numbers are delta-coded from -1, and a zero delta ends the record. With last = 2,
    // deltas 1 then 2 select fields 0 and 2, and a first delta of 4 exceeds 2 - (-1) = 3 and
    // fails. The record also ends when the message runs out.
    Level level(*this);
    if (level.tooDeep()) return tooDeep();
    int64_t num = -1;
    while (left() > 0) {
      auto delta = getUint();
      if (!delta) return Error(delta.error());
      if (*delta == 0) break;
      if (*delta > static_cast<uint64_t>(last - num)) {
        return Error("field numbers out of bounds in a type definition");
      }
      num += static_cast<int64_t>(*delta);
      if (auto st = field(num); !st) return st;
    }
    return {};
  }

  // Field 0 is the type's name; the number in field 1 is read and discarded.
  Status defCommon(WireType& w) {
    return defRecord(1, [&](int64_t f) -> Status {
      if (f == 0) {
        auto s = getBytes();
        if (!s) return Error(s.error());
        w.name = std::string(*s);
        return {};
      }
      auto id = getInt();  // the number being defined; the message's number counts
      if (!id) return Error(id.error());
      return {};
    });
  }

  Status defNumber(int64_t& into) {
    auto v = getInt();
    if (!v) return Error(v.error());
    into = *v;
    return {};
  }

  // Numbers below kFirstDefinedId, numbers above INT64_MAX and numbers already defined are all
  // reported as duplicates.
  Status defineType(uint64_t m) {
    if (m < kFirstDefinedId || m > static_cast<uint64_t>(INT64_MAX) ||
        defs.contains(static_cast<int64_t>(m))) {
      return Error(Format("duplicate type received: %d", m));
    }
    WireType w;
    // Counts the top-level fields present; a definition needs exactly one, so an empty definition
    // also fails.
    int kinds = 0;
    auto st = defRecord(6, [&](int64_t f) -> Status {
      ++kinds;
      switch (f) {
        case 0:
          w.kind = WireType::kArray;
          // Array: field 0 is common data, 1 the element type and 2 the length.
          return defRecord(2, [&](int64_t g) -> Status {
            if (g == 0) return defCommon(w);
            return defNumber(g == 1 ? w.elem : w.len);
          });
        case 1:
          w.kind = WireType::kList;
          return defRecord(
              1, [&](int64_t g) -> Status { return g == 0 ? defCommon(w) : defNumber(w.elem); });
        case 2:
          w.kind = WireType::kRecord;
          // Record: field 1 is an entry count, followed by that many records, each with a name (0)
          // and a type number (1).
          return defRecord(1, [&](int64_t g) -> Status {
            if (g == 0) return defCommon(w);
            auto count = getUint();
            if (!count) return Error(count.error());
            for (uint64_t i = 0; i < *count; ++i) {
              // Stops a large count from looping on an exhausted message.
              if (left() == 0) {
                return Error(
                    Format("invalid length: field list of %d entries runs past the end", *count));
              }
              WireType::Field entry;
              auto fs = defRecord(1, [&](int64_t h) -> Status {
                if (h == 1) return defNumber(entry.id);
                auto s = getBytes();
                if (!s) return Error(s.error());
                entry.name = std::string(*s);
                return {};
              });
              if (!fs) return fs;
              w.fields.push_back(std::move(entry));
            }
            return {};
          });
        case 3:
          w.kind = WireType::kMap;
          // Map: field 1 is the key type and 2 the element type.
          return defRecord(2, [&](int64_t g) -> Status {
            if (g == 0) return defCommon(w);
            return defNumber(g == 1 ? w.key : w.elem);
          });
        default:
          w.kind = WireType::kOwnEncoding;
          // With last = 0, only field 0 (the common data) is accepted.
          return defRecord(0, [&](int64_t) { return defCommon(w); });
      }
    });
    if (!st) return st;
    if (kinds != 1) {
      return Error(Format("type definition of %d defines %d kinds of type, not one", m, kinds));
    }
    // Stored only after the whole definition is checked, so a failed definition leaves defs
    // unchanged.
    defs.emplace(static_cast<int64_t>(m), std::move(w));
    return {};
  }

  // Reads definitions until a type number; `inEnvelope` for the content of
  // an envelope, which may have a count after each definition.
  text::Result<int64_t> typeSequence(bool inEnvelope) {
    bool defined = false;
    for (;;) {
      // A new message is read only once the current one is used up; after dropMessage, the first
      // pass always reads.
      if (left() == 0) {
        if (auto st = readMessage(defined); !st) return Error(st.error());
      }
      auto n = getInt();
      if (!n) return Error(n.error());
      if (*n >= 0) return *n;
      // The negation is done in unsigned arithmetic, so -65 defines type 65 and INT64_MIN yields a
      // number that defineType rejects.
      if (auto st = defineType(-static_cast<uint64_t>(*n)); !st) return Error(st.error());
      defined = true;
      // Outside an envelope, a definition must fill its message. Inside one, a count follows,
      // which is read and ignored.
      if (left() > 0) {
        if (!inEnvelope) return Error("extra data in buffer");
        if (auto c = getUint(); !c) return Error(c.error());
      }
    }
  }

  // ---- Types ----

  const WireType* wire(int64_t id) const {
    auto it = defs.find(id);
    return it == defs.end() ? nullptr : &it->second;
  }

  std::string wireName(int64_t id) const {
    if (auto p = predefinedName(id); !p.empty()) return std::string(p);
    if (const WireType* w = wire(id)) return Format("%s (type %d)", w->name, id);
    return Format("type %d", id);
  }

  bool compatible(const LocalType& t, int64_t id) const {
    // A non-zero BasicId means a predefined type, which must match exactly. Lists compare their
    // elements recursively, and any other local type needs only a received record; field checks
    // happen in decodeRecord.
    if (int64_t basic = detail::BasicId(t)) return id == basic;
    const WireType* w = wire(id);
    if (w == nullptr) return false;
    if (t.kind == Kind::kList) return w->kind == WireType::kList && compatible(*t.elem, w->elem);
    return w->kind == WireType::kRecord;
  }

  // ---- Values ----

  Status decodeRecord(const WireType& w, const LocalType& t, RecordValue& out) {
    Level level(*this);
    if (level.tooDeep()) return tooDeep();
    // Maps each received field index to a local field index, or to -1 when no local field has that
    // name.
    std::vector<int> local(w.fields.size(), -1);
    bool matched = false;
    for (size_t i = 0; i < w.fields.size(); ++i) {
      const auto& entry = w.fields[i];
      if (entry.name.empty()) return Error(Format("empty field name in record %s", w.name));
      for (size_t j = 0; j < t.fields.size(); ++j) {
        if (t.fields[j].name != entry.name) continue;
        if (!compatible(*t.fields[j].type, entry.id)) {
          return Error(Format("wrong type for received field %s.%s: local type %s, received %s",
                              w.name, entry.name, t.fields[j].type->name, wireName(entry.id)));
        }
        local[i] = static_cast<int>(j);
        matched = true;
      }
    }
    // An error only when both sides have fields and none share a name; a side with no fields
    // passes.
    if (!t.fields.empty() && !w.fields.empty() && !matched) {
      return Error(Format("no fields matched in record %s", t.name));
    }
    out.fields.clear();
    // Every local field starts at its zero value, so fields absent from the data read as zero.
    for (const auto& f : t.fields) out.fields.push_back(detail::ZeroOf(*f.type));

    int64_t num = -1;
    while (left() > 0) {
      auto delta = getUint();
      if (!delta) return Error(delta.error());
      if (*delta == 0) break;
      // The same delta bound as in defRecord, with last equal to the received field count minus
      // one. With no received fields, any non-zero delta fails.
      if (*delta > static_cast<uint64_t>(static_cast<int64_t>(w.fields.size()) - 1 - num)) {
        return Error(Format("field numbers out of bounds in record %s", w.name));
      }
      num += static_cast<int64_t>(*delta);
      int j = local[static_cast<size_t>(num)];
      const int64_t id = w.fields[static_cast<size_t>(num)].id;
      if (j < 0) {
        // Unmatched fields are still consumed, so the following fields stay aligned.
        if (auto st = skip(id); !st) return st;
        continue;
      }
      auto d = decodeDatum(*t.fields[static_cast<size_t>(j)].type, id);
      if (!d) return Error(d.error());
      out.fields[static_cast<size_t>(j)] = std::move(*d);
    }
    return {};
  }

  text::Result<Datum> decodeDatum(const LocalType& t, int64_t id) {
    auto outOfRange = [&](auto v) {
      return Error(Format("value %v out of range for %s", v, t.name));
    };
    switch (t.kind) {
      case Kind::kBool: {
        auto v = getUint();
        if (!v) return Error(v.error());
        return Datum(*v != 0);
      }
      case Kind::kInt: {
        auto v = getInt();
        if (!v) return Error(v.error());
        if (t.bits < 64) {
          // For bits = 8, lim is 128, and only -128 to 127 pass.
          int64_t lim = int64_t{1} << (t.bits - 1);
          if (*v < -lim || *v >= lim) return outOfRange(*v);
        }
        return Datum(*v);
      }
      case Kind::kUint: {
        auto v = getUint();
        if (!v) return Error(v.error());
        // For bits = 8, any value with bits above the lowest 8 set, that is, above 255, fails.
        if (t.bits < 64 && *v >> t.bits != 0) return outOfRange(*v);
        return Datum(*v);
      }
      case Kind::kFloat:
      case Kind::kComplex: {
        double parts[2] = {0, 0};
        for (int i = 0; i < (t.kind == Kind::kFloat ? 1 : 2); ++i) {
          auto v = getFloat();
          if (!v) return Error(v.error());
          // Only finite values beyond the single-precision range fail; infinities and NaN pass.
          if (t.bits == 32 && std::isfinite(*v) && std::fabs(*v) > FLT_MAX) {
            return Error(Format("value %s out of range for %s", text::FormatFloat(*v), t.name));
          }
          parts[i] = *v;
        }
        if (t.kind == Kind::kFloat) return Datum(parts[0]);
        return Datum(std::complex<double>(parts[0], parts[1]));
      }
      case Kind::kString:
      case Kind::kBytes: {
        auto s = getBytes();
        if (!s) return Error(s.error());
        return Datum(std::string(*s));
      }
      case Kind::kRecord:
        // Records are decoded only at the top level, through decodeRecord.
        return Error(Format("record %s inside a value", t.name));
      case Kind::kList:
        break;
    }
    // Only lists reach this point. Callers have already checked compatible, so id names a list
    // definition.
    Level level(*this);
    if (level.tooDeep()) return Error(tooDeep().error());
    const WireType* w = wire(id);
    auto count = getUint();
    if (!count) return Error(count.error());
    Datum list = detail::ZeroOf(t);
    for (uint64_t i = 0; i < *count; ++i) {
      // Stops a large element count from looping on an exhausted message.
      if (left() == 0) {
        return Error(Format("invalid length: list of %d elements runs past the end", *count));
      }
      auto e = decodeDatum(*t.elem, w->elem);
      if (!e) return Error(e.error());
      detail::AppendElement(list, std::move(*e));
    }
    return list;
  }

  // Passes over `n` elements of type `elem` (and `key` before each when set).
  Status skipElements(uint64_t n, int64_t elem, const int64_t* key) {
    // When key is set, as for maps, each key is skipped before its element.
    for (uint64_t i = 0; i < n; ++i) {
      if (left() == 0) {
        return Error(Format("invalid length: %d elements run past the end", n));
      }
      if (key != nullptr) {
        if (auto st = skip(*key); !st) return st;
      }
      if (auto st = skip(elem); !st) return st;
    }
    return {};
  }

  Status skipBytes() {
    auto s = getBytes();
    if (!s) return Error(s.error());
    return {};
  }

  // Passes over a value of wire type `id` that no local field takes.
  Status skip(int64_t id) {
    Level level(*this);
    if (level.tooDeep()) return tooDeep();
    // Each predefined numeric value is passed over as one unsigned integer, and complex as two.
    switch (id) {
      case kBoolId:
      case kIntId:
      case kUintId:
      case kFloatId:
      case kComplexId:
        for (int i = 0; i < (id == kComplexId ? 2 : 1); ++i) {
          if (auto v = getUint(); !v) return Error(v.error());
        }
        return {};
      case kBytesId:
      case kStringId:
        return skipBytes();
      case kEnvelopeId:
        return skipEnvelope();
      default:
        break;
    }
    const WireType* w = wire(id);
    if (w == nullptr) return Error(Format("undefined type number %d", id));
    // Values of a type with its own encoding travel as a byte string.
    if (w->kind == WireType::kOwnEncoding) return skipBytes();
    if (w->kind == WireType::kRecord) {
      // Definitions met inside skipped envelopes add entries; entries stay put.
      const std::vector<WireType::Field>& fields = w->fields;
      const std::string& name = w->name;
      int64_t num = -1;
      while (left() > 0) {
        auto delta = getUint();
        if (!delta) return Error(delta.error());
        if (*delta == 0) break;
        if (*delta > static_cast<uint64_t>(static_cast<int64_t>(fields.size()) - 1 - num)) {
          return Error(Format("field numbers out of bounds in record %s", name));
        }
        num += static_cast<int64_t>(*delta);
        if (auto st = skip(fields[static_cast<size_t>(num)].id); !st) return st;
      }
      return {};
    }
    const WireType::Kind kind = w->kind;
    const int64_t elem = w->elem, key = w->key, len = w->len;
    auto count = getUint();
    if (!count) return Error(count.error());
    // An array's element count must equal its defined length.
    if (kind == WireType::kArray && (len < 0 || *count != static_cast<uint64_t>(len))) {
      return Error(Format("length mismatch: array of %d elements received with %d", len, *count));
    }
    return skipElements(*count, elem, kind == WireType::kMap ? &key : nullptr);
  }

  // The name of an envelope's content; fails on impossible lengths.
  text::Result<std::string_view> envelopeName() {
    auto n = getUint();
    if (!n) return Error(n.error());
    // The length must fit both the 2^31 bound and the bytes left in the message.
    if (*n > (uint64_t{1} << 31) || *n > left()) {
      return Error(Format("invalid type name length %d", *n));
    }
    // The view points into msg, which readMessage replaces, so callers copy it before reading
    // further.
    std::string_view name = view().substr(pos, *n);
    pos += *n;
    return name;
  }

  Status skipEnvelope() {
    auto name = envelopeName();
    if (!name) return Error(name.error());
    // An empty name is an envelope with no content.
    if (name->empty()) return {};
    auto id = typeSequence(true);
    if (!id) return Error(id.error());
    return skipBytes();
  }

  Status decodeEnvelope(types::ZelProc& out) {
    auto nameView = envelopeName();
    if (!nameView) return Error(nameView.error());
    if (nameView->empty()) {
      out.name.clear();
      out.content = std::monostate{};
      return {};
    }
    // Over-long names are quoted by their first 20 characters only.
    if (nameView->size() > kMaxNameLength) {
      return Error(
          Format("name too long (%d bytes): %q", nameView->size(), firstChars(*nameView, 20)));
    }
    // Copied here because typeSequence below may read a new message and replace msg.
    std::string name(*nameView);
    auto reg = registry.find(name);
    if (reg == registry.end()) return Error(Format("name not registered: %q", name));
    const LocalType& t = *reg->second;

    auto id = typeSequence(true);
    if (!id) return Error(id.error());
    // The count that follows the type number is read and ignored.
    if (auto count = getUint(); !count) return Error(count.error());
    if (predefinedName(*id).empty() && wire(*id) == nullptr) {
      return Error(Format("undefined type number %d", *id));
    }
    if (!compatible(t, *id)) {
      return Error(Format("type mismatch: local type %s, received %s", t.name, wireName(*id)));
    }
    // Record contents are converted by the identity of the local type; any other registered record
    // type yields GetVersionArgs.
    if (t.kind == Kind::kRecord) {
      RecordValue r;
      if (auto st = decodeRecord(*wire(*id), t, r); !st) return st;
      out.name = std::move(name);
      if (&t == &detail::GetProcessBindingsArgsType()) {
        out.content = detail::ToGetProcessBindingsArgs(std::move(r));
      } else {
        out.content = types::GetVersionArgs{};
      }
      return {};
    }
    // A value that is not a record is preceded by a zero delta.
    if (auto st = singleValueMark(); !st) return st;
    auto d = decodeDatum(t, *id);
    if (!d) return Error(d.error());
    out.name = std::move(name);
    out.content = types::BasicValue{std::move(*d)};
    return {};
  }

  Status singleValueMark() {
    auto z = getUint();
    if (!z) return Error(z.error());
    if (*z != 0) return Error("corrupted data: non-zero delta for a single value");
    return {};
  }

  // Each call starts from a fresh message and depth zero; definitions from earlier calls stay in
  // defs.
  Status decode(types::ZelProc& out) {
    dropMessage();
    depth = 0;
    auto id = typeSequence(false);
    if (!id) return Error(id.error());
    if (*id != kEnvelopeId) {
      return Error(
          Format("a local envelope can only be read from an envelope; received %s", wireName(*id)));
    }
    if (auto st = singleValueMark(); !st) return st;
    // Decoded into a temporary, so out changes only on success.
    types::ZelProc got;
    if (auto st = decodeEnvelope(got); !st) return st;
    out = std::move(got);
    return {};
  }

  Status decodeAnswer(const LocalType& t, RecordValue& out) {
    dropMessage();
    depth = 0;
    auto id = typeSequence(false);
    if (!id) return Error(id.error());
    // Like decode, but without an envelope: the value itself must be compatible with t.
    if (predefinedName(*id).empty() && wire(*id) == nullptr) {
      return Error(Format("undefined type number %d", *id));
    }
    if (!compatible(t, *id)) {
      return Error(Format("type mismatch: local type %s, received %s", t.name, wireName(*id)));
    }
    return decodeRecord(*wire(*id), t, out);
  }
};

StreamDecoder::StreamDecoder(ReadFn r) : impl_(std::make_unique<Impl>()) {
  impl_->read = std::move(r);
  // The built-in names are registered before any caller can register more.
  for (std::string_view name : BuiltinNames()) {
    impl_->registry.emplace(std::string(name), detail::BuiltinType(name));
  }
}
StreamDecoder::~StreamDecoder() = default;

void StreamDecoder::registerType(std::string name, const LocalType* type) {
  // Aborts if the name is bound to another type or the type to another name; repeating an
  // identical pair changes nothing, since emplace keeps the existing entry.
  for (const auto& [n, t] : impl_->registry) {
    if ((n == name && t != type) || (n != name && t == type)) {
      std::fprintf(stderr, "stream: %s registered twice differently\n", name.c_str());
      std::abort();
    }
  }
  impl_->registry.emplace(std::move(name), type);
}

// Each request type is tied to its own local type descriptor.
template <>
void StreamDecoder::RegisterRequestType<types::GetProcessBindingsArgs>(std::string name) {
  registerType(std::move(name), &detail::GetProcessBindingsArgsType());
}

template <>
void StreamDecoder::RegisterRequestType<types::GetVersionArgs>(std::string name) {
  registerType(std::move(name), &detail::GetVersionArgsType());
}

Status StreamDecoder::Decode(types::ZelProc& out) { return impl_->decode(out); }

Status StreamDecoder::DecodeAnswer(types::GetVersionResponse& out) {
  RecordValue r;
  // The generic record is converted to the response only after it has fully decoded.
  if (auto st = impl_->decodeAnswer(detail::GetVersionResponseType(), r); !st) return st;
  out = detail::ToGetVersionResponse(std::move(r));
  return {};
}

Status StreamDecoder::DecodeAnswer(types::GetProcessBindingsResponse& out) {
  RecordValue r;
  if (auto st = impl_->decodeAnswer(detail::GetProcessBindingsResponseType(), r); !st) return st;
  out = detail::ToGetProcessBindingsResponse(std::move(r));
  return {};
}

}  // namespace zel::stream
