/*
 * Cleans well-formed, common HTML in a single forward pass, without building a tree, and answers
 * nullopt as soon as the text needs the full parser. The writer first checks that all characters
 * are plain, then alternates between runs of text, which are decoded and escaped again, and tags,
 * which are written only if they fit the elements now open. A stack of open elements and a few
 * counters derived from it carry the state between tags. Output is built as reading goes on, so a
 * late failure abandons everything written; SanitizeRichHTML then starts over with
 * prepareForParser and the parser.
 */
#include "body/sanitize/simple_html.h"

#include <gumbo.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "body/sanitize/allow_list.h"
#include "body/sanitize/html_output.h"
#include "body/sanitize/link_rule.h"
#include "body/sanitize/parse_guard.h"
#include "body/sanitize/tag_reader.h"

namespace nb::sanitize_detail {

namespace {

constexpr size_t kNone = std::string_view::npos;

template <size_t N>
using Tags = std::array<GumboTag, N>;

// A start tag outside this list and kTableElements makes the whole text fall back to the full
// parser. Being listed does not mean being written: input is accepted here and then dropped.
constexpr Tags<47> kSimpleElements = {
    GUMBO_TAG_A,     GUMBO_TAG_ABBR,  GUMBO_TAG_B,    GUMBO_TAG_BIG,    GUMBO_TAG_BLOCKQUOTE,
    GUMBO_TAG_BR,    GUMBO_TAG_CITE,  GUMBO_TAG_CODE, GUMBO_TAG_DD,     GUMBO_TAG_DEL,
    GUMBO_TAG_DFN,   GUMBO_TAG_DIV,   GUMBO_TAG_DL,   GUMBO_TAG_DT,     GUMBO_TAG_EM,
    GUMBO_TAG_FONT,  GUMBO_TAG_H1,    GUMBO_TAG_H2,   GUMBO_TAG_H3,     GUMBO_TAG_H4,
    GUMBO_TAG_H5,    GUMBO_TAG_H6,    GUMBO_TAG_HR,   GUMBO_TAG_I,      GUMBO_TAG_IMG,
    GUMBO_TAG_INPUT, GUMBO_TAG_INS,   GUMBO_TAG_KBD,  GUMBO_TAG_LI,     GUMBO_TAG_MARK,
    GUMBO_TAG_OL,    GUMBO_TAG_P,     GUMBO_TAG_PRE,  GUMBO_TAG_Q,      GUMBO_TAG_S,
    GUMBO_TAG_SAMP,  GUMBO_TAG_SMALL, GUMBO_TAG_SPAN, GUMBO_TAG_STRIKE, GUMBO_TAG_STRONG,
    GUMBO_TAG_SUB,   GUMBO_TAG_SUP,   GUMBO_TAG_TT,   GUMBO_TAG_U,      GUMBO_TAG_UL,
    GUMBO_TAG_VAR,   GUMBO_TAG_WBR,
};

// Kept apart from the other simple elements because fitsHere admits them only in the strict order
// table, section, row, cell.
constexpr Tags<7> kTableElements = {GUMBO_TAG_TABLE, GUMBO_TAG_THEAD, GUMBO_TAG_TBODY,
                                    GUMBO_TAG_TFOOT, GUMBO_TAG_TR,    GUMBO_TAG_TD,
                                    GUMBO_TAG_TH};

// Start tags that close an open paragraph.
constexpr Tags<18> kClosesParagraphElements = {
    GUMBO_TAG_BLOCKQUOTE, GUMBO_TAG_DD,    GUMBO_TAG_DIV, GUMBO_TAG_DL, GUMBO_TAG_DT,
    GUMBO_TAG_H1,         GUMBO_TAG_H2,    GUMBO_TAG_H3,  GUMBO_TAG_H4, GUMBO_TAG_H5,
    GUMBO_TAG_H6,         GUMBO_TAG_HR,    GUMBO_TAG_LI,  GUMBO_TAG_OL, GUMBO_TAG_P,
    GUMBO_TAG_PRE,        GUMBO_TAG_TABLE, GUMBO_TAG_UL};

// Used to refuse a heading inside another one, where the parser may close the outer heading first.
constexpr Tags<6> kHeadings = {GUMBO_TAG_H1, GUMBO_TAG_H2, GUMBO_TAG_H3,
                               GUMBO_TAG_H4, GUMBO_TAG_H5, GUMBO_TAG_H6};

constexpr Tags<3> kTableSections = {GUMBO_TAG_THEAD, GUMBO_TAG_TBODY, GUMBO_TAG_TFOOT};

// Bit flags, since one tag can have several: h1 is kSimple, kClosesParagraph and kHeading, which
// makes 7.
enum TagTrait : uint8_t {
  kSimple = 1,
  kClosesParagraph = 2,
  kHeading = 4,
  kTableSection = 8,
};

// One lookup per question instead of a search through the lists. It has a slot for GUMBO_TAG_LAST
// because top() returns that value when nothing is open, and its traits are zero.
constexpr std::array<uint8_t, GUMBO_TAG_LAST + 1> kTagTraits = [] {
  std::array<uint8_t, GUMBO_TAG_LAST + 1> traits{};
  for (GumboTag tag : kSimpleElements) traits[tag] |= kSimple;
  for (GumboTag tag : kTableElements) traits[tag] |= kSimple;
  for (GumboTag tag : kClosesParagraphElements) traits[tag] |= kClosesParagraph;
  for (GumboTag tag : kHeadings) traits[tag] |= kHeading;
  for (GumboTag tag : kTableSections) traits[tag] |= kTableSection;
  return traits;
}();

bool has(GumboTag tag, TagTrait trait) { return (kTagTraits[tag] & trait) != 0; }

// Where text is not content of its own but white space between table parts.
bool isTableFrame(GumboTag tag) {
  return tag == GUMBO_TAG_TABLE || tag == GUMBO_TAG_TR || has(tag, kTableSection);
}

bool isCell(GumboTag tag) { return tag == GUMBO_TAG_TD || tag == GUMBO_TAG_TH; }

// Code points the parser passes through unchanged and without special treatment.
bool isPlainCodePoint(uint32_t cp) {
  // Carriage return is missing here on purpose: the parser turns it into a newline, so it does not
  // pass unchanged.
  if (cp == '\t' || cp == '\n') return true;
  // The range 0x80 to 0x9F matters for numeric references, which HTML maps to other characters:
  // "&#150;" becomes an en dash.
  if (cp < 0x20 || (cp >= 0x7F && cp < 0xA0)) return false;
  if (cp >= 0xD800 && cp <= 0xDFFF) return false;
  if (cp >= 0xFDD0 && cp <= 0xFDEF) return false;
  // The mask finds the last two code points of every plane: 0x1FFFF & 0xFFFE is 0xFFFE, so it is
  // refused.
  return (cp & 0xFFFE) != 0xFFFE && cp <= 0x10FFFF;
}

// Decodes the UTF-8 sequence at text[i]; 0 when it is malformed.
size_t decodeUtf8(std::string_view text, size_t i, uint32_t* cp) {
  auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  unsigned char lead = byte(i);
  // The leading one bits of the first byte give the length; a stray continuation byte such as 0x80
  // matches no case and yields 0.
  size_t length = lead < 0x80           ? 1
                  : (lead >> 5) == 0x6  ? 2
                  : (lead >> 4) == 0xE  ? 3
                  : (lead >> 3) == 0x1E ? 4
                                        : 0;
  // Checked before any continuation byte is read, so a sequence cut off at the end of the text is
  // not read past it.
  if (length == 0 || i + length > text.size()) return 0;
  constexpr std::array<unsigned char, 5> kLeadMask = {0, 0x7F, 0x1F, 0x0F, 0x07};
  constexpr std::array<uint32_t, 5> kSmallest = {0, 0, 0x80, 0x800, 0x10000};
  uint32_t value = lead & kLeadMask[length];
  for (size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    value = (value << 6) | (byte(i + k) & 0x3F);
  }
  // Refuses overlong forms: C0 AF decodes to 0x2F, which is below the 0x80 that two bytes must
  // reach. E2 82 AC gives 0x20AC, above 0x800, and is accepted.
  if (value < kSmallest[length]) return 0;
  *cp = value;
  return length;
}

enum ByteClass : uint8_t { kPlainByte, kSequenceByte, kControlByte };

// DEL and carriage return count as control bytes. Bytes from 0x80 up are only candidates, as
// decodeUtf8 has yet to judge the sequence.
constexpr std::array<ByteClass, 256> kByteClasses = [] {
  std::array<ByteClass, 256> classes{};
  for (size_t byte = 0; byte < classes.size(); ++byte) {
    bool plain = (byte >= 0x20 && byte < 0x7F) || byte == '\n' || byte == '\t';
    classes[byte] = plain ? kPlainByte : byte >= 0x80 ? kSequenceByte : kControlByte;
  }
  return classes;
}();

// Whether eight bytes are all printable ASCII (0x20 to 0x7E), tested at once.
bool isPrintableAscii(const char* bytes) {
  constexpr uint64_t kOnes = 0x0101010101010101;
  constexpr uint64_t kHighBits = 0x8080808080808080;
  // Copied rather than cast, because the text may start at any alignment.
  uint64_t word = 0;
  std::memcpy(&word, bytes, sizeof word);
  // Subtracting 0x20 sets the high bit of a byte below it: 0x1F becomes 0xFF, while 0x41 becomes
  // 0x21. A borrow can disturb the next byte, but only when a byte below 0x20 has already made the
  // answer false.
  uint64_t below_space = (word - 0x20 * kOnes) & ~word;
  // The xor turns 0x7F into zero, and taking one from zero sets the high bit, so this finds DEL in
  // the same way.
  uint64_t delete_char = (word ^ (0x7F * kOnes)) - kOnes;
  delete_char &= ~(word ^ (0x7F * kOnes));
  return ((word | below_space | delete_char) & kHighBits) == 0;
}

bool isPlainText(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    // A false answer does not refuse the text: the block may hold a newline, a tab or UTF-8. One
    // character is then judged by itself and the eight-byte test is tried again after it.
    if (i + 8 <= text.size() && isPrintableAscii(text.data() + i)) {
      i += 8;
      continue;
    }
    ByteClass byte_class = kByteClasses[static_cast<unsigned char>(text[i])];
    if (byte_class == kPlainByte) {
      ++i;
      continue;
    }
    if (byte_class == kControlByte) return false;
    uint32_t cp = 0;
    size_t length = decodeUtf8(text, i, &cp);
    if (length == 0 || !isPlainCodePoint(cp)) return false;
    i += length;
  }
  return true;
}

// Expects a code point that isPlainCodePoint has accepted, since it checks for neither surrogates
// nor the upper limit. 0x20AC takes the three-byte branch and gives E2 82 AC.
void appendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

struct NamedReference {
  std::string_view name;  // between "&" and ";"
  std::string_view text;
};

// Names are compared with their case, so "&AMP;" is not found here and goes to the full parser.
constexpr std::array<NamedReference, 6> kNamedReferences = {{
    {"amp", "&"},
    {"lt", "<"},
    {"gt", ">"},
    {"quot", "\""},
    {"apos", "'"},
    {"nbsp", "\xC2\xA0"},
}};

// The named references a parser also decodes without their semicolon ("&copy2024" holds one).
constexpr std::array<std::string_view, 106> kLegacyReferenceNames = {
    "AElig",  "AMP",    "Aacute", "Acirc",  "Agrave", "Aring",  "Atilde", "Auml",   "COPY",
    "Ccedil", "ETH",    "Eacute", "Ecirc",  "Egrave", "Euml",   "GT",     "Iacute", "Icirc",
    "Igrave", "Iuml",   "LT",     "Ntilde", "Oacute", "Ocirc",  "Ograve", "Oslash", "Otilde",
    "Ouml",   "QUOT",   "REG",    "THORN",  "Uacute", "Ucirc",  "Ugrave", "Uuml",   "Yacute",
    "aacute", "acirc",  "acute",  "aelig",  "agrave", "amp",    "aring",  "atilde", "auml",
    "brvbar", "ccedil", "cedil",  "cent",   "copy",   "curren", "deg",    "divide", "eacute",
    "ecirc",  "egrave", "eth",    "euml",   "frac12", "frac14", "frac34", "gt",     "iacute",
    "icirc",  "iexcl",  "igrave", "iquest", "iuml",   "laquo",  "lt",     "macr",   "micro",
    "middot", "nbsp",   "not",    "ntilde", "oacute", "ocirc",  "ograve", "ordf",   "ordm",
    "oslash", "otilde", "ouml",   "para",   "plusmn", "pound",  "quot",   "raquo",  "reg",
    "sect",   "shy",    "sup1",   "sup2",   "sup3",   "szlig",  "thorn",  "times",  "uacute",
    "ucirc",  "ugrave", "uml",    "uuml",   "yacute", "yen",    "yuml"};

bool isAsciiAlphanumeric(char c) { return isAsciiAlpha(c) || (c >= '0' && c <= '9'); }

// "&#…;" or "&#x…;" of a plain code point: its length, or 0.
size_t decodeNumericReference(std::string_view text, uint32_t* cp) {
  // Seven digits are enough for the largest code point, 1114111 in decimal, and cannot overflow 32
  // bits even in hex. Longer forms padded with zeros go to the full parser.
  constexpr size_t kMaxDigits = 7;
  bool hex = text.size() > 2 && (text[2] == 'x' || text[2] == 'X');
  size_t digits_begin = hex ? 3 : 2;
  // One character more than the digits, so that a semicolon after the seventh digit is still
  // found.
  std::string_view digits = text.substr(digits_begin, kMaxDigits + 1);
  size_t semicolon = digits.find(';');
  if (semicolon == kNone || semicolon == 0) return 0;
  const char* first = digits.data();
  const char* last = digits.data() + semicolon;
  auto [end, error] = std::from_chars(first, last, *cp, hex ? 16 : 10);
  // The check on `end` refuses digits followed by something else, as in "&#12z;". For "&#x41;"
  // digits begin at 3, the semicolon is at 2 within them, and the length is 6.
  if (error != std::errc() || end != last || !isPlainCodePoint(*cp)) return 0;
  return digits_begin + semicolon + 1;
}

enum class Reference { kText, kDecoded, kUnknown };

// The named reference at the start of `text` ("&" and a letter or digit): decoded into `out`
// with `length` set, a plain "&" when nothing a parser knows can start there, or unknown.
Reference decodeNamedReference(std::string_view text, std::string& out, size_t* length) {
  size_t name_end = 1;
  while (name_end < text.size() && isAsciiAlphanumeric(text[name_end])) ++name_end;
  std::string_view name = text.substr(1, name_end - 1);
  if (name_end < text.size() && text[name_end] == ';') {
    for (const NamedReference& reference : kNamedReferences) {
      if (name != reference.name) continue;
      out.append(reference.text);
      *length = name_end + 1;
      return Reference::kDecoded;
    }
    // A name with a semicolon that is not in the short list may still be a real reference, so it
    // is not taken for text.
    return Reference::kUnknown;
  }
  for (std::string_view legacy : kLegacyReferenceNames) {
    // A prefix is enough: "&ampere" starts with "amp", so the parser has to decide. "AT&T" matches
    // no name and keeps its plain "&".
    if (name.starts_with(legacy)) return Reference::kUnknown;
  }
  return Reference::kText;
}

// Appends `raw` with its character references decoded. False when it holds a reference other
// than the common ones, or a numeric one without its semicolon: the full parser decides those.
bool appendDecoded(std::string& out, std::string_view raw) {
  // Everything before this position is already in `out`. Moving it past each decoded reference
  // means that text is decoded once only: "&amp;lt;" becomes "&lt;" and not "<". On failure `out`
  // keeps what was appended so far, so callers must give up.
  size_t plain_from = 0;
  for (size_t amp = raw.find('&'); amp != kNone; amp = raw.find('&', plain_from)) {
    out.append(raw.substr(plain_from, amp - plain_from));
    std::string_view rest = raw.substr(amp);
    // The space stands in for a missing character, which makes an "&" at the very end plain text.
    char next = rest.size() > 1 ? rest[1] : ' ';
    size_t length = 0;
    if (next == '#') {
      uint32_t cp = 0;
      length = decodeNumericReference(rest, &cp);
      if (length == 0) return false;
      appendUtf8(out, cp);
    } else if (isAsciiAlphanumeric(next)) {
      Reference reference = decodeNamedReference(rest, out, &length);
      if (reference == Reference::kUnknown) return false;
      if (reference == Reference::kText) length = 0;
    }
    if (length == 0) {
      out.push_back('&');
      length = 1;
    }
    plain_from = amp + length;
  }
  out.append(raw.substr(plain_from));
  return true;
}

bool isTableSpace(std::string_view text) { return text.find_first_not_of(" \t\n") == kNone; }

// Holds the state of one pass over one text. Invariant: open_ lists the elements written but not
// yet closed, and the three counters agree with it.
class SimpleHTMLWriter {
 public:
  explicit SimpleHTMLWriter(std::string_view html) : html_(html) {}

  // Meant to be called once per writer, as the result is moved out of out_. Elements still open at
  // the end of the text are closed innermost first.
  std::optional<std::string> write() {
    // Done for the whole text up front, so the later steps meet no control characters or broken
    // UTF-8; numeric references are checked when they are decoded.
    if (!isPlainText(html_)) return std::nullopt;
    out_.reserve(html_.size() + html_.size() / 8);
    size_t i = 0;
    while (i < html_.size()) {
      size_t markup = nextMarkup(i);
      if (!text(html_.substr(i, markup - i))) return std::nullopt;
      if (markup == html_.size()) break;
      i = tag(markup);
      if (i == kNone) return std::nullopt;
    }
    while (!open_.empty()) close();
    return std::move(out_);
  }

 private:
  // The next "<" that starts markup rather than standing for itself, or the end of the text.
  size_t nextMarkup(size_t from) const {
    for (size_t lt = html_.find('<', from); lt != kNone; lt = html_.find('<', lt + 1)) {
      // In "1 < 2" the "<" is followed by a space and stays text, to be escaped with the rest.
      char next = lt + 1 < html_.size() ? html_[lt + 1] : ' ';
      if (isAsciiAlpha(next) || next == '/' || next == '!' || next == '?') return lt;
    }
    return html_.size();
  }

  // GUMBO_TAG_LAST stands for the top level: it has no traits and equals no element, so the table
  // and list rules do not apply to it.
  GumboTag top() const { return open_.empty() ? GUMBO_TAG_LAST : open_.back().tag; }

  bool text(std::string_view raw) {
    if (raw.empty()) return true;
    if (isTableFrame(top())) {
      // The parser moves other text out in front of the table. The test is on the raw text, so
      // even a reference to a space is left to the full parser.
      if (!isTableSpace(raw)) return false;
      out_.append(raw);
      return true;
    }
    // This buffer is shared with appendAttributes and keeps its capacity between uses; each user
    // must clear it first.
    decoded_.clear();
    if (!appendDecoded(decoded_, raw)) return false;
    std::string_view text = decoded_;
    // Like the parser, drop the newline that comes right after <pre>.
    if (std::exchange(after_pre_start_, false) && text.starts_with('\n')) text.remove_prefix(1);
    appendEscaped(out_, text);
    return true;
  }

  // Handles the markup at `lt`; answers where reading goes on, or kNone when the text is not
  // simple.
  size_t tag(size_t lt) {
    // A newline is dropped only directly after <pre>, so any tag in between ends that chance. Must
    // precede startTag, which sets the flag again for a new <pre>.
    after_pre_start_ = false;
    char next = html_[lt + 1];
    bool is_tag =
        isAsciiAlpha(next) || (next == '/' && lt + 2 < html_.size() && isAsciiAlpha(html_[lt + 2]));
    // Comments, doctypes, "<?" and forms such as "</>" are left to the full parser.
    if (!is_tag) return kNone;
    // The attribute limit is the one prepareForParser applies, so a tag above it is handled there,
    // in one place.
    if (!readTag(html_, lt, tag_) || tag_.attributes.size() > kMaxAttributes) return kNone;
    // A name Gumbo does not know gets a tag without traits, which startTag refuses and which no
    // open element can match.
    GumboTag element = gumbo_tagn_enum(tag_.name.data(), static_cast<unsigned>(tag_.name.size()));
    bool handled = tag_.is_end ? endTag(element) : startTag(element, tag_);
    return handled ? tag_.end : kNone;
  }

  // Whether the element goes where it stands, with nothing closed, implied or moved.
  bool fitsHere(GumboTag element) const {
    GumboTag parent = top();
    // The parent's rules come first, as table parts accept nothing but their own children. A row
    // directly in a table is refused because the parser would add a tbody around it.
    if (parent == GUMBO_TAG_TABLE) return has(element, kTableSection);
    if (has(parent, kTableSection)) return element == GUMBO_TAG_TR;
    if (parent == GUMBO_TAG_TR) return isCell(element);
    // Reached only when the parent is not a table, section or row, so a table part here is out of
    // place.
    if (has(element, kTableSection) || element == GUMBO_TAG_TR || isCell(element)) return false;
    // List items need no paragraph check: a list is refused inside an open paragraph, and a
    // paragraph opened within the list must be closed before the list is the parent again.
    if (element == GUMBO_TAG_LI) return parent == GUMBO_TAG_UL || parent == GUMBO_TAG_OL;
    if (element == GUMBO_TAG_DT || element == GUMBO_TAG_DD) return parent == GUMBO_TAG_DL;
    // The counter covers the whole stack, not just the parent: in "<p><b><div>" the parser would
    // close the paragraph, so the text is not simple.
    if (has(element, kClosesParagraph) && open_paragraphs_ > 0) return false;
    if (has(element, kHeading) && open_headings_ > 0) return false;
    // An anchor inside another, at any depth, makes the parser close the outer one and rearrange
    // what is between them.
    return element != GUMBO_TAG_A || open_anchors_ == 0;
  }

  // Counts the open elements that decide whether a start tag fits.
  void countOpen(GumboTag element, int change) {
    // Called with 1 when an element is pushed and with -1 when it is closed; a missed call would
    // make fitsHere judge later tags wrongly.
    if (element == GUMBO_TAG_P) open_paragraphs_ += change;
    if (has(element, kHeading)) open_headings_ += change;
    if (element == GUMBO_TAG_A) open_anchors_ += change;
  }

  bool startTag(GumboTag element, const RawTag& tag) {
    if (!has(element, kSimple) || !fitsHere(element)) return false;
    if (element == GUMBO_TAG_INPUT) return true;  // dropped, like every form control
    // Written before the attributes are known to be decodable. A failure leaves a half-written
    // tag, which does no harm because write() then returns nullopt instead of out_.
    appendStartTagBegin(out_, element);
    if (!appendAttributes(element, tag)) return false;
    appendStartTagEnd(out_, element);
    // Void elements have no content or end tag, so they never enter the stack and do not count
    // towards the nesting limit.
    if (isVoidElement(element)) return true;
    // With 128 elements open, another one sends the text to prepareForParser, which removes start
    // tags beyond the same limit.
    if (open_.size() >= kMaxNesting) return false;
    // Pushed after the start tag is complete, so that out_.size() is where the content begins.
    open_.push_back(OpenElement{element, out_.size()});
    countOpen(element, 1);
    after_pre_start_ = element == GUMBO_TAG_PRE;
    return true;
  }

  // The parser keeps the first of attributes with the same name.
  bool appendAttributes(GumboTag element, const RawTag& tag) {
    // Collects over the whole loop and writes afterwards, because rel and target depend on each
    // other and on href, whatever their order in the tag.
    AnchorLinkRule link_rule;
    for (size_t i = 0; i < tag.attributes.size(); ++i) {
      const RawAttribute& attribute = tag.attributes[i];
      auto same_name = [&](const RawAttribute& other) { return other.name == attribute.name; };
      // Compares with all earlier attributes, including dropped ones. The limit of 64 attributes
      // keeps this to at most 2016 comparisons per tag.
      if (std::any_of(tag.attributes.begin(), tag.attributes.begin() + i, same_name)) continue;
      AttributeHandling handling = attributeHandling(element, attribute.name);
      // Skipped before decoding, so an unusual reference in an attribute that is not kept does not
      // force the full parser.
      if (handling == AttributeHandling::kDrop) continue;
      decoded_.clear();
      if (!appendDecoded(decoded_, attribute.value)) return false;
      if (element == GUMBO_TAG_A) link_rule.note(attribute.name, decoded_);
      appendAttribute(out_, handling, attribute.name, decoded_);
    }
    if (element == GUMBO_TAG_A) link_rule.appendTo(out_);
    return true;
  }

  bool endTag(GumboTag element) {
    // Only the innermost element may be closed. "<b><i></b>" needs the parser's repair, and a
    // stray "</p>" would make it create an empty paragraph.
    if (open_.empty() || open_.back().tag != element) return false;
    close();
    return true;
  }

  // Needs a non-empty stack. `element` refers into open_, so the pop must come last.
  void close() {
    const OpenElement& element = open_.back();
    // Must run before the end tag is appended, while the output from content_start onwards is
    // exactly the content of the <pre>.
    if (element.tag == GUMBO_TAG_PRE) keepLeadingNewlineOfPre(out_, element.content_start);
    appendEndTag(out_, element.tag);
    countOpen(element.tag, -1);
    open_.pop_back();
  }

  struct OpenElement {
    GumboTag tag;
    size_t content_start;  // where its content begins in the output
  };

  std::string_view html_;
  std::string out_;
  std::string decoded_;  // the current text or attribute value, references decoded
  RawTag tag_;
  // Outermost first, never more than kMaxNesting entries.
  std::vector<OpenElement> open_;
  // Number of p, heading and a elements in open_, kept so that fitsHere need not search the stack
  // for each tag. Since fitsHere refuses a second one of each, they stay at 0 or 1.
  int open_paragraphs_ = 0;
  int open_headings_ = 0;
  int open_anchors_ = 0;
  bool after_pre_start_ = false;
};

}  // namespace

// A nullopt is not a verdict on the text; it only says that the caller has to take the full
// parser. Empty input gives an empty string, not nullopt.
std::optional<std::string> sanitizeSimpleHTML(std::string_view html) {
  return SimpleHTMLWriter(html).write();
}

}  // namespace nb::sanitize_detail
