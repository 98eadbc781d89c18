// IP-region lookups per second on one core, with the whole database file in memory (one
// searcher over the content) and with the vector index cached and records read from the file.
//   bench_ipgeo [--benchmark_...]   (NB_IPGEO_FIXTURES names the folder of the xdb files;
//                                    default: the shared fixtures next to the checkout)
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "ipgeo/pool.h"
#include "ipgeo/xdb.h"

namespace {

using namespace nb::ipgeo;

std::string fixture(const char* name) {
  const char* dir = std::getenv("NB_IPGEO_FIXTURES");
  return std::string(dir && *dir ? dir : "/work/shared/fixtures/ipgeo") + "/" + name;
}

std::vector<std::string> randomAddresses(int bytes, size_t count) {
  std::mt19937_64 rng(42);
  std::vector<std::string> out(count, std::string(static_cast<size_t>(bytes), '\0'));
  for (std::string& ip : out) {
    for (char& c : ip) c = static_cast<char>(rng());
    if (bytes == 16) {
      // Mostly addresses inside the file's populated cells (2001::/16, 3000::/4, ...).
      const uint8_t firsts[] = {0x20, 0x26, 0x30, 0x3a, 0xfc, 0xfe};
      ip[0] = static_cast<char>(firsts[rng() % 6]);
    }
  }
  return out;
}

void searchBench(benchmark::State& state, const char* file, const Version& version, int policy) {
  auto config = newConfig(policy, version, fixture(file), 1);
  if (!config) {
    state.SkipWithError(config.error().message().c_str());
    return;
  }
  auto searcher = Searcher::New(version, config->xdbPath, config->vIndex, config->cBuffer);
  const std::vector<std::string> ips = randomAddresses(version.Bytes, 1 << 16);
  size_t i = 0;
  for (auto _ : state) {
    auto region = (*searcher)->SearchBytes(ips[i++ & 0xFFFF]);
    benchmark::DoNotOptimize(region);
  }
  state.SetItemsProcessed(state.iterations());
}

void textSearchBench(benchmark::State& state) {
  auto config = newConfig(2, IPv4, fixture("ip2region_v4_struct3.xdb"), 1);
  if (!config) {
    state.SkipWithError(config.error().message().c_str());
    return;
  }
  auto searcher = Searcher::New(IPv4, config->xdbPath, nullptr, config->cBuffer);
  std::vector<std::string> texts;
  for (const std::string& ip : randomAddresses(4, 1 << 12)) {
    texts.push_back(std::to_string(static_cast<uint8_t>(ip[0])) + "." +
                    std::to_string(static_cast<uint8_t>(ip[1])) + "." +
                    std::to_string(static_cast<uint8_t>(ip[2])) + "." +
                    std::to_string(static_cast<uint8_t>(ip[3])));
  }
  size_t i = 0;
  for (auto _ : state) {
    auto region = (*searcher)->Search(texts[i++ & 0xFFF]);
    benchmark::DoNotOptimize(region);
  }
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK_CAPTURE(searchBench, v4_in_memory, "ip2region_v4_struct3.xdb", IPv4, 2);
BENCHMARK_CAPTURE(searchBench, v6_in_memory, "ip2region_v6.xdb", IPv6, 2);
BENCHMARK_CAPTURE(searchBench, v4_vector_index_file, "ip2region_v4_struct3.xdb", IPv4, 1);
BENCHMARK_CAPTURE(searchBench, v6_vector_index_file, "ip2region_v6.xdb", IPv6, 1);
BENCHMARK(textSearchBench)->Name("v4_in_memory_from_text");

}  // namespace
