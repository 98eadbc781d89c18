// Profile slugs for members who predate them.
#include <fmt/format.h>

#include "core/schema/upgrade_steps.h"
#include "platform/base/log.h"
#include "platform/crypto/hash.h"
#include "platform/crypto/random.h"

namespace nb::schema_detail {
namespace {

constexpr int kSlugAttempts = 24;

// Usernames count too, so a slug never picks a name found on a member. A failed query gives false,
// like no match.
bool slugTaken(Database& db, const std::string& candidate) {
  Result<std::optional<Row>> row = db.GetRowPrepared(
      "SELECT id FROM nb_users WHERE profile_slug = ? OR username = ?", {candidate, candidate});
  return row && row->has_value();
}

// The id's lowest byte, then its second-lowest, as four hexadecimal digits.
std::string lowBytesHex(int64_t user_id) {
  const auto id = static_cast<uint64_t>(user_id);
  // Id 4660 (0x1234) gives "3412"; ids 65536 apart give the same digits.
  return fmt::format("{:02x}{:02x}", id & 0xff, (id >> 8) & 0xff);
}

}  // namespace

// Tries "u_" plus eight random hexadecimal digits against the table. A failed or short random read
// uses up one of the attempts.
std::string migrateAllocProfileSlug(Database& db, int64_t user_id, const RandomBytesFn& random) {
  for (int attempt = 0; attempt < kSlugAttempts; ++attempt) {
    Result<std::string> bytes = random(4);
    if (!bytes || bytes->size() != 4) continue;
    std::string candidate = "u_" + crypto::hexEncode(*bytes);
    if (!slugTaken(db, candidate)) return candidate;
  }
  // The last resort is not looked up. Its four extra id digits make it 14 characters instead of
  // 10, so it cannot equal a slug from the loop.
  Result<std::string> bytes = random(4);
  const std::string tail = (bytes && bytes->size() == 4) ? *bytes : std::string(4, '\0');
  return "u_" + crypto::hexEncode(tail) + lowBytesHex(user_id);
}

std::string migrateAllocProfileSlug(Database& db, int64_t user_id) {
  return migrateAllocProfileSlug(db, user_id, crypto::randomBytes);
}

void ensureProfileSlugBackfill(Database& db) {
  Result<Rows> rows =
      db.GetAllPrepared("SELECT id FROM nb_users WHERE profile_slug = '' OR profile_slug IS NULL");
  if (!rows) {
    logf("profile_slug backfill query: {}", rows.error().message());
    return;
  }
  for (const Row& row : *rows) {
    const int64_t id = AsInt64(Col(row, "id"));
    if (id <= 0) continue;
    const std::string slug = migrateAllocProfileSlug(db, id);
    // Repeating the empty test keeps a slug that was stored after the rows were read.
    Error err = db.ExecSQL(
        "UPDATE nb_users SET profile_slug = ? WHERE id = ? "
        "AND (profile_slug = '' OR profile_slug IS NULL)",
        {slug, id});
    if (err) logf("profile_slug backfill id={}: {}", id, err.message());
  }
  // Comes after the loop because members still sharing the empty slug would collide in a unique
  // index.
  addUniqueIndex(db, "nb_users", "uk_profile_slug", "profile_slug");
}

}  // namespace nb::schema_detail
