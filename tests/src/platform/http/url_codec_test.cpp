/*
 * Checks percent coding, parsing and writing of URL-encoded name and value pairs, and the
 * splitting of request targets, all against literal results. The two tests built on case tables
 * treat std::nullopt as "must be refused", and print the input on a mismatch so the failing row
 * can be found. The tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include "platform/http/request.h"
#include "platform/http/request_target.h"

namespace nb::http {
namespace {

TEST(PercentDecode, DecodesAndRejectsBadEscapes) {
  struct Case {
    std::string in;
    bool plus_as_space;
    std::optional<std::string> want;
  };
  // The decoded NUL is built with std::string(1, '\0') because a plain "\0" literal would convert
  // to an empty string.
  const std::vector<Case> cases = {
      {"", false, ""},
      {"abc", false, "abc"},
      {"a%20b", false, "a b"},
      {"a+b", false, "a+b"},
      {"a+b", true, "a b"},
      {"%2B", true, "+"},
      {"%e4%bd%a0", false, "\xe4\xbd\xa0"},
      {"%2e%2E", false, ".."},
      {"%00", false, std::string(1, '\0')},
      {"%", false, std::nullopt},
      {"%4", false, std::nullopt},
      {"%zz", false, std::nullopt},
      {"a%g0", false, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(percentDecode(c.in, c.plus_as_space), c.want) << c.in;
  }
}

TEST(PercentEncode, EscapesEverythingButUnreserved) {
  EXPECT_EQ(percentEncode("a b&c=d/é~._-"), "a%20b%26c%3Dd%2F%C3%A9~._-");
  // The literal plus must come out of the encoder escaped, since decoding with plus_as_space set
  // would otherwise turn it into a space.
  EXPECT_EQ(percentDecode(percentEncode("x+y z%"), true), "x+y z%");
}

TEST(URLEncoded, ParsesKeepsOrderAndSkipsBadPieces) {
  // The empty piece between && vanishes, a bad escape drops its piece whether it sits in the name
  // or the value, and c without "=" still gets one empty value.
  Values v = parseURLEncoded("a=1&b=x+y&a=2&&c&d=%zz&%zz=1&e=%26&=empty");
  EXPECT_EQ(v["a"], (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(v["b"], std::vector<std::string>{"x y"});
  EXPECT_EQ(v["c"], std::vector<std::string>{""});
  EXPECT_EQ(v["e"], std::vector<std::string>{"&"});
  EXPECT_EQ(v[""], std::vector<std::string>{"empty"});
  EXPECT_FALSE(v.contains("d"));
  EXPECT_EQ(v.size(), 5u);  // a, b, c, e, ""
}

TEST(URLEncoded, EncodeValuesSortsNamesAndRoundTrips) {
  // z is given first to show that names are sorted, while "x&y" and "2" keep their order within
  // one name.
  Values v = {{"z", {"1"}}, {"a b", {"x&y", "2"}}};
  std::string text = encodeValues(v);
  EXPECT_EQ(text, "a%20b=x%26y&a%20b=2&z=1");
  EXPECT_EQ(parseURLEncoded(text), v);
}

TEST(RequestTarget, SplitsAndDecodes) {
  struct Case {
    std::string target;
    std::optional<RequestTarget> want;
  };
  // raw_path keeps the escapes and path is decoded once, with dot segments left in place:
  // "/a%20b/%2e%2e/c" becomes "/a b/../c". An escaped slash can be told from a separator only in
  // raw_path.
  const std::vector<Case> cases = {
      {"/", RequestTarget{"/", "/", ""}},
      {"/a/b?x=1&y", RequestTarget{"/a/b", "/a/b", "x=1&y"}},
      {"/a%20b/%2e%2e/c?", RequestTarget{"/a%20b/%2e%2e/c", "/a b/../c", ""}},
      {"/a%2Fb", RequestTarget{"/a%2Fb", "/a/b", ""}},
      {"/q?a=%zz", RequestTarget{"/q", "/q", "a=%zz"}},  // the query is decoded per value
      {"http://example.com/p%41?q=1", RequestTarget{"/p%41", "/pA", "q=1"}},
      {"http://example.com", RequestTarget{"/", "/", ""}},
      {"HTTPS://example.com?x=1", RequestTarget{"/", "/", "x=1"}},
      {"http://", std::nullopt},
      {"http:///path", std::nullopt},
      {"s:?", std::nullopt},
      {"ftp://example.com/file", std::nullopt},
      {"/bad%zz", std::nullopt},
      {"/nul%00x", std::nullopt},
      {"/trailing%", std::nullopt},
      {"*", std::nullopt},
      {"", std::nullopt},
      {"example.com:443", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = parseRequestTarget(c.target);
    // A fatal check is needed here because the lines below dereference both optionals.
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.target;
    if (!got) continue;
    EXPECT_EQ(got->raw_path, c.want->raw_path) << c.target;
    EXPECT_EQ(got->path, c.want->path) << c.target;
    EXPECT_EQ(got->raw_query, c.want->raw_query) << c.target;
  }
}

}  // namespace
}  // namespace nb::http
