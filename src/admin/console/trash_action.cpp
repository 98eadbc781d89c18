// The trash action of the console: restore hidden posts, or delete them for good and hand the
// attachments only they used to the attachment purge queue.
#include <fmt/format.h>
#include <fmt/printf.h>

#include <algorithm>
#include <string>
#include <vector>

#include "admin/console/admin_posts.h"
#include "admin/console/console_detail.h"
#include "attach/purge/purge.h"
#include "core/app/json_answer.h"
#include "core/db/transaction.h"
#include "core/guards/form_input.h"
#include "core/i18n/i18n.h"
#include "core/i18n/plural.h"
#include "core/moderation/mod_log.h"
#include "core/web/input.h"
#include "core/web/text.h"
#include "platform/base/log.h"
#include "posts/deletion/deletion.h"
#include "site/caches/public_caches.h"

namespace nb {
namespace {

using console::answerErr;
using console::tr;

// Each id costs its own purge or restore call, so this also bounds the work of one request.
constexpr size_t kMaxTrashIDs = 100;

// The translation of `key` with `n` in place of its one integer placeholder.
std::string formatted(const http::Request& req, std::string_view key, int64_t n) {
  const std::string format = tr(req, key);
  // A translation whose placeholder does not fit the integer makes sprintf throw; the raw text is
  // then shown instead of failing the request.
  try {
    return fmt::sprintf(format, n);
  } catch (const fmt::format_error&) {
    return format;
  }
}

struct IDList {
  std::vector<int64_t> ids;
  bool bad = false;       // a piece that is no id
  bool too_many = false;  // more than kMaxTrashIDs distinct ids
};

// Adds to what earlier calls collected, so repeated fields share one list and one limit. "3, 5,,3"
// gives 3 and 5: blank pieces are skipped and a repeated id is kept once, in first-seen order. The
// first bad piece ends the reading.
void addPieces(IDList& list, std::string_view text) {
  size_t start = 0;
  while (start <= text.size() && !list.bad) {
    size_t stop = text.find(',', start);
    if (stop == std::string_view::npos) stop = text.size();
    const std::string piece = trim(text.substr(start, stop - start));
    // Stepping past the comma also ends the loop: after the last piece, start is text.size() + 1.
    start = stop + 1;
    if (piece.empty()) continue;
    std::optional<int64_t> id = parseID(piece);
    if (!id) {
      list.bad = true;
    } else if (std::find(list.ids.begin(), list.ids.end(), *id) == list.ids.end()) {
      list.ids.push_back(*id);
    }
  }
  // Repeats do not count towards the limit: 100 distinct ids pass and 101 do not.
  list.too_many = list.ids.size() > kMaxTrashIDs;
}

// The comma list (or repeated fields) `ids`, else the single `id`. Every piece must be an id.
IDList readTrashIDs(const http::Request& req) {
  IDList list;
  for (const std::string& value : req.FormValues("ids")) addPieces(list, value);
  // The single field is read only if the list gave nothing, so a bad list is never replaced by a
  // good id.
  if (list.ids.empty() && !list.bad) addPieces(list, req.FormValue("id"));
  return list;
}

Value result(int64_t id, std::string_view what) { return Value{{"id", id}, {"result", what}}; }

void purge(App& app, http::Request& req, http::Response& res, const Session& admin,
           const std::vector<int64_t>& ids) {
  // Checked before the first post is deleted, because the deletions may produce attachments that
  // need a new job. The 409 carries the id of the running job.
  if (int64_t busy = adminHasAttachPurgeJob(admin.UserID)) {
    return jsonErrData(res, 409, formatted(req, "api.attach_purge_busy", busy),
                       Value{{"job_id", busy}});
  }
  int64_t count = 0;
  std::vector<int64_t> attach_ids;
  Value results = Value::array();
  // Posts are purged one by one, and a failed one does not stop or undo the others; the results
  // list tells them apart.
  for (int64_t id : ids) {
    PostPurge done = purgePostCascade(app, id, admin.UserID);
    switch (done.outcome) {
      case PostPurge::Outcome::kPurged:
        ++count;
        for (int64_t attach : done.attach_ids) {
          // Two purged posts may report the same attachment, which is queued only once.
          if (std::find(attach_ids.begin(), attach_ids.end(), attach) == attach_ids.end()) {
            attach_ids.push_back(attach);
          }
        }
        results.push_back(result(id, "purged"));
        break;
      case PostPurge::Outcome::kNotInTrash:
        results.push_back(result(id, "not_in_trash"));
        break;
      case PostPurge::Outcome::kFailed:
        results.push_back(result(id, "failed"));
        break;
    }
  }
  if (count > 0) refreshPostCounts(admin);
  // The answer is 500 only when nothing was purged and at least one post failed. If every id was
  // simply not in the trash, the answer is a success with count 0.
  if (count == 0 && std::any_of(results.begin(), results.end(), [](const Value& r) {
        return r["result"] == "failed";
      })) {
    return jsonErr(res, 500, tr(req, "api.server_error"));
  }

  Value data{{"count", count}, {"attach_job_id", 0}, {"results", results}};
  if (attach_ids.empty() || count == 0) {
    return jsonOK(res, data, fmt::format("已彻底删除 {} 篇", count));
  }
  EnqueueResult queued = enqueueAttachIDsPurge(app, admin.UserID, attach_ids);
  // The posts are already gone by now, so a queue failure is still answered as a success, with
  // attach_error set and attach_job_id left at 0.
  if (queued.error) {
    data["attach_error"] = queued.error.message();
    return jsonOK(
        res, data,
        fmt::format("已彻底删除 {} 篇帖子，但附件清理入队失败：{}", count, queued.error.message()));
  }
  data["attach_job_id"] = queued.job_id;
  jsonOK(res, data, fmt::format("已彻底删除 {} 篇，附件清理已入队", count));
}

void restore(App& app, http::Request& req, http::Response& res, const Session& admin,
             const std::vector<int64_t>& ids) {
  int64_t count = 0;
  bool failed = false;
  Value results = Value::array();
  for (int64_t id : ids) {
    // The restore and its log entry share one transaction per post, so a failed log entry makes
    // that post count as failed while the other posts go on.
    Result<bool> restored = inTransaction(DB(), [&]() -> Result<bool> {
      Result<bool> back = restoreTrashedPost(id);
      // A post that was not in the trash leaves here with false, before a log entry is written for
      // it.
      if (!back || !*back) return back;
      if (Error error = modLog(app, admin.UserID, "trash_restore", "post", id, "")) return error;
      return true;
    });
    if (!restored) {
      logf("[admin] restore post {}: {}", id, restored.error().message());
      failed = true;
      results.push_back(result(id, "failed"));
    } else if (*restored) {
      ++count;
      results.push_back(result(id, "restored"));
    } else {
      results.push_back(result(id, "not_in_trash"));
    }
  }
  if (count > 0) refreshPostCounts(admin);
  // A partial success is answered as a success, with the failed ids marked in the results.
  if (failed && count == 0) return jsonErr(res, 500, tr(req, "api.server_error"));
  jsonOK(res, Value{{"count", count}, {"results", results}},
         TLangCount(ResolveLanguage(req), "api.batch_restored", count));
}

}  // namespace

// Checks the whole id list before looking at op, so one bad id refuses the request before any post
// is touched.
void apiAdminTrash(App& app, http::Request& req, http::Response& res, const Session& admin) {
  if (req.method != "POST") return answerErr(res, req, 405, "api.t055");
  const IDList list = readTrashIDs(req);
  if (list.bad) return answerBadID(req, res);
  if (list.ids.empty()) return answerErr(res, req, 400, "api.t051");
  if (list.too_many) {
    return jsonErr(res, 400, formatted(req, "admin_trash.too_many", kMaxTrashIDs));
  }
  const std::string op = trim(req.FormValue("op"));
  if (op == "purge") return purge(app, req, res, admin, list.ids);
  if (op == "restore") return restore(app, req, res, admin, list.ids);
  answerErr(res, req, 400, "api.t024");
}

}  // namespace nb
