// Random and mutated input for every parser of outside text. Run under the sanitizer build;
// each case must neither crash nor read out of bounds, and the multipart parser must give the
// same answer however the body is split.
#include <gtest/gtest.h>

#include <random>

#include "platform/http/byte_range.h"
#include "platform/http/cookies.h"
#include "platform/http/http_date.h"
#include "platform/http/media_type.h"
#include "platform/http/multipart.h"
#include "platform/http/overflow.h"
#include "platform/http/request_target.h"

namespace nb::http {
namespace {

// Each of the three tests runs its random loop this many times.
constexpr int kRounds = 10000;

// Bytes drawn mostly from the characters the parsers care about.
std::string randomText(std::mt19937& rng, size_t max_len) {
  // Letters repeated in this string are drawn more often, which leans the text towards words such
  // as bytes, name and filename.
  static const std::string kAlphabet = "%2eE0aZ/\\.-=;:,\"' \t\r\n+?&*bytes=form-datanamefilename";
  std::uniform_int_distribution<size_t> len(0, max_len);
  std::uniform_int_distribution<int> pick(0, 9);
  std::string out;
  size_t n = len(rng);
  for (size_t i = 0; i < n; ++i) {
    // About one byte in ten can take any of the 256 values, including NUL and those above 0x7f;
    // the others come from the alphabet.
    out += pick(rng) == 0 ? static_cast<char>(rng() & 0xff) : kAlphabet[rng() % kAlphabet.size()];
  }
  return out;
}

// Makes one to four edits, each overwriting a byte, erasing up to eight or inserting up to six.
// The loop stops once the text is empty, because the next position is taken modulo its size.
std::string mutate(std::mt19937& rng, std::string text) {
  int edits = 1 + static_cast<int>(rng() % 4);
  for (int i = 0; i < edits && !text.empty(); ++i) {
    size_t at = rng() % text.size();
    switch (rng() % 3) {
      case 0:
        text[at] = static_cast<char>(rng() & 0xff);
        break;
      case 1:
        // A count that runs past the end is cut to what is left, so erasing near the end needs no
        // check.
        text.erase(at, 1 + rng() % 8);
        break;
      default:
        text.insert(at, randomText(rng, 6));
        break;
    }
  }
  return text;
}

// The form is filled only when ok is true; after a refused body it stays empty.
struct Outcome {
  bool ok = false;
  ParsedForm form;
};

// Feeds pieces of 1 to 40 bytes, so cuts fall inside delimiters and part headers. The result of
// feed is not looked at: finish gives the verdict for the whole body.
Outcome parseInChunks(std::string_view body, std::mt19937& rng) {
  MultipartParser parser("b0undary");
  while (!body.empty()) {
    size_t n = std::min<size_t>(body.size(), 1 + rng() % 40);
    parser.feed(body.substr(0, n));
    body.remove_prefix(n);
  }
  Outcome outcome;
  outcome.ok = parser.finish();
  if (outcome.ok) outcome.form = ParsedForm{parser.takeValues(), parser.takeFiles()};
  return outcome;
}

TEST(Fuzz, TextParsersSurviveRandomInput) {
  // The fixed seed makes a failing round come up again on the next run.
  std::mt19937 rng(20240601);
  for (int i = 0; i < kRounds; ++i) {
    std::string text = randomText(rng, 80);
    percentDecode(text, i % 2 == 0);
    parseURLEncoded(text);
    parseRequestTarget("/" + text);
    parseRequestTarget(text);
    parseCookieHeader(text);
    parseMediaType(text);
    multipartBoundary("multipart/form-data; boundary=" + text);
    parseHTTPDate(text);
    // The size runs from 0 to 1999, so empty files are tried as well.
    auto range = parseRange("bytes=" + text, rng() % 2000);
    if (range.kind == RangeKind::kSingle) {
      EXPECT_GT(range.length, 0u) << text;
    }
  }
}

TEST(Fuzz, MultipartGivesTheSameAnswerForAnySplit) {
  // The file's data holds a line that begins like the delimiter but stops short, so the parser
  // must hand those bytes back as data.
  const std::string valid =
      "--b0undary\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nvalue one\r\n"
      "--b0undary\r\nContent-Disposition: form-data; name=\"f\"; filename=\"x.png\"\r\n"
      "Content-Type: image/png\r\n\r\n\x89PNG\r\n--b0und\r\n\r\n"
      "--b0undary--\r\n";
  std::mt19937 rng(7);
  for (int i = 0; i < kRounds; ++i) {
    // Round 0 keeps the body intact, so at least one accepted form is compared in full.
    std::string body = i == 0 ? valid : mutate(rng, valid);
    auto whole = parseMultipart(body, "b0undary");
    Outcome split = parseInChunks(body, rng);
    // Both ways must agree on refusal too; only accepted bodies have contents to compare.
    ASSERT_EQ(whole.has_value(), split.ok) << body;
    if (!whole) continue;
    EXPECT_EQ(whole->values, split.form.values) << body;
    ASSERT_EQ(whole->files.size(), split.form.files.size()) << body;
    for (size_t f = 0; f < whole->files.size(); ++f) {
      EXPECT_EQ(whole->files[f].data, split.form.files[f].data) << body;
      EXPECT_EQ(whole->files[f].filename, split.form.files[f].filename) << body;
    }
  }
}

// Whatever a refused client has sent, whole, cut short or mangled, it is told 503 with
// Retry-After; the busy answer sees the path of a head, or a request line, that could be read.
TEST(Fuzz, RefusedClientsAreAnsweredWhateverTheySent) {
  ServerContext context;
  context.options.busy_answer = [](const Request& req) {
    Response res;
    res.text(503, "path=" + req.path);
    res.setHeader("Retry-After", "5");
    return res;
  };
  const std::string sent =
      "POST /api/v1/x?y=1 HTTP/1.1\r\nHost: t\r\nCookie: a=b\r\nContent-Length: 3\r\n\r\nabc";
  EXPECT_NE(overflowAnswer(context, sent, "").find("\r\n\r\npath=/api/v1/x"), std::string::npos);
  // A head cut inside a header still yields its path, and a bare line feed ends a request line.
  // HEAD gets no body. An unended line, an unknown or absent version, or a space in the target
  // gets the plain text instead of the callback's.
  const struct {
    std::string sent, body;
  } cut_short[] = {
      {"POST /api/v1/x?y=1 HTTP/1.1\r\nHost: t\r\nCook", "path=/api/v1/x"},
      {"GET /api/v1/session HTTP/1.1\n", "path=/api/v1/session"},
      {"HEAD /page HTTP/1.0\r\n", ""},
      {"POST /api/v1/x?y=1 HTTP/1.1", "503 service unavailable"},
      {"POST /api/v1/x HTTP/9.9\r\nHost: t", "503 service unavailable"},
      {"POST /api/v1/x\r\nHost: t", "503 service unavailable"},
      {"POST /a b HTTP/1.1\r\n", "503 service unavailable"},
      {"", "503 service unavailable"},
  };
  for (const auto& c : cut_short) {
    const std::string answer = overflowAnswer(context, c.sent, "");
    EXPECT_EQ(answer.substr(answer.find("\r\n\r\n") + 4), c.body) << c.sent;
    EXPECT_NE(answer.find(" 503 "), std::string::npos) << c.sent;
  }
  std::mt19937 rng(11);
  for (int i = 0; i < kRounds; ++i) {
    std::string text = mutate(rng, sent);
    // Keeps a random prefix, from nothing up to the whole text.
    text.resize(rng() % (text.size() + 1));
    const std::string answer = overflowAnswer(context, text, "127.0.0.1:9");
    // Only the first line is searched, so a 503 in the body cannot pass for the status.
    const std::string status_line = answer.substr(0, answer.find("\r\n"));
    EXPECT_NE(status_line.find(" 503 "), std::string::npos) << text;
    EXPECT_NE(answer.find("\r\nRetry-After: 5\r\n"), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace nb::http
