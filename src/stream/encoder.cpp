/*
 * Writes the stream's messages for zel-proc's answers and for envelope requests. Impl keeps the
 * numbering state for one stream: each record or list type gets a wire number on first use, and is
 * marked defined once its definition message has been written, so later values of that type go out
 * without one. Answers and requests share that state, so a type defined by one is not defined
 * again by the other. Each value is encoded into a buffer first; only then are the pending
 * definitions and the value sent, one write per message through send.
 */
#include <map>
#include <set>

#include "stream/local.hpp"
#include "stream/stream.hpp"
#include "text/format.hpp"

namespace zel::stream {

using detail::Datum;
using detail::Kind;
using detail::kIsVector;
using detail::LocalType;
using detail::RecordValue;

// Types are keyed by address, so each type must always come from the one catalog object; an equal
// description at another address would get a second number.
struct StreamEncoder::Impl {
  WriteFn write;
  // Holds the number of each record or list type met so far; basic kinds never enter it.
  std::map<const LocalType*, int64_t> ids;
  // Holds the types whose definition message was written successfully on this stream.
  std::set<const LocalType*> defined;
  // The first defined type gets 65, since kFirstDefinedId is 64.
  int64_t next = kFirstDefinedId + 1;

  // The wire number of `t`, giving numbers on first use: the type itself,
  // then the types inside it, in field order.
  int64_t number(const LocalType& t) {
    if (int64_t basic = detail::BasicId(t)) return basic;
    // The number is reserved before the inner types are numbered, so a type reached again while
    // numbering its own contents returns at once. On a fresh stream, GetProcessBindingsResponse
    // takes 65, its "[]string" field takes 66, and string stays at the basic 6.
    auto [it, fresh] = ids.emplace(&t, next);
    if (!fresh) return it->second;
    ++next;
    if (t.kind == Kind::kList) number(*t.elem);
    for (const auto& f : t.fields) number(*f.type);
    return it->second;
  }

  // The types that still need a definition, each before the types inside it.
  // Inner types are looked at even when their outer type is defined: a failed
  // write may have left them out.
  void pending(const LocalType& t, std::vector<const LocalType*>& out,
               std::set<const LocalType*>& seen) {
    // seen keeps a type that is shared by several fields from being listed twice.
    if (detail::BasicId(t) != 0 || !seen.insert(&t).second) return;
    if (!defined.contains(&t)) out.push_back(&t);
    if (t.kind == Kind::kList) pending(*t.elem, out, seen);
    for (const auto& f : t.fields) pending(*f.type, out, seen);
  }
  std::vector<const LocalType*> pending(const LocalType& t) {
    std::vector<const LocalType*> out;
    std::set<const LocalType*> seen;
    pending(t, out, seen);
    return out;
  }

  // A definition message's body: minus the number, then the definition record.
  std::string definition(const LocalType& t) {
    std::string b;
    int64_t id = number(t);
    AppendInt(b, -id);
    AppendUint(b, t.kind == Kind::kList ? 2 : 3);  // field 1 (list) or 2 (record)
    AppendUint(b, 1);                              // the common part
    // Inside the common part: delta 1 to the name, delta 1 to the number, then 0 to close the
    // part.
    AppendUint(b, 1);
    AppendBytes(b, t.name);
    AppendUint(b, 1);
    AppendInt(b, id);
    AppendUint(b, 0);
    if (t.kind == Kind::kList) {
      AppendUint(b, 1);
      AppendInt(b, number(*t.elem));
    } else if (!t.fields.empty()) {
      AppendUint(b, 1);
      AppendUint(b, t.fields.size());
      for (const auto& f : t.fields) {
        // Each field is a small record: delta to its name, delta to its type's number, then an end
        // mark.
        AppendUint(b, 1);
        AppendBytes(b, f.name);
        AppendUint(b, 1);
        AppendInt(b, number(*f.type));
        AppendUint(b, 0);
      }
    }
    AppendUint(b, 0);  // end of the record or list definition
    AppendUint(b, 0);  // end of the definition record
    return b;
  }

  text::Status datum(std::string& out, const LocalType& t, const Datum& d) {
    auto mismatch = [&] {
      return text::Error(text::Format("value does not match its type %s", t.name));
    };
    // A scalar needs exactly the matching alternative, so an int64_t given for a kUint type is a
    // mismatch, not a conversion. Records always mismatch because their values go through record.
    switch (t.kind) {
      case Kind::kBool:
        if (auto* v = std::get_if<bool>(&d)) return AppendUint(out, *v ? 1 : 0), text::Status{};
        return mismatch();
      case Kind::kInt:
        if (auto* v = std::get_if<int64_t>(&d)) return AppendInt(out, *v), text::Status{};
        return mismatch();
      case Kind::kUint:
        if (auto* v = std::get_if<uint64_t>(&d)) return AppendUint(out, *v), text::Status{};
        return mismatch();
      case Kind::kFloat:
        if (auto* v = std::get_if<double>(&d)) return AppendFloat(out, *v), text::Status{};
        return mismatch();
      case Kind::kComplex:
        if (auto* v = std::get_if<std::complex<double>>(&d)) {
          AppendFloat(out, v->real());
          AppendFloat(out, v->imag());
          return {};
        }
        return mismatch();
      case Kind::kString:
      case Kind::kBytes:
        if (auto* v = std::get_if<std::string>(&d)) return AppendBytes(out, *v), text::Status{};
        return mismatch();
      case Kind::kRecord:
        return mismatch();
      case Kind::kList:
        break;
    }
    // Only list types get here. The count goes first, then each element is re-wrapped as a Datum
    // and checked against t.elem, so [3, 5] of int writes 2, 6, 10 (zig-zag).
    return std::visit(
        [&](const auto& l) -> text::Status {
          using L = std::decay_t<decltype(l)>;
          if constexpr (kIsVector<L>) {
            AppendUint(out, l.size());
            for (const auto& e : l) {
              if (auto st = datum(out, *t.elem, Datum(typename L::value_type(e))); !st) return st;
            }
            return {};
          } else {
            return mismatch();
          }
        },
        d);
  }

  // A record value: present fields as delta and value, then 0.
  text::Status record(std::string& out, const LocalType& t, const RecordValue& r) {
    // Because last starts at -1, field 0 gets delta 1. With fields 0 and 2 set and field 1 zero,
    // this writes 1, value, 2, value, 0; an all-zero record is just the 0.
    int64_t last = -1;
    // The loop stops at whichever is shorter, the type's fields or the value's fields.
    for (size_t i = 0; i < t.fields.size() && i < r.fields.size(); ++i) {
      if (detail::IsZero(r.fields[i])) continue;
      AppendUint(out, static_cast<uint64_t>(static_cast<int64_t>(i) - last));
      if (auto st = datum(out, *t.fields[i].type, r.fields[i]); !st) return st;
      last = static_cast<int64_t>(i);
    }
    AppendUint(out, 0);
    return {};
  }

  // One message, count and body, in a single write.
  text::Status send(const std::string& body) {
    if (body.size() >= kMaxMessageLength) {
      return text::Error(text::Format("message too big: %d bytes", body.size()));
    }
    std::string msg;
    // The count takes at most 9 bytes: one length byte and eight value bytes.
    msg.reserve(body.size() + 9);
    AppendUint(msg, body.size());
    msg += body;
    return write(msg.data(), msg.size());
  }

  text::Status answer(const LocalType& t, const RecordValue& r) {
    // The value is numbered and encoded first, so a value that does not match its type fails
    // before any definition leaves.
    int64_t id = number(t);
    std::string value;
    AppendInt(value, id);
    if (auto st = record(value, t, r); !st) return st;
    std::vector<const LocalType*> defs = pending(t);
    for (const LocalType* d : defs) {
      if (auto st = send(definition(*d)); !st) return st;
      // A type is marked only after its own write succeeds; after a failure the rest stay pending
      // and go before the next value that contains them.
      defined.insert(d);
    }
    return send(value);
  }
};

StreamEncoder::StreamEncoder(WriteFn w) : impl_(std::make_unique<Impl>()) {
  impl_->write = std::move(w);
}
StreamEncoder::~StreamEncoder() = default;

text::Status StreamEncoder::Encode(const types::GetVersionResponse& v) {
  return impl_->answer(detail::GetVersionResponseType(), detail::ToRecord(v));
}

text::Status StreamEncoder::Encode(const types::GetProcessBindingsResponse& v) {
  return impl_->answer(detail::GetProcessBindingsResponseType(), detail::ToRecord(v));
}

text::Status StreamEncoder::EncodeRequest(const types::ZelProc& req) {
  Impl& e = *impl_;
  std::string head;
  AppendInt(head, kEnvelopeId);
  AppendUint(head, 0);
  // With an empty name, one more 0 closes the envelope and nothing else is sent.
  if (req.name.empty()) {
    AppendUint(head, 0);
    return e.send(head);
  }
  AppendBytes(head, req.name);

  const LocalType* t = nullptr;
  std::string content;
  if (auto* a = std::get_if<types::GetProcessBindingsArgs>(&req.content)) {
    t = &detail::GetProcessBindingsArgsType();
    (void)e.record(content, *t, detail::ToRecord(*a));
  } else if (std::holds_alternative<types::GetVersionArgs>(req.content)) {
    t = &detail::GetVersionArgsType();
    (void)e.record(content, *t, RecordValue{});
  } else if (auto* b = std::get_if<types::BasicValue>(&req.content)) {
    // Basic content is looked up by the agent's kind name, so "[]int" gives a list type that needs
    // a definition, while "int" gives a basic one.
    t = detail::BuiltinType(req.name);
    if (t == nullptr) return text::Error(text::Format("no basic kind is named %q", req.name));
    AppendUint(content, 0);  // single-value form
    if (auto st = e.datum(content, *t, b->value); !st) return st;
  } else {
    return text::Error(text::Format("envelope %q holds no content", req.name));
  }

  int64_t id = e.number(*t);
  std::string tail;
  AppendInt(tail, id);
  AppendUint(tail, content.size());
  tail += content;

  std::vector<const LocalType*> defs = e.pending(*t);
  // pending skips basic kinds, so scalar content always leaves as a single message of head and
  // tail.
  if (defs.empty()) return e.send(head + tail);
  // Split form: the head carries the first definition; every further
  // definition is a message of its own; the last message holds the content.
  for (size_t i = 0; i < defs.size(); ++i) {
    std::string body = i == 0 ? head + e.definition(*defs[0]) : e.definition(*defs[i]);
    if (auto st = e.send(body); !st) return st;
    e.defined.insert(defs[i]);
  }
  return e.send(tail);
}

}  // namespace zel::stream
