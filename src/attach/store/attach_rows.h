#pragma once
// Stored attachment rows: conversion to driver records, the download address, the view rule,
// storing an upload result as a row, the answers that describe a row to the browser, and the
// row transitions (trash, restore, purge for good).
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>

#include "attach/store/driver.h"
#include "core/app/app.h"
#include "core/db/database.h"
#include "platform/http/request.h"

namespace nb {

attachdrv::AttachRecord rowToAttachRecord(const Row& row);
bool isAttachImageRow(const Row& row);
bool isAttachMediaRow(const Row& row);
// "image", "media" or "file" from an extension and a content type.
std::string attachKind(std::string_view ext, std::string_view mime);

// "/download/<id>[/<escaped name>]"; "" for an id below 1.
std::string AttachDownloadURL(int64_t id, std::string_view filename);
// "/download/<id>[/name]" (letter case ignored, query cut) -> id; anything else 0.
int64_t parseDownloadID(std::string_view href);

// Rows of several members can name one stored file; the rule is the file's. Visible to each
// member with a live row naming it and to administrators always; to everyone else only when a
// live post or comment of one of those members uses it (published, in an open board), or when
// an avatar, an announcement, a site page or a setting holds its address. Another member's
// link opens nothing. No row: visible. A failed read hides it from everyone but the row's own
// uploader and administrators. Decisions are kept per file (attach/store/file_access.h).
bool canViewLocalAttach(App& app, const http::Request& req, const Row* row);
// The part of that rule that holds for every reader.
bool attachOpenToEveryone(const Row& row);
// The same for many rows at once: the ids of those open to everyone, with one read of their
// references. A failed read opens none.
std::unordered_set<int64_t> attachIDsOpenToEveryone(const Rows& rows);

// A reader as the rule sees him: a signed-in member's id (0 for none) and whether an
// administrator's session came along.
struct AttachViewer {
  int64_t user_id = 0;
  bool admin = false;
};
AttachViewer attachViewerOf(App& app, const http::Request& req);
// The ids of the rows that `viewer` may see under the view rule: every one for an
// administrator, his own uploads for a member, and those open to everyone.
std::unordered_set<int64_t> attachIDsVisibleTo(const AttachViewer& viewer, const Rows& rows);
// The ids of the rows that `viewer` may fetch as rows, by id (a download, a card naming the
// row): every one for an administrator, his own uploads for a member, and those that their own
// uses open to everyone (file_access.h: rowIDsOpenByOwnUses). Unlike the file's rule above,
// another member's row of the same bytes stays closed: its name and count are his.
std::unordered_set<int64_t> attachRowIDsVisibleTo(const AttachViewer& viewer, const Rows& rows);
// Whether a reader may be handed fresh signed links of an attachment: the same rule as viewing.
bool canSignAttachFor(App& app, const http::Request& req, const Row& row);

// Attribute editing on the text of one start tag.
std::string htmlAttrValue(std::string_view tag, std::string_view name);
std::string setHTMLTagAttr(std::string_view tag, std::string_view name, std::string_view value);
std::string appendHTMLClass(std::string_view tag, std::string_view cls);

// Stores an upload result as the owner's active row: the owner's row of the same content is
// refreshed and reactivated; otherwise a new row is written under the owner's own key, of the
// driver's form but tied to him (another member's row of the same file is never taken over, and
// nothing of it shows in his). Rows kept from before under the driver's key, or that key with
// "-u<owner>", are still found as their owner's. Answers the row id. The owner's row is locked
// before it is brought back, as a purge locks the row it deletes: a row the purge took first is
// written anew.
// The row is written in one transaction that also makes sure the stored file it names is on
// the disk (put back from the upload's own copy when it has gone).
Result<int64_t> persistAttach(int64_t owner_id, const attachdrv::AttachResult& result);

// The member's own row (live or in the trash) of `driver` whose SHA-256 is `sha256`, as an upload
// result that persistAttach brings back to that very row; nullopt when he has none. An outside
// store's row keeps the hash its uploader declared, so it is looked up among his own rows only.
Result<std::optional<attachdrv::AttachResult>> ownUploadOfHash(int64_t owner_id,
                                                               const std::string& driver,
                                                               const std::string& sha256);
// Whether the member has a row (live or in the trash) naming the stored object of `result`: an
// outside store that recognises bytes by their hash alone may answer for his own earlier upload,
// never hand him another member's.
Result<bool> memberHoldsStoredObject(int64_t owner_id, const attachdrv::AttachResult& result);
// The id of a row that names the stored file or object by its storage path or its public
// address (0: none). The reads lock what they find and, where they find nothing, the place a
// row naming it would take: a row write naming it waits until the transaction ends, and the
// transaction for a row write already under way.
Result<int64_t> lockRowNamingStored(Tx& tx, const std::string& storage_path,
                                    const std::string& public_url);
// Stored files of the local store that no row names, last written before `modified_before`
// (a process stopped between a file's move into place and its row's commit leaves one): each
// is removed when no row names it, decided as `lockRowNamingStored` decides, so a row being
// written meanwhile keeps its file. At most `limit`; answers how many were removed.
int removeUnnamedLocalFiles(int64_t modified_before, int limit);
// An upload whose row could not be written: its stored file or object is removed when this
// upload created it and no row names it, decided under the locks a row write naming it takes;
// otherwise (also when that decision cannot be had in time) it stays, with a log line saying
// why.
void discardUnrecordedUpload(const attachdrv::DriverPtr& driver,
                             const attachdrv::AttachResult& result);
Value attachPayload(int64_t id, const attachdrv::AttachResult& result);
// A row (with "ref_count") as the member's list shows it.
Value decorateUserAttachListItem(const Row& row);

bool softDeleteAttachFromPost(const Row& row, int64_t post_id);
bool restoreAttachToUser(const Row& row, int64_t new_owner_id);
// The state a row chosen for a purge must still be in when the purge deletes it: in the trash
// (a purge job), or active with no post or comment using it (the orphan collector).
enum class PurgeIf { kStillTrashed, kStillUnused };
// Deletes the row and its references in one transaction, when the row is still in the state
// `condition` names, decided under the row's lock that restores and re-uploads take too; once
// that has committed, the stored object goes through the driver the row names (unless another
// row names the same file by then). Answers true when purged, false when the row was no longer
// in that state (or gone). A failed step of the transaction keeps everything and is the answer;
// so is a store that could not delete the file, which puts the row back as it was. A process
// stopped between the commit and the file's removal leaves a file no row names. Callers hold
// the physical-delete flag.
Result<bool> purgeAttachRecord(const Row& row, PurgeIf condition);

// An image-host row that still names the service's links gets its stable addresses written
// (in the table and in `row`). Answers `stable`.
std::string ensureQuarnelStableStored(Row* row, std::string_view stable);

// The member centre's attachment rows: labels, sizes, dates and thumbnails added in place.
void decorateAdminAttachRows(Rows& rows);

}  // namespace nb
