// The "r2" driver: uploads in 5 MiB chunks that the browser sends straight to the object store
// on short-lived presigned addresses (or through the server). Chunks land on staging keys; the
// merge checks them, copies (or joins) them to the final key, which no presigned address can
// write, and checks the final object again: bytes put on a staging key while the merge runs
// never become an attachment unchecked. Staging objects of every merge, failed or not, and of
// every task that expires are deleted (again once the task is over, for a chunk sent anew
// after its merge).
#include <algorithm>
#include <ctime>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <vector>

#include "attach/store/content_check.h"
#include "attach/store/local_driver.h"
#include "attach/store/quarnel.h"
#include "attach/store/r2.h"
#include "core/web/clock.h"
#include "core/web/text.h"
#include "platform/crypto/hash.h"
#include "platform/crypto/random.h"
#include "platform/base/log.h"
#include "platform/s3/transport.h"

namespace nb::attachdrv {
namespace {

constexpr int64_t kChunkSize = 5242880;
constexpr int64_t kPresignLife = 900;
// A task may merge this long after it began; its staging keys are deleted (again) once it is
// over, when no presigned address can write them any more.
constexpr int64_t kTaskLife = kUploadTaskLifeSec;
constexpr const char* kObjectRoot = "attachments/";
constexpr int kMaxListPages = 100;
constexpr size_t kSniffBytes = 4096;

struct R2UploadTask {
  int64_t UserID = 0;
  std::string AttachKey;
  std::string ObjectKey;
  std::vector<std::string> ChunkKeys;
  std::vector<std::string> ChunkURLs;
  int64_t SizeBytes = 0;
  std::string Filename;
  std::string ContentType;
  std::string Ext;  // with its dot
  std::string Mime;
  int64_t ChunkSize = kChunkSize;
  int TotalChunks = 1;
  int64_t CreatedAt = 0;
  bool Merged = false;  // kept only so that its staging keys are swept at expiry
  bool Merging = false;
};

std::mutex task_mu;
std::map<std::string, R2UploadTask>& tasks() {
  static std::map<std::string, R2UploadTask> table;
  return table;
}

void r2PutTask(const std::string& id, R2UploadTask task) {
  std::lock_guard lock(task_mu);
  tasks()[id] = std::move(task);
}

// A task that may still chunk or merge.
std::optional<R2UploadTask> r2GetTask(const std::string& id) {
  std::lock_guard lock(task_mu);
  auto found = tasks().find(id);
  if (found == tasks().end() || found->second.Merged ||
      now() - found->second.CreatedAt > kTaskLife) {
    return std::nullopt;
  }
  return found->second;
}

// Takes a task for its merge. One merge runs at a time: a second request for the same upload
// (a client's retry) would otherwise fail on the staging keys the first one removed, and its
// clean-up delete the object the first one stored and answered with.
std::optional<R2UploadTask> r2StartMerge(const std::string& id, int64_t user_id) {
  std::lock_guard lock(task_mu);
  auto found = tasks().find(id);
  if (found == tasks().end() || found->second.Merged || found->second.Merging ||
      found->second.UserID != user_id || now() - found->second.CreatedAt > kTaskLife) {
    return std::nullopt;
  }
  found->second.Merging = true;
  return found->second;
}

// A merge that found the upload unfinished leaves the task open for it.
void r2ReleaseMerge(const std::string& id) {
  std::lock_guard lock(task_mu);
  auto found = tasks().find(id);
  if (found != tasks().end()) found->second.Merging = false;
}

// Ends a task: it merges no more, and the collector deletes its staging keys again at expiry.
void r2EndTask(const std::string& id) {
  std::lock_guard lock(task_mu);
  auto found = tasks().find(id);
  if (found != tasks().end()) found->second.Merged = true;
}

// Takes the tasks past their expiry out of the table.
std::vector<R2UploadTask> takeExpiredTasks() {
  std::lock_guard lock(task_mu);
  std::vector<R2UploadTask> expired;
  for (auto it = tasks().begin(); it != tasks().end();) {
    if (now() - it->second.CreatedAt > kTaskLife) {
      expired.push_back(std::move(it->second));
      it = tasks().erase(it);
    } else {
      ++it;
    }
  }
  return expired;
}

// The keys of every task in the table: its chunks and its final object.
std::set<std::string> trackedKeys() {
  std::lock_guard lock(task_mu);
  std::set<std::string> keys;
  for (const auto& [id, task] : tasks()) {
    keys.insert(task.ChunkKeys.begin(), task.ChunkKeys.end());
    keys.insert(task.ObjectKey);
  }
  return keys;
}

// "<object key>.chunk_<n>": a staging key.
bool isChunkKey(std::string_view key) {
  const size_t at = key.rfind(".chunk_");
  if (at == std::string_view::npos || at + 7 == key.size()) return false;
  return std::all_of(key.begin() + static_cast<std::ptrdiff_t>(at) + 7, key.end(),
                     [](char c) { return c >= '0' && c <= '9'; });
}

const Error kPartCopyUnsupported(
    "对象存储不支持服务端合并分片（UploadPartCopy 未实现），无法保存超过 5 MB 的文件；"
    "请换用支持该操作的对象存储");

// The answer for a failed join: a store that does not offer part copies says so plainly.
Error joinFailure(const Error& error) {
  if (error.message().find("UploadPartCopy") != std::string::npos &&
      (error.message().find("status 501") != std::string::npos ||
       error.message().find("NotImplemented") != std::string::npos)) {
    logf("[attach] r2 store cannot join chunks (UploadPartCopy not implemented): {}",
         error.message());
    return kPartCopyUnsupported;
  }
  logf("[attach] r2 merge failed: {}", error.message());
  return error;
}

Result<std::string> newTaskID() {
  auto bytes = crypto::randomBytes(16);
  if (!bytes) return bytes.error();
  return crypto::hexEncode(*bytes);
}

std::string objectKeyFor(const std::string& attach_key, const std::string& ext) {
  const std::time_t t = static_cast<std::time_t>(now());
  std::tm local{};
  localtime_r(&t, &local);
  char date[16];
  std::strftime(date, sizeof date, "%Y/%m/%d", &local);
  return "attachments/" + std::string(date) + "/" + attach_key + ext;
}

// The object-store file limit as the media rule reads it: 0 or less is 32 MiB, at most 64 MiB.
int64_t mediaCap(const std::string& key) {
  const int64_t n = SettingInt64(key, 33554432);
  if (n <= 0) return 33554432;
  return std::min<int64_t>(n, 67108864);
}

bool acceptableSize(int64_t actual, int64_t declared) {
  if (declared < 1) return true;
  if (actual >= declared - 1024) return true;
  return std::abs(actual - declared) <= declared / 50 + 1024;
}

const Error kTaskGone("上传任务无效或已过期");

std::function<void()>& beforeJoinHook() {
  static std::function<void()> hook;
  return hook;
}

class R2Driver : public AttachDriver {
 public:
  std::string Name() const override { return "r2"; }
  std::string Protocol() const override { return "multipart"; }
  bool Enabled() const override { return R2Enabled(); }
  int64_t MaxBytes() const override {
    return CapMaxBytes(SettingInt64("r2_max_file_bytes", 33554432));
  }
  ExtSet AllowedImageExts() const override {
    return ParseImageExtSet(Setting("attach_image_exts", "jpg,jpeg,png,gif,webp"));
  }

  int64_t MaxBytesForFilename(std::string_view name) const {
    if (IsMediaExt(extOfName(name))) {
      return std::max(mediaCap("r2_max_file_bytes"), mediaCap("local_media_max_bytes"));
    }
    return MaxBytes();
  }

  ExtSet allowedUploadExts() const {
    ExtSet all = AllowedImageExts();
    for (const auto& ext : AllowedFileExts()) all.insert(ext);
    for (const auto& ext : AllowedMediaExts()) all.insert(ext);
    return all;
  }

  Result<InitResult> Init(const CallContext& ctx, int64_t user_id,
                          const InitMeta& meta) override {
    if (!Enabled()) return Error("R2 未就绪");
    const std::string name = SafeOriginalFilename(meta.Filename);
    if (meta.SizeBytes < 1 || meta.SizeBytes > MaxBytesForFilename(name)) {
      return Error("文件大小无效或超限");
    }
    const std::string ext = extOfName(name);
    if (ext.empty() || IsForbiddenExt(ext) || !ExtAllowed(allowedUploadExts(), ext)) {
      return Error("扩展名不允许");
    }
    std::string content_type = trim(meta.ContentType);
    if (content_type.empty() || content_type == "application/octet-stream") {
      content_type = MimeFromExt(ext);
    }
    auto client = r2Client();
    if (!client) return client.error();
    client->setClock([] { return static_cast<std::time_t>(now()); });

    auto attach_key = newTaskID();
    auto task_id = newTaskID();
    if (!attach_key) return attach_key.error();
    if (!task_id) return task_id.error();
    R2UploadTask task;
    task.UserID = user_id;
    task.AttachKey = *attach_key;
    task.ObjectKey = objectKeyFor(*attach_key, ext);
    task.SizeBytes = meta.SizeBytes;
    task.Filename = name;
    task.ContentType = content_type;
    task.Ext = ext;
    task.Mime = content_type;
    task.TotalChunks = static_cast<int>(std::max<int64_t>(1, (meta.SizeBytes + kChunkSize - 1) / kChunkSize));
    task.CreatedAt = now();
    const int64_t expires_at = task.CreatedAt + kPresignLife;

    Value urls = Value::array();
    for (int i = 0; i < task.TotalChunks; ++i) {
      const std::string key = task.ObjectKey + ".chunk_" + std::to_string(i);
      auto put = client->PresignPut(r2Limits(ctx), key, std::chrono::seconds(kPresignLife));
      if (!put) return put.error();
      Value headers = Value::object();
      for (const auto& [header, value] : put->Headers) headers[header] = value;
      urls.push_back({{"chunk_index", i},
                      {"upload_url", put->URL},
                      {"headers", headers},
                      {"expires_at", expires_at}});
      task.ChunkKeys.push_back(key);
      task.ChunkURLs.push_back(put->URL);
    }

    InitResult result;
    result.TaskID = *task_id;
    result.Data = {{"task_id", *task_id},       {"upload_mode", "direct"},
                   {"chunk_size", kChunkSize},  {"total_chunks", task.TotalChunks},
                   {"upload_urls", urls},       {"r2_key", task.ObjectKey},
                   {"attach_key", *attach_key}, {"expires_at", expires_at}};
    r2PutTask(*task_id, std::move(task));
    return result;
  }

  Error Chunk(const CallContext& ctx, int64_t user_id, const std::string& task_id, int index,
              std::string_view bytes, const std::string& upload_url) override {
    auto task = r2GetTask(task_id);
    if (!task || task->UserID != user_id) return kTaskGone;
    if (index < 0 || static_cast<size_t>(index) >= task->ChunkKeys.size()) {
      return Error("分片索引无效");
    }
    // A chunk the server stores counts against the same limit as the whole upload.
    if (static_cast<int64_t>(bytes.size()) > kChunkSize) return Error("文件大小无效或超限");
    const std::string url = trim(upload_url);
    if (!url.empty()) {
      if (url != task->ChunkURLs[index]) return kTaskGone;
      return PutChunkToPresignedURL(ctx, task->ChunkURLs[index], bytes);
    }
    auto client = r2Client();
    if (!client) return client.error();
    return client->PutBytes(r2Limits(ctx), task->ChunkKeys[index], bytes,
                            "application/octet-stream");
  }

  Result<AttachResult> Merge(const CallContext& ctx, int64_t user_id, const std::string& task_id,
                             const std::string& filename,
                             const std::string& /*content_type*/) override {
    auto task = r2StartMerge(task_id, user_id);
    if (!task) return kTaskGone;
    auto client = r2Client();
    if (!client) {
      r2ReleaseMerge(task_id);
      return client.error();
    }
    const s3::CallLimits limits = r2Limits(ctx);
    // Whatever the outcome, the staging objects go; a failed merge also leaves no final object.
    auto finish = [&](Result<AttachResult> outcome) {
      client->DeleteMany(s3::CallLimits{}, task->ChunkKeys);
      if (!outcome) (void)client->Delete(s3::CallLimits{}, task->ObjectKey);
      r2EndTask(task_id);
      return outcome;
    };

    // A chunk still missing leaves the task open for the upload to finish (the collector
    // deletes what it staged once it expires).
    int64_t total = 0;
    for (const auto& key : task->ChunkKeys) {
      auto size = client->HeadSize(limits, key);
      if (!size) {
        r2ReleaseMerge(task_id);
        return Error("分片未上传完整");
      }
      total += *size;
    }
    if (total < 1) return finish(Error("对象大小无效"));
    if (!acceptableSize(total, task->SizeBytes)) return finish(Error("对象大小与声明不符"));

    std::string name = SafeOriginalFilename(filename);
    if (name.empty() || name == "image.bin") name = task->Filename;
    // The staged bytes are checked like a whole upload: their real size against the limit,
    // their first bytes for their kind. The stored type comes from that check.
    if (total > MaxBytesForFilename(name)) return finish(Error("文件大小无效或超限"));
    auto detected = detectStored(*client, limits, task->ChunkKeys.front(), name);
    if (!detected) return finish(detected.error());
    const std::string stored_type = StoredContentType(detected->mime);

    if (beforeJoinHook()) beforeJoinHook()();
    if (task->ChunkKeys.size() == 1) {
      if (Error err = client->CopyObject(limits, task->ObjectKey, task->ChunkKeys.front(),
                                         stored_type)) {
        logf("[attach] r2 merge failed: {}", err.message());
        return finish(err);
      }
    } else if (Error err = client->ComposeObjects(limits, task->ObjectKey, task->ChunkKeys,
                                                  stored_type)) {
      return finish(joinFailure(err));
    }
    // A presigned address may still write a staging key while the copy runs: what was stored
    // must be what was checked, in size and in kind.
    auto actual = client->HeadSize(limits, task->ObjectKey);
    if (!actual) return finish(Error("确认对象失败: " + actual.error().message()));
    if (*actual != total) return finish(Error("对象大小与声明不符"));
    auto stored = detectStored(*client, limits, task->ObjectKey, name);
    if (!stored) return finish(stored.error());
    if (stored->mime != detected->mime || stored->ext != detected->ext) {
      logf("[attach] r2 merge: staged bytes changed during the merge of {}", task->ObjectKey);
      return finish(Error("对象内容在合并时被更改"));
    }

    const std::string url = client->PublicObjectURL(task->ObjectKey);
    AttachResult result;
    result.AttachKey = task->AttachKey;
    result.Driver = "r2";
    result.Filename = name;
    result.PublicURL = url;
    result.Mime = detected->mime;
    std::string ext = detected->ext.empty() ? task->Ext : detected->ext;
    result.Ext = ext.starts_with(".") ? ext.substr(1) : ext;
    result.Bytes = *actual;
    result.StoragePath = task->ObjectKey;
    result.ThumbURL = url;
    result.NewlyStored = true;
    return finish(result);
  }

  // The kind of an object from its first bytes, as an upload of that name is checked.
  Result<Detected> detectStored(const s3::R2Client& client, const s3::CallLimits& limits,
                                const std::string& key, const std::string& name) const {
    auto head = client.ReadHead(limits, key, kSniffBytes);
    if (!head) return Error("确认对象失败: " + head.error().message());
    return DetectUpload(*head, name, AllowedImageExts(), AllowedFileExts(), AllowedMediaExts());
  }

  Error Delete(const CallContext& ctx, const AttachRecord& record) override {
    const std::string key = trim(record.StoragePath);
    if (key.empty()) return Error();
    auto client = r2Client();
    if (!client) return client.error();
    return client->Delete(r2Limits(ctx), key);
  }

  std::string PublicURL(const AttachRecord* record) const override {
    return record ? SignR2URL(record->StoragePath, record->PublicURL) : "";
  }

  Error ServeLocal(http::Response&, const http::Request&, const AttachRecord&) const override {
    return ErrNotSupported("ServeLocal");
  }
  Result<AttachResult> UploadLocal(const CallContext&, int64_t, const std::string&, ByteReader&,
                                   int64_t) override {
    return ErrNotSupported("UploadLocal");
  }
};

}  // namespace

DriverPtr makeR2Driver() { return std::make_shared<R2Driver>(); }

void setR2BeforeJoinHookForTesting(std::function<void()> hook) {
  beforeJoinHook() = std::move(hook);
}

int SweepExpiredR2Uploads(const CallContext& ctx) {
  std::vector<R2UploadTask> expired = takeExpiredTasks();
  if (expired.empty()) return 0;
  auto client = r2Client();
  if (!client) return 0;
  for (const R2UploadTask& task : expired) client->DeleteMany(r2Limits(ctx), task.ChunkKeys);
  return static_cast<int>(expired.size());
}

int SweepStaleR2Staging(const CallContext& ctx) {
  if (!r2SignReady()) return 0;
  auto client = r2Client();
  if (!client) return 0;
  const std::time_t cutoff = static_cast<std::time_t>(now() - kTaskLife);
  const std::set<std::string> tracked = trackedKeys();
  const s3::CallLimits limits = r2Limits(ctx);
  int removed = 0;
  auto objects = client->ListObjects(limits, kObjectRoot, kMaxListPages);
  if (!objects) logf("[attach] r2 staging sweep: {}", objects.error().message());
  for (const s3::StoredObject& object : objects ? *objects : std::vector<s3::StoredObject>()) {
    if (!isChunkKey(object.Key) || object.LastModified >= cutoff || tracked.count(object.Key)) {
      continue;
    }
    if (!client->Delete(limits, object.Key)) ++removed;
  }
  // A store without multipart listings (s3rver) cannot join chunks either: nothing to abort.
  auto uploads = client->ListOpenUploads(limits, kObjectRoot, kMaxListPages);
  for (const s3::OpenUpload& upload : uploads ? *uploads : std::vector<s3::OpenUpload>()) {
    if (upload.Initiated >= cutoff || tracked.count(upload.Key)) continue;
    if (!client->AbortUpload(limits, upload.Key, upload.UploadID)) ++removed;
  }
  return removed;
}

Error PutChunkToPresignedURL(const CallContext& ctx, const std::string& url,
                             std::string_view bytes) {
  const std::string target = trim(url);
  if (target.empty()) return Error("upload url required");
  s3::TransportCall call;
  call.method = "PUT";
  call.url = target;
  call.headers = {{"Content-Type", "application/octet-stream"}};
  call.body = bytes;
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  call.deadline = ctx.deadline ? std::min(*ctx.deadline, limit) : limit;
  call.cancelled = ctx.cancelled;
  call.max_body_bytes = 4096;
  call.keep_head = true;
  auto answer = s3::performTransport(call);
  if (!answer) return answer.error();
  if (answer->status >= 200 && answer->status <= 299) return Error();
  std::string text = trim(answer->body);
  if (text.empty()) text = answer->status_line;
  return Error("chunk upload failed (" + std::to_string(answer->status) + "): " + text);
}

Error TestR2Connection(const CallContext& ctx) {
  if (!R2Enabled()) return Error("R2 配置不完整");
  auto client = r2Client();
  if (!client) return client.error();
  // The same outgoing-address rule as the image host: no private or own addresses unless
  // config.json's upload.private_hosts_allowed names the host, and the test reaches only the
  // addresses that were checked.
  auto checked = checkOutboundURL(client->endpoint());
  if (!checked) return Error("Endpoint: " + checked.error().message());
  s3::CallLimits limits = r2Limits(ctx);
  limits.pins = checked->pins;
  return client->TestConnection(limits);
}

}  // namespace nb::attachdrv
