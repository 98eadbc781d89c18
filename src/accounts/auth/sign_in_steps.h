#pragma once
// The pieces the member and the console sign-in share.
#include <optional>
#include <string>

#include "core/app/app.h"
#include "core/db/database.h"
#include "platform/http/request.h"
#include "platform/http/response.h"

namespace nb::detail {

struct SignInForm {
  std::string username;  // trimmed
  std::string password;  // as sent
  std::string next;
};

// The member row with that user name (id, username, password, email, gid, status,
// banned_until, ban_reason), or nullopt when there is none or it cannot be read.
std::optional<Row> findUserByName(const std::string& username);

// bcrypt comparison with the row's hash; without a row one comparison against a dummy hash
// still runs, so the time taken does not tell whether the name exists.
bool passwordMatches(const std::optional<Row>& row, const std::string& password);

void consoleSignIn(App& app, http::Request& req, http::Response& res, const SignInForm& form);

}  // namespace nb::detail
