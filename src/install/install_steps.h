#pragma once
// What the files of this folder share: the handlers behind the install router, the JSON
// writers and guards every step uses, and the pieces the tests exercise on their own.
#include <string>
#include <string_view>
#include <vector>

#include "core/app/app.h"
#include "core/config/config.h"
#include "platform/base/error.h"
#include "platform/base/json.h"
#include "platform/http/request.h"
#include "platform/http/response.h"
#include "platform/mysql/connection.h"

namespace nb::install_detail {

using http::Request;
using http::Response;

// Read-only endpoints.
void apiInstallState(App& app, Request& req, Response& res);
// POST /api/install/token: success when the X-Install-Token header holds the setup token.
void apiInstallTokenCheck(App& app, Request& req, Response& res);
void apiInstallTerms(App& app, Request& req, Response& res);
void apiInstallVersion(App& app, Request& req, Response& res);
void apiInstallI18n(App& app, Request& req, Response& res);
void apiInstallLanguages(App& app, Request& req, Response& res);
void apiInstallDatabaseOptions(App& app, Request& req, Response& res);
// The three steps that write or connect.
void apiInstallCheckConfig(App& app, Request& req, Response& res);
void apiInstallImportDB(App& app, Request& req, Response& res);
void apiInstallFinish(App& app, Request& req, Response& res);

// The wizard page.
void serveInstallWizardHTML(App& app, Request& req, Response& res);
bool ensureInstallWizardAllowed(Response& res, const Request& req);
struct WizardPageTexts {
  std::string bundle;     // JSON object
  std::string bundle_en;  // JSON object
  std::string languages;  // JSON array
  std::string lang;       // the language code (plain text)
};
std::string rewriteWizardPage(std::string page, const WizardPageTexts& texts);

// The restart page's language folder code.
std::string resolveRestartPromptLang(const Request* req);

// The configuration file the wizard reads and writes: the one the server started from.
std::string installConfigPath();
// Saves the POSTed database form over the stored file (see check-config), or loads the file.
Result<ConfigPtr> loadOrWriteInstallConfig(const Request& req);
// Makes the record the application's and the process's current configuration.
void adoptInstallConfig(App& app, ConfigPtr cfg);

// Statement records of the schema import: "✓ …" or "✗ …", one per dropped table or statement.
using StepRecords = std::vector<std::string>;
// Drops every table named like the prefix (letters, digits, "_" only; prefix "" means "nb_")
// with the foreign-key checks off, and on again afterwards, on one connection of DB().
// Without a database nothing happens.
Error dropPrefixTables(const std::string& prefix, StepRecords& records);
// Runs the statements of a creation script in order (comment lines dropped, split at ";"),
// every "nb_" put under the configured prefix, stopping at the first failure.
Error execMultiSQLLogged(const std::string& script, StepRecords& records);
// Both on a connection the caller borrowed, so that they share one session.
Error dropPrefixTablesOn(mysql::Connection& conn, const std::string& prefix, StepRecords& records);
Error execMultiSQLLoggedOn(mysql::Connection& conn, const std::string& prefix,
                           const std::string& script, StepRecords& records);
// The statement as shown in its record: at most 80 bytes, cut between characters, then "…".
std::string statementDisplayForm(std::string_view statement);

// A plain JSON object answer: HTTP 200, keys sorted, HTML-safe escapes, one line feed.
void writeJSON(Response& res, const Value& object);
// The translation of `key` in the request's language.
std::string installText(const Request& req, std::string_view key);
// Answers 403 with `key` and returns true when the install lock exists.
bool refusedWhenInstalled(const Request& req, Response& res, std::string_view key);
// Answers 403 and returns true when the request lacks the setup token.
bool refusedWithoutSetupToken(const Request& req, Response& res);

}  // namespace nb::install_detail
