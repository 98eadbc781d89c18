#pragma once
// What the storage console needs of the image-host driver: its public API base, the guard every
// configured base passes, and the connection test that marks the driver verified.
#include <string>
#include <string_view>

#include "attach/store/driver.h"

namespace nb::attachdrv {

// The service's own API base, used when quarnel_api_base is empty.
std::string QuarnelPublicAPIBase();
// Refuses a base that is not an http(s) URL with a host, or (outside debug mode) a local one.
Error ValidateAPIBase(std::string_view base);
Error TestQuarnelConnection(const CallContext& ctx);

}  // namespace nb::attachdrv
