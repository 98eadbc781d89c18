/*
 * Reads the JSON configuration over built-in defaults, holds the current record for the process
 * and writes it back to disk. Load parses and checks the text, makes the record current and saves
 * it again when the ipgeo paths were missing. Save renders the record, replaces the file in one
 * step and only then makes the record current. A mutex guards the current pointer and the loaded
 * path, but not the fields of a record. The remaining functions derive OAuth2 settings and brand
 * addresses from values already in memory.
 */
#include "core/config/config.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <shared_mutex>
#include <sstream>

#include "platform/base/json.h"
#include "platform/base/log.h"

#ifndef NB_HUB_SITE_URL
// The build can define these addresses beforehand; the values here apply only when it does not.
#define NB_HUB_SITE_URL "https://hub.vardle.net"
#endif
#ifndef NB_HUB_SITE_HOST
#define NB_HUB_SITE_HOST "vardle.net"
#endif
#ifndef NB_MAKER_SITE_URL
#define NB_MAKER_SITE_URL "https://www.nimbora.org"
#endif

namespace nb::config {
namespace {

using OJson = nlohmann::ordered_json;

// Covers `current` and `loaded_path` only. Do not hold it while calling Get, Set, Path or Save:
// they lock it themselves, and a shared_mutex cannot be locked twice by one thread.
std::shared_mutex state_mutex;
ConfigPtr current;
std::string loaded_path;

// Starting values, in force until SetOfficialBrand is called.
std::string official_product_code = "nimbora";
std::string official_hub_url = NB_MAKER_SITE_URL;

// Returns the text without surrounding whitespace, or "" when there is nothing else. Both ends are
// inclusive, hence the + 1: for " ab " b is 1, e is 2 and the length is 2.
std::string trimmed(const std::string& s) {
  const char* ws = " \t\r\n\v\f";
  size_t b = s.find_first_not_of(ws);
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(ws);
  return s.substr(b, e - b + 1);
}

std::string lowered(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// Reading JSON over defaults: a present key of the wrong kind fails the whole read, a null
// keeps the default, unknown keys are ignored.
class Reader {
 public:
  // Only a reference to the object is kept, so the parsed JSON must outlive the reader. `where` is
  // the dotted prefix for error messages, such as "server.".
  explicit Reader(const Value& obj, std::string where) : obj_(obj), where_(std::move(where)) {}

  void text(const char* key, std::string& out) {
    if (const Value* v = find(key)) {
      if (!v->is_string()) return fail(key, "string");
      out = v->get<std::string>();
    }
  }
  void integer(const char* key, int64_t& out) {
    if (const Value* v = find(key)) {
      // The JSON library stores non-negative whole numbers as unsigned and negative ones as
      // signed, so both forms are read. A number written as 8383.0 is a float and fails here.
      if (v->is_number_integer()) {
        out = v->is_number_unsigned() ? static_cast<int64_t>(v->get<uint64_t>()) : v->get<int64_t>();
      } else {
        fail(key, "integer");
      }
    }
  }
  void boolean(const char* key, bool& out) {
    if (const Value* v = find(key)) {
      if (!v->is_boolean()) return fail(key, "boolean");
      out = v->get<bool>();
    }
  }
  void textList(const char* key, std::vector<std::string>& out) {
    if (const Value* v = find(key)) {
      if (!v->is_array()) return fail(key, "[]string");
      // Items are collected aside, so a wrong item leaves `out` as it was. An empty array is a
      // valid value and does replace the default list.
      std::vector<std::string> items;
      for (const auto& item : *v) {
        if (!item.is_string()) return fail(key, "[]string");
        items.push_back(item.get<std::string>());
      }
      out = std::move(items);
    }
  }
  void optionalBoolean(const char* key, std::optional<bool>& out) {
    if (const Value* v = find(key)) {
      if (!v->is_boolean()) return fail(key, "boolean");
      out = v->get<bool>();
    }
  }
  // Returns the nested object, null when absent; fails when present but not an object.
  const Value* block(const char* key) {
    const Value* v = find(key);
    if (v && !v->is_object()) {
      fail(key, "object");
      return nullptr;
    }
    return v;
  }
  const Error& error() const { return error_; }
  void absorb(const Reader& inner) {
    // Each block has its own reader, so without this step a wrong type inside a block would go
    // unnoticed. The earliest error is the one kept.
    if (!error_ && inner.error_) error_ = inner.error_;
  }

 private:
  const Value* find(const char* key) const {
    auto it = obj_.find(key);
    if (it == obj_.end() || it->is_null()) return nullptr;
    return &*it;
  }
  void fail(const char* key, const char* want) {
    // Reading goes on after a failure, but only the first one is reported. A port given as the
    // string "8383" yields "json: cannot unmarshal server.port into a value of type integer".
    if (!error_) {
      error_ = Error(fmt::format("json: cannot unmarshal {}{} into a value of type {}", where_, key, want));
    }
  }
  const Value& obj_;
  std::string where_;
  Error error_;
};

// Fields read before an error stay changed in `cfg`, so the caller must drop the record when an
// error comes back, as ParseText does.
Error readInto(const Value& root, Config& cfg) {
  if (!root.is_object()) return Error("json: cannot unmarshal non-object into Config");
  Reader top(root, "");
  if (const Value* b = top.block("server")) {
    Reader r(*b, "server.");
    r.text("host", cfg.Server.Host);
    r.integer("port", cfg.Server.Port);
    r.textList("trusted_proxies", cfg.Server.TrustedProxies);
    r.integer("stop_grace_sec", cfg.Server.StopGraceSec);
    top.absorb(r);
  }
  if (const Value* b = top.block("database")) {
    Reader r(*b, "database.");
    auto& d = cfg.Database;
    r.text("host", d.Host);
    r.text("port", d.Port);
    r.text("user", d.User);
    r.text("password", d.Password);
    r.text("database", d.Database);
    r.text("charset", d.Charset);
    r.text("prefix", d.Prefix);
    r.integer("max_open_conns", d.MaxOpenConns);
    r.integer("max_idle_conns", d.MaxIdleConns);
    r.integer("io_timeout_sec", d.IOTimeoutSec);
    top.absorb(r);
  }
  if (const Value* b = top.block("app")) {
    Reader r(*b, "app.");
    // The flag sits behind an atomic, so it is read into a plain bool and stored back; without a
    // "debug" key the old value is simply stored again.
    bool debug = cfg.App.Debug();
    r.text("name", cfg.App.Name);
    r.boolean("debug", debug);
    r.text("secret", cfg.App.Secret);
    r.boolean("cookie_secure", cfg.App.CookieSecure);
    cfg.App.SetDebug(debug);
    top.absorb(r);
  }
  if (const Value* b = top.block("admin")) {
    Reader r(*b, "admin.");
    r.text("username", cfg.Admin.Username);
    r.integer("gid", cfg.Admin.GID);
    r.text("site_url", cfg.Admin.SiteURL);
    top.absorb(r);
  }
  if (const Value* b = top.block("mail")) {
    Reader r(*b, "mail.");
    r.boolean("enabled", cfg.Mail.Enabled);
    r.text("smtp", cfg.Mail.SMTP);
    r.text("from", cfg.Mail.From);
    top.absorb(r);
  }
  if (const Value* b = top.block("upload")) {
    Reader r(*b, "upload.");
    r.text("save_path", cfg.Upload.SavePath);
    r.textList("private_hosts_allowed", cfg.Upload.PrivateHostsAllowed);
    top.absorb(r);
  }
  if (const Value* b = top.block("oauth2")) {
    Reader r(*b, "oauth2.");
    // Filled from a fresh record and assigned whenever the block is present, even as {} or with
    // "enabled" false. Without the block cfg.OAuth2 stays empty, and toOrderedJSON then writes
    // none.
    OAuth2Config o;
    r.boolean("enabled", o.Enabled);
    r.text("provider", o.Provider);
    r.text("client_id", o.ClientID);
    r.text("client_secret", o.ClientSecret);
    r.text("authorize_url", o.AuthorizeURL);
    r.text("token_url", o.TokenURL);
    r.text("userinfo_url", o.UserinfoURL);
    r.text("redirect_uri", o.RedirectURI);
    r.text("scopes", o.Scopes);
    r.text("logout_url", o.LogoutURL);
    r.optionalBoolean("disable_local_login", o.DisableLocalLogin);
    r.optionalBoolean("enable_local_login", o.EnableLocalLogin);
    r.optionalBoolean("disable_local_register", o.DisableLocalRegister);
    r.optionalBoolean("enable_local_register", o.EnableLocalRegister);
    r.boolean("cookie_secure", o.CookieSecure);
    r.boolean("trust_email_link", o.TrustEmailLink);
    r.text("session_embed_url", o.SessionEmbedURL);
    top.absorb(r);
    cfg.OAuth2 = o;
  }
  if (const Value* b = top.block("ipgeo")) {
    Reader r(*b, "ipgeo.");
    r.text("v4_xdb_path", cfg.IPGeo.V4XdbPath);
    r.text("v6_xdb_path", cfg.IPGeo.V6XdbPath);
    top.absorb(r);
  }
  return top.error();
}

// Absent keys already have their defaults, so these rules deal with keys that are present but
// blank or zero: a port of 0 becomes 8383, and a gid of 0 or below becomes 1.
void applyLoadRules(Config& cfg) {
  if (trimmed(cfg.Server.Host).empty()) cfg.Server.Host = "0.0.0.0";
  if (cfg.Server.Port == 0) cfg.Server.Port = 8383;
  if (cfg.Database.Charset.empty()) cfg.Database.Charset = "utf8mb4";
  // Only a truly empty prefix gets the default. One made of spaces is kept here and then refused
  // by ValidPrefix.
  if (cfg.Database.Prefix.empty()) cfg.Database.Prefix = "nb_";
  if (cfg.Database.MaxOpenConns == 0) cfg.Database.MaxOpenConns = 20;
  if (cfg.Database.MaxIdleConns == 0) cfg.Database.MaxIdleConns = 5;
  if (trimmed(cfg.Admin.Username).empty()) cfg.Admin.Username = "admin";
  if (cfg.Admin.GID <= 0) cfg.Admin.GID = 1;
  if (trimmed(cfg.Upload.SavePath).empty()) cfg.Upload.SavePath = "./filestore";
}

Result<std::string> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Error(fmt::format("open {}: {}", path, std::strerror(errno)));
  std::ostringstream ss;
  ss << in.rdbuf();
  if (in.bad()) return Error(fmt::format("read {}: {}", path, std::strerror(errno)));
  return ss.str();
}

// The file on disk is complete when its ipgeo block parses and names both paths.
bool fileHasIPGeo(const std::string& path) {
  auto text = readFile(path);
  if (!text) return false;
  // With exceptions turned off, malformed text comes back as a discarded value instead of a throw.
  Value root = Value::parse(*text, nullptr, false);
  if (root.is_discarded() || !root.is_object()) return false;
  auto it = root.find("ipgeo");
  if (it == root.end() || !it->is_object()) return false;
  auto v4 = it->find("v4_xdb_path");
  auto v6 = it->find("v6_xdb_path");
  return v4 != it->end() && v4->is_string() && !trimmed(v4->get<std::string>()).empty() &&
         v6 != it->end() && v6->is_string() && !trimmed(v6->get<std::string>()).empty();
}

// Writes through a sibling temporary file renamed over the target, mode 0600: the file holds
// the database password, and a torn write must never make the next start fatal.
Error writeFileAtomic(const std::string& path, const std::string& content) {
  std::string tmp = path + ".tmp";
  // The temporary file lies beside the target so that the rename stays within one file system. The
  // mode given to open counts only when the file is created, so the fchmod also covers a leftover
  // file with wider rights.
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return Error(fmt::format("open {}: {}", tmp, std::strerror(errno)));
  ::fchmod(fd, 0600);
  size_t done = 0;
  while (done < content.size()) {
    // A write may take only part of the data. If 6 of 10 bytes went out, the next round sends the
    // remaining 4 from offset 6; an interrupted call is just repeated.
    ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      // The message is built before close and unlink, since either may overwrite errno.
      Error err(fmt::format("write {}: {}", tmp, std::strerror(errno)));
      ::close(fd);
      ::unlink(tmp.c_str());
      return err;
    }
    done += static_cast<size_t>(n);
  }
  // The data is flushed before the rename; otherwise a crash could leave the real name pointing at
  // a file whose content never reached the disk.
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    ::unlink(tmp.c_str());
    return Error(fmt::format("write {}: {}", tmp, std::strerror(errno)));
  }
  // The rename swaps the file in one step, so another reader sees either the old text or the new
  // one, never a mixture.
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    Error err(fmt::format("rename {}: {}", path, std::strerror(errno)));
    ::unlink(tmp.c_str());
    return err;
  }
  return {};
}

// The order of the statements is the order of the keys in the file. Reading ignores unknown keys
// and this writes only what it names, so a new setting must be added both here and in readInto or
// the next save drops it.
OJson toOrderedJSON(const Config& c) {
  OJson root = OJson::object();
  root["server"] = {{"host", c.Server.Host}, {"port", c.Server.Port}};
  // Written even when empty: an emptied list must not turn back into the default.
  root["server"]["trusted_proxies"] = c.Server.TrustedProxies;
  // Written only when it differs from the default: 10 is left out, 30 is written.
  if (c.Server.StopGraceSec != ServerConfig().StopGraceSec) {
    root["server"]["stop_grace_sec"] = c.Server.StopGraceSec;
  }
  const auto& d = c.Database;
  root["database"] = {{"host", d.Host},         {"port", d.Port},
                      {"user", d.User},         {"password", d.Password},
                      {"database", d.Database}, {"charset", d.Charset},
                      {"prefix", d.Prefix},     {"max_open_conns", d.MaxOpenConns},
                      {"max_idle_conns", d.MaxIdleConns}};
  if (d.IOTimeoutSec > 0) root["database"]["io_timeout_sec"] = d.IOTimeoutSec;
  root["app"] = {{"name", c.App.Name},
                 {"debug", c.App.Debug()},
                 {"secret", c.App.Secret},
                 {"cookie_secure", c.App.CookieSecure}};
  OJson admin = {{"username", c.Admin.Username}, {"gid", c.Admin.GID}};
  if (!c.Admin.SiteURL.empty()) admin["site_url"] = c.Admin.SiteURL;
  root["admin"] = admin;
  root["mail"] = {{"enabled", c.Mail.Enabled}, {"smtp", c.Mail.SMTP}, {"from", c.Mail.From}};
  root["upload"] = {{"save_path", c.Upload.SavePath}};
  if (!c.Upload.PrivateHostsAllowed.empty()) {
    root["upload"]["private_hosts_allowed"] = c.Upload.PrivateHostsAllowed;
  }
  if (c.OAuth2) {
    const auto& o = *c.OAuth2;
    OJson j = OJson::object();
    j["enabled"] = o.Enabled;
    if (!o.Provider.empty()) j["provider"] = o.Provider;
    j["client_id"] = o.ClientID;
    j["client_secret"] = o.ClientSecret;
    j["authorize_url"] = o.AuthorizeURL;
    j["token_url"] = o.TokenURL;
    j["userinfo_url"] = o.UserinfoURL;
    j["redirect_uri"] = o.RedirectURI;
    if (!o.Scopes.empty()) j["scopes"] = o.Scopes;
    if (!o.LogoutURL.empty()) j["logout_url"] = o.LogoutURL;
    // These switches have three states, so a stored false is written too. Leaving it out would
    // turn it into "not set", which disableEffective treats differently.
    if (o.DisableLocalLogin) j["disable_local_login"] = *o.DisableLocalLogin;
    if (o.EnableLocalLogin) j["enable_local_login"] = *o.EnableLocalLogin;
    if (o.DisableLocalRegister) j["disable_local_register"] = *o.DisableLocalRegister;
    if (o.EnableLocalRegister) j["enable_local_register"] = *o.EnableLocalRegister;
    if (o.CookieSecure) j["cookie_secure"] = true;
    if (o.TrustEmailLink) j["trust_email_link"] = true;
    if (!o.SessionEmbedURL.empty()) j["session_embed_url"] = o.SessionEmbedURL;
    root["oauth2"] = j;
  }
  root["ipgeo"] = {{"v4_xdb_path", c.IPGeo.V4XdbPath}, {"v6_xdb_path", c.IPGeo.V6XdbPath}};
  return root;
}

}  // namespace

// Compares against ASCII ranges, so the locale has no say. "nb_" passes; "nb-", an empty text and
// one of 33 characters do not.
bool ValidPrefix(const std::string& prefix) {
  if (prefix.empty() || prefix.size() > 32) return false;
  return std::all_of(prefix.begin(), prefix.end(), [](unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  });
}

Result<Config> ParseText(const std::string& text) {
  Value root = Value::parse(text, nullptr, false);
  if (root.is_discarded()) return Error("invalid character in config JSON");
  Config cfg;
  if (Error err = readInto(root, cfg)) return err;
  applyLoadRules(cfg);
  // Checked after the load rules, when an empty prefix has already become the default.
  if (!ValidPrefix(cfg.Database.Prefix)) {
    return Error(fmt::format(
        "database.prefix {:?} is not allowed: use 1 to 32 letters, digits or underscores",
        cfg.Database.Prefix));
  }
  return cfg;
}

std::string ToJSONText(const Config& cfg) {
  // Invalid UTF-8 in a setting is replaced by the substitute character; the library's default
  // handler would throw instead.
  return escapeJSONForHTML(toOrderedJSON(cfg).dump(2, ' ', false, OJson::error_handler_t::replace));
}

Result<ConfigPtr> Load(const std::string& path) {
  auto text = readFile(path);
  if (!text) return text.error();
  auto parsed = ParseText(*text);
  if (!parsed) return parsed.error();
  auto cfg = std::make_shared<Config>(std::move(*parsed));
  // Two separate tests: `filled` catches paths that are present but blank, while `file_complete`
  // catches keys missing from the file, which the record's defaults have already filled.
  bool file_complete = fileHasIPGeo(path);
  bool filled = EnsureIPGeoDefaults(cfg.get());
  {
    // The path is stored first because Save writes to Path(). The block ends the lock before Save,
    // which takes the same mutex.
    std::unique_lock lock(state_mutex);
    loaded_path = path;
    current = cfg;
  }
  if (filled || !file_complete) {
    // A failed write is only logged: the record is complete in memory, and Load still succeeds.
    if (Error err = Save(cfg)) {
      logf("Warning: persist ipgeo defaults on load failed: {}", err.message());
    } else {
      logf("info: [ipgeo] config.json 已补全默认 v4/v6 路径");
    }
  }
  return cfg;
}

// The returned pointer keeps its record alive after Set installs another, but all holders share
// the same fields.
ConfigPtr Get() {
  std::shared_lock lock(state_mutex);
  return current;
}

void Set(ConfigPtr cfg) {
  std::unique_lock lock(state_mutex);
  current = std::move(cfg);
}

std::string Path() {
  std::shared_lock lock(state_mutex);
  if (trimmed(loaded_path).empty()) return "config.json";
  return loaded_path;
}

// Blank ipgeo paths are filled in the caller's own record. The file is written before Set, so when
// writing fails the current pointer does not move.
Error Save(ConfigPtr cfg) {
  if (!cfg) return Error("invalid argument: no configuration to save");
  EnsureIPGeoDefaults(cfg.get());
  if (Error err = writeFileAtomic(Path(), ToJSONText(*cfg))) return err;
  Set(std::move(cfg));
  return {};
}

// Only the existence of the lock file counts, not its content. The path is relative, so the answer
// depends on the working directory, and any failure of stat reads as not installed.
bool Installed() {
  struct stat st{};
  return ::stat(kInstallLockPath, &st) == 0;
}

Error SetAppDebug(bool on) {
  ConfigPtr cfg = Get();
  if (!cfg) return Error("invalid argument: no configuration is loaded");
  // Copies of a record share this flag through DebugFlag, so requests holding an older copy see
  // the change at once, before the file is written.
  cfg->App.SetDebug(on);
  return Save(cfg);
}

// Returns true when a path was filled in, which tells the callers that the file needs writing
// again.
bool EnsureIPGeoDefaults(Config* cfg) {
  if (!cfg) return false;
  bool filled = false;
  if (trimmed(cfg->IPGeo.V4XdbPath).empty()) {
    cfg->IPGeo.V4XdbPath = kDefaultV4XdbPath;
    filled = true;
  }
  if (trimmed(cfg->IPGeo.V6XdbPath).empty()) {
    cfg->IPGeo.V6XdbPath = kDefaultV6XdbPath;
    filled = true;
  }
  return filled;
}

void PersistIPGeoDefaultsIfNeeded() {
  ConfigPtr cur = Get();
  if (!cur) return;
  // Fill a copy and make it current, so readers of the old record never see a torn write.
  auto copy = std::make_shared<Config>(*cur);
  // Copying the record copies the pointer to the debug flag, so the old and the new record still
  // follow the same switch.
  bool filled = EnsureIPGeoDefaults(copy.get());
  if (!filled && fileHasIPGeo(Path())) return;
  if (Error err = Save(copy)) {
    logf("Warning: persist ipgeo defaults failed: {}", err.message());
  } else {
    logf("info: [ipgeo] config.json 已补全默认 v4/v6 路径");
  }
}

// Empty unless the block is enabled and every address and credential needed for the login is
// non-blank. Provider and scopes are not required because they have fallbacks below. The result is
// a copy, independent of later changes to the record.
std::optional<OAuth2Config> OAuth2Ready(const Config& cfg) {
  if (!cfg.OAuth2 || !cfg.OAuth2->Enabled) return std::nullopt;
  const auto& o = *cfg.OAuth2;
  for (const std::string* s : {&o.ClientID, &o.ClientSecret, &o.AuthorizeURL, &o.TokenURL,
                               &o.RedirectURI, &o.UserinfoURL}) {
    if (trimmed(*s).empty()) return std::nullopt;
  }
  return o;
}

std::string ProviderOrDefault(const OAuth2Config& o) {
  std::string p = trimmed(o.Provider);
  return p.empty() ? "quovel" : p;
}

std::string ScopesOrDefault(const OAuth2Config& o) {
  std::string s = trimmed(o.Scopes);
  return s.empty() ? "openid profile email" : s;
}

namespace {
// One rule for login and registration, with the member pointers choosing the pair of switches.
// Without enabled OAuth2 nothing is disabled. An enable switch set to true wins even over disable
// set to true; set to false it decides nothing and the disable switch is asked. With neither
// deciding, the local form is disabled.
bool disableEffective(const std::optional<OAuth2Config>& o, std::optional<bool> OAuth2Config::*enable,
                      std::optional<bool> OAuth2Config::*disable) {
  if (!o || !o->Enabled) return false;
  if ((*o).*enable && *((*o).*enable)) return false;
  if ((*o).*disable) return *((*o).*disable);
  return true;
}
}  // namespace

bool DisableLocalLoginEffective(const std::optional<OAuth2Config>& o) {
  return disableEffective(o, &OAuth2Config::EnableLocalLogin, &OAuth2Config::DisableLocalLogin);
}

bool DisableLocalRegisterEffective(const std::optional<OAuth2Config>& o) {
  return disableEffective(o, &OAuth2Config::EnableLocalRegister,
                          &OAuth2Config::DisableLocalRegister);
}

std::string SessionEmbedURLOrDerived(const std::optional<OAuth2Config>& o) {
  if (!o) return "";
  std::string explicit_url = trimmed(o->SessionEmbedURL);
  if (!explicit_url.empty()) return explicit_url;
  std::string url = trimmed(o->AuthorizeURL);
  size_t sep = url.find("://");
  // No "://" or nothing before it means there is no usable scheme. This also guarantees that
  // scheme[0] below exists.
  if (sep == std::string::npos || sep == 0) return "";
  std::string scheme = url.substr(0, sep);
  bool scheme_ok = std::isalpha(static_cast<unsigned char>(scheme[0])) &&
                   std::all_of(scheme.begin(), scheme.end(), [](unsigned char c) {
                     return std::isalnum(c) || c == '+' || c == '-' || c == '.';
                   });
  // When no '/', '?' or '#' follows, the search gives npos and the length stays larger than the
  // text, so substr takes everything to the end.
  std::string authority = url.substr(sep + 3, url.find_first_of("/?#", sep + 3) - (sep + 3));
  // Drops user information up to the last '@': "user@host:8443" becomes "host:8443", and the port
  // is kept for the derived address.
  size_t at = authority.rfind('@');
  std::string host_port = at == std::string::npos ? authority : authority.substr(at + 1);
  // A leading ':' means a port without a host, which cannot form an address.
  if (!scheme_ok || host_port.empty() || host_port[0] == ':') return "";
  return fmt::format("{}://{}/oauth/embed/session", scheme, host_port);
}

void SetOfficialBrand(const std::string& product_code, const std::string& brand_url) {
  std::string code = lowered(trimmed(product_code));
  // A blank code keeps the previous one, and the choice below then rests on that stored code.
  if (!code.empty()) official_product_code = code;
  std::string brand = trimmed(brand_url);
  while (!brand.empty() && brand.back() == '/') brand.pop_back();
  std::string current_code = lowered(trimmed(official_product_code));
  // rfind with position 0 tests only the start of the text, so a code given as "VD-1", lowered to
  // "vd-1", selects the hub address. Otherwise a brand address containing NB_HUB_SITE_HOST does.
  // The choice is made afresh on each call, so a later call can switch it back.
  bool hub = current_code == "vardle" || current_code.rfind("vd", 0) == 0 ||
             lowered(brand).find(NB_HUB_SITE_HOST) != std::string::npos;
  official_hub_url = hub ? NB_HUB_SITE_URL : NB_MAKER_SITE_URL;
}

std::string OfficialProductCode() { return official_product_code; }
std::string OfficialHubURL() { return official_hub_url; }

}  // namespace nb::config
