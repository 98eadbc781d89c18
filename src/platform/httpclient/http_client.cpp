/*
 * Runs one HTTP request through libcurl and turns the outcome into an Answer or an Error. perform
 * sets the fields of the Call as options on a fresh easy handle, blocks while curl works, then
 * reads the status from the same handle. The body arrives in pieces through writeBody, which
 * gathers them in a Sink on perform's stack. Calls share only the one-time library set-up.
 */
#include "platform/httpclient/http_client.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>

namespace nb::httpclient {
namespace {

constexpr long kMaxRedirects = 10;

// Concurrent first callers wait here until the set-up is done, so no handle is created before it.
void initCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Sink {
  std::string body;
  size_t cap = 0;
  bool overflow = false;
};

size_t writeBody(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  const size_t bytes = size * count;
  // Checked before the append, so the body never outgrows the cap: with a cap of 1000 and 900
  // bytes held, 100 more fit, while 101 are refused whole.
  if (sink->body.size() + bytes > sink->cap) {
    sink->overflow = true;
    return 0;  // tells curl to stop reading
  }
  sink->body.append(data, bytes);
  return bytes;
}

using EasyHandle = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;
using HeaderList = std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)>;

}  // namespace

Result<Answer> perform(const Call& call) {
  initCurlOnce();
  EasyHandle curl(curl_easy_init(), &curl_easy_cleanup);
  if (!curl) return Error("http client: curl_easy_init failed");
  CURL* h = curl.get();

  HeaderList headers(nullptr, &curl_slist_free_all);
  HeaderList pins(nullptr, &curl_slist_free_all);
  for (const std::string& pin : call.pinned_addresses) {
    curl_slist* grown = curl_slist_append(pins.get(), pin.c_str());
    if (!grown) return Error("http client: out of memory");
    // The grown list still contains the old nodes, so ownership is given up first; a plain reset
    // would free them.
    pins.release();
    pins.reset(grown);
  }
  for (const auto& [name, value] : call.headers) {
    const std::string line = name + ": " + value;
    curl_slist* grown = curl_slist_append(headers.get(), line.c_str());
    if (!grown) return Error("http client: out of memory");
    headers.release();
    headers.reset(grown);
  }
  Sink sink;
  sink.cap = call.max_body_bytes;
  char error_text[CURL_ERROR_SIZE] = {0};

  curl_easy_setopt(h, CURLOPT_URL, call.url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, call.follow_redirects ? 1L : 0L);
  if (pins) curl_easy_setopt(h, CURLOPT_RESOLVE, pins.get());
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, kMaxRedirects);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(call.timeout.count()));
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &writeBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text);
  if (call.method == "POST" || call.method == "PUT") {
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    if (call.method == "PUT") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, "PUT");
    // curl keeps only a pointer to the body, so call must stay alive until curl_easy_perform
    // returns. The explicit size lets the body contain zero bytes.
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, call.body.c_str());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(call.body.size()));
  } else if (call.method != "GET") {
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, call.method.c_str());
  }

  const CURLcode code = curl_easy_perform(h);
  // A refused write also makes curl report a failure, so this test must come first or the caller
  // would see curl's general write error.
  if (sink.overflow) {
    return Error(std::string(kAnswerTooLarge) + std::to_string(call.max_body_bytes) + " bytes");
  }
  if (code != CURLE_OK) {
    std::string text = error_text[0] ? error_text : curl_easy_strerror(code);
    return Error(call.method + " " + call.url + ": " + text);
  }
  Answer answer;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &answer.status);
  answer.body = std::move(sink.body);
  return answer;
}

}  // namespace nb::httpclient
