#pragma once
// Masking of e-mail addresses, user names, IP addresses and other texts for display.
#include <cstddef>
#include <string>
#include <string_view>

#include "platform/base/json.h"

namespace nb {

// Keeps the first k characters and writes "*" for each other one; all "*" when s has at most k.
std::string maskLeft(std::string_view s, size_t k);

// All below trim surrounding white space first; an empty text gives "".
std::string MaskText(std::string_view s);      // bob -> b***b, alice -> al***e, 张三 -> 张*
std::string MaskUsername(std::string_view s);  // as MaskText
std::string MaskEmail(std::string_view s);     // alice@example.com -> a****@example.com
std::string MaskIP(std::string_view s);        // 203.0.113.7 -> 203.***.***.7

// kind "email", "username" or "ip"; any other kind masks as text.
std::string maskByKind(std::string_view kind, std::string_view s);

// A span of class "nc-privacy" holding the escaped mask and full text, which the page reveals
// on hover or focus; "" for a blank text. Safe to insert into HTML unescaped.
std::string PrivacyHTML(std::string_view kind, std::string_view text);

// A value as text: null gives "", a string or binary its bytes, anything else its printed form.
std::string privacyString(const Value& value);

std::string Privacy(std::string_view kind, const Value& value);

}  // namespace nb
