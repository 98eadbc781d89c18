// The one query behind the console's attachment list and the trash page's attachment tab.
#include <string>

#include "admin/console/storage_console.h"
#include "platform/base/log.h"

namespace nb::console {

// Builds one SELECT for the given status and adds a condition for each filter that is not empty.
// Each condition pushes its arguments right away, so placeholders and arguments stay in the same
// order, with the limit last. A failed query is logged and gives an empty list.
Rows consoleAttachmentList(const AttachListFilter& filter, int64_t limit) {
  auto db = DB();
  if (!db) return {};
  std::string sql =
      "SELECT a.*, u.username, (SELECT COUNT(*) FROM nb_attachment_refs r "
      "WHERE r.attach_id = a.id) AS ref_count FROM nb_attachments a "
      "LEFT JOIN nb_users u ON u.id = a.user_id WHERE a.status = ?";
  Args args{filter.status};
  if (!filter.user.empty()) {
    sql += " AND u.username = ?";
    args.push_back(filter.user);
  }
  if (!filter.driver.empty()) {
    sql += " AND a.driver = ?";
    args.push_back(filter.driver);
  }
  if (!filter.q.empty()) {
    // One text, three bound values: "12" finds names containing 12, the attachment with id 12 but
    // not 112, and keys containing 12.
    sql += " AND (a.filename LIKE ? OR CAST(a.id AS CHAR) = ? OR a.attach_key LIKE ?)";
    args.insert(args.end(), {"%" + filter.q + "%", filter.q, "%" + filter.q + "%"});
  }
  sql += filter.status == 0 ? " ORDER BY a.deleted_at DESC, a.id DESC" : " ORDER BY a.id DESC";
  sql += " LIMIT ?";
  args.push_back(limit);
  auto rows = db->GetAllPrepared(sql, args);
  if (!rows) logf("[admin] attachment list: {}", rows.error().message());
  return rows ? std::move(*rows) : Rows();
}

}  // namespace nb::console
