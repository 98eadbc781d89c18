// The storage settings page and its action: the attachment switch and driver, the extension
// lists and size limits, the image-host and object-store settings (secrets shown masked and
// never overwritten by a masked or blank field), the orphan grace period and the per-content and
// hourly limits; and the connection test of one driver.
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "admin/console/console_detail.h"
#include "admin/console/storage_console.h"
#include "attach/store/driver.h"
#include "attach/store/quarnel.h"
#include "attach/store/r2.h"
#include "core/app/json_answer.h"
#include "core/db/settings.h"
#include "core/render/render.h"
#include "core/web/input.h"
#include "core/web/text.h"
#include "platform/base/log.h"

namespace nb::console {
namespace {

using Writes = std::vector<std::pair<std::string, std::string>>;

constexpr auto kTestLimit = std::chrono::seconds(20);

std::string withoutTrailingSlashes(std::string text) {
  while (!text.empty() && text.back() == '/') text.pop_back();
  return text;
}

// A browser sends nothing for an unticked box, so a blank value means off. The match is exact:
// "true" or " 1" gives "0" unless the caller trims first.
std::string switchValue(std::string_view v) { return v == "1" || v == "on" ? "1" : "0"; }

// Decimal text as sent (no trimming) clamped like the readers: 0 or less, or not a number, is
// `fallback`; above `cap` is `cap`.
std::string byteLimit(std::string_view sent, int64_t fallback, int64_t cap) {
  // from_chars takes no leading space or plus sign, and the end check refuses trailing text. With
  // a fallback of 8388608 and a cap of 33554432, "50000000" gives 33554432 while "12kb" gives
  // 8388608. A number too large for int64_t is a parse error, so it gives the fallback and not the
  // cap.
  int64_t n = 0;
  auto [end, ec] = std::from_chars(sent.data(), sent.data() + sent.size(), n);
  if (sent.empty() || ec != std::errc() || end != sent.data() + sent.size() || n <= 0) {
    return std::to_string(fallback);
  }
  return std::to_string(std::min(n, cap));
}

// The page shows secrets through maskSecret, whose non-empty results contain stars. A value with a
// star is therefore taken as the mask coming back unchanged, and a blank one as not filled in;
// callers then leave the stored secret alone.
bool secretField(std::string_view value) {
  return !value.empty() && value.find('*') == std::string_view::npos;
}

std::string driverName(const http::Request& req, std::string_view field) {
  return toLower(trim(req.FormValue(field)));
}

// These names get their own treatment: planSave refuses them with a specific message, and the page
// shows "local" in their place.
bool withdrawnDriver(std::string_view name) { return name == "graflo" || name == "velthorn"; }

// Normalized the same way as the form's base in planSave, so the two can be compared there: an
// unset base equals a blank field, and a trailing slash makes no difference.
std::string storedBase() {
  std::string base = withoutTrailingSlashes(trim(GetSetting("quarnel_api_base", "")));
  return base.empty() ? std::string(attachdrv::kQuarnelPublicAPIBase) : base;
}

// The limit becomes a point on the steady clock, so a change of the system time during a test
// neither shortens nor extends it.
attachdrv::CallContext testContext() {
  attachdrv::CallContext ctx;
  ctx.deadline = std::chrono::steady_clock::now() + kTestLimit;
  return ctx;
}

// Every text field of the form is valid UTF-8.
bool formTextOK(const http::Request& req) {
  // A field newly read by the save or by a test has to be added here, because this list is the
  // only UTF-8 check the handlers make.
  static constexpr const char* kFields[] = {
      "attach_enabled", "attach_driver", "attach_image_exts", "attach_file_exts",
      "attach_media_exts", "local_attach_max_bytes", "local_media_max_bytes", "quarnel_api_base",
      "quarnel_api_token", "quarnel_bucket", "quarnel_max_file_bytes", "r2_account_id",
      "r2_bucket", "r2_endpoint", "r2_public_url", "r2_sign_image", "r2_sign_media",
      "r2_sign_file", "r2_region", "r2_access_key_id", "r2_secret_access_key",
      "r2_max_file_bytes", "attach_orphan_grace_hours", "attach_max_per_post",
      "attach_max_per_comment", "attach_rate_user_per_hour", "attach_rate_ip_per_hour",
      "test_driver", "action"};
  for (const char* field : kFields) {
    if (!isValidUtf8(req.FormValue(field))) return false;
  }
  return true;
}

// ---- Connection tests ---------------------------------------------------------------------

std::string base36(uint64_t n) {
  static constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::string out;
  do {
    out.insert(out.begin(), kDigits[n % 36]);
    n /= 36;
  } while (n > 0);
  return out;
}

// Tests the upload directory by doing what an upload needs: creating the directory, then creating
// a file in it and writing to it. The probe file is removed on success and on failure.
void testLocal(http::Response& res, const http::Request& req) {
  const std::string root = attachdrv::LocalRoot();
  std::error_code ec;
  // An existing directory is not an error here; `ec` is set when the path cannot be created or is
  // not a directory.
  std::filesystem::create_directories(root, ec);
  if (ec) return jsonErr(res, 400, tr(req, "api.t037") + ec.message());
  ::chmod(root.c_str(), 0755);
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
  // The time in the name keeps probes apart, and O_EXCL makes the open fail rather than reuse a
  // file that already exists.
  const std::string probe = root + "/.nb_probe_" + base36(static_cast<uint64_t>(nanos));
  const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  bool written = fd >= 0 && ::write(fd, "ok", 2) == 2;
  // Copied before close and unlink, which may change errno and hide the reason shown to the admin.
  const int saved = errno;
  if (fd >= 0) ::close(fd);
  if (!written) {
    if (fd >= 0) ::unlink(probe.c_str());
    return jsonErr(res, 400, tr(req, "api.t038") + std::strerror(saved));
  }
  ::unlink(probe.c_str());
  jsonOK(res, nullptr, tr(req, "api.s359") + root);
}

// Runs in a fixed order: check the base, store the settings, connect, then record the outcome in
// quarnel_verified. A refused base returns before anything is stored and leaves the flag as it
// was.
void testQuarnel(http::Response& res, const http::Request& req) {
  std::string base = trim(req.FormValue("quarnel_api_base"));
  // A blank field means the stored base here, and the public one only if none is stored. A save
  // differs: there a blank field goes straight to the public base.
  if (base.empty()) base = trim(GetSetting("quarnel_api_base", ""));
  base = withoutTrailingSlashes(base);
  if (base.empty()) base = std::string(attachdrv::kQuarnelPublicAPIBase);
  const std::string token = trim(req.FormValue("quarnel_api_token"));
  const std::string bucket = trim(req.FormValue("quarnel_bucket"));
  if (Error err = attachdrv::ValidateAPIBase(base)) {
    return jsonErr(res, 400, "栗羽云 Base URL: " + err.message());
  }
  // The connection test receives only a deadline, so the form's values reach it through the stored
  // settings and must be written first. They stay stored when the test fails. A masked token or a
  // blank bucket is left out, so the stored value is the one tested.
  Writes writes = {{"quarnel_api_base", base}};
  if (secretField(token)) writes.emplace_back("quarnel_api_token", token);
  if (!bucket.empty()) writes.emplace_back("quarnel_bucket", bucket);
  if (Error err = UpsertSettings(writes)) return jsonErr(res, 500, tr(req, "api.server_error"));
  // The flag follows the latest attempt: a failure withdraws an earlier success, so the page never
  // shows an old result for the values just stored.
  if (Error err = attachdrv::TestQuarnelConnection(testContext())) {
    (void)UpsertSetting("quarnel_verified", "0");
    return jsonErr(res, 400, "栗羽云测通失败：" + err.message());
  }
  if (Error err = UpsertSetting("quarnel_verified", "1")) {
    return jsonErr(res, 500, tr(req, "api.server_error"));
  }
  jsonOK(res, nullptr, "栗羽云连通正常");
}

// Stores the filled-in fields before connecting, as testQuarnel does, but records no verified
// flag. Only the two keys, the endpoint, the bucket and the account are taken from the form; a
// region or public URL sent along is not stored by a test.
void testR2(http::Response& res, const http::Request& req) {
  Writes writes;
  for (const char* field : {"r2_access_key_id", "r2_secret_access_key"}) {
    const std::string value = trim(req.FormValue(field));
    if (secretField(value)) writes.emplace_back(field, value);
  }
  const std::string endpoint = withoutTrailingSlashes(trim(req.FormValue("r2_endpoint")));
  if (!endpoint.empty()) writes.emplace_back("r2_endpoint", endpoint);
  // Blank fields are skipped so that a test of a partly filled form keeps the stored values;
  // planSave writes these two even when blank.
  for (const char* field : {"r2_bucket", "r2_account_id"}) {
    const std::string value = trim(req.FormValue(field));
    if (!value.empty()) writes.emplace_back(field, value);
  }
  if (Error err = UpsertSettings(writes)) return jsonErr(res, 500, tr(req, "api.server_error"));
  if (Error err = attachdrv::TestR2Connection(testContext())) {
    return jsonErr(res, 400, tr(req, "api.t039") + err.message());
  }
  jsonOK(res, nullptr, tr(req, "api.t047"));
}

// The driver named for the test wins over the one selected in the form, so a driver can be tested
// without being enabled. Names are trimmed and lowercased first: " R2 " tests "r2".
void testDriver(http::Response& res, const http::Request& req) {
  std::string driver = driverName(req, "test_driver");
  if (driver.empty()) driver = driverName(req, "attach_driver");
  if (driver.empty()) driver = "local";
  if (driver == "local") return testLocal(res, req);
  if (driver == "quarnel") return testQuarnel(res, req);
  if (driver == "r2") return testR2(res, req);
  jsonErr(res, 400, tr(req, "api.t043") + driver);
}

// ---- Saving -------------------------------------------------------------------------------

struct Refusal {
  std::string message;
};

// The writes of a save in the order of the form, or why it is refused. Nothing is written
// before every check has passed.
std::variant<Writes, Refusal> planSave(const http::Request& req) {
  std::string driver = driverName(req, "attach_driver");
  if (driver.empty()) driver = "local";
  // Comes before the registration check so that a withdrawn driver gets the message naming its
  // replacement, whether or not it is still registered.
  if (withdrawnDriver(driver)) return Refusal{"Graflo 已下线，请改用 quarnel（栗羽云）"};
  if (!attachdrv::IsRegistered(driver)) return Refusal{tr(req, "api.t044") + driver};

  std::string base = withoutTrailingSlashes(trim(req.FormValue("quarnel_api_base")));
  if (base.empty()) base = std::string(attachdrv::kQuarnelPublicAPIBase);
  // Only the driver being enabled is checked: the image host's base (by its address and DNS)
  // when the image host takes the uploads, so a server without outside DNS can save the rest.
  if (driver == "quarnel") {
    if (Error err = attachdrv::ValidateAPIBase(base)) {
      return Refusal{"栗羽云 Base URL: " + err.message()};
    }
  }

  Writes w;
  w.emplace_back("attach_enabled", switchValue(req.FormValue("attach_enabled")));
  w.emplace_back("attach_driver", driver);
  w.emplace_back("attach_image_exts", attachdrv::SanitizeImageExtCSV(req.FormValue("attach_image_exts")));
  w.emplace_back("attach_file_exts", attachdrv::SanitizeFileExtCSV(req.FormValue("attach_file_exts")));
  w.emplace_back("attach_media_exts", attachdrv::SanitizeMediaExtCSV(req.FormValue("attach_media_exts")));
  w.emplace_back("local_attach_max_bytes",
                 byteLimit(req.FormValue("local_attach_max_bytes"), 8388608, 33554432));
  w.emplace_back("local_media_max_bytes",
                 byteLimit(req.FormValue("local_media_max_bytes"), 33554432, 67108864));

  const std::string token = trim(req.FormValue("quarnel_api_token"));
  const std::string bucket = trim(req.FormValue("quarnel_bucket"));
  // Decided once, because it controls two things: whether the token is written and whether the
  // verified flag is reset.
  const bool token_written = secretField(token);
  w.emplace_back("quarnel_api_base", base);
  if (token_written) w.emplace_back("quarnel_api_token", token);
  // Written even when blank, which is how an admin clears the bucket. A blank token, in contrast,
  // keeps the stored one.
  w.emplace_back("quarnel_bucket", bucket);
  w.emplace_back("quarnel_max_file_bytes",
                 byteLimit(req.FormValue("quarnel_max_file_bytes"), 8388608, 33554432));
  // A driver whose settings changed is tested again before it takes uploads.
  if (token_written || base != storedBase() || bucket != trim(GetSetting("quarnel_bucket", ""))) {
    w.emplace_back("quarnel_verified", "0");
  }

  w.emplace_back("r2_account_id", trim(req.FormValue("r2_account_id")));
  w.emplace_back("r2_bucket", trim(req.FormValue("r2_bucket")));
  w.emplace_back("r2_endpoint", withoutTrailingSlashes(trim(req.FormValue("r2_endpoint"))));
  w.emplace_back("r2_public_url", withoutTrailingSlashes(trim(req.FormValue("r2_public_url"))));
  for (const char* field : {"r2_sign_image", "r2_sign_media", "r2_sign_file"}) {
    // An unticked box is written as "0" and not skipped; otherwise the page's default of "1" would
    // apply to a setting never stored.
    w.emplace_back(field, switchValue(trim(req.FormValue(field))));
  }
  std::string region = trim(req.FormValue("r2_region"));
  w.emplace_back("r2_region", region.empty() ? "auto" : region);
  for (const char* field : {"r2_access_key_id", "r2_secret_access_key"}) {
    const std::string value = trim(req.FormValue(field));
    // A masked or blank key adds no write at all, since an empty write would erase the stored key.
    if (secretField(value)) w.emplace_back(field, value);
  }
  w.emplace_back("r2_max_file_bytes",
                 byteLimit(req.FormValue("r2_max_file_bytes"), 8388608, 33554432));
  for (const char* field :
       {"attach_orphan_grace_hours", "attach_max_per_post", "attach_max_per_comment"}) {
    // Stored as trimmed text, blank included; no default is filled in at this point.
    w.emplace_back(field, trim(req.FormValue(field)));
  }
  // Unlike the byte limits, a rate of 0 is a value of its own and is kept: "0" stays "0" here,
  // while byteLimit would turn it into the fallback.
  w.emplace_back("attach_rate_user_per_hour",
                 normalizeAttachHourRate(req.FormValue("attach_rate_user_per_hour"), 120));
  w.emplace_back("attach_rate_ip_per_hour",
                 normalizeAttachHourRate(req.FormValue("attach_rate_ip_per_hour"), 240));
  return w;
}

std::string setting(const char* key, const char* default_value) {
  return attachdrv::Setting(key, default_value);
}

}  // namespace

// "abcdefgh" becomes "ab****gh" and "abcd" becomes "****". The number of stars is fixed, so the
// mask does not tell the length. The stars are also what secretField looks for, so a change to the
// mask must keep them.
std::string maskSecret(std::string_view secret) {
  const std::string t = trim(secret);
  if (t.empty()) return "";
  if (t.size() > 4) return t.substr(0, 2) + "****" + t.substr(t.size() - 2);
  return "****";
}

// With a default of 120, " 50 " gives "50", "-3" gives "0", and "abc", "5x" or a number beyond
// int64_t gives "120".
std::string normalizeAttachHourRate(std::string_view text, int64_t default_value) {
  const std::string t = trim(text);
  int64_t n = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), n);
  if (t.empty() || ec != std::errc() || end != t.data() + t.size()) {
    return std::to_string(default_value);
  }
  return std::to_string(n < 0 ? 0 : n);
}

void pageAdminAttachStorage(App& app, http::Request& req, http::Response& res, Value& data) {
  data["ANav"] = "attach_storage";
  data["PageTitle"] = tr(req, "page.admin_storage");
  data["AttachEnabled"] = setting("attach_enabled", "1");
  std::string driver = toLower(trim(setting("attach_driver", "local")));
  // Only the display changes: the stored driver stays as it is until the form is saved, and the
  // flag lets the template tell the admin.
  if (withdrawnDriver(driver)) {
    driver = "local";
    data["LegacyGrafloDriver"] = true;
  }
  data["AttachDriver"] = driver;
  // Stored lists go through the same sanitizers as a save, so the form shows what saving it would
  // keep.
  data["AttachExts"] = attachdrv::SanitizeImageExtCSV(attachdrv::ImageExtCSV());
  data["AttachFileExts"] = attachdrv::SanitizeFileExtCSV(attachdrv::FileExtCSV());
  data["AttachMediaExts"] = attachdrv::SanitizeMediaExtCSV(attachdrv::MediaExtCSV());
  data["LocalMax"] = setting("local_attach_max_bytes", "8388608");
  data["LocalMediaMax"] = setting("local_media_max_bytes", "33554432");
  data["QuarnelBase"] = storedBase();
  data["QuarnelBucket"] = setting("quarnel_bucket", "");
  data["QuarnelVerified"] = setting("quarnel_verified", "0");
  data["QuarnelMax"] = setting("quarnel_max_file_bytes", "33554432");
  // The secret itself never enters the page data, only its mask. Both keys are left out when the
  // secret is blank, so the template can tell a missing secret from a stored one.
  if (std::string token = setting("quarnel_api_token", ""); !trim(token).empty()) {
    data["QuarnelTokenMask"] = maskSecret(token);
    data["QuarnelTokenSet"] = true;
  }
  data["R2Account"] = setting("r2_account_id", "");
  data["R2Bucket"] = setting("r2_bucket", "");
  data["R2Endpoint"] = setting("r2_endpoint", "");
  data["R2Public"] = setting("r2_public_url", "");
  data["R2SignImage"] = setting("r2_sign_image", "1");
  data["R2SignMedia"] = setting("r2_sign_media", "1");
  data["R2SignFile"] = setting("r2_sign_file", "1");
  data["R2Region"] = setting("r2_region", "auto");
  data["R2Max"] = setting("r2_max_file_bytes", "33554432");
  if (std::string key = setting("r2_access_key_id", ""); !trim(key).empty()) {
    data["R2AccessMask"] = maskSecret(key);
    data["R2KeySet"] = true;
  }
  if (std::string secret = setting("r2_secret_access_key", ""); !trim(secret).empty()) {
    data["R2SecretMask"] = maskSecret(secret);
    data["R2SecretSet"] = true;
  }
  data["OrphanGrace"] = setting("attach_orphan_grace_hours", "48");
  data["MaxPerPost"] = setting("attach_max_per_post", "0");
  data["MaxPerComment"] = setting("attach_max_per_comment", "5");
  data["RateUser"] = setting("attach_rate_user_per_hour", "120");
  data["RateIP"] = setting("attach_rate_ip_per_hour", "240");
  data["Drivers"] = attachdrv::AdminDriverOptions();
  // Hands over the page data by move, so every key has to be set before this call.
  render(app, req, res, "template/default/admin/attach_storage.html", std::move(data));
}

void apiAdminAttachStorage(App&, http::Request& req, http::Response& res, const Session&) {
  // Runs before the action is chosen, because a test stores form values as well as a save.
  if (!formTextOK(req)) return jsonErr(res, 400, tr(req, "admin.bad_text"));
  if (trim(req.FormValue("action")) == "test") return testDriver(res, req);
  // Planning and writing are separate steps: a refusal returns while the stored settings are still
  // untouched, and an accepted plan goes to a single UpsertSettings call.
  auto planned = planSave(req);
  if (auto* refused = std::get_if<Refusal>(&planned)) return jsonErr(res, 400, refused->message);
  if (Error err = UpsertSettings(std::get<Writes>(planned))) {
    // The cause goes to the log, while the client gets a general server error.
    logf("[admin] storage settings save failed: {}", err.message());
    return jsonErr(res, 500, tr(req, "api.server_error"));
  }
  jsonOK(res, nullptr, tr(req, "admin_appearance.s022"));
}

}  // namespace nb::console
