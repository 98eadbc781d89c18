// Which absolute addresses of a body healing and display rewrite. Everything a body shows
// besides these is the same on every view, so the thread page keeps such bodies' HTML.
#include "attach/refs/attach_refs.h"
#include "attach/store/driver.h"
#include "attach/store/http_urls.h"
#include "attach/store/quarnel.h"
#include "attach/store/r2.h"

namespace nb {
namespace {

bool isFreshLink(const std::string& address) {
  return attachdrv::IsQuarnelDLURL(address) || attachdrv::IsQuarnelThumbWorkerURL(address) ||
         !attachdrv::ParseQuarnelStableKey(address).empty() ||
         !attachdrv::ObjectKeyFromURL(address).empty();
}

}  // namespace

bool holdsFreshLinks(std::string_view text) {
  if (!healingMayChange(text)) return false;
  bool found = false;
  attachdrv::ForEachHTTPURL(text, [&found](const std::string& address) {
    if (!found && isFreshLink(address)) found = true;
  });
  return found;
}

// The object store's addresses are recognised by its public address, bucket and endpoint
// (the account id stands for an endpoint); the image host's download links also by its API
// base. Its own domain and thumbnail host are fixed.
std::string freshLinkSettings() {
  std::string settings;
  for (const char* key :
       {"r2_public_url", "r2_bucket", "r2_account_id", "r2_endpoint", "quarnel_api_base"}) {
    settings += attachdrv::Setting(key, "");
    settings += '\0';  // no value holds it
  }
  return settings;
}

}  // namespace nb
