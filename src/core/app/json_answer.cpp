/*
 * Writes the JSON answers of the API. Each writer assembles an envelope, words its message in the
 * thread's current answer language and passes it to one function that fills in status, header and
 * body. The language is a thread-local string that AnswerLanguageScope swaps in and later
 * restores, so a scope must begin and end on the thread that writes the answer.
 */
#include "core/app/json_answer.h"

#include <utility>

#include "core/i18n/server_text.h"

namespace nb {
namespace {
// The language of the answers of the running request; empty outside any scope.
thread_local std::string answer_language;

std::string worded(const std::string& message) {
  return answer_language.empty() || message.empty() ? message
                                                    : wordedServerText(answer_language, message);
}

bool blank(const std::string& s) { return s.find_first_not_of(" \t\r\n\v\f") == std::string::npos; }

void writeEnvelope(http::Response& res, const Value& envelope) {
  // Failures go out as 200 too, so a client has to read `success` and `error_code` to tell them
  // from a good answer.
  res.status = 200;
  res.setHeader("Content-Type", "application/json; charset=utf-8");
  res.body = envelopeText(envelope);
  res.markWritten();
}
}  // namespace

std::string answerWorded(const std::string& text) { return worded(text); }

const std::string& answerLanguage() { return answer_language; }

std::string envelopeText(const Value& envelope) { return toSafeJSON(envelope) + "\n"; }

// The exchange keeps the previous language in outer_. With "en" running, an inner scope for "fr"
// answers in "fr", and its destructor brings "en" back.
AnswerLanguageScope::AnswerLanguageScope(std::string lang)
    : outer_(std::exchange(answer_language, std::move(lang))) {}

AnswerLanguageScope::~AnswerLanguageScope() { answer_language = std::move(outer_); }

void jsonOK(http::Response& res, const Value& data, const std::string& message) {
  writeEnvelope(res, Value{{"data", data}, {"message", worded(message)}, {"success", true}});
}

void jsonErr(http::Response& res, int error_code, const std::string& message) {
  writeEnvelope(res,
                Value{{"error_code", error_code}, {"message", worded(message)}, {"success", false}});
}

void jsonErrData(http::Response& res, int error_code, const std::string& message,
                 const Value& data) {
  writeEnvelope(res, Value{{"data", data},
                           {"error_code", error_code},
                           {"message", worded(message)},
                           {"success", false}});
}

void jsonErrField(http::Response& res, int error_code, const std::string& message,
                  const std::string& field) {
  Value env{{"error_code", error_code}, {"message", worded(message)}, {"success", false}};
  if (!blank(field)) env["field"] = field;
  writeEnvelope(res, env);
}

}  // namespace nb
