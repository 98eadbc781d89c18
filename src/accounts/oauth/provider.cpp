/*
 * Talks to the identity provider in two steps: oauthExchangeCode trades the authorization code for
 * an access token, and oauthFetchUserinfo spends that token on the user's claims. Both send their
 * request through callProvider, turn a status outside 200 to 299 into an error, and hand the body
 * to a parser that works on text alone. The only shared state is the atomic time limit, read anew
 * for each call.
 */
#include "accounts/oauth/provider.h"

#include <atomic>

#include "core/web/input.h"
#include "core/web/text.h"
#include "core/web/url_parts.h"
#include "platform/base/json.h"
#include "platform/httpclient/http_client.h"

namespace nb {
namespace {

constexpr std::chrono::milliseconds kDefaultCallTimeout{20000};
// How much of an error answer's body goes into the log line.
constexpr size_t kLoggedBodyChars = 300;
std::atomic<int64_t> call_timeout_ms{kDefaultCallTimeout.count()};

// The answer parsed as one JSON object, or an error naming what was wrong.
Result<Value> parseObject(const std::string& body) {
  // Without exceptions, broken JSON comes back as a discarded value, so that test has to come
  // first for the error to name the right cause.
  Value parsed = Value::parse(body, nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded()) return Error("answer is not valid JSON");
  if (!parsed.is_object()) return Error("answer is not a JSON object");
  return parsed;
}

// A claim as text: strings as they are, numbers and booleans in their JSON text form.
std::optional<std::string> scalarText(const Value& v) {
  if (v.is_null()) return std::string();
  if (v.is_string()) return v.get<std::string>();
  // The number 42 becomes the text 42, so a subject sent as a number or as a string names the same
  // identity.
  if (v.is_boolean() || v.is_number()) return v.dump();
  return std::nullopt;
}

// A claim as the provider wrote it.
Result<std::string> rawClaim(const Value& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end()) return std::string();
  std::optional<std::string> text = scalarText(*it);
  if (!text) return Error(std::string("claim ") + key + " is not a scalar");
  if (!isValidUtf8(*text)) return Error(std::string("claim ") + key + " is not UTF-8");
  return *text;
}

Result<std::string> claim(const Value& obj, const char* key) {
  Result<std::string> text = rawClaim(obj, key);
  if (!text) return text;
  return trimSpace(*text);
}

// A claim that is not a plain scalar counts as absent (only "sub" must be one).
std::string optionalClaim(const Value& obj, const char* key) {
  Result<std::string> text = claim(obj, key);
  return text ? *text : std::string();
}

// Takes the boolean true or the exact string "true"; an absent claim, 1 or "True" leaves the
// e-mail unverified.
bool claimIsTrue(const Value& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end()) return false;
  return (it->is_boolean() && it->get<bool>()) || (it->is_string() && it->get<std::string>() == "true");
}

std::string formBody(const std::vector<std::pair<std::string, std::string>>& fields) {
  detail::QueryValues values;
  for (const auto& [name, value] : fields) values[name].push_back(value);
  return detail::encodeQuery(values);
}

// Trimming before the cut keeps leading blanks from using up the 300 characters; trimming after it
// drops a blank left at the cut.
std::string loggedBody(const std::string& body) {
  return trimSpace(utf8Truncate(trimSpace(body), kLoggedBodyChars));
}

// Overwrites whatever limits the caller set, so both requests run under the same time limit and
// size cap.
Result<httpclient::Answer> callProvider(httpclient::Call call) {
  call.timeout = std::chrono::milliseconds(call_timeout_ms.load());
  call.max_body_bytes = kOAuthMaxAnswerBytes;
  return httpclient::perform(call);
}

}  // namespace

Result<oauthTokenResponse> parseTokenAnswer(const std::string& body) {
  Result<Value> parsed = parseObject(body);
  if (!parsed) return parsed.error();
  const Value& obj = *parsed;
  oauthTokenResponse token;
  auto access = obj.find("access_token");
  // A null token is refused here, while null counts as absent for token_type and expires_in below.
  if (access != obj.end() && !access->is_string()) return Error("access_token is not a string");
  if (access != obj.end()) token.AccessToken = access->get<std::string>();
  // Only the blank test trims; the token itself is passed on exactly as received.
  if (trimSpace(token.AccessToken).empty()) return Error("missing access_token");
  // The token travels in a header line of the userinfo call.
  for (unsigned char c : token.AccessToken) {
    // A CR or LF would end the Authorization line early and let the rest of the token pass as
    // further header lines.
    if (c < 0x20 || c == 0x7f) return Error("access_token holds control characters");
  }
  auto type = obj.find("token_type");
  if (type != obj.end() && !type->is_null()) {
    if (!type->is_string()) return Error("token_type is not a string");
    token.TokenType = type->get<std::string>();
  }
  auto expires = obj.find("expires_in");
  if (expires != obj.end() && !expires->is_null()) {
    // 3600 passes; "3600" in quotes and 3600.0 are errors.
    if (!expires->is_number_integer()) return Error("expires_in is not an integer");
    token.ExpiresIn = expires->get<int64_t>();
  }
  return token;
}

Result<oauthUserClaims> parseUserinfoAnswer(const std::string& body) {
  Result<Value> parsed = parseObject(body);
  if (!parsed) return parsed.error();
  const Value& obj = *parsed;
  oauthUserClaims claims;
  // The subject is an opaque identifier, kept byte for byte: " a" and "a" are two identities.
  Result<std::string> sub = rawClaim(obj, "sub");
  if (!sub) return sub.error();
  if (trimSpace(*sub).empty()) return Error("missing sub");
  // Counted in characters, not bytes: 191 pass, 192 are refused rather than cut, since a cut could
  // make two subjects equal.
  if (utf8Length(*sub) > kOAuthMaxSubjectChars) return Error("sub too long");
  claims.Sub = *sub;
  claims.PreferredUsername = optionalClaim(obj, "preferred_username");
  // The fallback also applies when the first claim is present but blank, null, an object or an
  // array, as optionalClaim turns each of these into empty text.
  if (claims.PreferredUsername.empty()) claims.PreferredUsername = optionalClaim(obj, "username");
  claims.Email = optionalClaim(obj, "email");
  claims.EmailVerified = claimIsTrue(obj, "email_verified");
  claims.NicknameHint = optionalClaim(obj, "nickname");
  if (claims.NicknameHint.empty()) claims.NicknameHint = optionalClaim(obj, "name");
  return claims;
}

Result<oauthTokenResponse> oauthExchangeCode(const OAuth2Config& cfg, const std::string& code,
                                             const std::string& code_verifier) {
  // The redirect address must repeat the one sent with the authorization request, or the provider
  // refuses the code.
  std::vector<std::pair<std::string, std::string>> fields = {
      {"grant_type", "authorization_code"},
      {"code", code},
      {"redirect_uri", trimSpace(cfg.RedirectURI)},
      {"client_id", trimSpace(cfg.ClientID)},
      {"client_secret", trimSpace(cfg.ClientSecret)},
  };
  if (!code_verifier.empty()) fields.emplace_back("code_verifier", code_verifier);
  httpclient::Call call;
  call.method = "POST";
  call.url = trimSpace(cfg.TokenURL);
  call.headers = {{"Content-Type", "application/x-www-form-urlencoded"},
                  {"Accept", "application/json"}};
  call.body = formBody(fields);
  Result<httpclient::Answer> answer = callProvider(std::move(call));
  if (!answer) return answer.error();
  if (answer->status < 200 || answer->status > 299) {
    return Error("token status " + std::to_string(answer->status) + ": " + loggedBody(answer->body));
  }
  return parseTokenAnswer(answer->body);
}

Result<oauthUserClaims> oauthFetchUserinfo(const OAuth2Config& cfg,
                                           const std::string& access_token) {
  httpclient::Call call;
  call.url = trimSpace(cfg.UserinfoURL);
  call.headers = {{"Authorization", "Bearer " + access_token}, {"Accept", "application/json"}};
  Result<httpclient::Answer> answer = callProvider(std::move(call));
  if (!answer) return answer.error();
  if (answer->status < 200 || answer->status > 299) {
    return Error("userinfo status " + std::to_string(answer->status) + ": " + loggedBody(answer->body));
  }
  return parseUserinfoAnswer(answer->body);
}

// Zero or a negative value restores the 20 seconds; calls already under way keep the limit they
// read at their start.
void setOAuthCallTimeoutForTesting(std::chrono::milliseconds timeout) {
  call_timeout_ms.store(timeout.count() > 0 ? timeout.count() : kDefaultCallTimeout.count());
}

}  // namespace nb
