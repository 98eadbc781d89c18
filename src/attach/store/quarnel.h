#pragma once
// The remote image host ("quarnel"): its JSON API client, the guard every outbound address
// passes, the driver's helpers, and the stable local addresses ("/attach/qn/<key>") that stand
// for the host's expiring download and thumbnail links.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "attach/store/driver.h"
#include "attach/store/http_urls.h"
#include "platform/base/error.h"
#include "platform/base/json.h"

namespace nb::attachdrv {

// The service's own hosts: its API base when none is configured, the domain of its download
// links and the host of its thumbnails.
inline constexpr std::string_view kQuarnelPublicAPIBase = "https://api.quarnel.com";
inline constexpr std::string_view kQuarnelDomain = "quarnel.com";
inline constexpr std::string_view kQuarnelThumbHost = "thumbs.quarnelcdn.com";

// ---- Loose values of the service's replies ------------------------------------------------
std::string asString(const Value& v);
int64_t asInt64(const Value& v);
bool truthy(const Value& v);
// Member `key` of an object, or null.
const Value& member(const Value& object, std::string_view key);

// ---- Outbound addresses -------------------------------------------------------------------
// An http(s) address whose host was resolved and judged; requests to it connect only to the
// judged addresses and follow no redirect.
struct CheckedTarget {
  std::string url;
  std::vector<std::string> pins;  // CURLOPT_RESOLVE entries; empty for an address literal
};
// Loopback, private and link-local hosts are refused unless config.json's
// upload.private_hosts_allowed names the host (or host:port).
Result<CheckedTarget> checkOutboundURL(std::string_view url);
Error ValidateAPIBase(std::string_view base);

// ---- API client ---------------------------------------------------------------------------
struct QuarnelClient {
  std::string BaseURL;  // without trailing "/"
  std::string Token;
  std::string Bucket;
  std::vector<std::string> Pins;

  // One call: the "data" object of a successful reply ("_list" holds an array reply).
  Result<Value> apiJSON(const CallContext& ctx, std::string_view method, std::string_view path,
                        const Value* body) const;
  Result<std::vector<Value>> ListBuckets(const CallContext& ctx) const;
  Result<std::string> resolvedBucket(const CallContext& ctx) const;
  Result<Value> InitUpload(const CallContext& ctx, const std::string& filename, int64_t size,
                           const std::string& content_type, const std::string& hash) const;
  Result<Value> CompleteUpload(const CallContext& ctx, std::string_view upload_id) const;
  Error AbortUpload(const CallContext& ctx, std::string_view upload_id) const;
  Result<Value> ObjectURL(const CallContext& ctx, std::string_view object_id) const;
  Error DeleteObject(const CallContext& ctx, std::string_view object_id) const;
};

// The client of the current settings (token, bucket, checked API base).
Result<QuarnelClient> quarnelClient();
std::string quarnelAPIBase();  // configured or public, trailing "/" removed
std::string MatchBucketName(std::string_view wanted, const std::vector<Value>& buckets);
Error TestQuarnelConnection(const CallContext& ctx);

// The driver's upload tasks (exposed for tests): older than two hours counts as gone.
void quarnelExpireTasksForTesting();

// ---- Stable addresses ---------------------------------------------------------------------
std::string QuarnelStableURL(std::string_view key);
std::string QuarnelStableThumbURL(std::string_view key);
bool IsQuarnelStablePath(std::string_view path);
std::string ParseQuarnelStableKey(std::string_view address);
std::string StabilizeQuarnelURL(std::string_view address);
std::string QuarnelAttachKeyFromObjectID(std::string_view object_id);
bool IsQuarnelDLURL(std::string_view address);
bool IsQuarnelThumbWorkerURL(std::string_view address);
std::string ParseQuarnelDLObjectID(std::string_view address);
std::optional<std::string> decodeQuarnelDLPayload(std::string_view payload);
void ApplyQuarnelStableToResult(AttachResult& result);
// Digits only, fits a 64-bit id and is above 0.
bool isQuarnelObjectID(std::string_view id);

// ---- Fresh links --------------------------------------------------------------------------
struct FreshLinks {
  std::string url;
  std::string thumb;
};
Result<FreshLinks> RefreshQuarnelURLs(const CallContext& ctx, std::string_view object_id);
std::string SignQuarnelRecord(const AttachRecord* record, bool thumb);
void clearQuarnelURLCacheForTesting();

}  // namespace nb::attachdrv
