/*
 * Asks the hub for its version answer and turns the package offer in it into a checked record,
 * stopping with an error at the first rule that fails. The exchange and the checks are separate
 * steps, so an already decoded answer can be checked without the network. Fields are read through
 * lenient helpers that give "" or 0 for missing values, and the checks then decide which of those
 * are acceptable. The package itself is not downloaded here.
 */
#include "upgrade/hub_package.h"

#include <curl/curl.h>

#include <cmath>
#include <limits>
#include <memory>

#include "core/web/product.h"
#include "core/web/text.h"
#include "hub/download_policy.h"
#include "hub/hub_address.h"
#include "platform/base/log.h"
#include "platform/http/request.h"
#include "platform/httpclient/http_client.h"
#include "upgrade/package_files.h"

namespace nb::upgrade {
namespace {

constexpr size_t kMaxAnswerBytes = 4 * 1024 * 1024;
constexpr std::chrono::seconds kLookupTimeout{20};

}  // namespace

std::string hubVersionAPIURL() {
  return hub::officialHubAPIURL("/api/v1/version", {{"current", std::string(kReleaseVersion)},
                                                    {"product", GetProductCode()},
                                                    {"release", std::string(kReleaseBuild)}});
}

std::string jsonStringField(const Value& object, std::string_view key) {
  if (!object.is_object()) return "";
  auto it = object.find(std::string(key));
  if (it == object.end() || it->is_null()) return "";
  if (it->is_string()) return it->get<std::string>();
  if (it->is_number_float()) {
    const double d = it->get<double>();
    // A whole float prints without its fraction, so 3.0 gives "3" where dump would give "3.0".
    // Below 1e15 a double holds whole numbers exactly.
    if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 1e15) {
      return std::to_string(static_cast<int64_t>(d));
    }
  }
  // Other kinds become their JSON text: 42 gives "42" and true gives "true".
  return it->dump();
}

int64_t jsonInt64Field(const Value& object, std::string_view key) {
  if (!object.is_object()) return 0;
  auto it = object.find(std::string(key));
  if (it == object.end()) return 0;
  if (it->is_number_integer()) {
    // An unsigned value above the int64 maximum would turn negative when converted, so it counts
    // as absent.
    if (it->is_number_unsigned() &&
        it->get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
      return 0;
    }
    return it->get<int64_t>();
  }
  if (it->is_number_float()) {
    const double d = it->get<double>();
    // The bound lies just under 2^63, about 9.22e18, beyond which the cast is undefined. Smaller
    // fractions are cut: 10.9 gives 10.
    if (!std::isfinite(d) || std::fabs(d) >= 9.2e18) return 0;
    return static_cast<int64_t>(d);
  }
  return 0;
}

std::string defaultOTAFilenameFromURL(std::string_view url) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> handle(curl_url(), &curl_url_cleanup);
  const std::string text = trimSpace(url);
  if (!handle || curl_url_set(handle.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) {
    return "";
  }
  char* path = nullptr;
  // The path part leaves out query and fragment and is percent-decoded: "/files/a%20b.zip?x=1"
  // yields "/files/a b.zip".
  if (curl_url_get(handle.get(), CURLUPART_PATH, &path, CURLU_URLDECODE) != CURLUE_OK || !path) {
    return "";
  }
  const std::string base = filepathBaseSafe(path);
  // libcurl allocated path, so it is released with curl_free once the base name has been taken
  // from it.
  curl_free(path);
  return base == "." ? "" : base;
}

Result<hubOTAPackage> otaPackageFromAnswer(const Value& envelope) {
  // Each contains test must come before its lookup, since indexing a const object by a missing key
  // is undefined.
  if (!envelope.is_object() || !envelope.contains("success") ||
      !envelope["success"].is_boolean() || !envelope["success"].get<bool>() ||
      !envelope.contains("data") || !envelope["data"].is_object()) {
    return Error("版本接口响应无效");
  }
  const Value& data = envelope["data"];
  hubOTAPackage pkg;
  pkg.URL = trimSpace(jsonStringField(data, "package_url"));
  if (pkg.URL.empty()) return Error("当前型号暂无可用升级包");
  const std::string filename = trimSpace(jsonStringField(data, "package_filename"));
  pkg.SHA256 = toLower(trimSpace(jsonStringField(data, "package_sha256")));
  pkg.Product = trimSpace(jsonStringField(data, "package_product"));
  pkg.Size = jsonInt64Field(data, "package_size");
  // A negative size is treated like a missing one, as unknown.
  if (pkg.Size < 0) pkg.Size = 0;
  // Case is ignored, and an offer that names no product passes this check.
  if (!pkg.Product.empty() && toLower(pkg.Product) != toLower(GetProductCode())) {
    return Error("升级包产品型号不匹配");
  }
  // A missing digest arrives as "" and is refused here as well.
  if (pkg.SHA256.size() != 64) return Error("官方未提供有效的 SHA256");
  const std::string name = filename.empty() ? defaultOTAFilenameFromURL(pkg.URL) : filename;
  // A part file is not a package: only a complete package name may be offered.
  if (!otaAllowedBasename(name) || otaIsPartialName(name)) {
    return Error("升级包文件名与本机型号不符");
  }
  // The package must be the version the hub names as the newest, when it names one.
  const std::string latest = trimSpace(jsonStringField(data, "latest"));
  // The version is read from the file name, so a name carrying 1.2.0 is refused when latest says
  // 1.3.0.
  if (!latest.empty() && otaSemVerCompare(parseOTAVersionFromName(name), latest) != 0) {
    return Error("升级包版本与官方最新版本不符");
  }
  if (!hub::isAllowedOTAPackageURL(pkg.URL)) {
    return Error("升级包下载地址无效（须为公网 http/https，禁止内网地址）");
  }
  pkg.Filename = filepathBaseSafe(name);
  return pkg;
}

Result<hubOTAPackage> fetchHubOTAPackage(bool log_requests) {
  httpclient::Call call;
  call.url = hubVersionAPIURL();
  call.timeout = kLookupTimeout;
  call.max_body_bytes = kMaxAnswerBytes;
  call.follow_redirects = false;
  if (log_requests) logf("[ota] GET {}", call.url);
  Result<httpclient::Answer> answer = httpclient::perform(call);
  if (!answer) {
    // An oversized answer did reach us, so it is reported as an invalid response and not as a
    // failed connection. The message prefix tells the two apart.
    if (answer.error().message().starts_with(httpclient::kAnswerTooLarge)) {
      return Error("版本接口响应无效");
    }
    return Error("无法连接官方主站：" + answer.error().message());
  }
  if (answer->status != 200) return Error(fmt::format("版本接口返回 {}", answer->status));
  const Value envelope = Value::parse(answer->body, nullptr, false);
  // Only unparsable text stops here; valid JSON of the wrong shape is refused by
  // otaPackageFromAnswer.
  if (envelope.is_discarded()) return Error("版本接口响应无效");
  return otaPackageFromAnswer(envelope);
}

}  // namespace nb::upgrade
