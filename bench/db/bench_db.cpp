// Point selects per second: GetRowPrepared (pool, prefix rewrite, counter, JSON rows) against
// raw Connector/C doing the same protocol work (prepare, bind, execute, fetch, close) on a
// connection of its own. Run with NB_TEST_MYSQL_HOST/PORT/USER/PASSWORD set.
//
// Round trips per second depend on the server and on what else the machine runs; the
// client_cpu_us counter (this process's CPU time per statement, all threads) is the cost of
// the client side alone and the steadier figure to compare.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <mysql.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "core/config/config.h"
#include "core/db/database.h"
#include "platform/mysql/connection.h"

namespace {

constexpr int kRows = 1000;
constexpr const char* kLayerQuery = "SELECT id, name, score FROM nb_items WHERE id = ?";
constexpr const char* kRawQuery = "SELECT id, name, score FROM nb_items WHERE id = ? LIMIT 1";

nb::Config benchConfig() {
  auto env = [](const char* name) {
    const char* v = std::getenv(name);
    if (!v) {
      std::cerr << name << " is not set\n";
      std::exit(2);
    }
    return std::string(v);
  };
  nb::Config cfg;
  cfg.Database.Host = env("NB_TEST_MYSQL_HOST");
  cfg.Database.Port = env("NB_TEST_MYSQL_PORT");
  cfg.Database.User = env("NB_TEST_MYSQL_USER");
  cfg.Database.Password = env("NB_TEST_MYSQL_PASSWORD");
  cfg.Database.Database = fmt::format("nbbench_{}", ::getpid());
  return cfg;
}

const nb::Config& config() {
  static const nb::Config cfg = benchConfig();
  return cfg;
}

nb::mysql::ConnectOptions serverOptions(bool with_database) {
  nb::mysql::ConnectOptions o;
  o.host = config().Database.Host;
  o.port = static_cast<unsigned>(std::stoul(config().Database.Port));
  o.user = config().Database.User;
  o.password = config().Database.Password;
  if (with_database) o.database = config().Database.Database;
  return o;
}

void check(const nb::Error& e, const char* what) {
  if (e) {
    std::cerr << what << ": " << e.message() << "\n";
    std::exit(1);
  }
}

void createDatabase() {
  auto admin = nb::mysql::Connection::open(serverOptions(false));
  if (!admin.ok()) check(admin.error(), "connect");
  const std::string& name = config().Database.Database;
  check((*admin)->exec(fmt::format("CREATE DATABASE `{}`", name)), "create database");
  auto conn = nb::mysql::Connection::open(serverOptions(true));
  check((*conn)->exec("CREATE TABLE nb_items (id INT PRIMARY KEY, name VARCHAR(40), score INT)"),
        "create table");
  for (int id = 1; id <= kRows; ++id) {
    check((*conn)->exec("INSERT INTO nb_items VALUES (?, ?, ?)",
                        {id, fmt::format("item {}", id), id * 3}),
          "insert");
  }
}

void dropDatabase() {
  auto admin = nb::mysql::Connection::open(serverOptions(false));
  if (admin.ok()) (*admin)->exec(fmt::format("DROP DATABASE `{}`", config().Database.Database));
}

double processCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Measures the whole process's CPU time across the timed loop. Every thread runs the same
// number of iterations, and the threads start and stop the loop together.
class ClientCpu {
 public:
  explicit ClientCpu(benchmark::State& state) : state_(state) {}
  void start() {
    if (state_.thread_index() == 0) started_ = processCpuSeconds();
  }
  void stop() {
    if (state_.thread_index() != 0) return;
    double statements = static_cast<double>(state_.iterations()) * state_.threads();
    state_.counters["client_cpu_us"] = (processCpuSeconds() - started_) * 1e6 / statements;
  }

 private:
  benchmark::State& state_;
  double started_ = 0;
};

void BM_GetRowPrepared(benchmark::State& state) {
  auto db = nb::DB();
  int id = static_cast<int>(state.thread_index()) * 37;
  ClientCpu cpu(state);
  cpu.start();
  for (auto _ : state) {
    id = id % kRows + 1;
    auto row = db->GetRowPrepared(kLayerQuery, {id});
    if (!row.ok() || !row->has_value()) state.SkipWithError("query failed");
    benchmark::DoNotOptimize(row);
  }
  cpu.stop();
  state.SetItemsProcessed(state.iterations());
}

// The same round trips with nothing of ours in between.
class RawPointSelect {
 public:
  RawPointSelect() {
    nb::mysql::ConnectOptions o = serverOptions(true);
    handle_ = mysql_init(nullptr);
    unsigned protocol = MYSQL_PROTOCOL_TCP;
    mysql_optionsv(handle_, MYSQL_OPT_PROTOCOL, &protocol);
    mysql_optionsv(handle_, MYSQL_SET_CHARSET_NAME, "utf8mb4");
    if (!mysql_real_connect(handle_, o.host.c_str(), o.user.c_str(), o.password.c_str(),
                            o.database.c_str(), o.port, nullptr, 0)) {
      std::cerr << mysql_error(handle_) << "\n";
      std::exit(1);
    }
  }
  ~RawPointSelect() { mysql_close(handle_); }

  bool run(int id) {
    MYSQL_STMT* stmt = mysql_stmt_init(handle_);
    bool ok = mysql_stmt_prepare(stmt, kRawQuery, std::strlen(kRawQuery)) == 0;
    long long key = id;
    MYSQL_BIND param{};
    param.buffer_type = MYSQL_TYPE_LONGLONG;
    param.buffer = &key;
    ok = ok && mysql_stmt_bind_param(stmt, &param) == 0 && mysql_stmt_execute(stmt) == 0;
    long long out_id = 0, score = 0;
    char name[256];
    unsigned long name_length = 0;
    my_bool nulls[3] = {0, 0, 0};
    MYSQL_BIND out[3]{};
    out[0].buffer_type = MYSQL_TYPE_LONGLONG;
    out[0].buffer = &out_id;
    out[0].is_null = &nulls[0];
    out[1].buffer_type = MYSQL_TYPE_STRING;
    out[1].buffer = name;
    out[1].buffer_length = sizeof name;
    out[1].length = &name_length;
    out[1].is_null = &nulls[1];
    out[2].buffer_type = MYSQL_TYPE_LONGLONG;
    out[2].buffer = &score;
    out[2].is_null = &nulls[2];
    ok = ok && mysql_stmt_bind_result(stmt, out) == 0;
    int rows = 0;
    while (ok && mysql_stmt_fetch(stmt) == 0) ++rows;
    mysql_stmt_close(stmt);
    return ok && rows == 1 && out_id == id;
  }

 private:
  MYSQL* handle_;
};

void BM_RawConnectorC(benchmark::State& state) {
  RawPointSelect raw;
  int id = static_cast<int>(state.thread_index()) * 37;
  ClientCpu cpu(state);
  cpu.start();
  for (auto _ : state) {
    id = id % kRows + 1;
    if (!raw.run(id)) state.SkipWithError("query failed");
  }
  cpu.stop();
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_RawConnectorC)->Threads(1)->Threads(16)->UseRealTime()->MinTime(3);
BENCHMARK(BM_GetRowPrepared)->Threads(1)->Threads(16)->UseRealTime()->MinTime(3);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  mysql_library_init(0, nullptr, nullptr);
  createDatabase();
  check(nb::InitDB(config()), "InitDB");
  benchmark::RunSpecifiedBenchmarks();
  nb::SetDBForTesting(nullptr);
  dropDatabase();
  benchmark::Shutdown();
  return 0;
}
