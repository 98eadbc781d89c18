/*
 * Performs one HTTP request with a libcurl handle of its own and gathers status line, headers and
 * body into an answer. While curl_easy_perform runs, curl calls the callbacks, which share one
 * Exchange on the caller's stack. A callback stops the transfer through its return value and
 * leaves a flag that is read before curl's own result code, since that code cannot tell the
 * reasons apart as precisely. An HTTP error status is no failure here: it comes back in the answer
 * for the caller to judge.
 */
#include "platform/s3/transport.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <mutex>

namespace nb::s3 {
namespace {

void initCurlOnce() {
  // call_once makes concurrent first calls wait until the global setup is done, which has to
  // precede the use of any handle.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Exchange {
  // Borrowed: the call must outlive the transfer.
  const TransportCall* call = nullptr;
  TransportAnswer answer;
  bool overflow = false;
  bool stopped = false;
};

size_t onBody(char* data, size_t size, size_t count, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  const size_t bytes = size * count;
  // Filling the limit exactly is no overflow. With a limit of 10, 8 bytes held and 5 arriving, 2
  // are appended and 0 is returned; a count other than `bytes` makes curl abort. The body never
  // grows past the limit, so the subtraction cannot wrap.
  if (ex->answer.body.size() + bytes > ex->call->max_body_bytes) {
    ex->answer.body.append(data, ex->call->max_body_bytes - ex->answer.body.size());
    ex->overflow = true;
    return 0;
  }
  ex->answer.body.append(data, bytes);
  return bytes;
}

size_t onHeader(char* data, size_t size, size_t count, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  const size_t bytes = size * count;
  std::string_view line(data, bytes);
  if (line.rfind("HTTP/", 0) == 0) {  // a new status line
    // An interim answer such as 100 Continue has headers of its own; clearing them leaves those of
    // the last answer. "HTTP/1.1 200 OK" is kept as "200 OK".
    ex->answer.headers.clear();
    std::string_view rest = line.substr(line.find(' ') == std::string_view::npos
                                            ? line.size()
                                            : line.find(' ') + 1);
    while (!rest.empty() && (rest.back() == '\r' || rest.back() == '\n')) rest.remove_suffix(1);
    ex->answer.status_line = std::string(rest);
    return bytes;
  }
  // The first colon splits the line, so a value may hold more of them. The blank line that ends
  // the headers has none and is passed over.
  const size_t colon = line.find(':');
  if (colon != std::string_view::npos) {
    std::string name(line.substr(0, colon));
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) {
      value.remove_prefix(1);
    }
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n' ||
                              value.back() == ' ')) {
      value.remove_suffix(1);
    }
    // A repeated header keeps its last value, and lookups must use the lower-case name.
    ex->answer.headers[name] = std::string(value);
  }
  return bytes;
}

// curl also calls this while no data moves, so a cancellation is noticed on a stalled connection
// too. A nonzero return aborts the transfer.
int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* ex = static_cast<Exchange*>(user);
  if (ex->call->cancelled && ex->call->cancelled()) {
    ex->stopped = true;
    return 1;
  }
  return 0;
}

using EasyHandle = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;
using HeaderList = std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)>;

long timeoutMillis(const TransportCall& call) {
  if (!call.deadline) return static_cast<long>(call.timeout.count());
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      *call.deadline - std::chrono::steady_clock::now());
  // curl takes 0 as no timeout at all, so a deadline that passes just before this point must still
  // give 1. A deadline replaces `call.timeout` rather than being combined with it.
  return std::max<long>(1, static_cast<long>(left.count()));
}

}  // namespace

Result<TransportAnswer> performTransport(const TransportCall& call) {
  if (call.deadline && std::chrono::steady_clock::now() >= *call.deadline) {
    // The URL is cut at "?" because the query of a presigned link carries its signature, which
    // should not reach error texts.
    return Error(call.method + " " + call.url.substr(0, call.url.find('?')) +
                 ": deadline exceeded");
  }
  initCurlOnce();
  EasyHandle curl(curl_easy_init(), &curl_easy_cleanup);
  if (!curl) return Error("s3: curl_easy_init failed");
  CURL* h = curl.get();

  HeaderList headers(nullptr, &curl_slist_free_all);
  auto add = [&](const std::string& line) {
    curl_slist* grown = curl_slist_append(headers.get(), line.c_str());
    if (!grown) return false;
    // The grown list normally has the same head as the owned one, so ownership is given up before
    // reset, which would otherwise free the list just extended. On a failed append the old list
    // stays owned and is freed on return.
    headers.release();
    headers.reset(grown);
    return true;
  };
  bool has_content_type = false;
  for (const auto& [name, value] : call.headers) {
    std::string lower = name;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower == "content-type") has_content_type = true;
    if (!add(name + ": " + value)) return Error("s3: out of memory");
  }
  // curl adds a form content type and "Expect: 100-continue" to bodies of its own accord.
  if (!has_content_type && !add("Content-Type:")) return Error("s3: out of memory");
  // Nothing after the colon tells curl to leave the header out.
  if (!add("Expect:")) return Error("s3: out of memory");

  Exchange ex;
  ex.call = &call;
  char error_text[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(h, CURLOPT_URL, call.url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, timeoutMillis(call));
  // Connecting gets at most 20 seconds of the total: 60,000 ms left gives 20,000, while 5,000
  // gives 5,000.
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, std::min<long>(timeoutMillis(call), 20000));
  // Keeps curl from using signals for timeouts, which is unsafe in a program with several threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &onBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &ex);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &onHeader);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &ex);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &onProgress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &ex);
  // Progress calls are off by default; without this line `cancelled` would never be asked.
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text);
  // curl does not copy this list or the header list, so both owners must live until the transfer
  // ends.
  HeaderList pins(nullptr, &curl_slist_free_all);
  for (const std::string& pin : call.pins) {
    curl_slist* grown = curl_slist_append(pins.get(), pin.c_str());
    if (!grown) return Error("s3: out of memory");
    pins.release();
    pins.reset(grown);
  }
  if (pins) curl_easy_setopt(h, CURLOPT_RESOLVE, pins.get());
  if (call.method == "HEAD") {
    // Without this curl would wait for the body that a HEAD answer's Content-Length announces but
    // never sends.
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else if (call.method == "PUT" || call.method == "POST") {
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    // Never a null pointer: curl would then read the body from standard input.
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, call.body.empty() ? "" : call.body.data());
    // The explicit size lets the body hold zero bytes. curl reads it in place, so `call.body` must
    // stay unchanged meanwhile.
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(call.body.size()));
    // A PUT runs as a POST with only the method name replaced, so it can send from memory without
    // a read callback.
    if (call.method == "PUT") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, "PUT");
  } else if (call.method != "GET") {
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, call.method.c_str());
  }

  const CURLcode code = curl_easy_perform(h);
  // With `keep_head` the cut-off body is the wanted result, although curl reports a write error;
  // it holds exactly `max_body_bytes` bytes.
  if (ex.overflow && call.keep_head) {
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &ex.answer.status);
    return std::move(ex.answer);
  }
  if (ex.overflow) {
    return Error("answer larger than " + std::to_string(call.max_body_bytes) + " bytes");
  }
  const std::string target = call.url.substr(0, call.url.find('?'));
  if (ex.stopped) return Error(call.method + " " + target + ": cancelled");
  if (code != CURLE_OK) {
    // The buffer stays empty when curl has no details, and the general text for the code is used
    // instead.
    std::string text = error_text[0] ? error_text : curl_easy_strerror(code);
    return Error(call.method + " " + target + ": " + text);
  }
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &ex.answer.status);
  return std::move(ex.answer);
}

}  // namespace nb::s3
