#pragma once
// What a listed post shows of its body: a plain one-line excerpt and a cover image.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/db/database.h"

namespace nb {

// Plain-text excerpt of a Markdown or HTML body, cut to n characters plus "…".
std::string plainExcerpt(std::string_view text, size_t n);
// The same excerpt from only the start of a body (whole characters), or nothing when the rest
// of the body could change it; what it returns is what plainExcerpt gives for the whole body.
std::optional<std::string> plainExcerptOfStart(std::string_view start, size_t n);
// Line feeds become spaces; longer than n characters: the first n and "…".
std::string truncateRunes(std::string_view text, size_t n);
// The cover image of a body, or "" when it has none usable.
std::string firstBodyImageURLScoped(std::string_view body, std::string_view scope,
                                    int64_t owner_id);
std::string resolveFeedImageURLScoped(std::string_view url, std::string_view scope,
                                      int64_t owner_id);
std::string sanitizeFeedImageURL(std::string_view url);
// Lists are shown alike to every reader: each row loses its cover_url when that names a file
// this site stores that is gone (trashed, purged) or that not every reader may see. One read
// for all the rows.
void dropCoversNotShown(Rows& rows);

}  // namespace nb
