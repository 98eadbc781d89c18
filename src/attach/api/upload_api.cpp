// The upload API: configuration, whole uploads and the chunked protocol's three calls.
#include <cctype>
#include <chrono>

#include "attach/api/attach_api.h"
#include "attach/api/attach_api_detail.h"
#include "attach/store/attach_rows.h"
#include "attach/store/content_check.h"
#include "attach/store/driver.h"
#include "attach/store/local_driver.h"
#include "core/web/input.h"
#include "core/web/rate_limiter.h"
#include "core/app/json_answer.h"
#include "core/db/outage_exempt.h"
#include "core/guards/guards.h"
#include "core/i18n/i18n.h"
#include "core/web/text.h"
#include "platform/base/log.h"

namespace nb {
namespace {

using attachdrv::CallContext;
using attachdrv::DriverPtr;

constexpr size_t kJSONBodyMax = 16384;
constexpr std::chrono::milliseconds kRowWriteLimit{4000};

std::string T(const http::Request& req, std::string_view key) {
  return TLang(ResolveLanguage(req), key);
}

int64_t mediaLimit() {
  return attachdrv::CapMediaMaxBytes(attachdrv::SettingInt64("local_media_max_bytes", 33554432));
}

int64_t remoteFileLimit(const std::string& driver) {
  return attachdrv::CapMediaMaxBytes(attachdrv::SettingInt64(driver + "_max_file_bytes", 33554432));
}

CallContext limited(std::chrono::seconds seconds) {
  CallContext ctx;
  ctx.deadline = std::chrono::steady_clock::now() + seconds;
  return ctx;
}

// Steps 2 to 8 of every upload call; the member's id, or 0 after answering.
struct Gate {
  bool ban_check;
  std::string_view protocol;
  std::string_view protocol_error;
  bool rate_limited;
};

int64_t passGate(App& app, http::Request& req, http::Response& res, const Gate& gate,
                 DriverPtr& driver) {
  SessionPtr user = requireUser(app, res, req);
  if (!user) return 0;
  if (!checkCSRF(app, req, user.get())) {
    jsonErr(res, 403, T(req, "api.t002"));
    return 0;
  }
  if (gate.ban_check && userBanned(app, user->UserID) != UserBanState::kMayAct) {
    jsonErr(res, 403, T(req, "api.t109"));
    return 0;
  }
  if (!requireUserPerm(app, res, user->UserID, "attach.upload")) return 0;
  auto active = attachdrv::GetActive();
  if (!active || !*active || !(*active)->Enabled()) {
    jsonErr(res, 503, T(req, "api.t139"));
    return 0;
  }
  driver = *active;
  if (driver->Protocol() != gate.protocol) {
    jsonErr(res, 400, T(req, gate.protocol_error));
    return 0;
  }
  if (gate.rate_limited && !detail::attachRateOK(app, req, res, user->UserID)) return 0;
  return user->UserID;
}

// A JSON object body of at most 16384 bytes; nullopt for anything else.
std::optional<Value> readJSONBody(const http::Request& req) {
  if (req.body.size() > kJSONBodyMax || req.body_bytes > kJSONBodyMax) return std::nullopt;
  if (!isValidUtf8(req.body)) return std::nullopt;
  Value body = Value::parse(req.body, nullptr, false);
  if (body.is_discarded() || !body.is_object()) return std::nullopt;
  return body;
}

std::string textOf(const Value& body, const char* key) {
  auto it = body.find(key);
  return it != body.end() && it->is_string() ? it->get<std::string>() : "";
}

// The upload as its row keeps it: a member who uploads bytes another member uploaded first gets
// a row of his own under a key of its own, and his answer names that row alone.
attachdrv::AttachResult asStoredUnder(int64_t id, attachdrv::AttachResult result) {
  auto db = DB();
  if (!db) return result;
  auto key = db->GetOnePrepared("SELECT attach_key FROM nb_attachments WHERE id = ?", {id});
  if (key && !AsString(*key).empty()) result.AttachKey = AsString(*key);
  return result;
}

void answerStored(http::Request& req, http::Response& res, const DriverPtr& driver,
                  int64_t user_id, const attachdrv::AttachResult& result,
                  std::string_view message_key) {
  // Each statement of the row write ends on the server within this limit, shorter than the
  // connection's own time-out: a write answered as failed can never land later.
  Result<int64_t> id = [&] {
    StatementTimeLimitScope limit(kRowWriteLimit);
    return persistAttach(user_id, result);
  }();
  if (!id) {
    {
      // A row write that timed out marks the request as a database outage, and its later
      // statements would fail at once; the clean-up's reads (within the same limit) decide for
      // themselves and leave the request's answer alone.
      DatabaseOutageScope cleanup;
      OutageExemptScope undecided;
      StatementTimeLimitScope limit(kRowWriteLimit);
      discardUnrecordedUpload(driver, result);
    }
    jsonErr(res, 500, T(req, "ui.s041"));
    return;
  }
  jsonOK(res, attachPayload(*id, asStoredUnder(*id, result)), T(req, message_key));
}

void apiAttachConfig(App&, http::Request& req, http::Response& res) {
  if (req.method != "GET") return jsonErr(res, 405, T(req, "api.t055"));
  Value data = Value::object();
  auto active = attachdrv::GetActive();
  const bool ok = active && *active;
  const std::string name = ok ? (*active)->Name() : attachdrv::Setting("attach_driver", "local");
  data["enabled"] = ok && attachdrv::AttachEnabled() && (*active)->Enabled();
  data["driver"] = name;
  data["protocol"] = ok ? (*active)->Protocol() : "whole";
  data["max_bytes"] = ok ? (*active)->MaxBytes() : int64_t{8388608};
  int64_t media = mediaLimit();
  if (ok && (name == "r2" || name == "quarnel")) media = std::max(media, remoteFileLimit(name));
  data["max_media_bytes"] = media;
  const std::string images = attachdrv::SanitizeImageExtCSV(attachdrv::ImageExtCSV());
  const std::string files = attachdrv::SanitizeFileExtCSV(attachdrv::FileExtCSV());
  const std::string medias = attachdrv::SanitizeMediaExtCSV(attachdrv::MediaExtCSV());
  data["exts"] = attachdrv::ExtCSVList(images);
  data["image_exts"] = attachdrv::ExtCSVList(images);
  data["file_exts"] = attachdrv::ExtCSVList(files);
  data["media_exts"] = attachdrv::ExtCSVList(medias);
  data["file_enabled"] = !files.empty();
  data["media_enabled"] = !medias.empty();
  data["accept_image"] = attachdrv::AcceptAttrFromExts(images);
  data["accept_file"] = attachdrv::AcceptAttrFromExts(files);
  data["accept_media"] = attachdrv::AcceptAttrFromExts(medias);
  data["max_per_post"] = attachdrv::MaxPerPost();
  data["max_per_comment"] = attachdrv::MaxPerComment();
  data["chunk_size_hint"] = name == "r2" ? 5242880 : 2097152;
  jsonOK(res, data, "");
}

void apiAttachUpload(App& app, http::Request& req, http::Response& res) {
  if (req.method != "POST") return jsonErr(res, 405, T(req, "api.t055"));
  DriverPtr driver;
  const int64_t user_id = passGate(app, req, res, {true, "whole", "api.t140", true}, driver);
  if (user_id == 0) return;
  if (req.formParseFailed()) return jsonErr(res, 400, T(req, "api.t141"));
  const http::FilePart* part = req.file("file");
  if (!part) return jsonErr(res, 400, T(req, "api.t142"));
  // The part is already bounded by the body limit of this route; a part above the larger
  // per-file limit is refused before a byte of it is read.
  if (part->size > std::max(driver->MaxBytes(), mediaLimit())) {
    return jsonErr(res, 400, "文件超过大小限制");
  }
  std::unique_ptr<attachdrv::ByteReader> reader;
  if (part->temp_path.empty()) {
    reader = std::make_unique<attachdrv::StringReader>(part->data);
  } else {
    auto file = std::make_unique<attachdrv::FileReader>(part->temp_path);
    if (!file->opened()) return jsonErr(res, 400, "读取失败");
    reader = std::move(file);
  }
  CallContext ctx;
  auto stored = driver->UploadLocal(ctx, user_id, part->filename, *reader, part->size);
  if (!stored) return jsonErr(res, 400, stored.error().message());
  answerStored(req, res, driver, user_id, *stored, "api.t214");
}

// The member's SHA-256 of a file as the init names it: 64 hexadecimal characters, lower-cased;
// anything else is no hash.
std::string declaredSHA256(const Value& body) {
  const std::string hash = toLower(trim(textOf(body, "hash")));
  if (hash.size() != 64) return "";
  for (char c : hash) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return "";
  }
  return hash;
}

void answerInitFailure(http::Request& req, http::Response& res, const CallContext& ctx,
                       const Error& error) {
  jsonErr(res, 400, ctx.ended() ? "上传初始化超时，请检查附件存储配置或稍后重试" : error.message());
}

void apiAttachInit(App& app, http::Request& req, http::Response& res) {
  if (req.method != "POST") return jsonErr(res, 405, T(req, "api.t055"));
  DriverPtr driver;
  const int64_t user_id = passGate(app, req, res, {true, "multipart", "api.t143", true}, driver);
  if (user_id == 0) return;
  auto body = readJSONBody(req);
  if (!body) return jsonErr(res, 400, T(req, "api.t141"));
  attachdrv::InitMeta meta;
  meta.Filename = textOf(*body, "filename");
  auto size = body->find("size_bytes");
  if (size != body->end() && size->is_number_integer()) meta.SizeBytes = size->get<int64_t>();
  meta.ContentType = textOf(*body, "content_type");
  meta.DeclaredSHA256 = declaredSHA256(*body);
  // The store hears the hash only from a member who already holds a row of those bytes, looked
  // up among his own rows first: whether anyone else holds them changes neither what the store
  // is asked nor what he is answered.
  auto held = ownUploadOfHash(user_id, driver->Name(), meta.DeclaredSHA256);
  if (!held) return jsonErr(res, 500, T(req, "ui.s041"));
  if (*held) meta.Hash = meta.DeclaredSHA256;
  CallContext ctx = limited(std::chrono::seconds(25));
  auto started = driver->Init(ctx, user_id, meta);
  if (!started) return answerInitFailure(req, res, ctx, started.error());
  if (started->Instant && started->Attach) {
    auto own = memberHoldsStoredObject(user_id, *started->Attach);
    if (!own) return jsonErr(res, 500, T(req, "ui.s041"));
    if (*own) return answerStored(req, res, driver, user_id, *started->Attach, "api.t215");
  }
  if (*held) {
    // The store answered with someone else's object or none: his own row of the bytes comes
    // back, as any upload of bytes he holds does, and nothing further is asked.
    attachdrv::AttachResult again = std::move(**held);
    if (std::string name = attachdrv::SafeOriginalFilename(meta.Filename); !trim(name).empty()) {
      again.Filename = name;
    }
    return answerStored(req, res, driver, user_id, again, "api.t215");
  }
  // An object the store finished without a hash from him and that is not his: nothing to hand.
  if (started->Instant) return jsonErr(res, 400, "栗羽云 init 未返回 upload_id");
  Value data = started->Data.is_object() ? started->Data : Value::object();
  if (!started->TaskID.empty() && !data.contains("task_id")) data["task_id"] = started->TaskID;
  jsonOK(res, data, "");
}

void apiAttachChunk(App& app, http::Request& req, http::Response& res) {
  if (req.method != "POST") return jsonErr(res, 405, T(req, "api.t055"));
  DriverPtr driver;
  const int64_t user_id = passGate(app, req, res, {false, "multipart", "api.t144", false}, driver);
  if (user_id == 0) return;
  if (req.formParseFailed()) return jsonErr(res, 400, T(req, "api.t141"));
  const std::string task_id = trim(req.FormValue("task_id"));
  const std::string index_text = trim(req.FormValue("chunk_index"));
  if (task_id.empty() || index_text.empty()) return jsonErr(res, 400, T(req, "api.t145"));
  const http::FilePart* part = req.file("chunk");
  if (!part) return jsonErr(res, 400, T(req, "api.t146"));
  const int64_t max = std::max(driver->MaxBytes(), mediaLimit());
  if (part->size > max) return jsonErr(res, 400, T(req, "api.t147"));
  std::string bytes = part->data;
  if (!part->temp_path.empty()) {
    attachdrv::FileReader file(part->temp_path);
    bytes.assign(static_cast<size_t>(part->size), '\0');
    auto got = file.opened() ? file.read(bytes.data(), bytes.size()) : Result<size_t>(Error("open"));
    if (!got) return jsonErr(res, 400, T(req, "api.t147"));
    bytes.resize(*got);
  }
  int index = 0;
  if (auto parsed = parseID(index_text, 1 << 20)) index = static_cast<int>(*parsed);
  CallContext ctx = limited(std::chrono::seconds(90));
  if (Error err = driver->Chunk(ctx, user_id, task_id, index, bytes, trim(req.FormValue("upload_url")))) {
    return jsonErr(res, 400, ctx.ended() ? "分片上传超时，请稍后重试" : err.message());
  }
  jsonOK(res, Value{{"ok", true}}, "");
}

void apiAttachMerge(App& app, http::Request& req, http::Response& res) {
  if (req.method != "POST") return jsonErr(res, 405, T(req, "api.t055"));
  DriverPtr driver;
  const int64_t user_id = passGate(app, req, res, {false, "multipart", "api.t148", false}, driver);
  if (user_id == 0) return;
  auto body = readJSONBody(req);
  if (!body || trim(textOf(*body, "task_id")).empty()) {
    return jsonErr(res, 400, T(req, "api.t141"));
  }
  CallContext ctx = limited(std::chrono::seconds(60));
  auto merged = driver->Merge(ctx, user_id, textOf(*body, "task_id"), textOf(*body, "filename"),
                              textOf(*body, "content_type"));
  if (!merged) {
    return jsonErr(res, 400, ctx.ended() ? "合并超时，请稍后重试" : merged.error().message());
  }
  answerStored(req, res, driver, user_id, *merged, "api.t214");
}

}  // namespace

namespace detail {

bool attachRateOK(App& app, const http::Request& req, http::Response& res, int64_t user_id) {
  const int per_user = attachdrv::RateUserPerHour();
  if (per_user > 0 &&
      !app.Limit.Allow(rate::kAttachUser.key(user_id), per_user, std::chrono::hours(1))) {
    jsonErr(res, 429, T(req, "api.s528"));
    return false;
  }
  const int per_ip = attachdrv::RateIPPerHour();
  if (per_ip > 0 && !app.Limit.Allow(rate::kAttachIP.key(clientKey(app, req)), per_ip,
                                     std::chrono::hours(1))) {
    jsonErr(res, 429, T(req, "api.t138"));
    return false;
  }
  return true;
}

}  // namespace detail

int64_t attachUploadBodyLimit() {
  attachdrv::LocalDriver local;
  int64_t general = local.MaxBytes();
  if (auto active = attachdrv::GetActive(); active && *active) general = (*active)->MaxBytes();
  return std::max(general, mediaLimit()) + (1 << 20);
}

void routeAttachAPI(App& app, http::Request& req, http::Response& res) {
  const std::string& path = req.path;
  if (path == "/api/v1/attach/config") return apiAttachConfig(app, req, res);
  if (path == "/api/v1/attach/upload") return apiAttachUpload(app, req, res);
  if (path == "/api/v1/attach/init") return apiAttachInit(app, req, res);
  if (path == "/api/v1/attach/chunk") return apiAttachChunk(app, req, res);
  if (path == "/api/v1/attach/merge") return apiAttachMerge(app, req, res);
  if (path == "/api/v1/attach/list") return detail::apiAttachList(app, req, res);
  if (path == "/api/v1/attach/delete") return detail::apiAttachDelete(app, req, res);
  if (path == "/api/v1/attach/batch") return detail::apiAttachBatch(app, req, res);
  jsonErr(res, 404, T(req, "api.s340"));
}

}  // namespace nb
