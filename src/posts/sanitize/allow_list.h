#pragma once
// The elements and attributes that member HTML may keep. Anything not listed here is dropped.
#include <gumbo.h>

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
};

ElementHandling elementHandling(GumboTag tag);

// Elements written as "<br />", with no content and no end tag.
bool isVoidElement(GumboTag tag);

// How an attribute of an element kept with ElementHandling::kKeep is written. `name` is the
// attribute name as gumbo lower-cased it.
AttributeHandling attributeHandling(GumboTag tag, std::string_view name);

}  // namespace nb::sanitize_detail
