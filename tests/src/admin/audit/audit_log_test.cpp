// The console audit log on disk: what a line holds and never holds, reading past damaged
// lines, the attack marks and the retention of day files.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>

#include "admin/audit/audit_log.h"
#include "core/web/clock.h"
#include "platform/http/request.h"
#include "tests/support/server_process.h"

namespace nb {
namespace {

namespace fs = std::filesystem;
using nb::testing::readFile;

// Local midnight of a date, in the zone the test runs in (UTC, set below).
int64_t midnight(int year, int month, int day) {
  std::tm tm{};
  // The tm structure counts years from 1900 and months from 0, so December 2026 is stored as 126
  // and 11. A tm_isdst of -1 lets mktime work out summer time itself.
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_isdst = -1;
  return static_cast<int64_t>(std::mktime(&tm));
}

// Gives each test an empty log directory and a clock standing at noon on 13 December 2026, so
// records go to 2026-12-13.log unless the test moves the clock. Some tests write through
// WriteAdminLog and read the raw file; others plant a file by hand and read it back through the
// log's own reader.
class AuditLogTest : public ::testing::Test {
 protected:
  // The zone has to be fixed before any test calls midnight, since mktime and the names of the day
  // files depend on it.
  static void SetUpTestSuite() {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
  }
  void SetUp() override {
    // The process id keeps parallel runs apart. Tests of one process share the directory, so it is
    // emptied both before and after each.
    dir_ = fs::temp_directory_path() / ("nb-audit-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    setAdminLogDirForTesting(dir_.string());
    setClock(midnight(2026, 12, 13) + 12 * 3600);
  }
  void TearDown() override {
    // The installed clock reads clock_ through this fixture, so it must be taken out before the
    // fixture is destroyed.
    setClockForTesting(nullptr);
    setAdminLogDirForTesting("");
    fs::remove_all(dir_);
  }
  void setClock(int64_t t) {
    clock_ = t;
    // The function reads the member on each call and does not hold a copy of the time.
    setClockForTesting([this] { return clock_; });
  }
  std::string dayFile(const std::string& name) { return readFile(dir_ / name); }
  void writeDayFile(const std::string& name, const std::string& text) {
    // SetUp only removes the directory, so it may not exist yet.
    fs::create_directories(dir_);
    // The temporary stream closes at the end of the statement, so the text is on disk before
    // anything reads it. Binary mode keeps the line ends as given.
    std::ofstream(dir_ / name, std::ios::binary) << text;
  }

  static http::Request request(const std::string& query, const std::string& agent = "UA/1") {
    http::Request req;
    req.method = "POST";
    req.path = "/api/v1/admin/settings";
    req.raw_query = query;
    // The address comes with a port, which the log line must drop.
    req.remote_addr = "198.51.100.7:5000";
    req.headers.set("User-Agent", agent);
    return req;
  }

  fs::path dir_;
  int64_t clock_ = 0;
};

TEST_F(AuditLogTest, ALineHoldsTheRequestInFileOrderAndNoSecret) {
  // The names cover different spellings: a prefix as in old_password, capitals as in
  // Client_Secret, and an underscore written as %5F. Values are masked, but the names and the
  // harmless note stay exactly as they were sent.
  http::Request req = request(
      "q=1&password=hunter2&_csrf=tok123&api_token=tt99&Client_Secret=sh44&old_password=op55"
      "&new%5Fpassword=np66&note=%3Cb%3E");
  req.body = "password=body-secret";
  WriteAdminLog(&req, "  root  ", "api:settings");
  const std::string text = dayFile("2026-12-13.log");
  // The whole line is compared, so a new, missing or reordered key fails the test. The username is
  // trimmed, and nothing of the body appears.
  EXPECT_EQ(text,
            "{\"time\":\"2026-12-13 12:00:00\",\"ts\":" + std::to_string(clock_) +
                ",\"username\":\"root\",\"ip\":\"198.51.100.7\",\"act\":\"api:settings\","
                "\"method\":\"POST\",\"path\":\"/api/v1/admin/settings\",\"user_agent\":\"UA/1\","
                "\"query\":\"q=1&password=***&_csrf=***&api_token=***&Client_Secret=***"
                "&old_password=***&new%5Fpassword=***&note=%3Cb%3E\"}\n");
  for (const char* secret : {"hunter2", "tok123", "tt99", "sh44", "op55", "np66", "body-secret"}) {
    EXPECT_EQ(text.find(secret), std::string::npos) << secret;
  }
}

TEST_F(AuditLogTest, NamesAndAgentsAreCappedAndBlanksGetDefaults) {
  const std::string long_name = "x" + std::string(300, 'n');
  // 255 ASCII bytes, then a three-byte character that would cross the cap.
  const std::string agent = std::string(255, 'a') + "\xE4\xB8\xAD" + "tail";
  http::Request req = request("", agent);
  WriteAdminLog(&req, long_name, "view:x");
  // A null request is allowed: the record then has an empty address and path, and blank names get
  // their defaults.
  WriteAdminLog(nullptr, "   ", "  ");
  std::vector<AdminLogRecord> records = ReadAdminLogFile("2026-12-13.log", 0);
  ASSERT_EQ(records.size(), 2u);
  // Both records carry the same time, so they are told apart by their act and not by their
  // position.
  const AdminLogRecord& capped = records[0].act == "view:x" ? records[0] : records[1];
  const AdminLogRecord& blank = records[0].act == "view:x" ? records[1] : records[0];
  EXPECT_EQ(capped.username.size(), kAdminLogFieldMaxBytes);
  EXPECT_EQ(capped.user_agent, std::string(255, 'a'));
  EXPECT_EQ(blank.username, "guest");
  EXPECT_EQ(blank.act, "view");
  EXPECT_EQ(blank.ip, "");
  EXPECT_EQ(blank.path, "");
}

TEST_F(AuditLogTest, RecordsOnEachSideOfMidnightLandInTheirOwnDayFiles) {
  // The last second of the 13th; the next record comes one second later and must open a new file.
  setClock(midnight(2026, 12, 14) - 1);
  WriteAdminLog(nullptr, "a", "before");
  setClock(midnight(2026, 12, 14));
  WriteAdminLog(nullptr, "a", "after");
  EXPECT_NE(dayFile("2026-12-13.log").find("\"time\":\"2026-12-13 23:59:59\""), std::string::npos);
  EXPECT_NE(dayFile("2026-12-14.log").find("\"time\":\"2026-12-14 00:00:00\""), std::string::npos);
}

TEST_F(AuditLogTest, AReaderSkipsTornAndOverlongLinesAndKeepsReading) {
  auto line = [](int64_t ts, const std::string& act) {
    return "{\"time\":\"t\",\"ts\":" + std::to_string(ts) + ",\"username\":\"u\",\"act\":\"" + act +
           "\"}\n";
  };
  // Between good lines stand a torn one, one of 1.5 million characters, blank ones and plain text.
  // The last record has no line end and must still be read.
  writeDayFile("2026-12-13.log", line(10, "first") + "{\"time\":\"torn\",\"ts\":1" + "\n" +
                                     std::string(1500000, 'x') + "\n" + "\n   \n" +
                                     line(30, "third") + "not json\n" + line(20, "second") +
                                     "{\"act\":\"view:x\",\"is_suspicious\":true,\"ts\":5}");
  std::vector<AdminLogRecord> records = ReadAdminLogFile("2026-12-13.log", 0);
  std::vector<std::string> acts;
  for (const auto& r : records) acts.push_back(r.act);
  // Records come newest first by their ts: the file holds 10, 30, 20 and 5, the reader gives 30,
  // 20, 10 and 5.
  EXPECT_EQ(acts, (std::vector<std::string>{"third", "second", "first", "view:x"}));
  EXPECT_FALSE(records.back().is_suspicious);  // recomputed, not taken from the line
  // A limit of 2 returns two records, while 0 above returns all four.
  EXPECT_EQ(ReadAdminLogFile("2026-12-13.log", 2).size(), 2u);
  // The directory part is dropped from the name, so this reads the same file inside the log
  // directory.
  EXPECT_TRUE(ReadAdminLogFile("../2026-12-13.log", 0).size() == 4u);
  EXPECT_TRUE(ReadAdminLogFile("2026-12-12.log", 0).empty());
}

TEST_F(AuditLogTest, SuspiciousMarks) {
  struct Case {
    std::string act, path, query, agent;
    bool suspicious;
  };
  // Queries are tested as they stand, without decoding: "<script>" is marked and "%3Cscript%3E" is
  // not. Letter case does not matter for the agent, as SQLMap shows.
  const Case cases[] = {
      {"view:dashboard", "/admin", "", "Mozilla", false},
      {"login_failed", "/api/v1/admin/login", "", "Mozilla", true},
      {"api:group/delete", "/api/v1/admin/group/delete", "", "Mozilla", true},
      {"view:.git", "/admin/.git", "", "Mozilla", true},
      {"view:x", "/admin/x", "q=%3Cscript%3E", "Mozilla", false},
      {"view:x", "/admin/x", "q=<script>", "Mozilla", true},
      {"view:x", "/admin/x", "id=1 union select 2", "Mozilla", true},
      {"view:x", "/admin/x", "id=1%20union%20select", "Mozilla", false},
      {"view:x", "/admin/x", "", "SQLMap/1.5", true},
      {"view:x", "/admin/../etc", "", "Mozilla", true},
  };
  for (const Case& c : cases) {
    AdminLogRecord r;
    r.act = c.act;
    r.path = c.path;
    r.query = c.query;
    r.user_agent = c.agent;
    EXPECT_EQ(MarkAdminLogSuspicious(r), c.suspicious) << c.act << " " << c.path << " " << c.query;
  }
}

TEST_F(AuditLogTest, FileNamesOutsideTheDayPatternAreRefused) {
  // Blanks and everything up to the last slash or backslash are removed first; what is left must
  // match the day pattern exactly, with two-digit months and a lowercase ending. A refused name
  // gives an empty string.
  const std::pair<const char*, const char*> cases[] = {
      {"2026-01-05.log", "2026-01-05.log"}, {" ../2026-01-05.log ", "2026-01-05.log"},
      {"..\\2026-01-05.log", "2026-01-05.log"}, {"notes.txt", ""},
      {"2026-1-05.log", ""},                 {"2026-01-05.LOG", ""},
      {"2026-01-05.log.bak", ""},            {"", ""}};
  for (const auto& [in, out] : cases) EXPECT_EQ(SafeAdminLogFileName(in), out) << in;
}

TEST_F(AuditLogTest, RetentionKeepsFifteenDatesAndLeavesOtherFilesAlone) {
  for (const char* name : {"2026-11-27.log", "2026-11-28.log", "2026-11-29.log", "2026-12-13.log",
                           "Notes.LOG", "2026-02-30.log", "keep.txt"}) {
    writeDayFile(name, "{}\n");
  }
  // Fifteen dates counting today: 29 and 30 November plus 1 to 13 December.
  EXPECT_EQ(firstAdminLogDayToKeep(), midnight(2026, 11, 29));
  // Only the files of 27 and 28 November go. 2026-02-30.log fits the pattern but is no real date,
  // so it is kept.
  EXPECT_EQ(PruneAdminLogs(), 2);
  std::set<std::string> left;
  // A directory is read in no fixed order, so the names are collected in a set.
  for (const auto& entry : fs::directory_iterator(dir_)) left.insert(entry.path().filename());
  EXPECT_EQ(left, (std::set<std::string>{"2026-11-29.log", "2026-12-13.log", "Notes.LOG",
                                         "2026-02-30.log", "keep.txt"}));
  // Notes.LOG is listed (it ends in .log in any case) but can never be shown.
  bool listed = false;
  for (const AdminLogFileInfo& f : ListAdminLogFiles()) listed |= f.Name == "Notes.LOG";
  EXPECT_TRUE(listed);
  EXPECT_TRUE(ReadAdminLogFile("Notes.LOG", 0).empty());
}

TEST_F(AuditLogTest, TheRetentionTaskPrunesAtOnce) {
  writeDayFile("2026-01-01.log", "{}\n");
  {
    // The inner block ends the task's lifetime before TearDown removes the directory and the
    // clock.
    auto task = StartAdminLogRetention(std::chrono::seconds(0));
    // The file is removed in the background, so the test looks every 10 ms for at most about two
    // seconds and goes on as soon as it is gone.
    for (int i = 0; i < 200 && fs::exists(dir_ / "2026-01-01.log"); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  EXPECT_FALSE(fs::exists(dir_ / "2026-01-01.log"));
}

}  // namespace
}  // namespace nb
