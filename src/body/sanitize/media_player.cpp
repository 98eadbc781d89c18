/*
 * Turns the source of a video or audio element into the one house player, or into nothing.
 * safeMediaHTML checks the tag name and hands the source to NormalizeMediaSrc, which cuts it down,
 * refuses some forms outright and returns "/attach/" paths as they are. The rest goes through
 * standardWebAddress, which escapes the address, parses it and rebuilds it from its parsed parts.
 * An empty string means refusal at each of these stages, and the functions share no state.
 */
#include "body/sanitize/media_player.h"

#include <array>
#include <boost/url/parse.hpp>
#include <optional>

#include "body/sanitize/sanitize.h"
#include "core/web/text.h"

namespace nb {

namespace {

// Compared with the lower-cased source, so entries must stay in lower case.
constexpr std::array<std::string_view, 4> kRefusedPrefixes = {
    "javascript:", "data:", "vbscript:", "file:"};

bool isControl(unsigned char c) { return c < 0x20 || c == 0x7F; }

// Characters the URI grammar does not allow as they are, though a browser accepts them.
bool needsEscaping(unsigned char c, bool in_authority) {
  if (c >= 0x80) return true;
  switch (c) {
    case '"':
    case '<':
    case '>':
    case '\\':
    case '^':
    case '`':
    case '{':
    case '|':
    case '}':
      return true;
    case '[':
    case ']':
      return !in_authority;  // they enclose an IPv6 host
    default:
      return false;
  }
}

// The address with what the URI grammar forbids percent-encoded, so that file names in any
// script parse; nullopt when it holds a control character, which no address may.
std::optional<std::string> escapeForURIGrammar(std::string_view url) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  size_t authority_begin = url.find("://");
  authority_begin = authority_begin == std::string_view::npos ? 0 : authority_begin + 3;
  size_t authority_end = url.find_first_of("/?#", authority_begin);
  // Only the first "#" can start the fragment; later ones are written as %23.
  size_t first_hash = url.find('#');
  std::string escaped;
  escaped.reserve(url.size());
  for (size_t i = 0; i < url.size(); ++i) {
    // Unsigned, so that bytes from 0x80 up compare and shift as positive numbers: "é" (C3 A9)
    // becomes "%C3%A9". A "%" passes unchanged, which keeps existing escapes from being escaped
    // twice.
    auto c = static_cast<unsigned char>(url[i]);
    if (isControl(c)) return std::nullopt;
    bool in_authority = authority_begin > 0 && i >= authority_begin && i < authority_end;
    bool extra_hash = c == '#' && i != first_hash;
    if (needsEscaping(c, in_authority) || extra_hash) {
      escaped.push_back('%');
      escaped.push_back(kHex[c >> 4]);
      escaped.push_back(kHex[c & 0xF]);
    } else {
      escaped.push_back(static_cast<char>(c));
    }
  }
  return escaped;
}

// An absolute http(s) address with a host and no user information, in its standard form.
std::string standardWebAddress(std::string_view url) {
  std::optional<std::string> escaped = escapeForURIGrammar(url);
  if (!escaped) return "";
  auto parsed = boost::urls::parse_uri_reference(*escaped);
  if (!parsed) return "";
  // Relative references parse too, but have an empty scheme and are refused here.
  std::string scheme = toLower(parsed->scheme());
  if (scheme != "http" && scheme != "https") return "";
  if (!parsed->has_authority() || parsed->encoded_host().empty() || parsed->has_userinfo()) {
    return "";
  }
  std::string standard = scheme + "://";
  standard.append(parsed->encoded_host_and_port());
  standard.append(parsed->encoded_path());
  if (parsed->has_query()) standard.append("?").append(parsed->encoded_query());
  if (parsed->has_fragment()) standard.append("#").append(parsed->encoded_fragment());
  return standard;
}

}  // namespace

std::string NormalizeMediaSrc(std::string_view src) {
  std::string trimmed = trimSpace(src);
  std::string_view text = trimmed;
  // Keeps what stands before the first white space or quote: "a.mp4 x=1" becomes "a.mp4".
  text = text.substr(0, text.find_first_of(" \t\r\n\"'"));
  if (text.empty() || text.find("..") != std::string_view::npos) return "";
  std::string lower = toLower(text);
  for (std::string_view prefix : kRefusedPrefixes) {
    if (lower.starts_with(prefix)) return "";
  }
  if (text.starts_with("/attach/")) return std::string(text);
  // The scheme must be added before parsing, as a source without one is refused.
  if (text.starts_with("//")) return standardWebAddress("https:" + std::string(text));
  return standardWebAddress(text);
}

namespace sanitize_detail {

std::string safeMediaHTML(std::string_view tag_name, std::string_view src) {
  if (tag_name != "video" && tag_name != "audio") return "";
  std::string accepted = NormalizeMediaSrc(src);
  if (accepted.empty()) return "";
  if (tag_name == "audio") {
    return "<audio class=\"nb-media-player\" controls preload=\"none\" src=\"" +
           htmlEscape(accepted) + "\"></audio>";
  }
  return "<video class=\"nb-media-player\" controls preload=\"none\" playsinline src=\"" +
         htmlEscape(accepted) + "\"></video>";
}

}  // namespace sanitize_detail

}  // namespace nb
