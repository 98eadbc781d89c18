#pragma once
// A small client of the S3 API for an S3-compatible object store (path-style addressing):
// presigned uploads and downloads, object size, deletes, a bucket test, plain uploads, the
// server-side join of objects through a multipart upload of part copies, and listings of objects
// and unfinished multipart uploads. Calls go over libcurl,
// follow no redirects and are signed with Signature Version 4.
#include <chrono>
#include <cstdint>
#include <ctime>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/error.h"
#include "platform/s3/sigv4.h"

namespace nb::s3 {

// Host-name suffix under which the R2 store serves each account's S3 endpoint.
inline constexpr std::string_view kR2APIHostSuffix = "r2.cloudflarestorage.com";

// Limits one call: a deadline and a cancellation test both end it.
struct CallLimits {
  std::optional<std::chrono::steady_clock::time_point> deadline;
  std::function<bool()> cancelled;
  std::vector<std::string> pins;  // CURLOPT_RESOLVE entries of addresses already checked
};

struct PresignPutResult {
  std::string URL;
  std::map<std::string, std::string> Headers;
};

struct StoredObject {
  std::string Key;
  std::time_t LastModified = 0;
};

struct OpenUpload {
  std::string Key;
  std::string UploadID;
  std::time_t Initiated = 0;
};

class R2Client {
 public:
  // Trims every argument and drops trailing "/" of the endpoint and the public URL; a blank
  // region is "auto". Refuses incomplete settings with "R2 配置不完整". An endpoint without
  // "://" plus an account id becomes that account's R2 endpoint.
  static Result<R2Client> NewR2Client(std::string account_id, std::string access_key_id,
                                      std::string secret_access_key, std::string bucket,
                                      std::string endpoint, std::string public_url,
                                      std::string region);

  Result<PresignPutResult> PresignPut(const CallLimits& limits, const std::string& key,
                                      std::chrono::seconds life) const;
  // `response` holds response-* overrides the link carries (for example
  // response-content-disposition), signed with it.
  Result<std::string> PresignGet(const CallLimits& limits, std::string key,
                                 std::chrono::seconds life, const Pairs& response = {}) const;
  Result<int64_t> HeadSize(const CallLimits& limits, const std::string& key) const;
  bool Exists(const CallLimits& limits, const std::string& key) const;
  // The first `n` bytes of an object (all of a shorter one), for checking what it holds.
  Result<std::string> ReadHead(const CallLimits& limits, const std::string& key, size_t n) const;
  Error Delete(const CallLimits& limits, const std::string& key) const;
  void DeleteMany(const CallLimits& limits, const std::vector<std::string>& keys) const;
  Error TestConnection(const CallLimits& limits) const;
  std::string PublicObjectURL(std::string_view key) const;
  Error PutBytes(const CallLimits& limits, const std::string& key, std::string_view bytes,
                 std::string content_type) const;
  Error ComposeObjects(const CallLimits& limits, const std::string& destination,
                       const std::vector<std::string>& sources, std::string content_type) const;
  // A server-side copy of one object that stores it under `content_type`.
  Error CopyObject(const CallLimits& limits, const std::string& destination,
                   const std::string& source, std::string content_type) const;
  // Objects whose keys start with `prefix` (ListObjectsV2, at most `max_pages` pages of 1,000).
  Result<std::vector<StoredObject>> ListObjects(const CallLimits& limits, const std::string& prefix,
                                                int max_pages) const;
  // Multipart uploads under `prefix` that were begun and neither completed nor aborted.
  Result<std::vector<OpenUpload>> ListOpenUploads(const CallLimits& limits,
                                                  const std::string& prefix, int max_pages) const;
  Error AbortUpload(const CallLimits& limits, const std::string& key,
                    const std::string& upload_id) const;

  const std::string& bucket() const { return bucket_; }
  const std::string& endpoint() const { return endpoint_; }
  const std::string& publicURL() const { return public_url_; }

  // Tests replace the clock that dates signatures.
  void setClock(std::function<std::time_t()> clock) { clock_ = std::move(clock); }

 private:
  R2Client() = default;

  struct Reply {
    long status = 0;
    std::map<std::string, std::string> headers;  // lower-case names
    std::string body;
  };
  // Sends one request signed in its Authorization header. `query` holds raw values.
  Result<Reply> send(const CallLimits& limits, const std::string& method, const std::string& key,
                     const Pairs& query, Pairs headers, std::string_view body,
                     size_t keep_head = 0) const;
  Error storeError(const Reply& reply, std::string_view operation) const;
  std::string objectPath(std::string_view key) const;  // canonical, encoded
  std::time_t now() const { return clock_ ? clock_() : std::time(nullptr); }

  Credentials creds_;
  std::string bucket_;
  std::string public_url_;
  std::string endpoint_;       // scheme://host[:port][/path]
  std::string scheme_;         // "https"
  std::string host_;           // host[:port]
  std::string endpoint_path_;  // "" or "/prefix"
  std::function<std::time_t()> clock_;
};

// Percent-escapes each "/"-separated piece of a key for a URL path ("/" at both ends trimmed).
std::string encodeObjectKeyPath(std::string_view key);

// Moves a presigned link onto the public host: public scheme and host, its path prefix, the
// escaped key and the presigned link's query. Unparsable input gives the presigned link.
std::string mapPresignedGetToPublicHost(std::string_view presigned_url,
                                        std::string_view public_url, std::string_view key);

// Where object URLs of one store live.
struct ObjectURLHosts {
  std::string public_url;  // r2_public_url
  std::string bucket;      // r2_bucket
  std::string endpoint;    // the effective endpoint (account endpoint when derived)
};

// The object key that a URL (already free of HTML entities) names in the store, or "" when
// it is on neither the public host nor the endpoint host (compared exactly, port included).
std::string ObjectKeyFromURL(std::string_view url, const ObjectURLHosts& hosts);

// The effective endpoint of the settings: `endpoint` trimmed of trailing "/", or the account's
// R2 endpoint when it holds no "://" and an account id is set.
std::string effectiveEndpoint(std::string_view account_id, std::string_view endpoint);

// Parts of an absolute URL, split leniently (spaces and non-ASCII bytes allowed).
struct URLParts {
  std::string scheme;
  std::string host;  // host[:port], without user information
  std::string path;  // as written (still escaped)
  std::string query;  // after "?", without it
};
std::optional<URLParts> splitURL(std::string_view url);

}  // namespace nb::s3
