#include "platform/http/gzip_pieces.h"

#include <libdeflate.h>
#include <zlib.h>

#include <map>
#include <memory>

#include "platform/http/fresh_values.h"

namespace nb::http {
namespace {

// The gzip member header: deflate, no name or time, from an unknown system.
constexpr unsigned char kGzipHeader[10] = {0x1f, 0x8b, 8, 0, 0, 0, 0, 0, 0, 0xff};
constexpr size_t kStoredBlockMax = 65535;

struct CompressorDeleter {
  void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};
using Compressor = std::unique_ptr<libdeflate_compressor, CompressorDeleter>;

// zlib's raw deflate at its fastest level, kept for the thread: it can end a piece with a sync
// flush, which libdeflate cannot.
class SyncFlushDeflater {
 public:
  SyncFlushDeflater() {
    ready_ = deflateInit2(&stream_, 1, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) == Z_OK;
  }
  ~SyncFlushDeflater() {
    if (ready_) deflateEnd(&stream_);
  }
  SyncFlushDeflater(const SyncFlushDeflater&) = delete;
  SyncFlushDeflater& operator=(const SyncFlushDeflater&) = delete;

  // `text` as deflate blocks that are not the last, ending on a byte boundary; "" for no text.
  std::optional<std::string> deflate(std::string_view text) {
    if (text.empty()) return std::string();
    if (!ready_ || deflateReset(&stream_) != Z_OK) return std::nullopt;
    // The bound is for a finished stream; a sync flush adds an empty stored block at most.
    std::string out(deflateBound(&stream_, text.size()) + 16, '\0');
    stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    stream_.avail_in = static_cast<uInt>(text.size());
    stream_.next_out = reinterpret_cast<Bytef*>(out.data());
    stream_.avail_out = static_cast<uInt>(out.size());
    const int result = ::deflate(&stream_, Z_SYNC_FLUSH);
    if (result != Z_OK || stream_.avail_in != 0 || stream_.avail_out == 0) return std::nullopt;
    out.resize(out.size() - stream_.avail_out);
    return out;
  }

 private:
  z_stream stream_{};
  bool ready_ = false;
};

std::optional<std::string> deflateLast(std::string_view text, int level) {
  libdeflate_compressor* compressor = threadCompressor(level);
  if (!compressor) return std::nullopt;
  std::string out(libdeflate_deflate_compress_bound(compressor, text.size()), '\0');
  const size_t written =
      libdeflate_deflate_compress(compressor, text.data(), text.size(), out.data(), out.size());
  if (written == 0) return std::nullopt;
  out.resize(written);
  return out;
}

uint32_t crcOf(std::string_view text) {
  return libdeflate_crc32(0, text.data(), text.size());
}

uint32_t crcJoined(uint32_t first, uint32_t second, size_t second_length) {
  return static_cast<uint32_t>(
      crc32_combine(first, second, static_cast<z_off_t>(second_length)));
}

void appendLittleEndian(std::string& out, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xff);
}

// `value` as stored blocks that are not the last; the stream is on a byte boundary already.
void appendStored(std::string& out, std::string_view value) {
  while (!value.empty()) {
    const size_t take = std::min(value.size(), kStoredBlockMax);
    out += '\0';  // BFINAL 0, BTYPE 00, then the bits up to the byte boundary
    appendLittleEndian(out, static_cast<uint32_t>(take), 2);
    appendLittleEndian(out, static_cast<uint32_t>(~take & 0xffff), 2);
    out.append(value.substr(0, take));
    value.remove_prefix(take);
  }
}

}  // namespace

libdeflate_compressor* threadCompressor(int level) {
  thread_local std::map<int, Compressor> compressors;
  Compressor& compressor = compressors[level];
  if (!compressor) compressor.reset(libdeflate_alloc_compressor(level));
  return compressor.get();
}

size_t GzipPieces::bytes() const {
  size_t total = 0;
  for (const Piece& piece : pieces) total += piece.deflated.size();
  return total;
}

std::optional<GzipPieces> gzipInPieces(std::string_view text, int level) {
  thread_local SyncFlushDeflater sync_deflater;
  GzipPieces gzip;
  size_t start = 0;
  for (const MarkerAt& marker : findFreshValueMarkers(text)) {
    const std::string_view before = text.substr(start, marker.at - start);
    std::optional<std::string> deflated = sync_deflater.deflate(before);
    if (!deflated) return std::nullopt;
    gzip.pieces.push_back({std::move(*deflated), crcOf(before), before.size()});
    gzip.slots.push_back(marker.slot);
    start = marker.at + kFreshValueMarkerSize;
  }
  const std::string_view rest = text.substr(start);
  std::optional<std::string> deflated = deflateLast(rest, level);
  if (!deflated) return std::nullopt;
  gzip.pieces.push_back({std::move(*deflated), crcOf(rest), rest.size()});
  return gzip;
}

std::string joinGzipPieces(const GzipPieces& gzip, const std::vector<std::string>& values) {
  std::string out;
  out.reserve(sizeof kGzipHeader + gzip.bytes() + 8 + 64 * gzip.slots.size());
  out.append(reinterpret_cast<const char*>(kGzipHeader), sizeof kGzipHeader);
  uint32_t crc = 0;
  size_t length = 0;
  for (size_t i = 0; i < gzip.pieces.size(); ++i) {
    const GzipPieces::Piece& piece = gzip.pieces[i];
    out += piece.deflated;
    crc = crcJoined(crc, piece.crc, piece.length);
    length += piece.length;
    if (i >= gzip.slots.size()) continue;
    const size_t slot = static_cast<size_t>(gzip.slots[i]);
    const std::string_view value = slot < values.size() ? values[slot] : std::string_view();
    appendStored(out, value);
    crc = crcJoined(crc, crcOf(value), value.size());
    length += value.size();
  }
  appendLittleEndian(out, crc, 4);
  appendLittleEndian(out, static_cast<uint32_t>(length), 4);
  return out;
}

}  // namespace nb::http
