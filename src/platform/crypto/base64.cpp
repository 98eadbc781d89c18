/*
 * Converts between bytes and base64 text through OpenSSL's block functions, checking the input
 * strictly before decoding. The URL-safe pair is a layer over the standard pair: it swaps two
 * characters and settles the padding, then leaves the rest to the same code.
 */
#include "platform/crypto/base64.h"

#include <openssl/evp.h>

namespace nb::crypto {
namespace {

bool isStandardAlphabet(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '/';
}

// Well-formed padded base64: a multiple of four characters, "=" only as the last one or two.
bool isWellFormed(std::string_view text) {
  // Also ensures that a text which isn't empty has a second-to-last character to look at below.
  if (text.size() % 4 != 0) return false;
  size_t padding = 0;
  if (!text.empty() && text.back() == '=') padding = text[text.size() - 2] == '=' ? 2 : 1;
  for (size_t i = 0; i < text.size() - padding; ++i) {
    if (!isStandardAlphabet(text[i])) return false;
  }
  return true;
}

void swapAlphabet(std::string& text, char from_plus, char from_slash, char to_plus, char to_slash) {
  for (char& c : text) {
    if (c == from_plus) {
      c = to_plus;
    } else if (c == from_slash) {
      c = to_slash;
    }
  }
}

}  // namespace

std::string base64Encode(std::string_view data) {
  // Four characters for each group of three bytes begun, plus one for the NUL that EVP_EncodeBlock
  // appends: 5 bytes need 9, and the resize leaves 8.
  std::string out(4 * ((data.size() + 2) / 3) + 1, '\0');
  int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(data.data()),
                                static_cast<int>(data.size()));
  out.resize(static_cast<size_t>(written));
  return out;
}

std::optional<std::string> base64Decode(std::string_view text) {
  // EVP_DecodeBlock alone would be laxer, as it trims white space around the text.
  if (!isWellFormed(text)) return std::nullopt;
  if (text.empty()) return std::string();
  std::string out(3 * (text.size() / 4), '\0');
  int written = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(text.data()),
                                static_cast<int>(text.size()));
  if (written < 0) return std::nullopt;
  // EVP_DecodeBlock counts the padding as zero bytes.
  size_t padding = text.back() == '=' ? (text[text.size() - 2] == '=' ? 2 : 1) : 0;
  // TWE= is written as 3 bytes and cut to 2.
  out.resize(static_cast<size_t>(written) - padding);
  return out;
}

std::string base64UrlEncode(std::string_view data, bool padding) {
  std::string out = base64Encode(data);
  swapAlphabet(out, '+', '/', '-', '_');
  if (!padding) {
    while (!out.empty() && out.back() == '=') out.pop_back();
  }
  return out;
}

std::optional<std::string> base64UrlDecode(std::string_view text) {
  std::string standard(text);
  // Has to run before the swap, after which these characters would look like translated ones.
  for (char c : standard) {
    if (c == '+' || c == '/') return std::nullopt;
  }
  swapAlphabet(standard, '-', '_', '+', '/');
  // Text with any "=" goes on unchanged and must be padded correctly. Without one, six characters
  // gain two "="; a remainder of one is refused, since a single character carries 6 bits, less
  // than a byte.
  if (standard.find('=') == std::string::npos) {
    if (standard.size() % 4 == 1) return std::nullopt;
    while (standard.size() % 4 != 0) standard += '=';
  }
  return base64Decode(standard);
}

}  // namespace nb::crypto
