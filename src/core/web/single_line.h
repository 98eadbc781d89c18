#pragma once
// The checks for one-line fields (titles, addresses, slugs, names) and for free text of several
// lines (a member's bio).
#include <optional>
#include <string_view>

namespace nb {

// Why a one-line text is refused.
enum class LineTextFault {
  kNone,
  kControl,    // not UTF-8, a control character, a line or paragraph separator, a bidi control
  kInvisible,  // a character that draws nothing (zero-width, soft hyphen, Hangul fillers ...)
  kMarkStack,  // more than kMaxMarksPerCharacter combining marks on one character
};

// Combining marks one character may carry: enough for Vietnamese, Thai or pointed Hebrew, too
// few to draw a tower over the lines above.
inline constexpr int kMaxMarksPerCharacter = 3;

// One-line texts (a title) keep the zero-width joiner and non-joiner between two non-ASCII
// characters, where scripts such as Persian or Devanagari and emoji sequences need them.
// Texts whose look identifies something (a display name, a tag, a user name) keep them only
// where the letters of the script need them: after the virama of an Indic consonant before
// another letter ("ශ්‍රී") or at a Malayalam word's end ("അര്‍ജുന്‍"), before the virama that
// follows a consonant kept whole ("র‍্য"), and a non-joiner between two letters of a cursive
// script after a letter that joins ("علی‌رضا") or ends a part of the name ("محمد‌حسین"); every
// other invisible character is refused. A display name, whose look-alike key leaves joiners
// out, also keeps the joiner between two pictographs of an emoji sequence ("👩‍💻"). All keep
// a variation selector after an emoji and the tags of the flags of England, Scotland and Wales.
enum class LineTextUse { kText, kName, kDisplayName };

LineTextFault singleLineTextFault(std::string_view s, LineTextUse use);

// What singleLineTextFault finds and where: the first character refused, or no character when
// the text is not valid UTF-8 (or nothing is refused).
struct LineTextFinding {
  LineTextFault fault = LineTextFault::kNone;
  std::optional<char32_t> character;
};
LineTextFinding findLineTextFault(std::string_view s, LineTextUse use);

// True when singleLineTextFault(s, LineTextUse::kText) finds nothing: valid UTF-8 without
// control characters (C0 and C1, DEL), line or paragraph separators, bidirectional marks and
// embeddings (U+200E, U+200F, U+202A to U+202E, U+2066 to U+2069), invisible characters or
// towers of combining marks: what a title, a tag or another one-line field may hold.
bool isSingleLineText(std::string_view s);

// The same for names (LineTextUse::kName).
bool isNameText(std::string_view s);

// True when s is valid UTF-8 whose only control characters are tabs, line feeds and carriage
// returns: what a text of several lines may hold.
bool isMultiLineText(std::string_view s);

}  // namespace nb
