#pragma once
// The storage console: the attachment list, the storage settings page, and their two actions.
#include <string>
#include <string_view>

#include "core/app/app.h"
#include "core/db/database.h"
#include "core/session/session.h"
#include "platform/base/json.h"
#include "platform/http/request.h"
#include "platform/http/response.h"

namespace nb::console {

void pageAdminAttachments(App& app, http::Request& req, http::Response& res, Value& data);
void pageAdminAttachStorage(App& app, http::Request& req, http::Response& res, Value& data);
void apiAdminAttach(App& app, http::Request& req, http::Response& res, const Session& admin);
void apiAdminAttachStorage(App& app, http::Request& req, http::Response& res,
                           const Session& admin);

// The attachment lists of the console (active ones, and the trash): every column, the owner's
// name and the reference count; newest first (the trash by trash time); at most `limit` rows.
// `user` and `driver` filter exactly when given; `q` matches file name, key or id. A failed
// read gives an empty list.
struct AttachListFilter {
  int status = 1;
  std::string user;
  std::string driver;
  std::string q;
};
Rows consoleAttachmentList(const AttachListFilter& filter, int64_t limit);

// A secret as the page shows it: first two bytes, "****", last two; "****" for 4 bytes or less.
std::string maskSecret(std::string_view secret);
// An hourly upload limit as stored: blank or not a number -> the default, negative -> "0".
std::string normalizeAttachHourRate(std::string_view text, int64_t default_value);

}  // namespace nb::console
