#pragma once
// The console's moderation actions: handling members' reports one at a time or in a batch,
// and batch actions on posts (trash, restore, pin, unpin, feature, unfeature) and on
// attachments (trash, restore to a member, purge).
#include <cstdint>
#include <string_view>

#include "core/app/app.h"
#include "core/session/session.h"
#include "platform/http/request.h"
#include "platform/http/response.h"

namespace nb {

enum class ReportOutcome {
  kHandled,         // closed: content removed, or report rejected
  kNotFound,        // no report with that id
  kNotOpen,         // handled before (or a reject without a note)
  kContentRemains,  // "remove" could not take the content away; the report stays open
  kFailed,          // the database failed; the report stays open
};

// Handles one open report as the administrator: "remove" takes the reported content away
// and tells its author, "reject" tells the reporter (both notices come from no member). The
// note is trimmed and kept to 200 characters. The report is closed, and the moderation log
// written, only when the action really took place.
ReportOutcome handleAdminReport(App& app, const Session& admin, int64_t report_id,
                                std::string_view action, std::string_view note);

// POST /api/v1/admin/report: `id`, `action` ("remove" or "reject"), `note`.
void apiAdminReport(App& app, http::Request& req, http::Response& res, const Session& admin);
// POST /api/v1/admin/report/batch: `action` (or `op`), the report ids, `note`.
void apiAdminReportBatch(App& app, http::Request& req, http::Response& res, const Session& admin);
// POST /api/v1/admin/post/batch: `op` (hide, restore, sticky, unsticky, feature, unfeature),
// the post ids; for pinning also `scope`, `until` and `duration_hours`.
void apiAdminPostBatch(App& app, http::Request& req, http::Response& res, const Session& admin);
// POST /api/v1/admin/attach/batch: `op` (delete, restore, purge), the attachment ids; for
// restore the new owner as `username` (or `user_id`).
void apiAdminAttachBatch(App& app, http::Request& req, http::Response& res, const Session& admin);

}  // namespace nb
