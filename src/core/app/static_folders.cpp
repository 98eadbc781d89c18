#include "core/app/static_folders.h"

#include <string_view>

namespace nb {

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
      return true;
    }
  }
  return false;
}

}  // namespace nb
