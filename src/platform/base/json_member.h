#pragma once
// Looking up a member of an object by name, for the hot paths that read rows and page data.
#include <algorithm>
#include <string>
#include <string_view>

#include "platform/base/json.h"

namespace nb {

namespace detail {

// A name looked up among an object's keys in the object's own order (bytes as unsigned, then
// length), compared inline: rows and page data have short keys, and Value::find compares each
// through a call to memcmp.
struct MemberKey {
  std::string_view text;
};

inline int compareKeys(std::string_view a, std::string_view b) {
  const size_t common = std::min(a.size(), b.size());
  for (size_t i = 0; i < common; ++i) {
    if (a[i] != b[i]) {
      return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[i]) ? -1 : 1;
    }
  }
  return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

inline bool operator<(const std::string& a, MemberKey b) { return compareKeys(a, b.text) < 0; }
inline bool operator<(MemberKey a, const std::string& b) { return compareKeys(a.text, b) < 0; }

}  // namespace detail

// The member `name` of an object; null when there is none or `value` is no object.
inline const Value* findMember(const Value& value, std::string_view name) {
  if (!value.is_object()) return nullptr;
  const Value::object_t& members = value.get_ref<const Value::object_t&>();
  auto it = members.find(detail::MemberKey{name});
  return it == members.end() ? nullptr : &it->second;
}

}  // namespace nb
