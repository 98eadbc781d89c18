/*
 * Shortens personal texts to a masked form and builds the HTML span that carries both forms.
 * Privacy turns a JSON value into text, PrivacyHTML trims it and normalises the kind, and
 * maskByKind picks the masker. Lengths are counted in decoded characters rather than bytes, so a
 * Chinese name is not cut inside a character.
 */
#include "core/web/privacy.h"

#include <fmt/format.h>

#include <vector>

#include "core/web/text.h"
#include "core/web/utf8_codec.h"

namespace nb {
namespace {

// Keeps empty parts and returns at least one part: "::1" split at ":" gives "", "" and "1".
std::vector<std::string> split(std::string_view s, char sep) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (true) {
    const size_t at = s.find(sep, start);
    if (at == std::string_view::npos) {
      parts.emplace_back(s.substr(start));
      return parts;
    }
    parts.emplace_back(s.substr(start, at - start));
    start = at + 1;
  }
}

}  // namespace

std::string maskLeft(std::string_view s, size_t k) {
  const std::u32string chars = detail::decodeUtf8(s);
  // A text this short would otherwise be shown whole: with k = 1, "a" becomes "*".
  if (chars.size() <= k) return std::string(chars.size(), '*');
  return detail::encodeUtf8(chars.substr(0, k)) + std::string(chars.size() - k, '*');
}

std::string MaskText(std::string_view s) {
  const std::u32string chars = detail::decodeUtf8(trimSpace(s));
  const size_t n = chars.size();
  if (n == 0) return "";
  if (n == 1) return "*";
  if (n == 2) return detail::encodeUtf8(chars.substr(0, 1)) + "*";
  const std::string last = detail::encodeUtf8(chars.substr(n - 1));
  // From three characters on, the middle is three stars whatever its length, so "alice" and
  // "alexandre" both become "al***e".
  if (n <= 4) return detail::encodeUtf8(chars.substr(0, 1)) + "***" + last;
  return detail::encodeUtf8(chars.substr(0, 2)) + "***" + last;
}

std::string MaskUsername(std::string_view s) { return MaskText(s); }

std::string MaskEmail(std::string_view s) {
  const std::string text = trimSpace(s);
  const size_t at = text.rfind('@');
  // The last "@" splits the address; with nothing before it, "@bob" is masked as plain text to
  // "@***b".
  if (at == std::string::npos || at == 0) return MaskText(text);
  return maskLeft(text.substr(0, at), 1) + "@" + text.substr(at + 1);
}

std::string MaskIP(std::string_view s) {
  const std::string text = trimSpace(s);
  if (text.empty()) return "";
  // A colon without a dot is read as IPv6, so "::1" becomes "::****". The colon just found
  // guarantees that parts[1] exists.
  if (text.find(':') != std::string::npos && text.find('.') == std::string::npos) {
    const std::vector<std::string> parts = split(text, ':');
    return parts[0] + ":" + parts[1] + ":****";
  }
  const std::vector<std::string> parts = split(text, '.');
  if (parts.size() == 4) return parts[0] + ".***.***." + parts[3];
  return maskLeft(text, 1);
}

std::string maskByKind(std::string_view kind, std::string_view s) {
  if (kind == "email") return MaskEmail(s);
  if (kind == "username") return MaskUsername(s);
  if (kind == "ip") return MaskIP(s);
  return MaskText(s);
}

std::string PrivacyHTML(std::string_view kind, std::string_view text) {
  const std::string full = trimSpace(text);
  if (full.empty()) return "";
  std::string kind_name = toLowerUnicode(trimSpace(kind));
  if (kind_name.empty()) kind_name = "text";
  const std::string k = htmlEscape(kind_name);
  // The mask is made from the raw text and escaped afterwards; masking escaped text could cut an
  // entity in two.
  return fmt::format(
      "<span class=\"nc-privacy nc-privacy--{0}\" data-privacy-kind=\"{0}\" tabindex=\"0\" "
      "title=\"悬停显示完整\"><span class=\"nc-privacy__mask\">{1}</span>"
      "<span class=\"nc-privacy__full\">{2}</span></span>",
      k, htmlEscape(maskByKind(kind_name, full)), htmlEscape(full));
}

std::string privacyString(const Value& value) {
  if (value.is_null()) return "";
  if (value.is_string()) return value.get<std::string>();
  if (value.is_binary()) {
    const auto& bytes = value.get_binary();
    return std::string(bytes.begin(), bytes.end());
  }
  // Strings return earlier because dump would put quotes around them; the replace handler keeps
  // invalid UTF-8 in a nested string from throwing.
  return trimSpace(value.dump(-1, ' ', false, Value::error_handler_t::replace));
}

std::string Privacy(std::string_view kind, const Value& value) {
  return PrivacyHTML(kind, privacyString(value));
}

}  // namespace nb
