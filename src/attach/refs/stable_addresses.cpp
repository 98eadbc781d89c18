// Expiring addresses of the object store and the remote image host.
//
// Neither back end is wired in yet: with no object store or image host configured, a body holds
// nothing that expires, so texts pass unchanged and there is nothing to sign.
#include "attach/refs/attach_refs.h"

namespace nb {

std::string stabilizeAttachText(std::string_view text) { return std::string(text); }

Value buildRemoteSignedMap(std::string_view /*body*/) { return Value::object(); }

}  // namespace nb
