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

}  // namespace

std::string RewriteHTTPURLs(std::string_view text, const URLRewrite& rewrite) {
  if (text.empty() || !rewrite) return std::string(text);
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t http = text.find("http://", pos);
    const size_t https = text.find("https://", pos);
    const size_t start = std::min(http, https);
    if (start == std::string_view::npos) break;
    size_t end = start + (start == https ? 8 : 7);
    while (end < text.size() && !endsURL(text[end])) ++end;
    size_t core_end = end;
    while (core_end > start && trailingPunctuation(text[core_end - 1])) --core_end;
    out.append(text.substr(pos, start - pos));
    const std::string core(text.substr(start, core_end - start));
    const std::string replaced = core.empty() ? "" : rewrite(core);
    out += replaced.empty() ? core : replaced;
    out.append(text.substr(core_end, end - core_end));
    pos = end;
  }
  if (pos < text.size()) out.append(text.substr(pos));
  return out;
}

void ForEachHTTPURL(std::string_view text, const std::function<void(const std::string&)>& visit) {
  RewriteHTTPURLs(text, [&visit](const std::string& url) {
    visit(url);
    return std::string();
  });
}

}  // namespace nb::attachdrv
