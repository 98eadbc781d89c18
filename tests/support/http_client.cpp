/*
 * Sends blocking HTTP requests to one host and port through a single curl handle, which lets later
 * requests reuse the open connection. The shorter calls all end in request(), which sets every
 * option afresh, performs the transfer and collects body, headers and status through the
 * callbacks. Because the handle is shared, one client must not be used by two threads at once.
 */
#include "http_client.h"

#include <curl/curl.h>
#include <strings.h>

#include <mutex>

namespace nb::testing {
namespace {

// curl may deliver a body in several pieces, so each is appended. Returning any other count would
// make curl abort the transfer.
size_t appendBody(char* data, size_t size, size_t count, void* target) {
  static_cast<std::string*>(target)->append(data, size * count);
  return size * count;
}

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\r' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

// Header lines of every response curl sees; a new status line (after "100 Continue") starts over.
size_t appendHeader(char* data, size_t size, size_t count, void* target) {
  auto& headers = *static_cast<nb::http::Headers*>(target);
  std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    headers = nb::http::Headers();
    return size * count;
  }
  size_t colon = line.find(':');
  if (colon != std::string_view::npos) {
    headers.add(std::string(trimmed(line.substr(0, colon))),
                std::string(trimmed(line.substr(colon + 1))));
  }
  return size * count;
}

bool hasHeader(const HeaderList& headers, std::string_view name) {
  for (const auto& [key, value] : headers) {
    if (strcasecmp(key.c_str(), std::string(name).c_str()) == 0) return true;
  }
  return false;
}

// HEAD needs NOBODY, or curl would wait for a body that does not come. curl does not copy
// POSTFIELDS, so body must outlive the transfer; the explicit size lets it hold zero bytes.
void setMethodAndBody(CURL* curl, const std::string& method, const std::string& body) {
  if (method == "HEAD") {
    curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
    return;
  }
  if (method == "GET" && body.empty()) {
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    return;
  }
  if (!body.empty() || method == "POST") {
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  }
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
}

}  // namespace

HttpClient::HttpClient(int port, std::string host)
    : base_url_("http://" + host + ":" + std::to_string(port)) {
  // One flag for all clients, so curl's global setup runs once per process and before the first
  // handle is made.
  static std::once_flag global_init;
  std::call_once(global_init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  curl_ = curl_easy_init();
}

HttpClient::~HttpClient() { curl_easy_cleanup(static_cast<CURL*>(curl_)); }

HttpResult HttpClient::get(const std::string& path, const HeaderList& headers) {
  return request("GET", path, headers);
}

HttpResult HttpClient::post(const std::string& path, const std::string& body,
                            const std::string& content_type) {
  return request("POST", path, {{"Content-Type", content_type}}, body);
}

HttpResult HttpClient::postForm(const std::string& path, const nb::http::Values& form) {
  return post(path, nb::http::encodeValues(form), "application/x-www-form-urlencoded");
}

HttpResult HttpClient::request(const std::string& method, const std::string& path,
                               const HeaderList& headers, const std::string& body) {
  auto* curl = static_cast<CURL*>(curl_);
  // Also drops the last request's settings, such as NOBODY after a HEAD, and its pointers to a
  // result and header list that are gone.
  curl_easy_reset(curl);  // keeps the open connection
  HttpResult result;
  std::string url = base_url_ + path;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  // Without this curl would resolve dot segments itself and send "/a/../b" as "/b".
  curl_easy_setopt(curl, CURLOPT_PATH_AS_IS, 1L);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout_.count()));
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, appendBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &result.body);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, appendHeader);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &result.headers);
  setMethodAndBody(curl, method, body);

  curl_slist* header_lines = nullptr;
  for (const auto& [name, value] : headers) {
    header_lines = curl_slist_append(header_lines, (name + ": " + value).c_str());
  }
  // A name with no value removes the header. Otherwise curl may announce a larger body with
  // "Expect: 100-continue" and pause for the server's go-ahead.
  if (!hasHeader(headers, "Expect")) header_lines = curl_slist_append(header_lines, "Expect:");
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, header_lines);

  CURLcode code = curl_easy_perform(curl);
  curl_slist_free_all(header_lines);
  // On failure the status is not read, but body bytes received before the error stay in the
  // result.
  if (code != CURLE_OK) {
    result.error = curl_easy_strerror(code);
    return result;
  }
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &result.status);
  // 0 here means the request went over a connection that was already open.
  curl_easy_getinfo(curl, CURLINFO_NUM_CONNECTS, &result.new_connections);
  return result;
}

}  // namespace nb::testing
