// Gzip answers cut at their fresh values: every joined stream decodes, with zlib and with
// libdeflate, to the text with each marker replaced, whatever the bytes around the cuts.
#include "platform/http/gzip_pieces.h"

#include <gtest/gtest.h>
#include <libdeflate.h>
#include <zlib.h>

#include <random>
#include <string>
#include <vector>

#include "platform/http/compression.h"
#include "platform/http/fresh_values.h"
#include "platform/http/gzip_memo.h"
#include "platform/http/response.h"
#include "gunzip.h"

namespace nb::http {
namespace {

std::string libdeflateGunzip(const std::string& packed, size_t size) {
  libdeflate_decompressor* d = libdeflate_alloc_decompressor();
  std::string out(size, '\0');
  size_t in_used = 0;
  size_t out_size = 0;
  const auto result = libdeflate_gzip_decompress_ex(d, packed.data(), packed.size(), out.data(),
                                                    out.size(), &in_used, &out_size);
  libdeflate_free_decompressor(d);
  if (result != LIBDEFLATE_SUCCESS || in_used != packed.size()) return "<broken gzip>";
  out.resize(out_size);
  return out;
}

// Text that compresses (repeated words) mixed with random bytes, the kind that makes the
// encoder switch block types near the cuts.
std::string textOf(std::mt19937& rng, size_t size) {
  static const char* kWords[] = {"<div class=\"post\">", "member ", "</a>", "\n", "token"};
  std::string text;
  while (text.size() < size) {
    if (rng() % 3 == 0) {
      text += static_cast<char>(rng() % 256);
    } else {
      text += kWords[rng() % 5];
    }
  }
  text.resize(size);
  return text;
}

struct Case {
  const char* name;
  std::vector<size_t> gaps;  // text before each marker, then after the last
  std::vector<int> slots;
  size_t value_size;
};

TEST(GzipPieces, JoinedStreamsDecodeToTheTextWithEachValueInPlace) {
  const std::vector<Case> cases = {
      {"no marker", {3000}, {}, 0},
      {"one marker", {900, 4000}, {0}, 43},
      {"marker first", {0, 2000}, {0}, 43},
      {"marker last", {2000, 0}, {1}, 43},
      {"only a marker", {0, 0}, {0}, 43},
      {"markers side by side", {500, 0, 0, 700}, {0, 1, 0}, 43},
      {"many markers", {100, 40000, 1, 7, 70000, 300}, {0, 1, 1, 0, 3}, 43},
      {"empty values", {800, 800, 800}, {0, 1}, 0},
      {"values beyond one stored block", {1000, 1000}, {2}, 150000},
  };
  std::mt19937 rng(2026);
  for (const Case& c : cases) {
    for (int round = 0; round < 4; ++round) {
      std::string text = textOf(rng, c.gaps[0]);
      std::string want = text;
      std::vector<std::string> values(kFreshValueSlots);
      for (std::string& value : values) value = textOf(rng, c.value_size);
      for (size_t i = 0; i < c.slots.size(); ++i) {
        const std::string gap = textOf(rng, c.gaps[i + 1]);
        text += freshValueMarker(c.slots[i]) + gap;
        want += values[static_cast<size_t>(c.slots[i])] + gap;
      }
      auto pieces = gzipInPieces(text, kAnswerGzipLevel);
      ASSERT_TRUE(pieces) << c.name;
      EXPECT_EQ(pieces->pieces.size(), c.slots.size() + 1) << c.name;
      const std::string packed = joinGzipPieces(*pieces, values);
      EXPECT_TRUE(zlibGunzip(packed) == want) << c.name << " round " << round;
      EXPECT_TRUE(libdeflateGunzip(packed, want.size()) == want) << c.name << " round " << round;
    }
  }
}

// A marker's stem without a slot digit, or with a digit beyond the slots, is text like any.
TEST(GzipPieces, OnlyWholeMarkersAreCut) {
  const std::string marker = freshValueMarker(1);
  const std::string stem = marker.substr(0, marker.size() - 1);
  const std::string text = "a" + stem + "9" + stem + "x" + marker + "b" + stem;
  const std::vector<MarkerAt> found = findFreshValueMarkers(text);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].slot, 1);
  EXPECT_EQ(found[0].at, text.find(marker));
  EXPECT_EQ(marker.size(), kFreshValueMarkerSize);
  EXPECT_NE(freshValueMarker(0), freshValueMarker(1));
}

Request gzipRequest(bool takes_gzip) {
  Request req;
  if (takes_gzip) req.headers.add("Accept-Encoding", "gzip");
  return req;
}

// An answer whose slot 0 counts its calls; the page marks slot 0 twice and slot 1 (never set).
Response markedPage(int status, int& made) {
  Response res;
  res.html(status, std::string(2000, 'p') + "<meta content=\"" + freshValueMarker(0) + "\">" +
                       std::string(800, 'q') + freshValueMarker(0) + "|" + freshValueMarker(1) +
                       "</html>");
  res.setFreshValue(0, [&made] { return "v" + std::to_string(++made); });
  return res;
}

std::string pageWith(const std::string& value) {
  return std::string(2000, 'p') + "<meta content=\"" + value + "\">" + std::string(800, 'q') +
         value + "|</html>";
}

// Every answer gets a value of its own, once for all its markers, compressed or not, whatever
// its status; a marker whose slot is not set goes out as nothing.
TEST(GzipPieces, AnswersCarryAFreshValueAndNeverAMarker) {
  int made = 0;
  for (int answer = 1; answer <= 4; ++answer) {
    Response res = markedPage(200, made);
    compressAnswer(gzipRequest(true), res);
    EXPECT_EQ(res.headers.get("Content-Encoding"), "gzip");
    EXPECT_TRUE(zlibGunzip(res.body) == pageWith("v" + std::to_string(made))) << answer;
    EXPECT_EQ(made, answer);
  }
  for (int status : {200, 404}) {
    Response res = markedPage(status, made);
    compressAnswer(gzipRequest(status != 200), res);
    EXPECT_FALSE(res.headers.has("Content-Encoding")) << status;
    EXPECT_TRUE(res.body == pageWith("v" + std::to_string(made))) << status;
  }
}

// The pieces of a page that differs in its fresh values alone are kept and used again.
TEST(GzipPieces, PagesThatDifferInTheirFreshValuesAloneShareOneKeptEncoding) {
  GzipMemo memo(1 << 20);
  int encodes = 0;
  const auto encode = [&encodes](std::string_view plain) {
    ++encodes;
    return std::make_shared<const GzipPieces>(*gzipInPieces(plain, kAnswerGzipLevel));
  };
  int made = 0;
  for (int answer = 0; answer < 5; ++answer) {
    Response res = markedPage(200, made);
    auto pieces = memo.encoded(res.body, encode);
    const std::string packed = joinGzipPieces(*pieces, makeFreshValues(res));
    EXPECT_TRUE(zlibGunzip(packed) == pageWith("v" + std::to_string(made))) << answer;
  }
  EXPECT_EQ(encodes, 2) << "kept on the second sighting, then served from memory";
}

}  // namespace
}  // namespace nb::http
