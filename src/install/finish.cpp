// The finish step: the first administrator, the site name and language, the completed
// configuration file and the install lock.
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/app/json_answer.h"
#include "core/db/database.h"
#include "core/db/settings.h"
#include "core/i18n/i18n.h"
#include "core/schema/migrations.h"
#include "core/schema/schema.h"
#include "core/web/password.h"
#include "core/web/product.h"
#include "core/web/text.h"
#include "core/web/token.h"
#include "install/install.h"
#include "install/install_steps.h"
#include "install/setup_token.h"
#include "install/site_url.h"
#include "platform/base/log.h"

namespace nb::install_detail {
namespace {

// Handles the POST that ends the installation. The guards run first, then the body, JSON or
// form-encoded, is read into one FinishForm, so the later steps don't depend on how it was sent.
// The database is opened from the stored configuration and receives the administrator and the site
// settings; after that come the configuration file, the install lock and the running application's
// configuration, in that order. A failure before the lock is written leaves the site in install
// mode, where the same form can be submitted again.
constexpr const char* kSecretPlaceholder = "replace-at-setup-now";
constexpr const char* kSecondSecretPlaceholder = "change-me-secret";  // 16 characters
constexpr size_t kSecretBytes = 16;

struct FinishForm {
  std::string name;
  std::string password;
  std::string email;
  std::string site_name;
  std::string site_url;
};

// JSON values are taken as sent; a value that is not a text does not decode.
Result<FinishForm> readJSONFinishForm(const std::string& body) {
  // With these arguments a syntax error gives a discarded value instead of an exception, and a
  // discarded value is not an object, so broken JSON ends in the error below.
  Value json = Value::parse(body, nullptr, false);
  if (!json.is_object()) return Error("invalid JSON body");
  FinishForm form;
  std::pair<const char*, std::string*> fields[] = {{"admin_username", &form.name},
                                                   {"admin_password", &form.password},
                                                   {"admin_email", &form.email},
                                                   {"site_name", &form.site_name},
                                                   {"site_url", &form.site_url}};
  for (auto& [key, target] : fields) {
    auto it = json.find(key);
    // A missing key and an explicit null both leave the field empty, and unknown keys are ignored.
    // {"admin_username": 5} fails with "admin_username is not a text".
    if (it == json.end() || it->is_null()) continue;
    if (!it->is_string()) return Error(fmt::format("{} is not a text", key));
    *target = it->get<std::string>();
  }
  return form;
}

std::string firstNonEmpty(const std::string& a, const std::string& b) { return a.empty() ? b : a; }

FinishForm readFormFinishForm(const Request& req) {
  FinishForm form;
  // The field is chosen before it is trimmed: an admin_user holding only spaces wins over
  // admin_username, becomes empty and is refused by the handler.
  form.name =
      trimSpace(firstNonEmpty(req.FormValue("admin_user"), req.FormValue("admin_username")));
  // Not trimmed, unlike the other fields: spaces at either end belong to the password and are
  // hashed with it.
  form.password = firstNonEmpty(req.FormValue("admin_pass"), req.FormValue("admin_password"));
  form.email = trimSpace(req.FormValue("admin_email"));
  form.site_name = trimSpace(req.FormValue("site_name"));
  form.site_url = trimSpace(req.FormValue("site_url"));
  return form;
}

Result<FinishForm> readFinishForm(const Request& req) {
  // A substring test, so "application/json; charset=utf-8" counts as JSON. A request without the
  // header is read as a form.
  if (req.header("Content-Type").find("json") != std::string::npos) {
    return readJSONFinishForm(req.body);
  }
  return readFormFinishForm(req);
}

std::string effectiveSiteName(const std::string& given) {
  if (!IsStockSiteLogo(given)) return given;
  return IsVardle() ? "岚栖书简(Vardle)" : "Nimbora";
}

// Straight into the table (update, then insert-or-update); failures do not stop the step.
void storeSetting(Database& db, const std::string& key, const std::string& value) {
  db.UpdatePrepared("UPDATE nb_settings SET v=? WHERE k=?", {value, key});
  // The value is bound twice, once for a new row and once for the row that already has this key.
  db.ExecSQL("INSERT INTO nb_settings (k,v) VALUES (?,?) ON DUPLICATE KEY UPDATE v=?",
             {key, value, value});
}

void storeSiteSettings(const std::string& site_name, const std::string& language) {
  // Without a database the two rows are skipped, but the language is still applied below.
  if (auto db = DB()) {
    storeSetting(*db, "site_name", site_name);
    storeSetting(*db, "language_default", language);
  }
  if (Result<std::string> applied = ApplySiteLanguage("", language); !applied) {
    logf("[install] apply site language {}: {}", language, applied.error().message());
  }
}

bool placeholderSecret(const std::string& secret) {
  return secret.empty() || secret == kSecretPlaceholder || secret == kSecondSecretPlaceholder;
}

ConfigPtr completedConfig(const Config& loaded, const FinishForm& form,
                          const std::string& site_name, const std::string& site_url) {
  auto cfg = std::make_shared<Config>(loaded);
  cfg->App.Name = site_name;
  // Only an empty or placeholder secret is replaced; one the operator has already set survives the
  // installation.
  if (placeholderSecret(cfg->App.Secret)) cfg->App.Secret = RandomToken(kSecretBytes);
  cfg->Admin.Username = trimSpace(form.name);
  logf("[install] admin.username={}", cfg->Admin.Username);
  // 0 and negative numbers become 1, the same fallback adminGroup uses for the linked community
  // account.
  if (cfg->Admin.GID < 1) cfg->Admin.GID = 1;
  // An empty address keeps whatever SiteURL the loaded configuration had.
  if (!site_url.empty()) {
    cfg->Admin.SiteURL = site_url;
    logf("[install] site_url={}", site_url);
  }
  return cfg;
}

// By the time this is shown the administrator is already in the database, so the message names the
// user name that has to be put into the file by hand.
std::string configWriteFailure(const std::string& admin_name, const Error& err) {
  const std::string name = admin_name.empty() ? "(install username)" : admin_name;
  return "写入 config.json 的 admin.username 失败，安装未完成。请手动将 config.json 中 "
         "admin.username 改为「" +
         name + "」后，方可登录后台。" +
         " Failed to write admin.username; install aborted. Manually set config.json "
         "admin.username to \"" +
         name + "\" before admin login." + " " + err.message();
}

std::string installLockText() {
  return GetProductName() + " (" + GetProductCode() + ") installed!\n";
}

Error writeInstallLock() {
  // An existing folder is the normal case on a second attempt, so EEXIST is not a failure.
  if (::mkdir("cache", 0755) != 0 && errno != EEXIST) {
    return Error(fmt::format("mkdir cache: {}", std::strerror(errno)));
  }
  const std::string text = installLockText();
  int fd = ::open(config::kInstallLockPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0)
    return Error(fmt::format("open {}: {}", config::kInstallLockPath, std::strerror(errno)));
  // A short write counts as a failure too, not only a result of -1.
  bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  // Kept now because close() may overwrite errno.
  int write_errno = errno;
  // close() stands left of the || so that the descriptor is released even when the write failed.
  if (::close(fd) != 0 || !written) {
    // A torn lock would still switch the next start out of install mode.
    ::unlink(config::kInstallLockPath);
    return Error(fmt::format("write {}: {}", config::kInstallLockPath,
                             std::strerror(written ? errno : write_errno)));
  }
  return {};
}

// Submitting again is harmless to the accounts: writeInstallAdmin replaces the administrator rows
// and reuses the member of the same name.
std::string lockWriteFailure(const Error& err) {
  return "配置已保存，但写入安装锁 cache/install.lock 失败，安装未完成；请检查 cache 目录的写入"
         "权限后再次提交。 The configuration was saved, but writing cache/install.lock failed; "
         "install not finished. Check that the cache folder is writable and submit again. " +
         err.message();
}

}  // namespace

void apiInstallFinish(App& app, Request& req, Response& res) {
  if (refusedWhenInstalled(req, res, "api.t182")) return;
  if (refusedWithoutSetupToken(req, res)) return;
  Result<FinishForm> form = readFinishForm(req);
  if (!form) return jsonErr(res, 400, installText(req, "api.t183"));
  if (form->name.empty()) return jsonErr(res, 400, installText(req, "api.t184"));
  // writeInstallAdmin checks the password again, but its errors are answered with 500; checking
  // here gives a 400 with the password's own message before the database is touched.
  if (Error err = validatePassword(form->password, kMinPasswordLength)) {
    return jsonErr(res, 400, PasswordErrorMessage(err));
  }
  const std::string site_name = effectiveSiteName(form->site_name);
  Result<ConfigPtr> loaded = config::Load(installConfigPath());
  if (!loaded) return jsonErr(res, 400, installText(req, "api.t185"));
  // Must come before the name check, which finds nothing when DB() is null.
  if (Error err = InitDB(**loaded)) {
    return jsonErr(res, 500, installText(req, "api.t186") + err.message());
  }
  // "CHIEF" is another member's name, and the key leaves no room for a "chief".
  if (memberHoldsNameInAnotherCase(form->name)) {
    return jsonErr(res, 400, installText(req, "admin.member_name_near"));
  }
  if (Error err = writeInstallAdmin(app, form->name, form->password, form->email)) {
    return jsonErr(res, 500, installText(req, "api.t187") + err.message());
  }
  storeSiteSettings(site_name, normalizeLang(GetDefaultLocale()));
  ApplyBrandDefaultSeed();
  // storeSetting writes straight to the table, so the cache is dropped once the writes are done.
  InvalidateSettingsCache();

  const std::string site_url = NormalizeInstallSiteURL(ResolveInstallSiteURL(&req, form->site_url));
  ConfigPtr cfg = completedConfig(**loaded, *form, site_name, site_url);
  if (Error err = config::Save(cfg)) {
    return jsonErr(res, 500, configWriteFailure(trimSpace(form->name), err));
  }
  // Comes after the save because the lock takes the next start out of install mode, which needs
  // the completed configuration.
  if (Error err = writeInstallLock()) return jsonErr(res, 500, lockWriteFailure(err));
  // Only logged: the lock exists by now, so a repeated submission would be refused with 403.
  if (Error err = StampAllSchemaMigrations()) {
    logf("[install] stamp schema migrations: {}", err.message());
  }
  adoptInstallConfig(app, cfg);
  // Removed last, so that after a failed step the same token still opens the retry.
  RemoveInstallSetupToken();
  jsonOK(res,
         Value{{"username", cfg->Admin.Username},
               {"email", form->email},
               {"database_type", "MySQL"},
               {"database_name", cfg->Database.Database},
               {"site_url", site_url}},
         "安装成功，请重启服务后访问首页");
}

}  // namespace nb::install_detail
