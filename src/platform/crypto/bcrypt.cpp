/*
 * Makes and checks bcrypt hashes through libcrypt, where a finished hash also serves as the
 * setting for hashing again. bcryptHash gives cryptWith a setting with a new salt; bcryptVerify
 * gives it the stored hash and expects the same text back.
 */
#include "platform/crypto/bcrypt.h"

#include <crypt.h>

#include <memory>

#include "platform/crypto/hash.h"
#include "platform/crypto/random.h"

namespace nb::crypto {
namespace {

constexpr size_t kSaltRandomBytes = 16;

bool hasBcryptPrefix(std::string_view hash) {
  return hash.starts_with("$2a$") || hash.starts_with("$2b$") || hash.starts_with("$2y$");
}

// crypt_rn reports failure with NULL or a text starting with "*".
Result<std::string> cryptWith(const std::string& password, const std::string& setting) {
  // Each call has its own work area, so calls on different threads share no state; it is on the
  // heap because crypt_data is large.
  auto data = std::make_unique<crypt_data>();
  const char* out = crypt_rn(password.c_str(), setting.c_str(), data.get(), sizeof(crypt_data));
  if (out == nullptr || out[0] == '*') return Error("bcrypt: hashing failed");
  return std::string(out);
}

}  // namespace

Result<std::string> bcryptHash(std::string_view password) {
  if (password.find('\0') != std::string_view::npos) {
    return Error("bcrypt: password holds a NUL byte");
  }
  auto salt_bytes = randomBytes(kSaltRandomBytes);
  if (!salt_bytes) return salt_bytes.error();
  char setting[CRYPT_GENSALT_OUTPUT_SIZE];
  if (crypt_gensalt_rn("$2b$", kBcryptCost, salt_bytes->data(),
                       static_cast<int>(salt_bytes->size()), setting, sizeof(setting)) == nullptr) {
    return Error("bcrypt: making a salt failed");
  }
  return cryptWith(std::string(password), setting);
}

bool bcryptVerify(std::string_view hash, std::string_view password) {
  // crypt_rn chooses the method from the setting, so the prefix test keeps other hash formats out.
  if (!hasBcryptPrefix(hash) || password.find('\0') != std::string_view::npos) return false;
  auto computed = cryptWith(std::string(password), std::string(hash));
  // A failed hashing counts as no match.
  return computed && constantTimeEquals(*computed, hash);
}

}  // namespace nb::crypto
