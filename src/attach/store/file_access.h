#pragma once
// Who may fetch a stored file. Each upload is a file of its own now, but rows of several
// members may name one stored file (local files stored before that, image-host objects the
// service gives twice); whoever may see any live row naming it may fetch it, in every form it is
// addressed by. The part that holds for every reader, and the members holding a live row,
// are kept per file until a write changes them (noteFileAccessChanged), or for a minute, so
// that a write from outside this process is seen too. After a change one request reads a file
// again; the others that want it meanwhile wait for that read rather than read it too, and none
// is given what was kept before the change.
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/db/database.h"

namespace nb {

struct FileAccess {
  // Some live row's uploader uses it in a live post or comment of his own in an open board, or
  // an avatar, an announcement, a site page or a setting holds one of its addresses.
  bool open = false;
  std::vector<int64_t> owners;  // members with a live row naming it

  bool ownedBy(int64_t user_id) const;
};

// The stored file a row names: rows with the same key name the same bytes.
std::string storedFileKey(const Row& row);
// The live rows naming the same stored file as `row`, in id order (none when the read failed).
Rows liveRowsOfSameFile(Database& db, const Row& row);
// The member's own live row naming the same stored file as `row` (his first), when he has one.
std::optional<Row> ownLiveRowOfSameFile(Database& db, int64_t user_id, const Row& row);

// The ids of the rows that their own uses open to everyone, whatever other rows of their file
// do: a live post or comment of the row's uploader that uses that row, in an open board; a
// place outside posts (an avatar, an announcement, a site page or setting) holding its download
// address; or one holding its file's shared addresses while no other live row names the file.
// A row's name and count are its uploader's: another member's uses of the same bytes never
// show them. Read afresh on every call; a failed read opens none.
std::unordered_set<int64_t> rowIDsOpenByOwnUses(const Rows& rows);

// The access of every stored file that `rows` name, by storedFileKey. What is not kept is read
// in one batch for all of them. A failed read gives a closed file owned by nobody (not kept).
std::unordered_map<std::string, FileAccess> fileAccessOf(const Rows& rows);

}  // namespace nb
