#pragma once
// A thread's comments as the page shows them: loaded, labelled and rendered.
#include <cstdint>
#include <string_view>

#include "attach/store/attach_rows.h"
#include "core/app/app.h"
#include "core/db/database.h"

namespace nb {

// Live comments of the post with the commenter's username, display_name and profile_slug, in
// id order; empty when the read fails.
Rows loadThreadComments(int64_t post_id);

// Sets is_op, is_mod, body and body_html (sanitised; file cards and players in `lang`, only for
// attachments `viewer` may see) on each row. The board's moderators come from the short-lived
// moderator cache (site/caches/public_caches.h); a failed read counts as none.
Rows decorateComments(App& app, Rows comments, int64_t post_author_id, int64_t board_id,
                      std::string_view lang, const AttachViewer& viewer);

}  // namespace nb
