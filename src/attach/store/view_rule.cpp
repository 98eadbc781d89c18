// Who may fetch an attachment.
#include "attach/store/attach_rows.h"

namespace nb {

bool canViewLocalAttach(App& app, const http::Request& req, const Row* row) {
  if (!row) return true;
  auto db = DB();
  const int64_t id = AsInt64(Col(*row, "id"));
  bool open = false;
  if (db) {
    auto refs = db->GetOnePrepared("SELECT COUNT(*) FROM nb_attachment_refs WHERE attach_id = ?",
                                   {id});
    if (refs && AsInt64(*refs) == 0) return true;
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
    open = refs && public_ref && !public_ref->is_null();
  }
  if (open) return true;
  return app.Sess.FromRequest(req, "user") != nullptr || app.Sess.FromRequest(req, "admin") != nullptr;
}

}  // namespace nb
