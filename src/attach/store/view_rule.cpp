// Who may fetch an attachment.
#include "attach/store/attach_rows.h"

namespace nb {
namespace {

enum class Openness { kOpen, kClosed, kUnknown };

Openness openness(const Row& row) {
  auto db = DB();
  if (!db) return Openness::kUnknown;
  const int64_t id = AsInt64(Col(row, "id"));
  auto refs = db->GetOnePrepared("SELECT COUNT(*) FROM nb_attachment_refs WHERE attach_id = ?",
                                 {id});
  if (refs && AsInt64(*refs) == 0) return Openness::kOpen;
  // A reference in an open board (or of another kind) makes it public.
  auto public_ref = db->GetOnePrepared(
      "SELECT 1 FROM nb_attachment_refs r "
      "LEFT JOIN nb_posts p ON r.target_type = 'post' AND p.id = r.target_id "
      "LEFT JOIN nb_comments c ON r.target_type = 'comment' AND c.id = r.target_id "
      "LEFT JOIN nb_posts cp ON cp.id = c.post_id "
      "LEFT JOIN nb_boards b ON b.id = COALESCE(p.board_id, cp.board_id) "
      "WHERE r.attach_id = ? AND (r.target_type NOT IN ('post', 'comment') OR b.status = 1) "
      "LIMIT 1",
      {id});
  if (!refs || !public_ref) return Openness::kUnknown;
  return public_ref->is_null() ? Openness::kClosed : Openness::kOpen;
}

}  // namespace

bool attachOpenToEveryone(const Row& row) { return openness(row) == Openness::kOpen; }

bool canViewLocalAttach(App& app, const http::Request& req, const Row* row) {
  if (!row || attachOpenToEveryone(*row)) return true;
  return app.Sess.FromRequest(req, "user") != nullptr || app.Sess.FromRequest(req, "admin") != nullptr;
}

bool canSignAttachFor(App& app, const http::Request& req, const Row& row) {
  if (attachOpenToEveryone(row) || app.Sess.FromRequest(req, "admin") != nullptr) return true;
  auto member = app.Sess.FromRequest(req, "user");
  return member && member->UserID > 0 && member->UserID == AsInt64(Col(row, "user_id"));
}

}  // namespace nb
