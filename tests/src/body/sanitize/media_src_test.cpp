/*
 * Pins down which addresses a video or audio in a body may load from and how they are written out.
 * Two tests pass raw strings to NormalizeMediaSrc and compare the whole result, an empty string
 * meaning refusal. The third goes through safeMediaHTML, which answers with a complete player
 * element or with nothing. The tests share no state, so their order does not matter.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "body/sanitize/media_player.h"
#include "body/sanitize/sanitize.h"

namespace nb {
namespace {

struct SourceCase {
  std::string src;
  std::string want;  // "" when refused
};

TEST(NormalizeMediaSrc, AcceptsAndStandardises) {
  // Only the scheme is lowered: HTTPS becomes https while Cdn keeps its capital. Bytes outside
  // ASCII are percent-encoded one at a time, so 中, in UTF-8 the bytes E4 B8 AD, comes out as
  // %E4%B8%AD. A double quote ends the address just as an inner space does, which drops the
  // onerror text.
  const std::vector<SourceCase> cases = {
      {"/attach/2024/a.mp4", "/attach/2024/a.mp4"},
      {"  /attach/a b.mp4", "/attach/a"},  // cut at the first space
      {"//cdn.example.com/a.mp4", "https://cdn.example.com/a.mp4"},
      {"HTTPS://Cdn.example.com/a.mp4", "https://Cdn.example.com/a.mp4"},
      {"http://x.org", "http://x.org"},
      {"https://x.org:8080/v?a=1&b=2#t=3", "https://x.org:8080/v?a=1&b=2#t=3"},
      {"https://[::1]/a.mp4", "https://[::1]/a.mp4"},
      {"https://x.org/视频.mp4?q=中", "https://x.org/%E8%A7%86%E9%A2%91.mp4?q=%E4%B8%AD"},
      {"https://x.org/a|b\\c", "https://x.org/a%7Cb%5Cc"},
      {"https://x.org/a.mp4\"onerror=x", "https://x.org/a.mp4"},
  };
  for (const SourceCase& c : cases) EXPECT_EQ(NormalizeMediaSrc(c.src), c.want) << c.src;
}

TEST(NormalizeMediaSrc, Refuses) {
  // The last entry opens with a double quote: since a quote ends an address, nothing is left in
  // front of it and the result is empty.
  for (const char* src : {"",
                          "   ",
                          "https://user@x.org/a.mp4",
                          "https://user:pw@x.org/a.mp4",
                          "https://x.org/../a.mp4",
                          "/attach/../etc/passwd",
                          "ftp://x.org/a.mp4",
                          "videos/a.mp4",
                          "/uploads/a.mp4",
                          "javascript:alert(1)",
                          " JavaScript:alert(1)",
                          "data:video/mp4,AAAA",
                          "vbscript:x",
                          "file:///etc/passwd",
                          "https:x.org/a",
                          "https:///a",
                          "https://:80/a",
                          "https://x.org/a%zz",
                          "https://x.org/a\x01",
                          "\"https://x.org/a.mp4\""}) {
    EXPECT_EQ(NormalizeMediaSrc(src), "") << src;
  }
}

TEST(SafeMediaHTML, WritesTheFixedPlayer) {
  using sanitize_detail::safeMediaHTML;
  // The quote after y= cuts the address first, then the remaining ampersand is escaped for the
  // attribute.
  EXPECT_EQ(safeMediaHTML("video", "/attach/a.mp4?x=1&y=\"2\""),
            "<video class=\"nb-media-player\" controls preload=\"none\" playsinline "
            "src=\"/attach/a.mp4?x=1&amp;y=\"></video>");
  EXPECT_EQ(safeMediaHTML("audio", "https://x.org/a.mp3"),
            "<audio class=\"nb-media-player\" controls preload=\"none\" "
            "src=\"https://x.org/a.mp3\"></audio>");
  EXPECT_EQ(safeMediaHTML("video", "ftp://x.org/a.mp4"), "");
  // The address would pass for a video, so this refusal rests on the element name alone.
  EXPECT_EQ(safeMediaHTML("iframe", "https://x.org/a.mp4"), "");
}

}  // namespace
}  // namespace nb
