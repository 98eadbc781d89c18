#pragma once
// The elements and attributes that member HTML may keep. Anything not listed here is dropped.
#include <gumbo.h>

#include <string>
#include <string_view>

namespace nb::sanitize_detail {

enum class ElementHandling {
  kUnwrap,           // the tag goes, its content stays
  kKeep,             // written with its allowed attributes
  kDropWithContent,  // scripts, styles and other content that must not show
  kMediaPlayer,      // video and audio become the house player
};

enum class AttributeHandling {
  kDrop,
  kKeep,
  kURL,    // kept when the address is safe, otherwise "#"
  kStyle,  // kept with colours and anything scriptable removed
  kClass,  // kept with only the class names the site's own renderer writes
  kSize,   // kept when within the bound of the style property it stands for
  kAnchorName,  // an id or a name, moved into the body's own space (kUserContentPrefix)
  kIdList,      // ids the element refers to (a cell's headers, aria-labelledby ...), likewise
  kLinkRule,    // an anchor's rel or target, written by AnchorLinkRule after the other attributes
};

// What the ids and names of a body begin with, so that none is taken for an anchor of the page
// around it (such as "comment-12"); links to "#x" in the body go to "#user-content-x".
inline constexpr std::string_view kUserContentPrefix = "user-content-";

// `value` with kUserContentPrefix in front, unless it has it already (HTML cleaned once before
// is cleaned again unchanged).
std::string withUserContentPrefix(std::string_view value);

// Each id of a blank-separated list with the prefix, joined by one blank.
std::string withUserContentPrefixes(std::string_view ids);

ElementHandling elementHandling(GumboTag tag);

// Elements written as "<br />", with no content and no end tag.
bool isVoidElement(GumboTag tag);

// How an attribute of an element kept with ElementHandling::kKeep is written. `name` is the
// attribute name as gumbo lower-cased it.
AttributeHandling attributeHandling(GumboTag tag, std::string_view name);

// The names of a class attribute that the site's own Markdown renderer writes (code languages,
// task items, table wrappers), joined by one blank; every other name goes, so that a body
// cannot dress itself in the site's own page styles (a fixed banner, a dialog).
std::string keepOwnClasses(std::string_view value);

}  // namespace nb::sanitize_detail
