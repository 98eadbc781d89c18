#pragma once
// The storage-driver interface, the records that pass between drivers and the rest of the
// system, the process-wide driver registry and the readers of the attachment settings.
//
// Drivers hold no state: every call reads the settings it needs, so a console change applies
// at the next request. Settings are read through the hook SettingGetter, which start-up points
// at the settings cache before it calls InitBuiltin.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/error.h"
#include "platform/base/json.h"
#include "platform/http/request.h"
#include "platform/http/response.h"

namespace nb::attachdrv {

// Limits a driver call: a deadline and the client having gone away both end it.
struct CallContext {
  std::optional<std::chrono::steady_clock::time_point> deadline;
  std::function<bool()> cancelled;  // empty: never cancelled

  bool ended() const {
    return (deadline && std::chrono::steady_clock::now() >= *deadline) ||
           (cancelled && cancelled());
  }
};

// A source of bytes: read() fills up to n bytes and answers how many (0 at the end).
class ByteReader {
 public:
  virtual ~ByteReader() = default;
  virtual Result<size_t> read(char* buffer, size_t n) = 0;
};

// Reads an open file or an in-memory text.
class StringReader : public ByteReader {
 public:
  explicit StringReader(std::string_view text) : text_(text) {}
  Result<size_t> read(char* buffer, size_t n) override;

 private:
  std::string_view text_;
};
class FileReader : public ByteReader {
 public:
  explicit FileReader(const std::string& path);
  ~FileReader() override;
  FileReader(const FileReader&) = delete;
  FileReader& operator=(const FileReader&) = delete;
  bool opened() const { return fd_ >= 0; }
  Result<size_t> read(char* buffer, size_t n) override;

 private:
  int fd_ = -1;
};

class UploadCopy;  // local_driver.h

struct InitMeta {
  std::string Filename;
  int64_t SizeBytes = 0;
  // Sent to the store, which may recognise bytes it holds by it; empty: none is sent.
  std::string Hash;
  std::string ContentType;
  // The member's SHA-256 of the file (64 lower-case hexadecimal characters, or empty), kept in
  // the row of the finished upload: his later uploads of the same file are known by it.
  std::string DeclaredSHA256;
};

// What a driver reports for a stored object; each field has its nb_attachments column.
struct AttachResult {
  std::string AttachKey;
  std::string Driver;
  std::string Filename;
  std::string PublicURL;
  std::string Mime;
  std::string Ext;
  int64_t Bytes = 0;
  std::string RemoteFileID;
  std::string StoragePath;
  std::string ThumbURL;
  std::string SHA256;
  int Width = 0;
  int Height = 0;
  // This upload wrote the stored file or object (no earlier upload had): when its row cannot be
  // written it is removed again, unless a row names it by then.
  bool NewlyStored = false;
  // The local driver's open handle on the bytes of this upload, closed when the last result
  // holding it goes. Until the row is written, a stored file that the clean-up of another
  // upload removed in the meantime is written again from it.
  std::shared_ptr<const UploadCopy> LocalCopy;
};

struct InitResult {
  std::string TaskID;
  Value Data = Value::object();
  bool Instant = false;
  std::optional<AttachResult> Attach;
};

// A stored nb_attachments row as drivers see it.
struct AttachRecord {
  int64_t ID = 0;
  int64_t UserID = 0;
  std::string Driver, AttachKey, Filename, RemoteFileID, StoragePath, PublicURL, ThumbURL, Mime,
      Ext;
  int64_t Bytes = 0;
  std::string SHA256;
  int Status = 0;
  int64_t CreatedAt = 0;  // Unix seconds
};

// How long an upload may stay unfinished: a chunked task may merge this long after it began.
// Staging older than this (chunks, unfinished joins, temporary files) belongs to no live upload.
inline constexpr int64_t kUploadTaskLifeSec = 1800;

// The failure of an operation a driver does not offer: "<op> 不支持".
Error ErrNotSupported(std::string_view op);

using ExtSet = std::set<std::string>;

class AttachDriver {
 public:
  virtual ~AttachDriver() = default;
  virtual ExtSet AllowedImageExts() const;
  virtual Error Chunk(const CallContext& ctx, int64_t user_id, const std::string& task_id,
                      int index, std::string_view bytes, const std::string& upload_url) = 0;
  virtual Error Delete(const CallContext& ctx, const AttachRecord& record) = 0;
  virtual bool Enabled() const = 0;
  virtual Result<InitResult> Init(const CallContext& ctx, int64_t user_id,
                                  const InitMeta& meta) = 0;
  virtual int64_t MaxBytes() const = 0;
  virtual Result<AttachResult> Merge(const CallContext& ctx, int64_t user_id,
                                     const std::string& task_id, const std::string& filename,
                                     const std::string& content_type) = 0;
  virtual std::string Name() const = 0;
  virtual std::string Protocol() const = 0;
  virtual std::string PublicURL(const AttachRecord* record) const = 0;
  virtual Error ServeLocal(http::Response& res, const http::Request& req,
                           const AttachRecord& record) const = 0;
  virtual Result<AttachResult> UploadLocal(const CallContext& ctx, int64_t user_id,
                                           const std::string& filename, ByteReader& reader,
                                           int64_t declared_size) = 0;

  ExtSet AllowedFileExts() const;
  ExtSet AllowedMediaExts() const;
};
using DriverPtr = std::shared_ptr<AttachDriver>;

// ---- Registry -----------------------------------------------------------------------------
void Register(DriverPtr driver);
DriverPtr Get(std::string_view name);
bool IsRegistered(std::string_view name);
std::vector<std::string> RegisteredNames();
Result<DriverPtr> GetActive();
void InitBuiltin();  // local, quarnel, r2
std::vector<std::string> AdminDriverOptions();

// ---- Settings -----------------------------------------------------------------------------
using SettingHook = std::function<std::string(const std::string& key, const std::string& def)>;
// Set once at start-up (tests set their own); until then every reader answers its default.
void SetSettingGetter(SettingHook hook);

std::string Setting(const std::string& key, const std::string& default_value);
int SettingInt(const std::string& key, int default_value);
int64_t SettingInt64(const std::string& key, int64_t default_value);
bool AttachEnabled();
std::string ImageExtCSV();
std::string FileExtCSV();
std::string MediaExtCSV();
int64_t CapMaxBytes(int64_t n);
int64_t CapMediaMaxBytes(int64_t n);
int64_t MediaMaxBytes();
int MaxPerPost();
int MaxPerComment();
int RateUserPerHour();
int RateIPPerHour();
int64_t OrphanGraceHours();
std::string SavePath();
std::string LocalRoot();

// ---- Extensions ---------------------------------------------------------------------------
std::string NormalizeExt(std::string_view ext);
bool ExtAllowed(const ExtSet& set, std::string_view ext);
bool IsForbiddenExt(std::string_view ext);
bool IsImageExt(std::string_view ext);
bool IsMediaExt(std::string_view ext);
bool IsAudioExt(std::string_view ext);
bool IsKnownImageExt(std::string_view ext);  // same as IsImageExt
ExtSet ParseExtSet(std::string_view csv);
ExtSet ParseImageExtSet(std::string_view csv);
ExtSet ParseFileExtSet(std::string_view csv);
ExtSet ParseMediaExtSet(std::string_view csv);
std::string SanitizeImageExtCSV(std::string_view csv);
std::string SanitizeFileExtCSV(std::string_view csv);
std::string SanitizeMediaExtCSV(std::string_view csv);
std::vector<std::string> ExtCSVList(std::string_view csv);
std::string AcceptAttrFromExts(std::string_view csv);

}  // namespace nb::attachdrv
