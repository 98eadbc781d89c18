#pragma once
// A text answer's gzip encoding cut where its fresh values go (see fresh_values.h). The text
// between two markers is deflated on its own, ending on a byte boundary in a block that is not
// the last, so that an answer is joined from the kept pieces with each fresh value in a stored
// (uncompressed) block between them. No back-reference crosses a cut, so the joined stream is
// valid whatever the values, and joining costs a copy and a few checksums instead of a
// compression.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct libdeflate_compressor;

namespace nb::http {

struct GzipPieces {
  struct Piece {
    std::string deflated;  // raw deflate data
    uint32_t crc = 0;      // CRC-32 of the text it encodes
    size_t length = 0;     // bytes of that text
  };
  std::vector<Piece> pieces;  // one more than `slots`; only the last ends the stream
  std::vector<int> slots;     // the fresh value that goes after pieces[i]

  // Bytes held: the deflate data of every piece.
  size_t bytes() const;
};

// `text` deflated in pieces cut at its markers, the last piece at the libdeflate `level`
// (1-12) and the ones before it at zlib's fastest level. nullopt when compression fails.
std::optional<GzipPieces> gzipInPieces(std::string_view text, int level);

// The gzip stream of the pieces with values[slot] at each cut.
std::string joinGzipPieces(const GzipPieces& gzip, const std::vector<std::string>& values);

// This thread's libdeflate compressor for a level, kept between answers: setting one up
// allocates and clears its match-finder tables, which costs more than compressing a page.
libdeflate_compressor* threadCompressor(int level);

}  // namespace nb::http
