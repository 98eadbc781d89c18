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

// How a name mixes what should not be mixed: scripts beyond what one language writes together
// (Latin with Han and kana, say), or digits of different kinds (full-width with ASCII ones).
enum class NameMix { kNone, kScripts, kDigits };
NameMix misleadingMix(std::string_view name);

// True when misleadingMix finds either.
bool mixesScriptsMisleadingly(std::string_view name);

// False only when the two skeletons cannot be equal as the database compares names (case and
// accents aside); true may still be told apart by the database.
bool skeletonsMayMatch(std::string_view a, std::string_view b);

}  // namespace nb
