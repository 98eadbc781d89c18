#pragma once
// The check that a link points to a public internet host.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/error.h"

namespace nb {

// Resolves a host name to all of its IPv4 and IPv6 addresses as text.
using HostResolver = std::function<Result<std::vector<std::string>>(const std::string& host)>;

// The two fixed errors of the check; their texts are shown to the user.
const Error& invalidLinkError();  // "链接地址无效"
const Error& localLinkError();    // "不允许内网或本机链接"

// No error when url is an http or https link whose host resolves only to public addresses;
// otherwise the invalid-link error, the local-link error or the resolver's own error.
Error IsPrivateURL(std::string_view url);

// All addresses of a host name through the current resolver (the system's, or the test's).
Result<std::vector<std::string>> ResolveHostAddresses(const std::string& host);

// Replaces the DNS lookup used by IsPrivateURL; an empty function restores the system resolver.
void setHostResolverForTesting(HostResolver resolver);

}  // namespace nb
