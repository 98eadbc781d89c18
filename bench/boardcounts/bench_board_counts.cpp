// What a trash or a restore of one post costs the next view that shows the per-board post counts
// (the category pages and the thread's board card), at 20,000 and 200,000 live posts on 5
// boards. Each iteration trashes one older post and reads the counts as the next view does, then
// restores it and reads them again; only the two reads are timed.
//   moved:   the kept counts move by the post's board (what the site does)
//   counted: the same writes followed by a change the counts cannot follow (as every trash and
//            restore was noted before), so that each read counts every live post's board entry
// view_ms is the time of one read, rows_per_view the server's Handler_read_* rows per read (the
// whole server: run it alone), recounts the reads that counted every board's live posts. Run with NB_TEST_MYSQL_HOST/PORT/USER/PASSWORD set:
//   bench_board_counts --benchmark_min_time=2
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>

#include "core/app/app.h"
#include "core/db/database.h"
#include "core/i18n/i18n.h"
#include "core/web/clock.h"
#include "posts/counts/live_posts.h"
#include "posts/deletion/deletion.h"
#include "site/caches/public_caches.h"
#include "tests/support/test_db.h"

namespace {

constexpr int kBoards = 5;
constexpr int64_t kNewestSpan = 256;  // the newest ids every read counts afresh

void check(const nb::Error& error, const std::string& what) {
  if (!error) return;
  std::cerr << what << ": " << error.message() << "\n";
  std::exit(1);
}

// The one database of the process, seeded with `posts` live posts when asked for another count.
class Forum {
 public:
  static Forum& get() {
    static auto* forum = new Forum();
    return *forum;
  }

  void seed(int64_t posts) {
    if (posts == posts_) return;
    check(db_.Exec("DELETE FROM nb_posts"), "empty posts");
    for (int64_t from = 1; from <= posts; from += 50'000) {
      const int64_t to = std::min(posts, from + 49'999);
      check(db_.Exec("INSERT INTO nb_posts (id, user_id, board_id, title, body, status, "
                     "created_at) SELECT seq, 1, 1 + seq % " + std::to_string(kBoards) +
                     ", 'post', 'body', 1, 1700000000 FROM seq_" + std::to_string(from) + "_to_" +
                     std::to_string(to)),
            "seed posts");
    }
    check(db_.Exec("ANALYZE TABLE nb_posts"), "analyze");
    posts_ = posts;
    nb::InvalidateBoardPostCountCache();
  }

  // An older post: its board entry lies in the part the counts keep.
  int64_t olderPost(int64_t n) const { return 1 + (n * 7919) % (posts_ - kNewestSpan - 1); }

  nb::App& app() { return *app_; }

  int64_t rowsRead() {
    auto rows = db_.Query(
        "SELECT SUM(VARIABLE_VALUE) FROM information_schema.GLOBAL_STATUS WHERE VARIABLE_NAME IN "
        "('HANDLER_READ_FIRST', 'HANDLER_READ_KEY', 'HANDLER_READ_NEXT', 'HANDLER_READ_PREV', "
        "'HANDLER_READ_RND', 'HANDLER_READ_RND_NEXT')");
    if (!rows || rows->empty()) return 0;
    return nb::AsInt64(rows->front().begin().value());
  }

 private:
  Forum() {
    if (!db_.ready()) std::exit(2);
    check(db_.RunSQLFile(std::string(NB_SOURCE_DIR) + "/install/database.sql"), "schema");
    check(db_.Init("nb_"), "open");
    check(db_.Exec("INSERT INTO nb_boards (slug, name, status) SELECT CONCAT('b', seq), "
                   "CONCAT('Board ', seq), 1 FROM seq_2_to_" + std::to_string(kBoards)),
          "boards");
    check(db_.Exec("INSERT INTO nb_users (id, username, display_name, profile_slug, status) "
                   "VALUES (1, 'writer', 'Writer', 'writer', 1)"),
          "member");
    app_ = std::make_unique<nb::App>(std::make_shared<nb::Config>());
  }

  nb::testing::TestDatabase db_;
  std::unique_ptr<nb::App> app_;
  int64_t posts_ = 0;
};

void BM_ViewAfterTrashOrRestore(benchmark::State& state) {
  Forum& forum = Forum::get();
  forum.seed(state.range(0));
  const bool counted_again = state.range(1) == 1;
  // Counted afresh outside the timing, on a clock that stands still for the run: the counts are
  // also counted again every 45 s whatever changes, a cost of its own that a run (its writes
  // take longer than its reads) would otherwise spread over some of its views.
  const auto frozen = std::chrono::steady_clock::now();
  nb::setSteadyClockForTesting([frozen] { return frozen; });
  nb::InvalidateBoardPostCountCache();
  nb::cachedBoardPostCounts(0);
  int64_t views = 0;
  int64_t rows = 0;
  double view_seconds = 0;
  int64_t recounts = 0;
  nb::StatementObserverScope watch([&recounts](const std::string& sql, const nb::Args&) {
    if (sql.find("SELECT COUNT(*) FROM nb_posts p") != std::string::npos) ++recounts;
  });
  auto view = [&] {
    const int64_t before = forum.rowsRead();
    const auto started = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(nb::cachedBoardPostCounts(0));
    view_seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    rows += forum.rowsRead() - before;
    ++views;
  };
  int64_t n = 0;
  for (auto _ : state) {
    const int64_t post = forum.olderPost(++n);
    state.PauseTiming();
    if (!nb::trashPost(forum.app(), post, nb::TrashedBy::kConsole).ok()) std::exit(1);
    if (counted_again) nb::noteLivePostsChanged(0);
    state.ResumeTiming();
    view();
    state.PauseTiming();
    if (!nb::restoreTrashedPost(post).ok()) std::exit(1);
    if (counted_again) nb::noteLivePostsChanged(0);
    state.ResumeTiming();
    view();
  }
  nb::setSteadyClockForTesting(nullptr);
  state.counters["view_ms"] = view_seconds * 1e3 / static_cast<double>(views);
  state.counters["recounts"] = static_cast<double>(recounts);
  // Less the statistics query's own rows, measured with no view between two of them.
  const int64_t before = forum.rowsRead();
  const int64_t own = forum.rowsRead() - before;
  state.counters["rows_per_view"] =
      static_cast<double>(rows - own * views) / static_cast<double>(views);
}

BENCHMARK(BM_ViewAfterTrashOrRestore)
    ->ArgNames({"posts", "counted"})
    ->Args({20'000, 0})
    ->Args({200'000, 0})
    ->Args({20'000, 1})
    ->Args({200'000, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  nb::InitI18n(std::string(NB_SOURCE_DIR) + "/language", "en");
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
