#pragma once
// Reader of IP-region database files (xdb, structure versions 2 and 3, IPv4 and IPv6): the
// header, the 256×256 vector index, segment records and region texts. Every offset and length
// taken from the file is checked against the file's size before it is read, so a truncated or
// hostile file gives an error, never a read outside the file.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/base/error.h"

namespace nb::ipgeo {

inline constexpr size_t kHeaderLength = 256;
inline constexpr size_t kVectorIndexRows = 256;
inline constexpr size_t kVectorIndexCols = 256;
inline constexpr size_t kVectorIndexSize = 8;
inline constexpr size_t kVectorIndexLength = kVectorIndexRows * kVectorIndexCols * kVectorIndexSize;

struct Header {
  uint16_t Version = 0;
  uint16_t IndexPolicy = 0;
  uint32_t CreatedAt = 0;
  uint32_t StartIndexPtr = 0;
  uint32_t EndIndexPtr = 0;
  int IPVersion = 0;
  int RuntimePtrBytes = 0;
};

// One IP version: the width of its addresses and of its segment records.
struct Version {
  int Id;
  const char* Name;
  int Bytes;
  int SegmentIndexSize;
  // Address bytes (network order) against the start or end address stored in a record.
  int IPCompare(const uint8_t* ip, const uint8_t* stored) const;
};

extern const Version IPv4;
extern const Version IPv6;

// An open read-only file; closed when the last owner lets go.
class File {
 public:
  static Result<std::shared_ptr<File>> Open(const std::string& path);
  ~File();
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  // Reads exactly out.size() bytes at offset, else an error with the format's messages.
  Error readAt(uint64_t offset, std::string& out) const;
  Result<uint64_t> size() const;

 private:
  explicit File(int fd) : fd_(fd) {}
  int fd_;
};

using Bytes = std::shared_ptr<const std::string>;

Result<Header> NewHeader(std::string_view bytes);
Result<Header> LoadHeader(const File& file);
Result<Bytes> LoadVectorIndex(const File& file);
Result<Bytes> LoadContent(const File& file);
Error Verify(const File& file);
Result<const Version*> VersionFromHeader(const Header& header);

// Checks every vector cell against the file size and the record width, so that a damaged file
// is refused when it is opened rather than answering from stray offsets.
Error VerifyVectorIndex(std::string_view vector_index, uint64_t file_size, const Version& version);

// 4 bytes for IPv4 and IPv4-mapped IPv6 texts, else 16 bytes.
Result<std::string> ParseIP(std::string_view text);

// One reader of one file. With a file handle it serves one search at a time; over the whole
// content in memory it only reads shared memory and serves any number of threads.
class Searcher {
 public:
  static Result<std::unique_ptr<Searcher>> New(const Version& version, const std::string& path,
                                                Bytes vector_index, Bytes content);

  Result<std::string> Search(std::string_view text) const;
  Result<std::string> SearchBytes(std::string_view ip) const;
  void Close() { handle_.reset(); }

 private:
  Searcher(const Version& version, std::shared_ptr<File> handle, Bytes vector_index, Bytes content)
      : version_(version), handle_(std::move(handle)), vector_index_(std::move(vector_index)),
        content_(std::move(content)) {}

  Error readInto(uint64_t offset, size_t n, const uint8_t*& data, std::string& scratch) const;

  const Version& version_;
  std::shared_ptr<File> handle_;
  Bytes vector_index_;
  Bytes content_;
};

}  // namespace nb::ipgeo
