#pragma once
// How a name looks rather than how it is spelt: two names that could pass for one another share
// a skeleton, and a name may mix writing systems in a way meant to mislead.
#include <string>
#include <string_view>

namespace nb {

// The longest skeleton kept; longer ones are compared by this many characters.
inline constexpr size_t kNameSkeletonMaxChars = 255;

// The name's confusable skeleton (UTF-8), cut to kNameSkeletonMaxChars characters; the name
// itself when it cannot be worked out.
std::string nameSkeleton(std::string_view name);

// True when the name mixes scripts beyond what one language writes together (Latin with Han
// and kana, say) or mixes digits of different systems.
bool mixesScriptsMisleadingly(std::string_view name);

}  // namespace nb
