#pragma once
// The two public names of a member besides the sign-in name: the display name shown with posts
// and comments, and the profile slug of the address /profile/<slug>. Both are unique among
// members; the unique keys of nb_users are the final guard, these functions only pick free
// values. None of them fails: a database read error makes a name count as free.
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "core/db/database.h"
#include "platform/base/error.h"
#include "platform/base/json.h"

namespace nb {

inline constexpr size_t kDisplayNameMaxChars = 64;

// A display name as it is stored: every run of spaces (of any width, tabs too) as one space,
// none at either end, as every page shows it. Each write of a display name goes through it.
std::string normalizeDisplayName(std::string_view name);

// The display name of a new account: the normalised user name cut to 64 characters, "用户"
// when nothing is left.
std::string autoDisplayName(std::string_view username);

// "" when the normalised name is acceptable, else the message to show. A refused character
// that draws nothing is named in words, in the running answer's language, with what to do
// about it (invisibleDisplayNameRefusal).
std::string validateDisplayName(std::string_view name);

// True when a member other than `exclude_id` (0: none) has exactly this display name.
bool displayNameTaken(std::string_view name, int64_t exclude_id);

// The language key of the refusal of a display name that displayNameTaken finds, in the words
// of takenDisplayNameKey; "" when no one holds it (or the holder cannot be read).
std::string displayNameTakenKey(std::string_view name, int64_t exclude_id);

// Why `name` is refused when another member holds `held`, which the database compares equal
// to it: "api.s456" for the very same spelling, "names.display_name_reads_same" when the two
// differ only in accents, spaces or letter case, "names.display_name_emoji_same" when they
// differ in characters beyond U+FFFF that the database weighs alike (a subdivision flag's
// tags; most emoji on a server without a newer collation), else
// "names.display_name_looks_same" (full-width letters, roman numerals, joiners ...).
std::string takenDisplayNameKey(std::string_view name, std::string_view held);

// The refusal of a display name that another member holds, in `lang`, in the words of its
// cause (takenDisplayNameKey); where the two differ only in how they are written, what differs
// (readsSameCause). "" when no one holds it (or the holder cannot be read).
std::string displayNameTakenRefusal(std::string_view lang, std::string_view name,
                                    int64_t exclude_id);

// In what `name` differs from `held`, which it reads the same as, in `lang`: the differences
// that each alone keep the two apart once the others are left out (spaces, accents, a keycap or
// emoji style sign, letter case, a letter written as other letters: "“ß” / “ss”"), joined.
std::string readsSameCause(std::string_view lang, std::string_view name, std::string_view held);

// The wish (normalised, cut to 64 characters) when free, else the wish with "-2" … "-99", else
// the wish with "-" and the current Unix time. Never longer than 64 characters. Free means no
// other member has it nor a name that looks like it; a wish that mixes scripts misleadingly
// gives way to "用户". Look-alikes are found by the stored keys only (no member is keyed on
// the way), so it may run under NameWriteLock.
std::string allocateUniqueDisplayName(std::string_view wish, int64_t exclude_id);

enum class NameField { kUsername, kDisplayName };

// A character that draws nothing as a refusal names it in `lang`: its kind in words with its
// code ("a zero-width joiner (U+200D)"); "" for a character that draws.
std::string invisibleCharacterWords(std::string_view lang, char32_t c);
// What a member is to do about such a character in `name`: remove it, or, for the zero-width
// space Khmer keyboards type between words, put a space there (an underscore in a user name).
std::string invisibleCharacterAdvice(std::string_view lang, NameField field,
                                     std::string_view name, char32_t c);
// The refusal of a display name holding `c`, which draws nothing, in `lang` (empty: the running
// answer's language, Chinese outside any).
std::string invisibleDisplayNameRefusal(std::string_view lang, std::string_view name, char32_t c);
// kKeysPending: some members' look-alike keys are still being filled after an upgrade and
// none of the keyed members' names looks like this one; the name cannot be judged yet.
enum class LookalikeFault { kNone, kMixedScripts, kMixedDigits, kLookalike, kKeysPending };

// Whether `name` could pass for another member's name of the same kind (not `exclude_id`'s;
// 0: nobody excluded), or mixes scripts or kinds of digits in a way meant to mislead. Called
// before NameWriteLock is taken: it first works out and stores the missing keys of members of
// an older release (a bounded number per call, one caller at a time). Look-alikes made before
// they were refused do not count against the member of their group who held his name first.
// A read error counts as no look-alike.
LookalikeFault lookalikeNameFault(NameField field, std::string_view name, int64_t exclude_id);

// The same judgement from the stored keys alone, for use under NameWriteLock: it never works
// out another member's key, and answers kKeysPending while keys are missing.
LookalikeFault storedLookalikeFault(NameField field, std::string_view name, int64_t exclude_id);

// Works out and stores missing keys of this kind (bounded, as lookalikeNameFault does); true
// when none is missing any more. For writers that pick names under NameWriteLock.
bool keyMembersWithoutKeys(NameField field);

// Held while one name is checked against the stored keys and written, so that two look-alike
// names sent at once are not both found free, each before the other is written. Nothing slow
// happens under it (no password hashing, no keying of other members): a taker waits at most
// kNameWriteWait (or the shorter `wait` given) and is otherwise told to try again (held() is
// false).
inline constexpr std::chrono::milliseconds kNameWriteWait{500};
class NameWriteLock {
 public:
  explicit NameWriteLock(std::chrono::milliseconds wait = kNameWriteWait);
  NameWriteLock(const NameWriteLock&) = delete;
  NameWriteLock& operator=(const NameWriteLock&) = delete;
  bool held() const { return lock_.owns_lock(); }

 private:
  std::unique_lock<std::timed_mutex> lock_;
};

// The language key of the answer while some members' look-alike keys are still being worked
// out after an upgrade.
inline constexpr const char* kNamesTryAgainKey = "names.try_again";
// The language key of the answer when the name lock stays busy: another name is being written.
inline constexpr const char* kNameLockBusyKey = "names.busy";

// How often, in this process, the name lock was taken and a name was compared with the others'
// keys; for tests that show a refusal came before both.
struct NameCheckCounts {
  int64_t lock_takes = 0;
  int64_t lookalike_looks = 0;
};
NameCheckCounts nameCheckCounts();

// The language key of the refusal that names the field; "" for kNone.
std::string lookalikeRefusalKey(NameField field, LookalikeFault fault);

// The HTTP status of that refusal: 503 for kKeysPending (try again), else 400.
int lookalikeRefusalStatus(LookalikeFault fault);

// The stored display name when not blank, else the stored user name (both trimmed).
std::string authorDisplayName(const Value& display_name, const Value& username);

// Gives each row `author_name`, and its stored `profile_slug` normalised when it has one.
void decorateAuthorDisplay(Rows& rows);

// Trimmed and lower-cased.
std::string normalizeProfileSlug(std::string_view slug);

// True for the words that name the site's own paths and roles (given normalised).
bool isReservedProfileSlug(std::string_view normalized);

// The normalised slug is 2-24 of a-z, 0-9, "_" and not reserved.
bool validProfileSlug(std::string_view slug);

// "" when valid, else the message to show.
std::string validateProfileSlug(std::string_view slug);

// True when a member other than `exclude_id` uses the slug, or when any member (the excluded
// one included) has it as user name: slugs and user names share one name space.
bool profileSlugTaken(std::string_view slug, int64_t exclude_id);

// "u_" and 8 lower-case hexadecimal characters from the secure random source.
std::string newRandomProfileSlug();

// The normalised wish when valid and free, else the first free one of up to 32 random slugs,
// else "u_" and the current time as 8 hexadecimal characters.
std::string allocateUniqueProfileSlug(std::string_view wish, int64_t exclude_id);

// The row's `profile_slug` normalised, or "".
std::string authorProfileSlug(const Row& row);

// Replaces the random source of newRandomProfileSlug; an empty function restores it.
void setProfileSlugRandomForTesting(std::function<Result<std::string>(size_t)> source);

}  // namespace nb
