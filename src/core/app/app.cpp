#include "core/app/app.h"


namespace nb {

Result<std::unique_ptr<App>> NewApp(ConfigPtr cfg) {
  auto app = std::make_unique<App>(std::move(cfg));
  app->Sess.SetPersister(dbSessionPersister());
  return app;
}

}  // namespace nb
