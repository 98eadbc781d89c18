/*
 * Covers the size text shown for downloads and the Content-Disposition header built from a stored
 * name. The header carries the name twice, as a plain ASCII fallback and as percent-encoded UTF-8.
 */
#include "core/web/download.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace nb {
namespace {

TEST(FormatBytesTest, Cases) {
  struct Case {
    int64_t bytes;
    const char* want;
  };
  // The unit is chosen before rounding, so 1048575 bytes, just under 1024 KB, prints as 1024.0 KB
  // and not 1.0 MB. Negative sizes count as zero.
  for (const Case& c :
       {Case{-5, "0 B"}, Case{0, "0 B"}, Case{1023, "1023 B"}, Case{1024, "1.0 KB"},
        Case{1536, "1.5 KB"}, Case{1048575, "1024.0 KB"}, Case{1048576, "1.0 MB"},
        Case{1073741824, "1.0 GB"}, Case{int64_t{1} << 40, "1.0 TB"},
        Case{int64_t{1} << 50, "1.0 PB"}, Case{std::numeric_limits<int64_t>::max(), "8.0 EB"}}) {
    EXPECT_EQ(FormatBytes(c.bytes), c.want) << c.bytes;
  }
}

std::string disposition(const std::string& fallback, const std::string& encoded) {
  return "attachment; filename=\"" + fallback + "\"; filename*=UTF-8''" + encoded;
}

TEST(ContentDispositionTest, Cases) {
  struct Case {
    std::string stored, fallback, encoded;
  };
  // Both slash styles separate directories, and control characters are dropped from both forms. In
  // the fallback each non-ASCII character or quote turns into "_", then outer dots, spaces and
  // underscores are trimmed: 报告.pdf becomes __.pdf and ends as pdf. An invalid byte is encoded as
  // U+FFFD, %EF%BF%BD.
  const Case cases[] = {
      {"report.pdf", "report.pdf", "report.pdf"},
      {"C:\\docs\\report.pdf", "report.pdf", "report.pdf"},
      {"/var/files/a.txt/", "a.txt", "a.txt"},
      {"...", "download", "download"},
      {"", "download", "download"},
      {"///", "/", "%2F"},  // the path element "/" itself
      {"报告.pdf", "pdf", "%E6%8A%A5%E5%91%8A.pdf"},
      {"my file.txt", "my file.txt", "my%20file.txt"},
      {"a+b.txt", "a+b.txt", "a+b.txt"},
      {"say \"hi\".txt", "say _hi_.txt", "say%20%22hi%22.txt"},
      {"tab\there\x7f.txt", "tabhere.txt", "tabhere.txt"},
      {"bad\xff.txt", "bad_.txt", "bad%EF%BF%BD.txt"},
      {"  .hidden.  ", "hidden", "hidden"},
      {"a;b,c.txt", "a;b,c.txt", "a%3Bb%2Cc.txt"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ContentDispositionAttachment(c.stored), disposition(c.fallback, c.encoded))
        << c.stored;
  }
}

TEST(ContentDispositionTest, AsciiFallback) {
  EXPECT_EQ(asciiFilenameFallback("_x_"), "x");
  // The replacement for the backslash is trimmed away again, which leaves nothing and gives the
  // default name.
  EXPECT_EQ(asciiFilenameFallback("\\"), "download");
  EXPECT_EQ(asciiFilenameFallback("aé.txt"), "a_.txt");  // one "_" per character, not per byte
}

}  // namespace
}  // namespace nb
