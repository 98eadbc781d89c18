#pragma once
// URL slugs of post titles, board names and tags, and the public paths built from them.
#include <cstdint>
#include <string>
#include <string_view>

namespace nb {

// Lower-case letters and decimal digits of any script joined by single "-"; at most 48
// characters and 96 bytes; never empty ("post").
std::string Slugify(std::string_view text);

// The slug of a post: the author's slug when it is not blank, else the title's.
std::string NormalizePostSlug(std::string_view slug, std::string_view title);

// Public paths; the slug is trimmed of "/" at both ends and escaped as one path segment.
std::string BoardPath(std::string_view slug);
std::string CategoryPath(std::string_view slug);
std::string TagPath(std::string_view slug);
std::string ProfilePath(std::string_view slug);
std::string TopicPath(int64_t post_id, std::string_view slug);

}  // namespace nb
