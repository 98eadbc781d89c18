#include "core/app/app.h"


namespace nb {

Result<std::unique_ptr<App>> NewApp(ConfigPtr cfg) {
  return std::make_unique<App>(std::move(cfg));
}

}  // namespace nb
