#include "platform/http/request_target.h"

#include <boost/url/parse.hpp>

#include "platform/http/request.h"

namespace nb::http {
namespace {

// Path and query of an absolute-form target, both still encoded.
std::optional<std::pair<std::string, std::string>> splitAbsoluteForm(std::string_view target) {
  auto url = boost::urls::parse_absolute_uri(target);
  if (url.has_error()) return std::nullopt;
  std::string_view encoded_path = url->encoded_path();
  if (encoded_path.empty()) encoded_path = "/";
  if (encoded_path.front() != '/') return std::nullopt;
  std::string path(encoded_path);
  return std::make_pair(std::move(path), std::string(url->encoded_query()));
}

std::optional<std::pair<std::string, std::string>> splitOriginForm(std::string_view target) {
  size_t question = target.find('?');
  if (question == std::string_view::npos) return std::make_pair(std::string(target), std::string());
  return std::make_pair(std::string(target.substr(0, question)),
                        std::string(target.substr(question + 1)));
}

}  // namespace

std::optional<RequestTarget> parseRequestTarget(std::string_view target) {
  if (target.empty()) return std::nullopt;
  auto parts = target.front() == '/' ? splitOriginForm(target) : splitAbsoluteForm(target);
  if (!parts) return std::nullopt;
  auto decoded = percentDecode(parts->first, false);
  if (!decoded || decoded->find('\0') != std::string::npos) return std::nullopt;
  return RequestTarget{std::move(parts->first), std::move(*decoded), std::move(parts->second)};
}

}  // namespace nb::http
