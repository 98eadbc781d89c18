/*
 * Works with objects in an S3-compatible store: it signs requests, sends them and picks the needed
 * fields out of the XML answers by text search. NewR2Client checks the settings and fills the
 * fields that the const methods then read. Network operations go through send, which returns a
 * Reply for whatever HTTP status came back, so each caller must judge the status itself and build
 * its error with storeError. The presign methods only compute a URL and contact nobody.
 */
#include "platform/s3/r2_client.h"

#include <algorithm>
#include <cctype>
#include <ctime>

#include "platform/s3/transport.h"
#include "platform/s3/trim.h"

namespace nb::s3 {
namespace {

using detail::trim;
using detail::withoutLeadingSlash;
using detail::withoutTrailingSlashes;

// The text between the first <tag> and </tag> of an XML answer, or "".
std::string xmlText(std::string_view xml, std::string_view tag) {
  // The opening tag must match exactly, so an element with attributes is not found.
  const std::string open = "<" + std::string(tag) + ">";
  const std::string close = "</" + std::string(tag) + ">";
  const size_t begin = xml.find(open);
  if (begin == std::string_view::npos) return "";
  const size_t from = begin + open.size();
  const size_t end = xml.find(close, from);
  if (end == std::string_view::npos) return "";
  std::string text(xml.substr(from, end - from));
  // Quotes are decoded before ampersands so that nothing is decoded twice: "&amp;quot;" ends as
  // "&quot;", not as a quote character. Stepping past each replacement does the same for
  // "&amp;amp;", which ends as "&amp;".
  for (size_t at = 0; (at = text.find("&quot;", at)) != std::string::npos;) {
    text.replace(at, 6, "\"");
    ++at;
  }
  for (size_t at = 0; (at = text.find("&amp;", at)) != std::string::npos;) {
    text.replace(at, 5, "&");
    ++at;
  }
  return text;
}

// The inner texts of every <tag>…</tag> of an XML answer, in order.
std::vector<std::string_view> xmlBlocks(std::string_view xml, std::string_view tag) {
  // The returned views point into `xml`, so the answer's body must outlive them. A last block
  // without its closing tag is left out.
  const std::string open = "<" + std::string(tag) + ">";
  const std::string close = "</" + std::string(tag) + ">";
  std::vector<std::string_view> blocks;
  for (size_t at = xml.find(open); at != std::string_view::npos; at = xml.find(open, at)) {
    const size_t from = at + open.size();
    const size_t end = xml.find(close, from);
    if (end == std::string_view::npos) break;
    blocks.push_back(xml.substr(from, end - from));
    at = end + close.size();
  }
  return blocks;
}

// "2026-01-09T10:20:30.000Z" -> Unix seconds; 0 when unreadable.
std::time_t isoTime(const std::string& text) {
  std::tm parts{};
  // The pattern ends at the seconds, so the fraction and the "Z" stay unread; timegm then takes
  // the fields as UTC whatever the process's time zone.
  if (::strptime(text.c_str(), "%Y-%m-%dT%H:%M:%S", &parts) == nullptr) return 0;
  return ::timegm(&parts);
}

// An answer without the element counts as complete.
bool truncated(std::string_view xml) { return xmlText(xml, "IsTruncated") == "true"; }

std::string contentTypeOr(std::string content_type) {
  return content_type.empty() ? "application/octet-stream" : content_type;
}

}  // namespace

// An endpoint with a scheme is kept as given. A bare one is replaced entirely by the account's own
// host when an account id is set, and otherwise returned bare for NewR2Client to complete. An
// empty endpoint stays empty even with an account id.
std::string effectiveEndpoint(std::string_view account_id, std::string_view endpoint) {
  std::string account = trim(account_id);
  std::string effective = withoutTrailingSlashes(trim(endpoint));
  if (!account.empty() && !effective.empty() && effective.find("://") == std::string::npos) {
    effective = "https://" + account + "." + std::string(kR2APIHostSuffix);
  }
  return effective;
}

// Trims the settings and refuses to build a client without both keys, a bucket and an endpoint.
// The account id and public URL may be empty, and an empty region becomes "auto".
Result<R2Client> R2Client::NewR2Client(std::string account_id, std::string access_key_id,
                                       std::string secret_access_key, std::string bucket,
                                       std::string endpoint, std::string public_url,
                                       std::string region) {
  access_key_id = trim(access_key_id);
  secret_access_key = trim(secret_access_key);
  bucket = trim(bucket);
  region = trim(region);
  if (region.empty()) region = "auto";
  if (access_key_id.empty() || secret_access_key.empty() || bucket.empty() ||
      trim(endpoint).empty()) {
    return Error("R2 配置不完整");
  }
  std::string effective = effectiveEndpoint(account_id, endpoint);
  // splitURL finds a host only after "//", so a bare endpoint needs a scheme before it is split.
  if (effective.find("://") == std::string::npos) effective = "https://" + effective;
  auto parts = splitURL(effective);
  if (!parts || parts->host.empty() || (parts->scheme != "http" && parts->scheme != "https")) {
    return Error("加载 R2 配置失败: invalid endpoint " + effective);
  }
  R2Client client;
  client.creds_ = Credentials{access_key_id, secret_access_key, region, "s3"};
  client.bucket_ = bucket;
  client.public_url_ = withoutTrailingSlashes(trim(public_url));
  client.endpoint_ = effective;
  client.scheme_ = parts->scheme;
  client.host_ = parts->host;
  // objectPath adds its own slash, so a trailing one here would double it.
  client.endpoint_path_ = withoutTrailingSlashes(parts->path);
  return client;
}

// Puts the bucket in the path rather than in the host name: bucket "photos" and key "a.jpg" give
// "/photos/a.jpg" after the endpoint's path. An empty key addresses the bucket itself, which the
// listings and TestConnection rely on.
std::string R2Client::objectPath(std::string_view key) const {
  std::string path = endpoint_path_ + "/" + uriEncode(bucket_, false);
  if (!key.empty()) path += "/" + uriEncode(key, true);
  return path;
}

// Accepts a lifetime from 1 to 604800 seconds and uses the key exactly as passed, without the
// trimming that PresignGet does.
Result<PresignPutResult> R2Client::PresignPut(const CallLimits&, const std::string& key,
                                              std::chrono::seconds life) const {
  if (life.count() <= 0 || life.count() > 604800) {
    return Error("预签名失败: expiry must be between 1 second and 7 days");
  }
  SignInput in;
  in.method = "PUT";
  in.host = host_;
  in.path = objectPath(key);
  in.headers = {{"Content-Type", "application/octet-stream"}};
  in.when = now();
  PresignPutResult result;
  result.URL = scheme_ + "://" + host_ + in.path + "?" + presignQuery(creds_, in, life.count());
  // The same content type went into the signing input, so the uploader has to send this header
  // along with the request.
  result.Headers["Content-Type"] = "application/octet-stream";
  return result;
}

// A lifetime of zero or less becomes one hour here, where PresignPut returns an error. The
// `response` pairs are part of the signed query, so they cannot be added or changed afterwards.
Result<std::string> R2Client::PresignGet(const CallLimits&, std::string key,
                                         std::chrono::seconds life,
                                         const Pairs& response) const {
  key = withoutLeadingSlash(trim(key));
  if (key.empty()) return Error("对象键为空");
  if (life.count() <= 0) life = std::chrono::hours(1);
  if (life.count() > 604800) return Error("GET 预签名失败: expiry longer than 7 days");
  SignInput in;
  in.method = "GET";
  in.host = host_;
  in.path = objectPath(key);
  in.query = response;
  in.when = now();
  const std::string url =
      scheme_ + "://" + host_ + in.path + "?" + presignQuery(creds_, in, life.count());
  // The key is already trimmed, so the signed path and the public path name the same object.
  // Without a public URL the signed link is returned unchanged.
  return mapPresignedGetToPublicHost(url, public_url_, key);
}

// Signs and performs one request. An error means that no answer arrived; a 404 or 500 comes back
// as an ordinary Reply. An empty key addresses the bucket.
Result<R2Client::Reply> R2Client::send(const CallLimits& limits, const std::string& method,
                                       const std::string& key, const Pairs& query, Pairs headers,
                                       std::string_view body, size_t keep_head) const {
  SignInput in;
  in.method = method;
  in.host = host_;
  in.path = objectPath(key);
  in.query = query;
  // Copied before the authorization headers are appended below, so the signature is computed over
  // the caller's headers alone.
  in.headers = headers;
  in.payload_hash = payloadHash(body);
  in.when = now();
  for (auto& header : authorizationHeaders(creds_, in)) headers.push_back(std::move(header));

  std::string url = scheme_ + "://" + host_ + in.path;
  std::string encoded_query;
  // Builds the query from the same pairs that were signed; the two must agree or the store rejects
  // the signature. A pair with an empty value is sent as its bare name, so {"uploads", ""} becomes
  // "?uploads".
  for (const auto& [name, value] : query) {
    encoded_query += encoded_query.empty() ? "" : "&";
    encoded_query += uriEncode(name, false);
    if (!value.empty()) encoded_query += "=" + uriEncode(value, false);
  }
  if (!encoded_query.empty()) url += "?" + encoded_query;

  TransportCall call;
  call.method = method;
  call.url = url;
  call.headers = std::move(headers);
  call.body = body;
  call.deadline = limits.deadline;
  call.cancelled = limits.cancelled;
  call.pins = limits.pins;
  // Zero leaves the transport's own body limit in place; any other value asks for just the first
  // bytes of the body.
  if (keep_head > 0) {
    call.max_body_bytes = keep_head;
    call.keep_head = true;
  }
  auto answer = performTransport(call);
  if (!answer) return answer.error();
  Reply reply;
  reply.status = answer->status;
  reply.headers = std::move(answer->headers);
  reply.body = std::move(answer->body);
  return reply;
}

// Adds the store's code and message when the body has them, as in "GetObject: status 404
// NoSuchKey: ...". An answer to HEAD carries no body, so its error shows the status alone.
Error R2Client::storeError(const Reply& reply, std::string_view operation) const {
  std::string text = std::string(operation) + ": status " + std::to_string(reply.status);
  const std::string code = xmlText(reply.body, "Code");
  const std::string message = xmlText(reply.body, "Message");
  if (!code.empty()) text += " " + code;
  if (!message.empty()) text += ": " + message;
  return Error(text);
}

// A missing or unreadable length is reported as 0, so 0 does not prove that the object is empty.
Result<int64_t> R2Client::HeadSize(const CallLimits& limits, const std::string& key) const {
  auto reply = send(limits, "HEAD", key, {}, {}, "");
  if (!reply) return reply.error();
  if (reply->status < 200 || reply->status > 299) return storeError(*reply, "HeadObject");
  auto it = reply->headers.find("content-length");
  if (it == reply->headers.end()) return int64_t{0};
  try {
    return static_cast<int64_t>(std::stoll(it->second));
  } catch (...) {
    return int64_t{0};
  }
}

// False covers every failure, including a timeout or a refused signature, so it does not prove
// that the object is absent.
bool R2Client::Exists(const CallLimits& limits, const std::string& key) const {
  return HeadSize(limits, key).ok();
}

Result<std::string> R2Client::ReadHead(const CallLimits& limits, const std::string& key,
                                       size_t n) const {
  // Returns early because n - 1 would wrap around for 0.
  if (n == 0) return std::string();
  // Range ends are inclusive: n = 512 asks for "bytes=0-511".
  auto reply = send(limits, "GET", key, {}, {{"Range", "bytes=0-" + std::to_string(n - 1)}}, "", n);
  if (!reply) return reply.error();
  // 206 is the answer to a range; 200 means that the store sent the object from its start without
  // applying it, and the limit passed to send and the resize below cut it to n bytes.
  if (reply->status != 200 && reply->status != 206) return storeError(*reply, "GetObject");
  if (reply->body.size() > n) reply->body.resize(n);
  return std::move(reply->body);
}

// Any 2xx counts as done. S3 also answers 204 for a key that does not exist, so repeating a delete
// is no error.
Error R2Client::Delete(const CallLimits& limits, const std::string& key) const {
  auto reply = send(limits, "DELETE", key, {}, {}, "");
  if (!reply) return reply.error();
  if (reply->status < 200 || reply->status > 299) return storeError(*reply, "DeleteObject");
  return Error();
}

// Works through the whole list and drops each error, so the caller does not learn which keys
// remain. Blank keys are skipped because an empty one would aim the DELETE at the bucket itself.
void R2Client::DeleteMany(const CallLimits& limits, const std::vector<std::string>& keys) const {
  for (const auto& key : keys) {
    if (!trim(key).empty()) (void)Delete(limits, key);
  }
}

Error R2Client::TestConnection(const CallLimits& limits) const {
  // The empty key makes this a request on the bucket, which tests endpoint, credentials and bucket
  // name together without needing an object.
  auto reply = send(limits, "HEAD", "", {}, {}, "");
  if (!reply) return Error("HeadBucket 失败: " + reply.error().message());
  if (reply->status < 200 || reply->status > 299) {
    return Error("HeadBucket 失败: " + storeError(*reply, "HeadBucket").message());
  }
  return Error();
}

// The key goes in without escaping, apart from the leading slash being removed. With no public URL
// set, the result is the endpoint's address with the bucket in its path.
std::string R2Client::PublicObjectURL(std::string_view key) const {
  std::string k = withoutLeadingSlash(std::string(key));
  if (!public_url_.empty()) return public_url_ + "/" + k;
  return withoutTrailingSlashes(endpoint_) + "/" + bucket_ + "/" + k;
}

Error R2Client::PutBytes(const CallLimits& limits, const std::string& key, std::string_view bytes,
                         std::string content_type) const {
  auto reply = send(limits, "PUT", key, {}, {{"Content-Type", contentTypeOr(content_type)}}, bytes);
  if (!reply) return reply.error();
  if (reply->status < 200 || reply->status > 299) return storeError(*reply, "PutObject");
  return Error();
}

// Copies inside the client's bucket without passing the data through this process. "REPLACE" makes
// the store use the content type sent here instead of the source's.
Error R2Client::CopyObject(const CallLimits& limits, const std::string& destination,
                           const std::string& source, std::string content_type) const {
  auto copied = send(limits, "PUT", destination, {},
                     {{"Content-Type", contentTypeOr(content_type)},
                      {"x-amz-copy-source", uriEncode(bucket_ + "/" + source, true)},
                      {"x-amz-metadata-directive", "REPLACE"}},
                     "");
  if (!copied) return Error("CopyObject: " + copied.error().message());
  // A copy may answer 200 with an error document.
  if (copied->status < 200 || copied->status > 299 ||
      copied->body.find("<Error>") != std::string::npos) {
    return storeError(*copied, "CopyObject");
  }
  return Error();
}

// Joins the sources, in the order given, into one object through a multipart upload whose parts
// the store copies itself. The source objects are left in place. S3 requires each part except the
// last to be at least 5 MiB, so smaller sources fail at the final step. Once an upload id exists,
// each failing path must go through `abort`, or the copied parts stay in storage.
Error R2Client::ComposeObjects(const CallLimits& limits, const std::string& destination,
                               const std::vector<std::string>& sources,
                               std::string content_type) const {
  if (sources.empty()) return Error("源对象为空");
  auto created = send(limits, "POST", destination, {{"uploads", ""}},
                      {{"Content-Type", contentTypeOr(content_type)}}, "");
  if (!created) return Error("CreateMultipartUpload: " + created.error().message());
  if (created->status < 200 || created->status > 299) {
    return Error("CreateMultipartUpload: " +
                 storeError(*created, "CreateMultipartUpload").message());
  }
  const std::string upload_id = xmlText(created->body, "UploadId");
  auto abort = [&](Error error) {
    if (!upload_id.empty()) {
      (void)send(CallLimits{}, "DELETE", destination, {{"uploadId", upload_id}}, {}, "");
    }
    return error;
  };
  if (upload_id.empty()) return abort(Error("CreateMultipartUpload: answer without UploadId"));

  std::string parts_xml;
  for (size_t i = 0; i < sources.size(); ++i) {
    // S3 numbers parts from 1, so sources[0] becomes part 1.
    const std::string number = std::to_string(i + 1);
    const std::string copy_source = uriEncode(bucket_ + "/" + sources[i], true);
    auto copied = send(limits, "PUT", destination,
                       {{"partNumber", number}, {"uploadId", upload_id}},
                       {{"x-amz-copy-source", copy_source}}, "");
    if (!copied) return abort(Error("UploadPartCopy " + number + ": " + copied.error().message()));
    if (copied->status < 200 || copied->status > 299) {
      return abort(Error("UploadPartCopy " + number + ": " +
                         storeError(*copied, "UploadPartCopy").message()));
    }
    // A part copy returns its ETag in the XML body, not in a header. The check also catches a 200
    // that carries an error document, since that has no ETag.
    const std::string etag = xmlText(copied->body, "ETag");
    if (etag.empty()) return abort(Error("UploadPartCopy " + number + " 无 ETag"));
    parts_xml += "<Part><ETag>" + etag + "</ETag><PartNumber>" + number + "</PartNumber></Part>";
  }

  const std::string body =
      "<CompleteMultipartUpload xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\">" + parts_xml +
      "</CompleteMultipartUpload>";
  auto completed = send(limits, "POST", destination, {{"uploadId", upload_id}},
                        {{"Content-Type", "application/xml"}}, body);
  if (!completed) {
    return abort(Error("CompleteMultipartUpload: " + completed.error().message()));
  }
  // The store may answer 200 with an error document once the join has started.
  if (completed->status < 200 || completed->status > 299 ||
      completed->body.find("<Error>") != std::string::npos) {
    return abort(Error("CompleteMultipartUpload: " +
                       storeError(*completed, "CompleteMultipartUpload").message()));
  }
  return Error();
}

// Follows continuation tokens for at most max_pages requests. Reaching that limit returns the
// objects found so far with no sign that more exist, and 0 sends no request at all. An error on a
// later page discards the earlier ones.
Result<std::vector<StoredObject>> R2Client::ListObjects(const CallLimits& limits,
                                                        const std::string& prefix,
                                                        int max_pages) const {
  std::vector<StoredObject> objects;
  std::string token;
  for (int page = 0; page < max_pages; ++page) {
    Pairs query = {{"list-type", "2"}, {"prefix", prefix}};
    if (!token.empty()) query.emplace_back("continuation-token", token);
    auto reply = send(limits, "GET", "", query, {}, "");
    if (!reply) return Error("ListObjectsV2: " + reply.error().message());
    if (reply->status < 200 || reply->status > 299) return storeError(*reply, "ListObjectsV2");
    for (std::string_view entry : xmlBlocks(reply->body, "Contents")) {
      // The search is confined to one entry, so a missing field gives "" or 0 instead of the next
      // object's value.
      objects.push_back({xmlText(entry, "Key"), isoTime(xmlText(entry, "LastModified"))});
    }
    token = xmlText(reply->body, "NextContinuationToken");
    // An empty token also ends the loop, because the next request would fetch the first page
    // again.
    if (!truncated(reply->body) || token.empty()) break;
  }
  return objects;
}

// Lists multipart uploads that were started but neither completed nor aborted, with the same page
// limit and error behaviour as ListObjects. One key can have several open uploads, so the position
// between pages is a key marker together with an upload id marker.
Result<std::vector<OpenUpload>> R2Client::ListOpenUploads(const CallLimits& limits,
                                                          const std::string& prefix,
                                                          int max_pages) const {
  std::vector<OpenUpload> uploads;
  std::string key_marker;
  std::string id_marker;
  for (int page = 0; page < max_pages; ++page) {
    Pairs query = {{"uploads", ""}, {"prefix", prefix}};
    if (!key_marker.empty()) query.emplace_back("key-marker", key_marker);
    if (!id_marker.empty()) query.emplace_back("upload-id-marker", id_marker);
    auto reply = send(limits, "GET", "", query, {}, "");
    if (!reply) return Error("ListMultipartUploads: " + reply.error().message());
    if (reply->status < 200 || reply->status > 299) {
      return storeError(*reply, "ListMultipartUploads");
    }
    // The tag is matched up to its ">", so the inner "<UploadId>" elements are not mistaken for
    // entries.
    for (std::string_view entry : xmlBlocks(reply->body, "Upload")) {
      uploads.push_back(
          {xmlText(entry, "Key"), xmlText(entry, "UploadId"), isoTime(xmlText(entry, "Initiated"))});
    }
    key_marker = xmlText(reply->body, "NextKeyMarker");
    id_marker = xmlText(reply->body, "NextUploadIdMarker");
    if (!truncated(reply->body) || key_marker.empty()) break;
  }
  return uploads;
}

// Ends one open upload, such as an entry from ListOpenUploads, so that the store can release its
// parts. Both key and id are needed, since the id is valid only for its own key.
Error R2Client::AbortUpload(const CallLimits& limits, const std::string& key,
                            const std::string& upload_id) const {
  auto reply = send(limits, "DELETE", key, {{"uploadId", upload_id}}, {}, "");
  if (!reply) return Error("AbortMultipartUpload: " + reply.error().message());
  if (reply->status < 200 || reply->status > 299) {
    return storeError(*reply, "AbortMultipartUpload");
  }
  return Error();
}

}  // namespace nb::s3
