/*
 * Creates one-time image captchas and checks the answers. NewCaptcha picks a code and a key, draws
 * the picture and puts the code in the store; VerifyCaptcha takes it out again and compares. The
 * main functions come in two forms: one works on a store or random source passed in, the other
 * supplies the process-wide store or a fresh CaptchaRandom. The random source remembers a failure,
 * so it is queried after a group of draws.
 */
#include "accounts/captcha/captcha.h"

#include <stdexcept>

#include "accounts/captcha/captcha_image.h"
#include "accounts/captcha/captcha_text.h"
#include "core/web/text.h"
#include "core/web/token.h"
#include "platform/crypto/base64.h"

namespace nb {
namespace {

constexpr int kDefaultCodeLength = 4;
constexpr size_t kKeyBytes = 16;

// RandomToken reports failure by throwing; here that becomes an Error, so NewCaptcha handles it
// like its other failures.
Result<std::string> newKey() {
  try {
    return RandomToken(kKeyBytes);
  } catch (const std::runtime_error& e) {
    return Error(e.what());
  }
}

}  // namespace

// This form returns a string even if the random source failed, so the caller must check
// random.failed() before using it.
std::string randomCaptchaCode(int length, CaptchaRandom& random) {
  if (length < 1) length = kDefaultCodeLength;
  std::string code;
  code.reserve(static_cast<size_t>(length));
  for (int i = 0; i < length; ++i) {
    // The alphabet has 31 characters, so the index runs from 0 to 30.
    code.push_back(kCaptchaAlphabet[random.uniform(static_cast<int>(kCaptchaAlphabet.size()))]);
  }
  return code;
}

Result<std::string> randomCaptchaCode(int length) {
  CaptchaRandom random;
  std::string code = randomCaptchaCode(length, random);
  if (random.failed()) return random.failure();
  return code;
}

Result<std::string> renderCaptchaPNG(const std::string& code, CaptchaRandom& random) {
  Raster raster = drawCaptcha(code, random);
  // Drawing uses the random source as well, so the check follows it and a picture made after a
  // failure is not encoded.
  if (random.failed()) return random.failure();
  return encodePNG(raster);
}

Result<std::string> renderCaptchaPNG(const std::string& code) {
  CaptchaRandom random;
  return renderCaptchaPNG(code, random);
}

Result<NewCaptchaResult> NewCaptcha(CaptchaStore& store, CaptchaRandom& random) {
  // uniform(3) gives 0, 1 or 2, hence 4 to 6 characters. The failed() check below covers this draw
  // too.
  int length = 4 + random.uniform(3);
  std::string code = randomCaptchaCode(length, random);
  if (random.failed()) return random.failure();
  Result<std::string> key = newKey();
  if (!key) return key.error();
  Result<std::string> png = renderCaptchaPNG(code, random);
  if (!png) return png.error();
  store.put(*key, code);
  return NewCaptchaResult{*key, "data:image/png;base64," + crypto::base64Encode(*png)};
}

Result<NewCaptchaResult> NewCaptcha() {
  StartCaptchaSweeper();  // the store is never left without its sweeper
  CaptchaRandom random;
  return NewCaptcha(captchaStore(), random);
}

bool VerifyCaptcha(CaptchaStore& store, const std::string& key, const std::string& answer) {
  std::string trimmed_key = trimSpace(key);
  // The store holds codes in upper case, so a typed "k7mp" matches "K7MP".
  std::string typed = detail::captchaUpper(trimSpace(answer));
  if (trimmed_key.empty() || typed.empty()) return false;
  // take removes the entry before the comparison, so a second try with the same key finds nothing.
  std::optional<std::string> code = store.take(trimmed_key);
  return code.has_value() && *code == typed;
}

bool VerifyCaptcha(const std::string& key, const std::string& answer) {
  return VerifyCaptcha(captchaStore(), key, answer);
}

}  // namespace nb
