// The site behind Debian's nginx on loopback, configured as the README shows (with the TLS
// proxy's "X-Forwarded-Proto: https"): each visitor keeps their own address and sign-in limit,
// and every cookie is Secure.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include <fstream>
#include <string>

#include "tests/src/server/running_site.h"

namespace nb::journey {
namespace {

constexpr const char* kNginx = "/usr/sbin/nginx";

class ProxyJourney : public RunningSite {
 protected:
  void SetUp() override {
    if (::access(kNginx, X_OK) != 0) GTEST_SKIP() << "nginx is not installed (scripts/setup.sh)";
    ASSERT_NO_FATAL_FAILURE(RunningSite::SetUp());
    exec("UPDATE nb_settings SET v = '1' WHERE k = 'register_open'");
    exec("INSERT INTO nb_settings (k, v) VALUES ('language_allow_switch', '1') "
         "ON DUPLICATE KEY UPDATE v = VALUES(v)");
    ASSERT_NO_FATAL_FAILURE(start());
    proxy_port_ = freeLoopbackPort();
    ASSERT_NE(proxy_port_, 0);
    const fs::path conf = dir_ / "nginx.conf";
    std::ofstream(conf) << fmt::format(R"(daemon off;
master_process off;
pid {0}/nginx.pid;
error_log {0}/nginx-error.log;
events {{ worker_connections 64; }}
http {{
  access_log off;
  client_body_temp_path {0}/nginx-body;
  proxy_temp_path {0}/nginx-proxy;
  upstream nimbora {{ server 127.0.0.1:{1}; keepalive 8; }}
  server {{
    listen 127.0.0.1:{2};
    client_max_body_size 80m;
    location / {{
      proxy_pass http://nimbora;
      proxy_http_version 1.1;
      proxy_set_header Connection "";
      proxy_set_header Host $host;
      proxy_set_header X-Real-IP $remote_addr;
      proxy_set_header X-Forwarded-For $proxy_add_x_forwarded_for;
      proxy_set_header X-Forwarded-Proto https;
    }}
  }}
}}
)",
                                       dir_.string(), port_, proxy_port_);
    nginx_ = ::fork();
    ASSERT_GE(nginx_, 0);
    if (nginx_ == 0) {
      ::execl(kNginx, "nginx", "-p", dir_.c_str(), "-c", conf.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    for (int i = 0; i < 100; ++i) {
      HttpClient probe(proxy_port_);
      probe.setTimeout(std::chrono::milliseconds(300));
      if (probe.get("/api/v1/session").status == 200) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    FAIL() << "nginx did not answer: " << readFile(dir_ / "nginx-error.log");
  }
  void TearDown() override {
    if (nginx_ > 0) {
      ::kill(nginx_, SIGTERM);
      ::waitpid(nginx_, nullptr, 0);
    }
    RunningSite::TearDown();
  }

  // A visitor behind the proxy: what the proxy forwards names `address` as the client.
  HttpResult signInAttempt(const std::string& address) {
    HttpClient client(proxy_port_);
    return client.request("POST", "/api/v1/login",
                          {{"Content-Type", "application/x-www-form-urlencoded"},
                           {"X-Forwarded-For", address}},
                          "username=nobody&password=wrong-pass-1");
  }

  int proxy_port_ = 0;
  pid_t nginx_ = -1;
};

TEST_F(ProxyJourney, VisitorsKeepTheirAddressesLimitsAndSecureCookies) {
  // Ten failed sign-ins use up one visitor's allowance; another visitor is not touched by it.
  for (int i = 0; i < 10; ++i) {
    EXPECT_NE(parsed(signInAttempt("198.51.100.7")).value("error_code", 0), 429) << i;
  }
  EXPECT_EQ(parsed(signInAttempt("198.51.100.7")).value("error_code", 0), 429);
  EXPECT_NE(parsed(signInAttempt("203.0.113.9")).value("error_code", 0), 429);

  // A member who registers through the proxy is recorded under their own address, and the
  // session cookie (like every cookie of an HTTPS request) is Secure.
  Browser visitor(proxy_port_);
  http::Values form;
  for (const auto& [name, value] : visitor.solvedCaptcha()) form[name].push_back(value);
  for (const auto& [name, value] : std::vector<std::pair<std::string, std::string>>{
           {"username", "proxied"},
           {"email", "proxied@example.com"},
           {"password", "member-pass-1"},
           {"password_confirm", "member-pass-1"},
           {"conduct", "1"}}) {
    form[name].push_back(value);
  }
  HttpClient client(proxy_port_);
  HttpResult registered = client.request(
      "POST", "/api/v1/register",
      {{"Content-Type", "application/x-www-form-urlencoded"}, {"X-Forwarded-For", "198.51.100.23"}},
      http::encodeValues(form));
  ASSERT_EQ(parsed(registered).value("success", false), true) << registered.body;
  const std::vector<std::string> cookies = registered.headers.getAll("Set-Cookie");
  ASSERT_FALSE(cookies.empty());
  for (const std::string& cookie : cookies) {
    EXPECT_NE(cookie.find("; Secure"), std::string::npos) << cookie;
  }
  EXPECT_EQ(row("SELECT reg_ip FROM nb_users WHERE username = 'proxied'").value("reg_ip", ""),
            "198.51.100.23");

  // Straight to the server, without the proxy's word, the same request is plain http.
  HttpClient direct(port_);
  HttpResult captcha = direct.get("/api/v1/captcha/new?lang=en");
  for (const std::string& cookie : captcha.headers.getAll("Set-Cookie")) {
    EXPECT_EQ(cookie.find("; Secure"), std::string::npos) << cookie;
  }
  HttpResult forwarded = HttpClient(proxy_port_).get("/api/v1/captcha/new?lang=en");
  ASSERT_FALSE(forwarded.headers.getAll("Set-Cookie").empty()) << "the language cookie";
  EXPECT_NE(forwarded.header("Set-Cookie").find("; Secure"), std::string::npos);
}

}  // namespace
}  // namespace nb::journey
