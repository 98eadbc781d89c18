// The settings cache over nb_settings: defaults, loading once, writes through the cache and
// loads that fail.
#include "core/db/settings.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "core/db/database.h"
#include "platform/mysql/pool.h"
#include "tests/support/test_db.h"

namespace nb {
namespace {

using namespace std::chrono_literals;

// The real database, with its table loads counted, failed on demand or held at a gate.
class ObservedDatabase final : public Database {
 public:
  explicit ObservedDatabase(std::shared_ptr<Database> inner) : inner_(std::move(inner)) {}

  std::atomic<int> loads{0};
  std::atomic<int> failures_left{0};
  // Set it before the reader threads start: it is a plain member without a lock. The shared form
  // lets several loads wait on the same promise.
  std::shared_future<void> gate;  // when valid, loads wait for it

  Result<Rows> GetAllPrepared(const std::string& sql, const Args& args) override {
    // Counted before the gate and the failure check, so a load that is still held or is about to
    // fail already shows in loads. ConcurrentFirstReadsLoadOnce relies on this to learn that a
    // load has begun.
    ++loads;
    if (gate.valid()) gate.wait();
    if (failures_left > 0) {
      --failures_left;
      return Error("Error 2013 (HY000): Lost connection to server during query");
    }
    return inner_->GetAllPrepared(sql, args);
  }
  // From here on calls pass straight through uncounted, so loads stays a measure of GetAllPrepared
  // alone and writes do not disturb it.
  Error Close() override { return inner_->Close(); }
  Result<int64_t> DeletePrepared(const std::string& s, const Args& a) override {
    return inner_->DeletePrepared(s, a);
  }
  Error ExecSQL(const std::string& s, const Args& a) override { return inner_->ExecSQL(s, a); }
  mysql::Pool& GetDB() override { return inner_->GetDB(); }
  Result<Value> GetOnePrepared(const std::string& s, const Args& a) override {
    return inner_->GetOnePrepared(s, a);
  }
  Result<std::optional<Row>> GetRowPrepared(const std::string& s, const Args& a) override {
    return inner_->GetRowPrepared(s, a);
  }
  Result<int64_t> InsertPrepared(const std::string& s, const Args& a) override {
    return inner_->InsertPrepared(s, a);
  }
  const std::string& Prefix() const override { return inner_->Prefix(); }
  Result<int64_t> UpdatePrepared(const std::string& s, const Args& a) override {
    return inner_->UpdatePrepared(s, a);
  }
  Error WithTx(const std::function<Error(Tx&)>& body) override { return inner_->WithTx(body); }

 private:
  std::shared_ptr<Database> inner_;
};

class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // An Error tests true when it holds a failure, so ASSERT_FALSE here means the script ran. The
    // rows give one case each: a plain value, an empty value, an empty key and a NULL value.
    ASSERT_FALSE(db_.RunSQL(R"(
        CREATE TABLE nb_settings (k VARCHAR(64) NOT NULL PRIMARY KEY, v MEDIUMTEXT NULL);
        INSERT INTO nb_settings VALUES ('site_name', 'Harbour'), ('hot_refresh_interval_sec', ''),
          ('', 'orphan'), ('keywords', NULL);
    )"));
    ASSERT_FALSE(db_.Init());
    // Init has to come first, because DB() must already return the real database for the wrapper
    // to hold. Swapping the wrapper in afterwards sends the settings code through the counter.
    observed_ = std::make_shared<ObservedDatabase>(DB());
    SetDBForTesting(observed_);
  }
  // Takes the wrapper out of the global place before the members it depends on are destroyed.
  void TearDown() override { SetDBForTesting(nullptr); }

  testing::TestDatabase db_;
  std::shared_ptr<ObservedDatabase> observed_;
};

// GetSetting falls back to the default both for a missing key and for a stored empty or NULL
// value, while GetSettingRaw gives an empty string. Seven reads cost one load, so a key that is
// not found does not trigger another.
TEST_F(SettingsTest, ValuesAndDefaults) {
  EXPECT_EQ(GetSetting("site_name", "nimbora"), "Harbour");
  EXPECT_EQ(GetSetting("hot_refresh_interval_sec", "60"), "60");  // stored empty
  EXPECT_EQ(GetSettingRaw("hot_refresh_interval_sec"), "");
  EXPECT_EQ(GetSetting("keywords", "k"), "k");  // NULL reads as empty
  EXPECT_EQ(GetSetting("register_open", "0"), "0");
  EXPECT_EQ(GetSettingRaw("register_open"), "");
  EXPECT_EQ(GetSettingRaw(""), "");  // the row with an empty key was left out
  EXPECT_EQ(observed_->loads, 1);
}

TEST_F(SettingsTest, OutsideWritesHiddenUntilInvalidated) {
  EXPECT_EQ(GetSetting("site_name", ""), "Harbour");
  // Written through db_ and not UpsertSetting, so the cache hears nothing of it and the next read
  // still gives Harbour.
  ASSERT_FALSE(db_.Exec("UPDATE nb_settings SET v = 'Quay' WHERE k = 'site_name'"));
  EXPECT_EQ(GetSetting("site_name", ""), "Harbour");
  InvalidateSettingsCache();
  EXPECT_EQ(GetSetting("site_name", ""), "Quay");
  EXPECT_EQ(observed_->loads, 2);
}

TEST_F(SettingsTest, UpsertWritesTableThenCache) {
  EXPECT_EQ(GetSetting("ui_theme", "ink_teal"), "ink_teal");
  ASSERT_FALSE(UpsertSetting("ui_theme", "dusk"));
  // A long value, read back by size after the cache is dropped, so a cut on the way to the table
  // or back would show.
  ASSERT_FALSE(UpsertSetting("site_name", std::string(40000, 'n')));
  std::string seen_elsewhere;
  // Reading from a second thread shows that the cache is shared by threads. The join comes before
  // seen_elsewhere is checked, so the two threads never touch it at once.
  std::thread([&] { seen_elsewhere = GetSetting("ui_theme", "ink_teal"); }).join();
  EXPECT_EQ(seen_elsewhere, "dusk");
  EXPECT_EQ(observed_->loads, 1);  // no second load

  // Forces the next reads to go to the table, which proves that the upserts were stored there and
  // not just cached.
  InvalidateSettingsCache();
  EXPECT_EQ(GetSetting("ui_theme", ""), "dusk");
  EXPECT_EQ(GetSetting("site_name", "").size(), 40000u);
}

// An upsert into an empty cache must not leave a cache holding that one key: site_name would then
// look missing and read as empty. Zero loads after the write, then both values found, rules that
// out.
TEST_F(SettingsTest, UpsertBeforeTheFirstLoadLeavesTheCacheToLoad) {
  ASSERT_FALSE(UpsertSetting("register_open", "1"));
  EXPECT_EQ(observed_->loads, 0);
  EXPECT_EQ(GetSetting("register_open", "0"), "1");
  EXPECT_EQ(GetSetting("site_name", ""), "Harbour");
}

TEST_F(SettingsTest, FailedUpsertChangesNothing) {
  EXPECT_EQ(GetSetting("site_name", ""), "Harbour");
  // Makes the table write fail while the cache is still filled. The old value must survive, so the
  // cache may change only once the write has succeeded.
  ASSERT_FALSE(db_.Exec("DROP TABLE nb_settings"));
  EXPECT_TRUE(UpsertSetting("site_name", "Quay"));
  EXPECT_EQ(GetSetting("site_name", ""), "Harbour");
}

TEST_F(SettingsTest, ConcurrentFirstReadsLoadOnce) {
  std::promise<void> open_gate;
  observed_->gate = open_gate.get_future().share();
  std::vector<std::future<std::string>> readers;
  for (int i = 0; i < 12; ++i) {
    // The async policy gives each reader its own thread; a deferred one would not run until get(),
    // and the wait for the first load below could spin forever.
    readers.push_back(std::async(std::launch::async, [] { return GetSetting("site_name", "-"); }));
  }
  while (observed_->loads == 0) std::this_thread::sleep_for(1ms);
  // The result does not hang on this pause: a reader that arrives late finds the filled cache and
  // still adds no load.
  std::this_thread::sleep_for(20ms);  // let the other readers queue up behind the load
  open_gate.set_value();
  for (auto& reader : readers) EXPECT_EQ(reader.get(), "Harbour");
  EXPECT_EQ(observed_->loads, 1);
}

TEST_F(SettingsTest, FailedLoadGivesDefaultsAndIsTriedAgain) {
  // One failure: the first read loads, fails and returns the default; the second loads again and
  // succeeds; the third is served from the cache. That makes two loads, and shows that a failure
  // is not remembered as an empty table.
  observed_->failures_left = 1;
  EXPECT_EQ(GetSetting("site_name", "nimbora"), "nimbora");
  EXPECT_EQ(GetSetting("site_name", "nimbora"), "Harbour");
  EXPECT_EQ(GetSetting("site_name", "nimbora"), "Harbour");
  EXPECT_EQ(observed_->loads, 2);
}

TEST(SettingsWithoutDatabaseTest, DefaultsAndNotReady) {
  SetDBForTesting(nullptr);
  InvalidateSettingsCache();
  EXPECT_EQ(GetSetting("site_name", "nimbora"), "nimbora");
  EXPECT_EQ(GetSettingRaw("site_name"), "");
  EXPECT_EQ(UpsertSetting("site_name", "x").message(), "database not ready");
}

TEST(SettingsWithoutDatabaseTest, DatabaseOpenedLaterIsRead) {
  testing::TestDatabase db;
  ASSERT_FALSE(
      db.RunSQL("CREATE TABLE nb_settings (k VARCHAR(64) PRIMARY KEY, v TEXT);"
                "INSERT INTO nb_settings VALUES ('site_name', 'Harbour')"));
  SetDBForTesting(nullptr);
  // No invalidation call stands between this read and the one after Init, so a default given
  // without a database must not stick as a cached answer.
  EXPECT_EQ(GetSetting("site_name", "nimbora"), "nimbora");
  ASSERT_FALSE(db.Init());
  EXPECT_EQ(GetSetting("site_name", "nimbora"), "Harbour");
}

}  // namespace
}  // namespace nb
