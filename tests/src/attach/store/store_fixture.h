/*
 * Supplies upload contents that start with a format's signature, and answers attachment setting
 * lookups from a map while a FakeSettings lives.
 */
#pragma once
// Sample file heads and a settings hook that tests fill in.
#include <map>
#include <string>

#include "attach/store/driver.h"

namespace nb::attach_test {

inline std::string pad(std::string head, size_t size = 64) {
  // Taking the larger size keeps a long head whole; the 8-byte PNG head gains 56 fill bytes.
  head.resize(std::max(size, head.size()), 'x');
  return head;
}
inline const std::string kPNG = pad(std::string("\x89PNG\r\n\x1A\n", 8));
inline const std::string kJPEG = pad("\xFF\xD8\xFF\xE0");
inline const std::string kGIF = pad("GIF89a");
inline const std::string kWEBP = pad(std::string("RIFF\x10\x00\x00\x00WEBPVP8 ", 16));
inline const std::string kOGG = pad("OggS");
// Length 12 keeps the leading zero bytes, and the split literal stops \x18 from absorbing the f as
// a hex digit.
inline const std::string kMP4 = pad(std::string("\x00\x00\x00\x18" "ftypisom", 12));
inline const std::string kPDF = pad("%PDF-1.7");
inline const std::string kHTML = pad("<html><script>alert(1)</script>");
inline const std::string kSVG = pad("<svg xmlns=\"http://www.w3.org/2000/svg\" onload=\"x()\">");

// Settings the readers see; cleared per test.
struct FakeSettings {
  std::map<std::string, std::string> values;
  FakeSettings() {
    attachdrv::SetSettingGetter([this](const std::string& key, const std::string& def) {
      auto found = values.find(key);
      // An empty value counts as unset.
      return found == values.end() || found->second.empty() ? def : found->second;
    });
  }
  // The getter captured this object's address, so it must not outlive it.
  ~FakeSettings() { attachdrv::SetSettingGetter(nullptr); }
};

}  // namespace nb::attach_test
