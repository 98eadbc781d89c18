/*
 * Masks the session's CSRF token for pages and checks what comes back. A page is made with
 * markers, and maskPageCSRFTokens registers a callback for each token that masks it when the
 * answer goes out. csrfTokenMatches undoes the mask with the pad sent along in the value itself,
 * so no pad has to be stored.
 */
#include "core/session/csrf_mask.h"

#include <optional>

#include "platform/crypto/base64.h"
#include "platform/crypto/hash.h"
#include "platform/crypto/random.h"
#include "platform/http/fresh_values.h"
#include "platform/tmpl/template.h"

namespace nb {
namespace {

// `b` must be at least as long as `a`, since only the length of `a` is checked.
std::string xorBytes(std::string_view a, std::string_view b) {
  std::string out(a.size(), '\0');
  for (size_t i = 0; i < a.size(); ++i) out[i] = static_cast<char>(a[i] ^ b[i]);
  return out;
}

// The token inside a masked value, or nullopt when `sent` is no masked token of that length.
std::optional<std::string> unmask(std::string_view sent, size_t token_size) {
  std::optional<std::string> raw = crypto::base64UrlDecode(sent);
  // Pad and masked token are equally long: a 32-character token gives 64 bytes, sent as 86
  // base64url characters.
  if (!raw || raw->size() != 2 * token_size) return std::nullopt;
  const std::string_view bytes(*raw);
  return xorBytes(bytes.substr(0, token_size), bytes.substr(token_size));
}

const char* tokenKey(CSRFTokenOf whose) {
  return whose == CSRFTokenOf::kAdmin ? "admin" : "member";
}

void maskOnAnswer(http::Response& res, CSRFTokenOf whose, const Value& tokens) {
  auto it = tokens.find(tokenKey(whose));
  if (it == tokens.end() || !it->is_string() || it->get<std::string>().empty()) return;
  // The callback runs after this function has returned, so it holds its own copy of the token.
  res.setFreshValue(static_cast<int>(whose),
                    [token = it->get<std::string>()] { return maskCSRFToken(token); });
}

}  // namespace

std::string maskCSRFToken(std::string_view token) {
  if (token.empty()) return "";
  Result<std::string> pad = crypto::randomBytes(token.size());
  if (!pad || pad->size() != token.size()) return std::string(token);
  return crypto::base64UrlEncode(*pad + xorBytes(*pad, token));
}

bool csrfTokenMatches(std::string_view sent, std::string_view token) {
  if (sent.empty() || token.empty()) return false;
  // Length tells the forms apart: 32 characters is the bare token, 86 a masked one.
  if (sent.size() == token.size()) return crypto::constantTimeEquals(sent, token);
  std::optional<std::string> inside = unmask(sent, token.size());
  return inside && crypto::constantTimeEquals(*inside, token);
}

Value csrfTokenMarker(CSRFTokenOf whose, std::string_view token) {
  if (token.empty()) return "";
  return tmpl::answerSlot(http::freshValueMarker(static_cast<int>(whose)));
}

Value pageCSRFTokens(std::string_view member_token, std::string_view admin_token) {
  return {{tokenKey(CSRFTokenOf::kMember), member_token},
          {tokenKey(CSRFTokenOf::kAdmin), admin_token}};
}

void maskPageCSRFTokens(http::Response& res, const Value& tokens) {
  if (!tokens.is_object()) return;
  maskOnAnswer(res, CSRFTokenOf::kMember, tokens);
  maskOnAnswer(res, CSRFTokenOf::kAdmin, tokens);
}

}  // namespace nb
