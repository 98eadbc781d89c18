// Finding absolute addresses in text.
#include "attach/store/http_urls.h"

#include <algorithm>

namespace nb::attachdrv {
namespace {

bool endsURL(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v' || c == '"' ||
         c == '\'' || c == '<' || c == '>';
}

bool trailingPunctuation(char c) {
  return std::string_view("!\"'),.;>?]").find(c) != std::string_view::npos;
}

// Where one address sits in the text: [start, core_end) is the address, [core_end, end) the
// punctuation that follows it.
struct Found {
  size_t start = std::string_view::npos;
  size_t core_end = 0;
  size_t end = 0;
};

// The next address at or after pos. One search for "http" per candidate: a body is scanned
// once, however many addresses it holds.
Found nextURL(std::string_view text, size_t pos) {
  while ((pos = text.find("http", pos)) != std::string_view::npos) {
    const std::string_view rest = text.substr(pos + 4);
    size_t scheme_end = 0;
    if (rest.starts_with("://")) {
      scheme_end = pos + 7;
    } else if (rest.starts_with("s://")) {
      scheme_end = pos + 8;
    } else {
      pos += 4;
      continue;
    }
    Found found{pos, 0, scheme_end};
    while (found.end < text.size() && !endsURL(text[found.end])) ++found.end;
    found.core_end = found.end;
    while (found.core_end > found.start && trailingPunctuation(text[found.core_end - 1])) {
      --found.core_end;
    }
    return found;
  }
  return {};
}

}  // namespace

std::string RewriteHTTPURLs(std::string_view text, const URLRewrite& rewrite) {
  if (text.empty() || !rewrite) return std::string(text);
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  for (Found url = nextURL(text, 0); url.start != std::string_view::npos;
       url = nextURL(text, url.end)) {
    out.append(text.substr(pos, url.start - pos));
    const std::string core(text.substr(url.start, url.core_end - url.start));
    const std::string replaced = rewrite(core);
    out += replaced.empty() ? core : replaced;
    out.append(text.substr(url.core_end, url.end - url.core_end));
    pos = url.end;
  }
  if (pos < text.size()) out.append(text.substr(pos));
  return out;
}

void ForEachHTTPURL(std::string_view text, const std::function<void(const std::string&)>& visit) {
  for (Found url = nextURL(text, 0); url.start != std::string_view::npos;
       url = nextURL(text, url.end)) {
    visit(std::string(text.substr(url.start, url.core_end - url.start)));
  }
}

}  // namespace nb::attachdrv
