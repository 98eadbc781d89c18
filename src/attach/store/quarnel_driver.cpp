// The image-host driver: the browser PUTs the file straight to the service; the server opens
// the upload, may relay the bytes, and completes it. Rows keep only stable local addresses.
#include <fmt/format.h>

#include <map>
#include <mutex>

#include "attach/store/content_check.h"
#include "attach/store/local_driver.h"
#include "attach/store/quarnel.h"
#include "core/web/clock.h"
#include "core/web/input.h"
#include "core/web/text.h"
#include "core/web/token.h"
#include "platform/httpclient/http_client.h"

namespace nb::attachdrv {
namespace {

// Runs an upload to the image host in three steps tied together by a task id. Init checks the
// file, opens the upload at the service and records a task. The bytes then go to the returned
// address, from the browser or through Chunk, and Merge completes the upload and builds the
// result. Tasks sit in one table in process memory behind g_tasks_mu, so a restart loses them. An
// upload that the service reports as instant skips the table and is finished within Init.
constexpr int64_t kTaskLifetime = 7200;
const char* const kTaskGone = "上传任务无效或已过期";

// One open upload, written by Init and read by Chunk and Merge. The field order matters because
// Init fills it by position.
struct quarnelUploadTask {
  // Owner of the upload; Chunk and Merge refuse other users.
  int64_t UserID = 0;
  std::string UploadID;
  // Size declared at Init, used by Merge when the service reports none.
  int64_t SizeBytes = 0;
  std::string Filename;
  std::string ContentType;
  std::string Mime;
  std::string Ext;
  int64_t CreatedAt = 0;
  // Chunk accepts only this exact address.
  std::string UploadURL;
  // Copied to the result as it was given to Init; it is not computed from the bytes here.
  std::string DeclaredSHA256;
};

// Guards the table behind tasks(). Every access to tasks() must hold it.
std::mutex g_tasks_mu;
std::map<std::string, quarnelUploadTask>& tasks() {
  static std::map<std::string, quarnelUploadTask> table;
  return table;
}

void quarnelPutTask(const std::string& id, quarnelUploadTask task) {
  std::lock_guard lock(g_tasks_mu);
  tasks()[id] = std::move(task);
}

// Returns a copy, so callers can make slow network calls without holding the lock.
std::optional<quarnelUploadTask> quarnelGetTask(const std::string& id) {
  std::lock_guard lock(g_tasks_mu);
  auto it = tasks().find(id);
  if (it == tasks().end()) return std::nullopt;
  // Expiry is tested on lookup. An age of exactly 7200 is still valid, 7201 is not.
  if (now() - it->second.CreatedAt > kTaskLifetime) {
    tasks().erase(it);
    return std::nullopt;
  }
  return it->second;
}

void quarnelDelTask(const std::string& id) {
  std::lock_guard lock(g_tasks_mu);
  tasks().erase(id);
}

// The extension after the last "." of a name, unless a "/" follows it; normalised.
std::string extOfName(std::string_view name) {
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || name.find('/', dot) != std::string_view::npos) return "";
  // The dot is part of what is passed on: "a.tar.gz" gives ".gz".
  return NormalizeExt(name.substr(dot));
}

// Expects the normalised form with its leading dot, as extOfName returns it. The set only selects
// the size limit; whether a type may be uploaded is decided by allowedUploadExts.
bool isFixedMediaExt(const std::string& ext) {
  static const ExtSet kMedia = {".mp3", ".m4a", ".ogg", ".wav", ".webm", ".mp4", ".mov"};
  return kMedia.contains(ext);
}

// Strings pass unchanged, without the trimming asString does, because the uploader has to send the
// headers as the service gave them.
std::string headerText(const Value& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_boolean()) return v.get<bool>() ? "true" : "false";
  return asString(v);
}

// Holds no fields: open uploads are in tasks(), and each operation builds its own client from the
// current settings.
class QuarnelDriver : public AttachDriver {
 public:
  ExtSet AllowedImageExts() const override { return ParseImageExtSet(ImageExtCSV()); }

  bool Enabled() const override {
    // Token and bucket alone are not enough. The verified flag defaults to "0", so a configured
    // but untested service stays off.
    return Setting("attach_enabled", "1") == "1" &&
           !trim(Setting("quarnel_api_token", "")).empty() &&
           !trim(Setting("quarnel_bucket", "")).empty() && Setting("quarnel_verified", "0") == "1";
  }

  int64_t MaxBytes() const override {
    return CapMaxBytes(SettingInt64("quarnel_max_file_bytes", 33554432));
  }

  // Listed media types get the larger of the service limit and the local media limit. If the caps
  // leave 32 MiB and 64 MiB as they are, an .mp4 may have 64 MiB while a .png is held to
  // MaxBytes().
  int64_t MaxBytesForFilename(std::string_view name) const {
    if (!isFixedMediaExt(extOfName(name))) return MaxBytes();
    const int64_t a = CapMediaMaxBytes(SettingInt64("quarnel_max_file_bytes", 33554432));
    const int64_t b = CapMediaMaxBytes(SettingInt64("local_media_max_bytes", 33554432));
    return std::max(a, b);
  }

  std::string Name() const override { return "quarnel"; }
  std::string Protocol() const override { return "multipart"; }

  Result<InitResult> Init(const CallContext& ctx, int64_t user_id, const InitMeta& meta) override {
    // All local checks come before the first network call, so a refused file opens nothing at the
    // service.
    if (!Enabled()) return Error("栗羽云未就绪（请配置 Token/存储桶并测通）");
    const std::string name = SafeOriginalFilename(meta.Filename);
    if (meta.SizeBytes < 1 || meta.SizeBytes > MaxBytesForFilename(name)) {
      return Error("文件大小无效或超限");
    }
    const std::string ext = extOfName(name);
    if (ext.empty() || IsForbiddenExt(ext) || !allowedUploadExts().contains(ext)) {
      return Error("扩展名不允许");
    }
    std::string mime = trim(meta.ContentType);
    // A missing or generic type says nothing about the file, so the extension decides.
    if (mime.empty() || mime == "application/octet-stream") mime = MimeFromExt(ext);
    auto client = quarnelClient();
    if (!client) return client.error();
    auto answer = client->InitUpload(ctx, name, meta.SizeBytes, mime, trim(meta.Hash));
    if (!answer) return answer.error();

    // The reply already names a finished object, so no task is stored and neither Chunk nor Merge
    // follows.
    if (truthy(member(*answer, "instant")) || truthy(member(*answer, "instant_upload"))) {
      auto result = resultFromComplete(name, mime, ext, meta.SizeBytes, *answer);
      if (!result) return result.error();
      result->SHA256 = meta.DeclaredSHA256;
      InitResult out;
      out.Instant = true;
      out.Attach = std::move(*result);
      out.Data = *answer;
      return out;
    }
    const std::string upload_id = asString(member(*answer, "upload_id"));
    if (upload_id.empty()) return Error("栗羽云 init 未返回 upload_id");
    // One task holds one address for the whole file, so an upload split into parts cannot be
    // carried out. A missing part_count reads as 0 and passes.
    if (toLower(asString(member(*answer, "mode"))) == "multipart" ||
        asInt64(member(*answer, "part_count")) > 1) {
      // The service has already opened the upload, so it is closed before giving up. The result is
      // ignored because the refusal below is what the user needs to see.
      client->AbortUpload(ctx, upload_id);
      return Error("文件超出栗羽云单次直传上限，请缩小文件或改用 R2");
    }
    const std::string url = asString(member(*answer, "presigned_url"));
    if (url.empty()) {
      client->AbortUpload(ctx, upload_id);
      return Error("栗羽云 init 未返回 presigned_url");
    }
    Value headers = Value::object();
    if (const Value& given = member(*answer, "headers"); given.is_object()) {
      for (const auto& [key, value] : given.items()) {
        if (!value.is_null()) headers[key] = headerText(value);
      }
    }
    // If the service names no headers, the type announced to it at Init is the one to send.
    if (headers.empty()) headers["Content-Type"] = mime;
    int64_t lifetime = asInt64(member(*answer, "expires_in"));
    // Covers a missing, unreadable or non-positive expires_in.
    if (lifetime < 1) lifetime = 900;
    // Tells the uploader how long the address is valid. The task itself expires separately, by
    // kTaskLifetime.
    const int64_t expires_at = now() + lifetime;

    const std::string task_id = RandomToken(16);
    // Stored before the id is handed out, so the next request can find it. The type is given
    // twice, for ContentType and Mime.
    quarnelPutTask(task_id, {user_id, upload_id, meta.SizeBytes, name, mime, mime, ext, now(), url,
                             meta.DeclaredSHA256});
    InitResult out;
    out.TaskID = task_id;
    // Describes the upload as a single chunk: a file of 5000 bytes gives chunk_size 5000,
    // total_chunks 1 and one address with index 0.
    out.Data = {{"task_id", task_id},
                {"upload_mode", "direct"},
                {"chunk_size", meta.SizeBytes},
                {"total_chunks", 1},
                {"upload_urls", Value::array({Value{{"chunk_index", 0},
                                                    {"upload_url", url},
                                                    {"headers", headers},
                                                    {"expires_at", expires_at}}})},
                {"upload_id", upload_id},
                {"expires_at", expires_at}};
    return out;
  }

  Error Chunk(const CallContext& ctx, int64_t user_id, const std::string& task_id, int index,
              std::string_view bytes, const std::string& upload_url) override {
    const std::string url = trim(upload_url);
    // No address means the caller did not ask for a relay; the browser has to send the bytes
    // itself.
    if (url.empty()) return Error("栗羽云请使用浏览器直传");
    auto task = quarnelGetTask(task_id);
    // A foreign task gets the same answer as a missing one.
    if (!task || task->UserID != user_id) return Error(kTaskGone);
    if (index != 0) return Error("分片索引无效");
    // The server sends bytes only to the address that Init received for this task.
    if (url != task->UploadURL) return Error(kTaskGone);
    if (static_cast<int64_t>(bytes.size()) > MaxBytesForFilename(task->Filename)) {
      return Error("文件大小无效或超限");
    }
    // The address came from the service's reply: it is judged like the API base.
    auto target = checkOutboundURL(url);
    if (!target) return target.error();
    httpclient::Call call;
    call.method = "PUT";
    call.url = url;
    call.headers = {{"Content-Type", task->Mime}};
    call.body = std::string(bytes);
    call.pinned_addresses = target->pins;
    call.follow_redirects = false;
    call.timeout = std::chrono::milliseconds(90000);
    if (ctx.deadline) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          *ctx.deadline - std::chrono::steady_clock::now());
      // The caller's deadline can shorten the 90 s but not extend it. A deadline that has passed
      // leaves 1 ms.
      call.timeout = std::clamp(left, std::chrono::milliseconds(1), call.timeout);
    }
    auto answer = httpclient::perform(call);
    if (!answer) return answer.error();
    // Redirects are not followed, so a 3xx reply also means the bytes were not stored.
    if (answer->status < 200 || answer->status >= 300) {
      return Error(fmt::format("上传分片失败: HTTP {}", answer->status));
    }
    // The task stays in the table, so the chunk can be sent again until Merge removes it.
    return Error();
  }

  Result<AttachResult> Merge(const CallContext& ctx, int64_t user_id, const std::string& task_id,
                             const std::string& filename,
                             const std::string& content_type) override {
    auto task = quarnelGetTask(task_id);
    if (!task || task->UserID != user_id) return Error(kTaskGone);
    auto client = quarnelClient();
    if (!client) return client.error();
    auto answer = client->CompleteUpload(ctx, task->UploadID);
    if (!answer) return answer.error();
    const std::string mime = trim(content_type).empty() ? task->Mime : content_type;
    std::string name = SafeOriginalFilename(filename);
    // An empty name or "image.bin" says nothing about the file, so the name from Init stands.
    if (name.empty() || name == "image.bin") name = task->Filename;
    const int64_t reported = asInt64(member(*answer, "size"));
    // A reported size of 0, which is also what a missing one reads as, falls back to the declared
    // size.
    const int64_t size = reported >= 1 ? reported : task->SizeBytes;
    // The extension comes from the task, where Init checked it, and not from the name sent with
    // this request.
    auto result = resultFromComplete(name, mime, task->Ext, size, *answer);
    if (!result) return result.error();
    result->SHA256 = task->DeclaredSHA256;
    // The size the service stored, not the one the browser declared, meets the limit.
    if (result->Bytes > MaxBytesForFilename(task->Filename)) {
      // The object is already complete at the service, so it has to be deleted, not aborted. A
      // failed deletion does not change the answer.
      client->DeleteObject(ctx, result->RemoteFileID);
      quarnelDelTask(task_id);
      return Error("文件大小无效或超限");
    }
    // Removed only now: the error returns for a failed completion or a bad object_id keep the
    // task, so Merge can be tried again.
    quarnelDelTask(task_id);
    return *result;
  }

  // Reports success on every path, so a missing configuration or a failed remote call does not
  // show up as an error to the caller.
  Error Delete(const CallContext& ctx, const AttachRecord& record) override {
    const std::string id = trim(record.RemoteFileID);
    if (id.empty()) return Error();
    if (auto client = quarnelClient()) client->DeleteObject(ctx, id);
    return Error();
  }

  std::string PublicURL(const AttachRecord* record) const override {
    if (!record) return "";
    // May call the service when no fresh link is cached, so it can be slow.
    std::string signed_url = SignQuarnelRecord(record, false);
    return signed_url.empty() ? trim(record->PublicURL) : signed_url;
  }

  Error ServeLocal(http::Response&, const http::Request&, const AttachRecord&) const override {
    return ErrNotSupported("ServeLocal");
  }
  Result<AttachResult> UploadLocal(const CallContext&, int64_t, const std::string&, ByteReader&,
                                   int64_t) override {
    return ErrNotSupported("UploadLocal");
  }

 private:
  ExtSet allowedUploadExts() const {
    // Rebuilt on each call from the image, file and media sets, so it follows their current
    // values.
    ExtSet all = AllowedImageExts();
    all.merge(AllowedFileExts());
    all.merge(AllowedMediaExts());
    return all;
  }

  // A finished object: its id must be a plain positive integer, so that its key and stable
  // address name exactly one object of the service.
  static Result<AttachResult> resultFromComplete(const std::string& name, const std::string& mime,
                                                 const std::string& ext, int64_t size,
                                                 const Value& answer) {
    const std::string object_id = asString(member(answer, "object_id"));
    if (!isQuarnelObjectID(object_id)) return Error("栗羽云未返回有效的 object_id");
    AttachResult r;
    // Object 42 gets the key "quarnel_42" and so the stable address "/attach/qn/quarnel_42".
    r.AttachKey = "quarnel_" + object_id;
    r.Driver = "quarnel";
    r.Filename = name;
    r.Mime = mime;
    std::string e = NormalizeExt(ext);
    if (e.empty()) e = extOfName(name);
    // The result holds the extension without its dot: ".png" becomes "png".
    r.Ext = e.starts_with(".") ? e.substr(1) : e;
    r.Bytes = size > 0 ? size : asInt64(member(answer, "size"));
    r.RemoteFileID = object_id;
    r.StoragePath = asString(member(answer, "object_key"));
    // Must come after Driver and AttachKey are set, since it reads both to build the addresses.
    ApplyQuarnelStableToResult(r);
    return r;
  }
};

}  // namespace

// Moves each task back by 7201, one more than the lifetime, so its next lookup finds it expired.
void quarnelExpireTasksForTesting() {
  std::lock_guard lock(g_tasks_mu);
  for (auto& [id, task] : tasks()) task.CreatedAt -= kTaskLifetime + 1;
}

// Each call makes a new driver object, but all of them share the one task table.
DriverPtr makeQuarnelDriver() { return std::make_shared<QuarnelDriver>(); }

}  // namespace nb::attachdrv
