/*
 * Words a finished server text by looking it up whole, then with its variable parts turned into
 * slots, and then in pieces cut at a colon or at the last comma. The remaining pieces go through
 * the same steps again by recursion. A piece that no lookup knows keeps its own words, so a result
 * can be worded only in part.
 */
#include "core/i18n/server_text.h"

#include <re2/re2.h>

#include <vector>

#include "core/i18n/i18n.h"

namespace nb {
namespace {

constexpr std::string_view kSaid = "js.said.";

std::string packWording(std::string_view lang, const std::string& text) {
  const std::string key = std::string(kSaid) + text;
  std::string wording = TLang(lang, key);
  return wording == key ? std::string() : wording;
}

// The text with its names, members and figures turned into slots, the values kept in order.
std::string shapeOf(const std::string& text, std::vector<std::string>& values) {
  static const RE2 value(R"((「[^」]*」|@[^\s@，。]+|\d+(?:\.\d+)*))");
  std::string shape;
  re2::StringPiece rest(text);
  re2::StringPiece found;
  while (true) {
    // FindAndConsume moves rest past the match, so the old start is kept to copy the plain text in
    // front of it.
    const char* before = rest.data();
    if (!RE2::FindAndConsume(&rest, value, &found)) break;
    shape.append(before, found.data() - before);
    const std::string piece(found);
    if (piece.starts_with("「")) {
      // Both brackets take the same number of bytes in UTF-8, so cutting that many from each end
      // leaves the bare name: "「abc」 3" becomes "「%s」 %d" with the values "abc" and "3".
      const size_t open = std::string_view("「").size();
      values.push_back(piece.substr(open, piece.size() - 2 * open));
      shape += "「%s」";
    } else if (piece.starts_with("@")) {
      values.push_back(piece.substr(1));
      shape += "@%s";
    } else {
      values.push_back(piece);
      shape += "%d";
    }
  }
  shape.append(rest.data(), rest.size());
  return shape;
}

std::string fill(const std::string& wording, const std::vector<std::string>& values) {
  std::string out;
  size_t next = 0;
  for (size_t i = 0; i < wording.size(); ++i) {
    // Slots are filled by position, whatever their letter, so a wording must keep the order of the
    // source text. A slot with no value left is copied as it stands.
    if (wording[i] == '%' && i + 1 < wording.size() &&
        (wording[i + 1] == 'd' || wording[i + 1] == 's') && next < values.size()) {
      out += values[next++];
      ++i;
    } else {
      out += wording[i];
    }
  }
  return out;
}

// The wording of one whole fixed text, or "" when the pack does not know it. A text with one
// figure, 1, takes the pack's form for one where it gives one, as the page scripts do.
std::string known(std::string_view lang, const std::string& text) {
  if (std::string own = packWording(lang, text); !own.empty()) return own;
  std::vector<std::string> values;
  const std::string shape = shapeOf(text, values);
  // Without values the shape equals the text, which was already looked up above.
  if (values.empty()) return "";
  std::string wording;
  if (values.size() == 1 && values[0] == "1") wording = packWording(lang, shape + ".one");
  if (wording.empty()) wording = packWording(lang, shape);
  return wording.empty() ? "" : fill(wording, values);
}

}  // namespace

std::string wordedServerText(std::string_view lang, std::string_view text_view) {
  const std::string text(text_view);
  if (std::string whole = known(lang, text); !whole.empty()) return whole;
  size_t colon = std::string::npos;
  size_t colon_size = 0;
  // The earlier of the two marks wins. A mark at the very start or end does not count, so head and
  // detail are never empty and each recursion gets a shorter text.
  for (std::string_view mark : {std::string_view(": "), std::string_view("：")}) {
    const size_t at = text.find(mark);
    if (at != std::string::npos && at > 0 && at + mark.size() < text.size() && at < colon) {
      colon = at;
      colon_size = mark.size();
    }
  }
  if (colon != std::string::npos) {
    const std::string head_text = text.substr(0, colon);
    const std::string detail_text = text.substr(colon + colon_size);
    std::string head = known(lang, head_text);
    if (head.empty()) head = head_text;
    const std::string detail = wordedServerText(lang, detail_text);
    // When neither piece changed, the original is returned with its own colon; otherwise the
    // pieces are joined with ": ".
    if (head == head_text && detail == detail_text) return text;
    return head + ": " + detail;
  }
  const std::string_view comma = "，";
  // Clauses are taken from the end: "A，B，C" needs C to be known before B is tried, and an unknown
  // last clause leaves the whole text unchanged.
  const size_t at = text.rfind(comma);
  if (at != std::string::npos && at > 0 && at + comma.size() < text.size()) {
    const std::string clause = text.substr(at + comma.size());
    const std::string tail = known(lang, clause);
    if (tail.empty() || tail == clause) return text;
    return wordedServerText(lang, text.substr(0, at)) + ", " + tail;
  }
  return text;
}

}  // namespace nb
