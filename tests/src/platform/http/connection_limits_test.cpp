#include "platform/http/connection_limits.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <tuple>
#include <vector>

namespace nb::http {
namespace {

using std::chrono::milliseconds;

enum class Waits { kNothing, kIdle, kHead, kAnswer };

struct Held {
  std::string name;
  std::string network;
  Waits waits;
  int age_ms = 0;      // how long it has waited
  int extra = 0;       // files it holds open
};

// A table with a clock of its own and connections that note when they are asked to close.
class Table {
 public:
  explicit Table(size_t places, size_t per_client = 0)
      : limits_(optionsFor(places, per_client), [this] { return now_; }) {}

  ConnectionLimits::Slot& add(const Held& held) {
    entries_.push_back(std::make_unique<Entry>());
    Entry& entry = *entries_.back();
    entry.name = held.name;
    limits_.enlist(entry.slot, held.network, [this, &entry] { closed_.push_back(entry.name); });
    for (int i = 0; i < held.extra; ++i) EXPECT_TRUE(limits_.holdExtraPlace(entry.slot));
    mark(entry.slot, held.waits);
    return entry.slot;
  }

  void mark(ConnectionLimits::Slot& slot, Waits waits) {
    switch (waits) {
      case Waits::kNothing:
        limits_.markBusy(slot);
        break;
      case Waits::kIdle:
        limits_.markIdle(slot);
        break;
      case Waits::kHead:
        limits_.markHeadWaiting(slot);
        break;
      case Waits::kAnswer:
        limits_.markAnswerWaiting(slot);
        break;
    }
  }

  // Adds the connections, the longest waiting first, each at the time its wait began.
  void fill(std::vector<Held> held) {
    std::stable_sort(held.begin(), held.end(),
                     [](const Held& a, const Held& b) { return a.age_ms > b.age_ms; });
    const uint64_t start = now_;
    for (const Held& one : held) {
      now_ = start - static_cast<uint64_t>(milliseconds(one.age_ms).count()) * 1000000;
      add(one);
    }
    now_ = start;
  }

  ConnectionLimits::Slot& slot(const std::string& name) {
    for (auto& entry : entries_) {
      if (entry->name == name) return entry->slot;
    }
    ADD_FAILURE() << "no connection " << name;
    return entries_.front()->slot;
  }

  void pass(milliseconds time) { now_ += static_cast<uint64_t>(time.count()) * 1000000; }
  void tick() { ++now_; }  // every change at a time of its own
  uint64_t now() const { return now_; }
  std::string pick() {
    closed_.clear();
    if (!limits_.makeRoom()) return "";
    return closed_.empty() ? "?" : closed_.front();
  }
  ConnectionLimits& limits() { return limits_; }
  std::string lastClosed() const { return closed_.empty() ? "" : closed_.back(); }

 private:
  static ServerOptions optionsFor(size_t places, size_t per_client) {
    ServerOptions options;
    options.max_connections = places;
    options.max_connections_per_client = per_client;
    return options;
  }
  struct Entry {
    std::string name;
    ConnectionLimits::Slot slot;
  };

  uint64_t now_ = 1000ull * 1000 * 1000 * 1000;
  std::vector<std::unique_ptr<Entry>> entries_;
  std::vector<std::string> closed_;
  ConnectionLimits limits_;  // goes first: its slots need no delisting then
};

struct Case {
  std::string name;
  std::vector<Held> held;
  std::string closed;  // "" for none
};

// Whom the table closes to make room. Ages in ms; an idle connection and a head ripen at
// 1,000 ms, an answer its client reads nothing of at 5,000 ms.
TEST(ConnectionLimitsChoice, ClosesWhatTheRulesSay) {
  const std::vector<Case> cases = {
      {"the network holding most places loses, its oldest first",
       {{"a1", "A", Waits::kIdle, 2000}, {"a2", "A", Waits::kIdle, 3000},
        {"a3", "A", Waits::kIdle, 1500}, {"b1", "B", Waits::kIdle, 9000}},
       "a2"},
      {"busy connections count for their network though never closed",
       {{"a1", "A", Waits::kNothing, 0}, {"a2", "A", Waits::kNothing, 0},
        {"a3", "A", Waits::kHead, 1500}, {"b1", "B", Waits::kHead, 9000},
        {"b2", "B", Waits::kHead, 8000}},
       "a3"},
      {"within a network an idle connection goes before an older head",
       {{"a1", "A", Waits::kHead, 9000}, {"a2", "A", Waits::kIdle, 1200}},
       "a2"},
      {"idle for less than a second is spared",
       {{"a1", "A", Waits::kIdle, 900}, {"a2", "A", Waits::kHead, 1100}},
       "a2"},
      {"equal networks: idle before head",
       {{"a1", "A", Waits::kHead, 5000}, {"b1", "B", Waits::kIdle, 1100}},
       "b1"},
      {"equal networks: the older head",
       {{"a1", "A", Waits::kHead, 2000}, {"b1", "B", Waits::kHead, 3000}},
       "b1"},
      {"nothing is closed while everyone is served",
       {{"a1", "A", Waits::kNothing, 0}, {"a2", "A", Waits::kIdle, 300}},
       ""},
      {"a young head goes only when no older head and no idle one can",
       {{"a1", "A", Waits::kHead, 300}, {"a2", "A", Waits::kHead, 500},
        {"a3", "A", Waits::kHead, 200}, {"b1", "B", Waits::kHead, 1300}},
       "b1"},
      {"young heads alone: the network holding most places, its oldest",
       {{"a1", "A", Waits::kHead, 300}, {"a2", "A", Waits::kHead, 500},
        {"b1", "B", Waits::kHead, 900}, {"c1", "C", Waits::kIdle, 500}},
       "a2"},
      {"an answer nobody reads for five seconds goes like a head",
       {{"a1", "A", Waits::kAnswer, 6000}, {"b1", "B", Waits::kAnswer, 4000}},
       "a1"},
      {"an answer read a moment ago is spared, young heads too if anything else can go",
       {{"a1", "A", Waits::kAnswer, 4900}, {"a2", "A", Waits::kHead, 100}},
       "a2"},
      {"an answer's file counts as a place of its network",
       {{"a1", "A", Waits::kAnswer, 6000, 1}, {"b1", "B", Waits::kIdle, 1100}},
       "a1"},
      {"without its file the same answer ties and the idle one goes",
       {{"a1", "A", Waits::kAnswer, 6000}, {"b1", "B", Waits::kIdle, 1100}},
       "b1"},
      {"within a network the oldest of heads and answers",
       {{"a1", "A", Waits::kAnswer, 6000}, {"a2", "A", Waits::kHead, 7000}},
       "a2"},
  };
  for (const Case& c : cases) {
    Table table(100);
    table.fill(c.held);
    EXPECT_EQ(table.pick(), c.closed) << c.name;
  }
}

// A connection picked to close is closed only if it still waits as it did: one that woke up
// meanwhile counts again and is not picked twice; picks go on down the order.
TEST(ConnectionLimitsChoice, APickedConnectionThatWokeUpStaysAndCountsAgain) {
  Table table(100);
  auto& a1 = table.add({"a1", "A", Waits::kIdle});
  table.add({"a2", "A", Waits::kHead});
  table.add({"b1", "B", Waits::kHead});
  table.pass(milliseconds(1500));
  EXPECT_EQ(table.pick(), "a1");
  table.mark(a1, Waits::kNothing);  // its next request came before it was closed
  EXPECT_FALSE(table.limits().closing(a1));
  EXPECT_EQ(table.pick(), "a2");  // A holds two places again, a1 busy
  EXPECT_EQ(table.pick(), "b1");
  EXPECT_EQ(table.pick(), "");

  Table unchanged(100);
  auto& idle = unchanged.add({"idle", "A", Waits::kIdle});
  unchanged.pass(milliseconds(1500));
  EXPECT_EQ(unchanged.pick(), "idle");
  EXPECT_TRUE(unchanged.limits().closing(idle));
  EXPECT_EQ(unchanged.pick(), "");
}

// A head moving to the network its proxy names counts there and keeps its age (a proxy's
// client cannot keep its head young by naming another client). A place for a file at the cap
// is made as for a newcomer, or refused when nothing can go.
TEST(ConnectionLimitsChoice, MovedHeadsAndExtraPlacesCountWhereTheyBelong) {
  Table table(100);
  table.fill({{"p1", "proxy", Waits::kHead, 2000},
              {"p2", "proxy", Waits::kHead, 1200},
              {"b1", "B", Waits::kHead, 3000}});
  table.limits().moveTo(table.slot("p1"), "C");
  EXPECT_EQ(table.pick(), "b1");  // every network one place now: the oldest head
  EXPECT_EQ(table.pick(), "p1");
  EXPECT_EQ(table.pick(), "p2");

  Table full(2);
  auto& reader = full.add({"reader", "A", Waits::kNothing});
  full.add({"stalled", "B", Waits::kAnswer, 0, 1});  // B: three places
  full.add({"other", "B", Waits::kNothing});
  auto a = full.limits().admit(boost::asio::ip::make_address("127.0.0.1"));  // with the file:
  ASSERT_TRUE(a);                                                              // both places
  EXPECT_FALSE(full.limits().holdExtraPlace(reader));  // the answer was read a moment ago
  EXPECT_FALSE(full.limits().admit(boost::asio::ip::make_address("127.0.0.3")));
  full.pass(milliseconds(5100));
  EXPECT_TRUE(full.limits().holdExtraPlace(reader));  // the stalled answer makes room
  EXPECT_EQ(full.limits().openCount(), 3u);           // until it has closed
  full.limits().dropExtraPlace(reader);
  EXPECT_EQ(full.limits().openCount(), 2u);
}

// A newcomer closes a head or an answer only of a network that will still hold more places
// than its own; an idle connection of any.
TEST(ConnectionLimitsChoice, NetworksThatFillTheTableDoNotCloseEachOthersRequests) {
  const auto admit = [](Table& table, const char* peer) {
    return table.limits().admit(boost::asio::ip::make_address(peer));
  };
  Table table(4, 128);
  std::vector<ConnectionLimits::Ticket> tickets;
  for (int i = 0; i < 4; ++i) tickets.push_back(std::move(*admit(table, "10.0.0.9")));
  table.fill({{"a1", "10.0.0.1", Waits::kHead, 3000}, {"a2", "10.0.0.1", Waits::kHead, 2000},
              {"b1", "10.0.0.2", Waits::kHead, 4000}, {"b2", "10.0.0.2", Waits::kNothing}});
  EXPECT_FALSE(admit(table, "10.0.0.2"));  // b holds two places, as many as a
  EXPECT_TRUE(admit(table, "10.0.0.3"));   // a newcomer's network holds none: b1 goes
  EXPECT_EQ(table.lastClosed(), "b1");
  table.add({"c_idle", "10.0.0.4", Waits::kIdle});
  table.pass(milliseconds(1100));
  EXPECT_TRUE(admit(table, "10.0.0.1"));  // not a's heads: the idle one
  EXPECT_EQ(table.lastClosed(), "c_idle");

  // Networks of one place each: a newcomer from one of them waits; one holding none does not.
  Table single(1, 128);
  auto held = admit(single, "10.0.0.9");
  single.fill({{"lone", "10.0.0.5", Waits::kHead, 2000}, {"other", "10.0.0.6", Waits::kNothing}});
  EXPECT_FALSE(admit(single, "10.0.0.6"));
  EXPECT_TRUE(admit(single, "10.0.0.7"));
  EXPECT_EQ(single.lastClosed(), "lone");
}

// Random comings and goings checked against the rules worked out by looking at every
// connection: the kept order never drifts from them.
TEST(ConnectionLimitsChoice, KeptOrderAgreesWithAWalkOfEveryConnection) {
  struct Model {
    bool listed = false;
    std::string network;
    Waits waits = Waits::kNothing;
    uint64_t since = 0;
    int extra = 0;
  };
  constexpr int kSlots = 60;
  constexpr uint64_t kSecond = 1000000000ull;
  std::mt19937 random(6811);
  Table table(1000);
  std::vector<std::unique_ptr<ConnectionLimits::Slot>> slots(kSlots);
  std::vector<Model> model(kSlots);
  int picked = -1;
  // The one to close by the rules: ripe before young heads, then the most places, idle first,
  // the longest waiting.
  auto expected = [&] {
    std::map<std::string, size_t> places;
    for (const Model& m : model) {
      if (m.listed) places[m.network] += 1 + static_cast<size_t>(m.extra);
    }
    int best = -1;
    std::tuple<bool, size_t, bool, int64_t> best_key;
    for (int i = 0; i < kSlots; ++i) {
      const Model& m = model[i];
      if (!m.listed || m.waits == Waits::kNothing) continue;
      const uint64_t ripening = m.waits == Waits::kAnswer ? 5 * kSecond : kSecond;
      const bool ripe = table.now() - m.since >= ripening;
      if (!ripe && m.waits != Waits::kHead) continue;
      const auto key = std::make_tuple(ripe, places[m.network], ripe && m.waits == Waits::kIdle,
                                       -static_cast<int64_t>(m.since));
      if (best < 0 || key > best_key) {
        best = i;
        best_key = key;
      }
    }
    return best;
  };
  for (int step = 0; step < 30000; ++step) {
    table.tick();
    const int i = static_cast<int>(random() % kSlots);
    Model& m = model[i];
    const int what = static_cast<int>(random() % 10);
    ConnectionLimits& limits = table.limits();
    if (!m.listed) {
      m = Model{true, "n" + std::to_string(random() % 6), Waits::kNothing, 0, 0};
      slots[i] = std::make_unique<ConnectionLimits::Slot>();
      limits.enlist(*slots[i], m.network, [&picked, i] { picked = i; });
    } else if (what < 5) {
      const Waits waits = static_cast<Waits>(random() % 4);
      if (waits != Waits::kNothing || m.waits != Waits::kNothing) m.since = table.now();
      m.waits = waits;
      table.mark(*slots[i], waits);
    } else if (what == 5) {
      limits.delist(*slots[i]);
      m.listed = false;
    } else if (what == 6 && m.extra < 2) {
      ASSERT_TRUE(limits.holdExtraPlace(*slots[i]));
      ++m.extra;
    } else if (what == 6) {
      limits.dropExtraPlace(*slots[i]);
      --m.extra;
    } else if (what == 7) {
      table.pass(milliseconds(random() % 1500));
    } else {
      // Whom the table picks is closed, or has woken up meanwhile and stays.
      const int want = expected();
      picked = -1;
      ASSERT_EQ(limits.makeRoom(), want >= 0) << "step " << step;
      ASSERT_EQ(picked, want) << "step " << step;
      if (want < 0) continue;
      if (random() % 2 == 0) {
        ASSERT_TRUE(limits.closing(*slots[want]));
        limits.delist(*slots[want]);
        model[want].listed = false;
      } else {
        table.mark(*slots[want], Waits::kNothing);
        model[want].waits = Waits::kNothing;
        ASSERT_FALSE(limits.closing(*slots[want]));
      }
    }
  }
}

}  // namespace
}  // namespace nb::http
