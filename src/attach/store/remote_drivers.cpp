// The object-store driver as this build registers it: under its name, never enabled, refusing
// every operation, so nothing answers success for a store it did not write.
#include "attach/store/local_driver.h"

namespace nb::attachdrv {
namespace {

class UnconfiguredRemoteDriver : public AttachDriver {
 public:
  UnconfiguredRemoteDriver(std::string name, std::string max_key)
      : name_(std::move(name)), max_key_(std::move(max_key)) {}

  Error Chunk(const CallContext&, int64_t, const std::string&, int, std::string_view,
              const std::string&) override {
    return notConfigured();
  }
  Error Delete(const CallContext&, const AttachRecord&) override { return notConfigured(); }
  // GetActive does not consult this: it returns the driver whenever its name is registered, so a
  // caller learns the state from here or from the error of an operation.
  bool Enabled() const override { return false; }
  Result<InitResult> Init(const CallContext&, int64_t, const InitMeta&) override {
    return notConfigured();
  }
  // A missing or unreadable setting counts as 33554432, and CapMaxBytes then bounds the result:
  // 50000000 becomes 33554432, while 0 or a negative number becomes 8388608.
  int64_t MaxBytes() const override { return CapMaxBytes(SettingInt64(max_key_, 33554432)); }
  Result<AttachResult> Merge(const CallContext&, int64_t, const std::string&, const std::string&,
                             const std::string&) override {
    return notConfigured();
  }
  std::string Name() const override { return name_; }
  std::string Protocol() const override { return "multipart"; }
  // Addresses pass through as stored.
  std::string PublicURL(const AttachRecord* record) const override {
    return record ? record->PublicURL : "";
  }
  Error ServeLocal(http::Response&, const http::Request&, const AttachRecord&) const override {
    // The local-file operations answer that the operation itself is unsupported, not that the
    // driver lacks configuration, as Chunk, Init, Merge and Delete do.
    return ErrNotSupported("ServeLocal");
  }
  Result<AttachResult> UploadLocal(const CallContext&, int64_t, const std::string&, ByteReader&,
                                   int64_t) override {
    return ErrNotSupported("UploadLocal");
  }

 private:
  // Starts with the registered name, so the r2 instance reports "r2 驱动未配置".
  Error notConfigured() const { return Error(name_ + " 驱动未配置"); }
  std::string name_;
  // Holds the name of a setting, not its value, so MaxBytes reads the setting anew on each call.
  std::string max_key_;
};

}  // namespace

DriverPtr makeR2Driver() {
  return std::make_shared<UnconfiguredRemoteDriver>("r2", "r2_max_file_bytes");
}

}  // namespace nb::attachdrv
