// Which requests may send large bodies, decided from the request's head.
#include "server/body_limits.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace nb;

namespace {

TEST(BodyLimits, OnlySignedInMultipartUploadsGetTheLargeLimit) {
  constexpr uint64_t kUpload = 64 * 1024 * 1024;
  struct Case {
    std::string target;
    bool multipart;
    uint64_t limit;
    bool signed_in = true;
  };
  const std::vector<Case> cases = {
      {"/api/v1/attach/upload", true, kUpload},
      {"/api/v1/attach/chunk?x=1", true, kUpload},
      {"/api/v1/admin/logo-upload", true, kUpload},
      {"/api/admin/favicon", true, kUpload},
      {"/api/v1/admin/favicon/", true, kUpload},
      {"/api/v1/attach/upload", false, kOrdinaryBodyLimit},  // not a form with files
      {"/api/v1/attach/init", true, kOrdinaryBodyLimit},
      {"/api/v1/attach/uploadx", true, kOrdinaryBodyLimit},
      {"/api/v1/admin/favicon/clear", true, kOrdinaryBodyLimit},
      {"/x?/api/v1/attach/upload", true, kOrdinaryBodyLimit},
      {"/api/v1/post", false, kOrdinaryBodyLimit},
      {"/api/install/import-database", false, kOrdinaryBodyLimit},
      {"/api/v1/attach/upload", true, kOrdinaryBodyLimit, false},  // no live session
      {"/api/v1/admin/logo-upload", true, kOrdinaryBodyLimit, false},
  };
  for (const auto& c : cases) {
    http::RequestHead head{"POST", c.target, c.multipart};
    auto signed_in = [&c](const http::RequestHead&) { return c.signed_in; };
    EXPECT_EQ(RequestBodyLimit(head, [] { return kUpload; }, signed_in), c.limit)
        << c.target << " " << c.multipart << " " << c.signed_in;
  }
  // A post body at its largest, every character percent-encoded four-byte UTF-8, still fits.
  EXPECT_GE(kOrdinaryBodyLimit, 150000u * 12 + 64 * 1024);
}

TEST(BodyLimits, LoopbackForwardsManyClients) {
  EXPECT_TRUE(ForwardsManyClients("127.0.0.1"));
  EXPECT_TRUE(ForwardsManyClients("::1"));
  EXPECT_FALSE(ForwardsManyClients("203.0.113.9"));
  EXPECT_FALSE(ForwardsManyClients("not an address"));
}

}  // namespace
