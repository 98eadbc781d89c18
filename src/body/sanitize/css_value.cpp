/*
 * Reads a CSS value into tokens by recursive descent, with one cursor that moves only forward.
 * readList gathers tokens, readToken picks a reader by the first characters, and a function name
 * leads back into readList for its arguments. A failure at any depth is passed up as an empty
 * optional, so a value is read whole or refused whole.
 */
#include "body/sanitize/css_value.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <utility>

namespace nb::sanitize_detail {

namespace {

// Colour functions, and gradients (whose colour stops may be colour functions in turn).
constexpr std::array<std::string_view, 8> kFunctions = {"rgb",
                                                        "rgba",
                                                        "hsl",
                                                        "hsla",
                                                        "linear-gradient",
                                                        "radial-gradient",
                                                        "repeating-linear-gradient",
                                                        "repeating-radial-gradient"};
// Two levels suffice for a colour inside a gradient: in "linear-gradient(rgb(1, 2, 3), red)" the
// gradient is read at depth 0 and rgb at depth 1. A function inside rgb would be at depth 2 and is
// refused.
constexpr int kMaxFunctionDepth = 2;

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
// The cast matters where char is signed: bytes of a UTF-8 sequence would be negative there and
// fail the comparison.
bool isNonAscii(char c) { return static_cast<unsigned char>(c) >= 0x80; }
bool isNameStart(char c) { return isAsciiLetter(c) || c == '_' || isNonAscii(c); }
bool isNameChar(char c) { return isNameStart(c) || isDigit(c) || c == '-'; }
bool isHexDigit(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Changes A to Z alone, independent of locale, so UTF-8 bytes pass through untouched.
std::string lowerAscii(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return lower;
}

CSSToken makeToken(CSSTokenKind kind, std::string text = "") {
  CSSToken token;
  token.kind = kind;
  token.text = std::move(text);
  return token;
}

// Reads one value once. It holds a view, so the text must outlive the reader; the tokens own
// copies of their text.
class ValueReader {
 public:
  explicit ValueReader(std::string_view text) : text_(text) {}

  // Tokens up to the end (depth 0) or up to the ")" that closes a function.
  std::optional<CSSTokens> readList(int depth) {
    CSSTokens tokens;
    for (;;) {
      skipSpace();
      if (at_ == text_.size()) {
        // The text ended inside a function whose ")" is missing.
        if (depth > 0) return std::nullopt;
        return tokens;
      }
      if (text_[at_] == ')') {
        // A ")" that closes nothing.
        if (depth == 0) return std::nullopt;
        ++at_;
        return tokens;
      }
      std::optional<CSSToken> token = readToken(depth);
      if (!token || !endsCleanly(*token)) return std::nullopt;
      tokens.push_back(std::move(*token));
    }
  }

 private:
  void skipSpace() {
    while (at_ < text_.size() && isSpace(text_[at_])) ++at_;
  }

  // A token must stand apart from the next one: "12px/1.5", "a\"b\"" and the like are refused.
  bool endsCleanly(const CSSToken& token) const {
    // A comma is a separator itself, so "a,b" needs no blank after it.
    if (token.kind == CSSTokenKind::kComma || at_ == text_.size()) return true;
    const char next = text_[at_];
    return isSpace(next) || next == ',' || next == ')';
  }

  // Numbers are tried before names because "-" can begin either: "-1.5em" is a number,
  // "-webkit-box" a name.
  std::optional<CSSToken> readToken(int depth) {
    const char c = text_[at_];
    if (c == ',') {
      ++at_;
      return makeToken(CSSTokenKind::kComma);
    }
    if (c == '"' || c == '\'') return readString(c);
    if (c == '#') return readHash();
    if (startsNumber()) return readNumber();
    if (isNameStart(c) || (c == '-' && at_ + 1 < text_.size() && isNameStart(text_[at_ + 1]))) {
      return readNameOrFunction(depth);
    }
    return std::nullopt;
  }

  // Looks ahead without moving the cursor. A sign and a point may come before the first digit, as
  // in "-.5em".
  bool startsNumber() const {
    size_t i = at_;
    if (i < text_.size() && (text_[i] == '+' || text_[i] == '-')) ++i;
    if (i < text_.size() && text_[i] == '.') ++i;
    return i < text_.size() && isDigit(text_[i]);
  }

  std::optional<CSSToken> readString(char quote) {
    const size_t begin = ++at_;
    while (at_ < text_.size() && text_[at_] != quote) {
      const char c = text_[at_];
      // A backslash would need CSS escape rules, and a line break ends a string in CSS, so both
      // refuse the value. The other kind of quote is allowed inside.
      if (c == '\\' || c == '\n' || c == '\r' || c == '\f') return std::nullopt;
      ++at_;
    }
    if (at_ == text_.size()) return std::nullopt;
    CSSToken token =
        makeToken(CSSTokenKind::kString, std::string(text_.substr(begin, at_ - begin)));
    ++at_;
    return token;
  }

  std::optional<CSSToken> readHash() {
    const size_t begin = ++at_;
    while (at_ < text_.size() && isNameChar(text_[at_])) ++at_;
    const std::string_view digits = text_.substr(begin, at_ - begin);
    const size_t n = digits.size();
    if ((n != 3 && n != 4 && n != 6 && n != 8) ||
        !std::all_of(digits.begin(), digits.end(), isHexDigit)) {
      return std::nullopt;
    }
    return makeToken(CSSTokenKind::kHash, lowerAscii(digits));
  }

  // Sign, digits with at most one decimal point, then a unit of letters or "%". Exponents are
  // not read: "1e3" leaves a digit after the unit and is refused.
  std::optional<CSSToken> readNumber() {
    const size_t begin = at_;
    // std::from_chars accepts "-" but no "+", so the plus is left out of the number while the
    // token's text, taken from `begin`, keeps it. "+1.5EM" gives number 1.5, unit "em" and text
    // "+1.5EM".
    if (text_[at_] == '+') ++at_;
    const size_t number_begin = at_;
    if (text_[at_] == '-') ++at_;
    while (at_ < text_.size() && isDigit(text_[at_])) ++at_;
    if (at_ < text_.size() && text_[at_] == '.') {
      ++at_;
      // A point needs a digit after it: "12." is refused.
      if (at_ == text_.size() || !isDigit(text_[at_])) return std::nullopt;
      while (at_ < text_.size() && isDigit(text_[at_])) ++at_;
    }
    CSSToken token = makeToken(CSSTokenKind::kNumber);
    const char* first = text_.data() + number_begin;
    const char* last = text_.data() + at_;
    if (std::from_chars(first, last, token.number).ptr != last) return std::nullopt;
    const size_t unit_begin = at_;
    if (at_ < text_.size() && text_[at_] == '%') {
      ++at_;
    } else {
      while (at_ < text_.size() && isAsciiLetter(text_[at_])) ++at_;
    }
    token.unit = lowerAscii(text_.substr(unit_begin, at_ - unit_begin));
    token.text = std::string(text_.substr(begin, at_ - begin));
    return token;
  }

  std::optional<CSSToken> readNameOrFunction(int depth) {
    const size_t begin = at_;
    if (text_[at_] == '-') ++at_;
    while (at_ < text_.size() && isNameChar(text_[at_])) ++at_;
    CSSToken token =
        makeToken(CSSTokenKind::kKeyword, lowerAscii(text_.substr(begin, at_ - begin)));
    // A "(" makes a function only when it follows the name directly. In "rgb (1)" the name is read
    // as a keyword, and the "(" then fails as a token.
    if (at_ == text_.size() || text_[at_] != '(') return token;
    if (depth >= kMaxFunctionDepth ||
        std::find(kFunctions.begin(), kFunctions.end(), token.text) == kFunctions.end()) {
      return std::nullopt;
    }
    ++at_;
    // readList consumes the closing ")", so endsCleanly then checks what follows the whole
    // function.
    std::optional<CSSTokens> arguments = readList(depth + 1);
    if (!arguments) return std::nullopt;
    token.kind = CSSTokenKind::kFunction;
    token.arguments = std::move(*arguments);
    return token;
  }

  std::string_view text_;
  size_t at_ = 0;
};

}  // namespace

// An empty or blank value succeeds with no tokens, which differs from a refusal. The placing of
// commas and the number of arguments are not checked here, so callers must judge them.
std::optional<CSSTokens> readCSSValue(std::string_view value) {
  return ValueReader(value).readList(0);
}

}  // namespace nb::sanitize_detail
