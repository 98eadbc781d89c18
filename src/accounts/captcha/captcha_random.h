#pragma once
// Uniform small random numbers for the captcha, drawn from the operating system's secure source.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/base/error.h"

namespace nb {

class CaptchaRandom {
 public:
  // n random bytes or an error; the default is the operating system's secure source.
  using ByteSource = std::function<Result<std::string>(size_t)>;

  CaptchaRandom();
  explicit CaptchaRandom(ByteSource source);

  // A uniform integer from 0 to k - 1 (0 when k < 2). Once the source has failed every draw
  // gives 0 and failure() holds the error, so a caller checks once after drawing.
  int uniform(int k);

  const Error& failure() const { return failure_; }
  bool failed() const { return static_cast<bool>(failure_); }

 private:
  bool nextWord(uint32_t& word);

  ByteSource source_;
  std::string buffer_;
  size_t used_ = 0;
  Error failure_;
};

}  // namespace nb
