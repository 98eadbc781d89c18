/*
 * Decides which file names count as upgrade packages and builds the directory listing, path
 * joining and version ordering on that rule. Two patterns made from the product code, one for
 * finished packages and one for part files, are compiled once and shared. Names given from outside
 * are first cut down to their last path component, then matched. File digests are computed in
 * blocks, so a large package is not loaded into memory.
 */
#include "upgrade/package_files.h"

#include <openssl/evp.h>
#include <re2/re2.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <system_error>

#include "core/web/product.h"
#include "core/web/text.h"
#include "platform/crypto/hash.h"

namespace nb::upgrade {
namespace fs = std::filesystem;
namespace {

struct NamePatterns {
  // Held by pointer because an RE2 object can be neither copied nor moved.
  std::unique_ptr<RE2> complete;
  std::unique_ptr<RE2> partial;
};

// Built once, at first use (a static's initialisation is thread-safe).
const NamePatterns& patterns() {
  static const NamePatterns built = [] {
    // Quoted so that a dot or other special character in the product code matches only itself.
    const std::string code = RE2::QuoteMeta(GetProductCode());
    NamePatterns p;
    // The pattern needs no anchors, as FullMatch requires the whole name to fit: three numbers are
    // needed, so "-2.186.zip" is not a package.
    p.complete = std::make_unique<RE2>(code + R"(-[0-9]+\.[0-9]+\.[0-9]+\.zip)");
    p.partial = std::make_unique<RE2>(code + R"(-[0-9]+\.[0-9]+\.[0-9]+\.zip\.part)");
    return p;
  }();
  return built;
}

bool isComplete(std::string_view base) { return RE2::FullMatch(base, *patterns().complete); }
bool isPartial(std::string_view base) { return RE2::FullMatch(base, *patterns().partial); }

int64_t unixMTime(const fs::file_time_type& t) {
  // The file clock's epoch is up to the implementation, so the time is converted to the system
  // clock before it is read as Unix seconds.
  const auto sys = std::chrono::file_clock::to_sys(t);
  return std::chrono::duration_cast<std::chrono::seconds>(sys.time_since_epoch()).count();
}

}  // namespace

void to_json(Value& out, const otaFileEntry& e) {
  out = Value::object();
  out["filename"] = e.Filename;
  out["version"] = e.Version;
  out["size_bytes"] = e.SizeBytes;
  out["modified_at"] = e.ModifiedAt;
  out["is_partial"] = e.IsPartial;
  out["verify_state"] = e.VerifyState;
  if (!e.ExpectedSHA.empty()) out["expected_sha"] = e.ExpectedSHA;
}

std::string filepathBaseSafe(std::string_view name) {
  std::string text(name);
  std::replace(text.begin(), text.end(), '\\', '/');
  const size_t slash = text.rfind('/');
  // A name that ends in a slash gives an empty text, which otaAllowedBasename refuses.
  if (slash != std::string::npos) text = text.substr(slash + 1);
  return trimSpace(text);
}

bool otaAllowedBasename(std::string_view name) {
  const std::string base = filepathBaseSafe(name);
  if (base.empty() || base.find("..") != std::string::npos) return false;
  return isComplete(base) || isPartial(base);
}

bool otaIsPartialName(std::string_view name) { return isPartial(filepathBaseSafe(name)); }

Result<fs::path> otaSafeJoin(const fs::path& dir, std::string_view name) {
  const std::string base = filepathBaseSafe(name);
  if (!otaAllowedBasename(base)) return Error("invalid argument: " + base);
  const fs::path clean_dir = dir.lexically_normal();
  const fs::path joined = (clean_dir / base).lexically_normal();
  // Two forms are compared because normalising keeps a trailing slash: "/data" equals the parent
  // directly, "/data/" only after the empty component is appended. This works on the text alone
  // and resolves no links.
  if (joined.parent_path() != clean_dir && joined.parent_path() / "" != clean_dir) {
    return Error("invalid argument: " + base);
  }
  return joined;
}

Result<std::vector<otaFileEntry>> scanOTAFiles(const fs::path& dir) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return Error(ec.message());
  std::vector<std::string> names;
  for (const fs::directory_entry& entry : it) names.push_back(entry.path().filename().string());
  // Directory order is unspecified. Sorting by name first, with the stable sort below, gives equal
  // entries a fixed order.
  std::sort(names.begin(), names.end());
  std::vector<otaFileEntry> entries;
  for (const std::string& name : names) {
    if (!isComplete(name) && !isPartial(name)) continue;
    const fs::path path = dir / name;
    std::error_code info_ec;
    const fs::file_status status = fs::status(path, info_ec);
    // A file that disappears or cannot be examined after the listing is left out and does not fail
    // the whole scan.
    if (info_ec || fs::is_directory(status)) continue;
    const auto size = fs::file_size(path, info_ec);
    if (info_ec) continue;
    const auto mtime = fs::last_write_time(path, info_ec);
    if (info_ec) continue;
    entries.push_back({name, parseOTAVersionFromName(name), static_cast<int64_t>(size),
                       unixMTime(mtime), isPartial(name), "", ""});
  }
  // Versions compare as numbers, so 2.10.0 comes before 2.9.0, which a text sort would reverse.
  std::stable_sort(entries.begin(), entries.end(), [](const otaFileEntry& a, const otaFileEntry& b) {
    const int order = otaSemVerCompare(a.Version, b.Version);
    if (order != 0) return order > 0;
    if (a.IsPartial != b.IsPartial) return !a.IsPartial;
    return a.ModifiedAt > b.ModifiedAt;
  });
  return entries;
}

std::string parseOTAVersionFromName(std::string_view name) {
  std::string base = filepathBaseSafe(name);
  // ".part" must go first, since ".zip" is at the end only after that.
  if (base.ends_with(".part")) base.resize(base.size() - 5);
  if (base.ends_with(".zip")) base.resize(base.size() - 4);
  const std::string prefix = GetProductCode() + "-";
  if (!base.starts_with(prefix)) return "";
  return base.substr(prefix.size());
}

// Turns "v1.2.3-rc1" into 1, 2, 3. Everything from the first "-" or "+" is cut, so a pre-release
// compares equal to its release.
std::vector<int64_t> otaSemVerParts(std::string_view version) {
  std::string text = trimSpace(version);
  if (text.starts_with("v")) text.erase(0, 1);
  if (text.starts_with("V")) text.erase(0, 1);
  text = text.substr(0, text.find_first_of("-+"));
  if (text.empty()) return {0};
  std::vector<int64_t> parts;
  size_t start = 0;
  while (true) {
    const size_t dot = text.find('.', start);
    const std::string piece = trimSpace(text.substr(start, dot == std::string::npos ? dot : dot - start));
    int64_t value = 0;
    bool overflow = false;
    size_t i = 0;
    for (; i < piece.size() && piece[i] >= '0' && piece[i] <= '9'; ++i) {
      // Tests that value * 10 + 9 still fits before multiplying. A number too large makes the part
      // 0, and the remaining digits are only skipped.
      if (value > (INT64_MAX - 9) / 10) overflow = true;
      if (!overflow) value = value * 10 + (piece[i] - '0');
    }
    // Reading stops at the first non-digit: "3b" counts as 3, while an empty or non-numeric piece
    // counts as 0, so "1..2" gives 1, 0, 2.
    parts.push_back(overflow || i == 0 ? 0 : value);
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  return parts;
}

int otaSemVerCompare(std::string_view a, std::string_view b) {
  const std::vector<int64_t> pa = otaSemVerParts(a);
  const std::vector<int64_t> pb = otaSemVerParts(b);
  for (size_t i = 0; i < std::max(pa.size(), pb.size()); ++i) {
    // Missing parts count as 0, which makes "1.2" equal to "1.2.0".
    const int64_t x = i < pa.size() ? pa[i] : 0;
    const int64_t y = i < pb.size() ? pb[i] : 0;
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

DigestCheck verifyOTAFileSHA256(const fs::path& path, std::string_view expected) {
  std::ifstream in(path, std::ios::binary);
  // The failure returns here leave sha256 empty, and finalizeWith uses that to tell an unreadable
  // file from a wrong digest.
  if (!in) return {};
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) return {};
  std::vector<char> buffer(64 * 1024);
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    // The last read is usually short and sets the stream's fail state, yet its bytes still belong
    // in the digest; gcount tells how many there are.
    const std::streamsize got = in.gcount();
    if (got > 0) EVP_DigestUpdate(ctx.get(), buffer.data(), static_cast<size_t>(got));
  }
  // Separates a real read error from the normal end of file, so the digest of a partly read file
  // is not returned.
  if (in.bad()) return {};
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(ctx.get(), digest, &length) != 1) return {};
  DigestCheck check;
  check.sha256 = crypto::hexEncode(std::string_view(reinterpret_cast<char*>(digest), length));
  const std::string want = toLower(trimSpace(expected));
  // Without an expected digest nothing is compared and ok is true. Otherwise the expected text has
  // been trimmed and lower-cased, because this comparison is exact.
  check.ok = want.empty() || want == check.sha256;
  return check;
}

}  // namespace nb::upgrade
