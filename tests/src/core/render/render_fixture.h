#pragma once
// Helpers of the render tests: the site's own language packs and a folder of throwaway
// templates.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include "core/app/app.h"
#include "core/i18n/i18n.h"
#include "core/render/render.h"

namespace nb::render_test {

// The real packs under language/, English as the site default.
inline void useSiteLanguages() { InitI18n(std::string(NB_SOURCE_DIR) + "/language", "en"); }

// Writes the given files (path under the folder -> text) into a fresh temporary folder.
class TemplateFolder {
 public:
  explicit TemplateFolder(const std::map<std::string, std::string>& files) {
    static int serial = 0;
    dir_ = std::filesystem::temp_directory_path() /
           ("nb-render-tpl-" + std::to_string(::getpid()) + "-" + std::to_string(++serial));
    std::filesystem::remove_all(dir_);
    for (const auto& [name, text] : files) {
      std::filesystem::path path = dir_ / name;
      std::filesystem::create_directories(path.parent_path());
      std::ofstream(path) << text;
    }
  }
  ~TemplateFolder() { std::filesystem::remove_all(dir_); }

  std::string dir() const { return dir_.string(); }
  std::string name(const std::string& file) const { return dir() + "/" + file; }

 private:
  std::filesystem::path dir_;
};

}  // namespace nb::render_test
