/*
 * Checks a new password for length, byte size and common choices, and turns the resulting errors
 * back into text for the user. Each refusal is one shared static error, and the text written in
 * its accessor is also what PasswordErrorMessage recognises it by.
 */
#include "core/web/password.h"

#include <array>
#include <string>
#include <unordered_set>

#include "core/web/text.h"

namespace nb {
namespace {

const std::unordered_set<std::string>& weakPasswords() {
  static const std::unordered_set<std::string> kWeak = {
      "123456",   "1234567", "12345678",  "123456789", "1234567890", "password", "password1",
      "passw0rd", "qwerty",  "qwerty123", "abc123",    "abcdef",     "11111111", "000000",
      "666666",   "888888",  "88888888",  "admin",     "admin123",   "admin888", "root",
      "root123",  "letmein", "welcome",   "iloveyou",  "monkey",     "dragon",   "master",
      "login",    "nimbora", "quovel",    "brennwick"};
  return kWeak;
}

// Errors are matched by text, and a wrapped one needs ": " in front: "register: 密码至少 6 位" counts
// as the too-short error.
bool isOrWraps(const Error& err, const Error& policy) {
  const std::string& text = err.message();
  const std::string& want = policy.message();
  return text == want || text.ends_with(": " + want);
}

}  // namespace

const Error& passwordTooShortError() {
  static const Error kError("密码至少 6 位");
  return kError;
}

const Error& passwordTooLongError() {
  static const Error kError("密码过长（不超过 72 字节）");
  return kError;
}

const Error& passwordTooSimpleError() {
  static const Error kError("密码过于简单，请换一个更安全的密码");
  return kError;
}

const Error& passwordSameError() {
  static const Error kError("新密码不能与当前密码相同");
  return kError;
}

Error validatePassword(std::string_view password, int min_length) {
  if (static_cast<int64_t>(utf8Length(password)) < min_length) return passwordTooShortError();
  // Bytes, not characters: 25 Chinese characters of three bytes make 75 bytes and are refused.
  if (password.size() > kMaxPasswordBytes) return passwordTooLongError();
  // Trimming makes the short entries matter: " admin " counts 7 characters and passes a minimum of
  // 6, yet is refused as "admin".
  if (weakPasswords().contains(toLowerUnicode(trimSpace(password)))) {
    return passwordTooSimpleError();
  }
  return Error();
}

std::string PasswordErrorMessage(const Error& err) {
  if (!err) return "";
  for (const Error* policy : {&passwordTooShortError(), &passwordTooLongError(),
                              &passwordTooSimpleError(), &passwordSameError()}) {
    if (isOrWraps(err, *policy)) return policy->message();
  }
  return "密码不符合安全要求";
}

}  // namespace nb
