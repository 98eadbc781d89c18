// Address extraction, image counting and id lists: no database needed.
#include <gtest/gtest.h>

#include "attach/refs/attach_refs.h"
#include "attach/refs/refs_detail.h"

namespace nb {
namespace {

using Strings = std::vector<std::string>;

// The body holds the addresses in another order than the result. Image addresses come first, then
// the video's, then the Markdown link's, then the href's, so /download/3/a.pdf opens the body but
// comes fourth. /attach/a.png occurs as a Markdown image and as an img tag, and is kept once.
TEST(ExtractAttachURLs, KeepsPatternOrderAndDropsRepeats) {
  const std::string body =
      "[doc](/download/3/a.pdf) ![x](/attach/a.png \"Title\")\n"
      "<a href='/attach/b.zip'>b</a> <img src=\"/attach/a.png\"> <video src=/attach/v.mp4>"
      "<IMG SRC = ' /attach/c.png '>";
  EXPECT_EQ(detail::ExtractAttachURLs(body),
            (Strings{"/attach/a.png", "/attach/c.png", "/attach/v.mp4", "/download/3/a.pdf",
                     "/attach/b.zip"}));
}

TEST(ExtractAttachURLs, LinkRightAfterAnotherLinkIsNotFound) {
  // The second "[" has the first link's ")" before it, which that match already used.
  EXPECT_EQ(detail::ExtractAttachURLs("[a](/x)[b](/y) [c](/z)"), (Strings{"/x", "/z"}));
  // An image is not a link.
  EXPECT_EQ(detail::ExtractAttachURLs("![i](/img.png)"), (Strings{"/img.png"}));
}

TEST(CountMarkdownImages, CountsDistinctImageAddresses) {
  struct Case {
    std::string body;
    int count;
  };
  // An address counts once however it is written: /attach/1.png as Markdown and as an img tag
  // gives 1. Links and videos add nothing.
  const Case cases[] = {
      {"", 0},
      {"no images [link](/attach/x.png)", 0},
      {"![a](/attach/1.png) and <img src=\"/attach/1.png\">", 1},
      {"![a](/attach/1.png \"t\") ![b](/attach/2.png) <img alt=x src=/attach/3.png>", 3},
      {"<video src=\"/attach/v.mp4\"></video>", 0},
      {"![a]( /x.png)", 0},  // a blank before the target is no Markdown image
  };
  for (const Case& c : cases) EXPECT_EQ(CountMarkdownImages(c.body), c.count) << c.body;
}

TEST(ParseInt64CSV, KeepsDistinctIdsInOrder) {
  struct Case {
    std::string text;
    std::vector<int64_t> ids;
  };
  // Items that aren't whole positive numbers are dropped without failing the rest, and a repeat
  // keeps its first place, so "5,,4,5" gives 5, 4. Although the ids are int64_t, 2147483647 is the
  // largest one accepted here; 2147483648 is dropped, not clamped.
  const Case cases[] = {
      {"", {}},
      {"   ", {}},
      {" 3 , 3,word,-1,0, 7 ", {3, 7}},
      {"5,,4,5", {5, 4}},
      {"1.5,2x,99999999999999999999,9", {9}},
      {"2147483647,2147483648,9223372036854775807,+4", {2147483647}},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseInt64CSV(c.text), c.ids) << c.text;
}

TEST(SplitAttachURLList, SplitsAtCommasAndLineBreaks) {
  // Blanks around an item are trimmed, and "\r\n" or an empty line yields no empty entry.
  EXPECT_EQ(detail::splitAttachURLList(" /a.png,\r\n/b.png\n\n/a.png , /c.png "),
            (Strings{"/a.png", "/b.png", "/c.png"}));
  EXPECT_TRUE(detail::splitAttachURLList("  ").empty());
}

TEST(AttachPaths, DownloadIDs) {
  struct Case {
    std::string href;
    int64_t id;
  };
  // 0 stands for "no id". The digits must fill their whole path segment, so "12a" gives 0 rather
  // than 12, and a number too large for int64_t gives 0 as well.
  const Case cases[] = {
      {"/download/12/Q1%20plan.pdf?x=1", 12},
      {"/DOWNLOAD/12", 12},
      {" /download/12/ ", 12},
      {"/download/abc", 0},
      {"/download/", 0},
      {"/download/12a", 0},
      {"/attach/12", 0},
      {"/download/99999999999999999999", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(detail::parseDownloadID(c.href), c.id) << c.href;
}

TEST(AttachPaths, NormalizeRequestPath) {
  EXPECT_EQ(detail::NormalizeRequestPath("attach/2025/01/02/x.png?v=1"),
            "/attach/2025/01/02/x.png");
  // Empty and "." segments vanish, and ".." takes "b" away with it.
  EXPECT_EQ(detail::NormalizeRequestPath("//attach//a/./b/../c"), "/attach/a/c");
  // Surplus ".." segments stop at the root.
  EXPECT_EQ(detail::NormalizeRequestPath("/../../etc"), "/etc");
  EXPECT_EQ(detail::NormalizeRequestPath(""), "/");
}

TEST(AttachPaths, StableRemoteKeys) {
  EXPECT_EQ(detail::ParseQuarnelStableKey("/attach/qn/quarnel_42"), "quarnel_42");
  EXPECT_EQ(detail::ParseQuarnelStableKey("https://cdn.example/attach/qn/quarnel_42?thumb=1"),
            "quarnel_42");
  // A key is exactly one path segment; anything else gives an empty string.
  EXPECT_EQ(detail::ParseQuarnelStableKey("/attach/qn/../x"), "");
  EXPECT_EQ(detail::ParseQuarnelStableKey("/attach/qn/a/b"), "");
  EXPECT_EQ(detail::ParseQuarnelStableKey("/attach/qn/"), "");
}

// No database or back end is set up here, yet both calls must return normally.
TEST(StableAddresses, PassThroughWithoutRemoteBackEnds) {
  EXPECT_EQ(stabilizeAttachText("![a](/attach/qn/k)"), "![a](/attach/qn/k)");
  EXPECT_TRUE(buildRemoteSignedMap("![a](/attach/qn/k)").empty());
}

}  // namespace
}  // namespace nb
