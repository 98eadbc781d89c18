/*
 * Checks password validation against a table of candidate passwords and the fixed Chinese text
 * each refusal must carry. Each row names the expected outcome, and the loop compares the returned
 * error with the exact message for it. A second test feeds errors, both plain and wrapped, to the
 * function that picks the text a user sees.
 */
#include "core/web/password.h"

#include <gtest/gtest.h>

#include <string>

namespace nb {
namespace {

std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

TEST(ValidatePasswordTest, Cases) {
  enum Want { kOk, kShort, kLong, kSimple };
  struct Case {
    std::string password;
    Want want;
  };
  // The lower limit counts characters and the upper one counts bytes: 24 ideographs of 3 bytes
  // make 72 and pass, 25 make 75 and fail. The list lookup ignores case and surrounding white
  // space, including U+3000.
  const Case cases[] = {
      {"", kShort},
      {"abc12", kShort},
      {repeat("密", 5), kShort},  // 15 bytes but 5 characters
      {repeat("密", 6), kOk},
      {"admin", kShort},  // in the list, but length is checked first
      {repeat("a", 73), kLong},
      {repeat("a", 72), kOk},
      {repeat("密", 24), kOk},    // 72 bytes
      {repeat("密", 25), kLong},  // 75 bytes
      {"QWERTY", kSimple},
      {"Admin123", kSimple},
      {"  password  ", kSimple},
      {"\u3000letmein\t", kSimple},
      {"password!", kOk},
      {"brennwick", kSimple},
      {"Nimbora", kSimple},
      {"correct horse", kOk},
      {" 12345", kOk},  // six characters as typed, not in the list once trimmed
  };
  for (const Case& c : cases) {
    Error err = validatePassword(c.password, kMinPasswordLength);
    switch (c.want) {
      case kOk:
        EXPECT_FALSE(err) << c.password << ": " << err.message();
        break;
      case kShort:
        EXPECT_EQ(err.message(), "密码至少 6 位") << c.password;
        break;
      case kLong:
        EXPECT_EQ(err.message(), "密码过长（不超过 72 字节）") << c.password;
        break;
      case kSimple:
        EXPECT_EQ(err.message(), "密码过于简单，请换一个更安全的密码") << c.password;
        break;
    }
  }
}

TEST(PasswordErrorMessageTest, Cases) {
  EXPECT_EQ(PasswordErrorMessage(Error()), "");
  EXPECT_EQ(PasswordErrorMessage(passwordTooShortError()), "密码至少 6 位");
  EXPECT_EQ(PasswordErrorMessage(passwordSameError()), "新密码不能与当前密码相同");
  // A known message is still found behind a "change password: " prefix. The last case shows that a
  // letter glued straight onto it is no such prefix, so the general text is returned.
  EXPECT_EQ(PasswordErrorMessage(Error("change password: " + passwordTooSimpleError().message())),
            "密码过于简单，请换一个更安全的密码");
  EXPECT_EQ(PasswordErrorMessage(Error("database is down")), "密码不符合安全要求");
  EXPECT_EQ(PasswordErrorMessage(Error("x密码至少 6 位")), "密码不符合安全要求");
}

}  // namespace
}  // namespace nb
