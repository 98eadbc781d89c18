#pragma once
// Reading member input from a request's form once, where a handler reads it: text fields must
// be valid UTF-8 and ids must fit their column. Malformed input is answered with 400 and
// nothing is written.
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/web/input.h"
#include "core/web/single_line.h"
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

// The refusal of a one-line text in `lang`: names the field by the pack's text under
// `field_key` and the first character refused as a code point (U+202E), or says the text is no
// valid UTF-8. For a text that findLineTextFault (or the UTF-8 check) refuses.
std::string lineTextRefusal(std::string_view lang, std::string_view field_key,
                            std::string_view text, LineTextUse use);

// The form value `name`, trimmed, as an id in 1..max; nullopt when it is anything else.
std::optional<int64_t> formID(const http::Request& req, std::string_view name,
                              int64_t max = kMaxIntID);

// For fields where 0 means "none": blank or "0" gives 0, a valid id gives the id, anything
// else nullopt.
std::optional<int64_t> formOptionalID(const http::Request& req, std::string_view name,
                                      int64_t max = kMaxIntID);

// 400 with "api.bad_id".
void answerBadID(const http::Request& req, http::Response& res);

// The id list of a batch action, read strictly: the form field "ids" (its first value when not
// blank, else all its values joined with ","), split on commas; blank pieces are passed over,
// repeated ids kept once. When "ids" gives nothing, the first non-blank of `single_fields`
// is the one id. `bad_piece` is the first piece that is no id (the list is then unusable);
// `too_many` is set when more than `max_count` distinct ids were given.
struct BatchIDs {
  std::vector<int64_t> ids;
  std::string bad_piece;
  bool too_many = false;
  bool usable() const { return bad_piece.empty() && !too_many; }
};
BatchIDs readBatchIDs(const http::Request& req, size_t max_count,
                      std::initializer_list<std::string_view> single_fields = {});

// For an unusable list: 400 with "api.batch_bad_id" naming the piece, or "api.batch_too_many"
// naming the limit. False when the list is usable (nothing answered).
bool answerBadBatchIDs(const http::Request& req, http::Response& res, const BatchIDs& list,
                       size_t max_count);

}  // namespace nb
