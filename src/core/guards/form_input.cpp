/*
 * Turns raw form values into checked text and ids, and words the 400 answers for those that fail.
 * Reading and answering are mostly separate: formID, formOptionalID and readBatchIDs only report
 * what they found, and the handler then calls answerBadID or answerBadBatchIDs. For a batch, the
 * BatchIDs value carries the fault from the reader to the answer, so both calls take the same
 * max_count. checkTextFields does both steps at once.
 */
#include "core/guards/form_input.h"

#include <fmt/printf.h>

#include <algorithm>
#include <string>

#include "core/app/json_answer.h"
#include "core/i18n/i18n.h"
#include "core/web/text.h"

namespace nb {

std::string_view invalidTextField(const http::Request& req,
                                  std::initializer_list<std::string_view> fields) {
  for (std::string_view field : fields) {
    if (!isValidUtf8(req.FormValue(field))) return field;
  }
  return {};
}

bool checkTextFields(const http::Request& req, http::Response& res,
                     std::initializer_list<std::string_view> fields) {
  const std::string_view bad = invalidTextField(req, fields);
  if (bad.empty()) return true;
  jsonErrField(res, 400, TLang(ResolveLanguage(req), "api.bad_text"), std::string(bad));
  return false;
}

namespace {

std::string codePointName(char32_t c) { return fmt::sprintf("U+%04X", static_cast<unsigned>(c)); }

// The format is a language pack text, so its placeholders may not fit the arguments; fmt then
// throws and the raw text is shown instead. An empty `what` selects the form with the field name
// alone.
std::string filled(const std::string& format, const std::string& field, const std::string& what) {
  try {
    return what.empty() ? fmt::sprintf(format, field) : fmt::sprintf(format, field, what);
  } catch (const fmt::format_error&) {
    return format;
  }
}

}  // namespace

std::string lineTextRefusal(std::string_view lang, std::string_view field_key,
                            std::string_view text, LineTextUse use) {
  const std::string field = TLang(lang, field_key);
  const LineTextFinding found = findLineTextFault(text, use);
  // Without a character to name, the fault is the encoding itself, which has its own wording.
  if (!found.character) return filled(TLang(lang, "api.bad_text_utf8"), field, "");
  return filled(TLang(lang, "api.bad_text_char"), field, codePointName(*found.character));
}

std::optional<int64_t> formID(const http::Request& req, std::string_view name, int64_t max) {
  return parseID(trim(req.FormValue(name)), max);
}

std::optional<int64_t> formOptionalID(const http::Request& req, std::string_view name,
                                      int64_t max) {
  const std::string text = trim(req.FormValue(name));
  // Zero is settled before parseID because ids start at 1, so "0" would otherwise count as
  // malformed.
  if (text.empty() || text == "0") return 0;
  return parseID(text, max);
}

void answerBadID(const http::Request& req, http::Response& res) {
  jsonErr(res, 400, TLang(ResolveLanguage(req), "api.bad_id"));
}

namespace {

constexpr size_t kShownPieceChars = 32;

std::string joinedIDsField(const http::Request& req) {
  std::string text = trim(req.FormValue("ids"));
  if (!text.empty()) return text;
  // Commas go in only once text has been gathered, so the values "", "5", "6" become "5,6".
  for (const std::string& value : req.FormValues("ids")) {
    if (!text.empty()) text += ',';
    text += value;
  }
  return text;
}

// Adds one piece to the list; false when the piece is no id.
bool addPiece(BatchIDs& list, std::string_view raw, size_t max_count) {
  const std::string piece = trim(raw);
  if (piece.empty()) return true;
  std::optional<int64_t> id = parseID(piece);
  if (!id) {
    // The piece is quoted back in the answer, hence the cut to 32 characters and the "?" for
    // broken bytes. It must not be empty, as usable() reads that as no fault.
    list.bad_piece = utf8Truncate(isValidUtf8(piece) ? piece : "?", kShownPieceChars);
    return false;
  }
  // Repeats are dropped before the limit is tested: with max_count 2, "7,8,7" gives 7 and 8, while
  // "7,8,9" sets too_many.
  if (std::find(list.ids.begin(), list.ids.end(), *id) != list.ids.end()) return true;
  if (list.ids.size() >= max_count) {
    list.too_many = true;
    return false;
  }
  list.ids.push_back(*id);
  return true;
}

}  // namespace

BatchIDs readBatchIDs(const http::Request& req, size_t max_count,
                      std::initializer_list<std::string_view> single_fields) {
  BatchIDs list;
  const std::string text = joinedIDsField(req);
  size_t start = 0;
  while (start <= text.size()) {
    size_t stop = text.find(',', start);
    if (stop == std::string::npos) stop = text.size();
    if (!addPiece(list, std::string_view(text).substr(start, stop - start), max_count)) {
      return list;
    }
    // The last piece has stop at text.size(), so start moves one past it and ends the loop.
    start = stop + 1;
  }
  if (!list.ids.empty()) return list;
  for (std::string_view field : single_fields) {
    const std::string value = trim(req.FormValue(field));
    if (value.empty()) continue;
    // The result can be ignored because a bad value is already recorded in the list; later fields
    // are not tried after it.
    addPiece(list, value, max_count);
    break;
  }
  return list;
}

bool answerBadBatchIDs(const http::Request& req, http::Response& res, const BatchIDs& list,
                       size_t max_count) {
  // False lets the handler go on; true means the response is written and it must stop.
  if (list.usable()) return false;
  const std::string lang = ResolveLanguage(req);
  std::string message;
  try {
    message = list.too_many
                  ? fmt::sprintf(TLang(lang, "api.batch_too_many"), static_cast<int>(max_count))
                  : fmt::sprintf(TLang(lang, "api.batch_bad_id"), list.bad_piece);
  } catch (const fmt::format_error&) {
    message = TLang(lang, list.too_many ? "api.batch_too_many" : "api.batch_bad_id");
  }
  jsonErr(res, 400, message);
  return true;
}

}  // namespace nb
