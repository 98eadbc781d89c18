#pragma once
// Errors are values: an empty Error means success; Result<T> holds a value or an error.
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace nb {

class Error {
 public:
  Error() = default;
  explicit Error(std::string message) : message_(std::move(message)), set_(true) {}

  explicit operator bool() const { return set_; }  // true when this is a failure
  const std::string& message() const { return message_; }

 private:
  std::string message_;
  bool set_ = false;
};

template <typename T>
class Result {
 public:
  Result(T value) : value_(std::move(value)) {}  // NOLINT: implicit on purpose
  Result(Error error) : error_(std::move(error)) {}  // NOLINT

  bool ok() const { return value_.has_value(); }
  explicit operator bool() const { return ok(); }
  T& value() { return *value_; }
  const T& value() const { return *value_; }
  T& operator*() { return *value_; }
  const T& operator*() const { return *value_; }
  T* operator->() { return &*value_; }
  const T* operator->() const { return &*value_; }
  const Error& error() const { return error_; }

 private:
  std::optional<T> value_;
  Error error_;
};

// The failure of a result, or no error when it holds a value: for steps whose value the
// caller does not need.
template <typename T>
Error errorOf(const Result<T>& result) {
  return result.error();
}

}  // namespace nb
