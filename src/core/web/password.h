#pragma once
// The policy every new password must pass, and the user-facing text of each refusal.
#include <string>
#include <string_view>

#include "platform/base/error.h"

namespace nb {

inline constexpr int kMinPasswordLength = 6;
inline constexpr size_t kMaxPasswordBytes = 72;  // the most that bcrypt takes into account

const Error& passwordTooShortError();   // "密码至少 6 位"
const Error& passwordTooLongError();    // "密码过长（不超过 72 字节）"
const Error& passwordTooSimpleError();  // "密码过于简单，请换一个更安全的密码"
const Error& passwordSameError();       // "新密码不能与当前密码相同"

// No error, or the too-short, too-long or too-simple error. Length counts characters and the
// password is checked as typed (not trimmed), except for the weak-password list.
Error validatePassword(std::string_view password, int min_length);

// "" for no error; the text of a policy error, also when wrapped as "context: <text>";
// "密码不符合安全要求" for any other error.
std::string PasswordErrorMessage(const Error& err);

}  // namespace nb
