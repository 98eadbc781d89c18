// Store::FromRequest for member sessions already in memory: one map look-up under the store's
// lock and no database statement, measured on one thread and on sixteen.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "core/session/session_store.h"

namespace {

constexpr int kSessions = 10000;

struct Fixture {
  Fixture() {
    // The database back end with no database: a lookup that reached it would fail over to
    // memory, so the figure is only honest because memory hits never call it.
    store.SetPersister(nb::dbSessionPersister());
    for (int i = 0; i < kSessions; ++i) {
      nb::http::Response res;
      nb::SessionPtr s = store.Issue(res, nullptr, "user", i + 1, "member", false);
      auto req = std::make_unique<nb::http::Request>();
      req->headers.add("Cookie", "nb_lang=en; nb_user_sid=" + s->ID + "; theme=dark");
      requests.push_back(std::move(req));
    }
  }
  nb::Store store;
  std::vector<std::unique_ptr<nb::http::Request>> requests;
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_FromRequestInMemory(benchmark::State& state) {
  Fixture& f = fixture();
  size_t i = static_cast<size_t>(state.thread_index()) * 7919;
  for (auto _ : state) {
    nb::SessionPtr s = f.store.FromRequest(*f.requests[i % kSessions], "user");
    if (!s) state.SkipWithError("session not found");
    benchmark::DoNotOptimize(s);
    ++i;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FromRequestInMemory)->Threads(1)->Threads(16)->UseRealTime();

}  // namespace
