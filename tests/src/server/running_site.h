#pragma once
// The real nimbora executable on a loopback port, already installed: a temporary working folder
// with the program's resource folders linked in, a config.json naming the throwaway database
// (filled from the installation script under its own table prefix) and the install lock. A
// browser-like client keeps the cookies the site sets and reads the image captcha the way a
// person would, from the picture.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/config/config.h"
#include "platform/base/json.h"
#include "platform/crypto/base64.h"
#include "platform/crypto/bcrypt.h"
#include "platform/crypto/hash.h"
#include "tests/support/captcha_picture.h"
#include "tests/support/http_client.h"
#include "tests/support/server_process.h"
#include "tests/support/test_db.h"

namespace nb::journey {

namespace fs = std::filesystem;
using nb::testing::HeaderList;
using nb::testing::HttpClient;
using nb::testing::HttpResult;
using nb::testing::freeLoopbackPort;
using nb::testing::readFile;
using nb::testing::ServerProcess;

// Tables live under a prefix other than the default, so a statement that forgets the
// configured prefix fails loudly.
inline constexpr const char* kTablePrefix = "jr_";

// The content of <meta name="csrf-token" content="…"> of a page.
inline std::string pageToken(const std::string& html) {
  const std::string marker = "<meta name=\"csrf-token\" content=\"";
  const size_t at = html.find(marker);
  if (at == std::string::npos) return "";
  const size_t start = at + marker.size();
  return html.substr(start, html.find('"', start) - start);
}

// A JSON answer's body, or null when it is not JSON.
inline Value parsed(const HttpResult& res) {
  Value body = Value::parse(res.body, nullptr, false);
  return body.is_discarded() ? Value() : body;
}

// ---- A browser-like client ---------------------------------------------------------------

class Browser {
 public:
  explicit Browser(int port) : http_(port) {}

  HttpResult get(const std::string& path) { return send("GET", path, {}, ""); }
  HttpResult postForm(const std::string& path,
                      const std::vector<std::pair<std::string, std::string>>& fields) {
    http::Values form;
    for (const auto& [name, value] : fields) form[name].push_back(value);
    return send("POST", path, {{"Content-Type", "application/x-www-form-urlencoded"}},
                http::encodeValues(form));
  }
  // A JSON API call; the answer's envelope (null when the body is not JSON).
  Value api(const std::string& path, std::vector<std::pair<std::string, std::string>> fields = {},
            bool with_csrf = true) {
    if (with_csrf && !csrf_.empty()) fields.emplace_back("_csrf", csrf_);
    HttpResult res = postForm(path, fields);
    EXPECT_EQ(res.status, 200) << path << ": " << res.error << res.body;
    Value parsed = Value::parse(res.body, nullptr, false);
    return parsed.is_discarded() ? Value() : parsed;
  }

  // A multipart upload of one file part (and the CSRF header when the token is known).
  HttpResult upload(const std::string& path, const std::string& field, const std::string& filename,
                    const std::string& bytes, bool with_csrf = true) {
    const std::string boundary = "nbjourneyboundary7f3a";
    std::string body = "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + field +
                       "\"; filename=\"" + filename +
                       "\"\r\nContent-Type: application/octet-stream\r\n\r\n" + bytes +
                       "\r\n--" + boundary + "--\r\n";
    HeaderList headers = {{"Content-Type", "multipart/form-data; boundary=" + boundary}};
    if (with_csrf && !csrf_.empty()) headers.emplace_back("X-CSRF-Token", csrf_);
    return send("POST", path, headers, body);
  }
  // A JSON body (and the CSRF header when the token is known).
  HttpResult postJSON(const std::string& path, const Value& body) {
    HeaderList headers = {{"Content-Type", "application/json"}};
    if (!csrf_.empty()) headers.emplace_back("X-CSRF-Token", csrf_);
    return send("POST", path, headers, body.dump());
  }
  HttpResult request(const std::string& method, const std::string& path, HeaderList headers = {}) {
    return send(method, path, std::move(headers), "");
  }

  // The session probe; remembers the CSRF token it hands out.
  Value session() {
    HttpResult res = get("/api/v1/session");
    Value parsed = Value::parse(res.body, nullptr, false);
    if (parsed.is_discarded()) return Value();
    csrf_ = parsed["data"].value("csrf", "");
    return parsed["data"];
  }

  // A fresh captcha, solved from its picture: {captcha_key, captcha}.
  std::vector<std::pair<std::string, std::string>> solvedCaptcha() {
    HttpResult res = get("/api/v1/captcha/new");
    Value parsed = Value::parse(res.body, nullptr, false);
    if (parsed.is_discarded() || !parsed.value("success", false)) {
      ADD_FAILURE() << "no captcha: " << res.body;
      return {};
    }
    const std::string key = parsed["data"].value("key", "");
    const std::string uri = parsed["data"].value("image", "");
    std::string code = nb::testing::readCaptchaDataURI(uri);
    EXPECT_FALSE(code.empty()) << "unreadable captcha picture";
    return {{"captcha_key", key}, {"captcha", code}};
  }

  const std::string& csrf() const { return csrf_; }
  std::string cookie(const std::string& name) const {
    auto it = cookies_.find(name);
    return it == cookies_.end() ? "" : it->second;
  }
  void setCookie(const std::string& name, const std::string& value) { cookies_[name] = value; }
  // How long a request may take before the client gives up on it (10 s unless set).
  void setTimeout(std::chrono::milliseconds timeout) { http_.setTimeout(timeout); }
  // A multipart/form-data POST with text fields and one file part.
  HttpResult postFile(const std::string& path,
                      const std::vector<std::pair<std::string, std::string>>& fields,
                      const std::string& file_field, const std::string& filename,
                      const std::string& bytes) {
    const std::string boundary = "nb-journey-boundary-7f3a";
    std::string body;
    for (const auto& [name, value] : fields) {
      body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + name +
              "\"\r\n\r\n" + value + "\r\n";
    }
    body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + file_field +
            "\"; filename=\"" + filename +
            "\"\r\nContent-Type: application/octet-stream\r\n\r\n" + bytes + "\r\n--" +
            boundary + "--\r\n";
    return send("POST", path, {{"Content-Type", "multipart/form-data; boundary=" + boundary}},
                body);
  }

 private:
  HttpResult send(const std::string& method, const std::string& path, HeaderList headers,
                  const std::string& body) {
    std::string jar;
    for (const auto& [name, value] : cookies_) {
      if (!jar.empty()) jar += "; ";
      jar += name + "=" + value;
    }
    if (!jar.empty()) headers.emplace_back("Cookie", jar);
    HttpResult res = http_.request(method, path, headers, body);
    for (const std::string& line : res.headers.getAll("Set-Cookie")) keep(line);
    return res;
  }

  // "name=value; Path=/; Max-Age=N; ...": an empty value or a Max-Age of 0 or less drops it.
  void keep(const std::string& line) {
    const size_t eq = line.find('=');
    if (eq == std::string::npos) return;
    const std::string name = line.substr(0, eq);
    const size_t semi = line.find(';', eq);
    const std::string value = line.substr(eq + 1, semi == std::string::npos ? semi : semi - eq - 1);
    bool expired = value.empty();
    const size_t max_age = line.find("Max-Age=");
    if (max_age != std::string::npos) expired |= std::atol(line.c_str() + max_age + 8) <= 0;
    if (expired) {
      cookies_.erase(name);
    } else {
      cookies_[name] = value;
    }
  }

  HttpClient http_;
  std::map<std::string, std::string> cookies_;
  std::string csrf_;
};

// ---- The running site --------------------------------------------------------------------

class RunningSite : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(db_.ready());
    ASSERT_FALSE(
        db_.RunSQLFile(std::string(NB_SOURCE_DIR) + "/install/database.sql", kTablePrefix));
    dir_ = fs::temp_directory_path() / ("nb-journey-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "cache");
    for (const char* name : {"install", "language", "static", "template", "migrations"}) {
      fs::path source = fs::path(NB_SOURCE_DIR) / name;
      if (fs::exists(source)) fs::create_directory_symlink(source, dir_ / name);
    }
    port_ = freeLoopbackPort();
    ASSERT_NE(port_, 0);
    config_ = db_.config(kTablePrefix);
    config_.Server.Host = "127.0.0.1";
    config_.Server.Port = port_;
    config_.App.Secret = "journey-test-secret-0123456789abcdef";
    writeConfig();
    std::ofstream(dir_ / "cache/install.lock") << "installed\n";
  }

  void TearDown() override {
    stop();
    if (HasFailure()) std::cerr << "server log:\n" << readFile(dir_ / "server.log");
    fs::remove_all(dir_);
  }

  void start() { server_.start(NB_NIMBORA_BINARY, dir_, port_, "/api/v1/session"); }
  // The proxies the site started next takes to forward many clients. By default loopback is
  // one; with an empty list each loopback address (127.a.b.c) is a client network of its own,
  // as a visitor's address on the open network is.
  void trustProxies(std::vector<std::string> proxies) {
    config_.Server.TrustedProxies = std::move(proxies);
    writeConfig();
  }
  void writeConfig() { std::ofstream(dir_ / "config.json") << config::ToJSONText(config_); }
  void stop() { server_.stop(); }

  // SQL written with the default "nb_" names, run on the prefixed tables.
  std::string prefixed(std::string sql) const {
    for (size_t at = sql.find("nb_"); at != std::string::npos; at = sql.find("nb_", at + 1)) {
      sql.replace(at, 3, kTablePrefix);
    }
    return sql;
  }
  void exec(const std::string& sql) { ASSERT_FALSE(db_.Exec(prefixed(sql))) << sql; }
  // An active member who signs in with "member-pass-1".
  void addMember(const std::string& name, const std::string& display_name = "") {
    Result<std::string> hash = crypto::bcryptHash("member-pass-1");
    ASSERT_TRUE(hash.ok());
    exec("INSERT INTO nb_users (username, email, password, display_name, profile_slug, status, "
         "created_at) VALUES ('" + name + "', '" + name + "@example.com', '" + *hash + "', '" +
         (display_name.empty() ? name : display_name) + "', '" + name + "', 1, 1)");
  }
  // Members made in the database (`prefix` followed by 0 … n-1), each signed in through a
  // session row of its own; each browser carries its cookie and CSRF token.
  std::vector<std::unique_ptr<Browser>> signedInMembers(const std::string& prefix, int n) {
    std::vector<std::unique_ptr<Browser>> browsers;
    for (int i = 0; i < n; ++i) {
      const std::string name = prefix + std::to_string(i);
      exec("INSERT INTO nb_users (username, email, password, display_name, profile_slug, status, "
           "created_at) VALUES ('" + name + "', '', 'x', '" + name + "', '" + name + "', 1, 1)");
      const std::string sid = crypto::sha256Hex("session of " + name);
      exec("INSERT INTO nb_sessions (kind, user_id, token, csrf, username, expire_at) SELECT "
           "'user', id, SHA2('" + sid + "', 256), 'csrf" + std::to_string(i) + "', username, "
           "UNIX_TIMESTAMP() + 3600 FROM nb_users WHERE username = '" + name + "'");
      auto browser = std::make_unique<Browser>(port_);
      browser->setCookie("nb_user_sid", sid);
      EXPECT_TRUE(browser->session().value("logged_in", false)) << name;
      browsers.push_back(std::move(browser));
    }
    return browsers;
  }
  Rows rows(const std::string& sql) {
    Result<Rows> found = db_.Query(prefixed(sql));
    EXPECT_TRUE(found.ok()) << sql << ": " << (found ? "" : found.error().message());
    return found ? *found : Rows();
  }
  Value row(const std::string& sql) {
    Rows found = rows(sql);
    return found.empty() ? Value::object() : found.front();
  }
  int64_t count(const std::string& sql) {
    Rows found = rows(sql);
    return found.empty() ? -1 : AsInt64(found.front().begin().value());
  }
  // A new member, registered through the API and signed in; the member's id (0 on failure).
  int64_t registerMember(Browser& browser, const std::string& name,
                         const std::string& password = "member-pass-1") {
    std::vector<std::pair<std::string, std::string>> fields = browser.solvedCaptcha();
    fields.insert(fields.end(), {{"username", name},
                                 {"email", name + "@example.com"},
                                 {"password", password},
                                 {"password_confirm", password},
                                 {"conduct", "1"}});
    Value answer = browser.api("/api/v1/register", fields, false);
    EXPECT_EQ(answer.value("success", false), true) << answer.dump();
    browser.session();
    return answer["data"].value("id", int64_t{0});
  }

  // The first administrator ("admin"), made through the console's bootstrap on its sign-in
  // page and signed in; the console's CSRF token ("" when that failed).
  std::string openConsole(Browser& op) {
    EXPECT_EQ(op.get("/admin").status, 200);
    std::vector<std::pair<std::string, std::string>> first = op.solvedCaptcha();
    first.insert(first.end(),
                 {{"username", "admin"}, {"password", "harbour-master-1"}, {"email", ""}});
    Value made = parsed(op.postForm("/api/v1/admin/bootstrap", first));
    EXPECT_EQ(made.value("success", false), true) << made.dump();
    return pageToken(op.get("/admin").body);
  }


  // Makes rows of the same bytes name one stored file, as uploads were stored before each had a
  // file of its own: the file named by its content alone, in the first row's day folder, and
  // the files of the others gone. Answers the file's address.
  std::string shareStoredFile(int64_t first_id, const std::vector<int64_t>& other_ids) {
    const Value first =
        row("SELECT storage_path, sha256, ext FROM nb_attachments WHERE id = " +
            std::to_string(first_id));
    const std::string storage = first.value("storage_path", "");
    const std::string shared = storage.substr(0, storage.rfind('/') + 1) +
                               first.value("sha256", "").substr(0, 32) + "." +
                               first.value("ext", "");
    const fs::path root = dir_ / "filestore";
    fs::rename(root / storage, root / shared);
    std::string ids = std::to_string(first_id);
    for (int64_t id : other_ids) {
      fs::remove(root / row("SELECT storage_path FROM nb_attachments WHERE id = " +
                            std::to_string(id))
                            .value("storage_path", ""));
      ids += "," + std::to_string(id);
    }
    const std::string address = "/attach/" + shared.substr(std::string("attachments/").size());
    exec("UPDATE nb_attachments SET storage_path = '" + shared + "', public_url = '" + address +
         "', thumb_url = IF(thumb_url = '', '', '" + address + "') WHERE id IN (" + ids + ")");
    return address;
  }

  nb::testing::TestDatabase db_;
  Config config_;
  fs::path dir_;
  int port_ = 0;
  ServerProcess server_;
};

// A running site with the member mira, the console signed in as its first administrator, and
// one board, Moorings, in the category Harbour, both made through the console.
class MooringsSite : public RunningSite {
 protected:
  using Fields = std::vector<std::pair<std::string, std::string>>;

  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(RunningSite::SetUp());
    ASSERT_NO_FATAL_FAILURE(addMember("mira", "Mira"));
    ASSERT_NO_FATAL_FAILURE(start());
    op_ = std::make_unique<Browser>(port_);
    mira_ = std::make_unique<Browser>(port_);
    token_ = openConsole(*op_);
    ASSERT_FALSE(token_.empty());
    ASSERT_TRUE(consoleCall("category", {{"name", "Harbour"}}));
    const std::string category_id =
        std::to_string(count("SELECT id FROM nb_categories WHERE slug = 'harbour'"));
    ASSERT_TRUE(consoleCall("board", {{"name", "Moorings"}, {"category_id", category_id}}));
    board_id_ = std::to_string(count("SELECT id FROM nb_boards WHERE slug = 'moorings'"));
  }

  void signInMira() {
    Fields login = mira_->solvedCaptcha();
    login.insert(login.end(), {{"username", "mira"}, {"password", "member-pass-1"}});
    ASSERT_TRUE(mira_->api("/api/v1/login", login, false).value("success", false));
    mira_->session();
  }

  // A console API call with the console's token; whether it succeeded.
  bool consoleCall(const std::string& name, Fields fields) {
    fields.emplace_back("_csrf", token_);
    Value answer = parsed(op_->postForm("/api/v1/admin/" + name, fields));
    EXPECT_TRUE(answer.value("success", false)) << name << ": " << answer.dump();
    return answer.value("success", false);
  }

  std::unique_ptr<Browser> op_, mira_;  // made once the port is known
  std::string token_, board_id_;
};

}  // namespace nb::journey
