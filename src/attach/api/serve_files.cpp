// /attach/ and /download/: stored files of active rows the viewer may see. Only content that
// is an image by its bytes is shown inline; everything else is sent as a download.
#include "attach/api/attach_api.h"
#include "attach/store/attach_rows.h"
#include "attach/store/content_check.h"
#include "attach/store/file_access.h"
#include "attach/store/local_driver.h"
#include "attach/store/r2.h"
#include "attach/store/quarnel.h"
#include "core/web/url_parts.h"
#include "core/web/download.h"
#include "core/web/text.h"
#include "platform/base/log.h"

namespace nb {
namespace {

void answerNotFound(http::Response& res) {
  res.file.reset();
  res.headers.remove("Content-Disposition");
  res.headers.remove("Cache-Control");
  res.headers.remove("Content-Range");
  res.text(404, "404 page not found");
}

bool methodAllowed(const http::Request& req, http::Response& res) {
  if (req.method == "GET" || req.method == "HEAD") return true;
  res.text(405, "method");
  return false;
}

// The active rows naming the file at the path: several members may have uploaded its bytes.
Rows activeRowsByPath(Database& db, const std::string& path) {
  const std::string without_slash = path.substr(1);
  const std::string under_root = "attachments/" + path.substr(std::string("/attach/").size());
  auto rows = db.GetAllPrepared(
      "SELECT * FROM nb_attachments WHERE status = 1 AND (public_url = ? OR storage_path = ? OR "
      "storage_path = ?) ORDER BY id",
      {path, without_slash, under_root});
  return rows ? std::move(*rows) : Rows{};
}

// The row to serve the path under: the reader's own when he has one, else the first he may see.
std::optional<Row> viewableRowAmong(const AttachViewer& viewer, const Rows& rows) {
  const std::unordered_set<int64_t> visible = attachIDsVisibleTo(viewer, rows);
  const Row* chosen = nullptr;
  for (const Row& row : rows) {
    if (!visible.contains(AsInt64(Col(row, "id")))) continue;
    if (viewer.user_id > 0 && AsInt64(Col(row, "user_id")) == viewer.user_id) return row;
    if (!chosen) chosen = &row;
  }
  if (!chosen) return std::nullopt;
  return *chosen;
}

// The download address a reader who reached a file that is no image by its address is sent on
// to: that of a row of the file he may fetch by id, his own first; "" when there is none (the
// file opens to him only through a place that shows its bytes, not any member's row of them).
std::string downloadAddressAmong(const AttachViewer& viewer, const Rows& rows) {
  const std::unordered_set<int64_t> visible = attachRowIDsVisibleTo(viewer, rows);
  const Row* chosen = nullptr;
  for (const Row& row : rows) {
    if (!visible.contains(AsInt64(Col(row, "id")))) continue;
    if (!chosen || (viewer.user_id > 0 && AsInt64(Col(row, "user_id")) == viewer.user_id)) {
      chosen = &row;
    }
  }
  return chosen ? AttachDownloadURL(AsInt64(Col(*chosen, "id")), AsString(Col(*chosen, "filename")))
                : "";
}

std::optional<Row> activeRowByID(Database& db, int64_t id) {
  auto row = db.GetRowPrepared("SELECT * FROM nb_attachments WHERE id = ? AND status = 1", {id});
  if (!row || !row->has_value()) return std::nullopt;
  return **row;
}

// A download by id answers for the requested row alone, and only when the reader may fetch that
// row itself: another member's row of bytes the reader holds too, or that are open through
// another member's row, carries a name and a count that are not his to see.
bool mayDownloadRow(const AttachViewer& viewer, const Row& requested) {
  return attachRowIDsVisibleTo(viewer, Rows{requested}).contains(AsInt64(Col(requested, "id")));
}

attachdrv::DriverPtr driverOf(const attachdrv::AttachRecord& record) {
  if (attachdrv::DriverPtr driver = attachdrv::Get(record.Driver)) return driver;
  return std::make_shared<attachdrv::LocalDriver>();
}

std::string downloadName(const attachdrv::AttachRecord& record) {
  std::string name = trim(record.Filename);
  if (name.empty()) {
    std::string url = trim(record.PublicURL);
    name = url.substr(url.rfind('/') == std::string::npos ? 0 : url.rfind('/') + 1);
  }
  if (name.empty() || name == "." || name == "/") return "download";
  return name;
}

std::string firstQueryValue(const http::Request& req, const std::string& name) {
  const detail::QueryValues values = detail::parseQuery(req.raw_query);
  auto it = values.find(name);
  return it == values.end() || it->second.empty() ? "" : it->second.front();
}

// /attach/qn/<key>: a redirect to a fresh link of the image host, never the bytes themselves.
void serveQuarnelStableRedirect(App& app, http::Request& req, http::Response& res,
                                const std::string& path) {
  const std::string key = attachdrv::ParseQuarnelStableKey(path);
  auto db = DB();
  if (key.empty() || !db) return answerNotFound(res);
  auto found = db->GetRowPrepared(
      "SELECT * FROM nb_attachments WHERE status = 1 AND driver = 'quarnel' AND attach_key = ? "
      "ORDER BY id LIMIT 1",
      {key});
  if (!found || !found->has_value()) return answerNotFound(res);
  Row row = **found;
  if (!canViewLocalAttach(app, req, &row)) return answerNotFound(res);
  if (!isAttachImageRow(row) && !isAttachMediaRow(row)) {
    const std::string download =
        downloadAddressAmong(attachViewerOf(app, req), liveRowsOfSameFile(*db, row));
    if (!download.empty()) return res.redirect(download, 302);
  }
  ensureQuarnelStableStored(&row, attachdrv::QuarnelStableURL(key));
  const bool thumb = firstQueryValue(req, "thumb") == "1";
  const attachdrv::AttachRecord record = rowToAttachRecord(row);
  const std::string target = attachdrv::SignQuarnelRecord(&record, thumb);
  if (!target.starts_with("http://") && !target.starts_with("https://")) {
    return answerNotFound(res);
  }
  res.setHeader("Cache-Control", "private, max-age=120");
  res.redirect(target, 302);
}

// The bytes of a file that the reader may fetch but not under any row of it: a download named
// after the stored file, counting on no row.
void serveUnnamedDownload(http::Request& req, http::Response& res,
                          const attachdrv::AttachRecord& record, const std::string& path) {
  res.setHeader("Content-Disposition",
                ContentDispositionAttachment(path.substr(path.rfind('/') + 1)));
  res.setHeader("X-Content-Type-Options", "nosniff");
  res.setHeader("Cache-Control", "private, no-store");
  res.setHeader("Content-Type", attachdrv::StoredContentType(record.Mime));
  if (driverOf(record)->ServeLocal(res, req, record)) answerNotFound(res);
}

void countDownload(Database& db, int64_t id) {
  auto done = db.UpdatePrepared("UPDATE nb_attachments SET downloads = downloads + 1 WHERE id = ?",
                                {id});
  if (!done) logf("attach: count download {}: {}", id, done.error().message());
}

}  // namespace

std::string mimeFromPath(std::string_view path) {
  size_t dot = path.rfind('.');
  return attachdrv::MimeFromExt(dot == std::string_view::npos ? "" : path.substr(dot));
}

void ServeAttach(App& app, http::Request& req, http::Response& res) {
  if (!methodAllowed(req, res)) return;
  const std::string path = attachdrv::NormalizeRequestPath(req.path);
  if (attachdrv::IsQuarnelStablePath(path)) return serveQuarnelStableRedirect(app, req, res, path);
  const std::string root = attachdrv::LocalRoot();
  auto db = DB();
  if (!db || !attachdrv::ValidatePublicPath(path, root)) return answerNotFound(res);
  const Rows rows = activeRowsByPath(*db, path);
  const AttachViewer viewer = attachViewerOf(app, req);
  std::optional<Row> row = viewableRowAmong(viewer, rows);
  if (!row) return answerNotFound(res);
  const attachdrv::AttachRecord record = rowToAttachRecord(*row);
  // As a download: under a row the reader may fetch by id, else under no row's name.
  auto asDownload = [&] {
    const std::string download = downloadAddressAmong(viewer, rows);
    if (download.empty()) return serveUnnamedDownload(req, res, record, path);
    res.redirect(download, 302);
  };
  if (!isAttachImageRow(*row)) return asDownload();

  // Inline only when the stored bytes themselves are an image.
  std::string head;
  std::string disk = attachdrv::ResolveLocalDiskPath(&record);
  if (disk.empty() || attachdrv::checkStoredFile(disk, &head)) return answerNotFound(res);
  auto sniffed = attachdrv::DetectImageMime(head, "image");
  if (!sniffed) return asDownload();
  res.setHeader("Content-Type", sniffed->mime);
  if (driverOf(record)->ServeLocal(res, req, record)) answerNotFound(res);
}

void ServeDownload(App& app, http::Request& req, http::Response& res) {
  if (!methodAllowed(req, res)) return;
  const int64_t id = parseDownloadID(req.path);
  auto db = DB();
  std::optional<Row> row = db && id > 0 ? activeRowByID(*db, id) : std::nullopt;
  if (!row || !mayDownloadRow(attachViewerOf(app, req), *row)) return answerNotFound(res);
  const attachdrv::AttachRecord record = rowToAttachRecord(*row);
  attachdrv::DriverPtr driver = driverOf(record);
  const bool counts = req.method == "GET";

  if (driver->Name() == "local") {
    res.setHeader("Content-Disposition", ContentDispositionAttachment(downloadName(record)));
    res.setHeader("X-Content-Type-Options", "nosniff");
    res.setHeader("Cache-Control", "private, no-store");
    res.setHeader("Content-Type", attachdrv::StoredContentType(record.Mime));
    if (driver->ServeLocal(res, req, record)) return answerNotFound(res);
    if (counts && (res.status == 200 || res.status == 206 || res.status == 304)) {
      countDownload(*db, record.ID);
    }
    return;
  }
  // Downloads from outside stores go to a freshly signed link.
  const std::string name = driver->Name();
  std::string target = trim(record.PublicURL);
  if (name == "r2") {
    target = attachdrv::SignR2DownloadURL(record.StoragePath, target, downloadName(record));
  } else if (name == "quarnel") {
    target = attachdrv::SignQuarnelRecord(&record, false);
  } else if (target.empty()) {
    target = driver->PublicURL(&record);
  }
  if (!target.starts_with("http://") && !target.starts_with("https://")) return answerNotFound(res);
  if (counts) countDownload(*db, record.ID);
  res.redirect(target, 302);
}

}  // namespace nb
