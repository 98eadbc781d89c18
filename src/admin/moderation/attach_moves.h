#pragma once
// Moving one attachment between active and the trash from the console, the status change and
// its moderation-log row committed together: neither is ever written without the other.
#include <cstdint>
#include <string_view>

#include "core/app/app.h"

namespace nb {

enum class AttachMove {
  kChanged,     // moved, and logged
  kNotFound,    // no attachment with that id
  kWrongState,  // not in the state the move starts from
  kRefused,     // the conditional change found it moved already (another request came first)
  kFailed,      // the database failed; nothing was written
};

// Active -> trash (no post mark); log row "attach_trash" / "attach" / id / note.
AttachMove trashAttachLogged(App& app, int64_t admin_id, int64_t attach_id,
                             std::string_view note);
// Trash -> active, owned by `new_owner_id` (kept as it was when below 1); log row
// "attach_restore" / "attach" / id / note.
AttachMove restoreAttachLogged(App& app, int64_t admin_id, int64_t attach_id,
                               int64_t new_owner_id, std::string_view note);

}  // namespace nb
