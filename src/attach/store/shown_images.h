#pragma once
// Which image addresses a page that every reader is shown alike may show: one naming a file
// this site stores (an "/attach/" path or an object of the configured store) only while a live
// row of that file exists and every reader may see it under the view rule; any other address
// (another site's image) as written.
#include <string>
#include <unordered_set>
#include <vector>

namespace nb {

// Of `addresses`, those naming a stored file that is gone or not open to every reader. One
// read for all of them; a failed read counts every stored file among them as gone.
std::unordered_set<std::string> storedImagesNotShown(const std::vector<std::string>& addresses);

}  // namespace nb
