// Image-host rows move from the service's expiring links to their stable addresses.
#include "attach/store/attach_rows.h"
#include "attach/store/quarnel.h"
#include "core/web/clock.h"
#include "core/web/text.h"

namespace nb {

// Every path answers with `stable_view` unchanged; saving it is a side effect that needs a row, a
// non-empty address and a database.
std::string ensureQuarnelStableStored(Row* row, std::string_view stable_view) {
  const std::string stable(stable_view);
  auto db = DB();
  if (!row || stable.empty() || !db) return stable;
  const std::string pub = trim(AsString(Col(*row, "public_url")));
  const std::string thumb = trim(AsString(Col(*row, "thumb_url")));
  const std::string stable_thumb =
      attachdrv::QuarnelStableThumbURL(AsString(Col(*row, "attach_key")));
  // An empty thumbnail, or one that is not an image-host link, does not by itself cause a write.
  if (pub == stable &&
      (thumb.empty() || thumb == stable_thumb || !attachdrv::IsQuarnelDLURL(thumb))) {
    return stable;
  }
  // A row without a positive id is left as it was.
  if (const int64_t id = AsInt64(Col(*row, "id")); id > 0) {
    (void)db->UpdatePrepared(
        "UPDATE nb_attachments SET public_url = ?, thumb_url = ?, updated_at = ? WHERE id = ?",
        {stable, stable_thumb, now(), id});
    (*row)["public_url"] = stable;
    (*row)["thumb_url"] = stable_thumb;
  }
  return stable;
}

}  // namespace nb
