#include "platform/http/arriving_head.h"

#include <strings.h>

#include <algorithm>

namespace nb::http {
namespace {

std::string_view trimmed(std::string_view text) {
  const size_t start = text.find_first_not_of(" \t");
  if (start == std::string_view::npos) return {};
  const size_t end = text.find_last_not_of(" \t\r");
  return text.substr(start, end - start + 1);
}

bool sameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace

void ArrivingHeadClient::restart() {
  fields_.clear();
  scanned_ = 0;
}

// Asks the hook with the fields come so far, noting which names it reads.
std::string ArrivingHeadClient::ask() {
  RequestHead head;
  head.remote_addr = remote_addr_;
  head.header = [this](std::string_view name) -> std::string_view {
    if (!asked_known_ && std::none_of(asked_.begin(), asked_.end(),
                                      [&](const std::string& n) { return sameName(n, name); })) {
      asked_.emplace_back(name);
    }
    for (const auto& [field, value] : fields_) {
      if (sameName(field, name)) return value;
    }
    return {};
  };
  try {
    return client_(head);
  } catch (...) {
    return "";
  }
}

// Keeps a whole field line whose name the hook reads, the first of each name; true when kept.
bool ArrivingHeadClient::takeLine(std::string_view line) {
  const size_t colon = line.find(':');
  if (colon == std::string_view::npos) return false;
  const std::string_view name = line.substr(0, colon);
  const bool asked = std::any_of(asked_.begin(), asked_.end(),
                                 [&](const std::string& n) { return sameName(n, name); });
  if (!asked) return false;
  for (const auto& field : fields_) {
    if (sameName(field.first, name)) return false;
  }
  fields_.emplace_back(std::string(name), std::string(trimmed(line.substr(colon + 1))));
  return true;
}

std::optional<std::string> ArrivingHeadClient::update(std::string_view received) {
  if (!client_) return std::nullopt;
  if (!asked_known_) {
    ask();
    asked_known_ = true;
  }
  if (asked_.empty()) return std::nullopt;
  bool taken = false;
  // The request line goes through here too; it names no field.
  for (size_t end = received.find('\n', scanned_); end != std::string_view::npos;
       end = received.find('\n', scanned_)) {
    taken = takeLine(received.substr(scanned_, end - scanned_)) || taken;
    scanned_ = end + 1;
  }
  if (!taken) return std::nullopt;
  return ask();
}

}  // namespace nb::http
