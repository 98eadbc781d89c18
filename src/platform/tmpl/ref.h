#pragma once
// A value met while evaluating an expression: either borrowed from data that outlives the
// expression (page data, a variable, a list being iterated) or owned because it was computed.
#include <optional>
#include <utility>

#include "platform/base/json.h"

namespace nb::tmpl::detail {

inline const Value kNullValue;

class Ref {
 public:
  Ref() = default;  // undefined: a missing variable or key

  static Ref borrow(const Value& value) {
    Ref ref;
    ref.ptr_ = &value;
    ref.defined_ = true;
    return ref;
  }

  static Ref own(Value value) {
    Ref ref;
    ref.owned_.emplace(std::move(value));
    ref.ptr_ = nullptr;
    ref.defined_ = true;
    return ref;
  }

  const Value& operator*() const { return ptr_ ? *ptr_ : *owned_; }
  const Value* operator->() const { return &**this; }
  bool defined() const { return defined_; }
  bool owned() const { return ptr_ == nullptr; }

  // The value itself, moved out when owned.
  Value take() { return ptr_ ? *ptr_ : std::move(*owned_); }

 private:
  const Value* ptr_ = &kNullValue;
  std::optional<Value> owned_;  // set only when ptr_ is null
  bool defined_ = false;
};

}  // namespace nb::tmpl::detail
