#include "platform/http/gzip_memo.h"

#include <libdeflate.h>

namespace nb::http {
namespace {

constexpr size_t kSeenSlots = 4096;

uint32_t crc32Of(std::string_view bytes) {
  return libdeflate_crc32(0, bytes.data(), bytes.size());
}

size_t costOf(size_t plain_size, const GzipPieces& encoded) {
  return plain_size + encoded.bytes();
}

}  // namespace

GzipMemo::GzipMemo(size_t budget, Checksum checksum)
    : budget_(budget),
      checksum_(checksum ? std::move(checksum) : Checksum(crc32Of)),
      seen_once_(kSeenSlots, 0) {}

GzipMemo::Encoded GzipMemo::encoded(std::string_view plain, const Encoder& encode) {
  // The answer's length sits in the key's high half, so a key of 0 (an empty slot) means a
  // zero-length answer only, which is never worth keeping.
  const uint64_t key = (static_cast<uint64_t>(plain.size()) << 32) | checksum_(plain);
  if (auto entry = lookUp(key); entry && entry->plain == plain) return entry->encoded;
  auto fresh = encode(plain);
  if (fresh && !plain.empty() && costOf(plain.size(), *fresh) <= budget_ / 8 && seenBefore(key)) {
    keep(key, plain, fresh);
  }
  return fresh;
}

std::shared_ptr<const GzipMemo::Entry> GzipMemo::lookUp(uint64_t key) {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(key);
  if (it == entries_.end()) return nullptr;
  order_.splice(order_.begin(), order_, it->second.second);
  return it->second.first;
}

bool GzipMemo::seenBefore(uint64_t key) {
  std::lock_guard lock(mutex_);
  uint64_t& slot = seen_once_[key % kSeenSlots];
  if (slot == key) return true;
  slot = key;
  return false;
}

void GzipMemo::keep(uint64_t key, std::string_view plain, Encoded encoded) {
  auto entry = std::make_shared<Entry>(Entry{std::string(plain), std::move(encoded)});
  const size_t cost = costOf(plain.size(), *entry->encoded);
  std::lock_guard lock(mutex_);
  // A key taken by other bytes (a checksum collision) or by a racing thread keeps its entry.
  if (entries_.contains(key)) return;
  evictTo(budget_ - cost);
  order_.push_front(key);
  entries_.emplace(key, std::make_pair(std::move(entry), order_.begin()));
  bytes_ += cost;
}

void GzipMemo::evictTo(size_t budget) {
  while (bytes_ > budget && !order_.empty()) {
    auto it = entries_.find(order_.back());
    bytes_ -= costOf(it->second.first->plain.size(), *it->second.first->encoded);
    entries_.erase(it);
    order_.pop_back();
  }
}

size_t GzipMemo::keptAnswers() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

size_t GzipMemo::keptBytes() const {
  std::lock_guard lock(mutex_);
  return bytes_;
}

}  // namespace nb::http
