// pagePost: the editor for a new post or for one of the member's own live posts.
#include <charconv>
#include <optional>
#include <string>

#include "accounts/captcha/captcha.h"
#include "attach/refs/attach_refs.h"
#include "attach/store/attach_rows.h"
#include "core/db/settings.h"
#include "core/i18n/i18n.h"
#include "core/render/render.h"
#include "core/web/text.h"
#include "core/web/url_parts.h"
#include "posts/editor/editor.h"
#include "posts/tags/tags.h"

namespace nb {
namespace {

constexpr int kTagSuggestCount = 48;

// A parameter holding nothing but white space counts as absent, both for the sign-in address and
// for the choice of branch in buildEditorPage.
std::string queryParam(const http::Request& req, std::string_view name) {
  return trimSpace(req.queryValue(name));
}

// The whole text as a decimal integer above 0, else nothing.
std::optional<int64_t> positiveID(const std::string& text) {
  int64_t value = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  // from_chars stops at the first character that is no digit, so "12abc" leaves ptr short of the
  // end and is refused. Empty text and a number too large for int64_t set ec, while "0" and "-5"
  // parse and fail the last test.
  if (ec != std::errc() || ptr != end || value <= 0) return std::nullopt;
  return value;
}

// The board of `id` among the offered ones, or null.
const Row* offeredBoard(const Value& boards, int64_t id) {
  for (const Row& board : boards) {
    if (AsInt64(Col(board, "id")) == id) return &board;
  }
  return nullptr;
}

// Needs data["Boards"] filled first, as startPageData does. The id is stored even when the board
// is not among the offered ones, so an edited post keeps its board id; only the name and category
// are then left unset.
void preselectBoard(Value& data, int64_t board_id) {
  data["SelectedBoardID"] = board_id;
  if (const Row* board = offeredBoard(data["Boards"], board_id)) {
    data["SelectedBoardName"] = AsString(Col(*board, "name"));
    data["SelectedBoardCat"] = AsString(Col(*board, "cat_name"));
  }
}

// For a board that comes from the address or from the member's last post: one that is not offered
// leaves the page without a selection.
void preselectOfferedBoard(Value& data, int64_t board_id) {
  if (offeredBoard(data["Boards"], board_id)) preselectBoard(data, board_id);
}

// Owner and status are tested in the query itself, so a missing post, another member's post and
// one that is not live look the same to the caller. A failed read also gives nothing and ends in
// the same notice.
std::optional<Row> ownLivePost(int64_t post_id, int64_t user_id) {
  std::shared_ptr<Database> db = DB();
  if (!db) return std::nullopt;
  Result<std::optional<Row>> row = db->GetRowPrepared(
      "SELECT * FROM nb_posts WHERE id = ? AND user_id = ? AND status = 1", {post_id, user_id});
  if (!row) return std::nullopt;
  return std::move(*row);
}

// The board of the member's newest live post on a live board, or 0.
int64_t lastUsedBoard(int64_t user_id) {
  std::shared_ptr<Database> db = DB();
  if (!db) return 0;
  Result<Value> board = db->GetOnePrepared(
      "SELECT p.board_id FROM nb_posts p JOIN nb_boards b ON b.id = p.board_id AND b.status = 1 "
      "WHERE p.user_id = ? AND p.status = 1 ORDER BY p.id DESC LIMIT 1",
      {user_id});
  // A failed read counts as 0, which buildEditorPage takes as no board to preselect.
  return board ? AsInt64(*board) : 0;
}

void fillEdit(App& app, const http::Request& req, Value& data, Row post,
              const std::string& lang) {
  // The ids are read from `post` before it is moved into data["EditPost"]; after that move the row
  // must not be read again.
  const int64_t post_id = AsInt64(Col(post, "id"));
  // The stabilised body goes both into the form and into buildRemoteSignedMap, so the signed links
  // are worked out from the very text the page receives.
  const std::string body = stabilizeAttachText(AsString(Col(post, "body")), AsInt64(Col(post, "user_id")));
  post["body"] = body;
  const int64_t board_id = AsInt64(Col(post, "board_id"));
  data["EditPost"] = std::move(post);
  // Fresh links only for attachments open to everyone or this viewer's own.
  data["R2SignedMap"] = buildRemoteSignedMap(
      body, [&app, &req](const Row& row) { return canSignAttachFor(app, req, row); });
  data["PageTitle"] = TLang(lang, "page.edit_post");
  data["EditTags"] = joinTagNames(loadPostTags(post_id));
  preselectBoard(data, board_id);
}

// Sets the values that each kind of editor page starts from. EditTags and R2SignedMap get empty
// defaults that fillEdit replaces, and Boards has to be in place before a preselect function runs.
Value startPageData(App& app, const http::Request& req, const std::string& lang) {
  Value data = baseData(app, req);
  data["PageTitle"] = TLang(lang, "page.post");
  data["Nav"] = "post";
  data["NoIndex"] = true;
  data["Boards"] = liveEditorBoards();
  data["TagSuggest"] = listActiveTagSuggest(kTagSuggestCount);
  data["EditTags"] = "";
  data["R2SignedMap"] = Value::object();
  return data;
}

void finishPageData(App& app, const http::Request& req, Value& data) {
  // The two switches lean opposite ways: the captcha is on only when its setting is exactly "1",
  // the quality assist is on unless its setting is exactly "0".
  data["ContentCaptcha"] = GetSetting("captcha_content", "0") == "1";
  if (data["ContentCaptcha"].get<bool>()) data["Captcha"] = firstCaptchaData(app, req);
  data["QualityAssistEnabled"] = GetSetting("insights_enabled", "1") != "0";
  const Value& theme = data["ThemeClass"];
  const std::string classes = theme.is_string() ? theme.get<std::string>() : "";
  // The class is added to those baseData set. With none set, trim removes the leading space and
  // leaves "nb-post-booting".
  data["ThemeClass"] = trim(classes + " nb-post-booting");
}

}  // namespace

Rows liveEditorBoards() {
  std::shared_ptr<Database> db = DB();
  if (!db) return {};
  // The LEFT JOIN keeps a live board whose category row is missing: it gets an empty cat_name and
  // sorts as if its category had sort_order 0.
  Result<Rows> rows = db->GetAllPrepared(
      "SELECT b.id, b.slug, b.name, b.description, COALESCE(c.name, '') AS cat_name "
      "FROM nb_boards b LEFT JOIN nb_categories c ON c.id = b.category_id "
      "WHERE b.status = 1 ORDER BY COALESCE(c.sort_order, 0), b.sort_order, b.id");
  return rows ? std::move(*rows) : Rows{};
}

// The value is escaped once inside the way back, and the whole way back again as the value of
// `next`, so its own "?" and "=" stay part of that value. As in buildEditorPage, id wins over
// board_id; neither is checked here for being a number.
std::string editorSignInAddress(const http::Request& req) {
  std::string back = "/post";
  if (const std::string id = queryParam(req, "id"); !id.empty()) {
    back += "?id=" + detail::queryEscape(id);
  } else if (const std::string board = queryParam(req, "board_id"); !board.empty()) {
    back += "?board_id=" + detail::queryEscape(board);
  }
  return "/login?next=" + detail::queryEscape(back);
}

// Picks one starting point in a fixed order: id, then board_id, then the member's last used board.
// A later one is tried only when the earlier parameters are empty, so "?id=abc&board_id=3" opens a
// blank editor with no board selected.
EditorPage buildEditorPage(App& app, const http::Request& req, const Session& user) {
  const std::string lang = ResolveLanguage(req);
  EditorPage page;
  page.data = startPageData(app, req, lang);
  const std::string id = queryParam(req, "id");
  const std::string board = queryParam(req, "board_id");
  if (!id.empty()) {
    if (std::optional<int64_t> post_id = positiveID(id)) {
      std::optional<Row> post = ownLivePost(*post_id, user.UserID);
      if (!post) {
        // Returns before finishPageData, so the data is incomplete here; pagePost drops it and the
        // notice builds its own.
        page.edit_unavailable = true;
        return page;
      }
      fillEdit(app, req, page.data, std::move(*post), lang);
    }
  } else if (!board.empty()) {
    if (std::optional<int64_t> board_id = positiveID(board)) {
      preselectOfferedBoard(page.data, *board_id);
    }
  } else if (const int64_t last = lastUsedBoard(user.UserID); last > 0) {
    preselectOfferedBoard(page.data, last);
  }
  finishPageData(app, req, page.data);
  return page;
}

// The session comes first because buildEditorPage looks up posts and boards by the member's id. A
// visitor is sent to sign in with the way back kept.
void pagePost(App& app, http::Request& req, http::Response& res) {
  SessionPtr user = app.Sess.FromRequest(req, kSessionKindUser);
  if (!user) return res.redirect(editorSignInAddress(req));
  EditorPage page = buildEditorPage(app, req, *user);
  if (page.edit_unavailable) return pagePostEditUnavailable(app, req, res);
  render(app, req, res, "template/default/public/post.html", std::move(page.data));
}

}  // namespace nb
