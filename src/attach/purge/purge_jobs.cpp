// Purge jobs: queued in nb_purge_jobs, run one at a time in the background, in batches.
#include <fmt/format.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>
#include <unordered_set>
#include <utility>

#include "attach/purge/purge.h"
#include "attach/refs/refs_detail.h"
#include "attach/store/attach_rows.h"
#include "core/app/json_answer.h"
#include "core/config/config.h"
#include "core/guards/id_lists.h"
#include "core/i18n/i18n.h"
#include "core/moderation/mod_log.h"
#include "core/web/clock.h"
#include "core/web/text.h"
#include "platform/base/log.h"

namespace nb {
namespace {

constexpr int kChunkSize = 2000;
constexpr size_t kBatchSize = 20;
// The most attachments one request may choose for deletion for good.
constexpr size_t kMaxPurgeIDs = 100;

// Fixed texts the console shows (worded by the language packs); faults behind them are logged.
constexpr std::string_view kNotQueued = "清理任务未能加入队列，请稍后再试";
constexpr std::string_view kDatabaseNotReady = "数据库未就绪";
constexpr std::string_view kInterrupted = "进程中断，请重新提交清理任务";
// A job's end that could not be written (the database was away) is tried again this often, for
// a day at most; a new request of an administrator tries it at once.
constexpr int kSettlePauseMs = 5000;
constexpr int kSettleAttempts = 24 * 3600 * 1000 / kSettlePauseMs;

std::mutex flag_mu;
bool flag_held = false;

std::mutex runtime_mu;
PurgeRuntime& runtime() {
  static PurgeRuntime r;
  return r;
}

void spawn(std::function<void()> work) {
  std::function<void(std::function<void()>)> spawner;
  {
    std::lock_guard lock(runtime_mu);
    spawner = runtime().spawn;
  }
  if (spawner) return spawner(std::move(work));
  std::thread(std::move(work)).detach();
}

void pause(int ms) {
  std::function<void(int)> pauser;
  {
    std::lock_guard lock(runtime_mu);
    pauser = runtime().pause;
  }
  if (pauser) return pauser(ms);
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

Result<int64_t> insertJob(Database& db, int64_t admin, const std::string& type, int64_t days,
                          const std::vector<int64_t>& ids, const std::string& message, int64_t at) {
  Value payload = {{"days", days}, {"ids", ids}};
  return db.InsertPrepared(
      "INSERT INTO nb_purge_jobs (job_type, status, admin_id, payload_json, total, done, success, "
      "failed, last_error, message, created_at, updated_at) VALUES (?, 'queued', ?, ?, ?, 0, 0, 0, "
      "'', ?, ?, ?)",
      {type, admin, payload.dump(), static_cast<int64_t>(ids.size()), message, at, at});
}

// One administrator's check for a waiting job and the queuing of a new one happen under this
// lock, so two requests at once cannot both find the queue free.
std::mutex& enqueueMutex() {
  static std::mutex mu;
  return mu;
}

// Inserts one job per chunk; starts a run for the first.
EnqueueResult queueChunks(App& app, int64_t admin, const std::string& type, int64_t days,
                          const std::vector<std::vector<int64_t>>& chunks, size_t sum) {
  auto db = DB();
  if (!db) return {0, Error(std::string(kDatabaseNotReady))};
  const int64_t at = now();
  const size_t n = chunks.size();
  int64_t first = 0;
  // Every job of the request and its log line, or none of them.
  Error failed = db->WithTx([&](Tx&) -> Error {
    first = 0;
    for (size_t i = 0; i < n; ++i) {
      std::string message;
      if (type == "attach_ids") {
        message = n == 1 ? "彻底删除附件"
                         : fmt::format("彻底删除附件（第 {}/{} 批，共 {} 个）", i + 1, n, sum);
      } else {
        message = n == 1 ? fmt::format("清理 {} 天前回收站", days)
                         : fmt::format("清理 {} 天前回收站（第 {}/{} 批）", days, i + 1, n);
      }
      auto id = insertJob(*db, admin, type, days, chunks[i], message, at);
      if (!id) return id.error();
      if (first == 0) first = *id;
      if (Error error = modLog(app, admin, "attach_purge_enqueue", "attach", *id, message)) {
        return error;
      }
    }
    return {};
  });
  if (failed) {
    logf("[attach-purge] jobs not queued: {}", failed.message());
    return {0, Error(std::string(kNotQueued))};
  }
  spawn([&app, first] { runAttachPurgeJob(app, first); });
  return {first, {}};
}

bool debugOn() {
  ConfigPtr cfg = config::Get();
  return cfg && cfg->App.Debug();
}

struct Progress {
  int64_t done = 0, success = 0, failed = 0, skipped = 0;
  // The ids counted failed, until they are counted again from the rows still there: a delete
  // whose answer was lost may have committed.
  std::vector<int64_t> failed_ids{};
};

// What the console shows of the job's failures: how many, and where they are. The faults
// themselves go to the log, never to the operator.
std::string failureNote(const Progress& p) {
  if (p.failed < 1) return "";
  return fmt::format("{} 个附件未能删除，仍留在回收站，下次清空时再删除", p.failed);
}

// The job's note as the console shows it, in the answer's language. Jobs of older releases
// stored a row's fault itself; those show the count of failures instead.
std::string shownNote(const Row& job) {
  std::string note = AsString(Col(job, "last_error"));
  if (note.starts_with("id=") || note.starts_with("panic id=")) {
    note = failureNote(Progress{.failed = AsInt64(Col(job, "failed"))});
  }
  return answerWorded(note);
}

// The figures of a text, in order.
std::vector<int64_t> figuresOf(const std::string& text) {
  std::vector<int64_t> figures;
  for (size_t at = 0; at < text.size();) {
    if (!std::isdigit(static_cast<unsigned char>(text[at]))) {
      ++at;
      continue;
    }
    int64_t n = 0;
    for (; at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])); ++at) {
      n = n * 10 + (text[at] - '0');
    }
    figures.push_back(n);
  }
  return figures;
}

// How a job came out, as its title says it.
enum class Outcome { kAsked, kAllDeleted, kSomeFailed, kAllFailed };

// A job still waiting or running is titled with what was asked; an ended one by what it did:
// nothing left undone, some of it left, or nothing deleted at all. A job a stop cut short left
// the rest of its attachments in the trash, so it is not titled as done.
Outcome outcomeOf(const Row& job) {
  const std::string status = AsString(Col(job, "status"));
  if (status != "done" && status != "failed") return Outcome::kAsked;
  const bool all_done = status == "done" && AsInt64(Col(job, "failed")) == 0;
  if (all_done) return Outcome::kAllDeleted;
  return AsInt64(Col(job, "success")) > 0 ? Outcome::kSomeFailed : Outcome::kAllFailed;
}

// The titles of an ended job of each kind, with and without its batch ("第 i/n 批").
struct TitleForms {
  std::string_view ids, ids_batch, days, days_batch;
};
const TitleForms& titleForms(Outcome outcome) {
  static constexpr TitleForms kAllDeleted{
      "已彻底删除所选附件", "已彻底删除所选附件（第 {}/{} 批，共 {} 个）", "已清理 {} 天前回收站",
      "已清理 {} 天前回收站（第 {}/{} 批）"};
  static constexpr TitleForms kSomeFailed{
      "所选附件未能全部彻底删除", "所选附件未能全部彻底删除（第 {}/{} 批，共 {} 个）",
      "{} 天前回收站未能全部清理", "{} 天前回收站未能全部清理（第 {}/{} 批）"};
  static constexpr TitleForms kAllFailed{
      "未能彻底删除附件", "未能彻底删除附件（第 {}/{} 批，共 {} 个）", "未能清理 {} 天前回收站",
      "未能清理 {} 天前回收站（第 {}/{} 批）"};
  if (outcome == Outcome::kAllDeleted) return kAllDeleted;
  return outcome == Outcome::kSomeFailed ? kSomeFailed : kAllFailed;
}

// The title of an ended job: its description (written when it was queued, with its days and
// batch) turned into what the job did.
std::string outcomeTitle(const std::string& type, const std::string& message, Outcome outcome) {
  const std::vector<int64_t> f = figuresOf(message);
  const TitleForms& forms = titleForms(outcome);
  if (type == "attach_ids") {
    if (f.size() == 3) return fmt::format(fmt::runtime(forms.ids_batch), f[0], f[1], f[2]);
    return std::string(forms.ids);
  }
  if (type == "attach_days" && f.size() == 3) {
    return fmt::format(fmt::runtime(forms.days_batch), f[0], f[1], f[2]);
  }
  if (type == "attach_days" && f.size() == 1) return fmt::format(fmt::runtime(forms.days), f[0]);
  return message;
}

// The job's title as the console shows it: while it waits or runs, the description written
// when it was queued, which says what was asked for; once it ended, what it did.
std::string shownTitle(const Row& job) {
  std::string title = AsString(Col(job, "message"));
  const Outcome outcome = outcomeOf(job);
  if (outcome != Outcome::kAsked && !title.empty()) {
    title = outcomeTitle(AsString(Col(job, "job_type")), title, outcome);
  }
  return answerWorded(title);
}

// The job's closing log line; rows brought back meanwhile are named when there were any.
std::string doneNote(const std::string& status, const Progress& p) {
  std::string note = fmt::format("status={} success={} failed={}", status, p.success, p.failed);
  if (p.skipped > 0) note += fmt::format(" skipped={}", p.skipped);
  return note;
}

void writeProgress(Database& db, int64_t job, const Progress& p) {
  (void)db.UpdatePrepared(
      "UPDATE nb_purge_jobs SET done = ?, success = ?, failed = ?, skipped = ?, last_error = ?, "
      "updated_at = ? WHERE id = ?",
      {p.done, p.success, p.failed, p.skipped, failureNote(p), now(), job});
}

// Test builds only (NIMBORA_TEST_HOOKS): while the file NIMBORA_TEST_PURGE_HOLD names exists, a
// job that has read a batch waits before deleting it, after writing "<that file>.reached", so
// that a test can act between the two. Removing the hold lets the job go on for good; removing
// only "<that file>.reached" lets it delete this batch and hold again after the next read. It
// waits a minute at most.
void holdAfterBatchReadForTesting() {
#ifdef NB_TEST_HOOKS
  const char* hold = std::getenv("NIMBORA_TEST_PURGE_HOLD");
  if (hold == nullptr || *hold == '\0' || !std::filesystem::exists(hold)) return;
  const std::string reached = std::string(hold) + ".reached";
  std::ofstream(reached) << "reached\n";
  const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (std::filesystem::exists(hold) && std::filesystem::exists(reached) &&
         std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
#endif
}

void purgeBatch(Database& db, const std::vector<int64_t>& batch, Progress& p) {
  detail::Placeholders marks = detail::int64Placeholders(batch);
  auto rows = db.GetAllPrepared(
      "SELECT * FROM nb_attachments WHERE status = 0 AND id IN (" + marks.marks + ")", marks.args);
  if (!rows) {
    // Nothing of the batch was deleted: it all stays in the trash.
    logf("[attach-purge] batch not read: {}", rows.error().message());
    p.failed += static_cast<int64_t>(batch.size());
    p.done += static_cast<int64_t>(batch.size());
    p.failed_ids.insert(p.failed_ids.end(), batch.begin(), batch.end());
    return;
  }
  holdAfterBatchReadForTesting();
  for (int64_t id : batch) {
    const Row* found = nullptr;
    for (const Row& row : *rows) {
      if (AsInt64(Col(row, "id")) == id) found = &row;
    }
    if (!found) {
      ++p.success;  // already purged, restored, or never in the trash
    } else {
      try {
        auto purged = purgeAttachRecord(*found, PurgeIf::kStillTrashed);  // logs its fault
        if (!purged) {
          ++p.failed;
          p.failed_ids.push_back(id);
        } else if (*purged) {
          ++p.success;
        } else {
          ++p.skipped;  // restored or uploaded again since the batch was read
        }
      } catch (const std::exception& e) {
        ++p.failed;
        p.failed_ids.push_back(id);
        logf("[attach-purge] row {}: {}", id, e.what());
      }
    }
    ++p.done;
  }
}

// A run's end as the job row and the moderation log are to hold it.
struct JobEnd {
  int64_t job_id = 0;
  int64_t admin = 0;
  std::vector<int64_t> ids;  // the ids the run was to purge
  Progress progress;
  std::string status;
  std::string note;        // what the console says of the end; by default, of its failures
  bool row_ended = false;  // the row holds the end; only its log line is still to be written
};

// How many of the ids have rows matching `where`.
Result<int64_t> countRows(Database& db, const std::vector<int64_t>& ids, std::string_view where) {
  int64_t found = 0;
  for (const auto& piece : detail::chunksOf(ids)) {
    detail::Placeholders marks = detail::int64Placeholders(piece);
    auto n = db.GetOnePrepared(fmt::format("SELECT COUNT(*) FROM nb_attachments WHERE {}id IN ({})",
                                           where, marks.marks),
                               marks.args);
    if (!n) return n.error();
    found += AsInt64(*n);
  }
  return found;
}

// A run that deleted nothing failed; one that deleted something is done, its failures noted.
std::string runStatus(const Progress& p) {
  return p.failed > 0 && p.success == 0 ? "failed" : "done";
}

// The ids counted failed are counted again from what is gone from the database: a delete whose
// connection was cut after its commit is gone though its answer never came. A run that was not
// cut short takes its status from the figures so counted.
Error recountFailed(Database& db, JobEnd& end) {
  Progress& p = end.progress;
  if (p.failed_ids.empty()) return {};
  auto present = countRows(db, p.failed_ids, "");
  if (!present) return present.error();
  const int64_t gone = static_cast<int64_t>(p.failed_ids.size()) - *present;
  p.failed -= gone;
  p.success += gone;
  p.failed_ids.clear();
  if (end.note.empty()) end.status = runStatus(p);
  return {};
}

// How many of the ids are still in the trash.
Result<int64_t> countLeftInTrash(Database& db, const std::vector<int64_t>& ids) {
  return countRows(db, ids, "status = 0 AND ");
}

Error writeEnd(Database& db, const JobEnd& end, int64_t left) {
  const Progress& p = end.progress;
  auto ended = db.UpdatePrepared(
      "UPDATE nb_purge_jobs SET status = ?, done = ?, success = ?, failed = ?, skipped = ?, "
      "left_in_trash = ?, last_error = ?, updated_at = ? WHERE id = ?",
      {end.status, p.done, p.success, p.failed, p.skipped, left,
       end.note.empty() ? failureNote(p) : end.note, now(), end.job_id});
  return ended ? Error() : ended.error();
}

Error logEnd(App& app, const JobEnd& end) {
  if (end.admin < 1) return {};
  return modLog(app, end.admin, "attach_purge_done", "attach", end.job_id,
                doneNote(end.status, end.progress));
}

// Writes the job's end with its log line, as one record when it can; when only the log line
// fails, the end is written alone (a job left "running" holds up the queue) and the log line
// stays to be written. True when nothing is left to write.
bool recordEnd(App& app, Database& db, JobEnd& end) {
  if (!end.row_ended) {
    if (recountFailed(db, end)) return false;
    auto left = countLeftInTrash(db, end.ids);
    if (!left) return false;
    Error failed = db.WithTx([&](Tx&) -> Error {
      if (Error error = writeEnd(db, end, *left)) return error;
      return logEnd(app, end);
    });
    if (!failed) return true;
    logf("[attach-purge] job {} end not recorded with its log line: {}", end.job_id,
         failed.message());
    if (writeEnd(db, end, *left)) return false;
    end.row_ended = true;
  }
  return !logEnd(app, end);
}

// What the database could not take when it was away: ends of jobs, and the start of the next
// queued job. One background task writes them once it answers again.
struct Unsettled {
  std::vector<JobEnd> ends;
  bool queue_stalled = false;  // the next queued job could not be looked up
  bool settler_running = false;
};
std::mutex unsettled_mu;
Unsettled unsettled;
// One settling pass at a time.
std::mutex settling_mu;

void settleOnce(App& app);

// Keeps what could not be written for the settler, starting it when it is not running.
void keepForLater(App& app, std::vector<JobEnd> ends, bool queue_stalled) {
  {
    std::lock_guard lock(unsettled_mu);
    for (JobEnd& end : ends) unsettled.ends.push_back(std::move(end));
    unsettled.queue_stalled |= queue_stalled;
    if (unsettled.settler_running || (unsettled.ends.empty() && !unsettled.queue_stalled)) {
      return;
    }
    unsettled.settler_running = true;
  }
  spawn([&app] {
    for (int attempt = 1;; ++attempt) {
      pause(kSettlePauseMs);
      settleOnce(app);
      std::lock_guard lock(unsettled_mu);
      const bool settled = unsettled.ends.empty() && !unsettled.queue_stalled;
      if (settled || attempt >= kSettleAttempts) {
        if (!settled) logf("[attach-purge] gave up writing {} job ends", unsettled.ends.size());
        unsettled.settler_running = false;
        return;
      }
    }
  });
}

// Looks up the oldest queued job and starts it unless a job is running. False when the database
// could not say.
bool startNextQueued(App& app) {
  auto db = DB();
  if (!db) return true;
  auto running = db->GetOnePrepared("SELECT id FROM nb_purge_jobs WHERE status = 'running'");
  if (!running) return false;
  if (!running->is_null()) return true;
  auto next = db->GetOnePrepared(
      "SELECT id FROM nb_purge_jobs WHERE status = 'queued' ORDER BY id");
  if (!next) return false;
  const int64_t id = AsInt64(*next);
  if (id > 0) spawn([&app, id] { runAttachPurgeJob(app, id); });
  return true;
}

void settleOnce(App& app) {
  std::unique_lock pass(settling_mu, std::try_to_lock);
  if (!pass.owns_lock()) return;  // another pass is at it
  std::vector<JobEnd> ends;
  bool stalled = false;
  {
    std::lock_guard lock(unsettled_mu);
    ends.swap(unsettled.ends);
    stalled = std::exchange(unsettled.queue_stalled, false);
  }
  auto db = DB();
  std::vector<JobEnd> left;
  for (JobEnd& end : ends) {
    if (db && recordEnd(app, *db, end)) {
      logf("[attach-purge] job {} end recorded once the database answered", end.job_id);
    } else {
      left.push_back(std::move(end));
    }
  }
  const bool ended_some = left.size() < ends.size();
  if (left.empty() && (stalled || ended_some)) stalled = !startNextQueued(app);
  keepForLater(app, std::move(left), stalled);
}

bool anythingUnsettled() {
  std::lock_guard lock(unsettled_mu);
  return !unsettled.ends.empty() || unsettled.queue_stalled;
}

// The attachment ids a job was queued with.
std::vector<int64_t> payloadIDs(const Row& job) {
  std::vector<int64_t> ids;
  Value payload = Value::parse(AsString(Col(job, "payload_json")), nullptr, false);
  if (payload.is_object() && payload.contains("ids") && payload["ids"].is_array()) {
    for (const Value& v : payload["ids"]) {
      if (v.is_number_integer()) ids.push_back(v.get<int64_t>());
    }
  }
  return ids;
}

void workThroughJob(App& app, Database& db, int64_t job_id) {
  auto job = db.GetRowPrepared("SELECT * FROM nb_purge_jobs WHERE id = ?", {job_id});
  if (!job || !job->has_value()) return;
  const Row& row = **job;
  const std::string status = AsString(Col(row, "status"));
  if (status != "queued" && status != "running") return;
  (void)db.UpdatePrepared("UPDATE nb_purge_jobs SET status = 'running', updated_at = ? WHERE id = ?",
                          {now(), job_id});
  std::vector<int64_t> ids = payloadIDs(row);
  const int64_t total = AsInt64(Col(row, "total"));
  const int64_t limit = total > 0 ? total : static_cast<int64_t>(ids.size());
  Progress p;
  size_t next = 0;
  while (p.done < limit && next < ids.size()) {
    std::vector<int64_t> batch;
    while (batch.size() < kBatchSize && next < ids.size() &&
           p.done + static_cast<int64_t>(batch.size()) < limit) {
      batch.push_back(ids[next++]);
    }
    purgeBatch(db, batch, p);
    writeProgress(db, job_id, p);
    if (next < ids.size() && p.done < limit) pause(300);
  }
  ids.resize(next);
  JobEnd end{.job_id = job_id,
             .admin = AsInt64(Col(row, "admin_id")),
             .ids = std::move(ids),
             .progress = p,
             .status = runStatus(p),
             .note = {}};
  if (recordEnd(app, db, end)) return;
  // A job left "running" would hold up the queue: it is ended once the database answers.
  logf("[attach-purge] job {} end not recorded yet; writing it once the database answers", job_id);
  keepForLater(app, {std::move(end)}, false);
}

// A job whose end waits for the database is ended before a request is judged by it.
void settleBeforeQueuing(App& app) {
  if (anythingUnsettled()) settleOnce(app);
}

// The figures a job writes cover whole batches only: a stop inside a batch leaves the rows that
// batch deleted uncounted. They are counted from what is gone of the ids after the written ones
// (an id gone before the job reached it counts as deleted, as the run itself counts it).
void countDeletedAfterLastProgress(Database& db, JobEnd& end) {
  Progress& p = end.progress;
  if (p.done < 0 || p.done >= static_cast<int64_t>(end.ids.size())) return;
  const std::vector<int64_t> rest(end.ids.begin() + p.done, end.ids.end());
  auto present = countRows(db, rest, "");
  if (!present) return;  // the figures written stand
  const int64_t gone = static_cast<int64_t>(rest.size()) - *present;
  p.success += gone;
  p.done += gone;
}

}  // namespace

void setPurgeRuntimeForTesting(PurgeRuntime r) {
  {
    std::lock_guard lock(runtime_mu);
    runtime() = std::move(r);
  }
  std::lock_guard lock(unsettled_mu);
  unsettled = Unsettled();
}

bool tryLockAttachPhysical() {
  std::lock_guard lock(flag_mu);
  if (flag_held) return false;
  flag_held = true;
  return true;
}
void unlockAttachPhysical() {
  std::lock_guard lock(flag_mu);
  flag_held = false;
}
bool attachPhysicalBusy() {
  std::lock_guard lock(flag_mu);
  return flag_held;
}

void FailStaleAttachPurgeJobs(App& app) {
  auto db = DB();
  if (!db) return;
  auto running = db->GetAllPrepared("SELECT * FROM nb_purge_jobs WHERE status = 'running' ORDER BY id");
  if (!running) {
    logf("[attach-purge] jobs left running not read: {}", running.error().message());
    return;
  }
  // Each ends as a run that failed ends: how many of its attachments stay in the trash, and its
  // end line in the moderation log, with the figures it had written before the stop.
  int64_t ended = 0;
  for (const Row& row : *running) {
    JobEnd end{.job_id = AsInt64(Col(row, "id")),
               .admin = AsInt64(Col(row, "admin_id")),
               .ids = payloadIDs(row),
               .progress = {.done = AsInt64(Col(row, "done")),
                            .success = AsInt64(Col(row, "success")),
                            .failed = AsInt64(Col(row, "failed")),
                            .skipped = AsInt64(Col(row, "skipped"))},
               .status = "failed",
               .note = std::string(kInterrupted)};
    countDeletedAfterLastProgress(*db, end);
    if (recordEnd(app, *db, end)) {
      ++ended;
    } else {
      logf("[attach-purge] job {} left running; ending it once the database answers", end.job_id);
      keepForLater(app, {std::move(end)}, false);
    }
  }
  if (ended > 0 && debugOn()) logf("[attach-purge] marked {} running jobs as failed", ended);
}

int64_t adminHasAttachPurgeJob(int64_t admin_id) {
  auto db = DB();
  if (!db || admin_id <= 0) return 0;
  auto id = db->GetOnePrepared(
      "SELECT id FROM nb_purge_jobs WHERE admin_id = ? AND status IN ('queued', 'running') "
      "ORDER BY id",
      {admin_id});
  return id ? AsInt64(*id) : 0;
}

std::vector<std::vector<int64_t>> chunkAttachPurgeIDs(const std::vector<int64_t>& ids, int size) {
  if (size < 1) size = kChunkSize;
  std::vector<int64_t> kept;
  std::unordered_set<int64_t> seen;
  for (int64_t id : ids) {
    if (id > 0 && seen.insert(id).second) kept.push_back(id);
  }
  std::vector<std::vector<int64_t>> chunks;
  for (size_t i = 0; i < kept.size(); i += static_cast<size_t>(size)) {
    chunks.emplace_back(kept.begin() + static_cast<ptrdiff_t>(i),
                        kept.begin() + static_cast<ptrdiff_t>(std::min(kept.size(), i + size)));
  }
  return chunks;
}

EnqueueResult enqueueAttachIDsPurge(App& app, int64_t admin_id, const std::vector<int64_t>& ids) {
  if (admin_id <= 0) return {0, Error("缺少管理员身份")};
  settleBeforeQueuing(app);
  std::lock_guard queue_lock(enqueueMutex());
  if (int64_t busy = adminHasAttachPurgeJob(admin_id)) {
    return {busy, Error(fmt::format("您已有清理任务进行中（#{}），请等待完成后再试", busy))};
  }
  auto chunks = chunkAttachPurgeIDs(ids, kChunkSize);
  if (chunks.empty()) return {0, Error("没有可删除的附件")};
  size_t sum = 0;
  for (const auto& chunk : chunks) sum += chunk.size();
  return queueChunks(app, admin_id, "attach_ids", 0, chunks, sum);
}

EnqueueResult enqueueAttachDaysPurge(App& app, int64_t admin_id, int64_t days) {
  if (admin_id <= 0) return {0, Error("缺少管理员身份")};
  settleBeforeQueuing(app);
  std::lock_guard queue_lock(enqueueMutex());
  if (int64_t busy = adminHasAttachPurgeJob(admin_id)) {
    return {busy, Error(fmt::format("您已有清理任务进行中（#{}），请等待完成后再试", busy))};
  }
  if (days < 1) days = 30;
  if (days > 3650) days = 3650;
  auto db = DB();
  if (!db) return {0, Error(std::string(kDatabaseNotReady))};
  const int64_t cutoff = now() - days * 86400;
  auto rows = db->GetAllPrepared(
      "SELECT id FROM nb_attachments WHERE status = 0 AND ((deleted_at > 0 AND deleted_at <= ?) "
      "OR (deleted_at = 0 AND updated_at <= ?)) ORDER BY id",
      {cutoff, cutoff});
  if (!rows) {
    logf("[attach-purge] trash not read: {}", rows.error().message());
    return {0, Error(std::string(kNotQueued))};
  }
  std::vector<int64_t> ids;
  for (const Row& row : *rows) ids.push_back(AsInt64(Col(row, "id")));
  auto chunks = chunkAttachPurgeIDs(ids, kChunkSize);
  if (chunks.empty()) return {0, Error("没有符合条件的回收站附件")};
  return queueChunks(app, admin_id, "attach_days", days, chunks, ids.size());
}

void tryStartNextAttachPurge(App& app) {
  if (!startNextQueued(app)) keepForLater(app, {}, true);
}

void runAttachPurgeJob(App& app, int64_t job_id) {
  if (!tryLockAttachPhysical()) return;  // the holder starts the queue when it is done
  try {
    if (auto db = DB()) workThroughJob(app, *db, job_id);
  } catch (const std::exception& e) {
    logf("[attach-purge] job {}: {}", job_id, e.what());
  }
  unlockAttachPhysical();
  tryStartNextAttachPurge(app);
}

void apiAdminAttachPurge(App& app, http::Request& req, http::Response& res, const Session& admin) {
  const int64_t days = [&] {
    try {
      return static_cast<int64_t>(std::stoll(trim(req.FormValue("days"))));
    } catch (...) {
      return int64_t{0};
    }
  }();
  // A longer list is refused whole rather than cut: an answer of success would leave the rest
  // of the chosen attachments in the trash without a word.
  if (parseIDListUpTo(req, kMaxPurgeIDs + 1).size() > kMaxPurgeIDs) {
    return jsonErr(res, 400, TLang(ResolveLanguage(req), "api.attach_purge_too_many"));
  }
  std::vector<int64_t> ids = adminBatchIDs(req);
  EnqueueResult queued = ids.empty() ? enqueueAttachDaysPurge(app, admin.UserID, days)
                                     : enqueueAttachIDsPurge(app, admin.UserID, ids);
  if (queued.error) {
    return jsonErrData(res, queued.job_id < 1 ? 400 : 409, queued.error.message(),
                       Value{{"job_id", queued.job_id}});
  }
  jsonOK(res, Value{{"job_id", queued.job_id}}, TLang(ResolveLanguage(req), "api.t049"));
}

void apiAdminAttachPurgeStatus(App&, http::Request& req, http::Response& res,
                               const Session& admin) {
  auto asInt = [](const std::string& text) -> int64_t {
    try {
      return std::stoll(trim(text));
    } catch (...) {
      return 0;
    }
  };
  int64_t job = asInt(req.FormValue("job_id"));
  if (job < 1) job = asInt(req.queryValue("job_id"));
  // The page asks for the latest job as well, so that the outcome of one that ended stays in
  // view until the next starts.
  const bool latest = req.queryValue("latest") == "1" || req.FormValue("latest") == "1";
  auto db = DB();
  std::optional<Row> row;
  if (db) {
    auto found = job < 1 ? db->GetRowPrepared(
                               "SELECT * FROM nb_purge_jobs WHERE admin_id = ? AND status IN "
                               "('queued', 'running') ORDER BY id",
                               {admin.UserID})
                         : db->GetRowPrepared("SELECT * FROM nb_purge_jobs WHERE id = ?", {job});
    if (found && found->has_value()) row = **found;
    if (!row && job < 1 && latest) {
      found = db->GetRowPrepared(
          "SELECT * FROM nb_purge_jobs WHERE admin_id = ? ORDER BY id DESC LIMIT 1",
          {admin.UserID});
      if (found && found->has_value()) row = **found;
    }
  }
  if (!row) return jsonOK(res, Value{{"active", false}}, TLang(ResolveLanguage(req), "api.t050"));
  const std::string status = AsString(Col(*row, "status"));
  const int64_t total = AsInt64(Col(*row, "total"));
  const int64_t done = AsInt64(Col(*row, "done"));
  jsonOK(res,
         Value{{"active", status == "queued" || status == "running"},
               {"job_id", AsInt64(Col(*row, "id"))},
               {"job_type", AsString(Col(*row, "job_type"))},
               {"status", status},
               {"total", total},
               {"done", done},
               {"success", AsInt64(Col(*row, "success"))},
               {"failed", AsInt64(Col(*row, "failed"))},
               {"skipped", AsInt64(Col(*row, "skipped"))},
               {"left_in_trash", AsInt64(Col(*row, "left_in_trash"))},
               {"percent", total < 1 ? 0 : std::min<int64_t>(100, done * 100 / total)},
               {"last_error", shownNote(*row)},
               {"message", shownTitle(*row)},
               {"busy_lock", attachPhysicalBusy()}},
         "");
}

}  // namespace nb
