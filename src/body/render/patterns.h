#pragma once
// The regular expressions of body rendering, compiled once and shared read-only. They run in
// Latin-1 mode: every byte is one character, so a stray invalid UTF-8 byte inside a tag
// cannot keep a pattern from seeing the tag.
#include <re2/re2.h>

#include <string>
#include <string_view>
#include <vector>

namespace nb::render_detail {

struct Patterns {
  RE2 table_open{R"re((?i)<table\b([^>]*)>)re", latin1()};
  RE2 anchor_with_href{R"re((?i)<a\s+([^>]*href\s*=\s*["'][^"']+["'][^>]*)>)re", latin1()};
  RE2 line_break{R"re((?i)<br\s*/?>)re", latin1()};
  RE2 loose_tag{R"re((?i)</?(?:p|div|span|br)\b[^>]*>)re", latin1()};
  RE2 any_tag{R"re((?i)<[^>]+>)re", latin1()};
  RE2 whole_paragraph{R"re((?is)<p\b[^>]*>(.*?)</p>)re", latin1()};
  RE2 paragraph_end{R"re((?i)</p\s*>)re", latin1()};
  RE2 paragraph_start{R"re((?i)<p\b[^>]*>)re", latin1()};
  RE2 div_tag{R"re((?i)</?div\b[^>]*>)re", latin1()};
  RE2 span_tag{R"re((?i)</?span\b[^>]*>)re", latin1()};
  RE2 script_block{R"re((?is)<script\b[^>]*>.*?</script>)re", latin1()};
  RE2 style_block{R"re((?is)<style\b[^>]*>.*?</style>)re", latin1()};
  RE2 noscript_block{R"re((?is)<noscript\b[^>]*>.*?</noscript>)re", latin1()};

 private:
  static RE2::Options latin1();
};

const Patterns& patterns();

// Replaces every match of the pattern in the text, left to right, by what the function makes
// of the match's groups (group 0 is the whole match); replaced text is never scanned again.
// Only the first group_count groups are extracted: fewer groups let RE2 match faster.
template <typename MakeReplacement>
std::string replaceEach(std::string_view text, const RE2& pattern, int group_count,
                        MakeReplacement&& make) {
  std::vector<re2::StringPiece> groups(group_count);
  std::vector<std::string_view> views(groups.size());
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  size_t position = 0;
  while (position <= text.size() &&
         pattern.Match(text, position, text.size(), RE2::UNANCHORED, groups.data(), group_count)) {
    size_t match_begin = static_cast<size_t>(groups[0].data() - text.data());
    size_t match_end = match_begin + groups[0].size();
    for (size_t i = 0; i < groups.size(); ++i) views[i] = groups[i];
    out.append(text.substr(position, match_begin - position));
    out.append(make(views));
    if (match_end == match_begin) {  // an empty match must still move on
      if (match_end < text.size()) out.push_back(text[match_end]);
      ++match_end;
    }
    position = match_end;
  }
  if (position < text.size()) out.append(text.substr(position));
  return out;
}

// Replaces every match by a fixed text.
std::string replaceAll(std::string_view text, const RE2& pattern, std::string_view replacement);

}  // namespace nb::render_detail
