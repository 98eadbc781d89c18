/*
 * Checks that the request overload of ClientIP takes the peer from remote_addr and the forwarding
 * headers from the header list, with names matched in any case.
 */
#include <gtest/gtest.h>

#include "core/web/client_ip.h"
#include "platform/http/request.h"

namespace nb {
namespace {

http::Request forwardedRequest() {
  http::Request req;
  req.remote_addr = "10.0.0.2:41000";
  req.headers.add("X-Forwarded-For", "203.0.113.7, 198.51.100.2");
  req.headers.add("X-Real-IP", "192.0.2.4");
  req.headers.add("X-Real-IP", "192.0.2.5");
  return req;
}

TEST(ClientIPRequestTest, ReadsPeerAndForwardingHeadersOfTheRequest) {
  const http::Request req = forwardedRequest();
  EXPECT_EQ(ClientIP(req), "10.0.0.2");  // no proxy trusted
  ASSERT_FALSE(SetTrustedProxies({"10.0.0.2"}));
  EXPECT_EQ(ClientIP(req), "198.51.100.2");
  http::Request real_ip_only;
  real_ip_only.remote_addr = "10.0.0.2:41000";
  real_ip_only.headers.add("x-real-ip", " 192.0.2.4 ");
  EXPECT_EQ(ClientIP(real_ip_only), "192.0.2.4");
  // The trusted set outlives the call and no fixture resets it here, so it is emptied for later
  // tests.
  ASSERT_FALSE(SetTrustedProxies({}));
}

}  // namespace
}  // namespace nb
