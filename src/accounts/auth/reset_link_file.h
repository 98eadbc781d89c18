#pragma once
// The file a reset link is written to for the site operator to pass on.
#include <string>
#include <string_view>

#include "platform/base/error.h"

namespace nb::detail {

// cache/mail_log/reset-<name>.txt, where every ASCII byte of the name other than a letter, a
// digit, "_" or "-" becomes "_", so the path never leaves the folder.
std::string resetLinkPath(std::string_view username);

// Creates the link folder when missing and proves a file can be made in it (a probe file that is
// removed at once); the error tells why not.
Error checkResetLinkFolder();

// Replaces the member's link file (mode 0600) with the link for the token.
Error writeResetLinkFile(std::string_view username, const std::string& token);

// Removes the member's link file when it holds the link of that token.
void removeResetLinkFileOf(std::string_view username, const std::string& token);

}  // namespace nb::detail
