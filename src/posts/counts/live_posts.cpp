#include "posts/counts/live_posts.h"

#include <atomic>
#include <deque>
#include <map>
#include <mutex>

#include "core/db/file_access_changes.h"
#include "core/db/noted_changes.h"
#include "core/db/transaction_end.h"

namespace nb {
namespace {

NotedChanges& changes() {
  static auto* noted = new NotedChanges();  // lives for the whole process
  return *noted;
}

// How many steps of the earlier generation are remembered: a kept count further behind is
// counted again.
constexpr size_t kRememberedSteps = 256;

// One step of the earlier generation: a change of the live posts whose effect on the counts is
// unknown, a shift's beginning, or its end with what it committed.
struct Step {
  enum class Kind { kUnknown, kBegin, kEnd };
  uint64_t generation = 0;  // the generation the step made
  Kind kind = Kind::kUnknown;
  std::optional<LivePostShift> shift;  // kEnd: the committed move, none when nothing moved
};

// A shift begun and not yet ended. Its move is read back once its transaction has ended, so
// another write of the same post committed before that read would be taken for its own: a shift
// crossed by one (or by a change of unknown posts) ends as unknown. Shifts of other posts
// overlapping it leave its move as it is.
struct OpenShift {
  int64_t post_id = 0;
  bool crossed = false;
};

struct EarlierSteps {
  std::mutex mu;  // every step is taken under it
  std::atomic<uint64_t> generation{0};  // raised under mu, read without it
  std::deque<Step> steps;
  std::map<uint64_t, OpenShift> open_shifts;  // by ticket
};

EarlierSteps& earlier() {
  static auto* kept = new EarlierSteps();  // lives for the whole process
  return *kept;
}

uint64_t stepLocked(EarlierSteps& e, Step::Kind kind, const std::optional<LivePostShift>& shift) {
  const uint64_t generation = e.generation.load(std::memory_order_relaxed) + 1;
  e.steps.push_back(Step{generation, kind, shift});
  if (e.steps.size() > kRememberedSteps) e.steps.pop_front();
  e.generation.store(generation, std::memory_order_release);
  return generation;
}

void advanceEarlier() {
  EarlierSteps& e = earlier();
  std::lock_guard lock(e.mu);
  for (auto& [ticket, open] : e.open_shifts) open.crossed = true;
  stepLocked(e, Step::Kind::kUnknown, std::nullopt);
}

// Noted at once and again once the running transaction, if any, has ended.
void noteEarlierPostsChanged() {
  advanceEarlier();
  afterTransactionEnds(advanceEarlier);
}

void endShift(uint64_t ticket, const std::optional<LivePostShift>& shift, bool known) {
  EarlierSteps& e = earlier();
  std::lock_guard lock(e.mu);
  auto open = e.open_shifts.find(ticket);
  const bool crossed = open == e.open_shifts.end() || open->second.crossed;
  if (open != e.open_shifts.end()) e.open_shifts.erase(open);
  stepLocked(e, known && !crossed ? Step::Kind::kEnd : Step::Kind::kUnknown, shift);
}

}  // namespace

void noteLivePostsChanged(int64_t member_id) {
  noteEarlierPostsChanged();
  noteLivePostsShifted(member_id);
}

void noteLivePostsShifted(int64_t member_id) {
  changes().note(member_id);
  // A post going live or off, or changing boards, opens or closes the files its uses name.
  noteFileAccessChanged();
}

void noteLivePostsAdded(int64_t member_id) {
  changes().note(member_id);
  noteFileAccessWidened();  // a post going live only opens files
}

void noteScheduledPostsLive() {
  noteEarlierPostsChanged();
  noteLivePostsAdded(0);
}

uint64_t earlierLivePostsGeneration() {
  return earlier().generation.load(std::memory_order_acquire);
}

uint64_t beginLivePostShift(int64_t post_id) {
  EarlierSteps& e = earlier();
  std::lock_guard lock(e.mu);
  OpenShift shift{post_id, false};
  for (auto& [ticket, open] : e.open_shifts) {
    if (open.post_id == post_id) open.crossed = shift.crossed = true;
  }
  const uint64_t ticket = stepLocked(e, Step::Kind::kBegin, std::nullopt);
  e.open_shifts.emplace(ticket, shift);
  return ticket;
}

void endLivePostShift(uint64_t ticket, const std::optional<LivePostShift>& shift) {
  endShift(ticket, shift, true);
}

void abandonLivePostShift(uint64_t ticket) { endShift(ticket, std::nullopt, false); }

LivePostsMark livePostsMark() {
  EarlierSteps& e = earlier();
  std::lock_guard lock(e.mu);
  return LivePostsMark{e.generation.load(std::memory_order_relaxed), e.open_shifts.empty()};
}

std::optional<std::vector<LivePostShift>> livePostShiftsBetween(uint64_t from, uint64_t to) {
  std::vector<LivePostShift> shifts;
  if (from >= to) return from == to ? std::optional(shifts) : std::nullopt;
  EarlierSteps& e = earlier();
  std::lock_guard lock(e.mu);
  if (e.steps.empty() || e.steps.front().generation > from + 1) return std::nullopt;
  for (const Step& step : e.steps) {
    if (step.generation <= from) continue;
    if (step.generation > to) break;
    if (step.kind == Step::Kind::kUnknown) return std::nullopt;
    if (step.kind == Step::Kind::kEnd && step.shift) shifts.push_back(*step.shift);
  }
  return shifts;
}

CopyWant livePostsWantFor(int64_t member_id) { return changes().wantFor(member_id); }

CopyWant livePostsAgedWantFor(int64_t member_id) { return changes().agedWantFor(member_id); }

}  // namespace nb
