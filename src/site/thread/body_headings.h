#pragma once
// Headings inside a post or comment body sit under the thread's own title, the page's only h1.
#include <string>

namespace nb {

// Moves every heading of sanitised body HTML one level down (h1 → h2 … h5 → h6; h6 stays).
// Text and attribute values are left alone. Works in place on the text it is given.
std::string demoteBodyHeadings(std::string html);

}  // namespace nb
