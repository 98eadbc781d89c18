/*
 * Turns a request description into a Signature Version 4, given out either as a presigned query
 * string or as headers to send. Both ways run alike: the time is formatted once, query and headers
 * are brought into canonical form and joined into a canonical request, and the hash of that text
 * is signed with a key derived from date, region and service. The store rebuilds the text from
 * what it receives, so a signed part that is sent differently makes it refuse the request. No
 * state is kept between calls.
 */
#include "platform/s3/sigv4.h"

#include <algorithm>
#include <cctype>
#include <map>

#include "platform/crypto/hash.h"

namespace nb::s3 {
namespace {

constexpr std::string_view kAlgorithm = "AWS4-HMAC-SHA256";

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Header values are trimmed and inner runs of spaces become one.
std::string canonicalHeaderValue(std::string_view value) {
  std::string out;
  bool in_space = false;
  for (char c : value) {
    if (c == ' ' || c == '\t') {
      // A blank is only noted here and written once another character follows, so blanks at both
      // ends vanish: "  a   b " becomes "a b".
      in_space = !out.empty();
      continue;
    }
    if (in_space) out.push_back(' ');
    in_space = false;
    out.push_back(c);
  }
  return out;
}

std::string canonicalQuery(const Pairs& query) {
  std::vector<std::pair<std::string, std::string>> encoded;
  encoded.reserve(query.size());
  for (const auto& [name, value] : query) {
    encoded.emplace_back(uriEncode(name, false), uriEncode(value, false));
  }
  // Sorting comes after encoding because the canonical order is that of the encoded names, with
  // equal names ordered by value. An empty value keeps its "=": b="x y" and a="" give
  // "a=&b=x%20y".
  std::sort(encoded.begin(), encoded.end());
  std::string out;
  for (const auto& [name, value] : encoded) {
    if (!out.empty()) out.push_back('&');
    out += name + "=" + value;
  }
  return out;
}

struct HeaderBlock {
  std::string signed_names;  // "content-type;host"
  std::string block;         // "content-type:...\nhost:...\n"
};

HeaderBlock canonicalHeaders(const SignInput& in) {
  // The map keeps the lower-case names sorted, the order that both resulting strings need.
  std::map<std::string, std::string> headers;
  headers["host"] = in.host;
  for (const auto& [name, value] : in.headers) {
    std::string key = lower(name);
    std::string val = canonicalHeaderValue(value);
    auto it = headers.find(key);
    // A repeated name joins its values with commas in the order given, while a "host" among the
    // headers replaces `in.host`.
    if (it != headers.end() && key != "host") {
      it->second += "," + val;
    } else {
      headers[key] = val;
    }
  }
  HeaderBlock out;
  for (const auto& [name, value] : headers) {
    if (!out.signed_names.empty()) out.signed_names.push_back(';');
    out.signed_names += name;
    out.block += name + ":" + value + "\n";
  }
  return out;
}

std::string scope(const Credentials& creds, const std::string& date_time) {
  // Only the day part of the time is used: "20130524T000000Z" with region "auto" and service "s3"
  // gives "20130524/auto/s3/aws4_request".
  return date_time.substr(0, 8) + "/" + creds.region + "/" + creds.service + "/aws4_request";
}

}  // namespace

std::string payloadHash(std::string_view body) { return crypto::sha256Hex(body); }

std::string uriEncode(std::string_view text, bool keep_slash) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    // As a signed char, a byte above 0x7F could be negative, which isalnum does not accept and
    // which would index outside kHex. Byte 0xE9 becomes "%E9".
    const auto c = static_cast<unsigned char>(ch);
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~' ||
        (keep_slash && c == '/')) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0x0f]);
    }
  }
  return out;
}

std::string amzDate(std::time_t when) {
  std::tm parts{};
  // gmtime_r fills the local struct, so concurrent calls share no static buffer as they would with
  // gmtime.
  gmtime_r(&when, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &parts);
  return text;
}

namespace detail {

std::string canonicalRequest(const SignInput& in, const std::string& canonical_query,
                             const std::string& signed_headers, const std::string& header_block) {
  // The header block already ends in a newline, so the one added after it makes the empty line
  // that the format requires there.
  return in.method + "\n" + in.path + "\n" + canonical_query + "\n" + header_block + "\n" +
         signed_headers + "\n" + in.payload_hash;
}

std::string signature(const Credentials& creds, const std::string& date_time,
                      const std::string& canonical_request) {
  const std::string string_to_sign = std::string(kAlgorithm) + "\n" + date_time + "\n" +
                                     scope(creds, date_time) + "\n" +
                                     crypto::sha256Hex(canonical_request);
  // Each result keys the next step, so the final key is good for one day, region and service only.
  // The day must be the one in the scope, hence both come from the same `date_time`.
  std::string key = crypto::hmacSha256("AWS4" + creds.secret_access_key, date_time.substr(0, 8));
  key = crypto::hmacSha256(key, creds.region);
  key = crypto::hmacSha256(key, creds.service);
  key = crypto::hmacSha256(key, "aws4_request");
  return crypto::hmacSha256Hex(key, string_to_sign);
}

}  // namespace detail

std::string presignQuery(const Credentials& creds, const SignInput& in, long expires_seconds) {
  const std::string date_time = amzDate(in.when);
  const HeaderBlock headers = canonicalHeaders(in);
  Pairs query = in.query;
  query.emplace_back("X-Amz-Algorithm", std::string(kAlgorithm));
  query.emplace_back("X-Amz-Credential", creds.access_key_id + "/" + scope(creds, date_time));
  query.emplace_back("X-Amz-Date", date_time);
  query.emplace_back("X-Amz-Expires", std::to_string(expires_seconds));
  query.emplace_back("X-Amz-SignedHeaders", headers.signed_names);
  const std::string canonical = canonicalQuery(query);
  const std::string request =
      detail::canonicalRequest(in, canonical, headers.signed_names, headers.block);
  // The signature covers all the other parameters and so can only be appended after them. The
  // returned text is the very one that was signed and already encoded; encoding or reordering it
  // again would break the match.
  return canonical + "&X-Amz-Signature=" + detail::signature(creds, date_time, request);
}

Pairs authorizationHeaders(const Credentials& creds, const SignInput& in) {
  const std::string date_time = amzDate(in.when);
  // The copy lets the two x-amz headers be signed along with the caller's. "host" is signed too
  // but not returned, so the request must go out with a Host equal to `in.host`.
  SignInput signed_in = in;
  signed_in.headers.emplace_back("x-amz-date", date_time);
  signed_in.headers.emplace_back("x-amz-content-sha256", in.payload_hash);
  const HeaderBlock headers = canonicalHeaders(signed_in);
  const std::string request = detail::canonicalRequest(signed_in, canonicalQuery(in.query),
                                                       headers.signed_names, headers.block);
  const std::string authorization =
      std::string(kAlgorithm) + " Credential=" + creds.access_key_id + "/" +
      scope(creds, date_time) + ", SignedHeaders=" + headers.signed_names +
      ", Signature=" + detail::signature(creds, date_time, request);
  return {{"x-amz-date", date_time},
          {"x-amz-content-sha256", in.payload_hash},
          {"Authorization", authorization}};
}

}  // namespace nb::s3
