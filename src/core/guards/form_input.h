#pragma once
// Reading member input from a request's form once, where a handler reads it: text fields must
// be valid UTF-8 and ids must fit their column. Malformed input is answered with 400 and
// nothing is written.
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string_view>

#include "core/web/input.h"
#include "platform/http/request.h"
#include "platform/http/response.h"

namespace nb {

// The first of `fields` whose form value is not valid UTF-8, or "" when all are.
std::string_view invalidTextField(const http::Request& req,
                                  std::initializer_list<std::string_view> fields);

// True when every one of `fields` is valid UTF-8; otherwise answers 400 with "api.bad_text"
// naming the first bad field and gives false.
bool checkTextFields(const http::Request& req, http::Response& res,
                     std::initializer_list<std::string_view> fields);

// The form value `name`, trimmed, as an id in 1..max; nullopt when it is anything else.
std::optional<int64_t> formID(const http::Request& req, std::string_view name,
                              int64_t max = kMaxIntID);

// For fields where 0 means "none": blank or "0" gives 0, a valid id gives the id, anything
// else nullopt.
std::optional<int64_t> formOptionalID(const http::Request& req, std::string_view name,
                                      int64_t max = kMaxIntID);

// 400 with "api.bad_id".
void answerBadID(const http::Request& req, http::Response& res);

}  // namespace nb
