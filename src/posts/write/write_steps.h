#pragma once
// The steps the post and comment endpoints share: the member guards at the top of each
// request, reading the post form, and the content checks of new and edited posts.
#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "core/app/app.h"
#include "core/session/session.h"
#include "core/web/rate_limiter.h"
#include "platform/http/request.h"
#include "platform/http/response.h"

namespace nb::write_detail {

// A refusal ready to answer: the message is already the text shown to the member.
struct Refusal {
  int code = 0;
  std::string message;
  std::string field;
};
using Check = std::optional<Refusal>;

void answerRefusal(http::Response& res, const Refusal& refusal);
// The translation of key in the request's language.
std::string translate(const http::Request& req, const std::string& key);
Refusal refusalOf(const http::Request& req, int code, const std::string& key,
                  const std::string& field = "");

struct WriteGuard {
  const RateRule* rate_rule = nullptr;  // none: not rate-limited
  std::string rate_message_key;         // answered with 429 when the limit is reached
  std::string perm_key;
};
// Signed-in member, CSRF token, rate limit, ban, permission and content captcha, in that
// order; null once one of them has answered.
SessionPtr guardMemberWrite(App& app, http::Request& req, http::Response& res,
                            const WriteGuard& guard);

// Longest post body, and comment, in characters.
inline constexpr size_t kBodyMaxChars = 150000;

// A body as every check and the stored row see it: trimmed, expiring attachment addresses
// made durable as `writer` saves it.
std::string readBody(const http::Request& req, int64_t writer);
// 400 naming the first of `fields` that is not valid UTF-8.
Check checkText(const http::Request& req, std::initializer_list<std::string_view> fields);

struct PostForm {
  std::string title;
  std::string body;
  std::string post_type;  // "link" or "text"
  std::string link_url;   // empty for a text post once checked
  std::string slug;
  std::string tags;
  int64_t board_id = 0;  // 0: none given
  std::string removed_attach_ids;
  std::string removed_attach_urls;
};
// Reads the post form into `form`; refuses text that is not valid UTF-8 and a board id that is
// neither blank, "0" nor a valid id.
Check readPostForm(const http::Request& req, PostForm& form, int64_t writer);

// Title 4..200 characters, body at most 150000 characters and 30000 of content.
Check checkTitleAndBody(const http::Request& req, const PostForm& form);
// The board must exist and be live.
Check checkBoardLive(const http::Request& req, int64_t board_id);
// A link post needs a public link; a text post 8 characters of content, and loses its link.
// Then the body's image count.
Check checkLinkAndImages(const http::Request& req, PostForm& form);

// After the post row is written, in the same transaction: its tags, attachment references and
// removed attachments. The first failure stops it. Answers the addresses of stored files the
// body names that no longer exist.
Result<std::vector<std::string>> afterPostSaved(int64_t member_id, int64_t post_id,
                                                const PostForm& form,
                                                const std::vector<int64_t>& tag_ids);

// A saved post or comment whose body names files that are gone still saved; the answer lists
// them, with a notice for the author, so the editor can say which to upload again.
void addMissingFiles(Value& data, const std::vector<std::string>& missing);

}  // namespace nb::write_detail
