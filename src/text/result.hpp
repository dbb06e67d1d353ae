// Result type: a value or an error message. Errors carry a text and nothing else.
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace zel::text {

// The failure side of a Result; build it with text::Error("message").
struct Unexpected {
  std::string message;
};

inline Unexpected Error(std::string message) { return Unexpected{std::move(message)}; }

// Holds either a T at variant index 0 or an error text at index 1, and has_value tests the index.
template <class T>
class [[nodiscard]] Result {
 public:
  // Available only when T is default-constructible; the result then counts as a success holding
  // T().
  Result() requires std::is_default_constructible_v<T> : v_(std::in_place_index<0>) {}
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT
  Result(Unexpected e) : v_(std::in_place_index<1>, std::move(e.message)) {}  // NOLINT

  bool has_value() const { return v_.index() == 0; }
  explicit operator bool() const { return has_value(); }
  // std::get throws std::bad_variant_access when this holds an error, so check has_value first;
  // error() likewise throws on a success.
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  const std::string& error() const { return std::get<1>(v_); }
  template <class U>
  T value_or(U&& other) const& {
    // Returns a copy of the stored value, or other converted to T when this holds an error.
    return has_value() ? value() : static_cast<T>(std::forward<U>(other));
  }

 private:
  std::variant<T, std::string> v_;
};

// The void form only records failure: a default-constructed Status is a success with an empty
// error().
template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Unexpected e) : failed_(true), error_(std::move(e.message)) {}  // NOLINT

  bool has_value() const { return !failed_; }
  explicit operator bool() const { return has_value(); }
  const std::string& error() const { return error_; }

 private:
  bool failed_ = false;
  std::string error_;
};

using Status = Result<void>;

}  // namespace zel::text
