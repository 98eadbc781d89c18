/*
 * Holds the fixed table of publishing platforms, describes one of them for page scripts and reads
 * the distribution settings. The table is built once, on the first Registry() call, and then
 * shared by const reference. Settings go through one replaceable reader function kept behind a
 * shared mutex, and LoadConfig asks it again for each setting on each call. The two halves meet in
 * LoadConfig: the rows flagged DefaultOn supply the platform list used when the setting names
 * none.
 */
#include "distribution/registry.h"

#include <boost/url/parse.hpp>

#include <algorithm>
#include <charconv>
#include <mutex>
#include <shared_mutex>
#include <unordered_set>

#include "core/web/text.h"

namespace nb::dist {
namespace {

// The values every platform of the built-in registry shares.
Platform domArticle(std::string id, std::string name, std::string name_en, std::string login,
                    std::string editor, std::vector<std::string> host_patterns) {
  // The string parameters are moved into the row, so later lines read p.ID and not id, which is no
  // longer usable. The id "juejin" gives the icon "/static/dist/juejin.svg".
  Platform p;
  p.ID = std::move(id);
  p.Name = std::move(name);
  p.NameEn = std::move(name_en);
  p.Icon = "/static/dist/" + p.ID + ".svg";
  p.LoginURL = std::move(login);
  p.EditorURL = std::move(editor);
  p.HostPatterns = std::move(host_patterns);
  p.Kind = "dom";
  p.Tier = "T1";
  p.RiskLevel = "low";
  p.DefaultOn = true;
  p.SupportsDraft = true;
  p.SupportsPublish = true;
  p.ImageMode = "editor_paste";
  p.Stability = "stable";
  p.MinIntervalSec = 30;
  p.DailyMaxPerAcct = 0;
  p.Form = "article";
  p.Market = "cn";
  p.Channel = "dom";
  p.Canonical = false;
  return p;
}

// The order here is the order of Registry() and of the default platform list. An id must hold no
// comma or outer blanks, because LoadConfig joins the ids with "," and splits them again.
std::vector<Platform> builtInRows() {
  return {
      domArticle("juejin", "掘金", "Juejin", "https://juejin.cn/login",
                 "https://juejin.cn/editor/drafts/new?v=2", {"https://juejin.cn/*"}),
      domArticle("cnblogs", "博客园", "Cnblogs", "https://account.cnblogs.com/signin",
                 "https://i.cnblogs.com/posts/edit", {"https://i.cnblogs.com/*"}),
      domArticle("csdn", "CSDN", "CSDN", "https://passport.csdn.net/login",
                 "https://mp.csdn.net/mp_blog/creation/editor",
                 {"https://mp.csdn.net/*", "https://editor.csdn.net/*"}),
      domArticle("51cto", "51CTO", "51CTO", "https://home.51cto.com/index",
                 "https://blog.51cto.com/blogger/publish", {"https://blog.51cto.com/*"}),
      domArticle("segmentfault", "思否", "SegmentFault", "https://segmentfault.com/user/login",
                 "https://segmentfault.com/write", {"https://segmentfault.com/*"}),
      domArticle("oschina", "开源中国", "OSChina", "https://www.oschina.net/action/user/login",
                 "https://my.oschina.net/blog/write", {"https://my.oschina.net/*"}),
  };
}

// The label of one address, or "" when it gives none.
std::string hostLabel(std::string_view address) {
  const std::string text = trim(address);
  // parse_uri wants a scheme, so a bare "csdn.net/x" gives no label; nor does a URI without an
  // authority part.
  auto parsed = boost::urls::parse_uri(text);
  if (!parsed || !parsed->has_authority()) return "";
  std::string host = toLower(std::string(parsed->encoded_host()));
  if (host.empty()) return "";
  if (host.size() >= 4 && host.starts_with("www.")) host.erase(0, 4);
  std::vector<std::string> labels;
  size_t start = 0;
  while (true) {
    const size_t dot = host.find('.', start);
    // At the last label dot is npos; the huge count that results is cut by substr to the rest of
    // the host.
    labels.push_back(host.substr(start, dot - start));
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  // Keeps the last two labels, so "mp.csdn.net" gives "csdn.net"; a single-label host is returned
  // whole.
  if (labels.size() >= 2) return labels[labels.size() - 2] + "." + labels.back();
  return labels.front();
}

std::shared_mutex reader_mu;
// Hands out a reference to shared state: hold reader_mu for as long as the reference is used,
// shared to copy it and exclusive to replace it.
SettingReader& reader() {
  static SettingReader instance;
  return instance;
}

std::string setting(const std::string& key, const std::string& default_value) {
  // The reader is copied under the lock and called after it is released, so a slow reader does not
  // hold up SetGetSettingFunc. A reader that has just been replaced can therefore still finish a
  // call.
  SettingReader read;
  {
    std::shared_lock lock(reader_mu);
    read = reader();
  }
  // Calling an empty std::function would throw, so the default is returned until a reader is
  // installed.
  return read ? read(key, default_value) : default_value;
}

// Decimal digits only (no sign, blanks or other characters) that fit; else the default.
int64_t digitsOr(const std::string& text, int64_t default_value) {
  if (text.empty()) return default_value;
  // from_chars would accept a leading "-", so "-5" has to be turned away here.
  for (char c : text) {
    if (c < '0' || c > '9') return default_value;
  }
  int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Digits too large for int64_t make from_chars report an error and give the default, not a
  // clipped number.
  return ec == std::errc() && end == text.data() + text.size() ? value : default_value;
}

}  // namespace

// Fills empty fields only, so a second run changes nothing. Kind must be set first, since Channel
// is copied from it.
void normalizePlatform(Platform& platform) {
  if (platform.Market.empty()) platform.Market = "cn";
  if (platform.Channel.empty()) platform.Channel = platform.Kind;
}

const std::vector<Platform>& Registry() {
  // A function-local static is initialised once even when several threads arrive together, and the
  // returned reference stays valid afterwards.
  static const std::vector<Platform> rows = [] {
    std::vector<Platform> built = builtInRows();
    for (Platform& p : built) normalizePlatform(p);
    return built;
  }();
  return rows;
}

// HostPatterns, Kind, Form and AudienceLang are not passed on. "enabled" is the caller's value and
// independent of "default_on".
Value PublicMeta(bool enabled, const Platform& p) {
  return Value{{"id", p.ID},
               {"name", p.Name},
               {"name_en", p.NameEn},
               {"icon", p.Icon},
               {"market", p.Market},
               {"tier", p.Tier},
               {"channel", p.Channel},
               {"canonical", p.Canonical},
               {"risk_level", p.RiskLevel},
               {"stability", p.Stability},
               {"default_on", p.DefaultOn},
               {"enabled", enabled},
               {"supports_draft", p.SupportsDraft},
               {"supports_publish", p.SupportsPublish},
               {"image_mode", p.ImageMode},
               {"min_interval_sec", p.MinIntervalSec},
               {"daily_max", p.DailyMaxPerAcct},
               {"login_url", p.LoginURL},
               {"editor_url", p.EditorURL},
               {"site_host", siteHostLabel(p)}};
}

std::string siteHostLabel(const Platform& platform) {
  for (const std::string* address : {&platform.EditorURL, &platform.LoginURL}) {
    std::string label = hostLabel(*address);
    if (!label.empty()) return label;
  }
  return platform.ID;
}

std::vector<std::string> splitCSV(std::string_view text) {
  std::vector<std::string> out;
  std::unordered_set<std::string> seen;
  size_t start = 0;
  // The bound includes text.size() so that the piece after the last comma is visited too; start
  // then becomes size + 1 and ends the loop.
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    if (comma == std::string_view::npos) comma = text.size();
    std::string piece = trim(text.substr(start, comma - start));
    // seen takes its copy before the piece is moved into out. "a, b,,a" gives "a" and "b".
    if (!piece.empty() && seen.insert(piece).second) out.push_back(std::move(piece));
    start = comma + 1;
  }
  return out;
}

DistConfig LoadConfig() {
  std::string default_ids;
  for (const Platform& p : Registry()) {
    if (!p.DefaultOn) continue;
    if (!default_ids.empty()) default_ids += ",";
    default_ids += p.ID;
  }
  DistConfig cfg;
  cfg.Platforms = splitCSV(trim(setting("dist_platforms_on", default_ids)));
  // A stored value such as " , " names no platform and brings the defaults back, so a blank list
  // cannot be used to switch every platform off.
  if (cfg.Platforms.empty()) cfg.Platforms = splitCSV(default_ids);
  cfg.HighRiskAck = setting("dist_high_risk_ack", "0") == "1";
  cfg.DefaultMode = setting("dist_default_mode", "draft") == "publish" ? "publish" : "draft";
  // Text that is not a number gives 30, and the floor of 10 applies afterwards: "abc" gives 30,
  // "5" gives 10, "45" stays 45.
  cfg.MinIntervalSec = std::max<int64_t>(digitsOr(setting("dist_min_interval_sec", "30"), 30), 10);
  // The reverse of dist_high_risk_ack: there only "1" turns the flag on, here only "0" turns it
  // off, so unexpected text still allows publishing.
  cfg.AllowPublish = setting("dist_allow_publish", "1") != "0";
  return cfg;
}

void SetGetSettingFunc(SettingReader read) {
  std::unique_lock lock(reader_mu);
  reader() = std::move(read);
}

}  // namespace nb::dist
