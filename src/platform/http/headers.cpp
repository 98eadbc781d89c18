/*
 * Keeps header fields as an ordered list of name and value pairs, searched from the front with
 * names compared without regard to case. Adding leaves earlier fields of the same name in place,
 * setting replaces them all, and a single lookup answers with the first match.
 */
#include <strings.h>

#include <algorithm>

#include "platform/http/request.h"

namespace nb::http {
namespace {

bool sameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// get() returns a reference, so a missing name needs a string that outlives the call.
const std::string kEmpty;

}  // namespace

void Headers::add(std::string name, std::string value) {
  items_.emplace_back(std::move(name), std::move(value));
}

void Headers::set(std::string name, std::string value) {
  // Must come before add(), which moves `name` away and whose new field would be removed too.
  remove(name);
  add(std::move(name), std::move(value));
}

void Headers::remove(std::string_view name) {
  std::erase_if(items_, [&](const auto& item) { return sameName(item.first, name); });
}

const std::string& Headers::get(std::string_view name) const {
  for (const auto& [key, value] : items_) {
    if (sameName(key, name)) return value;
  }
  return kEmpty;
}

std::vector<std::string> Headers::getAll(std::string_view name) const {
  std::vector<std::string> values;
  for (const auto& [key, value] : items_) {
    if (sameName(key, name)) values.push_back(value);
  }
  return values;
}

bool Headers::has(std::string_view name) const {
  return std::any_of(items_.begin(), items_.end(),
                     [&](const auto& item) { return sameName(item.first, name); });
}

}  // namespace nb::http
