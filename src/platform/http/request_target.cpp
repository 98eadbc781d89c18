/*
 * Splits a request-target first and percent-decodes its path afterwards, so an encoded "%3F" stays
 * part of the path instead of starting a query. The first character picks the splitter: '/' means
 * origin-form, anything else must be an absolute http or https URL. The query is passed on
 * undecoded.
 */
#include "platform/http/request_target.h"

#include <strings.h>

#include <algorithm>

#include "platform/http/request.h"

namespace nb::http {
namespace {

// Only the first '?' divides: "/a?b?c" gives "/a" and "b?c". It always yields a pair; the optional
// matches splitAbsoluteForm().
std::optional<std::pair<std::string, std::string>> splitOriginForm(std::string_view target) {
  size_t question = target.find('?');
  if (question == std::string_view::npos) return std::make_pair(std::string(target), std::string());
  return std::make_pair(std::string(target.substr(0, question)),
                        std::string(target.substr(question + 1)));
}

bool startsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         strncasecmp(text.data(), prefix.data(), prefix.size()) == 0;
}

// Path and query of an absolute-form target ("http://host:port/path?query"), both still encoded.
std::optional<std::pair<std::string, std::string>> splitAbsoluteForm(std::string_view target) {
  size_t scheme_end = startsWithNoCase(target, "http://")    ? 7
                      : startsWithNoCase(target, "https://") ? 8
                                                             : 0;
  if (scheme_end == 0) return std::nullopt;
  std::string_view rest = target.substr(scheme_end);
  size_t authority_end = std::min(rest.find_first_of("/?"), rest.size());
  if (authority_end == 0) return std::nullopt;  // no host
  rest.remove_prefix(authority_end);
  if (rest.empty()) return std::make_pair(std::string("/"), std::string());
  if (rest.front() == '?') return std::make_pair(std::string("/"), std::string(rest.substr(1)));
  return splitOriginForm(rest);
}

}  // namespace

std::optional<RequestTarget> parseRequestTarget(std::string_view target) {
  if (target.empty()) return std::nullopt;
  auto parts = target.front() == '/' ? splitOriginForm(target) : splitAbsoluteForm(target);
  if (!parts) return std::nullopt;
  // False keeps '+' literal, as it stands for a space only in queries.
  auto decoded = percentDecode(parts->first, false);
  if (!decoded || decoded->find('\0') != std::string::npos) return std::nullopt;
  return RequestTarget{std::move(parts->first), std::move(*decoded), std::move(parts->second)};
}

}  // namespace nb::http
