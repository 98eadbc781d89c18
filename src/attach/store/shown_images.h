#pragma once
// Which image addresses a page that every reader is shown alike may show: one naming a file
// this site stores (an "/attach/" path, the site's own absolute address of one, or an object of
// the configured store) only while a live row of that file exists and every reader may see it
// under the view rule; any other address (another site's image) as written.
#include <string>
#include <unordered_set>
#include <vector>

namespace nb {

// Of `addresses`, those naming a stored file that is gone or not open to every reader. What is
// decided is kept per address until a change of the files could alter it; the rest is read in
// one batch. A failed read counts every stored file among them as gone (not kept).
std::unordered_set<std::string> storedImagesNotShown(const std::vector<std::string>& addresses);

}  // namespace nb
