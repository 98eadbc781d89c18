/*
 * Opens region databases and answers address searches, sharing a fixed set of searchers among
 * threads. NewIp2RegionWithPath builds a checked Config for each path given, and Ip2Region::New
 * turns each into one in-memory searcher or a pool, depending on the cache policy. A search picks
 * its half by address length, and a pool lends out a searcher for that one search. mu_ guards the
 * queue of idle searchers, and ready_ signals changes to it. No search may start once closing has
 * begun, because borrow would wait on a drained queue.
 */
#include "ipgeo/pool.h"

#include <fmt/format.h>

namespace nb::ipgeo {
namespace {

Error wrap(std::string_view prefix, const Error& err) {
  return Error(fmt::format("{}{}", prefix, err.message()));
}

}  // namespace

Result<Config> newConfig(int cache_policy, const Version& version, const std::string& path,
                         int searchers) {
  if (searchers <= 0) return Error(fmt::format("searchers={}, > 0 expected", searchers));
  Result<std::shared_ptr<File>> file = File::Open(path);  // closed on every way out
  if (!file) return file.error();
  if (Error err = Verify(**file)) return err;
  Result<Header> header = LoadHeader(**file);
  if (!header) return header.error();
  Result<const Version*> found = VersionFromHeader(*header);
  if (!found) return found.error();
  // Without this check, an IPv6 file set as the IPv4 path would be searched with the wrong address
  // size.
  if ((*found)->Id != version.Id) {
    return Error(fmt::format("ip verison not match: xdb file {} with ip version={}, as {} expected",
                             path, (*found)->Name, version.Name));
  }
  Result<uint64_t> size = (*file)->size();
  if (!size) return wrap("stat: ", size.error());

  Config config;
  config.cachePolicy = cache_policy;
  // Only the address is kept, so the version object must outlive the config and the searchers made
  // from it.
  config.ipVersion = &version;
  config.xdbPath = path;
  config.header = *header;
  config.searchers = searchers;
  // The vector index is read and checked for every policy, so a damaged file is refused here.
  Result<Bytes> vector_index = LoadVectorIndex(**file);
  if (!vector_index) return vector_index.error();
  if (Error err = VerifyVectorIndex(**vector_index, *size, version)) return err;
  // Policies 1 and 2 differ in what stays in memory: the index alone or the whole file. Under any
  // other value the checked index is discarded.
  if (cache_policy == 1) config.vIndex = std::move(*vector_index);
  if (cache_policy == 2) {
    Result<Bytes> content = LoadContent(**file);
    if (!content) return content.error();
    config.cBuffer = std::move(*content);
  }
  return config;
}

Result<std::unique_ptr<SearcherPool>> SearcherPool::New(const Config& config) {
  if (config.searchers <= 0) return Error("config.searchers must > 0");
  std::unique_ptr<SearcherPool> pool(new SearcherPool(config));
  // All or nothing: if one searcher fails, the pool is destroyed together with those already made.
  for (int k = 1; k <= config.searchers; ++k) {
    auto searcher = Searcher::New(*config.ipVersion, config.xdbPath, config.vIndex, config.cBuffer);
    if (!searcher) {
      return Error(fmt::format("failed to create the {}th searcher: {}", k,
                               searcher.error().message()));
    }
    pool->pool_.push_back(std::move(*searcher));
  }
  return pool;
}

SearcherPool::~SearcherPool() = default;

// Blocks without a time limit while every searcher is on loan. Searchers leave at the front and
// come back at the back, so they take turns.
std::unique_ptr<Searcher> SearcherPool::borrow() {
  std::unique_lock lock(mu_);
  ready_.wait(lock, [this] { return !pool_.empty(); });
  std::unique_ptr<Searcher> searcher = std::move(pool_.front());
  pool_.pop_front();
  // Counted under the same lock as the removal, so CloseTimeout never sees a searcher missing from
  // both the queue and the count.
  loanCount_.fetch_add(1);
  return searcher;
}

void SearcherPool::ReturnSearcher(std::unique_ptr<Searcher> searcher) {
  // Once closing has begun, a returned searcher is closed here instead of being queued for another
  // borrower.
  if (closing_.load()) {
    searcher->Close();
    searcher.reset();
    loanCount_.fetch_sub(1);
  } else {
    std::lock_guard lock(mu_);
    pool_.push_back(std::move(searcher));
    loanCount_.fetch_sub(1);  // with the push, so loans never exceed the pool's size
  }
  ready_.notify_all();
}

Result<std::string> SearcherPool::Search(std::string_view ip) {
  std::unique_ptr<Searcher> searcher = borrow();
  // Its destructor runs after the result has been built, on an exception too, so every borrowed
  // searcher goes back once its search is over.
  struct GiveBack {
    SearcherPool* pool;
    std::unique_ptr<Searcher>& searcher;
    ~GiveBack() { pool->ReturnSearcher(std::move(searcher)); }
  } give_back{this, searcher};
  return searcher->SearchBytes(ip);
}

void SearcherPool::CloseTimeout(std::chrono::milliseconds limit) {
  // Set before the queue is drained, so that searchers coming back later are not lent again.
  closing_.store(true);
  std::unique_lock lock(mu_);
  for (;;) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    if (!ready_.wait_until(lock, deadline, [this] { return !pool_.empty(); })) return;
    std::unique_ptr<Searcher> searcher = std::move(pool_.front());
    pool_.pop_front();
    searcher->Close();
    // With three idle searchers and none on loan, the third round empties the queue and returns
    // here without having waited.
    if (pool_.empty() && loanCount_.load() == 0) return;
  }
}

Result<std::unique_ptr<Ip2Region>> Ip2Region::New(const std::optional<Config>& v4,
                                                  const std::optional<Config>& v6) {
  std::unique_ptr<Ip2Region> service(new Ip2Region());
  // The references point into the new service, so the loop below fills its members directly and
  // treats both IP versions alike.
  struct Half {
    const std::optional<Config>& config;
    std::unique_ptr<SearcherPool>& pool;
    std::unique_ptr<Searcher>& in_mem;
    const char* in_mem_error;
    const char* pool_error;
  };
  Half halves[] = {
      {v4, service->v4Pool_, service->v4InMemSearcher_, "failed to create v4 in-memory searcher: ",
       "failed to create v4 searcher pool: "},
      {v6, service->v6Pool_, service->v6InMemSearcher_, "failed to create v6 in-memory searcher: ",
       "failed to create v6 in-memeory searcher pool: "},
  };
  for (Half& half : halves) {
    // An absent config leaves both pointers of that half null, which versionSearch answers with an
    // empty string.
    if (!half.config) continue;
    const Config& c = *half.config;
    if (c.cachePolicy == 2) {
      // The whole file is in memory, so no separate index is passed, and one searcher serves all
      // callers without a pool.
      auto searcher = Searcher::New(*c.ipVersion, c.xdbPath, nullptr, c.cBuffer);
      if (!searcher) return wrap(half.in_mem_error, searcher.error());
      half.in_mem = std::move(*searcher);
    } else {
      auto pool = SearcherPool::New(c);
      if (!pool) return wrap(half.pool_error, pool.error());  // the IPv4 half closes with service
      half.pool = std::move(*pool);
    }
  }
  return service;
}

Result<std::string> Ip2Region::Search(std::string_view text) {
  Result<std::string> ip = ParseIP(text);
  if (!ip) return Error(fmt::format("parse ip {}: {}", text, ip.error().message()));
  return SearchBytes(*ip);
}

// Takes the address as raw bytes: 4 for IPv4, 16 for IPv6.
Result<std::string> Ip2Region::SearchBytes(std::string_view ip) {
  if (ip.size() == 4) return versionSearch(v4Pool_.get(), v4InMemSearcher_.get(), ip);
  if (ip.size() == 16) return versionSearch(v6Pool_.get(), v6InMemSearcher_.get(), ip);
  return Error(fmt::format("invalid byte ip address with len={}", ip.size()));
}

Result<std::string> Ip2Region::versionSearch(SearcherPool* pool, const Searcher* in_mem,
                                             std::string_view ip) {
  if (in_mem) return in_mem->SearchBytes(ip);
  // A version that was not loaded is no error; LookupIPGeo turns the empty text into an empty
  // record.
  if (!pool) return std::string();
  return pool->Search(ip);
}

// Only pools are drained here; in-memory searchers go when the service is destroyed.
void Ip2Region::CloseTimeout(std::chrono::milliseconds limit) {
  if (v4Pool_) v4Pool_->CloseTimeout(limit);
  if (v6Pool_) v6Pool_->CloseTimeout(limit);
}

Result<std::unique_ptr<Ip2Region>> NewIp2RegionWithPath(const std::string& v4_path,
                                                        const std::string& v6_path) {
  std::optional<Config> v4, v6;
  if (!v4_path.empty()) {
    // Policy 1 keeps the vector index in memory but not the content, so both halves built here use
    // pools.
    Result<Config> c = newConfig(1, IPv4, v4_path, kDefaultSearchers);
    if (!c) return wrap("failed to create v4 config: ", c.error());
    v4 = std::move(*c);
  }
  if (!v6_path.empty()) {
    Result<Config> c = newConfig(1, IPv6, v6_path, kDefaultSearchers);
    // A bad IPv6 file fails the whole call, even if the IPv4 config was fine.
    if (!c) return wrap("failed to create v6 config: ", c.error());
    v6 = std::move(*c);
  }
  return Ip2Region::New(v4, v6);
}

}  // namespace nb::ipgeo
