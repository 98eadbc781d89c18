// Row conversion, kinds, download addresses.
#include <re2/re2.h>

#include <charconv>

#include "attach/store/attach_rows.h"
#include "core/web/text.h"
#include "core/web/url_parts.h"

namespace nb {

// Fields are fetched by column name, so the column order of the query does not matter.
attachdrv::AttachRecord rowToAttachRecord(const Row& row) {
  attachdrv::AttachRecord r;
  r.ID = AsInt64(Col(row, "id"));
  r.UserID = AsInt64(Col(row, "user_id"));
  r.Driver = AsString(Col(row, "driver"));
  r.AttachKey = AsString(Col(row, "attach_key"));
  r.Filename = AsString(Col(row, "filename"));
  r.RemoteFileID = AsString(Col(row, "remote_file_id"));
  r.StoragePath = AsString(Col(row, "storage_path"));
  r.PublicURL = AsString(Col(row, "public_url"));
  r.ThumbURL = AsString(Col(row, "thumb_url"));
  r.Mime = AsString(Col(row, "mime"));
  r.Ext = AsString(Col(row, "ext"));
  r.Bytes = AsInt64(Col(row, "bytes"));
  r.SHA256 = AsString(Col(row, "sha256"));
  r.Status = static_cast<int>(AsInt64(Col(row, "status")));
  r.CreatedAt = AsInt64(Col(row, "created_at"));
  return r;
}

bool isAttachImageRow(const Row& row) {
  // Either sign is enough: a row without a useful extension still counts as an image when its MIME
  // type begins with "image/", in any letter case.
  return attachdrv::IsImageExt(AsString(Col(row, "ext"))) ||
         toLower(AsString(Col(row, "mime"))).starts_with("image/");
}

bool isAttachMediaRow(const Row& row) {
  std::string mime = toLower(AsString(Col(row, "mime")));
  return attachdrv::IsMediaExt(AsString(Col(row, "ext"))) || mime.starts_with("audio/") ||
         mime.starts_with("video/");
}

// The image test comes first, so an image extension paired with a "video/mp4" type gives "image".
// What matches neither test is a "file".
std::string attachKind(std::string_view ext, std::string_view mime) {
  std::string m = toLower(mime);
  if (attachdrv::IsImageExt(ext) || m.starts_with("image/")) return "image";
  if (attachdrv::IsMediaExt(ext) || m.starts_with("audio/") || m.starts_with("video/")) {
    return "media";
  }
  return "file";
}

std::string AttachDownloadURL(int64_t id, std::string_view filename) {
  if (id <= 0) return "";
  std::string name = trim(filename);
  // Backslashes become slashes so that a Windows path is cut down to its last part too.
  // "C:\docs\.report.pdf." turns into ".report.pdf." after the cut, and "report.pdf" once the
  // outer dots are stripped.
  std::replace(name.begin(), name.end(), '\\', '/');
  while (!name.empty() && name.back() == '/') name.pop_back();
  if (size_t slash = name.rfind('/'); slash != std::string::npos) name = name.substr(slash + 1);
  size_t first = name.find_first_not_of('.');
  name = first == std::string::npos ? "" : name.substr(first, name.find_last_not_of('.') - first + 1);
  std::string base = "/download/" + std::to_string(id);
  // The name is only decoration: parseDownloadID reads the id and ignores what follows it, so a
  // name that was stripped to nothing is left out.
  return name.empty() ? base : base + "/" + detail::pathSegmentEscape(name);
}

int64_t parseDownloadID(std::string_view href) {
  // Accepts the id alone or followed by a slash and any name, so "/Download/12/a.pdf?x=1" gives 12
  // after the query is cut off. An absolute address does not match.
  static const RE2 pattern(R"re((?i)^/download/(\d+)(?:/[^?]*)?$)re");
  std::string t = trim(href);
  std::string path = t.substr(0, t.find('?'));
  std::string digits;
  if (!RE2::FullMatch(path, pattern, &digits)) return 0;
  int64_t id = 0;
  // The digits are captured as text and converted here because the pattern sets no limit on their
  // number; a value too large for int64_t gives 0, which AttachDownloadURL never builds an address
  // for.
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), id);
  if (ec != std::errc() || end != digits.data() + digits.size()) return 0;
  return id;
}

}  // namespace nb
