// The search-engine keys of a public page's data.
#include <algorithm>

#include "core/web/text.h"
#include "platform/tmpl/template.h"
#include "site/seo/seo.h"

namespace nb {

// Keeps the first occurrence of each word in input order: " a ", "b", "a" and "" give "a,b".
std::string joinMetaKeywords(const std::vector<std::string>& keywords) {
  std::vector<std::string> kept;
  for (const std::string& entry : keywords) {
    std::string word = trim(entry);
    // Runs on the trimmed word, so " a" counts as a repeat of "a". The search is linear, which
    // suits short keyword lists.
    if (word.empty() || std::find(kept.begin(), kept.end(), word) != kept.end()) continue;
    kept.push_back(std::move(word));
  }
  std::string joined;
  for (const std::string& word : kept) {
    if (!joined.empty()) joined.push_back(',');
    joined += word;
  }
  return joined;
}

Value breadcrumbsValue(const Breadcrumbs& crumbs) {
  Value list = Value::array();
  for (const breadcrumbCrumb& crumb : crumbs) {
    list.push_back({{"Name", crumb.Name}, {"URL", crumb.URL}});
  }
  return list;
}

// An empty argument leaves whatever the page already stored under that key. The canonical path is
// appended to the base address as it stands, so it must begin with "/".
void attachPublicSEO(Value& data, const http::Request& req, std::string_view description,
                     std::string_view keywords, std::string_view canonical_path,
                     std::string_view og_type, const Breadcrumbs& crumbs,
                     std::string_view json_ld) {
  if (!description.empty()) data["MetaDesc"] = std::string(description);
  if (!keywords.empty()) data["MetaKeywords"] = std::string(keywords);
  if (!canonical_path.empty()) data["Canonical"] = publicBaseURL(req) + std::string(canonical_path);
  if (!og_type.empty()) data["OGType"] = std::string(og_type);
  if (!crumbs.empty()) data["Breadcrumbs"] = breadcrumbsValue(crumbs);
  // The text is marked as trusted script, so it must arrive already escaped, as marshalJSONLD
  // leaves it.
  if (!json_ld.empty()) data["JSONLD"] = tmpl::trustedJS(std::string(json_ld));
}

}  // namespace nb
