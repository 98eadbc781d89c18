/*
 * Decides which declarations of a style attribute may stay. The text is split into declarations,
 * each name is looked up in a table of rules, and the value, read into tokens, is passed to that
 * rule's check. The checks are built from a few token tests for words, bounded lengths, colours
 * and gradients, combined with a limit on the number of tokens. Tokens serve for judging only: a
 * declaration that passes is copied as it was written, and one that fails is left out whole.
 * Nothing is kept between calls.
 */
#include "body/sanitize/inline_style.h"

#include <algorithm>
#include <array>
#include <initializer_list>
#include <optional>
#include <span>
#include <vector>

#include "body/sanitize/css_value.h"
#include "body/sanitize/size_bounds.h"
#include "core/web/text.h"

namespace nb::sanitize_detail {

namespace {

using Kind = CSSTokenKind;

// Absolute font sizes end at 96px; for sizes relative to the parent's, see isFontSizeLength.
constexpr Bounds kFontSize{kFontSizePx, 0};
// The 1000 percent matches the bare factor of 10 that lineHeight allows.
constexpr Bounds kLineHeight{kSpacingPx, 1000};

// One unit of this kind, in CSS pixels.
struct UnitScale {
  std::string_view unit;
  double px;
};

// An inch is 96px, 2.54cm, 25.4mm or 101.6 quarter-millimetres (q). Font-relative units have no
// fixed size, so they are counted as if the font were 16px, with ex and ch at half of that. A unit
// missing here, such as vw, makes isLengthWithin refuse the length.
constexpr std::array<UnitScale, 11> kLengthUnits = {{{"px", 1},
                                                     {"pt", 4.0 / 3},
                                                     {"pc", 16},
                                                     {"in", 96},
                                                     {"cm", 96 / 2.54},
                                                     {"mm", 96 / 25.4},
                                                     {"q", 96 / 101.6},
                                                     {"em", 16},
                                                     {"rem", 16},
                                                     {"ex", 8},
                                                     {"ch", 8}}};

constexpr std::array<std::string_view, 4> kAngleUnits = {"deg", "rad", "grad", "turn"};

using Words = std::initializer_list<std::string_view>;
using WordList = std::span<const std::string_view>;

// The comparison is exact, so the lists hold lower-case words. A quoted string never matches,
// since its kind differs.
bool isWord(const CSSToken& token, WordList words) {
  return token.kind == Kind::kKeyword &&
         std::find(words.begin(), words.end(), token.text) != words.end();
}

// Lets callers write the words in braces. The span points into the list's own storage, which lasts
// until the call is over.
bool isWord(const CSSToken& token, Words words) {
  return isWord(token, WordList(words.begin(), words.size()));
}

// An empty unit asks for a bare number.
bool isNumber(const CSSToken& token, std::string_view unit) {
  return token.kind == Kind::kNumber && token.unit == unit;
}

// A length of at most the bound, never negative; a bare 0 counts. Viewport and other units go.
bool isLengthWithin(const CSSToken& token, Bounds bounds) {
  if (token.kind != Kind::kNumber || token.number < 0) return false;
  // Percentages have their own bound, as their size in pixels is unknown here.
  if (token.unit == "%") return token.number <= bounds.max_percent;
  // A bare number other than 0 is not a length; properties that take one, such as line-height,
  // test for it themselves.
  if (token.unit.empty()) return token.number == 0;
  for (const UnitScale& scale : kLengthUnits) {
    // 12pt counts as 16px and 2em as 32px, and that figure is held against the bound. A length
    // equal to the bound passes.
    if (scale.unit == token.unit) return token.number * scale.px <= bounds.max_px;
  }
  return false;
}

// Tests the letters, not the meaning: any word of a to z and hyphens passes, known to CSS or not.
// Digits, capitals and non-ASCII letters fail.
bool isAsciiWord(const CSSToken& token) {
  return token.kind == Kind::kKeyword && !token.text.empty() &&
         std::all_of(token.text.begin(), token.text.end(),
                     [](char c) { return (c >= 'a' && c <= 'z') || c == '-'; });
}

bool isColourFunction(const CSSToken& token) {
  if (token.kind != Kind::kFunction) return false;
  if (token.text != "rgb" && token.text != "rgba" && token.text != "hsl" && token.text != "hsla") {
    return false;
  }
  const CSSTokens& arguments = token.arguments;
  // Commas are tokens too, so the limit of 7 fits rgba(1, 2, 3, 0.5): four numbers and three
  // commas. Since arguments must be numbers or commas, no function can be nested inside.
  return !arguments.empty() && arguments.size() <= 7 &&
         std::all_of(arguments.begin(), arguments.end(), [](const CSSToken& argument) {
           return argument.kind == Kind::kComma || isNumber(argument, "") ||
                  isNumber(argument, "%") || isNumber(argument, "deg");
         });
}

// A hex colour, a named one ("red", "transparent", "currentcolor") or rgb()/hsl().
bool isColour(const CSSToken& token) {
  return token.kind == Kind::kHash || isAsciiWord(token) || isColourFunction(token);
}

bool isGradientPart(const CSSToken& token) {
  if (token.kind == Kind::kNumber) {
    // An angle may have any value, as turning a gradient does not enlarge anything. Other numbers
    // are colour stops or radii and must fit the column.
    const bool angle =
        std::find(kAngleUnits.begin(), kAngleUnits.end(), token.unit) != kAngleUnits.end();
    return angle || isLengthWithin(token, kColumnSize);
  }
  // isColour takes any plain word, which also lets through the words of gradient syntax: in
  // linear-gradient(to right, red, blue), "to" and "right" pass this way.
  return token.kind == Kind::kComma || isColour(token);
}

// The suffix covers linear-gradient, radial-gradient and their repeating forms. A url() among the
// arguments is refused, because the only functions isGradientPart accepts are colours.
bool isGradient(const CSSToken& token) {
  return token.kind == Kind::kFunction && token.text.ends_with("-gradient") &&
         !token.arguments.empty() &&
         std::all_of(token.arguments.begin(), token.arguments.end(), isGradientPart);
}

// One to `most` tokens, each passing `check`.
template <typename Check>
bool eachOf(const CSSTokens& value, size_t most, Check check) {
  // The empty test is needed because all_of is true for an empty range.
  return !value.empty() && value.size() <= most && std::all_of(value.begin(), value.end(), check);
}

template <typename Check>
bool one(const CSSTokens& value, Check check) {
  return eachOf(value, 1, check);
}

// The value must be a single token, so a listed word followed by anything else fails.
bool oneWordOf(const CSSTokens& value, WordList words) {
  return one(value, [&](const CSSToken& token) { return isWord(token, words); });
}

bool oneWordOf(const CSSTokens& value, Words words) {
  return oneWordOf(value, WordList(words.begin(), words.size()));
}

// Property checks, one per kind of value.

constexpr std::array<std::string_view, 3> kParentFontUnits = {"em", "ex", "ch"};

// A size relative to the parent's font multiplies at every level of nesting, so no bound on one
// declaration holds for them all: such a size may keep or shrink the parent's, never grow it
// ("larger" goes too). Absolute sizes, and rem, which counts from the page's root, stay within
// 96px.
bool isFontSizeLength(const CSSToken& token) {
  if (token.kind != Kind::kNumber || token.number < 0) return false;
  // Handled before isLengthWithin, whose percent bound for font sizes is 0.
  if (token.unit == "%") return token.number <= 100;
  if (std::find(kParentFontUnits.begin(), kParentFontUnits.end(), token.unit) !=
      kParentFontUnits.end()) {
    // Ten nested elements at 1.2em would make the text about six times larger; at 1em or less it
    // cannot grow.
    return token.number <= 1;
  }
  // What is left are absolute units, rem and a bare 0: 6rem and 72pt both count as 96px and just
  // pass.
  return isLengthWithin(token, kFontSize);
}

bool fontSize(const CSSTokens& value) {
  return one(value, [](const CSSToken& token) {
    return isWord(token, {"xx-small", "x-small", "small", "medium", "large", "x-large", "xx-large",
                          "xxx-large", "smaller"}) ||
           isFontSizeLength(token);
  });
}

// Numeric weights run from 1 to 1000 and need not be multiples of 100, so 350 passes.
bool fontWeight(const CSSTokens& value) {
  return one(value, [](const CSSToken& token) {
    return isWord(token, {"normal", "bold", "bolder", "lighter"}) ||
           (isNumber(token, "") && token.number >= 1 && token.number <= 1000);
  });
}

bool fontStyle(const CSSTokens& value) { return oneWordOf(value, {"normal", "italic", "oblique"}); }

bool fontVariant(const CSSTokens& value) { return oneWordOf(value, {"normal", "small-caps"}); }

// Names and quoted names separated by commas: Arial, "Times New Roman", 微软雅黑, serif.
bool fontFamily(const CSSTokens& value) {
  // Also guards front() and back(), which must not be called on an empty value.
  if (value.empty() || value.front().kind == Kind::kComma || value.back().kind == Kind::kComma) {
    return false;
  }
  return std::all_of(value.begin(), value.end(), [](const CSSToken& token) {
    // An unquoted name of several words arrives as several keywords, so no comma is demanded
    // between neighbours.
    return token.kind == Kind::kKeyword || token.kind == Kind::kString ||
           token.kind == Kind::kComma;
  });
}

// A bare number is a factor of the font size here, so 1.5 is tested on its own; isLengthWithin
// would refuse it for having no unit.
bool lineHeight(const CSSTokens& value) {
  return one(value, [](const CSSToken& token) {
    return isWord(token, {"normal"}) ||
           (isNumber(token, "") && token.number >= 0 && token.number <= 10) ||
           isLengthWithin(token, kLineHeight);
  });
}

bool textAlign(const CSSTokens& value) {
  return oneWordOf(value, {"left", "right", "center", "justify", "start", "end"});
}

constexpr std::array<std::string_view, 4> kDecorationLines = {"none", "underline", "overline",
                                                              "line-through"};
constexpr std::array<std::string_view, 5> kDecorationStyles = {"solid", "double", "dotted",
                                                               "dashed", "wavy"};

// The order of the parts is free, as in CSS: "underline wavy red" and "red wavy underline" both
// pass.
bool textDecoration(const CSSTokens& value) {
  return eachOf(value, 4, [](const CSSToken& token) {
    return isWord(token, kDecorationLines) || isWord(token, kDecorationStyles) || isColour(token);
  });
}

// Three tokens leave room for underline, overline and line-through together.
bool textDecorationLine(const CSSTokens& value) {
  return eachOf(value, 3, [](const CSSToken& token) { return isWord(token, kDecorationLines); });
}

bool textDecorationStyle(const CSSTokens& value) { return oneWordOf(value, kDecorationStyles); }

bool colour(const CSSTokens& value) { return one(value, isColour); }

bool textIndent(const CSSTokens& value) {
  // isLengthWithin refuses negative numbers, so an indent cannot pull text out of its box to the
  // left.
  return one(value, [](const CSSToken& token) { return isLengthWithin(token, kSpacing); });
}

bool textTransform(const CSSTokens& value) {
  return oneWordOf(value, {"none", "uppercase", "lowercase", "capitalize"});
}

// Serves both letter-spacing and word-spacing; negative spacing, which would pile letters on each
// other, fails in isLengthWithin.
bool textSpacing(const CSSTokens& value) {
  return one(value, [](const CSSToken& token) {
    return isWord(token, {"normal"}) || isLengthWithin(token, kThin);
  });
}

bool verticalAlign(const CSSTokens& value) {
  return oneWordOf(
      value, {"baseline", "sub", "super", "top", "middle", "bottom", "text-top", "text-bottom"});
}

bool whiteSpace(const CSSTokens& value) {
  return oneWordOf(value, {"normal", "nowrap", "pre", "pre-wrap", "pre-line", "break-spaces"});
}

// Shared by word-break, overflow-wrap and word-wrap, so the list joins the words of all three. A
// word that one of them does not know is simply ignored by the browser.
bool wordBreak(const CSSTokens& value) {
  return oneWordOf(value, {"normal", "break-all", "keep-all", "break-word", "anywhere"});
}

// Any plain word may name a list style, but quoted markers and functions fail.
bool listStyleType(const CSSTokens& value) { return one(value, isAsciiWord); }

bool listStylePosition(const CSSTokens& value) { return oneWordOf(value, {"inside", "outside"}); }

// Two words cover a type and a position, as in "square inside". An image given by url() is a
// function and fails.
bool listStyle(const CSSTokens& value) { return eachOf(value, 2, isAsciiWord); }

bool isMargin(const CSSToken& token) {
  return isWord(token, {"auto"}) || isLengthWithin(token, kSpacing);
}

// Unlike a margin, padding has no "auto" in CSS.
bool isPadding(const CSSToken& token) { return isLengthWithin(token, kSpacing); }

// The shorthand takes one to four sides, while the properties for a single side take exactly one
// value. The padding and border checks are paired in the same way.
bool margins(const CSSTokens& value) { return eachOf(value, 4, isMargin); }
bool margin(const CSSTokens& value) { return one(value, isMargin); }
bool paddings(const CSSTokens& value) { return eachOf(value, 4, isPadding); }
bool padding(const CSSTokens& value) { return one(value, isPadding); }

// width, height and their minimums: "auto" or a size within the column.
bool boxSize(const CSSTokens& value) {
  return one(value, [](const CSSToken& token) {
    return isWord(token, {"auto"}) || isLengthWithin(token, kColumnSize);
  });
}

// A maximum size must be a bound: "none" would lift the column's.
bool maxSize(const CSSTokens& value) {
  return one(value, [](const CSSToken& token) { return isLengthWithin(token, kColumnSize); });
}

// A mode not listed here, such as grid, drops the declaration, and the element keeps its default
// display.
bool display(const CSSTokens& value) {
  return oneWordOf(value, {"inline", "block", "inline-block", "flex", "inline-flex", "list-item",
                           "table", "table-row", "table-cell", "none"});
}

bool floatSide(const CSSTokens& value) { return oneWordOf(value, {"left", "right", "none"}); }

bool clearSide(const CSSTokens& value) {
  return oneWordOf(value, {"left", "right", "both", "none"});
}

constexpr std::array<std::string_view, 10> kBorderStyles = {
    "none", "hidden", "solid", "dashed", "dotted", "double", "groove", "ridge", "inset", "outset"};

bool isBorderWidth(const CSSToken& token) {
  return isWord(token, {"thin", "medium", "thick"}) || isLengthWithin(token, kThin);
}

bool isBorderStyle(const CSSToken& token) { return isWord(token, kBorderStyles); }

// Width, style and colour may come in any order and any may be missing, so "1px solid red" and
// "solid" both pass.
bool border(const CSSTokens& value) {
  return eachOf(value, 3, [](const CSSToken& token) {
    return isBorderWidth(token) || isBorderStyle(token) || isColour(token);
  });
}

bool borderWidths(const CSSTokens& value) { return eachOf(value, 4, isBorderWidth); }
bool borderWidth(const CSSTokens& value) { return one(value, isBorderWidth); }
bool borderStyles(const CSSTokens& value) { return eachOf(value, 4, isBorderStyle); }
bool borderStyle(const CSSTokens& value) { return one(value, isBorderStyle); }
bool borderColours(const CSSTokens& value) { return eachOf(value, 4, isColour); }

bool borderRadius(const CSSTokens& value) {
  return eachOf(value, 4, [](const CSSToken& token) { return isLengthWithin(token, kSpacing); });
}

bool borderCollapse(const CSSTokens& value) { return oneWordOf(value, {"collapse", "separate"}); }

// One length for both directions, or a horizontal and a vertical one.
bool borderSpacing(const CSSTokens& value) {
  return eachOf(value, 2, [](const CSSToken& token) { return isLengthWithin(token, kThin); });
}

bool tableLayout(const CSSTokens& value) { return oneWordOf(value, {"auto", "fixed"}); }

// "none" or gradients: a background that fetches nothing.
bool backgroundImage(const CSSTokens& value) {
  if (value.size() == 1 && isWord(value.front(), {"none"})) return true;
  // The loop below would accept a comma in last place, since it stands at an odd index, so it is
  // refused here.
  if (value.empty() || value.back().kind == Kind::kComma) return false;
  for (size_t i = 0; i < value.size(); ++i) {
    const bool want_gradient = i % 2 == 0;
    // Gradients stand at even indexes and commas at odd ones: two gradients make three tokens,
    // with the comma at 1. A url() is not a gradient and fails the whole value.
    if (want_gradient ? !isGradient(value[i]) : value[i].kind != Kind::kComma) return false;
  }
  return true;
}

// Two tokens set the horizontal and vertical repeat. Commas fail, here and in the position and
// size checks, so one setting applies to all the layers of a background.
bool backgroundRepeat(const CSSTokens& value) {
  return eachOf(value, 2, [](const CSSToken& token) {
    return isWord(token, {"repeat", "no-repeat", "repeat-x", "repeat-y", "space", "round"});
  });
}

bool backgroundPosition(const CSSTokens& value) {
  return eachOf(value, 2, [](const CSSToken& token) {
    return isWord(token, {"left", "right", "top", "bottom", "center"}) ||
           isLengthWithin(token, kColumnSize);
  });
}

bool backgroundSize(const CSSTokens& value) {
  return eachOf(value, 2, [](const CSSToken& token) {
    return isWord(token, {"auto", "cover", "contain"}) || isLengthWithin(token, kColumnSize);
  });
}

using ValueCheck = bool (*)(const CSSTokens&);

// The name must be lower-case, because isAllowed lower-cases a declaration's name before the
// lookup.
struct PropertyRule {
  std::string_view name;
  ValueCheck check;
};

// Every property a body may set. color, background and background-color are left out on
// purpose: bodies follow the site's theme.
constexpr std::array kPropertyRules = {
    PropertyRule{"font-size", fontSize},
    PropertyRule{"font-weight", fontWeight},
    PropertyRule{"font-style", fontStyle},
    PropertyRule{"font-variant", fontVariant},
    PropertyRule{"font-family", fontFamily},
    PropertyRule{"line-height", lineHeight},
    PropertyRule{"text-align", textAlign},
    PropertyRule{"text-decoration", textDecoration},
    PropertyRule{"text-decoration-line", textDecorationLine},
    PropertyRule{"text-decoration-style", textDecorationStyle},
    PropertyRule{"text-decoration-color", colour},
    PropertyRule{"text-indent", textIndent},
    PropertyRule{"text-transform", textTransform},
    PropertyRule{"letter-spacing", textSpacing},
    PropertyRule{"word-spacing", textSpacing},
    PropertyRule{"vertical-align", verticalAlign},
    PropertyRule{"white-space", whiteSpace},
    PropertyRule{"word-break", wordBreak},
    PropertyRule{"overflow-wrap", wordBreak},
    PropertyRule{"word-wrap", wordBreak},
    PropertyRule{"list-style", listStyle},
    PropertyRule{"list-style-type", listStyleType},
    PropertyRule{"list-style-position", listStylePosition},
    PropertyRule{"margin", margins},
    PropertyRule{"margin-top", margin},
    PropertyRule{"margin-right", margin},
    PropertyRule{"margin-bottom", margin},
    PropertyRule{"margin-left", margin},
    PropertyRule{"padding", paddings},
    PropertyRule{"padding-top", padding},
    PropertyRule{"padding-right", padding},
    PropertyRule{"padding-bottom", padding},
    PropertyRule{"padding-left", padding},
    PropertyRule{"width", boxSize},
    PropertyRule{"min-width", boxSize},
    PropertyRule{"max-width", maxSize},
    PropertyRule{"height", boxSize},
    PropertyRule{"min-height", boxSize},
    PropertyRule{"max-height", maxSize},
    PropertyRule{"display", display},
    PropertyRule{"float", floatSide},
    PropertyRule{"clear", clearSide},
    PropertyRule{"border", border},
    PropertyRule{"border-top", border},
    PropertyRule{"border-right", border},
    PropertyRule{"border-bottom", border},
    PropertyRule{"border-left", border},
    PropertyRule{"border-width", borderWidths},
    PropertyRule{"border-top-width", borderWidth},
    PropertyRule{"border-right-width", borderWidth},
    PropertyRule{"border-bottom-width", borderWidth},
    PropertyRule{"border-left-width", borderWidth},
    PropertyRule{"border-style", borderStyles},
    PropertyRule{"border-top-style", borderStyle},
    PropertyRule{"border-right-style", borderStyle},
    PropertyRule{"border-bottom-style", borderStyle},
    PropertyRule{"border-left-style", borderStyle},
    PropertyRule{"border-color", borderColours},
    PropertyRule{"border-top-color", colour},
    PropertyRule{"border-right-color", colour},
    PropertyRule{"border-bottom-color", colour},
    PropertyRule{"border-left-color", colour},
    PropertyRule{"border-radius", borderRadius},
    PropertyRule{"border-collapse", borderCollapse},
    PropertyRule{"border-spacing", borderSpacing},
    PropertyRule{"table-layout", tableLayout},
    PropertyRule{"background-image", backgroundImage},
    PropertyRule{"background-repeat", backgroundRepeat},
    PropertyRule{"background-position", backgroundPosition},
    PropertyRule{"background-size", backgroundSize},
};

// Returns a pointer into the constant table, so it stays valid after `name` is gone. Null means
// the property is not allowed.
const PropertyRule* ruleFor(std::string_view name) {
  for (const PropertyRule& rule : kPropertyRules) {
    if (rule.name == name) return &rule;
  }
  return nullptr;
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// Splits at the semicolons that stand outside quotes and parentheses. An unbalanced quote or
// parenthesis keeps the rest of the text in one declaration, which then fails its check.
std::vector<std::string_view> splitDeclarations(std::string_view style) {
  // The pieces are views into `style` and are valid only as long as its text.
  std::vector<std::string_view> declarations;
  size_t start = 0;
  char quote = 0;
  int depth = 0;
  for (size_t i = 0; i < style.size(); ++i) {
    char c = style[i];
    if (quote != 0) {
      // Inside quotes only the matching quote counts, so font-family:"a;b" stays in one piece, and
      // an apostrophe within double quotes opens nothing.
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '(') {
      ++depth;
    } else if (c == ')' && depth > 0) {
      // A stray ")" is not counted. It would take the depth below 0, and the semicolons after it
      // would no longer split.
      --depth;
    } else if (c == ';' && depth == 0) {
      declarations.push_back(style.substr(start, i - start));
      start = i + 1;
    }
  }
  // The last piece is added even when empty, as after a final semicolon; having no colon, it is
  // then refused by isAllowed.
  declarations.push_back(style.substr(start));
  return declarations;
}

// Capitals are accepted because CSS property names ignore case. A backslash escape or a comment
// inside a name makes the declaration fail.
bool isPropertyNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// True when the declaration names an allowed property with a value its rule accepts.
bool isAllowed(std::string_view declaration) {
  // The first colon ends the name; any later one belongs to the value and is left to readCSSValue.
  const size_t colon = declaration.find(':');
  if (colon == std::string_view::npos) return false;
  const std::string_view name = trimView(declaration.substr(0, colon));
  if (name.empty() || !std::all_of(name.begin(), name.end(), isPropertyNameChar)) return false;
  const PropertyRule* rule = ruleFor(toLower(name));
  if (rule == nullptr) return false;
  const std::optional<CSSTokens> value = readCSSValue(declaration.substr(colon + 1));
  // The value must have been read before it is dereferenced, so the order of the two tests
  // matters.
  return value.has_value() && rule->check(*value);
}

bool isBlankOrSemicolon(char c) { return isSpace(c) || c == ';'; }

}  // namespace

// For "color:red; font-size:12px" the first declaration has no rule and goes; the second stays
// with its leading blank, which the trimming at the end removes.
std::string scrubInlineStyle(std::string_view style) {
  std::string kept;
  for (std::string_view declaration : splitDeclarations(style)) {
    if (!isAllowed(declaration)) continue;
    // Added only between kept declarations, as splitting removed the original semicolons. Order
    // and repeats are preserved, so a later declaration still overrides an earlier one in the
    // browser.
    if (!kept.empty()) kept.push_back(';');
    kept.append(declaration);
  }
  // Trims the outer ends only; blanks around inner semicolons stay. When nothing was kept the
  // result is empty, and appendAttribute then writes no style attribute.
  size_t begin = 0;
  size_t end = kept.size();
  while (begin < end && isBlankOrSemicolon(kept[begin])) ++begin;
  while (end > begin && isBlankOrSemicolon(kept[end - 1])) --end;
  return kept.substr(begin, end - begin);
}

}  // namespace nb::sanitize_detail
