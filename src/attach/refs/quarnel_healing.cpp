// Bodies that still hold expiring links (the image host's, or signed object-store links) are
// rewritten to stable addresses: when saved, when shown (and then written back), and for the
// editor, which gets fresh links for the stable addresses of a body.
#include <re2/re2.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <set>

#include "attach/refs/attach_refs.h"
#include "attach/refs/refs_detail.h"
#include "attach/store/attach_rows.h"
#include "attach/store/quarnel.h"
#include "attach/store/r2.h"
#include "core/web/clock.h"
#include "core/web/text.h"

namespace nb {
namespace {

using attachdrv::IsQuarnelDLURL;
using attachdrv::IsQuarnelThumbWorkerURL;
using attachdrv::ParseQuarnelStableKey;
using attachdrv::QuarnelStableThumbURL;
using attachdrv::QuarnelStableURL;

constexpr std::string_view kStablePrefix = "/attach/qn/";

constinit std::atomic<HealedCommentListener> g_healed_comment_listener{nullptr};

// The first live image-host row matching `where`; with an owner, that member's own row first
// (rows of several members can name one object of the service, each under a key of its own).
std::optional<Row> firstRow(const std::string& where, Args args, int64_t owner = 0) {
  auto db = DB();
  if (!db) return std::nullopt;
  std::string order = "id";
  if (owner > 0) {
    order = "(user_id = ?) DESC, id";
    args.push_back(owner);
  }
  auto row = db->GetRowPrepared(
      "SELECT * FROM nb_attachments WHERE status = 1 AND driver = 'quarnel' AND (" + where +
          ") ORDER BY " + order + " LIMIT 1",
      args);
  if (!row || !row->has_value()) return std::nullopt;
  return **row;
}

std::optional<Row> rowByKey(const std::string& key) {
  if (key.empty()) return std::nullopt;
  return firstRow("attach_key = ?", {key});
}

bool isExpiringLink(const std::string& address) {
  return IsQuarnelDLURL(address) || IsQuarnelThumbWorkerURL(address);
}

// The stable form of a stable address whose row is live; "" leaves the address as written.
std::string stableFormOfKnownKey(const std::string& address) {
  const std::string key = ParseQuarnelStableKey(address);
  if (key.empty() || !rowByKey(key)) return "";
  return address.find("thumb=1") != std::string::npos ? QuarnelStableThumbURL(key)
                                                      : QuarnelStableURL(key);
}

// Replaces each match of `re` in `text` by rewrite(whole match).
std::string replaceMatches(std::string_view text, const RE2& re,
                           const std::function<std::string(std::string_view)>& rewrite) {
  std::string out;
  re2::StringPiece input(text.data(), text.size());
  re2::StringPiece match;
  size_t pos = 0;
  while (pos < text.size() &&
         re.Match(input, pos, text.size(), RE2::UNANCHORED, &match, 1)) {
    const size_t start = static_cast<size_t>(match.data() - text.data());
    out.append(text.substr(pos, start - pos));
    out += rewrite(std::string_view(match.data(), match.size()));
    pos = start + std::max<size_t>(match.size(), 1);
    if (match.empty()) out += text[start];
  }
  if (pos < text.size()) out.append(text.substr(pos));
  return out;
}

// The owner's image-host attachments that the text does not show yet, in id order: links that
// name no object of their own take them one by one.
Rows unshownFallbackQueue(std::string_view text, std::string_view scope, int64_t id) {
  Rows queue;
  const std::vector<std::string> shown = extractQuarnelStableKeys(text);
  for (Row& row : quarnelStableFallbackQueue(scope, id)) {
    const std::string key = AsString(Col(row, "attach_key"));
    if (std::find(shown.begin(), shown.end(), key) == shown.end()) queue.push_back(std::move(row));
  }
  return queue;
}

struct ScopedRewrite {
  std::string_view text;  // as it was before any rewrite
  std::string_view scope;
  int64_t id = 0;
  bool render_time = false;
  // Read on the first link that needs it: most bodies never do, and a page renders many.
  std::optional<Rows> queue;
  size_t cursor = 0;

  std::optional<int64_t> author_id;

  // The member who wrote the post or comment (0: none or unknown): a link of an object that
  // several members' rows name becomes his own row's address, never another member's.
  int64_t author() {
    if (author_id) return *author_id;
    author_id = 0;
    auto db = DB();
    if (db && id > 0 && (scope == "post" || scope == "comment")) {
      auto found = db->GetOnePrepared(scope == "post" ? "SELECT user_id FROM nb_posts WHERE id = ?"
                                                      : "SELECT user_id FROM nb_comments WHERE id = ?",
                                      {id});
      if (found) author_id = AsInt64(*found);
    }
    return *author_id;
  }

  bool mayTakeRow(const Row& row) {
    const int64_t writer = author();
    if (writer > 0 && AsInt64(Col(row, "user_id")) == writer) return true;
    const AttachViewer viewer{writer, false};
    return attachRowIDsVisibleTo(viewer, Rows{row}).contains(AsInt64(Col(row, "id")));
  }

  std::optional<Row> nextFallback() {
    if (!queue) queue = unshownFallbackQueue(text, scope, id);
    if (cursor >= queue->size()) return std::nullopt;
    return (*queue)[cursor++];
  }

  std::string operator()(const std::string& address) {
    if (!ParseQuarnelStableKey(address).empty()) return stableFormOfKnownKey(address);
    if (!isExpiringLink(address)) return "";
    std::optional<Row> row = lookupQuarnelRowForEphemeralURL(address, author());
    // Another member's row becomes the link's address only when the writer may fetch that row:
    // a link made up to name an object must not bring its owner's key into the body.
    if (row && !mayTakeRow(*row)) return "";
    // A link naming an object of its own that no live row holds is someone else's file: it
    // stays. Only links that name no object fall back on the owner's attachments.
    if (!row && attachdrv::ParseQuarnelDLObjectID(address).empty()) row = nextFallback();
    if (!row) return "";
    const std::string stable = QuarnelStableURL(AsString(Col(*row, "attach_key")));
    if (stable.empty()) return "";
    ensureQuarnelStableStored(&*row, stable);
    const bool thumb = IsQuarnelThumbWorkerURL(address) ||
                       (render_time && toLower(address).find("thumb") != std::string::npos);
    return thumb ? QuarnelStableThumbURL(AsString(Col(*row, "attach_key"))) : stable;
  }
};

std::string rewriteScoped(std::string_view text, std::string_view scope, int64_t id,
                          bool render_time, int64_t writer = 0) {
  if (text.empty() || !DB()) return std::string(text);
  // An attachment the text already shows serves no further link, so that healing a body again
  // never hands a leftover link an attachment the first pass used.
  ScopedRewrite rewrite{text, scope, id, render_time};
  if (writer > 0) rewrite.author_id = writer;
  const std::string by_key = rewriteQuarnelHTMLByAttachKey(
      text, [&rewrite](const Row& row) { return rewrite.mayTakeRow(row); });
  return attachdrv::RewriteHTTPURLs(by_key, std::ref(rewrite));
}

// What a stored body holds that needs healing, found in one pass over its addresses: the image
// host's expiring links, and object-store links that still carry a query (a signature that
// runs out).
struct ExpiringLinks {
  bool image_host = false;
  bool object_store = false;
};

ExpiringLinks findExpiringLinks(std::string_view text) {
  ExpiringLinks found;
  attachdrv::ForEachHTTPURL(text, [&found](const std::string& address) {
    if (!found.image_host && isExpiringLink(address)) found.image_host = true;
    if (!found.object_store && address.find('?') != std::string::npos &&
        !attachdrv::ObjectKeyFromURL(address).empty()) {
      found.object_store = true;
    }
  });
  return found;
}

std::string healBody(std::string_view table, std::string_view scope, int64_t id,
                     std::string_view body) {
  const std::string trimmed = trim(body);
  if (id <= 0 || !healingMayChange(trimmed)) return trimmed;
  const ExpiringLinks links = findExpiringLinks(trimmed);
  if (!links.image_host && !links.object_store) return trimmed;
  std::string healed = links.object_store ? attachdrv::StabilizeR2Text(trimmed) : trimmed;
  if (links.image_host) healed = stabilizeQuarnelTextScoped(healed, scope, id);
  if (healed != trimmed) {
    if (auto db = DB()) {
      (void)db->UpdatePrepared("UPDATE " + std::string(table) +
                                   " SET body = ?, updated_at = ? WHERE id = ? AND status = 1",
                               {healed, now(), id});
    }
    if (table == "nb_comments") {
      if (HealedCommentListener listener = g_healed_comment_listener.load()) listener(id);
    }
  }
  return healed;
}

}  // namespace

void setHealedCommentListener(HealedCommentListener listener) {
  g_healed_comment_listener.store(listener);
}

std::optional<Row> lookupQuarnelRowForEphemeralURL(std::string_view link, int64_t owner) {
  const std::string address(link);
  if (auto row = firstRow("public_url = ? OR thumb_url = ?", {address, address}, owner)) {
    return row;
  }
  const std::string object_id = attachdrv::ParseQuarnelDLObjectID(address);
  if (object_id.empty()) return std::nullopt;
  return firstRow("attach_key = ? OR remote_file_id = ?",
                  {attachdrv::QuarnelAttachKeyFromObjectID(object_id), object_id}, owner);
}

Rows quarnelStableFallbackQueue(std::string_view raw_scope, int64_t id) {
  const std::string scope = trim(raw_scope);
  auto db = DB();
  if ((scope != "post" && scope != "comment") || id <= 0 || !db) return {};
  auto rows = db->GetAllPrepared(
      "SELECT a.* FROM nb_attachments a JOIN nb_attachment_refs r ON r.attach_id = a.id "
      "WHERE r.target_type = ? AND r.target_id = ? AND a.status = 1 AND a.driver = 'quarnel' "
      "ORDER BY a.id ASC",
      {scope, id});
  if (!rows) return {};
  Rows kept;
  for (Row& row : *rows) {
    if (isAttachImageRow(row) || isAttachMediaRow(row)) kept.push_back(std::move(row));
  }
  return kept;
}

std::string rewriteQuarnelHTMLByAttachKey(std::string_view html,
                                          const std::function<bool(const Row&)>& may_take) {
  if (html.find("data-attach-key") == std::string_view::npos) return std::string(html);
  static const RE2 image_tag(R"re((?is)<img\b([^>]*?)>)re");
  return replaceMatches(html, image_tag, [&may_take](std::string_view tag) {
    const std::string key = trim(htmlAttrValue(tag, "data-attach-key"));
    if (!key.starts_with("quarnel_")) return std::string(tag);
    const std::optional<Row> row = rowByKey(key);
    // A key made up to name another member's object leaves the tag as written.
    if (!row || !may_take(*row)) return std::string(tag);
    std::string out(tag);
    for (const char* attr : {"src", "data-src", "data-original"}) {
      const std::string value = htmlAttrValue(out, attr);
      if (value.empty()) continue;
      const bool thumb_link = IsQuarnelThumbWorkerURL(value);
      if (!IsQuarnelDLURL(value) && !thumb_link && ParseQuarnelStableKey(value).empty()) continue;
      const bool thumb = thumb_link || value.find("thumb=1") != std::string::npos;
      out = setHTMLTagAttr(out, attr, thumb ? QuarnelStableThumbURL(key) : QuarnelStableURL(key));
    }
    return out;
  });
}

std::string stabilizeQuarnelTextScoped(std::string_view text, std::string_view scope,
                                       int64_t id) {
  return rewriteScoped(text, scope, id, false);
}

std::string resignQuarnelHTMLScoped(std::string_view html, std::string_view scope, int64_t id) {
  return rewriteScoped(html, scope, id, true);
}

bool bodyHasQuarnelEphemeralURL(std::string_view text) {
  bool found = false;
  attachdrv::ForEachHTTPURL(text, [&found](const std::string& address) {
    if (!found && isExpiringLink(address)) found = true;
  });
  return found;
}

std::string healPostBodyQuarnelURLs(int64_t post_id, std::string_view body) {
  return healBody("nb_posts", "post", post_id, body);
}

std::string healCommentBodyQuarnelURLs(int64_t comment_id, std::string_view body) {
  return healBody("nb_comments", "comment", comment_id, body);
}

// The links healing acts on are the absolute addresses the scanner finds, which all begin so.
bool healingMayChange(std::string_view body) {
  return body.find("http://") != std::string_view::npos ||
         body.find("https://") != std::string_view::npos;
}

std::string stabilizeAttachText(std::string_view text, int64_t writer) {
  return rewriteScoped(attachdrv::StabilizeR2Text(text), "", 0, false, writer);
}

std::vector<std::string> extractQuarnelStableKeys(std::string_view text) {
  std::vector<std::string> keys;
  std::set<std::string> seen;
  size_t pos = 0;
  while ((pos = text.find(kStablePrefix, pos)) != std::string_view::npos) {
    pos += kStablePrefix.size();
    size_t end = pos;
    while (end < text.size() && (std::isalnum(static_cast<unsigned char>(text[end])) ||
                                 text[end] == '_' || text[end] == '-')) {
      ++end;
    }
    std::string key(text.substr(pos, end - pos));
    if (!key.empty() && seen.insert(key).second) keys.push_back(std::move(key));
    pos = end;
  }
  return keys;
}

Value buildRemoteSignedMap(std::string_view body, const std::function<bool(const Row&)>& may_view) {
  Value map = attachdrv::BuildR2SignedMap(body, may_view);
  if (!map.is_object()) map = Value::object();
  if (body.empty() || !DB()) return map;
  auto sign = [&](const std::string& key, bool only_when_changed) {
    std::optional<Row> row = rowByKey(key);
    if (!row || (may_view && !may_view(*row))) return;
    const attachdrv::AttachRecord record = rowToAttachRecord(*row);
    const std::string stable = QuarnelStableURL(key);
    const std::string url = attachdrv::SignQuarnelRecord(&record, false);
    const std::string thumb = attachdrv::SignQuarnelRecord(&record, true);
    if (only_when_changed && (url.empty() || url == stable)) return;
    if (!url.empty()) map[stable] = url;
    if (!thumb.empty()) map[QuarnelStableThumbURL(key)] = thumb;
  };
  std::set<std::string> seen;
  attachdrv::ForEachHTTPURL(body, [&](const std::string& address) {
    const std::string key = ParseQuarnelStableKey(address);
    if (!key.empty() && seen.insert(QuarnelStableURL(key)).second) sign(key, true);
  });
  for (const std::string& key : extractQuarnelStableKeys(body)) {
    if (!map.contains(QuarnelStableURL(key))) sign(key, false);
  }
  return map;
}

}  // namespace nb
