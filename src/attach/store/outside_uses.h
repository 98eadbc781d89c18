#pragma once
// Uses of an attachment outside posts and comments: a member's avatar, an announcement, a
// site page (in the database or as a page file under cache/) or a site setting that holds one
// of its addresses.
#include <string>

#include "core/db/database.h"

namespace nb {

// The text of the custom site pages and page overlays kept under cache/.
std::string cachedSitePagesText();

// Whether one of the row's addresses is used outside posts and comments; an error when the
// database could not answer.
Result<bool> attachUsedOutsidePosts(Database& db, const Row& row, const std::string& pages_text);

}  // namespace nb
