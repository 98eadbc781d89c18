/*
 * Checks the hashing, random, Base64 and bcrypt helpers, mostly against published vectors, so that
 * agreement with other implementations is tested and not just a round trip. Inputs holding NUL
 * bytes are built with an explicit length, since a plain literal would end at the first NUL.
 * Results that can fail are asserted before they are read.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "platform/crypto/base64.h"
#include "platform/crypto/bcrypt.h"
#include "platform/crypto/hash.h"
#include "platform/crypto/random.h"

namespace nb::crypto {
namespace {

TEST(HashTest, Sha256KnownAnswers) {
  EXPECT_EQ(sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(HashTest, HmacSha256Rfc4231Vectors) {
  // RFC 4231 test cases 1 and 2, and the empty key.
  EXPECT_EQ(hmacSha256Hex(std::string(20, '\x0b'), "Hi There"),
            "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7");
  EXPECT_EQ(hmacSha256Hex("Jefe", "what do ya want for nothing?"),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
  EXPECT_EQ(hmacSha256Hex("", ""),
            "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad");
  // The raw form is the 32 bytes of the digest; the hex form spells the same bytes in 64
  // characters.
  EXPECT_EQ(hmacSha256("Jefe", "what do ya want for nothing?").size(), 32u);
}

// Covers the answers only, including a string that is a prefix of the other; the time taken is not
// measured.
TEST(HashTest, ConstantTimeEquals) {
  EXPECT_TRUE(constantTimeEquals("", ""));
  EXPECT_TRUE(constantTimeEquals("secret", "secret"));
  EXPECT_FALSE(constantTimeEquals("secret", "secreT"));
  EXPECT_FALSE(constantTimeEquals("secret", "secret2"));
  EXPECT_FALSE(constantTimeEquals("", "a"));
}

// Each byte gives two digits, so 0x0f must come out as "0f" and not "f", and bytes above 0x7f must
// not be sign-extended.
TEST(HashTest, HexEncodeKeepsEveryByte) {
  EXPECT_EQ(hexEncode(std::string("\x00\x0f\xf0\xff", 4)), "000ff0ff");
}

TEST(RandomTest, GivesRequestedLengthAndDiffers) {
  auto a = randomBytes(32);
  auto b = randomBytes(32);
  ASSERT_TRUE(a.ok());
  ASSERT_TRUE(b.ok());
  EXPECT_EQ(a->size(), 32u);
  // Two honest draws of 32 bytes are equal with a chance of 1 in 2^256, so a match means the
  // generator repeats itself.
  EXPECT_NE(*a, *b);
  auto none = randomBytes(0);
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());
}

// Lengths 0 to 6 go through each remainder by 3 twice: remainder 1 is padded with "==", 2 with
// "=", 0 with nothing.
TEST(Base64Test, Rfc4648Vectors) {
  struct Case {
    std::string plain, encoded;
  };
  for (const Case& c :
       {Case{"", ""}, Case{"f", "Zg=="}, Case{"fo", "Zm8="}, Case{"foo", "Zm9v"},
        Case{"foob", "Zm9vYg=="}, Case{"fooba", "Zm9vYmE="}, Case{"foobar", "Zm9vYmFy"}}) {
    EXPECT_EQ(base64Encode(c.plain), c.encoded);
    auto decoded = base64Decode(c.encoded);
    ASSERT_TRUE(decoded.has_value()) << c.encoded;
    EXPECT_EQ(*decoded, c.plain);
  }
}

// Missing or excess padding, whitespace, the URL-safe alphabet, and data after the padding are
// each refused, not skipped.
TEST(Base64Test, StrictDecodeRefusesMalformedInput) {
  for (const char* bad :
       {"Zg", "Zg=", "Z===", "====", "Zm9v\n", " Zm9v", "Zm-_", "Zg==Zg==", "Z=g="}) {
    EXPECT_FALSE(base64Decode(bad).has_value()) << bad;
  }
}

TEST(Base64Test, UrlSafeAlphabetAndPadding) {
  // These 24 bits split into the values 62, 63, 62, 63, the two symbols in which the alphabets
  // differ.
  const std::string bytes("\xfb\xff\xbf", 3);
  EXPECT_EQ(base64Encode(bytes), "+/+/");
  EXPECT_EQ(base64UrlEncode(bytes), "-_-_");
  EXPECT_EQ(base64UrlEncode("f"), "Zg");
  EXPECT_EQ(base64UrlEncode("f", true), "Zg==");
  EXPECT_EQ(base64UrlDecode("-_-_").value(), bytes);
  EXPECT_EQ(base64UrlDecode("Zg").value(), "f");
  EXPECT_EQ(base64UrlDecode("Zg==").value(), "f");
  EXPECT_FALSE(base64UrlDecode("+/+/").has_value());
  // One symbol carries 6 bits, too few for a byte.
  EXPECT_FALSE(base64UrlDecode("Z").has_value());
}

TEST(BcryptTest, HashVerifiesAndUsesCostTen) {
  auto hash = bcryptHash("correct horse");
  ASSERT_TRUE(hash.ok()) << hash.error().message();
  EXPECT_TRUE(hash->starts_with("$2b$10$")) << *hash;
  // 7 characters of prefix and cost, 22 of salt and 31 of hash.
  EXPECT_EQ(hash->size(), 60u);
  EXPECT_TRUE(bcryptVerify(*hash, "correct horse"));
  EXPECT_FALSE(bcryptVerify(*hash, "correct horsE"));
  EXPECT_FALSE(bcryptVerify(*hash, ""));
  auto again = bcryptHash("correct horse");
  ASSERT_TRUE(again.ok());
  EXPECT_NE(*hash, *again);  // fresh salt each time
}

TEST(BcryptTest, VerifiesEveryBcryptVariant) {
  // A published bcrypt test vector for "U*U" under the three prefixes other libraries write.
  const std::string body = "05$CCCCCCCCCCCCCCCCCCCCC.E5YPO9kmyuRGyh0XouQYb4YMJKvyOeW";
  for (const char* prefix : {"$2a$", "$2b$", "$2y$"}) {
    EXPECT_TRUE(bcryptVerify(prefix + body, "U*U")) << prefix;
    EXPECT_FALSE(bcryptVerify(prefix + body, "U*V")) << prefix;
  }
}

TEST(BcryptTest, RefusesOtherAndMalformedHashes) {
  EXPECT_FALSE(bcryptVerify("", "x"));
  EXPECT_FALSE(bcryptVerify("$2b$10$short", "x"));
  EXPECT_FALSE(bcryptVerify("$1$abcdefgh$abcdefghijklmnopqrstuv", "x"));
  // A stored plain text must not verify by being equal to the password.
  EXPECT_FALSE(bcryptVerify("plain-text-password", "plain-text-password"));
}

// A C-string bcrypt stops at the first NUL, so "abc\0def" would match the hash of "abc". Hashing
// refuses such a password and verifying answers false.
TEST(BcryptTest, NulBytesAreNeverSilentlyCut) {
  EXPECT_FALSE(bcryptHash(std::string("abc\0def", 7)).ok());
  auto hash = bcryptHash("abc");
  ASSERT_TRUE(hash.ok());
  EXPECT_FALSE(bcryptVerify(*hash, std::string("abc\0def", 7)));
}

}  // namespace
}  // namespace nb::crypto
