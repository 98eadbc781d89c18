#pragma once
// What a post listing shows of a body: a one-line excerpt and a cover image. Listings of the
// public site use the same two; they live here until that area is built, which then takes
// them over.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace nb {

// The trimmed body with tags and Markdown marks dropped and white space joined, cut to
// max_chars characters followed by "…" when longer.
std::string plainExcerpt(std::string_view body, size_t max_chars);

// The first image of the body usable as a list cover: the src of the first HTML img, else the
// target of the first Markdown image, each only when it is a safe address (a site path under
// /attach/, or http(s) without user information). Empty when there is none. The scope ("post"
// or "comment") and id name the owner of the body.
std::string firstBodyImageURLScoped(std::string_view body, std::string_view scope, int64_t id);

}  // namespace nb
