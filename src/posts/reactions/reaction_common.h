#pragma once
// Helpers the reaction handlers share; not part of the folder's public interface.
#include <cstdint>
#include <string>
#include <string_view>

#include "core/app/app.h"
#include "platform/base/error.h"
#include "core/session/session.h"
#include "platform/http/request.h"
#include "platform/http/response.h"

namespace nb::reactions_detail {

// A signed decimal integer with an optional sign ("+1" is 1); 0 when the text is not one.
int64_t parseDecimal(std::string_view text);

// The request's translation of a message key.
std::string message(const http::Request& req, std::string_view key);

// The member session once requireUser and the CSRF check pass; null after answering.
SessionPtr requireMemberWithToken(App& app, const http::Request& req, http::Response& res);

// Every vote of a member on a target, old and new value: how the post's counters move.
struct VoteDelta {
  int64_t score = 0;
  int64_t upvotes = 0;
  int64_t downvotes = 0;
};
VoteDelta voteDelta(int64_t old_value, int64_t new_value);

// True when members can see the post or comment (type "post" or "comment"): a published post,
// or a live comment under one. Trashed and scheduled content takes no votes or reports.
Result<bool> targetVisible(std::string_view type, int64_t id);

}  // namespace nb::reactions_detail
