#pragma once
// The image captcha: a short random code drawn as a PNG, kept in memory under a random key for
// five minutes and checked at most once. Sign-in, registration and password reset always ask
// for it; posts and comments only while the setting captcha_content is "1".
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "accounts/captcha/captcha_random.h"
#include "core/app/app.h"
#include "platform/base/error.h"
#include "platform/http/request.h"
#include "platform/http/response.h"

namespace nb {

inline constexpr int64_t kCaptchaLifetimeSec = 300;
inline constexpr int64_t kCaptchaSweepIntervalSec = 180;
// Digits 2-9 and the capital letters without I, L and O.
inline constexpr std::string_view kCaptchaAlphabet = "23456789ABCDEFGHJKMNPQRSTUVWXYZ";

struct captchaEntry {
  std::string code;       // upper case
  int64_t expiresAt = 0;  // Unix seconds; the code is live up to and including this second
};

// Codes by key. Every operation holds the lock for its whole run, so a key can be taken by
// only one of several simultaneous checks.
class CaptchaStore {
 public:
  using Clock = std::function<int64_t()>;

  CaptchaStore();  // uses now()
  explicit CaptchaStore(Clock clock);
  CaptchaStore(const CaptchaStore&) = delete;
  CaptchaStore& operator=(const CaptchaStore&) = delete;

  // Stores the code in upper case, live for 300 seconds from now.
  void put(const std::string& key, const std::string& code);
  // The code when the key exists and has not expired. The entry is removed whenever it exists.
  std::optional<std::string> take(const std::string& key);
  // Removes every expired entry.
  void purge();
  size_t size() const;

 private:
  Clock clock_;
  mutable std::mutex mu_;
  std::unordered_map<std::string, captchaEntry> items_;
};

// The one store of the process; it lives only in memory.
CaptchaStore& captchaStore();

// Starts the background task that purges captchaStore() every 180 seconds. Called once at
// start-up; later calls do nothing.
void StartCaptchaSweeper();

struct NewCaptchaResult {
  std::string key;    // 32 lower-case hexadecimal characters
  std::string image;  // "data:image/png;base64,…"
};

// Draws a new code of 4 to 6 characters and stores it. When the random source or the PNG
// encoder fails, nothing is stored.
Result<NewCaptchaResult> NewCaptcha();
Result<NewCaptchaResult> NewCaptcha(CaptchaStore& store, CaptchaRandom& random);

// True when the answer (trimmed, any letter case) matches the key's live code. A blank key or
// answer fails without touching the store; otherwise the code is used up, right or wrong.
bool VerifyCaptcha(const std::string& key, const std::string& answer);
bool VerifyCaptcha(CaptchaStore& store, const std::string& key, const std::string& answer);

// A code of that length from the alphabet (a length below 1 counts as 4).
Result<std::string> randomCaptchaCode(int length);
std::string randomCaptchaCode(int length, CaptchaRandom& random);

// PNG bytes of the code drawn on a 48-pixel-high picture with random noise.
Result<std::string> renderCaptchaPNG(const std::string& code);
Result<std::string> renderCaptchaPNG(const std::string& code, CaptchaRandom& random);

// GET /api/v1/captcha/new: {"key", "image"} in the JSON envelope.
void apiCaptchaNew(App& app, http::Request& req, http::Response& res);

// The first captcha a page shows in its HTML: {"key", "png_base64"} (the picture's PNG in
// Base64), counted against the same
// per-address limit as the endpoint; null when the limit is reached or drawing fails (the page
// script then asks the endpoint).
Value firstCaptchaData(App& app, const http::Request& req);

// Where requireAuthCaptcha reads captcha_key and captcha from.
enum class CaptchaFields {
  kFormValue,     // the form body, else the URL query
  kPostBodyOnly,  // the form body only (sign-in reads every field this way)
};

// True when the request's captcha passes; otherwise answers 400 api.t169 and returns false.
bool requireAuthCaptcha(http::Response& res, const http::Request& req,
                        CaptchaFields fields = CaptchaFields::kFormValue);

// True when content captchas are off (captcha_content is not exactly "1") or the request's
// captcha passes; otherwise answers 400 api.t169 with field "captcha" and returns false.
bool requireContentCaptcha(http::Response& res, const http::Request& req);

}  // namespace nb
