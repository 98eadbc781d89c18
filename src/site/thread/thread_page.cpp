/*
 * Answers a request for a thread with the page, a 404 or a redirect to the canonical address.
 * threadPageData parses the path, loads the post and, once the address is right, prepares
 * comments, view count and body before it collects the page data in one Value. The attach steps
 * then run over that Value in a fixed order, as later ones read flags and lists that earlier ones
 * put there. The post row is changed on the way and moved into the data last. pageThread renders
 * only when data came back; otherwise the response is already written.
 */
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "accounts/names/names.h"
#include "attach/enrich/enrich.h"
#include "attach/refs/attach_refs.h"
#include "body/render/body.h"
#include "core/db/settings.h"
#include "core/guards/admin_identity.h"
#include "core/i18n/i18n.h"
#include "core/i18n/seeded_text.h"
#include "core/render/render.h"
#include "core/web/slug.h"
#include "posts/excerpts/excerpts.h"
#include "posts/reactions/reactions.h"
#include "posts/stickies/stickies.h"
#include "site/ads/ads.h"
#include "site/listing/listing.h"
#include "site/seo/seo.h"
#include "site/thread/body_headings.h"
#include "site/thread/comment_order.h"
#include "site/thread/share_bar.h"
#include "site/thread/thread.h"
#include "site/thread/thread_aside.h"
#include "site/thread/thread_comments.h"
#include "site/thread/thread_page_data.h"
#include "site/thread/thread_post.h"
#include "site/thread/view_count.h"

namespace nb {
namespace {

constexpr std::string_view kTopicPrefix = "/topic/";
constexpr size_t kDescriptionChars = 150;

// A post_id of 0 means the path held no usable number; the slug stays empty when there is no
// second segment.
struct ThreadAddress {
  int64_t post_id = 0;
  std::string slug;
};

std::string trimSlashes(std::string_view text) {
  while (!text.empty() && text.front() == '/') text.remove_prefix(1);
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  return std::string(text);
}

// Splits at slashes: "/topic/12/my-post/x" gives id 12 and slug "my-post", and what follows is
// ignored. Without a slash after the prefix, all of the rest is tried as the number.
ThreadAddress parseThreadPath(std::string_view path) {
  if (path.starts_with(kTopicPrefix)) path.remove_prefix(kTopicPrefix.size());
  const std::string rest = trimSlashes(path);
  const size_t first_end = rest.find('/');
  ThreadAddress address;
  address.post_id = parseDecimalInt64(rest.substr(0, first_end)).value_or(0);
  if (first_end != std::string::npos) {
    const size_t slug_end = rest.find('/', first_end + 1);
    // For "12/my-post/x" the slashes are at 2 and 10, so the slug starts at 3 and is 10 - 2 - 1 =
    // 7 characters long.
    address.slug =
        rest.substr(first_end + 1,
                    slug_end == std::string::npos ? std::string::npos : slug_end - first_end - 1);
  }
  return address;
}

Value orderedComments(App& app, const http::Request& req, const Row& post,
                      const AttachViewer& viewer) {
  // Bodies are rendered for every loaded comment before sorting and filtering; filterBlockedMaps
  // comes last and judges by user_id.
  Rows comments = decorateComments(app, loadThreadComments(AsInt64(Col(post, "id"))),
                                   AsInt64(Col(post, "user_id")), AsInt64(Col(post, "board_id")),
                                   ResolveLanguage(req), viewer);
  decorateAuthorDisplay(comments);
  Rows visible = filterBlockedMaps(app, req, sortCommentsHot(std::move(comments)), "user_id");
  Value list = Value::array();
  for (Row& comment : visible) list.push_back(std::move(comment));
  return list;
}

std::string threadDescription(App& app, const Row& post) {
  std::string description = plainExcerpt(AsString(Col(post, "body")), kDescriptionChars);
  if (!description.empty()) return description;
  return AsString(Col(post, "title")) + " — " + AsString(Col(post, "board_name")) + " · " +
         siteDisplayName(app);
}

std::string threadKeywords(App& app, const Row& post, const Rows& tags) {
  std::vector<std::string> keywords{AsString(Col(post, "title")), AsString(Col(post, "board_name")),
                                    siteDisplayName(app)};
  for (const Row& tag : tags) keywords.push_back(AsString(Col(tag, "name")));
  return joinMetaKeywords(keywords);
}

void attachThreadSEO(App& app, const http::Request& req, Value& data, const Row& post,
                     const Rows& tags, const std::string& canonical) {
  const std::string description = threadDescription(app, post);
  const std::string lang = data.value("Lang", ResolveLanguage(req));
  const std::string home_name = TLang(lang, "nav.home");
  const Breadcrumbs crumbs{
      {home_name, "/"},
      {AsString(Col(post, "board_name")), BoardPath(AsString(Col(post, "board_slug")))},
      {AsString(Col(post, "title")), ""},
  };
  attachPublicSEO(data, req, description, threadKeywords(app, post, tags), canonical, "article",
                  crumbs, threadJSONLD(app, req, post, canonical, description, home_name));

  const int64_t post_id = AsInt64(Col(post, "id"));
  // The row's body is the healed one by now, as threadPageData has written it back.
  std::string image = firstBodyImageURLScoped(AsString(Col(post, "body")), "post", post_id);
  if (image.empty()) return;
  // dropCoversNotShown works on a list of rows, so the image is wrapped in a single row; if its
  // cover_url is gone afterwards, the page data gets no image from here.
  Rows shown{Row{{"cover_url", image}}};
  dropCoversNotShown(shown);
  if (!shown[0].contains("cover_url")) return;
  if (image.starts_with("/")) image = publicBaseURL(req) + image;
  data["OGImage"] = image;
}

// The common page data's flag is the boolean true.
bool pageFlag(const Value& data, const char* key) {
  // A missing key or a value of another type, such as 1 or "true", is false; nothing is converted.
  auto it = data.find(key);
  return it != data.end() && it->is_boolean() && it->get<bool>();
}

bool moderatesBoard(int64_t user_id, int64_t board_id) {
  std::shared_ptr<Database> db = DB();
  if (!db) return false;
  auto row = db->GetOnePrepared("SELECT id FROM nb_board_mods WHERE user_id=? AND board_id=?",
                                {user_id, board_id});
  return row && !row->is_null();
}

// The member's own votes on the post (MyPostVote) and on each comment (my_vote), so that the
// vote buttons show them pressed and the page script knows the old value of a change.
void attachViewerVotes(Value& data, int64_t user_id, int64_t post_id) {
  data["MyPostVote"] = 0;
  std::shared_ptr<Database> db = DB();
  if (!db) return;
  // One query for the post and all its comments. Votes of 0 are left out, so a target missing from
  // the result has a vote of 0.
  Result<Rows> votes = db->GetAllPrepared(
      "SELECT v.target_type, v.target_id, v.value FROM nb_votes v WHERE v.user_id = ? AND v.value <> 0 "
      "AND ((v.target_type = 'post' AND v.target_id = ?) OR (v.target_type = 'comment' AND "
      "v.target_id IN (SELECT c.id FROM nb_comments c WHERE c.post_id = ?)))",
      {user_id, post_id, post_id});
  if (!votes) return;
  std::map<int64_t, int64_t> comment_votes;
  for (const Row& vote : *votes) {
    const int64_t value = AsInt64(Col(vote, "value"));
    if (AsString(Col(vote, "target_type")) == "post") {
      data["MyPostVote"] = value;
    } else {
      comment_votes[AsInt64(Col(vote, "target_id"))] = value;
    }
  }
  // Needs Comments in the page data already. With votes on comments 7 and 9 only, comment 8 is not
  // found in the map and gets my_vote 0.
  auto comments = data.find("Comments");
  if (comments == data.end() || !comments->is_array()) return;
  for (Value& comment : *comments) {
    auto found = comment_votes.find(AsInt64(Col(comment, "id")));
    comment["my_vote"] = found == comment_votes.end() ? 0 : found->second;
  }
}

void attachViewerFlags(App& app, const http::Request& req, Value& data, const Row& post) {
  data["Favorited"] = false;
  data["CanModSticky"] = false;
  data["CanAdminSticky"] = false;
  data["StickyUseAdminAPI"] = false;
  const int64_t post_id = AsInt64(Col(post, "id"));
  if (SessionPtr member = app.Sess.FromRequest(req, kSessionKindUser)) {
    const int64_t user_id = member->UserID;
    // CanEditPost is only set to true here; for other viewers the data is left as it came.
    if (user_id == AsInt64(Col(post, "user_id"))) data["CanEditPost"] = true;
    data["Favorited"] = userFavorited(app, user_id, post_id);
    attachViewerVotes(data, user_id, post_id);
    data["CanModSticky"] = moderatesBoard(user_id, AsInt64(Col(post, "board_id")));
    data["CanAdminSticky"] = pageFlag(data, "ShowAdminLink") || userIsCommunityAdmin(app, user_id);
  }
  // Outside the member block, so it also holds for an admin without a member session.
  if (pageFlag(data, "IsAdmin")) {
    data["CanAdminSticky"] = true;
    data["StickyUseAdminAPI"] = true;
  }
}

// Only viewers who may pin see how many places are used: the two counts are left out for
// everyone else, who get the limits alone.
void attachStickyData(App& app, Value& data, Row& post, const Value& tags) {
  // The sticky helper takes a list, so a copy of the post goes through a list of one and replaces
  // the row; tags are set afterwards on the new row.
  Rows rows{post};
  decorateStickyRowsUntagged(rows);  // the page has read the post's tags already
  post = std::move(rows.front());
  post["tags"] = tags;
  // attachViewerFlags must have run: both flags come from it.
  if (pageFlag(data, "CanModSticky") || pageFlag(data, "CanAdminSticky")) {
    data["StickyQuota"] = stickyQuotaInfo(app, AsInt64(Col(post, "board_id")));
    return;
  }
  data["StickyQuota"] = Value{{"board_max", stickyMaxBoard(app)},
                              {"global_max", stickyMaxGlobal(app)},
                              {"default_hours", stickyDefaultHours(app)}};
}

}  // namespace

std::optional<Value> threadPageData(App& app, http::Request& req, http::Response& res) {
  const ThreadAddress address = parseThreadPath(req.path);
  std::optional<ThreadPost> found = loadThreadPost(address.post_id);
  if (!found) {
    res.text(404, "404 page not found");
    return std::nullopt;
  }
  Row post = std::move(found->post);
  // Done before any text is built, since the title, the SEO data and the board card use these
  // columns.
  wordSeededColumns(ResolveLanguage(req), post,
                    {"board_name", "board_description", "board_category_name"});
  const int64_t post_id = AsInt64(Col(post, "id"));
  const std::string stored_slug = AsString(Col(post, "slug"));
  const std::string canonical = TopicPath(post_id, stored_slug);
  // A post without a stored slug is served under any slug, as there is nothing to compare.
  // Otherwise "/topic/12/old" or a bare "/topic/12" is redirected when "new" is stored; returning
  // here also keeps the redirected request from being counted as a view.
  if (!stored_slug.empty() && address.slug != stored_slug) {
    // The canonical address carries no query; a language chosen with ?lang= stays through the
    // cookie the dispatcher sets on this answer (when visitors may switch).
    res.redirect(canonical, 301);
    return std::nullopt;
  }

  const AttachViewer viewer = attachViewerOf(app, req);
  Value comments = orderedComments(app, req, post, viewer);
  post["view_count"] = recordPostView(app, res, req, post_id, AsInt64(Col(post, "user_id")),
                                      AsInt64(Col(post, "view_count")));
  const std::string body = healPostBodyQuarnelURLs(post_id, AsString(Col(post, "body")));
  // Written back so that the HTML, the description, the page image and the Post data all come from
  // the same text.
  post["body"] = body;
  // Only the post was moved out of `found`; the tags still live in it, so it must outlast this
  // reference.
  const Rows& tags = found->tags;

  Value data = baseData(app, req);
  data["PageTitle"] = AsString(Col(post, "title")) + " - " + AsString(Col(post, "board_name"));
  Value tag_list = Value::array();
  for (const Row& tag : tags) tag_list.push_back(tag);
  data["PostTags"] = std::move(tag_list);
  data["BodyHTML"] = demoteBodyHeadings(
      enrichAttachHTMLScoped(app, RenderBody(body), "post", post_id,
                             AsInt64(Col(post, "user_id")), AsString(data["Lang"]), viewer));
  // Must be in place before attachViewerFlags, which for a member adds my_vote to the entries.
  data["Comments"] = std::move(comments);
  data["CanonicalPath"] = canonical;
  attachThreadSEO(app, req, data, post, tags, canonical);
  attachViewerFlags(app, req, data, post);
  attachStickyData(app, data, post, data["PostTags"]);
  data["PostEdited"] = AsInt64(Col(post, "edited_at")) > 0;
  data["ContentCaptcha"] = GetSetting("captcha_content", "0") == "1";
  injectSharePageFlags(app, &data, data.value("Lang", std::string()));
  attachShareQRCode(data, data.value("Canonical", std::string()), data.value("Lang", std::string()));
  data["Ads"] = LoadAds(app, req, {"thread_aside_card", "thread_after_body"},
                       AsInt64(Col(post, "board_id")));
  attachThreadAside(app, req, data, post);
  // Last, because the steps above still read the row, which is given away here.
  data["Post"] = std::move(post);
  return data;
}

void pageThread(App& app, http::Request& req, http::Response& res) {
  std::optional<Value> data = threadPageData(app, req, res);
  if (data) render(app, req, res, "template/default/public/thread.html", std::move(*data));
}

}  // namespace nb
