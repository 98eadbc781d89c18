#include "core/app/static_folders.h"

#include <string_view>

namespace nb {
namespace {

// Pages link assets as "/static/app.js?v=<version>": a new version is a new address, so the
// browser may keep what it fetched under one address for a year without asking again.
void letVersionedAssetsBeKept(const http::Request& req, http::Response& res) {
  bool found = res.status == 200 || res.status == 206 || res.status == 304;
  if (found && !req.raw_query.empty() && !req.queryValue("v").empty()) {
    res.setHeader("Cache-Control", "public, max-age=31536000, immutable");
  }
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
      letVersionedAssetsBeKept(req, res);
      return true;
    }
  }
  return false;
}

}  // namespace nb
