/*
 * Builds the template set completely before storing it in app.TPL, so a directory that fails to
 * load returns its error and leaves the previous set in place.
 */
#include "core/render/render.h"

namespace nb {

Result<std::shared_ptr<const tmpl::TemplateSet>> loadTemplateSet(const std::string& dir) {
  auto set = std::make_shared<tmpl::TemplateSet>();
  if (Error err = set->loadDir(dir)) return err;
  return std::shared_ptr<const tmpl::TemplateSet>(std::move(set));
}

Error loadTemplates(App& app) {
  Result<std::shared_ptr<const tmpl::TemplateSet>> set = loadTemplateSet(kTemplateDir);
  if (!set) return set.error();
  app.TPL = std::move(*set);
  return {};
}

}  // namespace nb
