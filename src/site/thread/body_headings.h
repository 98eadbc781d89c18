#pragma once
// Headings inside a post or comment body sit under the thread's own title, the page's only h1.
#include <string>
#include <string_view>

namespace nb {

// Moves every heading of sanitised body HTML one level down (h1 → h2 … h5 → h6; h6 stays).
// Text and attribute values are left alone.
std::string demoteBodyHeadings(std::string_view html);

}  // namespace nb
