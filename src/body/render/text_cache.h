#pragma once
// Values that depend on a text alone (the HTML of a body, say), kept by the text itself within
// a memory budget, oldest out first. A thread page looks up hundreds of bodies at once on every
// worker, so the store is cut into shards by the text's hash, each with its own lock and its
// share of the budget; the text is hashed once per look-up.
#include <array>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace nb {

template <typename Value>
class TextKeyedCache {
 public:
  // `size_of` gives the bytes a value holds besides its text.
  TextKeyedCache(size_t budget_bytes, size_t largest_text,
                 std::function<size_t(const Value&)> size_of)
      : shard_budget_(budget_bytes / kShards),
        largest_text_(largest_text),
        size_of_(std::move(size_of)) {}

  std::optional<Value> find(std::string_view text) {
    const size_t hash = hashOf(text);
    Shard& shard = shardOf(hash);
    std::lock_guard lock(shard.mu);
    auto it = shard.entries.find(hash);
    if (it == shard.entries.end() || it->second.text != text) return std::nullopt;
    return it->second.value;
  }

  void keep(std::string_view text, const Value& value) {
    if (text.size() > largest_text_) return;
    const size_t hash = hashOf(text);
    Shard& shard = shardOf(hash);
    std::lock_guard lock(shard.mu);
    // Another text with the same hash keeps its place: the new one is simply not kept.
    auto [it, added] = shard.entries.emplace(hash, Entry{std::string(text), value});
    if (!added) return;
    shard.bytes += bytesOf(it->second);
    shard.order.push_back(hash);
    while (shard.bytes > shard_budget_ && !shard.order.empty()) {
      auto oldest = shard.entries.find(shard.order.front());
      shard.order.pop_front();
      shard.bytes -= bytesOf(oldest->second);
      shard.entries.erase(oldest);
    }
  }

 private:
  static constexpr size_t kShards = 16;

  struct Entry {
    std::string text;
    Value value;
  };

  struct Shard {
    std::mutex mu;
    std::unordered_map<size_t, Entry> entries;  // by the text's hash
    std::deque<size_t> order;                   // hashes of entries, oldest first
    size_t bytes = 0;
  };

  static size_t hashOf(std::string_view text) { return std::hash<std::string_view>{}(text); }

  size_t bytesOf(const Entry& entry) const { return entry.text.size() + size_of_(entry.value); }

  // The high bits pick the shard; the map itself buckets by the low ones.
  Shard& shardOf(size_t hash) { return shards_[(hash >> 48) % kShards]; }

  const size_t shard_budget_;
  const size_t largest_text_;
  const std::function<size_t(const Value&)> size_of_;
  std::array<Shard, kShards> shards_;
};

}  // namespace nb
