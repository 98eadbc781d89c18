// Saving a member's profile. Every check runs before anything is written; a display name or
// slug that really changes must be free and may change once in 30 days.
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "accounts/names/name_cache.h"
#include "accounts/names/names.h"
#include "core/app/json_answer.h"
#include "core/db/database.h"
#include "core/guards/form_input.h"
#include "core/guards/guards.h"
#include "core/i18n/i18n.h"
#include "core/i18n/plural.h"
#include "core/web/clock.h"
#include "core/web/name_skeleton.h"
#include "core/web/rate_limiter.h"
#include "core/web/single_line.h"
#include "core/web/slug.h"
#include "core/web/text.h"
#include "platform/base/log.h"
#include "posts/profile/profile.h"

namespace nb {
namespace {

constexpr size_t kBioMaxChars = 280;

struct ProfileForm {
  std::string bio;
  std::string display_name;
  std::string profile_slug;
};

struct StoredNames {
  std::string display_name;
  int64_t display_name_changed_at = 0;
  std::string profile_slug;
  int64_t profile_slug_changed_at = 0;
};

// A refusal: the HTTP-style code and the message already in the request's language.
struct Refusal {
  int code = 0;
  std::string message;
};

std::string tr(const http::Request& req, std::string_view key) {
  return TLang(ResolveLanguage(req), key);
}

ProfileForm readProfileForm(const http::Request& req) {
  return {trimSpace(req.FormValue("bio")), normalizeDisplayName(req.FormValue("display_name")),
          normalizeProfileSlug(req.FormValue("profile_slug"))};
}

std::optional<Refusal> checkForm(const http::Request& req, const ProfileForm& form) {
  if (utf8Length(form.bio) > kBioMaxChars) return Refusal{400, tr(req, "api.t127")};
  if (std::string msg = validateDisplayName(form.display_name); !msg.empty()) {
    return Refusal{400, msg};
  }
  if (std::string msg = validateProfileSlug(form.profile_slug); !msg.empty()) {
    return Refusal{400, msg};
  }
  return std::nullopt;
}

std::optional<StoredNames> readStoredNames(int64_t user_id) {
  std::shared_ptr<Database> db = DB();
  if (!db) return std::nullopt;
  auto row = db->GetRowPrepared(
      "SELECT display_name, display_name_changed_at, profile_slug, profile_slug_changed_at "
      "FROM nb_users WHERE id = ? LIMIT 1",
      {user_id});
  if (!row || !row->has_value()) return std::nullopt;
  const Row& r = **row;
  return StoredNames{AsString(Col(r, "display_name")), AsInt64(Col(r, "display_name_changed_at")),
                     AsString(Col(r, "profile_slug")), AsInt64(Col(r, "profile_slug_changed_at"))};
}

// The cooldown message with the days left, or "" when the name may change now.
std::string cooldownMessage(const http::Request& req, std::string_view key, int64_t changed_at,
                            int64_t now_sec) {
  const int64_t left = nameCooldownLeft(changed_at, now_sec);
  if (left <= 0) return "";
  return TLangCount(ResolveLanguage(req), key, cooldownDays(left));
}

// The refusals that cost nothing but a look at one member's own row and one key: the wait
// between changes, and the very same name held by another member.
std::optional<Refusal> cheapNameRefusal(const http::Request& req, int64_t user_id,
                                        const std::string& name, int64_t changed_at,
                                        int64_t now_sec) {
  std::string wait = cooldownMessage(req, "api.display_name_cooldown", changed_at, now_sec);
  if (!wait.empty()) return Refusal{400, wait};
  if (std::string taken = displayNameTakenRefusal(ResolveLanguage(req), name, user_id);
      !taken.empty()) {
    return Refusal{400, taken};
  }
  return std::nullopt;
}

std::optional<Refusal> lookalikeRefusal(const http::Request& req, LookalikeFault fault) {
  if (fault == LookalikeFault::kNone) return std::nullopt;
  return Refusal{lookalikeRefusalStatus(fault),
                 tr(req, lookalikeRefusalKey(NameField::kDisplayName, fault))};
}

// Under the name lock: the member's own stamp read again (another of his saves may have just
// changed his name) and the name compared with what the others hold now. `waits` is false for
// a change of letter case alone, which the 30 days do not hold back.
std::optional<Refusal> lastNameRefusal(const http::Request& req, int64_t user_id,
                                       const std::string& name, bool waits, int64_t now_sec) {
  const std::optional<StoredNames> now_stored = readStoredNames(user_id);
  if (!now_stored) return Refusal{404, tr(req, "api.s307")};
  const int64_t changed_at = waits ? now_stored->display_name_changed_at : 0;
  if (auto refused = cheapNameRefusal(req, user_id, name, changed_at, now_sec)) return refused;
  return lookalikeRefusal(req, storedLookalikeFault(NameField::kDisplayName, name, user_id));
}

std::optional<Refusal> checkSlugChange(const http::Request& req, int64_t user_id,
                                       const std::string& slug, int64_t changed_at,
                                       int64_t now_sec) {
  if (profileSlugTaken(slug, user_id)) return Refusal{400, tr(req, "api.t129")};
  std::string wait = cooldownMessage(req, "api.profile_slug_cooldown", changed_at, now_sec);
  if (!wait.empty()) return Refusal{400, wait};
  return std::nullopt;
}

// A display name is written with its look-alike key; a save that keeps the name touches
// neither.
Error saveProfile(int64_t user_id, const ProfileForm& form, bool write_name, int64_t name_stamp,
                  int64_t slug_stamp) {
  std::shared_ptr<Database> db = DB();
  if (!db) return Error("database not ready");
  std::string sql =
      "UPDATE nb_users SET bio = ?, display_name_changed_at = ?, profile_slug = ?, "
      "profile_slug_changed_at = ?";
  Args args{form.bio, name_stamp, form.profile_slug, slug_stamp};
  if (write_name) {
    sql += ", display_name = ?, display_name_skeleton = ?";
    args.push_back(form.display_name);
    args.push_back(nameSkeleton(form.display_name));
  }
  args.push_back(user_id);
  auto updated = db->UpdatePrepared(sql + " WHERE id = ?", args);
  forgetMemberNames(user_id);
  return errorOf(updated);
}

char32_t foldedAt(std::string_view s, int32_t& at) {
  UChar32 c = 0;
  U8_NEXT(reinterpret_cast<const uint8_t*>(s.data()), at, static_cast<int32_t>(s.size()), c);
  return static_cast<char32_t>(c < 0 ? 0xFFFD : u_foldCase(c, U_FOLD_CASE_DEFAULT));
}

}  // namespace

bool detail::sameIgnoringCase(std::string_view a, std::string_view b) {
  int32_t i = 0;
  int32_t j = 0;
  const auto a_len = static_cast<int32_t>(a.size());
  const auto b_len = static_cast<int32_t>(b.size());
  while (i < a_len && j < b_len) {
    if (foldedAt(a, i) != foldedAt(b, j)) return false;
  }
  return i == a_len && j == b_len;
}

void apiProfile(App& app, http::Request& req, http::Response& res) {
  const SessionPtr session = requireUser(app, res, req);
  if (!session) return;
  if (!checkCSRF(app, req, session.get())) return jsonErr(res, 403, tr(req, "api.t002"));
  const int64_t user_id = session->UserID;
  // Every save writes the member's row and drops his names from the cache.
  if (!app.Limit.Allow(rate::kProfile.key(user_id), rate::kProfile.limit, rate::kProfile.window)) {
    return jsonErr(res, 429, tr(req, "api.profile_rate"));
  }
  if (!requireUserPerm(app, res, user_id, "profile.edit")) return;

  if (!checkTextFields(req, res, {"display_name", "bio", "profile_slug"})) return;
  if (!isMultiLineText(req.FormValue("bio"))) {
    return jsonErrField(res, 400, tr(req, "api.bad_text"), "bio");
  }
  ProfileForm form = readProfileForm(req);
  if (auto refused = checkForm(req, form)) return jsonErr(res, refused->code, refused->message);
  const std::optional<StoredNames> stored = readStoredNames(user_id);
  if (!stored) return jsonErr(res, 404, tr(req, "api.s307"));
  // A name stored before spaces were folded ("Alice  Walker") stays as it is while the form
  // keeps it: folding it could meet another member's name.
  const std::string stored_folded = normalizeDisplayName(stored->display_name);
  if (stored_folded != stored->display_name &&
      detail::sameIgnoringCase(form.display_name, stored_folded)) {
    form.display_name = stored->display_name;
  }

  const int64_t now_sec = now();
  const bool name_changed =
      !detail::sameIgnoringCase(normalizeDisplayName(form.display_name), stored_folded);
  // A change of letter case alone waits no 30 days, but one that makes the name read otherwise
  // (a capital I for an l, a long s for an f) is judged against the others' names as a new one.
  const bool name_judged =
      name_changed || !skeletonsMayMatch(nameSkeleton(form.display_name),
                                         nameSkeleton(stored->display_name));
  const bool slug_changed = form.profile_slug != normalizeProfileSlug(stored->profile_slug);
  if (name_judged) {
    auto refused = cheapNameRefusal(req, user_id, form.display_name,
                                    name_changed ? stored->display_name_changed_at : 0, now_sec);
    if (!refused) {
      refused = lookalikeRefusal(
          req, lookalikeNameFault(NameField::kDisplayName, form.display_name, user_id));
    }
    if (refused) return jsonErr(res, refused->code, refused->message);
  }
  if (slug_changed) {
    auto refused =
        checkSlugChange(req, user_id, form.profile_slug, stored->profile_slug_changed_at, now_sec);
    if (refused) return jsonErr(res, refused->code, refused->message);
  }

  // A new display name is checked once more and saved while no other name is being written.
  // A change of letter case, which no wait holds back, does not queue for the lock: tried
  // again and again it would keep worker threads waiting there.
  std::optional<NameWriteLock> names_lock;
  if (name_judged) {
    names_lock.emplace(name_changed ? kNameWriteWait : std::chrono::milliseconds(0));
    if (!names_lock->held()) return jsonErr(res, 503, tr(req, kNameLockBusyKey));
    if (auto refused = lastNameRefusal(req, user_id, form.display_name, name_changed, now_sec)) {
      return jsonErr(res, refused->code, refused->message);
    }
  }
  const int64_t name_stamp = name_changed ? now_sec : stored->display_name_changed_at;
  const int64_t slug_stamp = slug_changed ? now_sec : stored->profile_slug_changed_at;
  const bool write_name = form.display_name != stored->display_name;
  if (Error err = saveProfile(user_id, form, write_name, name_stamp, slug_stamp)) {
    logf("[profile] save user {}: {}", user_id, err.message());
    return jsonErr(res, 500, tr(req, "ui.s041"));
  }
  names_lock.reset();
  extendProfileAPI(app, req, user_id);
  jsonOK(
      res,
      Value{{"profile_slug", form.profile_slug}, {"profile_url", ProfilePath(form.profile_slug)}},
      tr(req, "api.t213"));
}

}  // namespace nb
