// The process-wide driver registry and the choice of the active driver.
#include <map>
#include <mutex>
#include <shared_mutex>

#include "attach/store/driver.h"
#include "attach/store/local_driver.h"
#include "core/web/text.h"

namespace nb::attachdrv {
namespace {

std::shared_mutex registry_mu;
// Built on first use. The map has no locking of its own, so each caller takes registry_mu first:
// shared to look up, exclusive to change.
std::map<std::string, DriverPtr>& registry() {
  static std::map<std::string, DriverPtr> drivers;
  return drivers;
}

// Registration and lookup both pass through here, so " R2 " and "r2" meet at the same key.
std::string registryName(std::string_view name) { return toLower(trim(name)); }

}  // namespace

Error ErrNotSupported(std::string_view op) {
  if (op.empty()) return Error("操作不支持");
  return Error(std::string(op) + " 不支持");
}

void Register(DriverPtr driver) {
  if (!driver) return;
  std::string name = registryName(driver->Name());
  if (name.empty()) return;
  std::unique_lock lock(registry_mu);
  // A second driver of the same name replaces the first; a pointer already handed out by Get stays
  // usable.
  registry()[name] = std::move(driver);
}

DriverPtr Get(std::string_view name) {
  std::string key = registryName(name);
  std::shared_lock lock(registry_mu);
  auto found = registry().find(key);
  return found == registry().end() ? nullptr : found->second;
}

bool IsRegistered(std::string_view name) { return Get(name) != nullptr; }

std::vector<std::string> RegisteredNames() {
  std::shared_lock lock(registry_mu);
  std::vector<std::string> names;
  for (const auto& [name, driver] : registry()) names.push_back(name);
  return names;
}

Result<DriverPtr> GetActive() {
  std::string name = registryName(Setting("attach_driver", "local"));
  // A setting of blanks only ends up empty here, a name Register refuses to store, so it falls
  // back to the local driver.
  if (name.empty()) name = "local";
  // Tested before the lookup so that these two names get advice on what to choose instead of the
  // general "not registered" error.
  if (name == "graflo" || name == "velthorn") {
    return Error("Graflo 驱动已下线，请在后台「附件存储」改用 quarnel（栗羽云）或 local / r2");
  }
  if (DriverPtr driver = Get(name)) return driver;
  return Error("附件驱动未注册: " + name);
}

void InitBuiltin() {
  Register(std::make_shared<LocalDriver>());
  Register(makeQuarnelDriver());
  Register(makeR2Driver());
}

std::vector<std::string> AdminDriverOptions() { return {"local", "quarnel", "r2"}; }

}  // namespace nb::attachdrv
