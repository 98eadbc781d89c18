// The chrome of every console page: who is signed in, the idle limit and the open reports.
#include "admin/console/console_detail.h"
#include "core/i18n/i18n.h"
#include "core/session/session.h"
#include "core/web/assets.h"
#include "core/web/text.h"

namespace nb::console {

namespace {
// Fills the template values that console pages have in common, working from the session and the
// administrator's row, either of which may be absent. Missing data is replaced by a default name,
// a default avatar or a zero count, so the page can still be drawn.
constexpr const char* kDefaultAvatar = "/static/img/avatar-default.svg";
}

void injectAdminNotify(Value& data) {
  int64_t open = 0;
  if (auto db = DB()) {
    auto count = db->GetOnePrepared("SELECT COUNT(*) FROM nb_reports WHERE status = 0");
    // A failed count leaves open at 0, and a negative one is raised to 0.
    if (count) open = std::max<int64_t>(AsInt64(*count), 0);
  }
  data["NotifyPendingReports"] = open;
  data["NotifyTotalCount"] = open;
}

void injectAdminChrome(Value& data, const Session* session, const std::optional<Row>& admin_row) {
  injectAdminNotify(data);
  std::string name;
  std::string avatar = kDefaultAvatar;
  if (session) {
    name = trimSpace(session->Username);
    // The row's name is used only when the session's is blank.
    if (name.empty() && admin_row) name = trimSpace(AsString(Col(*admin_row, "username")));
    if (admin_row) {
      const std::string stored = AsString(Col(*admin_row, "avatar"));
      if (!stored.empty()) avatar = UserAvatarURL(stored);
    }
  }
  data["AdminDisplayName"] =
      name.empty() ? TLang(data.value("Lang", ""), "admin.default_name") : name;
  data["AdminAvatar"] = avatar;
  data["MustChange"] = session != nullptr && mustChangePassword(admin_row);
  // Seconds become milliseconds: 1800 gives 1800000.
  data["AdminIdleMS"] = effectiveAdminIdleSeconds() * 1000;
}

}  // namespace nb::console
