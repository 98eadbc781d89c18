/*
 * Checks when the memo of encoded answers calls its encoder and when it answers from memory. The
 * tests pass in an encoder that counts its calls and returns the input behind a tag, so a wrong or
 * needless encoding shows at once. Between them they cover keeping on the second sighting, equal
 * checksums, the byte budget and answers that are not kept.
 */
#include "platform/http/gzip_memo.h"

#include <gtest/gtest.h>

#include <string>

namespace nb::http {
namespace {

// An encoder that counts its calls and tags its output with the input.
struct CountingEncoder {
  int calls = 0;
  // The returned function holds a pointer to this object, so the object must outlive it.
  GzipMemo::Encoder fn() {
    return [this](std::string_view plain) {
      ++calls;
      GzipPieces tagged;
      tagged.pieces.push_back({"enc:" + std::string(plain), 0, plain.size()});
      return std::make_shared<const GzipPieces>(std::move(tagged));
    };
  }
};

std::string textOf(const GzipMemo::Encoded& encoded) {
  return encoded ? encoded->pieces.at(0).deflated : "<none>";
}

TEST(GzipMemo, AnAnswerIsKeptOnItsSecondSightingAndServedFromMemoryAfter) {
  GzipMemo memo(1 << 20);
  CountingEncoder encoder;
  const std::string page(2000, 'p');
  EXPECT_EQ(textOf(memo.encoded(page, encoder.fn())), "enc:" + page);
  EXPECT_EQ(memo.keptAnswers(), 0u) << "a page seen once may be one visitor's own";
  EXPECT_EQ(textOf(memo.encoded(page, encoder.fn())), "enc:" + page);
  EXPECT_EQ(memo.keptAnswers(), 1u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(textOf(memo.encoded(page, encoder.fn())), "enc:" + page);
  // One call for the first sighting and one for the second; the three later requests add none.
  EXPECT_EQ(encoder.calls, 2);
}

// Bytes that share a checksum and a length with a kept answer get their own encoding.
TEST(GzipMemo, BytesWithTheSameChecksumAreNeverGivenAnothersEncoding) {
  // With a constant checksum every text collides, so only comparing the bytes can tell the two
  // apart.
  GzipMemo memo(1 << 20, [](std::string_view) { return 7u; });
  CountingEncoder encoder;
  const std::string first(1000, 'a');
  std::string second = first;
  second[500] = 'b';
  memo.encoded(first, encoder.fn());
  memo.encoded(first, encoder.fn());
  ASSERT_EQ(memo.keptAnswers(), 1u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(textOf(memo.encoded(second, encoder.fn())), "enc:" + second);
  EXPECT_EQ(textOf(memo.encoded(first, encoder.fn())), "enc:" + first);
}

TEST(GzipMemo, KeepsWithinItsBudgetDroppingTheLeastRecentlyUsed) {
  const size_t budget = 64 * 1024;
  GzipMemo memo(budget);
  CountingEncoder encoder;
  const std::string hot(1000, 'h');
  for (int i = 0; i < 200; ++i) {
    memo.encoded(hot, encoder.fn());
    const std::string page(1000, static_cast<char>('A' + i % 50));
    // The number makes each page new, and asking twice gets it kept, so 200 pages of over 1000
    // bytes overrun the 65536-byte budget.
    memo.encoded(page + std::to_string(i), encoder.fn());
    memo.encoded(page + std::to_string(i), encoder.fn());
    EXPECT_LE(memo.keptBytes(), budget);
  }
  const int before = encoder.calls;
  memo.encoded(hot, encoder.fn());
  EXPECT_EQ(encoder.calls, before) << "the answer used all along stays";
}

TEST(GzipMemo, AnswersTooLargeForTheBudgetOrNotWorthEncodingAreNotKept) {
  GzipMemo memo(8 * 1024);
  CountingEncoder encoder;
  // Not kept even on a third sighting, though its 4096 bytes are only half the budget.
  const std::string big(4 * 1024, 'x');
  for (int i = 0; i < 3; ++i) memo.encoded(big, encoder.fn());
  EXPECT_EQ(memo.keptAnswers(), 0u);
  const auto none = [](std::string_view) { return GzipMemo::Encoded(); };
  const std::string small(100, 's');
  for (int i = 0; i < 3; ++i) EXPECT_EQ(memo.encoded(small, none), nullptr);
  EXPECT_EQ(memo.keptAnswers(), 0u);
}

}  // namespace
}  // namespace nb::http
