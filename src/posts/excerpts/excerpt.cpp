// Plain one-line text of a post body for lists, and cutting text to a number of characters.
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <optional>

#include "core/web/text.h"
#include "posts/excerpts/excerpts.h"

namespace nb {
namespace {

struct MarkdownMark {
  std::string_view mark;
  bool becomes_space;  // "(", ")" and "!" become a space; the other marks are dropped
};

// Longer marks come first so that "**" is taken whole before "*".
constexpr std::array<MarkdownMark, 11> kMarkdownMarks{{
    {"**", false},
    {"__", false},
    {"~~", false},
    {"`", false},
    {"#", false},
    {"*", false},
    {"[", false},
    {"]", false},
    {"(", true},
    {")", true},
    {"!", true},
}};

const MarkdownMark* markAt(std::string_view text, size_t at) {
  for (const MarkdownMark& candidate : kMarkdownMarks) {
    if (text.substr(at).starts_with(candidate.mark)) return &candidate;
  }
  return nullptr;
}

// "<", at least one character other than ">", then ">": where such a tag starting at `at` ends
// (one past its ">"), or 0 when the "<" there opens no tag.
size_t tagEnd(std::string_view text, size_t at) {
  const size_t close = text.find('>', at + 1);
  if (close == std::string_view::npos || close == at + 1) return 0;
  return close + 1;
}

// Collects the words of the plain text with single spaces between them, and stops once it
// holds one character more than the excerpt shows, so long bodies are never read to the end.
class ExcerptWriter {
 public:
  explicit ExcerptWriter(size_t n) : n_(n) {}

  bool full() const { return chars_ > n_; }
  void space() { pending_space_ = !out_.empty(); }
  void character(std::string_view bytes) {
    if (pending_space_) {
      append(" ");
      pending_space_ = false;
      if (full()) return;
    }
    append(bytes);
  }
  std::string finish() {
    if (!full()) return std::move(out_);
    out_.resize(cut_);
    return out_ + "…";
  }

 private:
  void append(std::string_view bytes) {
    if (chars_ == n_) cut_ = out_.size();
    out_ += bytes;
    ++chars_;
  }

  size_t n_;
  std::string out_;
  size_t chars_ = 0;
  size_t cut_ = 0;  // byte length of the first n characters
  bool pending_space_ = false;
};

// The byte length of the character at `at`; a malformed byte is one character of its own
// (code point below 0), as utf8Length counts it.
size_t characterAt(std::string_view text, size_t at, UChar32* code_point) {
  int32_t next = static_cast<int32_t>(at);
  U8_NEXT(text.data(), next, static_cast<int32_t>(text.size()), *code_point);
  return *code_point < 0 ? 1 : static_cast<size_t>(next) - at;
}

// One pass without regular expressions: HTML tags become a space, Markdown marks are dropped
// (or become a space), and runs of Unicode white space become one space. When `text` is only
// the start of a body (`whole` false), nothing is returned as soon as what follows the start
// could change the excerpt: a "<" whose ">" is not in the start, a last "*", "_" or "~" that
// could open a two-character mark, or an end reached before the excerpt is full.
std::optional<std::string> excerptOf(std::string_view text, size_t n, bool whole) {
  ExcerptWriter writer(n);
  UChar32 code_point = 0;
  size_t at = 0;
  while (at < text.size() && !writer.full()) {
    if (text[at] == '<') {
      if (const size_t end = tagEnd(text, at)) {
        writer.space();
        at = end;
        continue;
      }
      if (!whole && text.find('>', at + 1) == std::string_view::npos) return std::nullopt;
    }
    if (!whole && at + 1 == text.size() &&
        std::string_view("*_~").find(text[at]) != std::string_view::npos) {
      return std::nullopt;
    }
    if (const MarkdownMark* mark = markAt(text, at)) {
      if (mark->becomes_space) writer.space();
      at += mark->mark.size();
      continue;
    }
    const size_t length = characterAt(text, at, &code_point);
    if (!whole && code_point < 0 && text.size() - at < U8_MAX_LENGTH) return std::nullopt;
    if (code_point >= 0 && u_isUWhiteSpace(code_point)) {
      writer.space();
    } else {
      writer.character(text.substr(at, length));
    }
    at += length;
  }
  if (!whole && !writer.full()) return std::nullopt;
  return writer.finish();
}

}  // namespace

std::string plainExcerpt(std::string_view text, size_t n) { return *excerptOf(text, n, true); }

std::optional<std::string> plainExcerptOfStart(std::string_view start, size_t n) {
  return excerptOf(start, n, false);
}

std::string truncateRunes(std::string_view text, size_t n) {
  std::string one_line(text);
  std::replace(one_line.begin(), one_line.end(), '\n', ' ');
  if (utf8Length(one_line) <= n) return one_line;
  return utf8Truncate(one_line, n) + "…";
}

}  // namespace nb
