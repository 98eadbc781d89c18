#include <memory>

#include "core/db/database.h"
#include "posts/profile/profile.h"

namespace nb {

void extendProfileAPI(App&, const http::Request& req, int64_t user_id) {
  std::shared_ptr<Database> db = DB();
  if (!db) return;
  const int64_t visible = req.FormValue("profile_public") == "0" ? 0 : 1;
  // The profile endpoint has already answered for the rest of the form; this update is not
  // checked.
  (void)db->UpdatePrepared("UPDATE nb_users SET profile_public = ? WHERE id = ?",
                           {visible, user_id});
}

}  // namespace nb
