// The captcha store, checks and new captchas, on a clock the tests move by hand.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include "accounts/captcha/captcha.h"
#include "accounts/captcha/captcha_image.h"
#include "platform/crypto/base64.h"
#include "re2/re2.h"
#include "tests/src/accounts/captcha/scripted_random.h"

namespace nb {
namespace {

// The store asks for the time through a function that reads clock_, so a test ages entries by
// adding seconds instead of waiting. VerifyCaptcha and NewCaptcha are given this private store,
// which keeps the tests apart from the process-wide one.
class CaptchaStoreTest : public ::testing::Test {
 protected:
  int64_t clock_ = 1'700'000'000;
  CaptchaStore store_{[this] { return clock_; }};
};

TEST_F(CaptchaStoreTest, TakeGivesTheCodeOnceInUpperCase) {
  store_.put("k1", "ab3d");
  EXPECT_EQ(store_.take("k1"), "AB3D");
  // Taking removes the entry, and a spent key then looks the same as one that never existed.
  EXPECT_EQ(store_.take("k1"), std::nullopt);
  EXPECT_EQ(store_.take("unknown"), std::nullopt);
}

TEST_F(CaptchaStoreTest, LiveForExactly300Seconds) {
  store_.put("on-time", "ABCD");
  store_.put("late", "ABCD");
  // An age of 300 seconds is still valid; one second more and the second entry is refused.
  clock_ += 300;
  EXPECT_EQ(store_.take("on-time"), "ABCD");
  clock_ += 1;
  EXPECT_EQ(store_.take("late"), std::nullopt);
  EXPECT_EQ(store_.size(), 0u);  // the expired entry went with the check
}

TEST_F(CaptchaStoreTest, PurgeRemovesOnlyExpiredEntries) {
  store_.put("old", "ABCD");
  clock_ += 200;
  store_.put("young", "EFGH");
  clock_ += 101;  // "old" is 301 seconds old, "young" 101
  store_.purge();
  // size() shows the removal without a take(), which would drop an expired entry by itself.
  EXPECT_EQ(store_.size(), 1u);
  EXPECT_EQ(store_.take("young"), "EFGH");
}

TEST_F(CaptchaStoreTest, VerifyAcceptsAnyCaseAndSurroundingBlanks) {
  struct Case {
    std::string key;
    std::string answer;
  };
  // The key is trimmed as well as the answer, and the last case shows that the ideographic and
  // no-break spaces count as blanks.
  for (const Case& c : std::vector<Case>{{"k", "AB3D"},
                                         {"k", "ab3d"},
                                         {"k", "  aB3d\t"},
                                         {" k\n", "AB3D"},
                                         {"k", "\u3000AB3D\u00a0"}}) {
    SCOPED_TRACE(c.answer);
    // A passed check spends the captcha, so it is stored again for each case.
    store_.put("k", "AB3D");
    EXPECT_TRUE(VerifyCaptcha(store_, c.key, c.answer));
  }
}

TEST_F(CaptchaStoreTest, OneCheckPerKeyRightOrWrong) {
  store_.put("right-first", "AB3D");
  EXPECT_TRUE(VerifyCaptcha(store_, "right-first", "AB3D"));
  EXPECT_FALSE(VerifyCaptcha(store_, "right-first", "AB3D"));

  store_.put("wrong-first", "AB3D");
  // A wrong answer uses up the captcha too, so each guess costs a new picture.
  EXPECT_FALSE(VerifyCaptcha(store_, "wrong-first", "XXXX"));
  EXPECT_FALSE(VerifyCaptcha(store_, "wrong-first", "AB3D"));
}

TEST_F(CaptchaStoreTest, BlankKeyOrAnswerLeavesTheCaptchaUsable) {
  store_.put("k", "AB3D");
  EXPECT_FALSE(VerifyCaptcha(store_, "k", ""));
  EXPECT_FALSE(VerifyCaptcha(store_, "k", "   "));
  EXPECT_FALSE(VerifyCaptcha(store_, "  ", "AB3D"));
  // The three refusals above ended before the store was asked, so the captcha is still there.
  EXPECT_TRUE(VerifyCaptcha(store_, "k", "AB3D"));
}

TEST_F(CaptchaStoreTest, AnswerMustMatchWholeCode) {
  // Blanks are removed only at the ends, so "AB 3D" does not match "AB3D".
  for (const char* answer : {"AB3", "AB3DE", "AB 3D", "A B3D"}) {
    store_.put("k", "AB3D");
    EXPECT_FALSE(VerifyCaptcha(store_, "k", answer)) << answer;
  }
}

TEST_F(CaptchaStoreTest, CheckedAfter301SecondsFailsAndIsGone) {
  store_.put("k", "AB3D");
  clock_ += 301;
  EXPECT_FALSE(VerifyCaptcha(store_, "k", "AB3D"));
  EXPECT_EQ(store_.size(), 0u);
}

TEST_F(CaptchaStoreTest, SimultaneousChecksPassOnlyOnce) {
  // Looking up and removing must be one step, or two threads could both see the code and pass.
  // Twenty rounds give such a race more chances to show.
  for (int round = 0; round < 20; ++round) {
    store_.put("k", "AB3D");
    std::atomic<int> passed{0};
    std::vector<std::thread> checkers;
    for (int i = 0; i < 8; ++i) {
      checkers.emplace_back([&] { passed += VerifyCaptcha(store_, "k", "ab3d") ? 1 : 0; });
    }
    // All threads must finish before the count is read and before the locals they refer to go out
    // of scope.
    for (auto& t : checkers) t.join();
    EXPECT_EQ(passed.load(), 1);
  }
}

TEST_F(CaptchaStoreTest, NewCaptchaStoresItsCodeUnderAFreshKey) {
  // If the three lengths are equally likely, 60 captchas miss one of them with a chance of about 3
  // * (2/3)^60, less than one in ten billion.
  std::set<size_t> lengths;
  std::set<std::string> keys;
  for (int i = 0; i < 60; ++i) {
    CaptchaRandom random;
    Result<NewCaptchaResult> captcha = NewCaptcha(store_, random);
    ASSERT_TRUE(captcha.ok()) << captcha.error().message();
    EXPECT_TRUE(RE2::FullMatch(captcha->key, "[0-9a-f]{32}")) << captcha->key;
    keys.insert(captcha->key);

    const std::string prefix = "data:image/png;base64,";
    ASSERT_EQ(captcha->image.rfind(prefix, 0), 0u);
    auto png = crypto::base64Decode(captcha->image.substr(prefix.size()));
    ASSERT_TRUE(png.has_value());
    auto decoded = testing::decodePNG(*png);
    ASSERT_TRUE(decoded.has_value());

    std::optional<std::string> code = store_.take(captcha->key);
    ASSERT_TRUE(code.has_value());
    EXPECT_TRUE(RE2::FullMatch(*code, "[2-9A-HJKMNP-Z]{4,6}")) << *code;
    lengths.insert(code->size());
    EXPECT_EQ(decoded->width, captchaWidth(static_cast<int>(code->size())));
    EXPECT_EQ(decoded->height, 48);
  }
  EXPECT_EQ(keys.size(), 60u);
  EXPECT_EQ(lengths, (std::set<size_t>{4, 5, 6}));
}

TEST_F(CaptchaStoreTest, NewCaptchaStoresNothingWhenRandomnessFails) {
  CaptchaRandom random = testing::scriptedRandom({}, /*fail=*/true);
  Result<NewCaptchaResult> captcha = NewCaptcha(store_, random);
  EXPECT_FALSE(captcha.ok());
  // A failed attempt must leave no entry, since nobody would ever receive its key.
  EXPECT_EQ(store_.size(), 0u);
}

TEST(CaptchaCodeTest, LengthBelowOneCountsAsFour) {
  struct Case {
    int asked;
    size_t length;
  };
  // Lengths of 0 and -3 become 4, while 1 and 9 are kept, so the range of 4 to 6 is not enforced
  // by randomCaptchaCode itself.
  for (const Case& c : std::vector<Case>{{0, 4}, {-3, 4}, {1, 1}, {6, 6}, {9, 9}}) {
    Result<std::string> code = randomCaptchaCode(c.asked);
    ASSERT_TRUE(code.ok());
    EXPECT_EQ(code->size(), c.length) << c.asked;
    EXPECT_TRUE(RE2::FullMatch(*code, "[2-9A-HJKMNP-Z]*")) << *code;
  }
}

TEST(CaptchaCodeTest, AlphabetHas31Characters) {
  // The digits 2-9 give 8 characters, A-H 8, J, K, M and N 4, and P-Z 11, which makes 31. 0, 1, I,
  // L and O are left out.
  EXPECT_EQ(kCaptchaAlphabet.size(), 31u);
  // drawCaptcha skips a character without a glyph, so a gap here would produce pictures that
  // cannot be solved.
  for (char c : kCaptchaAlphabet) EXPECT_NE(captchaGlyph(c), nullptr) << c;
}

}  // namespace
}  // namespace nb
