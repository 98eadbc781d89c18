#pragma once
// AWS Signature Version 4 for the S3 API: query-string presigning and the Authorization header.
// Pure computation over the inputs; the caller supplies the clock.
#include <ctime>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace nb::s3 {

struct Credentials {
  std::string access_key_id;
  std::string secret_access_key;
  std::string region;
  std::string service = "s3";
};

using Pairs = std::vector<std::pair<std::string, std::string>>;

// One request as it is signed. `path` is the canonical path, already percent-encoded;
// `query` and `headers` hold raw (unencoded) names and values. "host" is always signed.
struct SignInput {
  std::string method;
  std::string host;  // host[:port] exactly as sent in the Host header
  std::string path;
  Pairs query;
  Pairs headers;  // further headers to sign (names in any case)
  std::string payload_hash = "UNSIGNED-PAYLOAD";
  std::time_t when = 0;
};

// The payload hash header value for a body that is signed in full.
std::string payloadHash(std::string_view body);

// RFC 3986 escaping as SigV4 wants it: unreserved characters stay, every other byte becomes
// %XX with upper-case digits; "/" stays when keep_slash is true.
std::string uriEncode(std::string_view text, bool keep_slash);

// "20130524T000000Z" of a Unix time, in UTC.
std::string amzDate(std::time_t when);

// The query string of a presigned URL valid for `expires_seconds`: the caller's query,
// X-Amz-Algorithm, -Credential, -Date, -Expires, -SignedHeaders and -Signature, in canonical
// order.
std::string presignQuery(const Credentials& creds, const SignInput& in, long expires_seconds);

// Headers to add to a request signed in its Authorization header: "x-amz-date",
// "x-amz-content-sha256" and "Authorization". `in.headers` must already hold every header the
// request sends that should be signed.
Pairs authorizationHeaders(const Credentials& creds, const SignInput& in);

namespace detail {
std::string canonicalRequest(const SignInput& in, const std::string& canonical_query,
                             const std::string& signed_headers, const std::string& header_block);
std::string signature(const Credentials& creds, const std::string& date_time,
                      const std::string& canonical_request);
}  // namespace detail

}  // namespace nb::s3
