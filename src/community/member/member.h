#pragma once
// The member centre: the private pages under /user where a signed-in member sees his own posts,
// comments, notices, reports, favorites, attachments and subscriptions, his settings, and, when
// he moderates boards, the report queue of those boards. Also the report lists that
// the console shares.
#include <cstdint>
#include <string>
#include <string_view>

#include "core/app/app.h"
#include "core/db/database.h"
#include "core/session/session.h"
#include "platform/base/json.h"
#include "platform/http/request.h"
#include "platform/http/response.h"

namespace nb {

// GET /user and /user/<tab>: redirects to the sign-in page without a member session.
void pageUser(App& app, http::Request& req, http::Response& res);

// What a member-centre request comes to: a redirect, or a template with its page data.
struct MemberPage {
  std::string redirect;  // when not empty: answer 302 to it and render nothing
  std::string template_name;
  Value data;
};

// The page for a member session; `req.path` picks the tab. Marks notices read when the tab is
// the notices page.
MemberPage buildMemberPage(App& app, const http::Request& req, const Session& user);

// Reports filed by the account (any status), newest first, at most 100, with their targets.
Rows myReports(int64_t user_id);
// Pending reports on posts of the boards the account moderates and on comments under those
// posts, newest first, at most 100.
Rows modReports(int64_t user_id);

// Gives each report row `topic_url` and a readable `target_title`: "帖子 #<id>" for a post
// without a title, "内容已删除或不存在" when the target post is gone (`target_title_fixed`).
Rows enrichReportRows(Rows rows);
// The report rows with those fixed titles in the page's language.
Rows inPageLanguage(Rows rows, std::string_view lang);

}  // namespace nb
