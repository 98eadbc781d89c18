/*
 * Gives the browsing handlers their shared small steps: cutting a slug out of a path, reading the
 * session and sort order from a request, and turning database answers into a yes/no or a JSON
 * array.
 */
#include "site/browse/browse_common.h"

#include <utility>

namespace nb::detail {

std::string slugAfterPrefix(std::string_view path, std::string_view prefix) {
  // With the prefix "/category/", the path "/category//news/" gives "news"; a path without the
  // prefix only loses its outer slashes.
  if (path.substr(0, prefix.size()) == prefix) path.remove_prefix(prefix.size());
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  return std::string(path);
}

void answerPlainNotFound(http::Response& res) { res.text(404, "404 page not found\n"); }

SessionPtr viewerSession(App& app, const http::Request& req) {
  return app.Sess.FromRequest(req, kSessionKindUser);
}

std::string requestedSort(const http::Request& req) {
  std::string sort = req.queryValue("sort");
  return sort.empty() ? "hot" : sort;
}


bool rowExists(const std::string& sql, const Args& args) {
  auto db = DB();
  if (!db) return false;
  Result<std::optional<Row>> row = db->GetRowPrepared(sql, args);
  return row.ok() && row->has_value();
}

Value rowsValue(Rows rows) {
  Value list = Value::array();
  for (Row& row : rows) list.push_back(std::move(row));
  return list;
}

}  // namespace nb::detail
