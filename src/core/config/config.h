#pragma once
// config.json: the server's own settings (listener, database, installation facts).
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/error.h"

namespace nb {

struct ServerConfig {
  std::string Host = "0.0.0.0";
  int64_t Port = 8383;
  // Reverse proxies whose forwarding headers are believed (addresses or CIDR networks). A proxy
  // on the same machine is the common case, so loopback is trusted unless the list says else;
  // an empty list trusts no one.
  std::vector<std::string> TrustedProxies = {"127.0.0.0/8", "::1"};
  // On SIGTERM or SIGINT, how long requests in flight may take to finish before the process
  // ends anyway.
  int64_t StopGraceSec = 10;
};

struct DatabaseConfig {
  std::string Host = "127.0.0.1";
  std::string Port = "3306";
  std::string User;
  std::string Password;
  std::string Database;
  std::string Charset = "utf8mb4";
  std::string Prefix = "nb_";
  int64_t MaxOpenConns = 20;
  int64_t MaxIdleConns = 5;
  // Seconds a connection waits for the server to answer (connect, read, write) before the
  // statement fails; 0: kDefaultDatabaseIOTimeoutSec. The server's own lock waits and statement
  // limit are kept under it.
  int64_t IOTimeoutSec = 0;
};
inline constexpr int64_t kDefaultDatabaseIOTimeoutSec = 5;

struct AppConfig {
  std::string Name = "nimbora";
  // Flipped at run time by the console's debug switch while requests read it.
  std::shared_ptr<std::atomic<bool>> DebugFlag = std::make_shared<std::atomic<bool>>(false);
  std::string Secret = "replace-at-setup-now";
  bool CookieSecure = false;

  bool Debug() const { return DebugFlag->load(std::memory_order_relaxed); }
  void SetDebug(bool on) { DebugFlag->store(on, std::memory_order_relaxed); }
};

struct AdminConfig {
  std::string Username = "admin";
  int64_t GID = 1;
  std::string SiteURL;
};

struct MailConfig {
  bool Enabled = false;
  std::string SMTP;
  std::string From;
};

struct UploadConfig {
  std::string SavePath = "./filestore";
  // Hosts of outside storage services ("host" or "host:port") that may live on loopback or a
  // private network; every other storage host must resolve to public addresses only.
  std::vector<std::string> PrivateHostsAllowed;
};

struct OAuth2Config {
  bool Enabled = false;
  std::string Provider;
  std::string ClientID;
  std::string ClientSecret;
  std::string AuthorizeURL;
  std::string TokenURL;
  std::string UserinfoURL;
  std::string RedirectURI;
  std::string Scopes;
  std::string LogoutURL;
  std::optional<bool> DisableLocalLogin;
  std::optional<bool> EnableLocalLogin;
  std::optional<bool> DisableLocalRegister;
  std::optional<bool> EnableLocalRegister;
  bool CookieSecure = false;
  bool TrustEmailLink = false;
  std::string SessionEmbedURL;
};

inline const char* kDefaultV4XdbPath = "data/ip2region/ip2region_v4.xdb";
inline const char* kDefaultV6XdbPath = "data/ip2region/ip2region_v6.xdb";

struct IPGeoConfig {
  std::string V4XdbPath = kDefaultV4XdbPath;
  std::string V6XdbPath = kDefaultV6XdbPath;
};

struct Config {
  ServerConfig Server;
  DatabaseConfig Database;
  AppConfig App;
  AdminConfig Admin;
  MailConfig Mail;
  UploadConfig Upload;
  std::optional<OAuth2Config> OAuth2;
  IPGeoConfig IPGeo;
};

using ConfigPtr = std::shared_ptr<Config>;

namespace config {

inline constexpr const char* kInstallLockPath = "cache/install.lock";

// Reads `path` over the defaults, applies the load rules, makes it current.
Result<ConfigPtr> Load(const std::string& path);
ConfigPtr Get();             // null until Load or Set
void Set(ConfigPtr cfg);
std::string Path();          // the last loaded path, else "config.json"
Error Save(ConfigPtr cfg);   // writes to Path() (mode 0600, temp file + rename), then Set
bool Installed();
Error SetAppDebug(bool on);
bool EnsureIPGeoDefaults(Config* cfg);
void PersistIPGeoDefaultsIfNeeded();

std::optional<OAuth2Config> OAuth2Ready(const Config& cfg);
std::string ProviderOrDefault(const OAuth2Config& o);
std::string ScopesOrDefault(const OAuth2Config& o);
bool DisableLocalLoginEffective(const std::optional<OAuth2Config>& o);
bool DisableLocalRegisterEffective(const std::optional<OAuth2Config>& o);
std::string SessionEmbedURLOrDerived(const std::optional<OAuth2Config>& o);

// The canonical JSON text of a record (two-space indent, keys in file order, no final newline).
std::string ToJSONText(const Config& cfg);
// Parses JSON text over the defaults and applies the load rules (no file access).
Result<Config> ParseText(const std::string& text);

// A table prefix must be 1-32 letters, digits or underscores: it reaches SQL text.
bool ValidPrefix(const std::string& prefix);

void SetOfficialBrand(const std::string& product_code, const std::string& brand_url);
std::string OfficialProductCode();
std::string OfficialHubURL();

}  // namespace config
}  // namespace nb
