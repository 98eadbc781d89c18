#pragma once
// How a name looks rather than how it is spelt: two names that could pass for one another share
// a skeleton, and a name may mix writing systems in a way meant to mislead.
#include <string>
#include <string_view>

namespace nb {

// Each run of white space within a line (spaces of every width, no-break and ideographic spaces,
// tabs) as one ASCII space, with no white space at either end: a name as every page shows it.
// Line breaks inside the text are kept, for the checks that refuse them; invalid bytes are kept
// as they are.
std::string foldSpaceRuns(std::string_view s);

// The longest skeleton kept; longer ones are compared by this many characters.
inline constexpr size_t kNameSkeletonMaxChars = 255;

// The name's confusable skeleton (UTF-8), cut to kNameSkeletonMaxChars characters; the name
// itself when it cannot be worked out. Runs of spaces are folded first, and the zero-width
// joiners and the combining marks that only decorate a Latin, Greek or Cyrillic letter are
// left out.
std::string nameSkeleton(std::string_view name);

// The name as a reader compares it at a glance: spaces folded, every combining mark taken off
// and letter case folded. Two names equal here differ only in accents, spaces or letter case;
// a full-width letter, a roman numeral or a joiner still tells them apart.
std::string foldAccentsSpacesAndCase(std::string_view name);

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
