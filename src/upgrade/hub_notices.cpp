/*
 * Relays the hub's notices and version answers to the console, passing on only JSON objects and
 * replacing a failed fetch or an unusable body with a fixed fallback record. A version check first
 * looks for a body saved by an earlier success on the same local day; otherwise it fetches, marks
 * the day and saves the raw body. The dismissal state is merged in while the answer is being
 * written, after the body is loaded, so a saved body still follows later dismissals. Missing or
 * malformed state files read as empty, so nothing has to exist beforehand.
 */
#include "upgrade/hub_notices.h"

#include <time.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include "core/app/json_answer.h"
#include "core/web/product.h"
#include "core/web/text.h"
#include "hub/hub_address.h"
#include "platform/base/log.h"
#include "platform/httpclient/http_client.h"
#include "upgrade/hub_package.h"

namespace nb::upgrade {
namespace fs = std::filesystem;
namespace {

constexpr const char* kPingFile = "cache/install_ping.json";
constexpr const char* kBodyFile = "cache/install_ping_version_body.json";
constexpr const char* kDismissFile = "cache/version_dismiss.json";
constexpr size_t kMaxNoticesBytes = 1024 * 1024;
constexpr size_t kMaxVersionBytes = 65536;  // the cached answer is always a whole answer
constexpr std::chrono::seconds kHubTimeout{15};

std::mutex ping_mutex;     // the install-ping state file
std::mutex files_mutex;    // one writer at a time through the fixed ".tmp" names
int64_t (*clock_override)() = nullptr;

// The day check and the snooze both take their time from here, so one override moves them
// together.
int64_t nowUnix() {
  if (clock_override) return clock_override();
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// A missing file and an empty one both give "", which callers take as having nothing stored.
std::string readWhole(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "";
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Written to "<target>.tmp" and moved over the target; failures leave the old file.
void writeAtomically(const char* path, const std::string& bytes) {
  std::lock_guard<std::mutex> lock(files_mutex);
  std::error_code ec;
  // An existing directory is not an error. If it cannot be created, opening the temporary file
  // below fails and the write is abandoned.
  fs::create_directories("cache", ec);
  const std::string tmp = std::string(path) + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out) return;
    out << bytes;
    // Flushing brings a late write error, such as a full disk, into the stream state before the
    // rename. Without it a truncated file could replace a good one.
    out.flush();
    if (!out) return;
  }
  fs::permissions(tmp, fs::perms(0644), ec);
  fs::rename(tmp, path, ec);
}

// Parsing with exceptions off turns bad text into a discarded value, which is not an object and so
// ends as {}.
Value readObject(const char* path) {
  Value doc = Value::parse(readWhole(path), nullptr, false);
  return doc.is_object() ? doc : Value::object();
}

// A missing key, a string or a fraction such as 1.5 gives 0, which the callers treat as "never
// happened".
int64_t intField(const Value& obj, const char* key) {
  auto it = obj.find(key);
  return it != obj.end() && it->is_number_integer() ? it->get<int64_t>() : 0;
}

Value noticesFallback() {
  return {{"product", GetProductCode()}, {"list", Value::array()}, {"total", 0},
          {"limit", 20},                 {"offset", 0}};
}

Value versionFailure() {
  return {{"has_update", false}, {"current", std::string(kReleaseVersion)}, {"latest", ""}};
}

void sendJSON(http::Response& res, const std::string& body) {
  res.send(200, "application/json; charset=utf-8", body);
}

// The answer body with the dismissal flag worked out afresh.
void writeVersionCheckJSON(http::Response& res, const std::string& body) {
  Value doc = Value::parse(body, nullptr, false);
  if (!doc.is_object()) return jsonOK(res, versionFailure());
  auto data = doc.find("data");
  // The flag is set inside doc itself. An object without a "data" object is passed on without it.
  if (data != doc.end() && data->is_object()) applyVersionDismissSuppress(*data);
  sendJSON(res, toSafeJSON(doc));
}

// Compares calendar days, not elapsed time: 23:59 and 00:01 are two minutes apart yet differ. The
// year is needed because tm_yday repeats annually.
bool sameLocalDay(int64_t a, int64_t b) {
  const time_t ta = static_cast<time_t>(a);
  const time_t tb = static_cast<time_t>(b);
  tm la{};
  tm lb{};
  localtime_r(&ta, &la);
  localtime_r(&tb, &lb);
  return la.tm_year == lb.tm_year && la.tm_yday == lb.tm_yday;
}

}  // namespace

void setHubClockForTesting(int64_t (*now)()) { clock_override = now; }

void answerHubNotices(http::Response& res, bool log_requests) {
  httpclient::Call call;
  call.url = hub::officialHubAPIURL("/api/v1/notices",
                                    {{"limit", "20"}, {"product", GetProductCode()}});
  call.timeout = kHubTimeout;
  call.max_body_bytes = kMaxNoticesBytes;
  // A redirect is not followed, so it ends in the fallback record instead of an answer from
  // another address.
  call.follow_redirects = false;
  if (log_requests) logf("[adminNoticesProxy] GET {}", call.url);
  Result<httpclient::Answer> answer = httpclient::perform(call);
  if (!answer) {
    logf("[adminNoticesProxy] request notices failed: {} url={}", answer.error().message(),
         call.url);
    return jsonOK(res, noticesFallback());
  }
  if (answer->status != 200) {
    logf("[adminNoticesProxy] notices API returned status: {} url={}", answer->status, call.url);
    return jsonOK(res, noticesFallback());
  }
  // Only a JSON object goes to the console, re-encoded so no markup passes through raw.
  const Value doc = Value::parse(answer->body, nullptr, false);
  if (!doc.is_object()) return jsonOK(res, noticesFallback());
  sendJSON(res, toSafeJSON(doc));
}

void answerVersionCheck(http::Response& res, bool fresh, bool log_requests) {
  if (!fresh && InstallPingDoneToday()) {
    // An absent or empty saved body falls through to the hub, even when today's success is already
    // recorded.
    const std::string cached = LoadCachedVersionCheckBody();
    if (!cached.empty()) return writeVersionCheckJSON(res, cached);
  }
  httpclient::Call call;
  call.url = hubVersionAPIURL();
  call.timeout = kHubTimeout;
  call.max_body_bytes = kMaxVersionBytes;
  call.follow_redirects = false;
  if (log_requests) logf("[adminVersionCheck] GET {}", call.url);
  Result<httpclient::Answer> answer = httpclient::perform(call);
  if (!answer) {
    logf("[adminVersionCheck] request version API failed: {} url={}", answer.error().message(),
         call.url);
    return jsonOK(res, versionFailure());
  }
  if (answer->status != 200) {
    logf("[adminVersionCheck] version API returned status: {} url={}", answer->status, call.url);
    return jsonOK(res, versionFailure());
  }
  MarkInstallPingSuccess();
  // The body is saved as received, before any dismissal flag is added. A body that is not an
  // object leaves the earlier saved one in place.
  if (Value::parse(answer->body, nullptr, false).is_object()) CacheVersionCheckBody(answer->body);
  writeVersionCheckJSON(res, answer->body);
}

VersionDismissState loadVersionDismissState() {
  const Value doc = readObject(kDismissFile);
  VersionDismissState state;
  if (auto it = doc.find("dismissed_version"); it != doc.end() && it->is_string()) {
    state.dismissed_version = it->get<std::string>();
  }
  state.close_until = intField(doc, "close_until");
  state.updated_at = intField(doc, "updated_at");
  return state;
}

void persistVersionDismiss(const std::string& type, const std::string& version) {
  // Starting from the stored state lets a snooze keep the dismissed version, and a dismissal keep
  // a running snooze.
  VersionDismissState state = loadVersionDismissState();
  const int64_t now = nowUnix();
  std::string lower = type;
  // The cast matters because tolower is undefined for negative char values other than EOF.
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower == "version") {
    if (!version.empty()) state.dismissed_version = version;
  } else {
    // A snooze set at 1000000 runs until 1086400. Repeating it restarts the 24 hours from now
    // instead of adding to them.
    state.close_until = now + 86400;
  }
  const Value doc = {{"dismissed_version", state.dismissed_version},
                     {"close_until", state.close_until},
                     {"updated_at", now}};
  writeAtomically(kDismissFile, doc.dump(2));
}

void applyVersionDismissSuppress(Value& data) {
  const VersionDismissState state = loadVersionDismissState();
  // The snooze hides the prompt for whatever version is latest, so it is tested first. It ends in
  // the very second close_until names.
  if (state.close_until > nowUnix()) {
    data["suppress_prompt"] = true;
    return;
  }
  auto latest_it = data.find("latest");
  if (latest_it == data.end() || state.dismissed_version.empty()) return;
  // A latest that is not a string is compared by its JSON text, so the number 2 matches a
  // dismissed "2".
  const std::string latest =
      trimSpace(latest_it->is_string() ? latest_it->get<std::string>() : latest_it->dump());
  // Only an exact match suppresses: with "1.2.0" dismissed, a latest of "1.2.1" prompts again.
  if (!latest.empty() && latest == state.dismissed_version) data["suppress_prompt"] = true;
}

bool InstallPingDoneToday() {
  Value doc;
  {
    std::lock_guard<std::mutex> lock(ping_mutex);
    doc = readObject(kPingFile);
  }
  const int64_t last_ok = intField(doc, "last_ok_unix");
  // Zero means no recorded success. Without that test it would be taken for a moment in 1970.
  return last_ok > 0 && sameLocalDay(last_ok, nowUnix());
}

void MarkInstallPingSuccess() {
  // ping_mutex is held while writeAtomically takes files_mutex. Code that needs both must keep
  // this order, or two threads can deadlock.
  std::lock_guard<std::mutex> lock(ping_mutex);
  const Value doc = {{"last_ok_unix", nowUnix()},  {"last_fail_unix", 0},
                     {"fail_count", 0},            {"product", GetProductCode()},
                     {"version", std::string(kReleaseVersion)}};
  writeAtomically(kPingFile, doc.dump(2));
}

void CacheVersionCheckBody(const std::string& body) {
  // A refused body leaves the previous file as it is. The limit equals the download cap in
  // answerVersionCheck.
  if (body.empty() || body.size() > kMaxVersionBytes) return;
  writeAtomically(kBodyFile, body);
}

std::string LoadCachedVersionCheckBody() { return readWhole(kBodyFile); }

}  // namespace nb::upgrade
