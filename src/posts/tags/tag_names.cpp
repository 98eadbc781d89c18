// Typed tag lists turned into normalised names.
#include <array>
#include <unordered_set>

#include "core/web/slug.h"
#include "core/web/text.h"
#include "posts/tags/tags.h"

namespace nb {

namespace {

constexpr std::array<std::string_view, 5> kSeparators = {"，", "、", "､", "；", ";"};

// The pieces are views into `text`, which must outlive them. Empty pieces are kept, so "a,,b"
// gives three, and the caller skips the blank one.
std::vector<std::string_view> splitAtCommas(std::string_view text) {
  std::vector<std::string_view> pieces;
  size_t start = 0;
  for (size_t comma = text.find(','); comma != std::string_view::npos;
       comma = text.find(',', start)) {
    pieces.push_back(text.substr(start, comma - start));
    start = comma + 1;
  }
  pieces.push_back(text.substr(start));
  return pieces;
}

}  // namespace

std::string normalizeTagSeparators(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    bool replaced = false;
    for (std::string_view separator : kSeparators) {
      // The separators are compared as UTF-8 bytes. Other text can be copied byte by byte, because
      // a separator's first byte cannot occur inside another character.
      if (text.substr(i).starts_with(separator)) {
        out += ',';
        i += separator.size();
        replaced = true;
        break;
      }
    }
    if (!replaced) out += text[i++];
  }
  return out;
}

std::string normalizeTagName(std::string_view name) {
  std::string trimmed = trimSpace(name);
  if (trimmed.empty()) return "";
  // The limit counts characters, not bytes, so a multi-byte name is not cut in the middle of one.
  if (utf8Length(trimmed) > kTagNameMaxChars) trimmed = utf8Truncate(trimmed, kTagNameMaxChars);
  // The second trim is needed because the cut may leave a space at the end.
  return trimSpace(toLower(trimmed));
}

// The number of names is not limited here; resolvePostTagIDs compares it with kPostMaxTags and
// refuses the excess.
std::vector<std::string> parseTagNamesOverflow(std::string_view typed) {
  const std::string trimmed = trimSpace(typed);
  std::vector<std::string> names;
  if (trimmed.empty()) return names;
  const std::string separated = normalizeTagSeparators(trimmed);
  std::unordered_set<std::string> seen_slugs;
  for (std::string_view piece : splitAtCommas(separated)) {
    std::string name = normalizeTagName(piece);
    if (name.empty()) continue;
    std::string slug = Slugify(name);
    // Duplicates are found by slug and the first one typed is kept: "Go, go" gives a single name.
    // A name whose slug is empty is dropped.
    if (slug.empty() || !seen_slugs.insert(slug).second) continue;
    names.push_back(std::move(name));
  }
  return names;
}

std::string joinTagNames(const Rows& tags) {
  std::string joined;
  for (const Row& tag : tags) {
    const std::string name = trimSpace(AsString(Col(tag, "name")));
    if (name.empty()) continue;
    // Testing the text so far, not the position, avoids a leading comma when the first tag has a
    // blank name.
    if (!joined.empty()) joined += ", ";
    joined += name;
  }
  return joined;
}

}  // namespace nb
