#pragma once
// Ad slots on the public pages: one creative per slot chosen at random by weight from a bundle
// cached for 60 seconds, impressions and clicks counted once per client and window, and the
// click path /r/ad/<id> that redirects to an active creative's stored link.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/app/app.h"
#include "platform/base/background_task.h"
#include "platform/base/json.h"
#include "platform/http/request.h"
#include "platform/http/response.h"

namespace nb {

struct adCreativeRow {
  int64_t ID = 0;
  std::string Title, SlotKey, MediaType, ImageURL, LinkURL, HTMLBody, TextBody;
  int64_t Weight = 1;
  int64_t Status = 0;
  int64_t StartAt = 0, EndAt = 0, BoardID = 0;
};

struct adSlotMeta {
  std::string Name, PageHint, SizeHint;
  int64_t Status = 0;
};

// Slot key -> the AdView object the templates receive (ID, SlotKey, MediaType, Title,
// ImageURL, ClickURL, HTMLBody, TextBody, SizeHint, PageHint, IsPlaceholder).
Value LoadAds(App& app, const http::Request& req, const std::vector<std::string>& slot_keys,
              int64_t board_id);
// Sets AsideAdKey, AdsInlineKey, AdsInlineAfter (for keys given) and Ads.
void attachPageAds(App& app, const http::Request& req, Value& data, const std::string& aside_key,
                   const std::string& inline_key, int64_t board_id);
// GET /r/ad/<id>: 302 to the stored link of a live creative in a live slot, else 404.
void handleAdRedirect(App& app, http::Request& req, http::Response& res);
// Drops the cached bundle; the next page view reloads it.
void InvalidateAdCache();

bool ShouldHideAds(App& app, const http::Request& req);
bool wantAdPlaceholders(App& app, const http::Request& req);
int64_t adsListInlineAfter();

// The creatives eligible for a slot at `now` on a page of `board_id`, in bundle order.
std::vector<adCreativeRow> eligibleCreatives(const std::vector<adCreativeRow>& creatives,
                                             const std::string& slot_key, int64_t board_id,
                                             int64_t now);
// Weighted choice; `draw` gives a number in [0, sum of weights).
std::optional<adCreativeRow> pickWeighted(const std::vector<adCreativeRow>& rows,
                                          const std::function<int64_t(int64_t)>& draw = {});

// Per-client de-duplication of counted impressions (300 s) and clicks (60 s). Keys are
// "<creative id>|<client key>"; the stored time is that of the last counted event.
class AdDedup {
 public:
  bool countImpression(int64_t id, const std::string& client, int64_t now);
  bool countClick(int64_t id, const std::string& client, int64_t now);
  // Forgets clicks older than 120 s and impressions older than 600 s.
  void sweep(int64_t now);
  size_t size() const;

 private:
  static bool count(std::map<std::string, int64_t>& seen, const std::string& key, int64_t now,
                    int64_t window);
  mutable std::mutex mu_;
  std::map<std::string, int64_t> impressions_, clicks_;
};

// A counted impression or click is written by the writer within seconds, never by the page
// that counted it; a crash loses those of the last two seconds.
void recordAdImpression(int64_t id, const std::string& client, int64_t now);
void recordAdClick(int64_t id, const std::string& client, int64_t now);
// Writes the counts waiting; false when the database held one up (it waits for the next pass).
bool flushAdCounts();
// The writer: a pass every two seconds, and one more when it is stopped.
std::unique_ptr<BackgroundTask> StartAdCountWriter();
void sweepAdDedup(int64_t now);

}  // namespace nb
