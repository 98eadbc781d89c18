/*
 * Checks form values, header lookup, the peer address and redirects on Request and Response
 * objects built in memory, with no server or socket. The form tests fill a Request through one
 * helper and then ask its accessors straight away, with no separate parse step. Body values win
 * over query values of the same name, and the query still answers when the body gives none. Every
 * test builds its own objects, so their order does not matter.
 */
#include "platform/http/request.h"

#include <gtest/gtest.h>

#include "platform/http/response.h"

namespace nb::http {
namespace {

Request formRequest(std::string method, std::string content_type, std::string body,
                    std::string query) {
  Request req;
  req.method = std::move(method);
  req.raw_query = std::move(query);
  // An empty type adds no header at all, so the {"POST", ""} case below tests a missing
  // Content-Type, not a blank one.
  if (!content_type.empty()) req.headers.add("Content-Type", std::move(content_type));
  req.body = std::move(body);
  return req;
}

TEST(RequestForm, BodyValuesAreKeptApartFromQueryValues) {
  // The charset parameter must not stop the type from matching. In the body, "b=x+y&b=2" gives "x
  // y" then "2": plus decodes to a space and order is kept.
  auto req = formRequest("POST", "application/x-www-form-urlencoded; charset=UTF-8",
                         "a=body&b=x+y&b=2", "a=query&q=1");
  EXPECT_EQ(req.FormValue("a"), "body");
  EXPECT_EQ(req.PostFormValue("a"), "body");
  EXPECT_EQ(req.FormValue("q"), "1");
  EXPECT_EQ(req.PostFormValue("q"), "");
  EXPECT_EQ(req.queryValue("a"), "query");
  EXPECT_EQ(req.FormValues("b"), (std::vector<std::string>{"x y", "2"}));
  EXPECT_EQ(req.FormValues("q"), std::vector<std::string>{"1"});
  EXPECT_TRUE(req.hasFormValue("q"));
  EXPECT_FALSE(req.hasFormValue("zz"));
  EXPECT_FALSE(req.formParseFailed());
}

TEST(RequestForm, BodyIsParsedOnlyForFormTypesAndMethods) {
  struct Case {
    std::string method;
    std::string content_type;
  };
  const std::vector<Case> ignored = {
      {"GET", "application/x-www-form-urlencoded"},
      {"DELETE", "application/x-www-form-urlencoded"},
      {"POST", "application/json"},
      {"POST", ""},
  };
  for (const auto& c : ignored) {
    auto req = formRequest(c.method, c.content_type, "a=body", "a=query");
    // "query" here proves the body was ignored, since a parsed body would have answered "body".
    EXPECT_EQ(req.FormValue("a"), "query") << c.method << " " << c.content_type;
    EXPECT_TRUE(req.postForm().empty());
  }
  // Media types compare without regard to case, and PUT carries a form as POST does.
  auto put = formRequest("PUT", "Application/X-WWW-Form-Urlencoded", "a=body", "");
  EXPECT_EQ(put.PostFormValue("a"), "body");
}

TEST(RequestForm, SetPostFormValueReplacesEveryBodyValue) {
  auto req = formRequest("POST", "application/x-www-form-urlencoded", "kind=user&kind=x", "");
  req.setPostFormValue("kind", "admin");
  EXPECT_EQ(req.FormValues("kind"), std::vector<std::string>{"admin"});
}

TEST(RequestForm, BrokenMultipartGivesNoValuesAndSaysSo) {
  // The type names no boundary, so the body cannot be split into parts; the query value must
  // survive that failure.
  auto req = formRequest("POST", "multipart/form-data", "--x\r\n\r\nvalue\r\n--x--", "a=q");
  EXPECT_TRUE(req.formParseFailed());
  EXPECT_TRUE(req.postForm().empty());
  EXPECT_EQ(req.FormValue("a"), "q");
}

TEST(RequestHeaders, LookupIgnoresCaseAndKeepsEveryValue) {
  Headers h;
  h.add("X-Thing", "1");
  h.add("x-thing", "2");
  EXPECT_EQ(h.get("X-THING"), "1");
  EXPECT_EQ(h.getAll("x-Thing"), (std::vector<std::string>{"1", "2"}));
  h.set("X-Thing", "3");
  EXPECT_EQ(h.getAll("x-thing"), std::vector<std::string>{"3"});
  h.remove("X-THING");
  EXPECT_FALSE(h.has("x-thing"));
  EXPECT_EQ(h.get("x-thing"), "");
}

TEST(RequestPeer, RemoteIPDropsThePort) {
  Request req;
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"127.0.0.1:5555", "127.0.0.1"}, {"[::1]:80", "::1"}, {"[2001:db8::5]:1", "2001:db8::5"}};
  for (const auto& [addr, ip] : cases) {
    // One Request is reused, so remoteIP() has to follow the current remote_addr; a result cached
    // from the first case would fail the second.
    req.remote_addr = addr;
    EXPECT_EQ(req.remoteIP(), ip);
  }
}

TEST(ResponseHelpers, RedirectEscapesTheTargetInTheBody) {
  Response res;
  res.redirect("/x?a=\"<b>\"", 303);
  EXPECT_EQ(res.status, 303);
  // The header keeps the raw target; only the HTML body escapes it, turning each quote into &#34;.
  EXPECT_EQ(res.headers.get("Location"), "/x?a=\"<b>\"");
  EXPECT_EQ(res.body, "<a href=\"/x?a=&#34;&lt;b&gt;&#34;\">See Other</a>.\n");
  EXPECT_TRUE(res.written());
}

}  // namespace
}  // namespace nb::http
