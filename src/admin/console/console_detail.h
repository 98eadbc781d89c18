#pragma once
// What the files of the console share: translated answers, the console's token and
// password-change checks, the chrome, and the handlers the two routers dispatch to.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/app/app.h"
#include "core/db/database.h"
#include "core/session/session.h"
#include "platform/base/json.h"
#include "platform/http/request.h"
#include "platform/http/response.h"

namespace nb::console {

// The key's text in the request's language.
std::string tr(const http::Request& req, std::string_view key);
void answerErr(http::Response& res, const http::Request& req, int code, std::string_view key);

// The console's CSRF token matches the session's: taken from the X-CSRF-Token header, else
// the form body's or JSON body's _csrf, never from the query string; compared in constant time.
bool consoleCSRFOK(const http::Request& req, const Session& session);

// The session's nb_admins row (username, must_change, the linked member's avatar); nothing
// when there is no such row or it cannot be read.
std::optional<Row> readAdminRow(int64_t admin_id);
// The administrator must change the password before anything else (must_change is 1).
bool mustChangePassword(const std::optional<Row>& admin_row);

// The chrome of every console page: AdminDisplayName, AdminAvatar, MustChange, AdminIdleMS
// and the open-report counters.
void injectAdminNotify(Value& data);
void injectAdminChrome(Value& data, const Session* session, const std::optional<Row>& admin_row);

// API actions (after the session, method, CSRF and audit steps of the router).
void apiSettingsSave(App& app, http::Request& req, http::Response& res, const Session& admin);
void apiComplianceSave(App& app, http::Request& req, http::Response& res, const Session& admin);
void apiOwnPassword(App& app, http::Request& req, http::Response& res, const Session& admin);
void apiAdminAccount(App& app, http::Request& req, http::Response& res, const Session& admin);

// Pages (the chrome already in `data`); each writes the whole answer.
void pageAdminDashboard(App& app, http::Request& req, http::Response& res, Value& data);
void pageAdminStats(App& app, http::Request& req, http::Response& res, Value& data);
void pageAdminSettings(App& app, http::Request& req, http::Response& res, Value& data);
void pageAdminPassword(App& app, http::Request& req, http::Response& res, Value& data);
void pageAdminShareConfig(App& app, http::Request& req, http::Response& res, Value& data);
void pageAdminAdmins(App& app, http::Request& req, http::Response& res, Value& data);
void pageAdminReports(App& app, http::Request& req, http::Response& res, Value& data);
void pageAdminLogs(App& app, http::Request& req, http::Response& res, Value& data);
void pageAdminProductAgreement(App& app, http::Request& req, http::Response& res, Value& data);

}  // namespace nb::console
