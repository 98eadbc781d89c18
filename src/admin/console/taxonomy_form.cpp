/*
 * Turns submitted form text into values the structure actions can store, and runs their writes in
 * one transaction. A reader that returns an empty optional leaves the answer to its caller, while
 * acceptNameField writes the 400 itself, so its caller must stop on false. runInTx hands back a
 * refusal and a database failure separately, and the caller has to look at both before treating
 * the write as done.
 */
#include "admin/console/taxonomy_form.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <charconv>
#include <limits>

#include "core/app/json_answer.h"
#include "core/guards/form_input.h"
#include "core/i18n/i18n.h"
#include "core/web/single_line.h"
#include "core/web/slug.h"
#include "core/web/text.h"
#include "core/web/utf8_codec.h"

namespace nb::console::taxonomy {

std::string field(const http::Request& req, std::string_view name) {
  return trimSpace(req.FormValue(name));
}

std::optional<std::string> slugFromField(std::string_view text) {
  // The test needs whole code points, since one byte of a multi-byte letter says nothing about its
  // class.
  const std::u32string chars = detail::decodeUtf8(text);
  const bool has_word_char = std::any_of(chars.begin(), chars.end(), [](char32_t c) {
    return u_isalpha(static_cast<UChar32>(c)) || u_isdigit(static_cast<UChar32>(c));
  });
  if (!has_word_char) return std::nullopt;
  return Slugify(text);
}

bool acceptNameField(const http::Request& req, http::Response& res, std::string_view name,
                     std::string_view field_key) {
  const std::string& text = req.FormValue(name);
  if (isNameText(text)) return true;
  jsonErrField(res, 400, lineTextRefusal(ResolveLanguage(req), field_key, text, LineTextUse::kName),
               std::string(name));
  return false;
}

std::string cutDescription(std::string_view text) {
  return utf8Truncate(text, kDescriptionMaxChars);
}

std::optional<int64_t> sortOrderField(const http::Request& req, std::string_view name) {
  const std::string text = field(req, name);
  int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // "12abc" stops before the end and gives 0, like a blank. This check can come before the range
  // check because from_chars reads past all the digits even when they overflow int64_t.
  if (text.empty() || end != text.data() + text.size()) return 0;
  if (ec == std::errc::result_out_of_range) return std::nullopt;
  if (ec != std::errc()) return 0;
  if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max()) {
    return std::nullopt;
  }
  return value;
}

bool switchOn(std::string_view text) {
  const std::string value = toLower(trimSpace(text));
  return value == "1" || value == "on" || value == "true";
}

std::optional<bool> rowExists(const std::string& sql, int64_t id) {
  auto db = DB();
  if (!db) return std::nullopt;
  Result<std::optional<Row>> row = db->GetRowPrepared(sql, {id});
  if (!row) return std::nullopt;
  return row->has_value();
}

}  // namespace nb::console::taxonomy

namespace nb::console::taxonomy {

TxOutcome runInTx(const std::function<std::optional<Refusal>(Tx&, Error&)>& body) {
  TxOutcome outcome;
  auto db = DB();
  if (!db) {
    outcome.failed = Error("database not ready");
    return outcome;
  }
  Error tx_error = db->WithTx([&](Tx& tx) -> Error {
    Error failed;
    outcome.refused = body(tx, failed);
    if (failed) return failed;
    // This error only makes WithTx roll back; the refusal itself already sits in the outcome, so
    // the text is dropped below.
    if (outcome.refused) return Error("refused");
    return {};
  });
  if (tx_error && !outcome.refused) outcome.failed = tx_error;
  return outcome;
}

}  // namespace nb::console::taxonomy
