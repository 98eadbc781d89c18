#include "server/startup.h"

#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <thread>
#include <string>
#include <vector>

#include "accounts/auth/auth.h"
#include "accounts/captcha/captcha.h"
#include "admin/audit/audit_log.h"
#include "admin/console/site_totals.h"
#include "attach/purge/purge.h"
#include "attach/refs/attach_refs.h"
#include "attach/store/driver.h"
#include "core/app/app.h"
#include "core/config/config.h"
#include "core/db/database.h"
#include "core/db/settings.h"
#include "core/db/write_gate.h"
#include "core/guards/admin_identity.h"
#include "core/i18n/i18n.h"
#include "core/schema/migrations.h"
#include "core/schema/schema.h"
#include "core/web/assets.h"
#include "core/web/client_ip.h"
#include "core/web/product.h"
#include "core/web/text.h"
#include "distribution/dist.h"
#include "install/setup_token.h"
#include "ipgeo/geo.h"
#include "platform/base/log.h"
#include "platform/http/multipart.h"
#include "platform/http/server.h"
#include "posts/stickies/stickies.h"
#include "posts/workers/workers.h"
#include "server/body_limits.h"
#include "server/handlers.h"
#include "server/overload.h"
#include "site/ads/ads.h"
#include "site/page_data/page_data.h"
#include "site/thread/view_count.h"

namespace nb {
namespace {

constexpr const char* kVersion = "2.186.2";

std::string configPathFromArgs(int argc, char** argv) {
  if (argc > 1) {
    std::string arg = trim(argv[1]);
    if (!arg.empty()) return arg;
  }
  return "config.json";
}

constexpr int64_t kSchemaUpgradeIOTimeoutSec = 3600;

void startInstalledSite(const std::string& path) {
  auto cfg = config::Load(path);
  if (!cfg) fatalf("读取配置失败: {}", cfg.error().message());
  // Upgrading the schema may rebuild large tables, which takes longer than a request may wait
  // for the database: it runs on connections of its own without the requests' time-out.
  Config upgrading = **cfg;
  upgrading.Database.IOTimeoutSec = kSchemaUpgradeIOTimeoutSec;
  if (Error err = InitDB(upgrading)) fatalf("数据库失败: {}", err.message());
  logf("start: bringing the database schema up to date");
  const auto upgrade_started = std::chrono::steady_clock::now();
  EnsureSchema();
  logf("start: database schema up to date ({} ms)",
       std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                             upgrade_started)
           .count());
  if (Error err = EnsureSchemaMigrationsReady()) {
    logf("warn: schema migrations ready: {}", err.message());
  }
  if (Error err = InitDB(**cfg)) fatalf("数据库失败: {}", err.message());
  BootstrapSiteLanguage();
  if (Error err = InitIPGeo("", (*cfg)->IPGeo.V4XdbPath, (*cfg)->IPGeo.V6XdbPath)) {
    logf("warn: ip2region 未加载（登录 IP 地点解析不可用）: {}", err.message());
  }
}

// The install API's writing steps require the token in this file; the log names the file only.
void prepareSetupToken() {
  auto token_file = PrepareInstallSetupToken();
  if (!token_file) {
    logf("[install] setup token could not be written ({}); the wizard cannot save settings",
         token_file.error().message());
    return;
  }
  logf("[install] setup token written to {} (readable by this account only); enter it on the "
       "wizard's first step",
       *token_file);
}

void startInstallMode(const std::string& path) {
  prepareSetupToken();
  auto cfg = config::Load(path);
  if (!cfg) {
    logf("未安装且配置不可用（{}），默认监听 :{}；请在浏览器打开 /install，安装向导会写入 config.json "
         "(not installed: open /install, the install wizard writes config.json)",
         cfg.error().message(), 8383);
    config::Set(std::make_shared<Config>());
    return;
  }
  logf("未安装，仅开放 /install（监听 {}:{}，可改 config.json → server.port 后重启）",
       (*cfg)->Server.Host, (*cfg)->Server.Port);
}

constexpr const char* kSpoolFolder = "cache/spool";

// Upload bodies are spooled into a folder of the site's own; what a crash left there goes.
void prepareSpoolFolder() {
  std::error_code ec;
  std::filesystem::create_directories(kSpoolFolder, ec);
  std::filesystem::permissions(kSpoolFolder, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::replace, ec);
  if (!std::filesystem::is_directory(kSpoolFolder)) {
    logf("warn: upload spool folder {} could not be made; using the system's temporary folder",
         kSpoolFolder);
    return;
  }
  http::setSpoolDirectory(std::filesystem::absolute(kSpoolFolder).string());
  if (size_t removed = http::removeAbandonedSpoolFiles()) {
    logf("upload spool: removed {} file(s) left by a stopped process", removed);
  }
}

sigset_t stopSignalSet() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  return set;
}

void blockStopSignals() {
  sigset_t set = stopSignalSet();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

// The window in which a body must keep bringing its minimum rate. Test builds only
// (NIMBORA_TEST_HOOKS): the environment variable NIMBORA_TEST_BODY_WINDOW_SEC, when set,
// shortens it.
int bodyWindowSec() {
#ifdef NB_TEST_HOOKS
  if (const char* env = std::getenv("NIMBORA_TEST_BODY_WINDOW_SEC"); env && *env) {
    return std::atoi(env);
  }
#endif
  return http::ServerOptions().body_window_sec;
}

std::chrono::milliseconds stopGrace(const Config& cfg) {
  const int64_t sec = cfg.Server.StopGraceSec > 0 ? cfg.Server.StopGraceSec : 10;
  return std::chrono::seconds(sec);
}

// The first SIGTERM or SIGINT stops the server gently: no new connections, the requests in
// flight finish (up to the grace time), idle connections close, and run() returns. A second
// one ends the process at once. run() returns only once the watcher has stopped the server,
// so the watcher is joined before the server goes away.
class StopSignals {
 public:
  StopSignals(http::Server& server, std::chrono::milliseconds grace)
      : watcher_([&server, grace] { watch(server, grace); }) {}
  ~StopSignals() { watcher_.join(); }
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

 private:
  static void watch(http::Server& server, std::chrono::milliseconds grace) {
    const sigset_t set = stopSignalSet();
    int signal_number = 0;
    if (sigwait(&set, &signal_number) != 0) return;
    logf("stopping on signal {}: finishing requests in flight (up to {} s); a second signal "
         "stops at once",
         signal_number, grace.count() / 1000);
    std::thread([set] {
      int again = 0;
      if (sigwait(&set, &again) != 0) return;
      logf("stopping at once on a second signal {}", again);
      std::_Exit(128 + again);
    }).detach();
    server.stopGracefully(grace);
  }

  std::thread watcher_;
};

}  // namespace

int runServer(int argc, char** argv) {
  // Before any thread starts, so that every thread inherits the mask and only the stop
  // watcher receives them.
  blockStopSignals();
  SetAppVersion(kVersion);
  config::SetOfficialBrand(GetProductCode(), GetBrandURL());
  std::string path = configPathFromArgs(argc, argv);
  StartCaptchaSweeper();
  prepareSpoolFolder();
  if (config::Installed()) {
    startInstalledSite(path);
  } else {
    startInstallMode(path);
  }

  auto app = NewApp(config::Get());
  if (!app) fatalf("初始化失败: {}", app.error().message());
  attachdrv::SetSettingGetter(GetSetting);
  attachdrv::InitBuiltin();
  installDistSettingsReader();
  installSitePageData();

  // Declared after the App, so the tasks are stopped and joined before it goes away.
  std::vector<std::unique_ptr<BackgroundTask>> background_tasks;
  if (config::Installed()) {
    // The background workers of an installed site; a new one starts here.
    FailStaleAttachPurgeJobs(**app);
    // Sites of an older release may have many members without look-alike keys: the server
    // answers while they are filled.
    background_tasks.push_back(StartNameSkeletonFill());
    background_tasks.push_back(StartPostImageCountFill());
    background_tasks.push_back(StartSiteTotalsCount());
    background_tasks.push_back(StartAttachOrphanGC(**app));
    background_tasks.push_back(StartStickyExpireWorker(**app));
    background_tasks.push_back(StartScheduledPublishWorker(**app));
    background_tasks.push_back(StartHotRefreshWorker(**app));
    background_tasks.push_back(StartPostViewWriter());
    background_tasks.push_back(StartAdCountWriter());
    ApplyAdminIdleFromSettings(**app);
    background_tasks.push_back(StartAdminLogRetention(std::chrono::hours(6)));
  }
  App& audited = **app;
  setAdminAudit([&audited](const http::Request& req, const std::string& username,
                           const std::string& act) { logAdminAct(audited, &req, username, act); });

  const Config& cfg = *(*app)->Cfg;
  if (Error err = SetTrustedProxies(cfg.Server.TrustedProxies)) {
    logf("warn: server.trusted_proxies: {}", err.message());
  }
  const uint64_t open_files = http::raiseOpenFileLimit();
  if (open_files < 4096) {
    logf("warn: only {} open files allowed (ulimit -n); idle connections are closed early to "
         "stay below it",
         open_files);
  }
  http::ServerOptions opts;
  opts.host = trim(cfg.Server.Host).empty() ? "0.0.0.0" : trim(cfg.Server.Host);
  opts.port = cfg.Server.Port <= 0 ? 8383 : static_cast<int>(cfg.Server.Port);
  opts.answers_inline = AnswersWithoutWaiting;
  // The largest upload the attachment settings allow, with room for the multipart framing;
  // the ceiling stays above the largest media limit those settings accept.
  opts.max_body_bytes = 80 * 1024 * 1024;
  App& app_ref = **app;
  opts.body_policy = [&app_ref](const http::RequestHead& head, bool may_block) {
    return RequestBodyPolicy(
        head, may_block, [] { return static_cast<uint64_t>(attachUploadBodyLimit()); },
        [&app_ref](const http::RequestHead& h, bool block) {
          return LiveSessionHolder(app_ref, h, block);
        });
  };
  opts.too_large_answer = TooLargeAnswer;
  opts.timeout_answer = TimeoutAnswer;
  opts.bad_body_answer = BadBodyAnswer;
  opts.body_window_sec = bodyWindowSec();
  opts.unlimited_client = ForwardsManyClients;
  opts.body_client = BodyClientOf;
  LoadAllLanguagePacks();  // the busy answer speaks every pack without loading one under load
  opts.busy_answer = BusyAnswer;
  // Half the request threads may wait on writes; the other half stays for the pages that
  // write nothing, whatever lock the database holds.
  setRequestWriteLimit(std::max<size_t>(1, http::workerThreadCount(opts) / 2));
  logf("{} 监听 {}:{} 版本 {}", GetProductDisplayName(), opts.host, opts.port, kVersion);

  http::Server server(opts, [&app_ref](http::Request& req, http::Response& res) {
    ServeHTTP(app_ref, req, res);
  });
  if (Error err = server.listen()) {
    logf("{}", err.message());
    return 1;
  }
  StopSignals stop_signals(server, stopGrace(cfg));
  server.run();
  return 0;
}

}  // namespace nb
