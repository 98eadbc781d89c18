#pragma once
// Pieces of the reference bookkeeping that the functions of attach_refs.h share with each other
// and with their tests; nothing outside this folder calls them.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "attach/store/attach_rows.h"
#include "attach/store/local_driver.h"
#include "attach/store/quarnel.h"
#include "core/db/database.h"

namespace nb::detail {

// Distinct attachment addresses of a body: images (Markdown and HTML), video and audio
// sources, then Markdown and HTML links, in that order.
std::vector<std::string> ExtractAttachURLs(std::string_view body);

// Removed-address text of the editor: commas and line breaks separate, pieces trimmed, blanks
// and repeats dropped.
std::vector<std::string> splitAttachURLList(std::string_view text);

// The id of the live attachment an address leads to, or 0.
int64_t resolveAttachIDByURL(Database& db, std::string_view address);
// The row a use of the address by `author_id` names. Of the stored file the address leads to,
// his own row whenever he has one: live, else one that went to the trash with a post or
// comment of his (the use brings it back). Another member's live row only when he holds none.
// 0 when the address leads to no live row and to none of his trashed with content.
int64_t resolveAttachIDFor(Database& db, std::string_view address, int64_t author_id);
// The id of `author_id`'s own attachment that went to the trash with a post or comment (not one
// he deleted himself) that an address leads to; 0 when none.
int64_t resolveTrashedWithContent(Database& db, std::string_view address, int64_t author_id);
// The row id a download address names (its path, or the path of a link with a scheme); 0 for
// any other address.
int64_t downloadIDOf(std::string_view address);
// Whether an address names a file stored by this site (an attachment or download path, or an
// object of the configured store), whether or not a row for it still exists.
bool namesStoredFile(std::string_view address);

using ::nb::parseDownloadID;
using ::nb::attachdrv::NormalizeRequestPath;

// The key of a stable remote-host path "/attach/qn/<key>" (absolute or relative), or "".
using ::nb::attachdrv::ParseQuarnelStableKey;

// One "?" per id joined by ",", and the ids as arguments.
struct Placeholders {
  std::string marks;
  Args args;
};
Placeholders int64Placeholders(const std::vector<int64_t>& ids);
// The ids in order, in pieces of at most `size`: a statement never binds more than that many.
std::vector<std::vector<int64_t>> chunksOf(const std::vector<int64_t>& ids, size_t size = 500);

// A saved post or comment body ("post" or "comment", id above 0) whose uses are recorded.
struct RefTarget {
  std::string_view type;
  int64_t id = 0;
  std::string_view body;
};
// Records the uses of each body (as SyncAttachmentRefs does for one), in one transaction (the
// caller's when there is one): every row any of them names is locked first, in ascending id
// order, then the uses are written. Answers, for each target, the addresses naming a stored
// file that no longer exists.
Result<std::vector<std::vector<std::string>>> syncRefsOf(Database& db,
                                                         const std::vector<RefTarget>& targets);

// An attachment a trashed post tree used, with the authors of the content that used it.
struct AttachUse {
  int64_t attach_id = 0;
  std::vector<int64_t> authors;
};

// After content went to the trash: locks the live rows of `uses` that one of their authors owns
// (ascending id), runs `drop_refs` (which deletes the content's references), then moves each of
// those rows that no reference names any more to the trash, recording the post. One
// transaction (the caller's when there is one).
Error trashUnreferencedAfter(Database& db, const std::vector<AttachUse>& uses, int64_t post_id,
                             const std::function<Error()>& drop_refs);

}  // namespace nb::detail
