#pragma once
// The JSON envelope every API answer uses: HTTP 200, compact JSON with keys in alphabetical
// order, '<' '>' '&' U+2028 U+2029 escaped, one line feed at the end.
#include <string>

#include "platform/base/json.h"
#include "platform/http/response.h"

namespace nb {

void jsonOK(http::Response& res, const Value& data = nullptr, const std::string& message = "");
void jsonErr(http::Response& res, int error_code, const std::string& message);
// Writes `field` only when it is not blank; as given otherwise.
void jsonErrField(http::Response& res, int error_code, const std::string& message,
                  const std::string& field);
// A failure that still carries `data` (for instance what a batch did with each item).
void jsonErrData(http::Response& res, int error_code, const std::string& message,
                 const Value& data);
// The body the writers produce (for tests and other JSON writers).
std::string envelopeText(const Value& envelope);

// A fixed text of the server as the running answer's language says it (AnswerLanguageScope
// below), for the text fields an answer carries beside its message; the text as it is outside
// any scope.
std::string answerWorded(const std::string& text);
// The running answer's language; empty outside any scope.
const std::string& answerLanguage();

// While one lives on the running thread, the message of every answer written above is the
// pack's wording of it in `lang` (wordedServerText): a fixed text of the server reaches each
// reader in the reader's language, whichever script or client reads it. Scopes nest.
class AnswerLanguageScope {
 public:
  explicit AnswerLanguageScope(std::string lang);
  ~AnswerLanguageScope();
  AnswerLanguageScope(const AnswerLanguageScope&) = delete;
  AnswerLanguageScope& operator=(const AnswerLanguageScope&) = delete;

 private:
  std::string outer_;
};

}  // namespace nb
