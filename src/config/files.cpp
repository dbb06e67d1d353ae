// Configuration files: JSON objects mapping option names to values.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>
#include <vector>

#include "config/config.hpp"
#include "text/format.hpp"

namespace zel::config {
namespace {

using Json = nlohmann::json;

// The text of a JSON reader's exception without its "[json.exception...] " tag.
std::string readerMessage(const std::exception& e) {
  std::string msg = e.what();
  if (msg.rfind("[json.exception.", 0) == 0) {
    if (auto close = msg.find("] "); close != std::string::npos) msg.erase(0, close + 2);
  }
  return msg;
}

// The text of a value that holds no other values.
std::string scalarText(const Json& v) {
  switch (v.type()) {
    case Json::value_t::string:
      return v.get_ref<const std::string&>();
    case Json::value_t::boolean:
      return v.get<bool>() ? "true" : "false";
    case Json::value_t::number_integer:
      return text::FormatFloat(static_cast<double>(v.get<int64_t>()));
    case Json::value_t::number_unsigned:
      return text::FormatFloat(static_cast<double>(v.get<uint64_t>()));
    case Json::value_t::number_float:
      return text::FormatFloat(v.get<double>());
    default:
      return "<nil>";
  }
}

// The text an option receives for a JSON value: arrays as "[a b]", objects
// as "map[k:v]" with keys in ascending byte order (the reader keeps them so).
// Walked with an explicit stack, since nesting may be deep.
std::string valueText(const Json& root) {
  struct Frame {
    const Json* v;
    Json::const_iterator it;
  };
  std::string out;
  std::vector<Frame> stack;
  auto enter = [&](const Json& v) {
    if (v.is_array()) {
      out += '[';
    } else if (v.is_object()) {
      out += "map[";
    } else {
      out += scalarText(v);
      return;
    }
    stack.push_back({&v, v.cbegin()});
  };
  enter(root);
  while (!stack.empty()) {
    Frame& f = stack.back();
    if (f.it == f.v->cend()) {
      out += ']';
      stack.pop_back();
      continue;
    }
    if (f.it != f.v->cbegin()) out += ' ';
    if (f.v->is_object()) out += f.it.key() + ":";
    const Json& child = *f.it;
    ++f.it;
    enter(child);  // may grow the stack: f is not used after this
  }
  return out;
}

// Nesting deeper than this is refused before the document is read, so that
// neither the reader nor the text forming can exhaust the stack.
constexpr int kMaxDepth = 10000;

// Checks the nesting depth and spells an integer minus zero as "-0.0": the
// reader would take "-0" for the integer 0 and lose the sign that the
// number's text form keeps.
text::Result<std::string> prepare(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  int depth = 0;
  bool inString = false;
  bool escaped = false;
  for (size_t i = 0; i < bytes.size(); ++i) {
    char c = bytes[i];
    out += c;
    if (inString) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxDepth)
        return text::Error(text::Format("exceeded max depth of %d", kMaxDepth));
    } else if (c == ']' || c == '}') {
      --depth;
    } else if (c == '-' && i + 1 < bytes.size() && bytes[i + 1] == '0') {
      char next = i + 2 < bytes.size() ? bytes[i + 2] : ' ';
      if (!(next >= '0' && next <= '9') && next != '.' && next != 'e' && next != 'E') {
        out += "0.0";
        ++i;
      }
    }
  }
  return out;
}

text::Result<Json> parseJson(std::string_view raw) {
  auto bytes = prepare(raw);
  if (!bytes) return text::Error(bytes.error());
  try {
    return Json::parse(bytes->begin(), bytes->end());
  } catch (const std::exception& e) {
    return text::Error(readerMessage(e));
  }
}

}  // namespace

text::Result<std::string> JsonValueText(std::string_view json) {
  auto v = parseJson(json);
  if (!v) return text::Error(v.error());
  return valueText(*v);
}

text::Status ConfigSt::readJsonBuffer(std::string_view bytes, const std::string& origin) {
  if (!FlagSet) Init();
  const std::string where = origin.empty() ? std::string() : origin + ": ";
  auto doc = parseJson(bytes);
  if (!doc) return text::Error(text::Format("%sinvalid JSON: %s", where, doc.error()));
  if (doc->is_null()) return {};
  if (!doc->is_object()) {
    return text::Error(
        text::Format("%sconfiguration is a JSON %s, not an object", where, doc->type_name()));
  }
  for (const auto& [key, value] : doc->items()) {
    if (FlagSet->WasSet(key)) continue;
    if (auto st = FlagSet->Set(key, valueText(value)); !st) {
      if (st.error().find("no such flag") == std::string::npos) return st;
    }
    sources[key] = kSourceCfgfile;
  }
  return {};
}

text::Status ConfigSt::readFile(const std::string& path) {
  if (!FlagSet) Init();
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    int err = errno;
    if (FlagSet->WasSet("config-file") && ConfigFileStrict) {
      return text::Error(text::Format("open %s: %s", path, std::strerror(err)));
    }
    return {};
  }
  std::string bytes;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Opened but unreadable (a directory, for instance): passed over.
      ::close(fd);
      return {};
    }
    if (n == 0) break;
    bytes.append(buf, static_cast<size_t>(n));
  }
  auto st = readJsonBuffer(bytes, path);
  ::close(fd);
  return st;
}

}  // namespace zel::config
