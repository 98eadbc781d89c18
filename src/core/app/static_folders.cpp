#include "core/app/static_folders.h"

#include <string_view>

namespace nb {
namespace {

// Pages link assets as "/static/app.js?v=<version>": a new version is a new address, so the
// browser may keep what it fetched under one address for a year without asking again. A file
// fetched without a version (the default avatar, pictures a stylesheet names) may change
// under the same address, so it is kept only briefly and then checked again by its validators.
void letAssetsBeKept(const http::Request& req, http::Response& res) {
  constexpr const char* kVersioned = "public, max-age=31536000, immutable";
  constexpr const char* kUnversioned = "public, max-age=600";
  bool found = res.status == 200 || res.status == 206 || res.status == 304;
  if (!found) return;
  const bool versioned = !req.raw_query.empty() && !req.queryValue("v").empty();
  res.setHeader("Cache-Control", versioned ? kVersioned : kUnversioned);
}

}  // namespace

bool serveStaticFolders(const http::Request& req, http::Response& res) {
  struct Folder {
    std::string_view prefix;
    const char* root;
  };
  static constexpr Folder folders[] = {
      {"/static/", "static"}, {"/template/", "template"}, {"/assets/", "template/default/assets"}};
  for (const auto& f : folders) {
    if (req.path.rfind(f.prefix, 0) == 0) {
      http::serveDir(req, res, f.root, std::string_view(req.path).substr(f.prefix.size()));
      letAssetsBeKept(req, res);
      return true;
    }
  }
  return false;
}

}  // namespace nb
