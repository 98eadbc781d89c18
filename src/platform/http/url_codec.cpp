// Percent-encoding and application/x-www-form-urlencoded texts, over Boost.URL.
#include <boost/url/encode.hpp>
#include <boost/url/pct_string_view.hpp>
#include <boost/url/rfc/unreserved_chars.hpp>
#include <boost/url/src.hpp>  // the one translation unit that compiles Boost.URL

#include "platform/http/request.h"

namespace nb::http {

// The whole text is checked first: a broken escape such as "%4" or "%zz" gives nullopt, not a
// partial result. "a+b" becomes "a b" only with plus_as_space.
std::optional<std::string> percentDecode(std::string_view in, bool plus_as_space) {
  auto checked = boost::urls::make_pct_string_view(in);
  if (checked.has_error()) return std::nullopt;
  boost::urls::encoding_opts opts;
  opts.space_as_plus = plus_as_space;
  return checked->decode(opts);
}

// A space becomes "%20", not "+", which parseURLEncoded reads back the same.
std::string percentEncode(std::string_view in) {
  return boost::urls::encode(in, boost::urls::unreserved_chars);
}

// Repeated names collect their values in order: "a=1&&b&a=2" gives a the values 1 and 2, and b one
// empty value.
Values parseURLEncoded(std::string_view text) {
  Values values;
  while (!text.empty()) {
    size_t amp = text.find('&');
    std::string_view piece = text.substr(0, amp);
    text = amp == std::string_view::npos ? std::string_view() : text.substr(amp + 1);
    if (piece.empty()) continue;
    // Only the first '=' splits, so "a=b=c" has the value "b=c".
    size_t eq = piece.find('=');
    auto name = percentDecode(piece.substr(0, eq), true);
    auto value = percentDecode(eq == std::string_view::npos ? "" : piece.substr(eq + 1), true);
    // A pair that cannot be decoded is dropped alone; the others are kept.
    if (!name || !value) continue;
    values[*name].push_back(std::move(*value));
  }
  return values;
}

std::string encodeValues(const Values& values) {
  std::string out;
  for (const auto& [name, list] : values) {
    for (const auto& value : list) {
      if (!out.empty()) out += '&';
      out += percentEncode(name);
      out += '=';
      out += percentEncode(value);
    }
  }
  return out;
}

}  // namespace nb::http
