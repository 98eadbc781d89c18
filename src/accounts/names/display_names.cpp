#include <fmt/format.h>
#include <fmt/printf.h>

#include <algorithm>

#include "accounts/names/names.h"
#include "core/i18n/i18n.h"
#include "core/web/clock.h"
#include "core/web/name_skeleton.h"
#include "core/web/single_line.h"
#include "core/web/text.h"
#include "core/web/utf8_codec.h"

namespace nb {
namespace {

constexpr std::string_view kFallbackDisplayName = "用户";
constexpr int kLastNumberedSuffix = 99;

// The name cut so that `suffix` still fits within the limit (at least one character kept).
std::string withSuffix(const std::string& name, const std::string& suffix) {
  size_t room = kDisplayNameMaxChars - std::min(utf8Length(suffix), kDisplayNameMaxChars - 1);
  return utf8Truncate(name, room) + suffix;
}

// Judged by the stored keys: a writer that needs every member's keys makes sure of them before
// it takes the name lock.
bool freeDisplayName(const std::string& name, int64_t exclude_id) {
  if (displayNameTaken(name, exclude_id)) return false;
  const LookalikeFault fault = storedLookalikeFault(NameField::kDisplayName, name, exclude_id);
  return fault == LookalikeFault::kNone || fault == LookalikeFault::kKeysPending;
}

// The characters of `name` beyond U+FFFF, in order.
std::u32string beyondBasicPlane(std::string_view name) {
  std::u32string found;
  for (char32_t c : detail::decodeUtf8(name)) {
    if (c > 0xFFFF) found.push_back(c);
  }
  return found;
}

}  // namespace

std::string normalizeDisplayName(std::string_view name) { return foldSpaceRuns(name); }

std::string autoDisplayName(std::string_view username) {
  std::string name =
      normalizeDisplayName(utf8Truncate(normalizeDisplayName(username), kDisplayNameMaxChars));
  return name.empty() ? std::string(kFallbackDisplayName) : name;
}

std::string validateDisplayName(std::string_view name) {
  const std::string normalized = normalizeDisplayName(name);
  // Accents with no letter under them show no name at all.
  if (normalized.empty() || nameSkeleton(normalized).empty()) return "请填写昵称";
  size_t chars = utf8Length(normalized);
  if (chars < 2) return "昵称至少 2 个字符";
  if (chars > kDisplayNameMaxChars) return "昵称过长";
  if (normalized.find_first_of("\r\n") != std::string::npos) return "昵称不能包含换行";
  const LineTextFinding found = findLineTextFault(normalized, LineTextUse::kDisplayName);
  switch (found.fault) {
    case LineTextFault::kNone:
      return "";
    case LineTextFault::kControl:
      return "昵称不能包含控制字符";
    case LineTextFault::kInvisible:
      // The reader cannot see what to take out, so the refusal names it.
      return found.character ? invisibleDisplayNameRefusal("", normalized, *found.character)
                             : "昵称不能包含不可见字符";
    case LineTextFault::kMarkStack:
      return fmt::format("昵称中每个字符最多带 {} 个附加符号", kMaxMarksPerCharacter);
  }
  return "";
}

bool displayNameTaken(std::string_view name, int64_t exclude_id) {
  auto db = DB();
  if (name.empty() || !db) return false;
  Result<std::optional<Row>> row =
      exclude_id >= 1
          ? db->GetRowPrepared("SELECT id FROM nb_users WHERE display_name=? AND id<>? LIMIT 1",
                               {std::string(name), exclude_id})
          : db->GetRowPrepared("SELECT id FROM nb_users WHERE display_name=? LIMIT 1",
                               {std::string(name)});
  return row.ok() && row->has_value();
}

namespace {

// The display name of the member who holds one the database compares equal to `name`; nullopt
// when none does (or it cannot be read).
std::optional<std::string> heldDisplayName(std::string_view name, int64_t exclude_id) {
  auto db = DB();
  if (name.empty() || !db) return std::nullopt;
  // The database's comparison finds the holder: its unique key would refuse the name the same
  // way. Only one member can hold a name that compares equal to this one.
  Result<std::optional<Row>> holder = db->GetRowPrepared(
      "SELECT display_name FROM nb_users WHERE display_name = ? AND id <> ? LIMIT 1",
      {std::string(name), exclude_id >= 1 ? exclude_id : int64_t{0}});
  if (!holder.ok() || !holder->has_value()) return std::nullopt;
  return AsString(Col(**holder, "display_name"));
}

}  // namespace

std::string displayNameTakenKey(std::string_view name, int64_t exclude_id) {
  const std::optional<std::string> held = heldDisplayName(name, exclude_id);
  return held ? takenDisplayNameKey(name, *held) : "";
}

std::string displayNameTakenRefusal(std::string_view lang, std::string_view name,
                                    int64_t exclude_id) {
  const std::optional<std::string> held = heldDisplayName(name, exclude_id);
  if (!held) return "";
  const std::string key = takenDisplayNameKey(name, *held);
  if (key != "names.display_name_reads_same") return TLang(lang, key);
  return fmt::sprintf(TLang(lang, "names.display_name_differs_only"),
                      readsSameCause(lang, name, *held));
}

std::string takenDisplayNameKey(std::string_view name, std::string_view held) {
  if (name == held) return "api.s456";
  if (foldAccentsSpacesAndCase(name) == foldAccentsSpacesAndCase(held)) {
    return "names.display_name_reads_same";
  }
  // Characters beyond the Basic Multilingual Plane that the database's comparison weighs as
  // nothing, or alike (the tags of a subdivision flag; every such character on a server whose
  // collations predate them): the flags of England and Scotland, which no reader would take
  // for one.
  if (beyondBasicPlane(name) != beyondBasicPlane(held)) return "names.display_name_emoji_same";
  // Full-width letters, roman numerals, joiners and the like.
  return "names.display_name_looks_same";
}

std::string allocateUniqueDisplayName(std::string_view wish, int64_t exclude_id) {
  std::string name = normalizeDisplayName(wish);
  if (name.empty()) name = kFallbackDisplayName;
  name = normalizeDisplayName(utf8Truncate(name, kDisplayNameMaxChars));
  if (mixesScriptsMisleadingly(name)) name = kFallbackDisplayName;
  if (freeDisplayName(name, exclude_id)) return name;
  for (int n = 2; n <= kLastNumberedSuffix; ++n) {
    std::string candidate = withSuffix(name, fmt::format("-{}", n));
    if (freeDisplayName(candidate, exclude_id)) return candidate;
  }
  return withSuffix(name, fmt::format("-{}", now()));
}

std::string authorDisplayName(const Value& display_name, const Value& username) {
  std::string shown = trimSpace(AsString(display_name));
  return shown.empty() ? trimSpace(AsString(username)) : shown;
}

void decorateAuthorDisplay(Rows& rows) {
  for (Row& row : rows) {
    if (!row.is_object()) continue;
    row["author_name"] = authorDisplayName(Col(row, "display_name"), Col(row, "username"));
    std::string slug = authorProfileSlug(row);
    if (!slug.empty()) row["profile_slug"] = slug;
  }
}

}  // namespace nb
