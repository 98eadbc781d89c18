#include "core/guards/form_input.h"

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

std::optional<int64_t> formID(const http::Request& req, std::string_view name, int64_t max) {
  return parseID(trim(req.FormValue(name)), max);
}

std::optional<int64_t> formOptionalID(const http::Request& req, std::string_view name,
                                      int64_t max) {
  const std::string text = trim(req.FormValue(name));
  if (text.empty() || text == "0") return 0;
  return parseID(text, max);
}

void answerBadID(const http::Request& req, http::Response& res) {
  jsonErr(res, 400, TLang(ResolveLanguage(req), "api.bad_id"));
}

}  // namespace nb
