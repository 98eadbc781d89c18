#pragma once
// What posts and comments need of the attachments area: image counts, the references a body
// makes to stored attachments, and moving attachments nothing uses any more to the trash.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app/app.h"
#include "core/db/database.h"
#include "platform/base/error.h"
#include "platform/base/json.h"

namespace nb {

class BackgroundTask;

// Comma-separated ids: pieces trimmed; anything but a plain id that fits an id column, and
// repeats, dropped.
std::vector<int64_t> ParseInt64CSV(std::string_view text);

// Distinct image addresses of a body (Markdown images and HTML img src).
int CountMarkdownImages(std::string_view body);

// kind "comment" or "post": refuses a body with more images than the site allows.
Error ValidateImageCount(std::string_view body, std::string_view kind);

// Replaces expiring object-store and image-host addresses by durable ones, as `writer` (0: no
// one) saves the text: another member's attachment becomes an address only where he may fetch it.
std::string stabilizeAttachText(std::string_view text, int64_t writer = 0);

// Records which attachments a saved post or comment body ("post" or "comment") uses, in the
// caller's transaction (its own when there is none). Each row is locked before its use is
// written, so the orphan collector cannot delete it meanwhile; the author's own attachment that
// went to the trash with a post or comment comes back. Answers the addresses of the body that name
// a stored file that no longer exists (collected, purged, or deleted by its owner), in body order.
Result<std::vector<std::string>> SyncAttachmentRefs(std::string_view target_type, int64_t target_id,
                                                    std::string_view body);

// After an edit: attachments the editor removed that nothing references any more go to the trash.
Error SoftDeleteEditorRemovedAttaches(int64_t user_id, std::string_view body,
                                      const std::vector<int64_t>& removed_ids,
                                      std::string_view removed_urls);

// Trash hooks, called after a post or comment has gone to status 0. post_id may be 0 when
// the caller does not have it. Run them inside the deletion's transaction.
Error onPostSoftDeleted(App& app, int64_t post_id);
Error onCommentSoftDeleted(App& app, int64_t comment_id, int64_t post_id);

// Attachments used only by the given trashed posts (and their comments) and owned by an author
// of the content that used them, plus those their trashing moved to the trash and nothing has
// used since: what a purge of those posts may delete for good.
std::vector<int64_t> collectAttachIDsForPostPurge(App& app, const std::vector<int64_t>& post_ids);
// The same for one post, read inside the caller's transaction (the purge of that post).
Result<std::vector<int64_t>> collectAttachIDsForPostPurge(Tx& tx, int64_t post_id);

// A restore target given as a member id or user name: the active member's id and name.
struct ActiveUser {
  int64_t id = 0;
  std::string username;
};
Result<ActiveUser> resolveActiveUserID(std::string_view who);

// Once per site: fills image_count of every post from its body, `posts_per_batch` posts in id
// order to a statement, noting after each batch the last id done so that a fill stopped (by
// `keep_going`, a fault or the server's stop) goes on from there; at the end sets the marker.
// True once the marker is set.
bool FillPostImageCounts(Database& db, const std::function<bool()>& keep_going = {},
                         int posts_per_batch = 500);

// Runs FillPostImageCounts in the background, again after a fault until it ends.
std::unique_ptr<BackgroundTask> StartPostImageCountFill();

// Durable attachment address -> freshly signed address, for the post editor; only rows
// `may_view` accepts (all when empty) are signed.
Value buildRemoteSignedMap(std::string_view body,
                           const std::function<bool(const Row&)>& may_view = {});

// ---- The image host's expiring links ------------------------------------------------------
// Each image-host download or thumbnail link of the text whose row is found becomes that row's
// stable address; links that name no object fall back, in order, on the image and media
// attachments the post or comment (`scope` "post"/"comment", `id`) references.
std::string stabilizeQuarnelTextScoped(std::string_view text, std::string_view scope, int64_t id);
// The same for display: a link whose address mentions "thumb" becomes the thumbnail form.
std::string resignQuarnelHTMLScoped(std::string_view html, std::string_view scope, int64_t id);
bool bodyHasQuarnelEphemeralURL(std::string_view text);
// The healed body, written back to the live post or comment when it changed: the image host's
// expiring links become stable addresses, and so do signed object-store links.
std::string healPostBodyQuarnelURLs(int64_t post_id, std::string_view body);
std::string healCommentBodyQuarnelURLs(int64_t comment_id, std::string_view body);
// Told the id of every live comment whose stored body healing rewrote. The comment cache (in
// the posts layer, above this one) registers itself here when its code is part of the program.
using HealedCommentListener = void (*)(int64_t comment_id);
void setHealedCommentListener(HealedCommentListener listener);
// False when the body holds no absolute address, whatever the settings: healing then only
// trims it.
bool healingMayChange(std::string_view body);
// Whether some absolute address of the text is one that healing or display rewrites: an
// address of the image host (download, thumbnail or stable) or of the object store. Any
// other address stays as written, on every view.
bool holdsFreshLinks(std::string_view text);
// The settings that decide which addresses holdsFreshLinks counts, in one text: while it
// stays the same, so does the answer for any text.
std::string freshLinkSettings();
// The live image-host row a link of the service names; with an owner, his own row first.
std::optional<Row> lookupQuarnelRowForEphemeralURL(std::string_view link, int64_t owner = 0);
Rows quarnelStableFallbackQueue(std::string_view scope, int64_t id);
// Image tags whose "data-attach-key" names a live image-host row that `may_take` accepts (the
// writer may fetch it) get that row's stable addresses.
std::string rewriteQuarnelHTMLByAttachKey(std::string_view html,
                                          const std::function<bool(const Row&)>& may_take);
std::vector<std::string> extractQuarnelStableKeys(std::string_view text);

}  // namespace nb
