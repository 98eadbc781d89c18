// The image-host driver as this build registers it: under its name, never enabled, refusing
// every operation, so nothing answers success for a store it did not write.
#include "attach/store/image_host.h"
#include "attach/store/local_driver.h"
#include "core/config/config.h"
#include "core/web/text.h"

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
  bool Enabled() const override { return false; }
  Result<InitResult> Init(const CallContext&, int64_t, const InitMeta&) override {
    return notConfigured();
  }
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
    return ErrNotSupported("ServeLocal");
  }
  Result<AttachResult> UploadLocal(const CallContext&, int64_t, const std::string&, ByteReader&,
                                   int64_t) override {
    return ErrNotSupported("UploadLocal");
  }

 private:
  Error notConfigured() const { return Error(name_ + " 驱动未配置"); }
  std::string name_;
  std::string max_key_;
};

}  // namespace

DriverPtr makeQuarnelDriver() {
  return std::make_shared<UnconfiguredRemoteDriver>("quarnel", "quarnel_max_file_bytes");
}

}  // namespace nb::attachdrv

// ---- The image host's settings guard and connection test, until its driver is built --------

namespace nb::attachdrv {

std::string QuarnelPublicAPIBase() { return "https://api.quarnel.com/v1"; }

Error ValidateAPIBase(std::string_view base) {
  const std::string t = trim(base);
  if (t.empty()) return Error("API 地址不能为空");
  const size_t sep = t.find("://");
  if (sep == std::string::npos || sep == 0) return Error("API 地址无效");
  const std::string scheme = toLower(t.substr(0, sep));
  std::string host = t.substr(sep + 3);
  host = host.substr(0, host.find_first_of("/?#"));
  if (const size_t at = host.rfind('@'); at != std::string::npos) host.erase(0, at + 1);
  if (host.empty()) return Error("API 地址无效");
  if (scheme != "http" && scheme != "https") return Error("仅支持 http/https");
  if (host.front() == '[') {
    host = host.substr(1, host.find(']') == std::string::npos ? 0 : host.find(']') - 1);
  } else if (const size_t colon = host.rfind(':'); colon != std::string::npos) {
    host.resize(colon);
  }
  host = toLower(host);
  const bool local = host == "localhost" || host == "127.0.0.1" || host == "::1" ||
                     host.ends_with(".local");
  ConfigPtr cfg = config::Get();
  if (local && !(cfg && cfg->App.Debug())) return Error("不允许本机地址");
  return Error();
}

Error TestQuarnelConnection(const CallContext&) { return Error("quarnel 驱动未配置"); }

}  // namespace nb::attachdrv
