// Small text helpers shared by the packages.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zel::text {

// Decodes one UTF-8 sequence at s[i]: the code point and, in *len, its
// length; an invalid byte gives -1 and length 1.
int32_t DecodeRune(std::string_view s, size_t i, size_t* len);

// `s` without leading and trailing ASCII white space.
std::string TrimSpace(std::string_view s);

// `s` with ASCII letters in lower case; other bytes as they are.
std::string ToLower(std::string_view s);

// Equality with ASCII letters compared regardless of case.
bool EqualFold(std::string_view a, std::string_view b);

// `s` as a JSON string: quotes, backslashes and control characters escaped,
// U+2028 and U+2029 escaped, invalid UTF-8 replaced by U+FFFD; "<", ">" and
// "&" are written as they are.
std::string JsonQuote(std::string_view s);

}  // namespace zel::text
