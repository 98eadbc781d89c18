/*
 * Cuts template source into text, output and statement chunks, and turns the body of one tag into
 * tokens. Splitter walks the source once, alternating between literal text and the tag after it,
 * and carries the line number along so that a chunk knows where it starts. Tokenizer then works on
 * a single body, counting on from that line. Both stop at the first error. They must agree on
 * where a quoted string ends, because the splitter has to step over a "}}" inside quotes that the
 * tokenizer later reads as string content.
 */
#include "platform/tmpl/lexer.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstdlib>

namespace nb::tmpl::detail {
namespace {

// These tests compare ASCII characters directly, so they do not depend on the locale. Bytes above
// 127 are neither space nor name characters, so non-ASCII text is accepted inside string literals
// but not in names.
bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isNameStart(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool isNameChar(char c) { return isNameStart(c) || isDigit(c); }

int countLines(std::string_view text) {
  int lines = 0;
  for (char c : text) lines += c == '\n';
  return lines;
}

Error errorAt(int line, std::string_view message) {
  return Error(fmt::format("{}: {}", line, message));
}

// Index just past the closing quote of the string starting at open, or npos.
size_t skipString(std::string_view s, size_t open) {
  char quote = s[open];
  for (size_t i = open + 1; i < s.size(); ++i) {
    // A backslash hides the character after it, so an escaped quote does not end the string.
    // readString pairs backslashes the same way.
    if (s[i] == '\\') {
      ++i;
    } else if (s[i] == quote) {
      return i + 1;
    }
  }
  return std::string_view::npos;
}

// Finds the closing "}}" or "%}" of a tag whose body starts at from, skipping string literals
// and the braces of object literals. Returns the index of the closing delimiter or npos.
size_t findTagEnd(std::string_view s, size_t from, char closer) {
  // In "{{ {'a': 1}}}" the first '}' takes depth from 1 to 0 and the next two close the tag.
  // Without the count the tag would end one brace early.
  int depth = 0;
  for (size_t i = from; i < s.size(); ++i) {
    char c = s[i];
    bool brace_follows = i + 1 < s.size() && s[i + 1] == '}';
    if (c == '"' || c == '\'') {
      size_t end = skipString(s, i);
      // A quote with no partner in the rest of the source is reported as an unclosed tag, at the
      // line of the tag.
      if (end == std::string_view::npos) return end;
      i = end - 1;
    } else if (c == '{') {
      ++depth;
    } else if (c == '}' && depth > 0) {
      --depth;
    } else if (c == closer && brace_follows && depth == 0) {
      return i;
    }
  }
  return std::string_view::npos;
}

std::string_view trimLeft(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && isSpace(s[i])) ++i;
  return s.substr(i);
}

std::string_view trimRight(std::string_view s) {
  size_t n = s.size();
  while (n > 0 && isSpace(s[n - 1])) --n;
  return s.substr(0, n);
}

struct Splitter {
  std::string_view src;
  std::vector<Chunk> chunks;
  bool trim_next_text = false;

  void addText(std::string_view text, int line) {
    if (trim_next_text) {
      std::string_view trimmed = trimLeft(text);
      line += countLines(text.substr(0, text.size() - trimmed.size()));
      text = trimmed;
      trim_next_text = false;
    }
    if (!text.empty()) chunks.push_back({Chunk::Kind::Text, text, line});
  }

  // A comment leaves no chunk, so in "a {# c #}{{- b }}" the trim still reaches "a ". Text trimmed
  // to nothing is removed, which keeps the rule that no text chunk is empty.
  void trimPreviousText() {
    if (chunks.empty() || chunks.back().kind != Chunk::Kind::Text) return;
    chunks.back().body = trimRight(chunks.back().body);
    if (chunks.back().body.empty()) chunks.pop_back();
  }

  Error run() {
    size_t pos = 0;
    int line = 1;
    while (pos < src.size()) {
      size_t open = findOpener(pos);
      if (open == std::string_view::npos) {
        addText(src.substr(pos), line);
        break;
      }
      // Called even for the empty stretch between two adjacent tags, since that uses up a pending
      // trim. It must run before readTag, which may trim the chunk added here.
      addText(src.substr(pos, open - pos), line);
      line += countLines(src.substr(pos, open - pos));
      Result<size_t> next = readTag(open, line);
      if (!next) return next.error();
      line += countLines(src.substr(open, *next - open));
      pos = *next;
    }
    return {};
  }

  size_t findOpener(size_t from) const {
    for (size_t i = src.find('{', from); i != std::string_view::npos; i = src.find('{', i + 1)) {
      if (i + 1 < src.size() && (src[i + 1] == '{' || src[i + 1] == '%' || src[i + 1] == '#')) {
        return i;
      }
    }
    return std::string_view::npos;
  }

  // Reads the tag at open; returns the index just past it.
  Result<size_t> readTag(size_t open, int line) {
    char kind = src[open + 1];
    size_t body_start = open + 2;
    // A '-' touching the opener is a trim mark, not a sign: "{{-5}}" has the body "5", while "{{
    // -5 }}" keeps the minus.
    if (body_start < src.size() && src[body_start] == '-') {
      trimPreviousText();
      ++body_start;
    }
    size_t close;
    if (kind == '#') {
      // A comment ends at the first "#}", whatever quotes or braces it holds, and comments do not
      // nest.
      close = src.find("#}", body_start);
    } else {
      close = findTagEnd(src, body_start, kind == '{' ? '}' : '%');
    }
    if (close == std::string_view::npos) {
      return errorAt(line, kind == '#'   ? "unclosed comment"
                           : kind == '{' ? "unclosed '{{'"
                                         : "unclosed '{%'");
    }
    size_t body_end = close;
    // The length test keeps the single '-' of "{{-}}" from counting as both the opening and the
    // closing mark.
    bool trim_after = body_end > body_start && src[body_end - 1] == '-';
    if (trim_after) --body_end;
    std::string_view body = src.substr(body_start, body_end - body_start);
    if (kind != '#') {
      chunks.push_back({kind == '{' ? Chunk::Kind::Output : Chunk::Kind::Statement, body, line});
    }
    trim_next_text = trim_after;
    return close + 2;
  }
};

struct Tokenizer {
  std::string_view s;
  int line;
  size_t i = 0;
  std::vector<Token> tokens;

  Error run() {
    while (true) {
      while (i < s.size() && isSpace(s[i])) {
        line += s[i] == '\n';
        ++i;
      }
      if (i >= s.size()) break;
      Error err = readToken();
      if (err) return err;
    }
    // ExprParser reads its current token without a bounds check and relies on this last token
    // being there, even for an empty body.
    tokens.push_back({Token::Kind::End, "", 0, 0, line});
    return {};
  }

  Error readToken() {
    char c = s[i];
    if (isNameStart(c)) return readName();
    if (isDigit(c)) return readNumber();
    if (c == '"' || c == '\'') return readString();
    return readPunct();
  }

  Error readName() {
    size_t start = i;
    while (i < s.size() && isNameChar(s[i])) ++i;
    tokens.push_back({Token::Kind::Name, std::string(s.substr(start, i - start)), 0, 0, line});
    return {};
  }

  Error readNumber() {
    size_t start = i;
    while (i < s.size() && isDigit(s[i])) ++i;
    bool is_float = false;
    // The dot belongs to the number only when a digit follows: "1.5" is one Float, while "1.x"
    // gives Int 1, '.' and the name x.
    if (i + 1 < s.size() && s[i] == '.' && isDigit(s[i + 1])) {
      is_float = true;
      ++i;
      while (i < s.size() && isDigit(s[i])) ++i;
    }
    // Rejects "12px", and also exponents such as "1e5", instead of splitting them into a number
    // and a name.
    if (i < s.size() && isNameChar(s[i])) return errorAt(line, "malformed number");
    std::string text(s.substr(start, i - start));
    Token token{is_float ? Token::Kind::Float : Token::Kind::Int, text, 0, 0, line};
    // The strto functions set errno on overflow but do not clear it on success, so a stale ERANGE
    // would reject a good number. The sign is a token of its own, so the largest integer literal
    // is 9223372036854775807.
    errno = 0;
    if (is_float) {
      token.float_value = std::strtod(text.c_str(), nullptr);
    } else {
      token.int_value = std::strtoll(text.c_str(), nullptr, 10);
    }
    if (errno == ERANGE) return errorAt(line, fmt::format("number out of range: {}", text));
    tokens.push_back(std::move(token));
    return {};
  }

  Error readString() {
    char quote = s[i];
    int start_line = line;
    std::string text;
    for (++i; i < s.size(); ++i) {
      char c = s[i];
      if (c == quote) {
        ++i;
        tokens.push_back({Token::Kind::String, std::move(text), 0, 0, start_line});
        return {};
      }
      line += c == '\n';
      if (c == '\\' && i + 1 < s.size()) {
        text += unescape(s[++i]);
      } else {
        text += c;
      }
    }
    return errorAt(start_line, "unclosed string literal");
  }

  static std::string unescape(char c) {
    switch (c) {
      case 'n':
        return "\n";
      case 't':
        return "\t";
      case 'r':
        return "\r";
      case '\\':
      case '\'':
      case '"':
        return std::string(1, c);
      default:
        // An unknown escape keeps its backslash, so "\d" stays two characters.
        return std::string("\\") + c;
    }
  }

  Error readPunct() {
    static constexpr std::string_view kTwoChar[] = {"==", "!=", "<=", ">="};
    // The longer operators are tried first, otherwise "<=" would be read as '<' and '='. A '!'
    // without '=' is in neither table and is an error.
    for (std::string_view op : kTwoChar) {
      if (s.substr(i, 2) == op) {
        tokens.push_back({Token::Kind::Punct, std::string(op), 0, 0, line});
        i += 2;
        return {};
      }
    }
    static constexpr std::string_view kOneChar = "<>+-*/%~|.,:()[]{}=";
    if (kOneChar.find(s[i]) == std::string_view::npos) {
      return errorAt(line, fmt::format("unexpected character '{}'", s[i]));
    }
    tokens.push_back({Token::Kind::Punct, std::string(1, s[i]), 0, 0, line});
    ++i;
    return {};
  }
};

}  // namespace

// The chunks hold views into source, so source must outlive them.
Result<std::vector<Chunk>> splitChunks(std::string_view source) {
  Splitter splitter{source, {}};
  if (Error err = splitter.run()) return err;
  return std::move(splitter.chunks);
}

Result<std::vector<Token>> tokenize(std::string_view body, int line) {
  Tokenizer tokenizer{body, line, 0, {}};
  if (Error err = tokenizer.run()) return err;
  return std::move(tokenizer.tokens);
}

}  // namespace nb::tmpl::detail
