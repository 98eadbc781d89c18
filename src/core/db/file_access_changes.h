#pragma once
// Who may fetch a stored file is kept in a copy (attach/store/file_access.h). It depends on the
// attachment rows and their references, on the posts and comments that use them and their
// boards, and on the avatars, announcements, site pages and settings that hold file addresses.
// Every write that changes one of these calls noteFileAccessChanged; one made inside a
// transaction counts at once and again when that transaction ends.
//
// A write that can only open files (a use recorded, a post published, a row brought back)
// calls noteFileAccessWidened instead: what lists decided to show as covers stays shown, and
// only what they left out is decided again (attach/store/shown_images.h).
#include <cstdint>

namespace nb {

void noteFileAccessChanged();
void noteFileAccessWidened();
// Grows with each change; a copy read under an older value is not used.
uint64_t fileAccessGeneration();
// Grows with each change that may close a file to some reader (noteFileAccessChanged).
uint64_t fileAccessNarrowedGeneration();

// Notes the change when it goes out of scope, after the writes of a function with many exits.
class FileAccessChangeScope {
 public:
  FileAccessChangeScope() = default;
  ~FileAccessChangeScope() { noteFileAccessChanged(); }
  FileAccessChangeScope(const FileAccessChangeScope&) = delete;
  FileAccessChangeScope& operator=(const FileAccessChangeScope&) = delete;
};

}  // namespace nb
