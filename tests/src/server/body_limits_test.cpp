// Which requests may send large bodies, decided from the request's head.
#include "server/body_limits.h"

#include "core/web/client_ip.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using namespace nb;

namespace {

TEST(BodyLimits, OnlySignedInMultipartUploadsGetTheLargeLimitAndTheSpool) {
  constexpr uint64_t kUpload = 64 * 1024 * 1024;
  struct Case {
    std::string target;
    bool multipart;
    bool upload;  // the large limit and the spool; otherwise the ordinary limit in memory
    bool signed_in = true;
  };
  const std::vector<Case> cases = {
      {"/api/v1/attach/upload", true, true},
      {"/api/v1/attach/chunk?x=1", true, true},
      {"/api/v1/admin/logo-upload", true, true},
      {"/api/admin/favicon", true, true},
      {"/api/v1/admin/favicon/", true, true},
      {"/api/v1/attach/upload", false, false},  // not a form with files
      {"/api/v1/attach/init", true, false},
      {"/api/v1/attach/uploadx", true, false},
      {"/api/v1/admin/favicon/clear", true, false},
      {"/x?/api/v1/attach/upload", true, false},
      {"/api/v1/search", true, false},
      {"/api/v1/post", false, false},
      {"/api/install/import-database", false, false},
      {"/api/v1/attach/upload", true, false, false},  // no live session
      {"/api/v1/admin/logo-upload", true, false, false},
  };
  for (const auto& c : cases) {
    http::RequestHead head{"POST", c.target, c.multipart};
    auto signed_in = [&c](const http::RequestHead&, bool) -> std::optional<std::string> {
      return c.signed_in ? "user 7" : "";
    };
    auto policy = RequestBodyPolicy(head, false, [] { return kUpload; }, signed_in);
    ASSERT_TRUE(policy) << c.target;
    EXPECT_EQ(policy->limit, c.upload ? kUpload : kOrdinaryBodyLimit)
        << c.target << " " << c.multipart << " " << c.signed_in;
    EXPECT_EQ(policy->spool, c.upload) << c.target << " " << c.multipart << " " << c.signed_in;
    EXPECT_EQ(policy->holder, c.upload ? "user 7" : "") << c.target;
  }
  // A post body at its largest, every character percent-encoded four-byte UTF-8, still fits.
  EXPECT_GE(kOrdinaryBodyLimit, 150000u * 12 + 64 * 1024);
}

// A session cookie memory does not know is looked up where blocking is allowed; the session is
// never asked about requests that cannot get the large limit anyway.
TEST(BodyLimits, AnUndecidedSessionIsDecidedWhereBlockingIsAllowed) {
  constexpr uint64_t kUpload = 64 * 1024 * 1024;
  std::vector<bool> asked;
  SessionCheck only_blocking = [&asked](const http::RequestHead&, bool may_block) {
    asked.push_back(may_block);
    return may_block ? std::optional<std::string>("admin 1") : std::nullopt;
  };
  http::RequestHead upload{"POST", "/api/v1/attach/upload", true};
  EXPECT_FALSE(RequestBodyPolicy(upload, false, [] { return kUpload; }, only_blocking));
  auto decided = RequestBodyPolicy(upload, true, [] { return kUpload; }, only_blocking);
  ASSERT_TRUE(decided);
  EXPECT_EQ(decided->limit, kUpload);
  EXPECT_TRUE(decided->spool);
  EXPECT_EQ(decided->holder, "admin 1");
  EXPECT_EQ(asked, (std::vector<bool>{false, true}));

  asked.clear();
  http::RequestHead search{"POST", "/api/v1/search", true};
  auto guest = RequestBodyPolicy(search, false, [] { return kUpload; }, only_blocking);
  ASSERT_TRUE(guest);
  EXPECT_EQ(guest->limit, kOrdinaryBodyLimit);
  EXPECT_FALSE(guest->spool);
  EXPECT_TRUE(asked.empty());
}

TEST(BodyLimits, TrustedProxiesForwardManyClients) {
  ASSERT_FALSE(SetTrustedProxies({"127.0.0.0/8", "::1"}));  // the default list
  EXPECT_TRUE(ForwardsManyClients("127.0.0.1"));
  EXPECT_TRUE(ForwardsManyClients("::1"));
  EXPECT_FALSE(ForwardsManyClients("203.0.113.9"));
  EXPECT_FALSE(ForwardsManyClients("not an address"));
  ASSERT_FALSE(SetTrustedProxies({"10.1.2.3"}));
  EXPECT_FALSE(ForwardsManyClients("127.0.0.2")) << "loopback is a client like any other";
  EXPECT_TRUE(ForwardsManyClients("10.1.2.3"));
  ASSERT_FALSE(SetTrustedProxies({}));
}

}  // namespace
