#pragma once
// Start-up schema upgrade, factory seeds and the permission-key catalogue.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace nb {

class Database;
class BackgroundTask;

// Brings an installed site's schema and factory rows up to this release's level. Every step
// tests first or is written to change nothing when run again; failures are logged or ignored
// and never stop start-up. Does nothing without a database handle.
void EnsureSchema();

// Display names and their look-alike keys are compared with case and accents aside, but every
// emoji and every ideograph beyond the Basic Multilingual Plane weighing as itself; the older
// utf8mb4_unicode_ci weighs all of those alike. The creation script names kNameCollation;
// ServerNameCollation is the first of it, utf8mb4_0900_ai_ci (MySQL 8) and
// utf8mb4_unicode_520_ci that the server knows, else utf8mb4_unicode_ci.
inline constexpr std::string_view kNameCollation = "utf8mb4_uca1400_ai_ci";
std::string ServerNameCollation(Database& db);
// The creation script with kNameCollation written as `collation`.
std::string WithNameCollation(std::string_view script, std::string_view collation);

enum class NameKeyColumn { kUsername, kDisplayName };

// A member's name of one kind and the look-alike key worked out from it.
struct NameKey {
  int64_t id = 0;
  std::string name;
  std::string skeleton;
};

// Stores the keys in one statement, each only where the member's name is still the one it
// was worked out from.
void StoreNameSkeletons(Database& db, NameKeyColumn column, const std::vector<NameKey>& keys);

// Gives every member whose look-alike keys are missing (rows of an older release or of the
// start-up steps; every other write of a name stores its key with it) his keys, reading and
// writing the members in batches in id order and logging its progress; then, once for each rule
// keys are worked out by, works out again the keys an earlier rule stored, writes those that
// change (the names stay as stored) and notes the look-alike groups the new keys form
// (nb_name_claims: who held the name first); then, once per site, notes every group of
// look-alike names made before they were refused. False when it stopped early: `keep_going`
// said so or a read failed.
bool FillMissingNameSkeletons(Database& db, const std::function<bool()>& keep_going = {});

// Runs FillMissingNameSkeletons on the current database in the background, again after a fault
// until it ends.
std::unique_ptr<BackgroundTask> StartNameSkeletonFill();

// Replaces untouched Chinese factory rows (navigation, the general category, the lounge board,
// six settings, the four site pages) by their English forms. Main product only; writes
// nb_settings directly, so a loaded settings cache keeps the old values until invalidated.
void ApplyBrandDefaultSeed();

// The title a built-in navigation entry ("home", "popular", "latest", "discover", "category")
// was given by the set-up, in either language: an entry with such a title was never renamed.
bool IsFactoryNavTitle(std::string_view nav_key, std::string_view title);

// A title or body the set-up gave the site page `slug` ("terms", "privacy", "about",
// "conduct"), in either language: a page text that still equals one was never written by the
// operator.
bool IsFactoryPageText(std::string_view slug, std::string_view text);

// The pack key that words a name or description the set-up gave its category or board (in
// either language), or "" for any other text.
std::string_view SeededTextKey(std::string_view stored);

// The pack key that words the site-wide `setting` ("description" or "keywords") while its
// `stored` text still equals the one the set-up gave it (in either language); "" otherwise.
std::string_view SeededSettingKey(std::string_view setting, std::string_view stored);

// The permission keys in catalogue order, and their display labels.
const std::vector<std::string>& PermKeys();
const std::map<std::string, std::string>& PermLabels();

}  // namespace nb
