#include "platform/http/connection_limits.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <tuple>
#include <vector>

namespace nb::http {
namespace {

using std::chrono::milliseconds;

// kIdle: a keep-alive connection between requests; kFresh: one that has sent nothing yet;
// kClosing: one that has given its last answer and waits for its client to close.
enum class Waits { kNothing, kIdle, kHead, kAnswer, kBody, kFresh, kClosing };

struct Held {
  std::string name;
  std::string network;
  Waits waits;
  int age_ms = 0;      // how long it has waited
  int extra = 0;       // files it holds open
  uint64_t body_bytes = 0;  // of a body: how much of it has come
  bool read = false;        // of an answer: its client takes 20 KB of it meanwhile
};

// A table with a clock of its own and connections that note when they are asked to close.
class Table {
 public:
  explicit Table(size_t places, size_t per_client = 0, size_t overflow = 16)
      : limits_(optionsFor(places, per_client, overflow), [this] { return now_; }) {}

  ConnectionLimits::Slot& add(const Held& held) {
    entries_.push_back(std::make_unique<Entry>());
    Entry& entry = *entries_.back();
    entry.name = held.name;
    if (held.read) entry.pair = std::make_unique<SocketPair>();
    limits_.enlist(entry.slot, held.network, [this, &entry] { onClosed(entry); },
                   entry.pair ? entry.pair->server : -1);
    for (int i = 0; i < held.extra; ++i) EXPECT_TRUE(limits_.holdExtraPlace(entry.slot));
    if (held.waits != Waits::kFresh) limits_.markBusy(entry.slot);  // its first request
    mark(entry.slot, held.waits);
    ConnectionLimits::noteBodyBytes(entry.slot, held.body_bytes);
    if (entry.pair) entry.pair->clientReads(20 * 1024);
    return entry.slot;
  }

  // A connection admitted with `ticket`, its request not served yet.
  ConnectionLimits::Slot& addAdmitted(const std::string& name, const std::string& network,
                                      const ConnectionLimits::Ticket& ticket) {
    entries_.push_back(std::make_unique<Entry>());
    Entry& entry = *entries_.back();
    entry.name = name;
    limits_.enlist(entry.slot, network, [this, &entry] { onClosed(entry); }, -1, &ticket);
    limits_.markHeadWaiting(entry.slot);
    return entry.slot;
  }

  void mark(ConnectionLimits::Slot& slot, Waits waits) {
    switch (waits) {
      case Waits::kNothing:
        limits_.markBusy(slot);
        break;
      case Waits::kIdle:
      case Waits::kFresh:
        limits_.markIdle(slot);
        break;
      case Waits::kHead:
        limits_.markHeadWaiting(slot);
        break;
      case Waits::kAnswer:
        limits_.markAnswerWaiting(slot);
        break;
      case Waits::kBody:
        limits_.markBodyWaiting(slot);
        break;
      case Waits::kClosing:
        limits_.markClosing(slot);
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
  // Connections asked to close end at once (their closing is no longer in flight), unless a
  // test ends them itself.
  void endClosingsAtOnce(bool at_once) { end_at_once_ = at_once; }
  void end(const std::string& name) { limits_.delist(slot(name)); }

 private:
  static ServerOptions optionsFor(size_t places, size_t per_client, size_t overflow) {
    ServerOptions options;
    options.max_connections = places;
    options.max_overflow_connections = overflow;
    options.max_connections_per_client = per_client;
    return options;
  }
  // An answer's socket with 64 KB in it that its client has not taken yet.
  struct SocketPair {
    int server = -1;
    int client = -1;
    SocketPair() {
      int ends[2];
      EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, ends), 0);
      server = ends[0];
      client = ends[1];
      const std::string piece(4096, 'x');  // each its own buffer, given back once taken
      for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(::write(server, piece.data(), piece.size()), static_cast<ssize_t>(piece.size()));
      }
    }
    ~SocketPair() {
      ::close(server);
      ::close(client);
    }
    void clientReads(size_t bytes) {
      std::string into(bytes, '\0');
      EXPECT_EQ(::read(client, into.data(), bytes), static_cast<ssize_t>(bytes));
    }
  };
  struct Entry {
    std::string name;
    std::unique_ptr<SocketPair> pair;
    ConnectionLimits::Slot slot;
  };
  void onClosed(Entry& entry) {
    closed_.push_back(entry.name);
    if (end_at_once_) limits_.delist(entry.slot);
  }

  uint64_t now_ = 1000ull * 1000 * 1000 * 1000;
  std::vector<std::unique_ptr<Entry>> entries_;
  std::vector<std::string> closed_;
  bool end_at_once_ = true;
  ConnectionLimits limits_;  // goes first: its slots need no delisting then
};

struct Case {
  std::string name;
  std::vector<Held> held;
  std::string closed;  // "" for none
};

// Whom the table closes to make room. Ages in ms; an idle connection, a head and a body ripen
// at 1,000 ms, an answer its client reads nothing of at 5,000 ms.
TEST(ConnectionLimitsChoice, ClosesWhatTheRulesSay) {
  const std::vector<Case> cases = {
      {"the network holding most places loses, its oldest first",
       {{"a1", "A", Waits::kIdle, 2000}, {"a2", "A", Waits::kIdle, 3000},
        {"a3", "A", Waits::kIdle, 1500}, {"b1", "B", Waits::kIdle, 9000}},
       "a2"},
      {"connections being served do not make their network heavy",
       {{"a1", "A", Waits::kNothing, 0}, {"a2", "A", Waits::kNothing, 0},
        {"a3", "A", Waits::kHead, 1500}, {"b1", "B", Waits::kHead, 9000},
        {"b2", "B", Waits::kHead, 8000}},
       "b1"},
      {"among networks holding as many heads, the one serving fewer goes first",
       {{"a1", "A", Waits::kNothing, 0}, {"a2", "A", Waits::kIdle, 300},
        {"a3", "A", Waits::kHead, 9000}, {"b1", "B", Waits::kHead, 1500}},
       "b1"},
      {"a head goes before an idle connection",
       {{"a1", "A", Waits::kHead, 1100}, {"a2", "A", Waits::kIdle, 9000}},
       "a1"},
      {"a head of a small network goes before idle ones of a large one",
       {{"a1", "A", Waits::kIdle, 5000}, {"a2", "A", Waits::kIdle, 5000},
        {"b1", "B", Waits::kHead, 1100}},
       "b1"},
      {"idle for less than a second is spared",
       {{"a1", "A", Waits::kIdle, 900}, {"a2", "A", Waits::kHead, 1100}},
       "a2"},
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
      {"young heads alone: the network holding most heads, its oldest",
       {{"a1", "A", Waits::kHead, 300}, {"a2", "A", Waits::kHead, 500},
        {"b1", "B", Waits::kHead, 900}, {"c1", "C", Waits::kIdle, 500}},
       "a2"},
      {"an answer nobody reads for five seconds goes like a head",
       {{"a1", "A", Waits::kAnswer, 6000}, {"b1", "B", Waits::kAnswer, 4000}},
       "a1"},
      {"an answer read a moment ago is spared, young heads too if anything else can go",
       {{"a1", "A", Waits::kAnswer, 4900}, {"a2", "A", Waits::kHead, 100}},
       "a2"},
      {"a body in its first second is spared, a young head is not",
       {{"a1", "A", Waits::kBody, 900}, {"a2", "A", Waits::kHead, 100}},
       "a2"},
      {"a body that has brought nothing a second after its head goes like a head",
       {{"a1", "A", Waits::kIdle, 9000}, {"b1", "B", Waits::kBody, 1100}},
       "b1"},
      {"a body below the floor goes, one at the floor does work",
       {{"a1", "A", Waits::kBody, 10000, 0, 10 * 1024}, {"a2", "A", Waits::kBody, 2000, 0, 2000},
        {"b1", "B", Waits::kIdle, 9000}},
       "a2"},
      {"a moving body stays, the keep-alive goes",
       {{"a1", "A", Waits::kBody, 10000, 0, 10 * 1024}, {"b1", "B", Waits::kIdle, 9000}},
       "b1"},
      {"a body is spared its first second, whatever it has brought",
       {{"a1", "A", Waits::kBody, 900}},
       ""},
      {"a connection that has sent nothing goes like a head, before a keep-alive",
       {{"a1", "A", Waits::kIdle, 9000}, {"b1", "B", Waits::kFresh, 1100}},
       "b1"},
      {"unused connections and heads: the network serving fewest, then the oldest",
       {{"a1", "A", Waits::kFresh, 1100}, {"a2", "A", Waits::kNothing},
        {"b1", "B", Waits::kHead, 5000}, {"c1", "C", Waits::kFresh, 6000}},
       "c1"},
      {"unused connections weigh as heads",
       {{"a1", "A", Waits::kFresh, 1100}, {"a2", "A", Waits::kFresh, 1200},
        {"b1", "B", Waits::kHead, 5000}},
       "a2"},
      {"a connection that has sent nothing goes from its first moment, like a young head",
       {{"a1", "A", Waits::kFresh, 10}, {"a2", "A", Waits::kFresh, 5},
        {"b1", "B", Waits::kIdle, 500}},
       "a1"},
      {"for no newcomer in particular, a network's only connection keeps its first moment",
       {{"a1", "A", Waits::kFresh, 10}, {"b1", "B", Waits::kIdle, 500}},
       ""},
      {"an answer nobody reads goes before an idle connection",
       {{"a1", "A", Waits::kAnswer, 6000}, {"b1", "B", Waits::kIdle, 9000}},
       "a1"},
      {"an answer's file does not make its network heavier",
       {{"a1", "A", Waits::kAnswer, 6000, 1}, {"b1", "B", Waits::kHead, 9000}},
       "b1"},
      {"without its file the older head goes",
       {{"a1", "A", Waits::kAnswer, 6000}, {"b1", "B", Waits::kHead, 9000}},
       "b1"},
      {"a connection lingering after its last answer goes at once, like a head",
       {{"a1", "A", Waits::kIdle, 9000}, {"a2", "A", Waits::kHead, 300},
        {"b1", "B", Waits::kClosing, 0}},
       "b1"},
      {"lingering ones and heads: the network holding most of them, then the oldest",
       {{"a1", "A", Waits::kClosing, 0}, {"a2", "A", Waits::kClosing, 10},
        {"b1", "B", Waits::kHead, 5000}},
       "a2"},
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

// A pick holds: the connection picked closes whatever it does meanwhile, and is not picked
// twice. A keep-alive whose client's next request began to come after the pick answers it
// first; anything else closes at once.
TEST(ConnectionLimitsChoice, APickedConnectionClosesWhateverItDoesMeanwhile) {
  Table table(100);
  table.endClosingsAtOnce(false);
  auto& keep_alive = table.add({"a1", "A", Waits::kIdle});
  auto& head = table.add({"a2", "A", Waits::kHead});
  table.add({"a3", "A", Waits::kHead});
  table.add({"b1", "B", Waits::kHead});
  table.pass(milliseconds(1500));
  EXPECT_EQ(table.pick(), "b1");  // all of B does no work, two of A's three
  EXPECT_EQ(table.pick(), "a2");
  table.mark(head, Waits::kNothing);  // its head came whole before it was closed
  EXPECT_TRUE(table.limits().closesAtOnce(head));
  EXPECT_EQ(table.pick(), "a3");
  EXPECT_EQ(table.pick(), "a1");
  EXPECT_EQ(table.pick(), "") << "every connection is closing already";
  table.mark(keep_alive, Waits::kHead);  // its next request began to come
  EXPECT_FALSE(table.limits().closesAtOnce(keep_alive)) << "answered, then closed";
  table.mark(keep_alive, Waits::kIdle);
  EXPECT_EQ(table.pick(), "") << "still closing: not counted again";

  Table unchanged(100);
  auto& idle = unchanged.add({"idle", "A", Waits::kIdle});
  unchanged.pass(milliseconds(1500));
  EXPECT_EQ(unchanged.pick(), "idle");
  EXPECT_TRUE(unchanged.limits().closesAtOnce(idle));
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
  full.endClosingsAtOnce(false);
  auto& reader = full.add({"reader", "A", Waits::kNothing});
  full.add({"stalled", "B", Waits::kAnswer, 0, 1});  // B: three places
  full.add({"other", "B", Waits::kNothing});
  auto a = full.limits().admit(boost::asio::ip::make_address("127.0.0.1"));  // with the file:
  ASSERT_TRUE(a);                                                              // both places
  EXPECT_FALSE(full.limits().holdExtraPlace(reader));  // the answer was read a moment ago
  full.pass(milliseconds(5100));
  EXPECT_TRUE(full.limits().holdExtraPlace(reader));  // the stalled answer makes room
  EXPECT_EQ(full.limits().openCount(), 3u);           // until it has closed
  full.limits().dropExtraPlace(reader);
  EXPECT_EQ(full.limits().openCount(), 2u);
}

// Every place of the table left taken by tickets, so that each admission has to make room.
std::vector<ConnectionLimits::Ticket> fillWithTickets(Table& table, size_t places) {
  std::vector<ConnectionLimits::Ticket> tickets;
  while (table.limits().openCount() < places) {
    auto ticket = table.limits().admit(boost::asio::ip::make_address("10.255.255.255"));
    if (ticket) tickets.push_back(std::move(*ticket));
  }
  EXPECT_EQ(table.limits().openCount(), places);
  return tickets;
}

std::optional<ConnectionLimits::Ticket> admit(Table& table, const char* peer) {
  return table.limits().admit(boost::asio::ip::make_address(peer));
}

// Networks of two creeping heads each shield nobody's heads: a browser's six connections each
// close one, and a network that lost one is not held back for it.
TEST(ConnectionLimitsChoice, ManySmallNetworksDoNotShieldEachOthersHeads) {
  Table table(20, 128);
  std::vector<Held> flood;
  for (int n = 0; n < 10; ++n) {
    const std::string network = "10.0.0." + std::to_string(n);
    flood.push_back({network + "/1", network, Waits::kHead, 3000 + n * 10});
    flood.push_back({network + "/2", network, Waits::kHead, 2000 + n * 10});
  }
  table.fill(flood);
  auto tickets = fillWithTickets(table, 20);
  std::vector<std::string> closed;
  for (int i = 0; i < 6; ++i) {
    auto browser = admit(table, "10.1.0.1");
    ASSERT_TRUE(browser) << "connection " << i + 1;
    closed.push_back(table.lastClosed());
  }
  EXPECT_EQ(closed, (std::vector<std::string>{"10.0.0.9/1", "10.0.0.8/1", "10.0.0.7/1",
                                              "10.0.0.6/1", "10.0.0.5/1", "10.0.0.4/1"}));
  EXPECT_TRUE(admit(table, "10.0.0.9")) << "a network that lost a head closes another's";
  EXPECT_EQ(table.lastClosed(), "10.0.0.3/1");
}

// Each connection a network's newcomers close costs it a token: a flood that reopens whatever
// is closed runs out after a burst and then closes a few a second, while a network whose
// newcomers are served gets its tokens back and closes as many as it needs.
TEST(ConnectionLimitsChoice, ANetworksNewcomersCloseOthersAtABoundedRateUnlessServed) {
  constexpr size_t kPlaces = 120;
  const int burst = static_cast<int>(ConnectionLimits::kCloseBurst);
  Table table(kPlaces, 0);
  std::vector<Held> heads;
  for (size_t i = 0; i < kPlaces; ++i) {
    heads.push_back({"h" + std::to_string(i), "10.0.1." + std::to_string(i % 100), Waits::kHead,
                     static_cast<int>(3000 + i)});
  }
  table.fill(heads);
  table.add({"flood", "10.9.0.1", Waits::kNothing});
  table.add({"browser", "10.8.0.1", Waits::kNothing});
  auto tickets = fillWithTickets(table, kPlaces);

  // Each connection closed ends at once and gives its place to the newcomer's ticket.
  std::vector<ConnectionLimits::Ticket> flood;
  while (auto newcomer = admit(table, "10.9.0.1")) {
    tickets.pop_back();
    table.addAdmitted("flood-new", "10.9.0.1", *newcomer);  // a head that never comes whole
    flood.push_back(std::move(*newcomer));
    ASSERT_LE(flood.size(), kPlaces);
  }
  EXPECT_EQ(flood.size(), static_cast<size_t>(burst));
  table.pass(milliseconds(1000));
  for (int i = 0; i < static_cast<int>(ConnectionLimits::kClosesPerSecond); ++i) {
    EXPECT_TRUE(admit(table, "10.9.0.1")) << "a token a while later";
  }
  EXPECT_FALSE(admit(table, "10.9.0.1"));

  std::vector<ConnectionLimits::Ticket> browser;
  for (int i = 0; i < burst + 20; ++i) {
    auto newcomer = admit(table, "10.8.0.1");
    ASSERT_TRUE(newcomer) << "the browser's connection " << i + 1;
    tickets.pop_back();
    table.limits().markServed(table.addAdmitted("browser-new", "10.8.0.1", *newcomer));
    browser.push_back(std::move(*newcomer));
  }
}

// A flood through a trusted proxy that names one address in its forwarded header counts there;
// that address's own clients, coming directly, close the flood's ripe heads counted against it.
TEST(ConnectionLimitsChoice, AClientAProxysFloodNamesStillClosesTheFloodsHeads) {
  Table table(4, 128);
  table.fill({{"named1", "proxy", Waits::kHead, 1500},
              {"named2", "proxy", Waits::kHead, 1300},
              {"named3", "proxy", Waits::kHead, 100},
              {"other", "10.0.0.6", Waits::kHead, 200}});
  for (const char* named : {"named1", "named2", "named3"}) {
    table.limits().moveTo(table.slot(named), "10.0.0.5");
  }
  auto tickets = fillWithTickets(table, 4);
  ASSERT_TRUE(admit(table, "10.3.0.1"));
  EXPECT_EQ(table.lastClosed(), "named1");
  EXPECT_TRUE(admit(table, "10.0.0.5"));
  EXPECT_EQ(table.lastClosed(), "named2");
}

// Among connections that all work, a network whose work holds more places than its share loses
// a moving answer to a newcomer of a network under its share; its own newcomers do not. The
// files its answers stream from are part of that work.
TEST(ConnectionLimitsChoice, ANetworkOverItsShareGivesUpAMovingAnswer) {
  Table table(12, 128);
  std::vector<Held> held;
  for (int i = 1; i <= 8; ++i) {
    held.push_back({"h" + std::to_string(i), "10.0.0.1", Waits::kAnswer, 4000 - i * 100});
  }
  for (int i = 1; i <= 3; ++i) {
    held.push_back({"g" + std::to_string(i), "10.0.0.2", Waits::kNothing});
  }
  table.fill(held);
  auto tickets = fillWithTickets(table, 12);
  EXPECT_FALSE(admit(table, "10.0.0.1")) << "its own newcomer";
  EXPECT_TRUE(admit(table, "10.0.0.2")) << "3 of a share of 6, beside 8";
  EXPECT_EQ(table.lastClosed(), "h1");
  EXPECT_TRUE(admit(table, "10.0.0.3")) << "a share of 4 among three networks, beside 7";
  EXPECT_EQ(table.lastClosed(), "h2");
  EXPECT_TRUE(table.limits().makeRoom() == false) << "without a newcomer nothing that works goes";

  Table files(12, 128);
  files.fill({{"f1", "10.0.0.1", Waits::kAnswer, 3000, 1},
              {"f2", "10.0.0.1", Waits::kAnswer, 2000, 1},
              {"f3", "10.0.0.1", Waits::kAnswer, 1000, 1},
              {"f4", "10.0.0.1", Waits::kAnswer, 500, 1},
              {"g1", "10.0.0.2", Waits::kNothing}});
  auto file_tickets = fillWithTickets(files, 12);
  EXPECT_TRUE(admit(files, "10.0.0.3")) << "four answers and their files: 8 places, share 4";
  EXPECT_EQ(files.lastClosed(), "f1");

  // Bodies at the floor are work as answers are.
  Table bodies(6, 128);
  bodies.fill({{"u1", "10.0.0.1", Waits::kBody, 3000, 0, 4096},
               {"u2", "10.0.0.1", Waits::kBody, 2000, 0, 4096},
               {"u3", "10.0.0.1", Waits::kBody, 1500, 0, 4096},
               {"u4", "10.0.0.1", Waits::kBody, 1200, 0, 4096},
               {"g1", "10.0.0.2", Waits::kNothing}});
  auto held_tickets = fillWithTickets(bodies, 6);
  EXPECT_FALSE(admit(bodies, "10.0.0.1"));
  EXPECT_TRUE(admit(bodies, "10.0.0.3"));
  EXPECT_EQ(bodies.lastClosed(), "u1");
}

// Every state a connection can be in, young and ripe, its network under, at and over its share:
// either it does work, and no newcomer closes it, or some step of the rule closes it. The
// newcomer is of a network holding nothing (the lightest there is, under any share), so what
// it may not close no newcomer may. Besides the connections named, tickets fill the table; the
// share is its 12 places over the networks served or working, the newcomer's among them: 6.
TEST(ConnectionLimitsChoice, EveryStateEitherWorksOrIsClosedByAStep) {
  using Step = ConnectionLimits::Step;
  const std::string t = "10.0.0.1";     // the network of the connection looked at
  const std::string own = "10.0.5.5";   // the newcomer's
  const auto busy = [](const std::string& network, int count) {
    std::vector<Held> held;
    for (int i = 0; i < count; ++i) {
      held.push_back({network + "#" + std::to_string(i), network, Waits::kNothing});
    }
    return held;
  };
  const auto with = [](std::vector<Held> held, const std::vector<Held>& more) {
    held.insert(held.end(), more.begin(), more.end());
    return held;
  };
  struct StateCase {
    std::string state;
    std::vector<Held> held;
    Step step;  // kNone: it does work, or is spared for the reason given
    std::string closed;
  };
  const std::vector<StateCase> cases = {
      {"sent nothing, its first moment: a head of no bytes",
       {{"t", t, Waits::kFresh, 10}, {"t2", t, Waits::kFresh, 5}}, Step::kYoungHead, "t"},
      {"sent nothing, its network's only connection: spared its first second",
       {{"t", t, Waits::kFresh, 10}}, Step::kNone, ""},
      {"sent nothing for a second: no work", {{"t", t, Waits::kFresh, 1100}},
       Step::kUselessWait, "t"},
      {"a young head", {{"t", t, Waits::kHead, 200}, {"t2", t, Waits::kHead, 100}},
       Step::kYoungHead, "t"},
      {"a young head of a network over its share",
       with({{"t", t, Waits::kHead, 200}}, busy(t, 7)), Step::kAnyYoungHead, "t"},
      {"a young head of a network lighter than the newcomer's: spared, and the newcomer's own too",
       {{"t", t, Waits::kHead, 200}, {"n1", own, Waits::kHead, 100},
        {"n2", own, Waits::kFresh, 50}},
       Step::kNone, ""},
      {"a young head of a network heavier than the newcomer's",
       with({{"t", t, Waits::kHead, 200}, {"t2", t, Waits::kHead, 150},
             {"n1", own, Waits::kHead, 100}},
            busy(own, 2)),
       Step::kYoungHead, "t"},
      {"a young head of a network mostly served, for a newcomer of a served network: spared",
       with(with({{"t", t, Waits::kHead, 200}}, busy(t, 3)), busy(own, 1)), Step::kNone, ""},
      {"a young head of a network mostly served, for a newcomer of a network holding nothing",
       with({{"t", t, Waits::kHead, 200}}, busy(t, 3)), Step::kAnyYoungHead, "t"},
      {"a young head of a network mostly served, beside a keep-alive in its first second of a "
       "network holding two: the keep-alive goes for a newcomer of a network holding nothing",
       with({{"t", t, Waits::kHead, 200},
             {"k", "10.0.7.7", Waits::kIdle, 500},
             {"k2", "10.0.7.7", Waits::kNothing}},
            busy(t, 3)),
       Step::kYoungKeepAlive, "k"},
      {"a ripe head", {{"t", t, Waits::kHead, 1100}}, Step::kUselessWait, "t"},
      {"a body in its grace: work", {{"t", t, Waits::kBody, 500}}, Step::kNone, ""},
      {"a body in its grace, its network at its share: work",
       with({{"t", t, Waits::kBody, 500}}, busy(t, 5)), Step::kNone, ""},
      {"a body in its grace, its network over its share",
       with({{"t", t, Waits::kBody, 500}}, busy(t, 6)), Step::kWorkOverShare, "t"},
      {"a body in its grace, its network over its share, beside a young head of a network "
       "mostly served: the head goes, as nothing that works goes while a useless wait may",
       with(with({{"t", t, Waits::kBody, 500}, {"h", "10.0.8.8", Waits::kHead, 200}}, busy(t, 6)),
            busy("10.0.8.8", 3)),
       Step::kAnyYoungHead, "h"},
      {"a body past its grace at the floor: work, its wait begins again",
       {{"t", t, Waits::kBody, 3000, 0, 4096}}, Step::kNone, ""},
      {"a body past its grace below the floor", {{"t", t, Waits::kBody, 2000, 0, 100}},
       Step::kUselessWait, "t"},
      {"an answer in its grace: work", {{"t", t, Waits::kAnswer, 1000}}, Step::kNone, ""},
      {"an answer and its file, its network at its share: work",
       with({{"t", t, Waits::kAnswer, 1000, 1}}, busy(t, 4)), Step::kNone, ""},
      {"an answer and its file, their places putting its network over its share",
       with({{"t", t, Waits::kAnswer, 1000, 1}}, busy(t, 5)), Step::kWorkOverShare, "t"},
      {"an answer in its grace, its network over its share",
       with({{"t", t, Waits::kAnswer, 1000}}, busy(t, 6)), Step::kWorkOverShare, "t"},
      {"an answer past its grace that its client reads: work",
       {{"t", t, Waits::kAnswer, 6000, 0, 0, true}}, Step::kNone, ""},
      {"an answer past its grace nobody reads", {{"t", t, Waits::kAnswer, 6000}},
       Step::kUselessWait, "t"},
      {"lingering after its last answer", {{"t", t, Waits::kClosing, 0}}, Step::kUselessWait,
       "t"},
      {"a keep-alive in its first second, its network's only connection: spared, its client's "
       "next request may be on its way",
       {{"t", t, Waits::kIdle, 500}}, Step::kNone, ""},
      {"a keep-alive in its first second, its network holding two more than the newcomer's",
       with({{"t", t, Waits::kIdle, 500}}, busy(t, 1)), Step::kYoungKeepAlive, "t"},
      {"a keep-alive in its first second, the newcomer's network at its share: spared",
       with(with({{"t", t, Waits::kIdle, 500}}, busy(t, 1)), busy(own, 6)), Step::kNone, ""},
      {"a keep-alive idle a second", {{"t", t, Waits::kIdle, 1100}}, Step::kRipeKeepAlive, "t"},
      {"being served: work", {{"t", t, Waits::kNothing}}, Step::kNone, ""},
      {"being served with a file open, its network over its share: work",
       with({{"t", t, Waits::kNothing, 0, 1}}, busy(t, 7)), Step::kNone, ""},
  };
  for (const StateCase& c : cases) {
    Table table(12, 128);
    table.fill(c.held);
    auto tickets = fillWithTickets(table, 12);
    const bool admitted = admit(table, own.c_str()).has_value();
    EXPECT_EQ(admitted, c.step != Step::kNone) << c.state;
    if (!admitted) continue;
    EXPECT_EQ(table.lastClosed(), c.closed) << c.state;
    EXPECT_EQ(static_cast<int>(table.limits().lastStep()), static_cast<int>(c.step)) << c.state;
  }
}

// Keep-alive connections that ask again before they have idled a second are never ripe: a
// flood of them keeps every other client out unless one of them goes. A newcomer closes one of
// the network holding the most places when that network holds at least two more than its own,
// so the places level out and the networks that lost one cannot take them back from each other.
TEST(ConnectionLimitsChoice, KeepAlivesAskingAgainWithinASecondGiveWayToLighterNetworks) {
  Table table(12, 128);
  std::vector<Held> flood;
  for (int n = 1; n <= 3; ++n) {
    const std::string network = "10.0.0." + std::to_string(n);
    for (int i = 0; i < 4; ++i) {
      flood.push_back({network + "/" + std::to_string(i), network, Waits::kIdle,
                       900 - i * 100 - n * 10});
    }
  }
  table.fill(flood);
  auto tickets = fillWithTickets(table, 12);
  std::vector<std::optional<ConnectionLimits::Ticket>> newcomers;
  for (int i = 0; i < 3; ++i) {
    newcomers.push_back(admit(table, "10.1.0.1"));
    ASSERT_TRUE(newcomers.back()) << "newcomer " << i + 1;
    EXPECT_EQ(table.lastClosed().back(), '0') << "the longest idle of a network holding four";
    table.add({"new" + std::to_string(i), "10.1.0.1", Waits::kNothing});
  }
  EXPECT_FALSE(admit(table, "10.1.0.1")) << "three places beside three networks of three";
  EXPECT_FALSE(admit(table, "10.0.0.1")) << "a network that lost one takes nothing back";
  EXPECT_TRUE(admit(table, "10.2.0.1")) << "a network holding nothing yet";
  EXPECT_EQ(table.limits().makeRoom(), false) << "for no one in particular nothing goes";
  table.pass(milliseconds(1000));
  EXPECT_TRUE(admit(table, "10.0.0.1")) << "once idle a second they go as any keep-alive";

  // One IPv6 /48 holding the whole table (its /64s each under the per-client cap) shares it.
  Table one(12, 128);
  std::vector<Held> site;
  for (int i = 0; i < 12; ++i) {
    site.push_back({"x" + std::to_string(i), "2001:db8:1::/48", Waits::kIdle, 900 - i * 10});
  }
  one.fill(site);
  auto one_tickets = fillWithTickets(one, 12);
  int admitted = 0;
  while (auto newcomer = admit(one, "2001:db8:9::1")) {
    one.add({"y" + std::to_string(admitted), "2001:db8:9::/48", Waits::kNothing});
    newcomers.push_back(std::move(newcomer));
    ASSERT_LT(++admitted, 12);
  }
  EXPECT_EQ(admitted, 6);
}

// A flood whose connections are served and whose newcomers close its own keep-alives, keeping
// them young, does not take the ripe keep-alives of a lighter office: past its share it closes
// only its own. A guest holding nothing takes the office's as any keep-alive.
TEST(ConnectionLimitsChoice, AServedFloodOverItsShareLeavesALighterOfficesKeepAlives) {
  Table table(12, 128);
  std::vector<Held> held;
  for (int i = 0; i < 5; ++i) {
    held.push_back({"office/" + std::to_string(i), "10.5.0.1", Waits::kIdle, 3000 - i * 100});
  }
  for (int i = 0; i < 7; ++i) {
    held.push_back({"flood/" + std::to_string(i), "10.0.0.1", Waits::kIdle, 500 - i * 50});
  }
  table.fill(held);
  auto tickets = fillWithTickets(table, 12);
  EXPECT_FALSE(admit(table, "10.0.0.1")) << "the office holds fewer places and weighs no more";
  auto guest = admit(table, "10.2.0.1");
  ASSERT_TRUE(guest);
  EXPECT_EQ(table.lastClosed(), "office/0");
  table.pass(milliseconds(1000));
  auto flood = admit(table, "10.0.0.1");
  ASSERT_TRUE(flood) << "its own keep-alives, idle a second now";
  EXPECT_EQ(table.lastClosed(), "flood/0");
}

// A browser's connections in their first moment are all heads, so its network weighs like a
// flood's; but a network under its share keeps its young heads from the newcomers of one past
// its own. A newcomer under its share, or of a network holding nothing, may still close them.
TEST(ConnectionLimitsChoice, ABrowsersFirstMomentIsSafeFromANetworkPastItsShare) {
  std::vector<Held> held;
  for (int i = 0; i < 8; ++i) {
    held.push_back({"flood/" + std::to_string(i), "10.0.0.1", Waits::kIdle, 300});
  }
  for (int i = 0; i < 3; ++i) {
    held.push_back({"browser/" + std::to_string(i), "10.1.0.1", Waits::kFresh, 10});
  }
  held.push_back({"office", "10.5.0.1", Waits::kNothing});
  for (const auto& [peer, admitted] : std::vector<std::pair<const char*, bool>>{
           {"10.0.0.1", false}, {"10.5.0.1", true}, {"10.9.0.1", true}}) {
    Table table(12, 128);
    table.fill(held);
    auto tickets = fillWithTickets(table, 12);
    EXPECT_EQ(admit(table, peer).has_value(), admitted) << peer;
    if (admitted) EXPECT_EQ(table.lastClosed().rfind("browser/", 0), 0u) << peer;
  }
}

// A served flood past its share that closes another network's keep-alives gets no token back
// when its newcomers are served: it grows at the office's cost only at the bounded rate. The
// office, past its share too, takes back its own keep-alives as often as its readers come.
TEST(ConnectionLimitsChoice, PastItsShareANetworkGrowsAtAnothersCostOnlyAtTheBoundedRate) {
  constexpr int kEach = 40;  // each network at its share of the table
  const int burst = static_cast<int>(ConnectionLimits::kCloseBurst);
  // Newcomers of `network` served one after another, each a keep-alive once answered.
  const auto serve = [](Table& table, std::vector<ConnectionLimits::Ticket>& tickets,
                        const char* network) {
    int served = 0;
    std::vector<ConnectionLimits::Ticket> admitted;
    while (auto newcomer = admit(table, network)) {
      tickets.pop_back();
      auto& slot = table.addAdmitted(std::string(network) + "-new", network, *newcomer);
      table.mark(slot, Waits::kNothing);  // its request came whole and is served
      table.limits().markServed(slot);
      table.mark(slot, Waits::kIdle);
      table.tick();
      admitted.push_back(std::move(*newcomer));
      if (++served == 2 * kEach) break;
    }
    return served;
  };
  for (const bool flood_comes : {true, false}) {
    Table table(2 * kEach, 128);
    std::vector<Held> held;
    for (int i = 0; i < kEach - 2; ++i) {
      held.push_back({"office/" + std::to_string(i), "10.5.0.1", Waits::kIdle, 3000 - i});
    }
    held.push_back({"phone/0", "10.5.0.1", Waits::kHead, 300});  // the office weighs a little
    held.push_back({"phone/1", "10.5.0.1", Waits::kHead, 200});
    for (int i = 0; i < kEach; ++i) {
      held.push_back({"flood/" + std::to_string(i), "10.0.0.1", Waits::kIdle, 500});
    }
    table.fill(held);
    auto tickets = fillWithTickets(table, 2 * kEach);
    if (flood_comes) {
      EXPECT_EQ(serve(table, tickets, "10.0.0.1"), burst)
          << "each served newcomer that closed the office's keep-alive spent a token for good";
      EXPECT_EQ(table.lastClosed(), "office/" + std::to_string(burst - 1));
    } else {
      EXPECT_EQ(serve(table, tickets, "10.5.0.1"), kEach - 2)
          << "the office's readers coming back take its own keep-alives at no cost";
      EXPECT_EQ(table.lastClosed(), "office/" + std::to_string(kEach - 3));
    }
  }
}

// Connections closed to make room hold their places until they have ended. Each closing counts
// against the network whose newcomer asked for it: a network whose part of the reserve is
// closing has its newcomers refused, while a newcomer of another network still closes one.
TEST(ConnectionLimitsChoice, ANetworksClosingsRefuseOnlyItsOwnNewcomers) {
  Table table(2, 128, 1);
  table.endClosingsAtOnce(false);
  table.fill({{"h1", "10.0.0.1", Waits::kHead, 3000}, {"h2", "10.0.0.2", Waits::kHead, 2000},
              {"h3", "10.0.0.3", Waits::kHead, 1500}});
  auto tickets = fillWithTickets(table, 2);
  auto first = admit(table, "10.0.1.1");
  ASSERT_TRUE(first);
  EXPECT_EQ(table.lastClosed(), "h1");
  EXPECT_FALSE(admit(table, "10.0.1.1")) << "h1 has not ended yet";
  EXPECT_TRUE(admit(table, "10.0.1.2")) << "another network's closing does not refuse it";
  EXPECT_EQ(table.lastClosed(), "h2");
  table.end("h1");
  tickets.pop_back();  // h1's place
  EXPECT_TRUE(admit(table, "10.0.1.1"));
  EXPECT_EQ(table.lastClosed(), "h3");
}

// A network's part is the reserve shared among the networks with closings in flight: a flood
// closing as fast as it reopens spends its part and no more, and a browser coming after it has
// a part of its own.
TEST(ConnectionLimitsChoice, AFloodSpendsOnlyItsPartOfTheReserveOfConnectionsClosing) {
  Table table(4, 128, 4);
  table.endClosingsAtOnce(false);
  table.fill({{"h1", "10.0.0.1", Waits::kHead, 3000}, {"h2", "10.0.0.2", Waits::kHead, 2900},
              {"h3", "10.0.0.3", Waits::kHead, 2800}, {"h4", "10.0.0.4", Waits::kHead, 2700},
              {"h5", "10.0.0.5", Waits::kHead, 2600}, {"h6", "10.0.0.6", Waits::kHead, 2500},
              {"h7", "10.0.0.7", Waits::kHead, 2400}});
  auto tickets = fillWithTickets(table, 4);
  std::vector<ConnectionLimits::Ticket> admitted;
  const auto take = [&](const char* peer) {
    auto ticket = admit(table, peer);
    if (ticket) admitted.push_back(std::move(*ticket));
    return ticket.has_value();
  };
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(take("10.9.0.1")) << "the flood's newcomer " << i;
  EXPECT_FALSE(take("10.9.0.1")) << "the whole reserve is closing for the flood";
  EXPECT_TRUE(take("10.1.0.1")) << "the browser's first connection";
  EXPECT_TRUE(take("10.1.0.1"));
  EXPECT_FALSE(take("10.1.0.1")) << "half the reserve is closing for each";
  EXPECT_FALSE(take("10.9.0.1"));
  EXPECT_TRUE(take("10.2.0.1")) << "a network with nothing closing always has room for one";
  EXPECT_EQ(table.lastClosed(), "h7");
}

// A network whose connections are served (a browser whose page came) may have half the reserve
// closing for it however many networks have closings in flight, so a page's files asked for at
// once are not refused beside a flood of many networks; a network holding nothing has one.
TEST(ConnectionLimitsChoice, AServedBrowserFetchesAPagesFilesAtOnceBesideManyNetworksClosing) {
  Table table(4, 128, 8);
  table.endClosingsAtOnce(false);
  std::vector<Held> heads;
  for (int i = 0; i < 12; ++i) {
    heads.push_back({"h" + std::to_string(i), "10.0.0." + std::to_string(i), Waits::kHead,
                     3000 - i * 10});
  }
  heads.push_back({"page", "10.1.0.1", Waits::kIdle, 100});
  table.fill(heads);
  auto tickets = fillWithTickets(table, 4);
  std::vector<ConnectionLimits::Ticket> admitted;
  const auto take = [&](const std::string& peer) {
    auto ticket = admit(table, peer.c_str());
    if (ticket) admitted.push_back(std::move(*ticket));
    return ticket.has_value();
  };
  for (int i = 0; i < 6; ++i) ASSERT_TRUE(take("10.9.0." + std::to_string(i)));
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(take("10.1.0.1")) << "the browser's file " << i;
  EXPECT_FALSE(take("10.1.0.1")) << "half the reserve is closing for the browser";
  EXPECT_TRUE(take("10.2.0.1")) << "a guest's first connection";
  EXPECT_FALSE(take("10.2.0.1"));
}

// Served floods holding their shares, from however many networks, close no more at once than
// the reserve holds (the descriptors of connections closing must fit in it), while a browser
// under its share still has half of it for a page's files.
TEST(ConnectionLimitsChoice, ServedFloodsAtTheirSharesTogetherCloseNoMoreThanTheReserve) {
  constexpr size_t kReserve = 8;
  constexpr int kFloods = 8;
  Table table(33, 128, kReserve);
  table.endClosingsAtOnce(false);
  std::vector<Held> held;
  for (int flood = 0; flood < kFloods; ++flood) {
    for (int i = 0; i < 4; ++i) {  // the share is 33 places over 9 networks: 3
      held.push_back({"f" + std::to_string(flood) + "/" + std::to_string(i),
                      "10.9.0." + std::to_string(flood), Waits::kIdle, 1500});
    }
  }
  held.push_back({"page", "10.1.0.1", Waits::kIdle, 100});
  table.fill(held);
  auto tickets = fillWithTickets(table, 33);
  std::vector<ConnectionLimits::Ticket> admitted;
  const auto take = [&](const std::string& peer) {
    auto ticket = admit(table, peer.c_str());
    if (ticket) admitted.push_back(std::move(*ticket));
    return ticket.has_value();
  };
  size_t flood_closings = 0;
  for (int round = 0; round < 4; ++round) {
    for (int flood = 0; flood < kFloods; ++flood) {
      flood_closings += take("10.9.0." + std::to_string(flood)) ? 1 : 0;
    }
  }
  EXPECT_EQ(flood_closings, kReserve) << "one for each of the floods' networks";
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(take("10.1.0.1")) << "the browser's file " << i;
  EXPECT_FALSE(take("10.1.0.1")) << "half the reserve is closing for the browser";
}

// A browser in its first moment (its page on a connection kept alive, five files on heads of
// their own) weighs like a flood; a guest's first connection closes a young keep-alive of a
// flood that holds its share rather than one of the browser's files.
TEST(ConnectionLimitsChoice, AGuestsFirstConnectionSparesABrowsersFirstMoment) {
  Table table(30);
  std::vector<Held> held;
  for (int i = 0; i < 24; ++i) held.push_back({"flood/" + std::to_string(i), "10.9.0.1", Waits::kIdle, 100});
  held.push_back({"browser/page", "10.1.0.1", Waits::kIdle, 100});
  for (int i = 0; i < 5; ++i) held.push_back({"browser/" + std::to_string(i), "10.1.0.1", Waits::kFresh, 50});
  table.fill(held);
  auto tickets = fillWithTickets(table, 30);
  ASSERT_TRUE(admit(table, "10.3.0.1"));
  EXPECT_EQ(table.lastClosed().rfind("flood/", 0), 0u) << table.lastClosed();
}

// IPv6 clients are weighed and capped by their /48: /64s of one site are one network.
TEST(ConnectionLimitsChoice, IPv6ClientsAreWeighedByTheirSlash48) {
  const auto network = [](const char* text) {
    return placeNetwork(boost::asio::ip::make_address(text));
  };
  EXPECT_EQ(network("2001:db8:1:2::5"), "2001:db8:1::/48");
  EXPECT_EQ(network("2001:db8:1:ffff::1"), "2001:db8:1::/48");
  EXPECT_EQ(network("192.0.2.7"), "192.0.2.7");
  EXPECT_NE(clientNetwork(boost::asio::ip::make_address("2001:db8:1:2::5")),
            clientNetwork(boost::asio::ip::make_address("2001:db8:1:3::5")));

  Table table(3, 128);
  table.fill({{"x1", "2001:db8:1::/48", Waits::kHead, 3000},
              {"x2", "2001:db8:1::/48", Waits::kHead, 2000},
              {"y1", "192.0.2.7", Waits::kHead, 2500}});
  auto tickets = fillWithTickets(table, 3);
  EXPECT_TRUE(admit(table, "2001:db8:9::1"));
  EXPECT_EQ(table.lastClosed(), "x1");
  EXPECT_TRUE(admit(table, "192.0.2.8"));
  EXPECT_EQ(table.lastClosed(), "y1");

  Table capped(100, 2);
  auto first = admit(capped, "2001:db8:1:1::1");
  auto second = admit(capped, "2001:db8:1:2::1");
  EXPECT_TRUE(first && second);
  EXPECT_FALSE(admit(capped, "2001:db8:1:3::1")) << "a third /64 of the same /48";
  EXPECT_TRUE(admit(capped, "2001:db8:2::1"));
}

// A reader whose own network fills the table with heads (one address behind which a flood and
// an honest browser share) gets the file its page asks for: one of its network's heads goes,
// the oldest, young or old, when no network weighs more, without barring its own network.
TEST(ConnectionLimitsChoice, AFileOfANetworkFillingTheTableClosesThatNetworksOwnHead) {
  // Connections are counted by their tickets; these fill every place.
  const auto full = [](Table& table, int places) {
    std::vector<ConnectionLimits::Ticket> tickets;
    for (int i = 0; i < places; ++i) {
      tickets.push_back(std::move(*table.limits().admit(boost::asio::ip::make_address("10.9.9.9"))));
    }
    return tickets;
  };
  Table table(4);
  auto& reader = table.add({"reader", "A", Waits::kNothing});
  table.fill({{"a_old", "A", Waits::kHead, 3000}, {"a_new", "A", Waits::kHead, 1500},
              {"b1", "B", Waits::kHead, 4000}, {"b2", "B", Waits::kNothing}});
  auto tickets = full(table, 4);
  EXPECT_TRUE(table.limits().holdExtraPlace(reader));
  EXPECT_EQ(table.lastClosed(), "a_old");

  Table young(3);
  auto& browser = young.add({"browser", "A", Waits::kNothing});
  young.fill({{"a_head", "A", Waits::kHead, 200}, {"b_head", "B", Waits::kHead, 300},
              {"b_busy", "B", Waits::kNothing}});
  auto young_tickets = full(young, 3);
  EXPECT_TRUE(young.limits().holdExtraPlace(browser));
  EXPECT_EQ(young.lastClosed(), "a_head");

  Table other(2);
  auto& lone = other.add({"lone", "A", Waits::kNothing});
  other.fill({{"b_head", "B", Waits::kHead, 3000}});
  auto other_tickets = full(other, 2);
  EXPECT_TRUE(other.limits().holdExtraPlace(lone));  // A holds one place: a lone download
  EXPECT_EQ(other.lastClosed(), "b_head");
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
    bool used = false;  // a request has been served: an idle wait is a keep-alive
  };
  constexpr int kSlots = 60;
  constexpr uint64_t kSecond = 1000000000ull;
  std::mt19937 random(6811);
  Table table(1000);
  std::vector<std::unique_ptr<ConnectionLimits::Slot>> slots(kSlots);
  std::vector<Model> model(kSlots);
  int picked = -1;
  // The one to close by the rules: ripe heads, unused connections, answers and bodies (none of
  // which moves here), then ripe keep-alives, then young heads and connections that have sent
  // nothing, of networks more than half of whose connections do no work, holding more than
  // one. Networks are weighed
  // by the share of their connections doing no work, answers and bodies not seen to move (none
  // moves here) among them, then by how many, then the one serving fewer; keep-alives go from
  // the network holding the most idle a second, then the most connections; then the longest
  // waiting.
  auto expected = [&] {
    const auto ripe = [&](const Model& m) {
      const uint64_t ripening = m.waits == Waits::kAnswer ? 5 * kSecond : kSecond;
      return table.now() - m.since >= ripening;
    };
    const auto sent_nothing = [](const Model& m) { return m.waits == Waits::kIdle && !m.used; };
    const auto weighs = [&](const Model& m) {
      const bool answer_or_body = m.waits == Waits::kAnswer || m.waits == Waits::kBody;
      return m.waits == Waits::kHead || sent_nothing(m) || answer_or_body;
    };
    std::map<std::string, int64_t> useless;
    std::map<std::string, int64_t> connections;
    std::map<std::string, int64_t> idle_long;
    for (const Model& m : model) {
      if (!m.listed) continue;
      ++connections[m.network];
      if (m.waits == Waits::kIdle && m.used && ripe(m)) ++idle_long[m.network];
      if (weighs(m)) ++useless[m.network];
    }
    int best = -1;
    std::tuple<int, int64_t, int64_t, int64_t, int64_t> best_key;
    for (int i = 0; i < kSlots; ++i) {
      const Model& m = model[i];
      if (!m.listed || m.waits == Waits::kNothing) continue;
      const bool keep_alive = m.waits == Waits::kIdle && m.used;
      int rank = 0;
      if (ripe(m)) {
        rank = keep_alive ? 1 : 2;
      } else if (m.waits != Waits::kHead && !sent_nothing(m)) {
        continue;
      } else if (2 * useless[m.network] <= connections[m.network] ||
                 connections[m.network] < 2) {
        continue;  // a young head of a network mostly served, or its only connection
      }
      const int64_t others = connections[m.network] - useless[m.network];
      int64_t weight = useless[m.network] * 1000000 / connections[m.network];
      int64_t count = useless[m.network];
      int64_t then = -others;
      if (rank == 1) {  // keep-alives: of the network holding the most idle a second
        weight = idle_long[m.network];
        count = connections[m.network];
        then = 0;
      }
      const auto key = std::make_tuple(rank, weight, count, then, -static_cast<int64_t>(m.since));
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
      m = Model{true, "n" + std::to_string(random() % 6), Waits::kNothing, 0, 0, false};
      slots[i] = std::make_unique<ConnectionLimits::Slot>();
      limits.enlist(*slots[i], m.network, [&picked, i] { picked = i; });
    } else if (what < 5) {
      const Waits waits = static_cast<Waits>(random() % 5);
      if (waits != Waits::kNothing || m.waits != Waits::kNothing) m.since = table.now();
      m.waits = waits;
      m.used = m.used || waits == Waits::kNothing;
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
      // Whom the table picks closes, at once or, a keep-alive whose client's next request
      // began to come meanwhile, once it has answered it.
      const int want = expected();
      picked = -1;
      ASSERT_EQ(limits.makeRoom(), want >= 0) << "step " << step;
      ASSERT_EQ(picked, want) << "step " << step;
      if (want < 0) continue;
      const bool keep_alive = model[want].waits == Waits::kIdle && model[want].used;
      const bool woke = random() % 2 == 0;
      if (woke) table.mark(*slots[want], Waits::kHead);
      ASSERT_EQ(limits.closesAtOnce(*slots[want]), !(keep_alive && woke)) << "step " << step;
      limits.delist(*slots[want]);
      model[want].listed = false;
    }
  }
}


// The table's invariant over generated events from several networks: connections opening,
// heads coming in pieces, requests coming whole, bodies, answers read or not, clients closing,
// files held, the clock stepping, and connections picked to close that end a while later.
// After every event: the places taken are those of the connections alive; the table holds
// no more than its size but for the places of connections closing; a picked connection is
// never one being served and is never picked twice; and a newcomer is refused only when its
// network's part of the closing reserve is spent (at least half of it for a network that is
// served and holds less than its share), its network is out of tokens, or nothing may go at
// once (no wait that does no work is ripe).
class TableInvariant {
 public:
  explicit TableInvariant(uint32_t seed)
      : random_(seed), limits_(options(), [this] { return now_; }) {}
  ~TableInvariant() {
    for (auto& conn : conns_) {
      if (conn->alive) end(*conn);
    }
  }

  void run(int steps) {
    for (step_ = 0; step_ < steps && !::testing::Test::HasFatalFailure(); ++step_) {
      now_ += 1 + random_() % 3;
      event();
      check();
    }
  }

 private:
  static constexpr size_t kPlaces = 24;
  static constexpr size_t kReserve = 6;
  static constexpr int kNetworks = 6;
  static constexpr uint64_t kMs = 1000000ull;
  enum class State { kFresh, kIdle, kHead, kServing, kBody, kAnswer, kLingering };
  struct Conn {
    ConnectionLimits::Slot slot;
    std::optional<ConnectionLimits::Ticket> ticket;
    int network = 0;
    State state = State::kFresh;
    uint64_t since = 0;
    int extra = 0;
    bool alive = true;
    bool picked = false;
    bool finishing = false;  // picked as a keep-alive, answering what came before it closes
    std::string closing_for;
  };
  struct Tokens {
    double tokens = ConnectionLimits::kCloseBurst;
    uint64_t at = 0;
  };

  static ServerOptions options() {
    ServerOptions options;
    options.max_connections = kPlaces;
    options.max_overflow_connections = kReserve;
    options.max_connections_per_client = 0;
    return options;
  }
  static std::string name(int network) { return "10.0.0." + std::to_string(network + 1); }

  void event() {
    const int what = static_cast<int>(random_() % 100);
    Conn* conn = anyAlive();
    if (what < 30 || conn == nullptr) return connect(static_cast<int>(random_() % kNetworks));
    if (what < 38) return pass(random_() % 1500);
    if (conn->picked) return closingGoesOn(*conn);
    if (what < 44) return end(*conn);
    advance(*conn);
  }

  Conn* anyAlive() {
    std::vector<Conn*> alive;
    for (auto& conn : conns_) {
      if (conn->alive) alive.push_back(conn.get());
    }
    return alive.empty() ? nullptr : alive[random_() % alive.size()];
  }

  void pass(uint64_t ms) { now_ += ms * kMs; }

  void connect(int network) {
    const bool at_cap = limits_.openCount() >= kPlaces;
    const size_t closings_before = closed_now_.size();
    newcomer_ = name(network);
    auto ticket = limits_.admit(boost::asio::ip::make_address(name(network)));
    if (!ticket) {
      if (at_cap) checkRefusal(network);
      return;
    }
    ASSERT_LE(closed_now_.size(), closings_before + 1);
    if (closed_now_.size() > closings_before && slotsOf(network) > 0) {
      spendToken(network, ticket->owesToken());
    }
    auto conn = std::make_unique<Conn>();
    Conn& added = *conn;
    conns_.push_back(std::move(conn));
    added.network = network;
    added.ticket = std::move(*ticket);
    added.since = now_;
    limits_.enlist(added.slot, name(network), [this, &added] { onPicked(added); }, -1,
                   &*added.ticket);
    limits_.markIdle(added.slot);
    if (added.ticket->owesToken()) owed_.push_back(&added);
  }

  void onPicked(Conn& conn) {
    ASSERT_FALSE(conn.picked) << "picked twice, step " << step_;
    ASSERT_NE(conn.state, State::kServing) << "a request being served was closed, step " << step_;
    conn.picked = true;
    conn.finishing = false;
    conn.closing_for = newcomer_;
    picked_as_keep_alive_[&conn] = conn.state == State::kIdle;
    closed_now_.push_back(&conn);
  }

  // The connection's thread learns it was picked and acts on it; or, already answering what
  // its client sent, gets on with it and then ends.
  void closingGoesOn(Conn& conn) {
    if (conn.finishing) {
      if (random_() % 2 == 0) return end(conn);
      limits_.markAnswerWaiting(conn.slot);
      return;
    }
    if (random_() % 3 == 0 && picked_as_keep_alive_[&conn]) {
      limits_.markHeadWaiting(conn.slot);  // its client's next request began to come
      conn.state = State::kHead;
      ASSERT_FALSE(limits_.closesAtOnce(conn.slot)) << "step " << step_;
      limits_.markBusy(conn.slot);
      conn.finishing = true;
      return;
    }
    ASSERT_TRUE(limits_.closesAtOnce(conn.slot)) << "step " << step_;
    end(conn);
  }

  void end(Conn& conn) {
    limits_.delist(conn.slot);
    conn.ticket.reset();
    conn.alive = false;
    conn.extra = 0;
    std::erase(owed_, &conn);
    if (slotsOf(conn.network) == 0) tokens_.erase(conn.network);
  }

  // One step of a conversation: idle or fresh → head → served (→ body → served) → answer →
  // idle or lingering; a request being served may hold a file for its answer.
  void advance(Conn& conn) {
    const int choice = static_cast<int>(random_() % 4);
    switch (conn.state) {
      case State::kFresh:
      case State::kIdle:
        if (choice == 0) return setState(conn, State::kServing);
        return setState(conn, State::kHead);
      case State::kHead:
      case State::kBody:
        if (choice == 0) return;  // still coming
        return setState(conn, State::kServing);
      case State::kServing:
        newcomer_ = name(conn.network);
        if (choice == 0 && conn.extra < 2 && limits_.holdExtraPlace(conn.slot)) {
          ++conn.extra;
          return;
        }
        if (choice == 1 && conn.extra > 0) {
          limits_.dropExtraPlace(conn.slot);
          --conn.extra;
          return;
        }
        if (choice == 2) return setState(conn, State::kBody);
        return setState(conn, State::kAnswer);
      case State::kAnswer:
        if (choice == 0) return;  // its client reads nothing
        return setState(conn, choice == 1 ? State::kLingering : State::kIdle);
      case State::kLingering:
        return end(conn);
    }
  }

  void setState(Conn& conn, State state) {
    if (state == State::kServing && std::erase(owed_, &conn) > 0) {
      limits_.markServed(conn.slot);
      refundToken(conn.network);
    }
    if (state != State::kServing) {
      for (; conn.extra > 0; --conn.extra) limits_.dropExtraPlace(conn.slot);
    }
    conn.state = state;
    conn.since = now_;
    switch (state) {
      case State::kFresh:
      case State::kIdle:
        return limits_.markIdle(conn.slot);
      case State::kHead:
        return limits_.markHeadWaiting(conn.slot);
      case State::kServing:
        return limits_.markBusy(conn.slot);
      case State::kBody:
        return limits_.markBodyWaiting(conn.slot);
      case State::kAnswer:
        return limits_.markAnswerWaiting(conn.slot);
      case State::kLingering:
        return limits_.markClosing(conn.slot);
    }
  }

  size_t slotsOf(int network) const {
    size_t count = 0;
    for (const auto& conn : conns_) count += conn->alive && conn->network == network ? 1 : 0;
    return count;
  }

  // The table's token bucket, kept alongside: spent when a network that holds connections
  // has one closed for its newcomer, given back when that newcomer is served if its ticket
  // says so.
  double tokensOf(int network) {
    Tokens& held = tokens_[network];
    const double seconds = static_cast<double>(now_ - std::min(now_, held.at)) / 1e9;
    held.tokens = std::min(ConnectionLimits::kCloseBurst,
                           held.tokens + seconds * ConnectionLimits::kClosesPerSecond);
    held.at = now_;
    return held.tokens;
  }
  void spendToken(int network, bool owed) {
    tokensOf(network);
    tokens_[network].tokens -= 1;
    if (owed) owed_networks_.push_back(network);
  }
  void refundToken(int network) {
    auto found = std::find(owed_networks_.begin(), owed_networks_.end(), network);
    if (found == owed_networks_.end()) return;  // it took its place for nothing spent
    owed_networks_.erase(found);
    if (tokens_.count(network) == 0) return;
    tokensOf(network);
    tokens_[network].tokens = std::min(ConnectionLimits::kCloseBurst, tokens_[network].tokens + 1);
  }

  // A refusal at the cap is for a reason of the rule's own.
  void checkRefusal(int network) {
    std::map<std::string, size_t> closings;
    for (const auto& conn : conns_) {
      if (conn->alive && conn->picked) ++closings[conn->closing_for];
    }
    const size_t own = closings.count(name(network)) ? closings[name(network)] : 0;
    const size_t networks = closings.size() + (own == 0 ? 1 : 0);
    const size_t least = serves(network) && underShare(network) ? kReserve / 2 : 1;
    const bool part_spent = own >= std::max<size_t>(kReserve / networks, least);
    const bool no_tokens = slotsOf(network) > 0 && tokensOf(network) < 1 + 1e-9;
    ASSERT_TRUE(part_spent || no_tokens || !anyRipeUselessWait())
        << "newcomer of " << name(network) << " refused at step " << step_
        << " though a wait that does no work is ripe";
  }

  // More of the network's connections (those not closing) work or are kept alive than do no
  // work.
  bool serves(int network) const {
    size_t connections = 0;
    size_t useless = 0;
    for (const auto& conn : conns_) {
      if (!conn->alive || conn->picked || conn->network != network) continue;
      ++connections;
      useless += doesNoWork(*conn) ? 1 : 0;
    }
    return connections > useless;
  }
  // The network's places (those not closing) are fewer than its share: the table's size over
  // the networks that are served.
  bool underShare(int network) const {
    size_t serving = 0;
    for (int other = 0; other < kNetworks; ++other) serving += serves(other) ? 1 : 0;
    size_t places = 0;
    for (const auto& conn : conns_) {
      if (conn->alive && !conn->picked && conn->network == network) {
        places += 1 + static_cast<size_t>(conn->extra);
      }
    }
    return places < std::max<size_t>(1, kPlaces / std::max<size_t>(serving, 1));
  }
  bool doesNoWork(const Conn& conn) const {
    const uint64_t age = now_ - conn.since;
    switch (conn.state) {
      case State::kFresh:
      case State::kHead:
      case State::kLingering:
        return true;
      case State::kBody:
        return age >= 1000 * kMs;
      case State::kAnswer:
        return age >= 5000 * kMs;
      default:
        return false;
    }
  }

  bool anyRipeUselessWait() const {
    for (const auto& conn : conns_) {
      if (!conn->alive || conn->picked) continue;
      const uint64_t age = now_ - conn->since;
      switch (conn->state) {
        case State::kLingering:
          return true;
        case State::kFresh:
        case State::kHead:
        case State::kBody:
          if (age >= 1000 * kMs) return true;
          break;
        case State::kAnswer:
          if (age >= 5000 * kMs) return true;
          break;
        default:
          break;
      }
    }
    return false;
  }

  void check() {
    size_t places = 0;
    size_t closing = 0;
    for (const auto& conn : conns_) {
      if (!conn->alive) continue;
      places += 1 + static_cast<size_t>(conn->extra);
      if (conn->picked) closing += 1 + static_cast<size_t>(conn->extra);
    }
    ASSERT_EQ(limits_.openCount(), places) << "step " << step_;
    ASSERT_LE(places, kPlaces + closing) << "over its size with nothing closing, step " << step_;
    std::erase_if(conns_, [](const auto& conn) { return !conn->alive; });
    closed_now_.clear();
    std::erase_if(picked_as_keep_alive_, [this](const auto& entry) {
      return std::none_of(conns_.begin(), conns_.end(),
                          [&entry](const auto& conn) { return conn.get() == entry.first; });
    });
  }

  std::mt19937 random_;
  uint64_t now_ = 1000ull * 1000 * 1000 * 1000;
  int step_ = 0;
  std::string newcomer_;  // the network whose newcomer or file asks for a place now
  std::vector<std::unique_ptr<Conn>> conns_;
  std::vector<Conn*> closed_now_;
  std::vector<Conn*> owed_;
  std::vector<int> owed_networks_;
  std::map<const Conn*, bool> picked_as_keep_alive_;
  std::map<int, Tokens> tokens_;
  ConnectionLimits limits_;
};

TEST(ConnectionTableInvariant, HoldsOverGeneratedEvents) {
  for (uint32_t seed : {1u, 2u, 3u, 4u, 5u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    TableInvariant(seed).run(20000);
  }
}

}  // namespace
}  // namespace nb::http
