#include "accounts/captcha/captcha_random.h"

#include <utility>

#include "platform/crypto/random.h"

namespace nb {
namespace {

// Bytes fetched per call to the source; one captcha needs a few kilobytes at most.
constexpr size_t kRefillBytes = 1024;

}  // namespace

CaptchaRandom::CaptchaRandom() : CaptchaRandom(crypto::randomBytes) {}

CaptchaRandom::CaptchaRandom(ByteSource source) : source_(std::move(source)) {}

bool CaptchaRandom::nextWord(uint32_t& word) {
  if (failed()) return false;
  if (buffer_.size() - used_ < sizeof(uint32_t)) {
    Result<std::string> bytes = source_(kRefillBytes);
    if (!bytes || bytes->size() < sizeof(uint32_t)) {
      failure_ = bytes ? Error("random source: short read") : bytes.error();
      return false;
    }
    buffer_ = std::move(*bytes);
    used_ = 0;
  }
  word = 0;
  for (size_t i = 0; i < sizeof(uint32_t); ++i) {
    word = (word << 8) | static_cast<unsigned char>(buffer_[used_++]);
  }
  return true;
}

int CaptchaRandom::uniform(int k) {
  if (k < 2) return 0;
  const uint64_t span = static_cast<uint64_t>(k);
  // Words at or above the largest multiple of k are redrawn, so every result is equally likely.
  const uint64_t limit = (uint64_t{1} << 32) - ((uint64_t{1} << 32) % span);
  uint32_t word = 0;
  while (nextWord(word)) {
    if (word < limit) return static_cast<int>(word % span);
  }
  return 0;
}

}  // namespace nb
