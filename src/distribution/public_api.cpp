// The distribution endpoints page scripts call: the platform list and the status of the
// signed-in member's distributions of one of their own posts.
#include <string>
#include <unordered_set>

#include "core/app/json_answer.h"
#include "core/db/settings.h"
#include "core/guards/guards.h"
#include "core/web/input.h"
#include "distribution/dist.h"
#include "distribution/registry.h"

namespace nb {
namespace {

// These three answers go out with HTTP status 200 through distJSONErr; scripts tell them apart by
// error_code.
void answerNotFound(http::Response& res) { distJSONErr(res, "not_found", "not found"); }
void answerMethod(http::Response& res) { distJSONErr(res, "method_not_allowed", "method"); }
void answerServerError(http::Response& res) { distJSONErr(res, "server_error", "server error"); }

bool enabledOnSite(const dist::Platform& platform, const dist::DistConfig& cfg) {
  bool chosen = false;
  for (const std::string& id : cfg.Platforms) chosen = chosen || id == platform.ID;
  // Being chosen is not enough for tier "T3": such a platform stays off until HighRiskAck is set
  // as well.
  return chosen && (platform.Tier != "T3" || cfg.HighRiskAck);
}

// The post belongs to the member (any status); a post of someone else reads as missing.
Result<bool> ownsPost(Database& db, int64_t member_id, int64_t post_id) {
  auto owner = db.GetOnePrepared("SELECT user_id FROM nb_posts WHERE id = ?", {post_id});
  if (!owner) return owner.error();
  // A null owner and another member's id both give false; only a failed query is an error.
  return !owner->is_null() && AsInt64(*owner) == member_id;
}

// last_task and results of the member's newest task for the post; nothing added without one.
Error addLastTask(Database& db, int64_t member_id, int64_t post_id, Value& data) {
  // The highest id is taken as the newest task; filtering by user_id as well keeps out tasks other
  // members made for the post.
  auto task = db.GetRowPrepared(
      "SELECT id, created_at, mode FROM nb_dist_tasks WHERE user_id = ? AND post_id = ? "
      "ORDER BY id DESC LIMIT 1",
      {member_id, post_id});
  if (!task) return task.error();
  // Having no task is not a failure: the empty Error reads as success and data stays without both
  // keys.
  if (!*task) return {};
  const int64_t task_id = AsInt64(Col(**task, "id"));
  auto results = db.GetAllPrepared(
      "SELECT platform, status, remote_url, error_code, account_label, finished_at "
      "FROM nb_dist_results WHERE task_id = ? ORDER BY id",
      {task_id});
  if (!results) return results.error();
  int64_t ok = 0;
  // Every status other than "ok" ends up in platforms_fail: three rows with two "ok" give 2 and 1.
  // A platform without a result row is in neither count.
  for (const Row& row : *results) ok += AsString(Col(row, "status")) == "ok" ? 1 : 0;
  data["last_task"] = Value{{"id", task_id},
                            {"created_at", AsInt64(Col(**task, "created_at"))},
                            {"mode", AsString(Col(**task, "mode"))},
                            {"platforms_ok", ok},
                            {"platforms_fail", static_cast<int64_t>(results->size()) - ok}};
  // Moves the rows out, so the counts above have to be taken first.
  data["results"] = Value(std::move(*results));
  return {};
}

}  // namespace

void installDistSettingsReader() { dist::SetGetSettingFunc(GetSetting); }

void distJSONErr(http::Response& res, const std::string& code, const std::string& message) {
  // Failures carry status 200, so a script has to look at "success" and not at the HTTP status.
  res.send(200, "application/json; charset=utf-8",
           envelopeText(Value{{"error_code", code}, {"message", message}, {"success", false}}));
}

void routeDistAPI(App& app, http::Request& req, http::Response& res) {
  // Paths are compared exactly, so a trailing slash gives "not_found". The method is left to each
  // handler to check.
  if (req.path == "/api/v1/dist/platforms") return apiDistPlatforms(app, req, res);
  if (req.path == "/api/v1/dist/status") return apiDistStatus(app, req, res);
  answerNotFound(res);
}

void apiDistPlatforms(App&, http::Request& req, http::Response& res) {
  if (req.method != "GET") return answerMethod(res);
  // Loaded once per request, so every platform in the list is judged by the same settings.
  const dist::DistConfig cfg = dist::LoadConfig();
  Value platforms = Value::array();
  for (const dist::Platform& platform : dist::Registry()) {
    // Platforms that are switched off are listed too; the flag passed here tells them apart.
    platforms.push_back(dist::PublicMeta(enabledOnSite(platform, cfg), platform));
  }
  jsonOK(res, Value{{"default_mode", cfg.DefaultMode},
                    {"allow_publish", cfg.AllowPublish},
                    {"min_interval_sec", cfg.MinIntervalSec},
                    {"platforms", std::move(platforms)}});
}

void apiDistStatus(App& app, http::Request& req, http::Response& res) {
  if (req.method != "GET") return answerMethod(res);
  SessionPtr member = requireUser(app, res, req);
  // requireUser was given res, so nothing more is written when it returns no member.
  if (!member) return;
  const std::optional<int64_t> post_id = parseID(req.queryValue("post_id"));
  // Without a usable post_id the answer is a success with an empty object, given before the
  // database is needed.
  if (!post_id) return jsonOK(res, Value::object());
  std::shared_ptr<Database> db = DB();
  if (!db) return answerServerError(res);

  Result<bool> owns = ownsPost(*db, member->UserID, *post_id);
  if (!owns) return answerServerError(res);
  // A missing post and someone else's post get the same answer, so the reply does not reveal which
  // posts exist.
  if (!*owns) return answerNotFound(res);

  Value data = Value::object();
  if (Error err = addLastTask(*db, member->UserID, *post_id, data)) return answerServerError(res);
  // last_task covers only the newest task, while this looks through all of the member's tasks for
  // the post; a platform that failed last time can still appear under "already".
  Result<Rows> already = distAlreadyOK(member->UserID, *post_id);
  if (!already) return answerServerError(res);
  Value items = Value::array();
  for (const Row& row : *already) {
    items.push_back(Value{{"platform", AsString(Col(row, "platform"))},
                          {"remote_url", AsString(Col(row, "remote_url"))},
                          {"at", AsInt64(Col(row, "finished_at"))}});
  }
  data["already"] = std::move(items);
  jsonOK(res, data);
}

// Does not check who owns the post; apiDistStatus does that before calling. The member_id
// condition limits the rows to tasks this member started.
Result<Rows> distAlreadyOK(int64_t member_id, int64_t post_id) {
  std::shared_ptr<Database> db = DB();
  if (!db) return Error("database not ready");
  auto rows = db->GetAllPrepared(
      "SELECT r.platform, r.remote_url, r.finished_at FROM nb_dist_tasks t "
      "JOIN nb_dist_results r ON r.task_id = t.id "
      "WHERE t.user_id = ? AND t.post_id = ? AND r.status = BINARY 'ok' ORDER BY r.id DESC",
      {member_id, post_id});
  if (!rows) return rows.error();
  Rows newest;
  std::unordered_set<std::string> seen;
  for (Row& row : *rows) {
    // Rows arrive with the highest result id first, and insert reports true only for a platform
    // not seen before. Results 9 (a), 7 (b) and 5 (a) therefore leave 9 and 7; without the
    // descending order an older success could win.
    if (seen.insert(AsString(Col(row, "platform"))).second) newest.push_back(std::move(row));
  }
  return newest;
}

}  // namespace nb
