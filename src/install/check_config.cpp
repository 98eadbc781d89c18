// The database settings check: the wizard's database form is saved into the configuration file
// and proven by opening the database.
#include "core/app/json_answer.h"
#include "core/db/database.h"
#include "core/web/text.h"
#include "install/install_steps.h"

namespace nb::install_detail {
namespace {

// Texts as the client sent them, untrimmed; a blank one means not given.
struct DatabaseForm {
  std::string host;
  std::string port;
  std::string user;
  std::string password;
  std::string name;
  std::string site_name;
};

// Only JSON strings count: a port sent as the number 3306 reads as "", and the port already stored
// is kept.
std::string jsonText(const Value& body, const char* key) {
  auto it = body.find(key);
  return it != body.end() && it->is_string() ? it->get<std::string>() : "";
}

// Fields that do not decode stay empty; a body that does not decode leaves every field empty.
DatabaseForm readDatabaseForm(const Request& req) {
  const bool json = req.header("Content-Type").find("json") != std::string::npos;
  // With exceptions switched off a malformed body gives a discarded value, which is not an object,
  // so field returns "" for each key.
  const Value body = json ? Value::parse(req.body, nullptr, false) : Value();
  auto field = [&](const char* key) {
    if (!json) return req.FormValue(key);
    return body.is_object() ? jsonText(body, key) : std::string();
  };
  // Filled by position: the order must match the members of DatabaseForm. All are strings, so the
  // compiler would not notice a swap.
  return {field("db_host"), field("db_port"), field("db_user"),
          field("db_pass"), field("db_name"), field("site_name")};
}

// A blank field keeps what target already holds, so a partly filled form changes only the fields
// it names.
void overrideIfGiven(std::string& target, const std::string& value) {
  std::string trimmed = trimSpace(value);
  if (!trimmed.empty()) target = trimmed;
}

Result<ConfigPtr> writeDatabaseForm(const DatabaseForm& form) {
  Config cfg;
  // Starts from the stored file so that settings the form does not cover survive the save. If
  // loading fails, a default Config is the start.
  if (Result<ConfigPtr> stored = config::Load(installConfigPath())) cfg = **stored;
  DatabaseConfig& db = cfg.Database;
  overrideIfGiven(db.Host, form.host);
  overrideIfGiven(db.Port, form.port);
  overrideIfGiven(db.User, form.user);
  overrideIfGiven(db.Database, form.name);
  overrideIfGiven(cfg.App.Name, form.site_name);
  // Kept as typed: blanks around a password can be part of it.
  if (!trimSpace(form.password).empty()) db.Password = form.password;
  // Applies only when neither the form nor the stored file names a host.
  if (trimSpace(db.Host).empty()) db.Host = "127.0.0.1";
  if (db.Charset.empty()) db.Charset = "utf8mb4";
  // db refers into cfg, so it must not be used after this move.
  auto record = std::make_shared<Config>(std::move(cfg));
  if (Error err = config::Save(record)) return err;
  return record;
}

}  // namespace

std::string installConfigPath() { return config::Path(); }

// Updates the app's pointer and the process-wide configuration together, so both share one record.
void adoptInstallConfig(App& app, ConfigPtr cfg) {
  app.Cfg = cfg;
  config::Set(std::move(cfg));
}

Result<ConfigPtr> loadOrWriteInstallConfig(const Request& req) {
  if (req.method == "POST") {
    DatabaseForm form = readDatabaseForm(req);
    // A host or a user is needed for a POST to count as a form. With both blank nothing is
    // written, even if other fields are filled, and the stored file is used.
    if (!trimSpace(form.host).empty() || !trimSpace(form.user).empty()) {
      return writeDatabaseForm(form);
    }
  }
  return config::Load(installConfigPath());
}

// Runs load or save, user check, connection and adoption in that order. The form is saved before
// the connection is tried, so settings that fail to connect are still in the file and serve as the
// base for the next attempt.
void apiInstallCheckConfig(App& app, Request& req, Response& res) {
  // Both refusals come before the form is read, so a refused request does not write the
  // configuration file.
  if (refusedWhenInstalled(req, res, "api.t179")) return;
  if (refusedWithoutSetupToken(req, res)) return;
  Result<ConfigPtr> cfg = loadOrWriteInstallConfig(req);
  if (!cfg) {
    return writeJSON(res, Value{{"success", false},
                                {"error_code", 400},
                                {"message", cfg.error().message()},
                                {"config_missing", true}});
  }
  const DatabaseConfig& db = (*cfg)->Database;
  // Also reached after a save, when the form gave a host but neither it nor the stored file has a
  // user.
  if (trimSpace(db.User).empty()) {
    return writeJSON(res, Value{{"success", false},
                                {"error_code", 400},
                                {"message", "未配置数据库用户"},
                                {"config_missing", true}});
  }
  if (Error err = InitDB(**cfg)) {
    return writeJSON(res, Value{{"success", false},
                                {"error_code", 500},
                                {"message", "数据库连接失败"},
                                {"error", err.message()}});
  }
  // Adopted only after InitDB succeeds, so a failed attempt leaves app.Cfg as it was. The pointer
  // is passed as a copy, which keeps db valid for the answer below.
  adoptInstallConfig(app, *cfg);
  writeJSON(res, Value{{"success", true},
                       {"message", "MySQL 配置正常，连接成功"},
                       {"database_type", "MySQL"},
                       {"database_name", db.Database}});
}

}  // namespace nb::install_detail
