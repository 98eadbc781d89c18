/*
 * Parses a request's query string and body form on first use and keeps the results in mutable
 * members, so const accessors can fill them. Form accessors go through parseFormOnce(), which does
 * nothing once a result is there, whether it parsed that itself or setParsedForm() delivered it.
 * No lock guards this, so a request's first reads must not run on two threads at once. The request
 * owns the temporary files of its parts: they are removed when it dies or takes over another's
 * contents, and change owner on a move.
 */
#include "platform/http/request.h"

#include "platform/http/cookies.h"
#include "platform/http/media_type.h"
#include "platform/http/multipart.h"

namespace nb::http {
namespace {

// The pointer leads into `values` and lasts only while that entry is unchanged. Null means no
// value at all; a present but empty value gives a pointer to "".
const std::string* firstValue(const Values& values, std::string_view name) {
  auto found = values.find(std::string(name));
  if (found == values.end() || found->second.empty()) return nullptr;
  return &found->second.front();
}

bool methodCarriesForm(std::string_view method) {
  return method == "POST" || method == "PUT" || method == "PATCH";
}

}  // namespace

Request::Request() = default;

Request::~Request() { removeSpooledFiles(files_); }

// The member defaults have already run here, so the assignment finds no files of its own to
// remove.
Request::Request(Request&& other) noexcept { *this = std::move(other); }

Request& Request::operator=(Request&& other) noexcept {
  if (this == &other) return *this;
  // Must come before files_ is replaced below, since the paths of the old files would be lost with
  // it.
  removeSpooledFiles(files_);
  method = std::move(other.method);
  target = std::move(other.target);
  raw_path = std::move(other.raw_path);
  path = std::move(other.path);
  raw_query = std::move(other.raw_query);
  headers = std::move(other.headers);
  body = std::move(other.body);
  remote_addr = std::move(other.remote_addr);
  tls = other.tls;
  http_version = other.http_version;
  body_bytes = other.body_bytes;
  spool_error = std::move(other.spool_error);
  // The flags travel with the cached values: without them a form handed over by setParsedForm()
  // would be parsed again from a body that may be empty.
  query_parsed_ = other.query_parsed_;
  form_parsed_ = other.form_parsed_;
  form_failed_ = other.form_failed_;
  query_ = std::move(other.query_);
  post_form_ = std::move(other.post_form_);
  files_ = std::exchange(other.files_, {});  // the temporary files now belong to this one
  return *this;
}

std::string Request::host() const { return headers.get("Host"); }

std::optional<std::string> Request::cookie(std::string_view name) const {
  return findCookie(headers, name);
}

const Values& Request::query() const {
  if (!query_parsed_) {
    // Later changes to raw_query are not seen, as the first result is kept.
    query_ = parseURLEncoded(raw_query);
    query_parsed_ = true;
  }
  return query_;
}

std::string Request::queryValue(std::string_view name) const {
  const std::string* value = firstValue(query(), name);
  return value ? *value : std::string();
}

const Values& Request::postForm() const {
  parseFormOnce();
  return post_form_;
}

// An empty body value still wins: with "a" empty in the body and "1" in the query, the result is
// "".
std::string Request::FormValue(std::string_view name) const {
  if (const std::string* value = firstValue(postForm(), name)) return *value;
  return queryValue(name);
}

std::string Request::PostFormValue(std::string_view name) const {
  const std::string* value = firstValue(postForm(), name);
  return value ? *value : std::string();
}

std::vector<std::string> Request::FormValues(std::string_view name) const {
  auto in_body = postForm().find(std::string(name));
  // The two sources are never mixed: body a=1 with query a=2&a=3 gives just "1".
  if (in_body != postForm().end() && !in_body->second.empty()) return in_body->second;
  auto in_query = query().find(std::string(name));
  if (in_query != query().end()) return in_query->second;
  return {};
}

bool Request::hasFormValue(std::string_view name) const {
  return postForm().contains(std::string(name)) || query().contains(std::string(name));
}

void Request::setPostFormValue(const std::string& name, const std::string& value) {
  // Parsing first matters: a later lazy parse would overwrite post_form_ and lose the value set
  // here.
  parseFormOnce();
  post_form_[name] = {value};
}

bool Request::formParseFailed() const {
  parseFormOnce();
  return form_failed_;
}

void Request::setParsedForm(Values values, std::vector<FilePart> files, bool failed) {
  removeSpooledFiles(files_);
  post_form_ = std::move(values);
  files_ = std::move(files);
  form_failed_ = failed;
  form_parsed_ = true;
}

const std::vector<FilePart>& Request::files() const {
  parseFormOnce();
  return files_;
}

const FilePart* Request::file(std::string_view field) const {
  for (const auto& part : files()) {
    if (part.field == field) return &part;
  }
  return nullptr;
}

std::string Request::remoteIP() const {
  std::string_view addr = remote_addr;
  if (addr.starts_with('[')) {
    size_t close = addr.find(']');
    return std::string(addr.substr(1, close == std::string_view::npos ? addr.npos : close - 1));
  }
  size_t colon = addr.rfind(':');
  return std::string(addr.substr(0, colon));
}

void Request::parseFormOnce() const {
  if (form_parsed_) return;
  // Set before any early return, so that a failed or inapplicable parse is not tried again.
  form_parsed_ = true;
  if (!methodCarriesForm(method)) return;
  const std::string& content_type = headers.get("Content-Type");
  auto media = parseMediaType(content_type);
  if (!media) return;
  if (media->type == "application/x-www-form-urlencoded") {
    post_form_ = parseURLEncoded(body);
    return;
  }
  if (media->type != "multipart/form-data") return;
  auto boundary = multipartBoundary(content_type);
  // A multipart type without a usable boundary counts as a failed form, just like a malformed
  // body; a missing or different media type merely leaves the form empty.
  auto parsed = boundary ? parseMultipart(body, *boundary) : std::nullopt;
  if (!parsed) {
    form_failed_ = true;
    return;
  }
  post_form_ = std::move(parsed->values);
  files_ = std::move(parsed->files);
}

}  // namespace nb::http
