/*
 * Finds the region text for an IP address by searching an xdb file. A search turns the text into
 * address bytes, picks one of 65536 vector index cells by the first two bytes, bisects the segment
 * records between the cell's two offsets, and copies out the region the matching record points to.
 * Reads go through readInto, which serves them from content in memory or from the file handle;
 * only a cached vector index bypasses it. Searcher::New runs neither Verify nor VerifyVectorIndex,
 * so those checks have to be made before it.
 */
#include "ipgeo/xdb.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace nb::ipgeo {
namespace {

uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t le32(const uint8_t* p) {
  // Each byte is widened before the shift: as a plain int, a top byte of 0x80 or more would be
  // shifted into the sign bit.
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
const uint8_t* bytesOf(std::string_view s) { return reinterpret_cast<const uint8_t*>(s.data()); }

Error incompleteRead(size_t n) {
  return Error(fmt::format("incomplete read: readed bytes should be {}", n));
}
Error wrap(std::string_view prefix, const Error& err) {
  return Error(fmt::format("{}{}", prefix, err.message()));
}

// Largest file a pointer width of p bytes can address; -1 (every file refused) for p >= 8.
int64_t sizeLimit(int p) {
  // A width of 4 gives 4294967295 bytes. A width of 0 gives a limit of 0, which refuses any file
  // that isn't empty.
  if (p <= 0 || p >= 8) return p <= 0 ? 0 : -1;
  return (int64_t{1} << (8 * p)) - 1;
}

// All or nothing: a short read returns the error and drops the buffer. The result is shared and
// const, so several searchers can hold one copy.
Result<Bytes> loadAt(const File& file, uint64_t offset, size_t n) {
  std::string buf(n, '\0');
  if (Error err = file.readAt(offset, buf)) return err;
  return Bytes(std::make_shared<const std::string>(std::move(buf)));
}

}  // namespace

int Version::IPCompare(const uint8_t* ip, const uint8_t* stored) const {
  if (Id == 4) {
    for (int i = 0; i < 4; ++i) {
      const uint8_t s = stored[3 - i];
      if (ip[i] != s) return ip[i] < s ? -1 : 1;
    }
    return 0;
  }
  return std::memcmp(ip, stored, 16);
}

// A record is start address, end address, two bytes of region length and four of region offset: 4
// + 4 + 2 + 4 = 14 here, 16 + 16 + 2 + 4 = 38 for IPv6.
const Version IPv4{4, "IPv4", 4, 14};
const Version IPv6{6, "IPv6", 16, 38};

Result<std::shared_ptr<File>> File::Open(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Error(fmt::format("open {}: {}", path, std::strerror(errno)));
  // The constructor is private, so make_shared could not call it.
  return std::shared_ptr<File>(new File(fd));
}

File::~File() { ::close(fd_); }

Error File::readAt(uint64_t offset, std::string& out) const {
  // Keeps offset plus length within INT64_MAX, so the cast to off_t below can't turn negative.
  if (offset > static_cast<uint64_t>(INT64_MAX) - out.size()) return incompleteRead(out.size());
  size_t got = 0;
  while (got < out.size()) {
    // pread may return fewer bytes than asked, hence the loop. It leaves the descriptor's file
    // position alone, so reads don't depend on one another.
    ssize_t n = ::pread(fd_, out.data() + got, out.size() - got, static_cast<off_t>(offset + got));
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error(fmt::format("read: {}", std::strerror(errno)));
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  // Nothing read at all is told apart from a partial read; readInto matches this exact text, so
  // the two must change together.
  if (got == 0 && !out.empty()) return Error("EOF");
  if (got < out.size()) return incompleteRead(out.size());
  return {};
}

Result<uint64_t> File::size() const {
  struct stat st {};
  if (::fstat(fd_, &st) != 0) return Error(std::strerror(errno));
  return static_cast<uint64_t>(st.st_size);
}

Result<Header> NewHeader(std::string_view bytes) {
  // The last field read below starts at byte 18 and is two bytes wide, which makes 20 the least
  // that will do.
  if (bytes.size() < 20) return Error("invalid input buffer");
  const uint8_t* p = bytesOf(bytes);
  Header h;
  h.Version = le16(p);
  h.IndexPolicy = le16(p + 2);
  h.CreatedAt = le32(p + 4);
  h.StartIndexPtr = le32(p + 8);
  h.EndIndexPtr = le32(p + 12);
  h.IPVersion = le16(p + 16);
  h.RuntimePtrBytes = le16(p + 18);
  return h;
}

Result<Header> LoadHeader(const File& file) {
  // Reads the full 256 bytes though NewHeader needs 20, so a file that ends inside the header area
  // is refused.
  std::string buf(kHeaderLength, '\0');
  if (Error err = file.readAt(0, buf)) return err;
  return NewHeader(buf);
}

Result<Bytes> LoadVectorIndex(const File& file) {
  return loadAt(file, kHeaderLength, kVectorIndexLength);
}

Result<Bytes> LoadContent(const File& file) {
  Result<uint64_t> size = file.size();
  if (!size) return wrap("stat: ", size.error());
  // Offsets in the file are 32 bits wide. The size is taken once: a file that shrinks before the
  // read below gives an error.
  if (*size > static_cast<uint64_t>(UINT32_MAX)) return incompleteRead(*size);
  return loadAt(file, 0, static_cast<size_t>(*size));
}

Error Verify(const File& file) {
  Result<Header> header = LoadHeader(file);
  if (!header) return wrap("loading header: ", header.error());
  if (header->Version != 2 && header->Version != 3) {
    return Error(fmt::format("invalid version: {}", header->Version));
  }
  // Version 2 has a fixed pointer width of 4 bytes; version 3 states its own in the header.
  const int p = header->Version == 2 ? 4 : header->RuntimePtrBytes;
  Result<uint64_t> size = file.size();
  if (!size) return wrap("file stat: ", size.error());
  const int64_t limit = sizeLimit(p);
  // The negative case must be tested first, since -1 cast to unsigned would become the largest
  // value and let every size pass.
  if (limit < 0 || *size > static_cast<uint64_t>(limit)) {
    return Error(fmt::format("xdb file exceeds the maximum supported bytes: {}", limit));
  }
  return {};
}

Result<const Version*> VersionFromHeader(const Header& header) {
  // Version 2 counts as IPv4 whatever its IPVersion field holds. The returned pointers refer to
  // globals, so the caller frees nothing.
  if (header.Version == 2) return &IPv4;
  if (header.IPVersion == 4) return &IPv4;
  if (header.IPVersion == 6) return &IPv6;
  return Error(fmt::format("invalid version `{}`", 3));
}

Error VerifyVectorIndex(std::string_view vector_index, uint64_t file_size, const Version& version) {
  if (vector_index.size() != kVectorIndexLength) return incompleteRead(kVectorIndexLength);
  const uint64_t record = static_cast<uint64_t>(version.SegmentIndexSize);
  // This is 256 + 524288 = 524544, the first offset a record may have. For IPv4, a cell of
  // 524544..524572 passes in a large enough file, as 28 is a multiple of 14.
  const uint64_t data_start = kHeaderLength + kVectorIndexLength;
  const uint8_t* p = bytesOf(vector_index);
  for (size_t cell = 0; cell < kVectorIndexRows * kVectorIndexCols; ++cell) {
    const uint64_t first = le32(p + cell * kVectorIndexSize);
    const uint64_t last = le32(p + cell * kVectorIndexSize + 4);
    // A zero in either pointer marks an empty cell, the same rule SearchBytes follows.
    if (first == 0 || last == 0) continue;
    // The second pointer is either the cell's last record or the offset just past it.
    const bool sane = first >= data_start && last >= first && (last - first) % record == 0 &&
                      last <= file_size && first + record <= file_size;
    if (!sane) {
      return Error(fmt::format("invalid vector index cell {} ({}..{}) in a file of {} bytes", cell,
                               first, last, file_size));
    }
  }
  return {};
}

Result<std::string> ParseIP(std::string_view text) {
  auto invalid = [&] { return Error(fmt::format("invalid ip address: {}", text)); };
  // inet_pton stops at a NUL, so without this test an address followed by NUL and more bytes would
  // be accepted.
  if (text.empty() || text.size() > 64 || text.find('\0') != std::string_view::npos) {
    return invalid();
  }
  const std::string c(text);
  uint8_t buf[16];
  if (c.find(':') == std::string::npos) {
    if (::inet_pton(AF_INET, c.c_str(), buf) != 1) return invalid();
    return std::string(reinterpret_cast<const char*>(buf), 4);
  }
  if (::inet_pton(AF_INET6, c.c_str(), buf) != 1) return invalid();
  static constexpr uint8_t kMappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  if (std::memcmp(buf, kMappedPrefix, 12) == 0) {
    return std::string(reinterpret_cast<const char*>(buf + 12), 4);
  }
  return std::string(reinterpret_cast<const char*>(buf), 16);
}

Result<std::unique_ptr<Searcher>> Searcher::New(const Version& version, const std::string& path,
                                                 Bytes vector_index, Bytes content) {
  // With content given, the path is never opened and vector_index is dropped, since the cells are
  // read from the content. The searcher keeps a reference to version, which must outlive it.
  if (content) {
    return std::unique_ptr<Searcher>(new Searcher(version, nullptr, nullptr, std::move(content)));
  }
  Result<std::shared_ptr<File>> file = File::Open(path);
  if (!file) return file.error();
  return std::unique_ptr<Searcher>(
      new Searcher(version, std::move(*file), std::move(vector_index), nullptr));
}

// Points data at n bytes of the file at offset: inside the content when it is in memory, else
// read into scratch. Offsets and lengths are checked before any byte is touched.
Error Searcher::readInto(uint64_t offset, size_t n, const uint8_t*& data,
                         std::string& scratch) const {
  if (content_) {
    const uint64_t size = content_->size();
    // Written as a subtraction so that a huge offset can't wrap round; the first test keeps size -
    // offset from going below zero.
    if (offset > size || n > size - offset) return incompleteRead(n);
    data = bytesOf(*content_) + offset;
    return {};
  }
  // Close leads here only for file-backed searchers; those with content in memory go on answering.
  if (!handle_) return Error("handle read: file already closed");
  scratch.resize(n);
  if (Error err = handle_->readAt(offset, scratch)) {
    if (err.message() == "EOF") return wrap("handle read: ", err);
    return err;
  }
  // data now points into scratch and is valid only until the next read with the same scratch.
  data = bytesOf(scratch);
  return {};
}

Result<std::string> Searcher::Search(std::string_view text) const {
  Result<std::string> ip = ParseIP(text);
  if (!ip) return Error(fmt::format("parse ip {}: {}", text, ip.error().message()));
  return SearchBytes(*ip);
}

Result<std::string> Searcher::SearchBytes(std::string_view ip_text) const {
  // ParseIP returns 4 or 16 bytes by the form of the text, so an address of the other IP version
  // ends here.
  if (ip_text.size() != static_cast<size_t>(version_.Bytes)) {
    return Error(fmt::format("invalid ip address({} expected)", version_.Name));
  }
  const uint8_t* ip = bytesOf(ip_text);
  const uint64_t cell_offset = (static_cast<uint64_t>(ip[0]) * 256 + ip[1]) * kVectorIndexSize;

  std::string scratch;
  const uint8_t* cell = nullptr;
  // The exact length guarantees that even the last cell, at 524280, has its eight bytes. A missing
  // or odd-sized index falls back to reading the one cell.
  if (vector_index_ && vector_index_->size() == kVectorIndexLength) {
    cell = bytesOf(*vector_index_) + cell_offset;
  } else if (Error err = readInto(kHeaderLength + cell_offset, 8, cell, scratch)) {
    return Error(fmt::format("read vector index block at {}: {}", kHeaderLength + cell_offset,
                             err.message()));
  }
  // Both offsets are copied out before the search reuses scratch, which cell may point into.
  const uint64_t first = le32(cell);
  const uint64_t last = le32(cell + 4);
  // An address without a region gives an empty string, not an error.
  if (first == 0 || last == 0) return std::string();
  if (last < first) return std::string();  // a damaged cell holds nothing we can trust

  const uint64_t record = static_cast<uint64_t>(version_.SegmentIndexSize);
  const size_t bytes = static_cast<size_t>(version_.Bytes);
  // Signed, because hi becomes -1 when the address lies below the first record.
  int64_t lo = 0;
  // hi is an inclusive index: for 524544..524572 with 14-byte records it is 2.
  int64_t hi = static_cast<int64_t>((last - first) / record);
  uint32_t region_length = 0;
  uint64_t region_ptr = 0;
  bool found = false;
  while (lo <= hi) {
    const int64_t mid = lo + (hi - lo) / 2;
    const uint64_t at = first + static_cast<uint64_t>(mid) * record;
    const uint8_t* rec = nullptr;
    if (Error err = readInto(at, static_cast<size_t>(record), rec, scratch)) {
      return Error(fmt::format("read segment index at {}: {}", at, err.message()));
    }
    // Start and end both belong to the segment, and halving relies on records sorted by address.
    if (version_.IPCompare(ip, rec) < 0) {
      hi = mid - 1;
    } else if (version_.IPCompare(ip, rec + bytes) > 0) {
      lo = mid + 1;
    } else {
      // In an IPv4 record the length is at byte 8 and the offset at byte 10.
      region_length = le16(rec + 2 * bytes);
      region_ptr = le32(rec + 2 * bytes + 2);
      found = true;
      break;
    }
  }
  if (!found || region_length == 0) return std::string();

  const uint8_t* region = nullptr;
  if (Error err = readInto(region_ptr, region_length, region, scratch)) {
    return Error(fmt::format("read region at {}: {}", region_ptr, err.message()));
  }
  // The copy lets the answer outlive scratch and the content.
  return std::string(reinterpret_cast<const char*>(region), region_length);
}

}  // namespace nb::ipgeo
