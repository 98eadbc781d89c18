// The image host's JSON API: the outbound address guard, one API call, and the calls the
// driver makes. A reply counts only when it is a JSON object that says "success": true.
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <charconv>
#include <cmath>

#include "attach/store/quarnel.h"
#include "core/config/config.h"
#include "core/web/input.h"
#include "core/web/ip_address.h"
#include "core/web/link_check.h"
#include "core/web/text.h"
#include "core/web/url_parts.h"
#include "platform/httpclient/http_client.h"

namespace nb::attachdrv {
namespace {

// Judges outbound addresses and carries out the JSON calls to the image host. quarnelClient()
// reads the stored settings, passes the API base through checkOutboundURL and puts the resulting
// pins into the client. The client's operations build a small JSON body and go through apiJSON,
// which sends it with those pins and reduces the reply to its data object or an error. The loose
// value helpers then read fields whose JSON type may vary, so a missing field turns into an empty
// string, zero or false.
constexpr std::chrono::milliseconds kCallLimit{45000};
constexpr size_t kReplyMax = 1048576;

std::string stripTrailingSlashes(std::string s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

// Compares exact text, so the host must already be lower case, as checkOutboundURL makes it.
bool isLocalName(const std::string& host) {
  return host == "localhost" || host == "127.0.0.1" || host == "::1" || host.ends_with(".local");
}

// config.json names the hosts an operator runs on loopback or a private network on purpose.
bool privateHostAllowed(const std::string& host, const std::string& port) {
  ConfigPtr cfg = config::Get();
  // Without a loaded configuration no private host is allowed.
  if (!cfg) return false;
  for (const std::string& entry : cfg->Upload.PrivateHostsAllowed) {
    std::string e = toLower(trim(entry));
    if (e.empty()) continue;
    // An entry without a port admits the host on any port. An entry with one matches only when the
    // URL spells out that port, because this runs before the default port is filled in.
    if (e == host || (!port.empty() && e == host + ":" + port)) return true;
  }
  return false;
}

// Builds host:port:address,address with IPv6 addresses in brackets, since their colons would blur
// the field separators. Host h, port 443, IPv4 address A and IPv6 address B give "h:443:A,[B]".
std::string pinEntry(const std::string& host, const std::string& port,
                     const std::vector<std::string>& addresses) {
  std::string entry = host + ":" + port + ":";
  for (size_t i = 0; i < addresses.size(); ++i) {
    if (i > 0) entry += ',';
    entry += addresses[i].find(':') != std::string::npos ? "[" + addresses[i] + "]" : addresses[i];
  }
  return entry;
}

// The first bytes of a reply for an error text, always valid UTF-8.
std::string replySnippet(std::string_view body) {
  std::string cut(body.substr(0, 200));
  // The cut at 200 bytes can split a character. A UTF-8 character has at most four bytes, so
  // dropping up to three trailing ones removes any partial character.
  for (int i = 0; i < 3 && !cut.empty() && !isValidUtf8(cut); ++i) cut.pop_back();
  // Still invalid means the body was not UTF-8 to begin with, so only its ASCII bytes are kept
  // readable.
  if (!isValidUtf8(cut)) {
    for (char& c : cut) {
      if (static_cast<unsigned char>(c) >= 0x80) c = '?';
    }
  }
  return trim(cut);
}

std::chrono::milliseconds timeLeft(const CallContext& ctx) {
  if (!ctx.deadline) return kCallLimit;
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      *ctx.deadline - std::chrono::steady_clock::now());
  // A deadline 60 s away gives 45 s. One that has already passed gives 1 ms, so the timeout is
  // never zero or negative.
  return std::clamp(left, std::chrono::milliseconds(1), kCallLimit);
}

// Takes the whole text or nothing: "12" gives 12, while "12a", an empty text and a value beyond
// int64 give nullopt. Spaces are not skipped, so callers trim first.
std::optional<int64_t> parseDecimal(std::string_view text) {
  // std::from_chars accepts a minus sign but no plus sign.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The object id as the service takes it: a JSON integer when it is one.
Value idValue(const std::string& id) {
  // "42" is sent as the number 42. An id that is not a number, or too large for int64, stays a
  // string.
  if (auto n = parseDecimal(id)) return *n;
  return id;
}

}  // namespace

// ---- Loose values -------------------------------------------------------------------------

const Value& member(const Value& object, std::string_view key) {
  // The result is a reference, either to this static null or into the object itself, so the object
  // must outlive it. Returning null for a missing key lets callers pass the result straight to
  // asString, asInt64 or truthy.
  static const Value kNull;
  if (!object.is_object()) return kNull;
  auto it = object.find(std::string(key));
  return it == object.end() ? kNull : *it;
}

std::string asString(const Value& v) {
  if (v.is_null()) return "";
  if (v.is_string()) return trim(v.get<std::string>());
  if (v.is_number_integer()) return v.dump();
  if (v.is_number_float()) {
    const double d = v.get<double>();
    // A whole float prints without a fraction, so an id sent as 42.0 reads "42". The bound lies
    // just under 2^63, which keeps the cast to int64_t defined.
    if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 9.2e18) {
      return std::to_string(static_cast<int64_t>(d));
    }
    return fmt::format("{}", d);
  }
  // What is left, such as booleans, arrays and objects, becomes its JSON text.
  return trim(v.dump());
}

// Never fails: what cannot be read as a number, booleans included, gives 0, so callers treat 0 as
// absent. Fractions are cut toward zero, 1.9 to 1.
int64_t asInt64(const Value& v) {
  if (v.is_string()) return parseDecimal(trim(v.get<std::string>())).value_or(0);
  // Must come before the is_number_integer test, which is also true for unsigned values. Values
  // above INT64_MAX are held at that maximum instead of wrapping to a negative number.
  if (v.is_number_unsigned()) {
    uint64_t u = v.get<uint64_t>();
    return u > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(u);
  }
  if (v.is_number_integer()) return v.get<int64_t>();
  if (v.is_number_float()) {
    const double d = v.get<double>();
    if (!std::isfinite(d) || std::fabs(d) >= 9.2e18) return 0;
    return static_cast<int64_t>(d);
  }
  return 0;
}

// Numbers count when they are not zero, but text only as "1", "true" or "yes" in any case, so the
// string "2" is false.
bool truthy(const Value& v) {
  if (v.is_boolean()) return v.get<bool>();
  if (v.is_number()) return v.get<double>() != 0;
  if (v.is_string()) {
    const std::string t = toLower(trim(v.get<std::string>()));
    return t == "1" || t == "true" || t == "yes";
  }
  return false;
}

// ---- Outbound guard -----------------------------------------------------------------------

Result<CheckedTarget> checkOutboundURL(std::string_view raw) {
  const std::string url = trim(raw);
  if (url.empty()) return Error("API 地址不能为空");
  auto parsed = detail::ParsedUrl::parse(url);
  if (!parsed || parsed->scheme().empty() || parsed->host().empty()) return Error("API 地址无效");
  const std::string scheme = toLower(parsed->scheme());
  if (scheme != "http" && scheme != "https") return Error("仅支持 http/https");
  const std::string host = toLower(parsed->host());
  std::string port = parsed->port();
  // An allowed host skips both the local name test and the private address test below. Scheme and
  // name lookup still apply to it.
  const bool allowed = privateHostAllowed(host, port);
  if (port.empty()) port = scheme == "https" ? "443" : "80";
  if (isLocalName(host) && !allowed) return Error("不允许本机地址");

  std::vector<std::string> addresses;
  const bool literal = parseIPAddress(host).has_value();
  if (literal) {
    // A literal address needs no lookup and hence no pin; it is judged as it stands.
    addresses.push_back(host);
  } else {
    auto resolved = ResolveHostAddresses(host);
    if (!resolved) return Error("无法解析主机: " + resolved.error().message());
    addresses = std::move(*resolved);
    if (addresses.empty()) return Error("无法解析主机: " + host);
  }
  if (!allowed) {
    // Every resolved address must be public, since the connection may use any of them. One private
    // or unreadable address rejects the whole host.
    for (const std::string& text : addresses) {
      auto addr = parseIPAddress(text);
      if (!addr || isNonPublicAddress(*addr)) return Error("不允许内网地址");
    }
  }
  CheckedTarget target;
  target.url = url;
  // The pins hand the HTTP client the very addresses judged above, so that a second lookup with
  // another answer cannot change the destination.
  if (!literal) target.pins.push_back(pinEntry(host, port, addresses));
  return target;
}

// Runs the whole guard, including the name lookup, and keeps only its error. It can therefore
// block, and it fails when the name does not resolve.
Error ValidateAPIBase(std::string_view base) {
  auto checked = checkOutboundURL(base);
  return errorOf(checked);
}

// ---- Client -------------------------------------------------------------------------------

std::string quarnelAPIBase() {
  std::string base = trim(Setting("quarnel_api_base", ""));
  if (base.empty()) base = std::string(kQuarnelPublicAPIBase);
  // API paths begin with "/", so the base must not end with one.
  return stripTrailingSlashes(base);
}

// Reads the settings and resolves the host anew on each call. The pins fit only this base, so get
// a client per operation rather than keeping one for long.
Result<QuarnelClient> quarnelClient() {
  const std::string token = trim(Setting("quarnel_api_token", ""));
  const std::string bucket = trim(Setting("quarnel_bucket", ""));
  if (token.empty() || bucket.empty()) return Error("栗羽云未配置 Token 或存储桶");
  const std::string base = quarnelAPIBase();
  auto checked = checkOutboundURL(base);
  if (!checked) return checked.error();
  return QuarnelClient{base, token, bucket, checked->pins};
}

Result<Value> QuarnelClient::apiJSON(const CallContext& ctx, std::string_view method,
                                     std::string_view path, const Value* body) const {
  const std::string token = trim(Token);
  if (token.empty()) return Error("栗羽云未配置");
  httpclient::Call call;
  call.method = std::string(method);
  call.url = stripTrailingSlashes(BaseURL) + std::string(path);
  call.headers = {{"Authorization", "Bearer " + token}, {"Accept", "application/json"}};
  if (body) {
    call.headers.emplace_back("Content-Type", "application/json");
    call.body = body->dump();
  }
  call.timeout = timeLeft(ctx);
  call.max_body_bytes = kReplyMax;
  call.pinned_addresses = Pins;
  // A redirect would lead to a host that was neither checked nor pinned.
  call.follow_redirects = false;
  auto answer = httpclient::perform(call);
  if (!answer) return answer.error();

  // The last argument turns exceptions off; a malformed body comes back as a discarded value
  // instead.
  Value reply = Value::parse(answer->body, nullptr, false);
  if (reply.is_discarded() || !reply.is_object()) {
    return Error(fmt::format("栗羽云响应非 JSON（HTTP {}）: {}", answer->status,
                             replySnippet(answer->body)));
  }
  const Value& success_value = member(reply, "success");
  // Only the boolean true counts; 1 or "true" is a failure.
  const bool success = success_value.is_boolean() && success_value.get<bool>();
  const std::string message = asString(member(reply, "message"));
  // Tested before the general failure so that a reply without a message still points to the token.
  if (answer->status == 401 || answer->status == 403) {
    return Error(message.empty() ? "Token 无效或无权限" : message);
  }
  // Only an explicit success is one: a reply that forgets to say so is a failure.
  if (!success || answer->status >= 400) {
    return Error(message.empty() ? fmt::format("HTTP {}", answer->status) : message);
  }
  // Callers always get an object: an array is wrapped under "_list", and anything else, such as a
  // missing "data", becomes an empty object.
  const Value& data = member(reply, "data");
  if (data.is_object()) return data;
  if (data.is_array()) return Value{{"_list", data}};
  return Value::object();
}

Result<std::vector<Value>> QuarnelClient::ListBuckets(const CallContext& ctx) const {
  auto data = apiJSON(ctx, "GET", "/api/v1/buckets", nullptr);
  if (!data) return data.error();
  const Value* list = nullptr;
  if (data->contains("_list")) {
    list = &(*data)["_list"];
  } else {
    // The array may sit under any key, so the first array member found is taken. The pointer
    // refers into data, which lives to the end of the function.
    for (const auto& [key, value] : data->items()) {
      if (value.is_array()) {
        list = &value;
        break;
      }
    }
  }
  std::vector<Value> buckets;
  if (list) {
    for (const Value& item : *list) {
      if (item.is_object()) buckets.push_back(item);
    }
  }
  // A reply without an array gives an empty list, not an error.
  return buckets;
}

// Three full passes set the priority: name, then id, then slug. For "7", a bucket named "7" wins
// over an earlier one whose id is 7. The result is the service's own spelling, or "" when nothing
// matches.
std::string MatchBucketName(std::string_view raw_wanted, const std::vector<Value>& buckets) {
  const std::string wanted = trim(raw_wanted);
  if (wanted.empty()) return "";
  const std::string lower = toLower(wanted);
  for (const Value& b : buckets) {
    const std::string name = asString(member(b, "name"));
    if (!name.empty() && toLower(name) == lower) return name;
  }
  for (const Value& b : buckets) {
    const std::string name = asString(member(b, "name"));
    if (!name.empty() && asString(member(b, "id")) == wanted) return name;
  }
  for (const Value& b : buckets) {
    const std::string slug = asString(member(b, "slug"));
    if (!slug.empty() && toLower(slug) == lower) {
      const std::string name = asString(member(b, "name"));
      // A bucket without a name can still be used by its slug.
      return name.empty() ? slug : name;
    }
  }
  return "";
}

// Fetches the bucket list each time, so every InitUpload costs two API calls.
Result<std::string> QuarnelClient::resolvedBucket(const CallContext& ctx) const {
  auto buckets = ListBuckets(ctx);
  if (!buckets) return buckets.error();
  std::string name = MatchBucketName(Bucket, *buckets);
  if (name.empty()) return Error(fmt::format("存储桶「{}」不存在", Bucket));
  return name;
}

Result<Value> QuarnelClient::InitUpload(const CallContext& ctx, const std::string& filename,
                                        int64_t size, const std::string& content_type,
                                        const std::string& hash) const {
  auto bucket = resolvedBucket(ctx);
  if (!bucket) return bucket.error();
  Value body = {{"bucket", *bucket},
                {"filename", filename},
                {"content_type", content_type},
                {"size", size},
                {"mode", "direct"}};
  // Without a hash both fields are left out rather than sent empty.
  if (!hash.empty()) {
    body["hash_sha256"] = toLower(hash);
    body["hash_mode"] = "full";
  }
  return apiJSON(ctx, "POST", "/api/v1/upload/init", &body);
}

Result<Value> QuarnelClient::CompleteUpload(const CallContext& ctx,
                                            std::string_view upload_id) const {
  const std::string id = trim(upload_id);
  // A blank id is an error here because there is nothing to complete. AbortUpload and DeleteObject
  // treat it as already done.
  if (id.empty()) return Error("缺少 upload_id");
  Value body = {{"upload_id", id}};
  return apiJSON(ctx, "POST", "/api/v1/upload/complete", &body);
}

Error QuarnelClient::AbortUpload(const CallContext& ctx, std::string_view upload_id) const {
  const std::string id = trim(upload_id);
  if (id.empty()) return Error();
  Value body = {{"upload_id", id}};
  auto done = apiJSON(ctx, "POST", "/api/v1/upload/abort", &body);
  return errorOf(done);
}

Result<Value> QuarnelClient::ObjectURL(const CallContext& ctx, std::string_view object_id) const {
  const std::string id = trim(object_id);
  if (id.empty()) return Error("缺少 object_id");
  Value body = {{"id", idValue(id)}};
  return apiJSON(ctx, "POST", "/api/v1/objects/url", &body);
}

Error QuarnelClient::DeleteObject(const CallContext& ctx, std::string_view object_id) const {
  const std::string id = trim(object_id);
  if (id.empty()) return Error();
  Value body = {{"id", idValue(id)}};
  auto done = apiJSON(ctx, "POST", "/api/v1/objects/delete", &body);
  return errorOf(done);
}

// Reads the settings itself instead of calling quarnelClient() so that each missing one gets its
// own message. An empty Error means success. It stores nothing: the quarnel_verified setting that
// the driver requires is not written here.
Error TestQuarnelConnection(const CallContext& ctx) {
  const std::string token = trim(Setting("quarnel_api_token", ""));
  const std::string bucket = trim(Setting("quarnel_bucket", ""));
  if (token.empty()) return Error("请先填写 API Token");
  if (bucket.empty()) return Error("请填写存储桶名称");
  const std::string base = quarnelAPIBase();
  auto checked = checkOutboundURL(base);
  if (!checked) return checked.error();
  QuarnelClient client{base, token, bucket, checked->pins};
  auto buckets = client.ListBuckets(ctx);
  if (!buckets) return buckets.error();
  if (MatchBucketName(bucket, *buckets).empty()) {
    return Error(fmt::format("存储桶「{}」不存在或无权访问", bucket));
  }
  return Error();
}

}  // namespace nb::attachdrv
