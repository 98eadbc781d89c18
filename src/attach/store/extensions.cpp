// The fixed extension sets and the functions over extension lists.
#include <algorithm>
#include <unordered_set>

#include "attach/store/driver.h"
#include "core/web/text.h"

namespace nb::attachdrv {
namespace {

using FixedSet = std::unordered_set<std::string>;

// These extensions lose against no list: ParseExtSet and sanitizeExtCSV both drop them, so a
// configured CSV cannot let one in. Entries here and in the sets below must be lower case with a
// leading dot, the form NormalizeExt returns, or a lookup would miss them.
const FixedSet& dangerousExts() {
  static const FixedSet set = {".exe", ".bat", ".cmd", ".com",  ".scr", ".pif", ".msi", ".dll",
                               ".sys", ".ps1", ".vbs", ".js",   ".jse", ".wsf", ".wsh", ".hta",
                               ".cpl", ".jar", ".sh",  ".bash", ".php", ".phtml", ".asp",
                               ".aspx", ".jsp", ".cgi", ".py",  ".rb",  ".pl"};
  return set;
}
const FixedSet& knownFileExts() {
  static const FixedSet set = {".pdf", ".txt", ".md",   ".csv",   ".rtf",  ".zip", ".7z",
                               ".rar", ".gz",  ".tar",  ".doc",   ".docx", ".xls", ".xlsx",
                               ".ppt", ".pptx", ".odt", ".ods",   ".odp",  ".pages", ".numbers",
                               ".key", ".epub", ".mobi", ".json", ".xml",  ".log"};
  return set;
}
const FixedSet& knownImageExts() {
  static const FixedSet set = {".jpg", ".jpeg", ".png", ".gif", ".webp"};
  return set;
}
const FixedSet& knownMediaExts() {
  static const FixedSet set = {".mp3", ".m4a", ".ogg", ".wav", ".webm", ".mp4", ".mov"};
  return set;
}

// Empty pieces are kept: "a,,b" gives "a", "" and "b", and an empty text gives one empty piece.
// Both callers drop them once NormalizeExt returns an empty string.
std::vector<std::string> splitComma(std::string_view csv) {
  std::vector<std::string> pieces;
  size_t start = 0;
  // The last piece sets stop to csv.size(), so start becomes size + 1 and the loop ends; with "<"
  // a trailing comma would lose its empty piece.
  while (start <= csv.size()) {
    size_t stop = csv.find(',', start);
    if (stop == std::string_view::npos) stop = csv.size();
    pieces.emplace_back(csv.substr(start, stop - start));
    start = stop + 1;
  }
  return pieces;
}

// Keeps the order in which extensions first appear. With the image whitelist, "JPG,.png,jpg,exe"
// gives "jpg,png": the second jpg is a duplicate and exe is refused. The fallback is used when
// nothing survives.
std::string sanitizeExtCSV(std::string_view csv, const FixedSet& whitelist,
                           std::string_view fallback) {
  std::vector<std::string> kept;
  for (const std::string& piece : splitComma(csv)) {
    std::string ext = NormalizeExt(piece);
    if (ext.empty() || dangerousExts().contains(ext) || !whitelist.contains(ext)) continue;
    // A non-empty result of NormalizeExt starts with the dot, so this removes just that.
    std::string bare = ext.substr(1);
    if (std::find(kept.begin(), kept.end(), bare) == kept.end()) kept.push_back(bare);
  }
  std::string out;
  for (const std::string& ext : kept) {
    if (!out.empty()) out += ',';
    out += ext;
  }
  return out.empty() ? std::string(fallback) : out;
}

constexpr std::string_view kDefaultImageCSV = "jpg,jpeg,png,gif,webp";

}  // namespace

// "JPG" and ".jpg" both become ".jpg", while "" and "." become empty. One leading dot is removed,
// so "..jpg" stays "..jpg" and matches none of the fixed sets.
std::string NormalizeExt(std::string_view ext) {
  std::string e = toLower(trim(ext));
  if (!e.empty() && e.front() == '.') e.erase(0, 1);
  return e.empty() ? "" : "." + e;
}

bool ExtAllowed(const ExtSet& set, std::string_view ext) {
  std::string e = NormalizeExt(ext);
  return !e.empty() && set.contains(e);
}
bool IsForbiddenExt(std::string_view ext) { return dangerousExts().contains(NormalizeExt(ext)); }
bool IsImageExt(std::string_view ext) { return knownImageExts().contains(NormalizeExt(ext)); }
bool IsKnownImageExt(std::string_view ext) { return IsImageExt(ext); }
bool IsMediaExt(std::string_view ext) { return knownMediaExts().contains(NormalizeExt(ext)); }
bool IsAudioExt(std::string_view ext) {
  std::string e = NormalizeExt(ext);
  return e == ".mp3" || e == ".m4a" || e == ".ogg" || e == ".wav";
}

// Refuses dangerous extensions but, unlike sanitizeExtCSV, does not ask for a known one: "foo" is
// accepted here.
ExtSet ParseExtSet(std::string_view csv) {
  ExtSet set;
  for (const std::string& piece : splitComma(csv)) {
    std::string ext = NormalizeExt(piece);
    if (!ext.empty() && !dangerousExts().contains(ext)) set.insert(ext);
  }
  return set;
}
// An image list with nothing usable, such as "exe", falls back to the default five; the file and
// media lists then stay empty and allow nothing.
ExtSet ParseImageExtSet(std::string_view csv) {
  ExtSet set = ParseExtSet(csv);
  return set.empty() ? ParseExtSet(kDefaultImageCSV) : set;
}
ExtSet ParseFileExtSet(std::string_view csv) { return ParseExtSet(csv); }
ExtSet ParseMediaExtSet(std::string_view csv) { return ParseExtSet(csv); }

std::string SanitizeImageExtCSV(std::string_view csv) {
  return sanitizeExtCSV(csv, knownImageExts(), kDefaultImageCSV);
}
std::string SanitizeFileExtCSV(std::string_view csv) {
  return sanitizeExtCSV(csv, knownFileExts(), "");
}
std::string SanitizeMediaExtCSV(std::string_view csv) {
  return sanitizeExtCSV(csv, knownMediaExts(), "");
}

std::vector<std::string> ExtCSVList(std::string_view csv) {
  std::vector<std::string> out;
  for (const std::string& ext : ParseExtSet(csv)) out.push_back(ext.substr(1));  // set: sorted
  return out;
}

// "png,jpg" gives ".jpg,.png". An empty list gives an empty string, also for images, because
// ExtCSVList does not apply the image default.
std::string AcceptAttrFromExts(std::string_view csv) {
  std::string out;
  for (const std::string& ext : ExtCSVList(csv)) {
    if (!out.empty()) out += ',';
    out += "." + ext;
  }
  return out;
}

// The CSV is parsed again on each call; no parsed set is kept here.
ExtSet AttachDriver::AllowedImageExts() const { return ParseImageExtSet(ImageExtCSV()); }
ExtSet AttachDriver::AllowedFileExts() const { return ParseFileExtSet(FileExtCSV()); }
ExtSet AttachDriver::AllowedMediaExts() const { return ParseMediaExtSet(MediaExtCSV()); }

}  // namespace nb::attachdrv
