#pragma once
// The pooled lookup service over one IPv4 and one IPv6 database file: a pool of searchers with
// their own file handles per file (cache policies 0 and 1), or one searcher over the whole file
// in memory (policy 2). Built once, searched from any number of threads, closed once.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "ipgeo/xdb.h"

namespace nb::ipgeo {

struct Config {
  int cachePolicy = 0;
  const Version* ipVersion = nullptr;
  std::string xdbPath;
  Header header;
  Bytes vIndex;
  Bytes cBuffer;
  int searchers = 0;
};

Result<Config> newConfig(int cache_policy, const Version& version, const std::string& path,
                         int searchers);

class SearcherPool {
 public:
  static Result<std::unique_ptr<SearcherPool>> New(const Config& config);
  ~SearcherPool();

  // Lends a searcher for one search, waiting while all are lent out; it goes back on every way
  // out, and is closed instead when the pool is closing.
  Result<std::string> Search(std::string_view ip);
  void CloseTimeout(std::chrono::milliseconds limit);
  int loans() const { return loanCount_.load(); }

 private:
  explicit SearcherPool(Config config) : config_(std::move(config)) {}
  std::unique_ptr<Searcher> borrow();
  void ReturnSearcher(std::unique_ptr<Searcher> searcher);

  Config config_;
  std::mutex mu_;
  std::condition_variable ready_;
  std::deque<std::unique_ptr<Searcher>> pool_;
  std::atomic<bool> closing_{false};
  std::atomic<int32_t> loanCount_{0};
};

class Ip2Region {
 public:
  static Result<std::unique_ptr<Ip2Region>> New(const std::optional<Config>& v4,
                                                const std::optional<Config>& v6);
  Result<std::string> Search(std::string_view text);
  Result<std::string> SearchBytes(std::string_view ip);
  void CloseTimeout(std::chrono::milliseconds limit);

 private:
  Ip2Region() = default;
  static Result<std::string> versionSearch(SearcherPool* pool, const Searcher* in_mem,
                                           std::string_view ip);

  std::unique_ptr<SearcherPool> v4Pool_;
  std::unique_ptr<Searcher> v4InMemSearcher_;
  std::unique_ptr<SearcherPool> v6Pool_;
  std::unique_ptr<Searcher> v6InMemSearcher_;
};

inline constexpr int kDefaultSearchers = 20;

// Vector index cached, 20 searchers per version; an empty path leaves that version without a file.
Result<std::unique_ptr<Ip2Region>> NewIp2RegionWithPath(const std::string& v4_path,
                                                        const std::string& v6_path);

}  // namespace nb::ipgeo
