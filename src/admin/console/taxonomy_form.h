#pragma once
// Reading the fields of the structure actions (boards, categories, tags, announcements).
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/db/database.h"
#include "platform/base/error.h"
#include "platform/http/request.h"
#include "platform/http/response.h"

namespace nb::console::taxonomy {

// Longest texts the columns hold, in characters.
inline constexpr size_t kBoardNameMaxChars = 128;
inline constexpr size_t kCategoryNameMaxChars = 128;
inline constexpr size_t kTagNameMaxChars = 64;
inline constexpr size_t kDescriptionMaxChars = 255;
inline constexpr size_t kAnnouncementTitleMaxChars = 255;
inline constexpr size_t kSitePageTitleMaxChars = 255;

// The form value, trimmed.
std::string field(const http::Request& req, std::string_view name);

// The slug a slug field gives: Slugify of the text, or nothing when the text holds no letter
// or digit of any script.
std::optional<std::string> slugFromField(std::string_view text);

// True when the form value `name` may name a tag, board or category: no control or
// bidirectional character (U+202E), nothing invisible. Otherwise answers 400 naming the field
// by the pack's text under `field_key` and the character, and gives false.
bool acceptNameField(const http::Request& req, http::Response& res, std::string_view name,
                     std::string_view field_key);

// The first 255 characters.
std::string cutDescription(std::string_view text);

// A sort order: blank or not a number gives 0; a number outside the column's range gives
// nothing.
std::optional<int64_t> sortOrderField(const http::Request& req, std::string_view name);

// "1", or "on" / "true" in any letter case, after trimming.
bool switchOn(std::string_view text);

// Whether a row with this id exists in the table (one of the structure tables, written by the
// caller); nothing when the read failed.
std::optional<bool> rowExists(const std::string& sql, int64_t id);

}  // namespace nb::console::taxonomy

namespace nb::console::taxonomy {

// A refusal decided inside a transaction: the status the failure stands for and the message key.
struct Refusal {
  int code = 400;
  std::string key;
};

// Runs `body` in one transaction. The body refuses by returning a Refusal (the transaction is
// rolled back); a database failure comes back as an error. Neither: committed.
struct TxOutcome {
  std::optional<Refusal> refused;
  Error failed;
};
// Inside a transaction body: records the database failure and refuses nothing.
inline std::optional<Refusal> failWith(Error& failed, Error error) {
  failed = std::move(error);
  return std::nullopt;
}

TxOutcome runInTx(const std::function<std::optional<Refusal>(Tx&, Error&)>& body);

}  // namespace nb::console::taxonomy
