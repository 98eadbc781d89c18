#include "core/app/json_answer.h"

namespace nb {
namespace {
bool blank(const std::string& s) { return s.find_first_not_of(" \t\r\n\v\f") == std::string::npos; }

void writeEnvelope(http::Response& res, const Value& envelope) {
  res.status = 200;
  res.setHeader("Content-Type", "application/json; charset=utf-8");
  res.body = envelopeText(envelope);
  res.markWritten();
}
}  // namespace

std::string envelopeText(const Value& envelope) { return toSafeJSON(envelope) + "\n"; }

void jsonOK(http::Response& res, const Value& data, const std::string& message) {
  writeEnvelope(res, Value{{"data", data}, {"message", message}, {"success", true}});
}

void jsonErr(http::Response& res, int error_code, const std::string& message) {
  writeEnvelope(res, Value{{"error_code", error_code}, {"message", message}, {"success", false}});
}

void jsonErrData(http::Response& res, int error_code, const std::string& message,
                 const Value& data) {
  writeEnvelope(res, Value{{"data", data},
                           {"error_code", error_code},
                           {"message", message},
                           {"success", false}});
}

void jsonErrField(http::Response& res, int error_code, const std::string& message,
                  const std::string& field) {
  Value env{{"error_code", error_code}, {"message", message}, {"success", false}};
  if (!blank(field)) env["field"] = field;
  writeEnvelope(res, env);
}

}  // namespace nb
