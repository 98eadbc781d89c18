#pragma once
// The application object: built once at start-up, lives for the whole process, and is handed
// to every page and API handler.
#include <memory>

#include "core/app/config_ref.h"
#include "core/config/config.h"
#include "core/session/session_store.h"
#include "core/web/rate_limiter.h"
#include "platform/tmpl/template.h"

namespace nb {

class App {
 public:
  explicit App(ConfigPtr cfg) : Cfg(std::move(cfg)) {}
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  ConfigRef Cfg;      // the record current at start-up; the install wizard replaces it
  Store Sess;         // member and administrator sessions, mirrored into nb_sessions
  RateLimiter Limit;  // the one rate limiter every handler shares
  // Every page template, parsed once by loadTemplates.
  std::shared_ptr<const tmpl::TemplateSet> TPL;
};

// Builds the application object; the error comes only from loading the templates.
Result<std::unique_ptr<App>> NewApp(ConfigPtr cfg);

}  // namespace nb
