/*
 * Checks how cookies are read from request headers and written as Set-Cookie lines. Parsing goes
 * through parseCookieHeader and Request::cookie, writing through formatSetCookie and
 * Response::setCookie, and results are compared as exact strings, so attribute order and spacing
 * are part of the contract.
 */
#include "platform/http/cookies.h"

#include <gtest/gtest.h>

#include "platform/http/response.h"

namespace nb::http {
namespace {

TEST(CookieHeader, ParsesPairsAndSkipsMalformedOnes) {
  // A space in the name, a missing equals sign and a stray quote inside a value each drop only
  // their own pair, while an empty value is kept.
  auto cookies = parseCookieHeader(R"( a=1; b="quoted"; bad name=x; noequals; c=; d=x"y; e=2 )");
  std::vector<std::pair<std::string, std::string>> want = {
      {"a", "1"}, {"b", "quoted"}, {"c", ""}, {"e", "2"}};
  EXPECT_EQ(cookies, want);
}

TEST(CookieHeader, FirstOfARepeatedNameWinsAcrossHeaders) {
  Request req;
  req.headers.add("Cookie", "sid=first; lang=en");
  req.headers.add("cookie", "sid=second; theme=dark");
  EXPECT_EQ(req.cookie("sid"), "first");
  EXPECT_EQ(req.cookie("theme"), "dark");
  EXPECT_EQ(req.cookie("missing"), std::nullopt);
}

TEST(SetCookie, FormatsAttributes) {
  Cookie c{"sid", "abc", "/", "", 3600, true, true, "Lax"};
  EXPECT_EQ(formatSetCookie(c), "sid=abc; Path=/; Max-Age=3600; HttpOnly; Secure; SameSite=Lax");

  // A negative age is written as Max-Age=0, whereas nullopt below leaves the attribute out.
  Cookie removal{"sid", "", "/admin", "example.com", -5, false, false, ""};
  EXPECT_EQ(formatSetCookie(removal), "sid=; Path=/admin; Domain=example.com; Max-Age=0");

  Cookie session_only{"lang", "zh-CN", "", "", std::nullopt, false, false, "Bogus"};
  EXPECT_EQ(formatSetCookie(session_only), "lang=zh-CN");
}

TEST(SetCookie, OutsideTextCannotAddAttributesOrHeaderLines) {
  Cookie c{
      "n", "v; Path=/evil\r\nX-Injected: 1", "/p;Domain=evil.com", "evil.com;x", 1, false, false,
      ""};
  std::string line = formatSetCookie(c);
  EXPECT_EQ(line.find('\r'), std::string::npos);
  EXPECT_EQ(line.find('\n'), std::string::npos);
  // Semicolons and line breaks are removed from the value and path, but a domain containing a
  // semicolon is dropped whole.
  EXPECT_EQ(line, "n=\"v Path=/evilX-Injected: 1\"; Path=/pDomain=evil.com; Max-Age=1");

  Cookie bad_name;
  bad_name.name = "bad name";
  EXPECT_EQ(formatSetCookie(bad_name), "");
  Response res;
  bad_name.name = "bad;name";
  res.setCookie(bad_name);
  EXPECT_FALSE(res.headers.has("Set-Cookie"));
}

}  // namespace
}  // namespace nb::http
