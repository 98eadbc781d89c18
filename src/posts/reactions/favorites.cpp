// A member's favorite posts and each post's favorite count.
#include "core/app/json_answer.h"
#include "core/db/database.h"
#include "core/guards/form_input.h"
#include "core/web/clock.h"
#include "platform/base/log.h"
#include "posts/reactions/reaction_common.h"
#include "posts/reactions/reactions.h"

namespace nb {
namespace {

using reactions_detail::message;

// Three outcomes: an error when the read failed, false when no row matched, true for a post with
// status 1. The caller turns them into 500, 404 and going on.
Result<bool> postIsLive(Database& db, int64_t post_id) {
  auto found =
      db.GetOnePrepared("SELECT 1 FROM nb_posts WHERE id = ? AND status = 1 LIMIT 1", {post_id});
  if (!found) return found.error();
  return !found->is_null();
}

// The favourite row and the post's count change in one transaction.
Error removeFavorite(Database& db, int64_t user_id, int64_t post_id) {
  return db.WithTx([&](Tx&) -> Error {
    auto deleted = db.DeletePrepared("DELETE FROM nb_favorites WHERE user_id = ? AND post_id = ?",
                                     {user_id, post_id});
    if (!deleted) return deleted.error();
    // Without a deleted row there is nothing to take off the count, so a repeated "off" is
    // harmless: a count of 5 falls to 4 on the first request and stays 4 on the second.
    if (*deleted == 0) return {};
    // The favorite_count > 0 condition keeps the counter from dropping below zero when it has
    // drifted from the rows.
    auto lowered = db.UpdatePrepared(
        "UPDATE nb_posts SET favorite_count = favorite_count - 1 "
        "WHERE id = ? AND favorite_count > 0",
        {post_id});
    return errorOf(lowered);
  });
}

Error addFavorite(Database& db, int64_t user_id, int64_t post_id) {
  return db.WithTx([&](Tx&) -> Error {
    // A plain INSERT, not INSERT IGNORE: a row the table refuses has to come back as an error, so
    // that the function returns before the count is raised for it.
    auto inserted = db.InsertPrepared(
        "INSERT INTO nb_favorites (user_id, post_id, created_at) VALUES (?, ?, ?)",
        {user_id, post_id, now()});
    if (!inserted) return inserted.error();
    auto raised = db.UpdatePrepared(
        "UPDATE nb_posts SET favorite_count = favorite_count + 1 WHERE id = ?", {post_id});
    return errorOf(raised);
  });
}

void answerFavorite(App& app, const http::Request& req, http::Response& res, int64_t post_id,
                    bool favorited) {
  // The count is read again after the transaction has ended, so the answer can also include what
  // other members changed in the meantime.
  jsonOK(res, Value{{"favorited", favorited}, {"favorite_count", postFavoriteCount(app, post_id)}},
         message(req, favorited ? "api.t223" : "api.t222"));
}

}  // namespace

int64_t postFavoriteCount(App&, int64_t post_id) {
  std::shared_ptr<Database> db = DB();
  if (!db) return 0;
  auto count =
      db->GetOnePrepared("SELECT favorite_count FROM nb_posts WHERE id = ? LIMIT 1", {post_id});
  return count ? AsInt64(*count) : 0;
}

bool userFavorited(App&, int64_t user_id, int64_t post_id) {
  std::shared_ptr<Database> db = DB();
  if (!db || user_id <= 0 || post_id <= 0) return false;
  auto found = db->GetOnePrepared(
      "SELECT 1 FROM nb_favorites WHERE user_id = ? AND post_id = ? LIMIT 1", {user_id, post_id});
  // A failed read counts as not favorited. In apiFavorite that leads on to addFavorite, which then
  // reports its own error if the database still fails.
  return found && !found->is_null();
}

void apiFavorite(App& app, http::Request& req, http::Response& res) {
  SessionPtr session = reactions_detail::requireMemberWithToken(app, req, res);
  if (!session) return;
  const int64_t user_id = session->UserID;
  const std::optional<int64_t> post = formID(req, "post_id");
  if (!post) {
    jsonErr(res, 400, message(req, "api.t199"));
    return;
  }
  const int64_t post_id = *post;
  std::shared_ptr<Database> db = DB();
  // A missing database becomes an error in the same Result, so one branch below logs and answers
  // both cases. Past that branch db is known to be non-null, which the later *db relies on.
  Result<bool> live = db ? postIsLive(*db, post_id) : Error("no database");
  if (!live) {
    logf("[favorite] post {}: {}", post_id, live.error().message());
    jsonErr(res, 500, message(req, "api.server_error"));
    return;
  }
  if (!*live) {
    jsonErr(res, 404, message(req, "api.s408"));
    return;
  }
  // Reached only for a live post, so removing a favorite needs a live post just as adding one
  // does.
  if (req.FormValue("op") == "off") {
    if (Error err = removeFavorite(*db, user_id, post_id)) {
      logf("[favorite] member {} post {} off: {}", user_id, post_id, err.message());
      jsonErr(res, 500, message(req, "api.server_error"));
      return;
    }
    answerFavorite(app, req, res, post_id, false);
    return;
  }
  // A post that is already a favorite skips the insert and is answered as a success with its count
  // unchanged, which makes repeating the request harmless.
  if (!userFavorited(app, user_id, post_id)) {
    if (Error err = addFavorite(*db, user_id, post_id)) {
      logf("[favorite] member {} post {}: {}", user_id, post_id, err.message());
      jsonErr(res, 500, message(req, "api.s737"));
      return;
    }
  }
  answerFavorite(app, req, res, post_id, true);
}

}  // namespace nb
