/*
 * Checks and prepares what a member submits, and finishes the save of a post. guardMemberWrite
 * comes first and gives the session; readPostForm then fills a PostForm, which the check functions
 * test and partly rewrite; afterPostSaved runs once the row is written. Refusals travel as values:
 * a check that returns nullopt has passed, and the caller hands anything else to answerRefusal.
 * guardMemberWrite differs, writing its own answer and returning null.
 */
#include "posts/write/write_steps.h"

#include "accounts/captcha/captcha.h"
#include "attach/refs/attach_refs.h"
#include "body/render/body.h"
#include "core/app/json_answer.h"
#include "core/db/database.h"
#include "core/guards/form_input.h"
#include "core/guards/guards.h"
#include "core/i18n/i18n.h"
#include "core/web/link_check.h"
#include "core/web/single_line.h"
#include "core/web/text.h"
#include "posts/tags/tags.h"

namespace nb::write_detail {

namespace {

constexpr size_t kTitleMinChars = 4;
constexpr size_t kTitleMaxChars = 200;
constexpr size_t kContentMaxChars = 30000;
constexpr size_t kTextPostMinContent = 8;
// Worded in the packs as js.said.<this text>.
constexpr const char* kMissingFilesNotice = "已保存，但以下文件已不存在，请重新上传";

}  // namespace

void answerRefusal(http::Response& res, const Refusal& refusal) {
  jsonErrField(res, refusal.code, refusal.message, refusal.field);
}

std::string translate(const http::Request& req, const std::string& key) {
  return TLang(ResolveLanguage(req), key);
}

Refusal refusalOf(const http::Request& req, int code, const std::string& key,
                  const std::string& field) {
  return {code, translate(req, key), field};
}

// A null result means the response is already written, so callers just return. The CSRF test comes
// before the rate limit, so a request with a bad token never reaches the member's limit.
SessionPtr guardMemberWrite(App& app, http::Request& req, http::Response& res,
                            const WriteGuard& guard) {
  SessionPtr session = requireUser(app, res, req);
  if (!session) return nullptr;
  if (!checkCSRF(app, req, session.get())) {
    answerRefusal(res, refusalOf(req, 403, "api.t002"));
    return nullptr;
  }
  const RateRule* rule = guard.rate_rule;
  if (rule != nullptr && !app.Limit.Allow(rule->key(session->UserID), rule->limit, rule->window)) {
    answerRefusal(res, refusalOf(req, 429, guard.rate_message_key));
    return nullptr;
  }
  // Only the one state that allows writing passes, so any other state refuses.
  if (userBanned(app, session->UserID) != UserBanState::kMayAct) {
    answerRefusal(res, refusalOf(req, 403, "api.t109"));
    return nullptr;
  }
  if (!requireUserPerm(app, res, session->UserID, guard.perm_key)) return nullptr;
  if (!requireContentCaptcha(res, req)) return nullptr;
  return session;
}

std::string readBody(const http::Request& req, int64_t writer) {
  return stabilizeAttachText(trimSpace(req.FormValue("body")), writer);
}

namespace {

// The fields a refusal names in the pack's words (under "api.field.<field>").
bool namedField(std::string_view field) {
  // A field left out here, such as removed_attach_urls, gets the general api.bad_text message
  // instead.
  for (std::string_view named : {"title", "body", "link_url", "slug", "tags"}) {
    if (field == named) return true;
  }
  return false;
}

Refusal lineRefusal(const http::Request& req, std::string_view field, std::string_view text,
                    LineTextUse use) {
  return {400,
          lineTextRefusal(ResolveLanguage(req), "api.field." + std::string(field), text, use),
          std::string(field)};
}

}  // namespace

Check checkText(const http::Request& req, std::initializer_list<std::string_view> fields) {
  // An empty name means that no listed field was found invalid.
  const std::string_view bad = invalidTextField(req, fields);
  if (bad.empty()) return std::nullopt;
  if (namedField(bad)) return lineRefusal(req, bad, req.FormValue(bad), LineTextUse::kText);
  return refusalOf(req, 400, "api.bad_text", std::string(bad));
}

// Encoding is checked before anything is trimmed or put into the form. A later refusal leaves the
// form part filled, so use it only when nullopt comes back.
Check readPostForm(const http::Request& req, PostForm& form, int64_t writer) {
  if (Check refused = checkText(req, {"title", "body", "link_url", "slug", "tags",
                                      "removed_attach_urls"})) {
    return refused;
  }
  const std::optional<int64_t> board_id = formOptionalID(req, "board_id");
  if (!board_id) return refusalOf(req, 400, "api.s297", "board");
  form.title = trimSpace(req.FormValue("title"));
  form.body = readBody(req, writer);
  // Anything but "link" becomes "text", so later code has just two types to handle.
  form.post_type = req.FormValue("post_type") == "link" ? "link" : "text";
  form.link_url = trimSpace(req.FormValue("link_url"));
  form.slug = req.FormValue("slug");
  form.tags = req.FormValue("tags");
  form.board_id = *board_id;
  form.removed_attach_ids = req.FormValue("removed_attach_ids");
  form.removed_attach_urls = req.FormValue("removed_attach_urls");
  // One-line fields reach page titles, feeds and headers: no control characters inside, and
  // no invisible ones; tags name pages, so they are held to the rules of names.
  for (const auto& [field, text] :
       {std::pair{"title", &form.title}, std::pair{"link_url", &form.link_url},
        std::pair{"slug", &form.slug}}) {
    if (!isSingleLineText(*text)) return lineRefusal(req, field, *text, LineTextUse::kText);
  }
  if (!isNameText(form.tags)) return lineRefusal(req, "tags", form.tags, LineTextUse::kName);
  return std::nullopt;
}

Check checkTitleAndBody(const http::Request& req, const PostForm& form) {
  const size_t title_chars = utf8Length(form.title);
  // Both ends are allowed: 4 and 200 characters pass, 3 and 201 do not. readPostForm has trimmed
  // the title, so outer spaces do not count.
  if (title_chars < kTitleMinChars || title_chars > kTitleMaxChars) {
    return refusalOf(req, 400, "api.t110", "title");
  }
  if (utf8Length(form.body) > kBodyMaxChars) return refusalOf(req, 400, "api.t111", "body");
  // A second, lower limit on the content count alone: a body of 40000 characters passes if its
  // content counts 30000 or less.
  if (BodyContentRuneCount(form.body) > kContentMaxChars) {
    return refusalOf(req, 400, "api.t112", "body");
  }
  return std::nullopt;
}

Check checkBoardLive(const http::Request& req, int64_t board_id) {
  std::shared_ptr<Database> db = DB();
  auto board =
      db ? db->GetOnePrepared("SELECT id FROM nb_boards WHERE id = ? AND status = 1", {board_id})
         : Result<Value>(Error("no database"));
  // A failed query refuses just like a missing board, so nothing is saved to a board that could
  // not be confirmed.
  if (!board || board->is_null()) return refusalOf(req, 400, "api.s297", "board");
  return std::nullopt;
}

Check checkLinkAndImages(const http::Request& req, PostForm& form) {
  if (form.post_type == "link") {
    // The call returns an Error, not a yes or no: a set one refuses the link, and its text is
    // shown to the member.
    if (Error err = IsPrivateURL(form.link_url)) return Refusal{400, err.message(), "link_url"};
  } else {
    if (BodyContentRuneCount(form.body) < kTextPostMinContent) {
      return refusalOf(req, 400, "api.t113", "body");
    }
    form.link_url.clear();
  }
  if (Error err = ValidateImageCount(form.body, "post")) return Refusal{400, err.message(), "body"};
  return std::nullopt;
}

Result<std::vector<std::string>> afterPostSaved(int64_t member_id, int64_t post_id,
                                                const PostForm& form,
                                                const std::vector<int64_t>& tag_ids) {
  // Each error returns at once, so the caller, which runs this inside its transaction, can fail
  // the whole save.
  if (Error error = syncPostTags(post_id, tag_ids)) return error;
  // Files that are gone are a result here, not an error, so the steps after this still run.
  auto missing = SyncAttachmentRefs("post", post_id, form.body);
  if (!missing) return missing.error();
  if (Error error = SoftDeleteEditorRemovedAttaches(
          member_id, form.body, ParseInt64CSV(form.removed_attach_ids), form.removed_attach_urls)) {
    return error;
  }
  return missing;
}

void addMissingFiles(Value& data, const std::vector<std::string>& missing) {
  // Set even when empty, so a client can read the list without testing for it; the notice is added
  // only when a file is missing.
  data["missing_files"] = missing;
  if (!missing.empty()) data["missing_notice"] = answerWorded(kMissingFilesNotice);
}

}  // namespace nb::write_detail
