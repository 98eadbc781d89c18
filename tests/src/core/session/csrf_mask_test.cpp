// The CSRF token as pages carry it: masked afresh each time, and accepted masked or as it stands.
#include "core/session/csrf_mask.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/crypto/base64.h"

namespace nb {
namespace {

// The two tokens have the same length and differ at each position, so a mismatch cannot be put
// down to length.
const std::string kToken = "0123456789abcdef0123456789abcdef";
const std::string kOther = "fedcba9876543210fedcba9876543210";

TEST(CSRFMask, EveryMaskIsFreshAndCarriesTheToken) {
  const std::string first = maskCSRFToken(kToken);
  const std::string second = maskCSRFToken(kToken);
  EXPECT_NE(first, second);
  for (const std::string& masked : {first, second}) {
    // The page must not show the token in clear, and the masked text must stay within the URL-safe
    // base64 alphabet, without padding.
    EXPECT_EQ(masked.find(kToken), std::string::npos);
    EXPECT_EQ(masked.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
              std::string::npos)
        << masked;
    EXPECT_TRUE(csrfTokenMatches(masked, kToken));
    EXPECT_FALSE(csrfTokenMatches(masked, kOther));
  }
  // An empty token has nothing to mask and stays empty.
  EXPECT_EQ(maskCSRFToken(""), "");
}

TEST(CSRFMask, WhatTheCheckAcceptsAndRefuses) {
  const std::string masked = maskCSRFToken(kToken);
  // The bit is changed in the decoded bytes and encoded again below, so that case is well-formed
  // text of the right length and fails on its content alone.
  std::string flipped = *crypto::base64UrlDecode(masked);
  flipped.back() ^= 0x01;
  struct Case {
    std::string sent, token;
    bool match;
  };
  const Case cases[] = {
      {kToken, kToken, true},  // the session probe's token, as scripts send it
      {masked, kToken, true},  // a page's masked token
      {maskCSRFToken(kOther), kToken, false},
      {kOther, kToken, false},
      {crypto::base64UrlEncode(flipped), kToken, false},
      {crypto::base64UrlEncode(std::string(2 * kToken.size(), '\0')), kToken, false},
      {masked.substr(0, masked.size() - 2), kToken, false},
      {"not base64!", kToken, false},
      {"", kToken, false},
      {"", "", false},
      {masked, "", false},
  };
  // An empty token matches nothing, not even an empty sent value, so a session without a token
  // cannot pass the check.
  for (const Case& c : cases) EXPECT_EQ(csrfTokenMatches(c.sent, c.token), c.match) << c.sent;
}

}  // namespace
}  // namespace nb
