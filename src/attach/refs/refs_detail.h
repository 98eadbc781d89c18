#pragma once
// Pieces of the reference bookkeeping that the functions of attach_refs.h share with each other
// and with their tests; nothing outside this folder calls them.
#include <cstdint>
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
// The same, but when the address leads to a stored file that `author_id` has a live row of his
// own naming (he uploaded the same bytes), that row.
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

// An attachment a trashed post tree used, with the authors of the content that used it.
struct AttachUse {
  int64_t attach_id = 0;
  std::vector<int64_t> authors;
};

// Moves each live attachment owned by one of its users' authors that no reference names any
// more to the trash, recording the post.
Error softDeleteUnreferencedAttaches(Database& db, const std::vector<AttachUse>& uses,
                                     int64_t post_id);

}  // namespace nb::detail
