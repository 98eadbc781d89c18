#pragma once
// Uses of an attachment outside posts and comments: a member's avatar, an announcement, a
// site page (in the database or as a page file under cache/) or a site setting that holds one
// of its addresses.
#include <string>
#include <vector>

#include "core/db/database.h"

namespace nb {

// The text of the custom site pages and page overlays kept under cache/.
std::string cachedSitePagesText();

// An address of a stored file as text holds it: `numbered` for a download address, which must
// not run on into more digits (that of attachment 1 is no part of attachment 12's).
struct FileAddress {
  std::string text;
  bool numbered = false;

  bool operator==(const FileAddress&) const = default;
};
// The row's addresses: its public and thumbnail addresses and its download address.
std::vector<FileAddress> addressesOfRow(const Row& row);

// Whether one of the addresses is used outside posts and comments; an error when the database
// could not answer.
Result<bool> addressesUsedOutsidePosts(Database& db, const std::vector<FileAddress>& addresses,
                                       const std::string& pages_text);
Result<bool> attachUsedOutsidePosts(Database& db, const Row& row, const std::string& pages_text);

// The same for many addresses at once, in two reads whatever their number: which of them are
// used outside posts and comments.
Result<std::vector<bool>> addressesUsedOutsidePosts(Database& db,
                                                    const std::vector<FileAddress>& addresses);

}  // namespace nb
