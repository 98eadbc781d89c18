// Reads a captcha picture address ("data:image/png;base64,...") on standard input and prints its
// characters: the browser tests read the captcha from the page the way a person would.
#include <iostream>
#include <iterator>
#include <string>

#include "tests/support/captcha_picture.h"

int main() {
  std::string uri((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
  while (!uri.empty() && (uri.back() == '\n' || uri.back() == '\r')) uri.pop_back();
  const std::string code = nb::testing::readCaptchaDataURI(uri);
  if (code.empty()) {
    std::cerr << "unreadable captcha picture\n";
    return 1;
  }
  std::cout << code << "\n";
  return 0;
}
