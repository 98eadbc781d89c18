// The member endpoints of own-content deletion.
#include <string>

#include "core/app/json_answer.h"
#include "core/guards/form_input.h"
#include "core/guards/guards.h"
#include "core/guards/id_lists.h"
#include "core/i18n/i18n.h"
#include "core/i18n/plural.h"
#include "core/web/text.h"
#include "posts/deletion/deletion.h"

namespace nb {
namespace {

std::string tr(const http::Request& req, std::string_view key) {
  return TLang(ResolveLanguage(req), key);
}

std::string countMessage(const http::Request& req, std::string_view key, int64_t count) {
  return TLangCount(ResolveLanguage(req), key, count);
}

// The signed-in member when the request may act, else null after answering.
SessionPtr memberWithToken(App& app, http::Request& req, http::Response& res) {
  SessionPtr session = requireUser(app, res, req);
  if (!session) return nullptr;
  // Checked after the sign-in because the token is compared against this session.
  if (!checkCSRF(app, req, session.get())) {
    jsonErr(res, 403, tr(req, "api.t002"));
    return nullptr;
  }
  return session;
}

void answerCount(http::Response& res, int64_t count, const std::string& message) {
  jsonOK(res, Value{{"count", count}}, message);
}

}  // namespace

// A batch of one: ownership is not looked up here but sits in the WHERE clause of the UPDATE that
// softDeleteOwnPosts ends in.
void apiDeletePost(App& app, http::Request& req, http::Response& res) {
  SessionPtr session = memberWithToken(app, req, res);
  if (!session) return;
  const std::optional<int64_t> id = formID(req, "id");
  if (!id) return jsonErr(res, 400, tr(req, "api.t114"));
  Result<int64_t> count = softDeleteOwnPosts(app, session->UserID, {*id});
  if (!count) return jsonErr(res, 500, tr(req, "api.server_error"));
  // With a single id the count is 1 or 0. Zero covers an unknown id, another member's post and one
  // already in the trash alike, so the 404 does not tell which it was.
  if (*count == 1) return jsonOK(res, nullptr, tr(req, "api.t170"));
  jsonErr(res, 404, tr(req, "api.s590"));
}

void apiBatchPosts(App& app, http::Request& req, http::Response& res) {
  SessionPtr session = memberWithToken(app, req, res);
  if (!session) return;
  const std::string op = trim(req.FormValue("op"));
  const std::vector<int64_t> ids = parseIDList(req);
  // The list is checked before the op, so a request with both wrong hears about the ids.
  if (ids.empty()) return jsonErr(res, 400, tr(req, "api.s592"));
  if (op == "delete") {
    Result<int64_t> count = softDeleteOwnPosts(app, session->UserID, ids);
    // A 500 does not mean nothing happened: each post has its own transaction, so those trashed
    // before the failure stay in the trash.
    if (!count) return jsonErr(res, 500, tr(req, "api.server_error"));
    // Unlike the single delete, zero is a success here: sending the same batch twice answers 0 the
    // second time.
    return answerCount(res, *count, countMessage(req, "api.batch_deleted_posts", *count));
  }
  if (op == "restore") {
    Result<int64_t> count = restoreOwnPosts(app, session->UserID, ids);
    if (!count) return jsonErr(res, 500, tr(req, "api.server_error"));
    // Posts the moderators removed stay in the trash; saying "restored 0" would read as done.
    if (*count == 0) return jsonErr(res, 404, tr(req, "api.batch_restore_none"));
    return answerCount(res, *count, countMessage(req, "api.batch_restored", *count));
  }
  // Reached by an empty or unknown op; the comparison is exact, so "Delete" ends here too.
  jsonErr(res, 400, tr(req, "api.t024"));
}

void apiBatchComments(App& app, http::Request& req, http::Response& res) {
  SessionPtr session = memberWithToken(app, req, res);
  if (!session) return;
  const std::string op = trim(req.FormValue("op"));
  const std::vector<int64_t> ids = parseIDList(req);
  if (ids.empty()) return jsonErr(res, 400, tr(req, "api.s593"));
  // Comments have no restore for members, so "restore" is refused like any unknown op.
  if (op != "delete") return jsonErr(res, 400, tr(req, "api.t024"));
  // Each comment trashed this way also lowers its post's comment count, which trashComment leaves
  // alone.
  Result<int64_t> count = softDeleteOwnComments(app, session->UserID, ids);
  if (!count) return jsonErr(res, 500, tr(req, "api.server_error"));
  answerCount(res, *count, countMessage(req, "api.batch_deleted_comments", *count));
}

}  // namespace nb
