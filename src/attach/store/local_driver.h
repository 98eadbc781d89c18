#pragma once
// The local disk driver and the path rules of stored files: below the attachment root, one
// folder per upload day, files named after their content's SHA-256 and their uploader.
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "attach/store/driver.h"

namespace nb::attachdrv {

class LocalDriver : public AttachDriver {
 public:
  Error Chunk(const CallContext&, int64_t, const std::string&, int, std::string_view,
              const std::string&) override {
    return ErrNotSupported("Chunk");
  }
  Error Delete(const CallContext& ctx, const AttachRecord& record) override;
  bool Enabled() const override { return AttachEnabled(); }
  Result<InitResult> Init(const CallContext&, int64_t, const InitMeta&) override {
    return ErrNotSupported("Init");
  }
  int64_t MaxBytes() const override;
  Result<AttachResult> Merge(const CallContext&, int64_t, const std::string&, const std::string&,
                             const std::string&) override {
    return ErrNotSupported("Merge");
  }
  std::string Name() const override { return "local"; }
  std::string Protocol() const override { return "whole"; }
  std::string PublicURL(const AttachRecord* record) const override;
  Error ServeLocal(http::Response& res, const http::Request& req,
                   const AttachRecord& record) const override;
  Result<AttachResult> UploadLocal(const CallContext& ctx, int64_t user_id,
                                   const std::string& filename, ByteReader& reader,
                                   int64_t declared_size) override;
};

// The drivers of outside stores: the object store (r2.h) and the remote image host (quarnel.h).
DriverPtr makeR2Driver();
DriverPtr makeQuarnelDriver();

// One leading "/", query cut, "." ".." and doubled slashes resolved.
std::string NormalizeRequestPath(std::string_view path);
// "/attach/yyyy/mm/dd/<hash>.<ext>" -> the disk path below root, or nullopt.
std::optional<std::string> ValidatePublicPath(std::string_view public_path,
                                              const std::string& root);

struct LocalPaths {
  std::string public_url;    // "/attach/" + rel
  std::string disk_path;     // root + "/" + rel
  std::string sha256;        // 64 hex characters
  std::string storage_path;  // "attachments/" + rel
};
// Paths of content with the given SHA-256 (hex) that `owner` stores today: the name is the
// first 32 characters of the hash and a tag of the owner keyed with the site's secret, so each
// member's upload of some bytes is a file of his own, and his own uploads of them meet in one.
Result<LocalPaths> BuildLocalPaths(const std::string& root, const std::string& sha256_hex,
                                   std::string_view ext, int64_t owner);
// Writes content through a temporary file in the target's folder, renamed into place; an
// existing file is left untouched.
Error WriteLocalFile(const std::string& disk_path, std::string_view content);
Error RemoveLocalFile(const std::string& disk_path);
// Temporary files that a stopped process left below the attachment root, older than
// kUploadTaskLifeSec; answers how many were removed.
int SweepStaleLocalTempFiles();
// A stored file below the root, with the addresses a row naming it holds.
struct LocalStoredFile {
  std::string disk_path;
  std::string storage_path;  // "attachments/" + rel
  std::string public_url;    // "/attach/" + rel
};
// Calls `visit` for each regular file below the root placed and named as a stored file is
// ("yyyy/mm/dd/<hash>.<ext>") and last written before `modified_before` (Unix seconds), until
// `visit` answers false.
void ForEachLocalStoredFile(int64_t modified_before,
                            const std::function<bool(const LocalStoredFile&)>& visit);
// Removes the file when it is still a regular file last written before `modified_before`;
// answers whether it removed it.
Result<bool> RemoveLocalFileWrittenBefore(const std::string& disk_path, int64_t modified_before);
// The record's file below the root ("" when none or outside the root).
std::string ResolveLocalDiskPath(const AttachRecord* record);

// An open handle on the bytes one upload stored (AttachResult::LocalCopy).
class UploadCopy {
 public:
  // Null when the file cannot be opened.
  static std::shared_ptr<const UploadCopy> open(const std::string& path);
  explicit UploadCopy(int fd) : fd_(fd) {}
  ~UploadCopy();
  UploadCopy(const UploadCopy&) = delete;
  UploadCopy& operator=(const UploadCopy&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

// Makes sure the file a row names is on the disk: a missing one is written again from the
// upload's own copy of the same bytes (`restored` then tells so). Fails when it is missing and
// cannot be written again, or when something other than a file stands in its place.
Error EnsureLocalFile(const AttachRecord& record, const AttachResult& upload, bool* restored);
// Removes the stored file of an upload when this upload created it and it is still that very
// file (not one written again since by another upload); answers whether it removed it.
Result<bool> RemoveOwnLocalFile(const AttachResult& upload);

// Opens a stored file below the root without following any symbolic link on the way and
// reads its first bytes into *head (when given). Fails for anything outside the root, any
// link, or anything that is not a regular file.
Error checkStoredFile(const std::string& disk_path, std::string* head);

}  // namespace nb::attachdrv
