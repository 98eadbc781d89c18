#pragma once
// Remembers the gzip encoding of answers that come out byte for byte the same again and again,
// such as a busy page read by many visitors who are not signed in, so that such an answer costs
// a checksum and a comparison instead of a compression. The encoding is kept in pieces cut at
// the answer's fresh values (see gzip_pieces.h), so pages that differ in those alone, such as
// a signed-in member's pages with their masked token, are found here too. Entries are found by their content and
// compared in full before use, so a remembered encoding is never sent for other bytes. An
// answer is kept only when it is seen a second time, so pages made for one visitor pass through
// without pushing out the shared ones.
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/http/gzip_pieces.h"

namespace nb::http {

class GzipMemo {
 public:
  using Checksum = std::function<uint32_t(std::string_view)>;
  using Encoded = std::shared_ptr<const GzipPieces>;
  using Encoder = std::function<Encoded(std::string_view)>;

  // budget: the most bytes (answers and their encodings) kept at once.
  explicit GzipMemo(size_t budget, Checksum checksum = {});

  // The encoding of `plain`: the remembered one when these very bytes were kept, else
  // encode(plain), kept when this is their second sighting. Null when encode gives null.
  Encoded encoded(std::string_view plain, const Encoder& encode);

  size_t keptAnswers() const;
  size_t keptBytes() const;

 private:
  struct Entry {
    std::string plain;
    Encoded encoded;
  };
  using Order = std::list<uint64_t>;  // most recently used first

  std::shared_ptr<const Entry> lookUp(uint64_t key);
  bool seenBefore(uint64_t key);
  void keep(uint64_t key, std::string_view plain, Encoded encoded);
  void evictTo(size_t budget);

  const size_t budget_;
  const Checksum checksum_;
  mutable std::mutex mutex_;
  std::unordered_map<uint64_t, std::pair<std::shared_ptr<const Entry>, Order::iterator>> entries_;
  Order order_;
  size_t bytes_ = 0;
  std::vector<uint64_t> seen_once_;  // keys met once, one slot per key's low bits
};

}  // namespace nb::http
