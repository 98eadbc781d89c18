// The site address recorded by the finish step.
#include "install/site_url.h"

#include <gtest/gtest.h>

#include <utility>

namespace nb {
namespace {

// An accepted address has an http or https scheme, written in lower case, and a host. User info,
// query and fragment are dropped and the path ends in exactly one slash; the host's letter case,
// the port and percent escapes stay. Anything else gives an empty string, which callers treat as
// "no address".
TEST(NormalizeInstallSiteURL, Table) {
  std::pair<const char*, const char*> cases[] = {
      {"https://Forum.Example.COM/forum//?q=1#top", "https://Forum.Example.COM/forum/"},
      {"  HTTP://example.com  ", "http://example.com/"},
      {"http://example.com", "http://example.com/"},
      {"http://example.com///", "http://example.com/"},
      {"https://user:pw@example.com:8443/a/b/", "https://example.com:8443/a/b/"},
      {"http://[::1]:8383/", "http://[::1]:8383/"},
      {"http://example.com/caf%C3%A9/", "http://example.com/caf%C3%A9/"},
      {"ftp://example.com/", ""},
      {"example.com", ""},
      {"/relative/path", ""},
      {"http:///nohost", ""},
      {"mailto:someone@example.com", ""},
      {"", ""},
      {"   ", ""},
  };
  for (auto [input, expected] : cases) EXPECT_EQ(NormalizeInstallSiteURL(input), expected) << input;
}

http::Request requestWith(std::vector<std::pair<std::string, std::string>> headers) {
  http::Request req;
  req.method = "POST";
  req.path = "/api/install/save";
  for (auto& [name, value] : headers) req.headers.add(name, value);
  return req;
}

TEST(ResolveInstallSiteURL, SourcesInOrder) {
  http::Request all = requestWith({{"Origin", "https://origin.example"},
                                   {"Referer", "https://referer.example/install?x=1"},
                                   {"Host", "host.example:8383"}});
  EXPECT_EQ(ResolveInstallSiteURL(&all, "https://form.example/sub"), "https://form.example/sub/");
  EXPECT_EQ(ResolveInstallSiteURL(&all, "ftp://bad"), "https://origin.example/");

  // Browsers send the Origin "null" when they withhold it. From the Referer only scheme, host and
  // port count, since its path is the wizard's.
  http::Request referer =
      requestWith({{"Origin", "null"}, {"Referer", "http://referer.example:81/install/step?x=1"}});
  EXPECT_EQ(ResolveInstallSiteURL(&referer, ""), "http://referer.example:81/");

  // The first name in the forwarded list wins over Host, with its blanks trimmed.
  http::Request forwarded = requestWith({{"Host", "internal:8383"},
                                         {"X-Forwarded-Host", " public.example , proxy.local"},
                                         {"X-Forwarded-Proto", "HTTPS"}});
  EXPECT_EQ(ResolveInstallSiteURL(&forwarded, ""), "https://public.example/");

  http::Request host_only = requestWith({{"Host", " site.example:8383 "}});
  EXPECT_EQ(ResolveInstallSiteURL(&host_only, ""), "http://site.example:8383/");
  // A bare Host carries no scheme, so the connection's TLS flag chooses it.
  host_only.tls = true;
  EXPECT_EQ(ResolveInstallSiteURL(&host_only, ""), "https://site.example:8383/");

  EXPECT_EQ(ResolveInstallSiteURL(nullptr, ""), "");
  http::Request nothing = requestWith({});
  EXPECT_EQ(ResolveInstallSiteURL(&nothing, ""), "");
}

}  // namespace
}  // namespace nb
