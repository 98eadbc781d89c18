/*
 * Builds the application object: the session store gets its persister first, then the templates
 * are loaded, and a template error discards the object.
 */
#include "core/app/app.h"

#include "core/render/render.h"


namespace nb {

Result<std::unique_ptr<App>> NewApp(ConfigPtr cfg) {
  auto app = std::make_unique<App>(std::move(cfg));
  app->Sess.SetPersister(dbSessionPersister());
  if (Error err = loadTemplates(*app)) return err;
  return app;
}

}  // namespace nb
