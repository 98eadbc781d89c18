#include "site/thread/thread_comments.h"

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "accounts/names/name_cache.h"
#include "attach/enrich/enrich.h"
#include "attach/refs/attach_refs.h"
#include "body/render/body.h"
#include "body/render/text_cache.h"
#include "core/web/text.h"
#include "posts/comments/live_comments.h"
#include "site/caches/public_caches.h"
#include "site/thread/body_headings.h"

namespace nb {
namespace {

// What a comment body shows on every view: its HTML when neither healing nor enrichment can
// change it (no image-host or object-store address, no attachment link, attachment key or
// image; other addresses are fine), kept by the text. Bodies that hold such pieces are healed
// and enriched again on every view, so that their links are fresh; the store keeps nullopt for
// them. Which addresses count depends on settings, so the store holds for one state of them. What
// it keeps is the same for every reader: cards that depend on who reads are never kept.
using FixedBodyHTML = std::optional<std::string>;

class FixedBodies {
 public:
  explicit FixedBodies(std::string link_settings) : link_settings_(std::move(link_settings)) {}

  const std::string& linkSettings() const { return link_settings_; }

  FixedBodyHTML htmlOf(std::string_view trimmed_body) {
    if (std::optional<FixedBodyHTML> kept = bodies_.find(trimmed_body)) return *kept;
    FixedBodyHTML shown;
    if (!holdsFreshLinks(trimmed_body)) {
      std::string html = RenderBody(trimmed_body);
      if (enrichmentLeavesAlone(html)) shown = demoteBodyHeadings(std::move(html));
    }
    bodies_.keep(trimmed_body, shown);
    return shown;
  }

 private:
  const std::string link_settings_;
  TextKeyedCache<FixedBodyHTML> bodies_{
      32u << 20, 64u << 10, [](const FixedBodyHTML& html) { return html ? html->size() : 0; }};
};

// The store for the link settings of this view: a change of them starts an empty one, and the
// old one goes once the views still using it are done.
std::shared_ptr<FixedBodies> fixedBodies() {
  static std::mutex mu;
  static auto* current = new std::shared_ptr<FixedBodies>();  // lives for the whole process
  std::string link_settings = freshLinkSettings();
  std::lock_guard lock(mu);
  if (!*current || (*current)->linkSettings() != link_settings) {
    *current = std::make_shared<FixedBodies>(std::move(link_settings));
  }
  return *current;
}

// Sets body (healed) and body_html.
void renderCommentBody(App& app, FixedBodies& fixed, Row& comment, int64_t comment_id,
                       std::string_view lang, const AttachViewer& viewer) {
  Value& body = comment["body"];
  if (body.is_string()) {
    const std::string_view trimmed = trimView(body.get_ref<const std::string&>());
    if (FixedBodyHTML html = fixed.htmlOf(trimmed)) {
      comment["body_html"] = std::move(*html);
      if (trimmed.size() != body.get_ref<const std::string&>().size()) body = std::string(trimmed);
      return;
    }
  }
  std::string healed = healCommentBodyQuarnelURLs(comment_id, AsString(body));
  comment["body_html"] =
      demoteBodyHeadings(enrichAttachHTMLScoped(app, RenderBody(healed), "comment", comment_id,
                                                AsInt64(Col(comment, "user_id")), lang, viewer));
  comment["body"] = std::move(healed);
}

}  // namespace

// The comments come from the live comment store and their authors' names from the member name
// store, not from a join: read each time, a long thread's comments would each be looked up again
// by key, and their authors too, on every view.
Rows loadThreadComments(int64_t post_id) {
  Result<SharedRows> rows = liveCommentsOf(post_id);
  if (!rows || (*rows)->empty()) return {};
  std::vector<int64_t> author_ids;
  author_ids.reserve((*rows)->size());
  for (const Row& row : **rows) author_ids.push_back(AsInt64(Col(row, "user_id")));
  Result<MemberNameMap> names = memberNames(author_ids);
  if (!names) return {};
  Rows comments;
  comments.reserve((*rows)->size());
  for (const Row& row : **rows) {
    auto author = names->find(AsInt64(Col(row, "user_id")));
    if (author == names->end()) continue;  // as the join did: no member, no comment
    Row& comment = comments.emplace_back(row);
    comment["username"] = author->second.username;
    comment["display_name"] = author->second.display_name;
    comment["profile_slug"] = author->second.profile_slug;
  }
  return comments;
}

Rows decorateComments(App& app, Rows comments, int64_t post_author_id, int64_t board_id,
                      std::string_view lang, const AttachViewer& viewer) {
  const ModeratorIDs moderators = cachedBoardModeratorIDs(board_id);
  const std::shared_ptr<FixedBodies> fixed = fixedBodies();
  for (Row& comment : comments) {
    const int64_t user_id = AsInt64(Col(comment, "user_id"));
    comment["is_op"] = user_id == post_author_id;
    comment["is_mod"] = moderators.contains(user_id);
    renderCommentBody(app, *fixed, comment, AsInt64(Col(comment, "id")), lang, viewer);
  }
  return comments;
}

}  // namespace nb
