#pragma once
// Absolute http(s) addresses inside a text (bodies, rendered HTML), found the same way by the
// object store's and the image host's rewriters.
#include <functional>
#include <string>
#include <string_view>

namespace nb::attachdrv {

// An address is "http://" or "https://" (case-sensitive) followed by the longest run of
// characters other than white space, quotes, "<" and ">". Trailing ! " ' ) , . ; > ? ] stay
// outside it. Each address is replaced by rewrite(address) + that punctuation when rewrite
// gives something; everything else of the text is kept as it is.
using URLRewrite = std::function<std::string(const std::string& url)>;
std::string RewriteHTTPURLs(std::string_view text, const URLRewrite& rewrite);

// Calls visit(address) for every address of the text, in order.
void ForEachHTTPURL(std::string_view text, const std::function<void(const std::string&)>& visit);

}  // namespace nb::attachdrv
