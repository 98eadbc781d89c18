// The report lists of the member centre: reports a member filed, and the queue of the boards
// he moderates.
#include <fmt/format.h>

#include <string>

#include "community/member/member.h"
#include "community/member/member_lists.h"
#include "core/i18n/server_text.h"
#include "core/moderation/board_moderators.h"
#include "core/web/slug.h"
#include "core/web/text.h"

namespace nb {
namespace {

constexpr const char* kGoneTitle = "内容已删除或不存在";

// A report with the post it concerns: the post itself, or the post of the reported comment.
// Left joins, so a report whose target is gone still comes back (title "", post id 0).
constexpr const char* kReportSelect =
    "SELECT r.*, COALESCE(p.title, cp.title, '') AS target_title, "
    "COALESCE(p.slug, cp.slug, '') AS target_slug, "
    "COALESCE(p.id, cp.id, 0) AS target_post_id "
    "FROM nb_reports r "
    "LEFT JOIN nb_posts p ON r.target_type = 'post' AND p.id = r.target_id "
    "LEFT JOIN nb_comments c ON r.target_type = 'comment' AND c.id = r.target_id "
    "LEFT JOIN nb_posts cp ON cp.id = c.post_id ";

void enrichReportRow(Row& row) {
  const int64_t post_id = AsInt64(Col(row, "target_post_id"));
  if (post_id <= 0) {
    row["topic_url"] = "";
    row["target_title"] = kGoneTitle;
    row["target_title_fixed"] = true;
    return;
  }
  std::string url = TopicPath(post_id, AsString(Col(row, "target_slug")));
  if (AsString(Col(row, "target_type")) == "comment") {
    url += "#comment-" + std::to_string(AsInt64(Col(row, "target_id")));
  }
  row["topic_url"] = url;
  const std::string title = trim(AsString(Col(row, "target_title")));
  row["target_title"] = title.empty() ? fmt::format("帖子 #{}", post_id) : title;
  row["target_title_fixed"] = title.empty();
}

}  // namespace

Rows enrichReportRows(Rows rows) {
  for (Row& row : rows) enrichReportRow(row);
  return rows;
}

Rows inPageLanguage(Rows rows, std::string_view lang) {
  for (Row& row : rows) {
    if (row.value("target_title_fixed", false)) {
      row["target_title"] = wordedServerText(lang, AsString(Col(row, "target_title")));
    }
  }
  return rows;
}

Rows myReports(int64_t user_id) {
  if (user_id <= 0) return {};
  return enrichReportRows(detail::rowsOrEmpty(
      std::string(kReportSelect) + "WHERE r.reporter_id = ? ORDER BY r.id DESC LIMIT 100",
      {user_id}));
}

Rows modReports(int64_t user_id) {
  const BoardIDList boards = modBoardIDs(user_id);
  if (boards.empty()) return {};
  // The placeholder text comes from modBoardIDs and holds nothing but "?" and ",".
  const std::string sql = std::string(kReportSelect) +
                          "WHERE r.status = 0 AND ((r.target_type = 'post' AND p.board_id IN (" +
                          boards.placeholders +
                          ")) OR (r.target_type = 'comment' AND cp.board_id IN (" +
                          boards.placeholders + "))) ORDER BY r.id DESC LIMIT 100";
  Args args = boards.args;
  args.insert(args.end(), boards.args.begin(), boards.args.end());
  return enrichReportRows(detail::rowsOrEmpty(sql, args));
}

}  // namespace nb
