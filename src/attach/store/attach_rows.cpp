// Upload results become rows; rows are described to the browser and move between states.
#include <cctype>
#include <ctime>
#include <memory>
#include <utility>
#include <vector>

#include "attach/store/attach_rows.h"
#include "attach/store/local_driver.h"
#include "attach/store/quarnel.h"
#include "attach/store/r2.h"
#include "core/config/config.h"
#include "core/db/file_access_changes.h"
#include "core/db/transaction.h"
#include "core/db/transaction_end.h"
#include "core/web/clock.h"
#include "core/web/download.h"
#include "core/web/text.h"
#include "platform/base/log.h"
#include "platform/crypto/hash.h"

namespace nb {
namespace {

// Refreshes the owner's row with the new upload's addresses and name and makes it active.
Error refreshRow(Database& db, int64_t id, const attachdrv::AttachResult& r) {
  const int64_t at = now();
  auto done = db.UpdatePrepared(
      "UPDATE nb_attachments SET status = 1, deleted_at = 0, trash_post_id = 0, public_url = ?, "
      "thumb_url = ?, filename = ?, updated_at = ? WHERE id = ?",
      {r.PublicURL, r.ThumbURL, r.Filename, at, id});
  if (done) return {};
  logf("attach: refresh row {}: {}", id, done.error().message());
  return done.error();
}

Result<int64_t> insertRow(Database& db, int64_t owner, const attachdrv::AttachResult& r) {
  const int64_t at = now();
  return db.InsertPrepared(
      "INSERT INTO nb_attachments (user_id, driver, attach_key, filename, remote_file_id, "
      "storage_path, public_url, thumb_url, mime, ext, bytes, width, height, sha256, status, "
      "created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 1, ?, ?)",
      {owner, r.Driver, r.AttachKey, r.Filename, r.RemoteFileID, r.StoragePath, r.PublicURL,
       r.ThumbURL, r.Mime, r.Ext, r.Bytes, r.Width, r.Height, r.SHA256, at, at});
}

// The key of the owner's row of an upload. A key the driver derives from the content (the local
// disk's hash, the image host's object) is the same for every member who uploads those bytes;
// the row's key is the driver's form with a digest of that key and the owner, keyed with the
// site's secret, in its place: one member's uploads of the same bytes meet under one key, and a
// key tells nothing of other members' rows. The object store's keys are random already.
std::string ownRowKey(int64_t owner, const attachdrv::AttachResult& r) {
  const std::string key = trim(r.AttachKey);
  if (r.Driver == "r2" && !key.empty()) return key;
  ConfigPtr cfg = config::Get();
  const std::string secret = cfg ? cfg->App.Secret : std::string();
  const std::string digest =
      crypto::hmacSha256Hex(secret, "attach-row-key\n" + key + "\n" + std::to_string(owner));
  const std::string prefix = r.Driver.empty() ? std::string("local") : r.Driver;
  return prefix + "_" + digest.substr(0, 16);
}

// The upload as a row under `key` keeps it: the addresses a key decides (the image host's
// stable address) follow it.
attachdrv::AttachResult underKey(attachdrv::AttachResult r, const std::string& key) {
  r.AttachKey = key;
  attachdrv::ApplyQuarnelStableToResult(r);
  return r;
}

// The owner's row of the upload: under its own key, or under a key rows were given before (the
// driver's key for the first uploader, with "-u<owner>" for a later one). None: 0.
Result<Row> ownRowOf(Database& db, int64_t owner, const std::string& own_key,
                     const attachdrv::AttachResult& r) {
  const std::string legacy = trim(r.AttachKey);
  std::vector<std::string> keys = {own_key};
  if (!legacy.empty() && legacy != own_key) {
    keys.push_back(legacy);
    keys.push_back(legacy + "-u" + std::to_string(owner));
  }
  for (const std::string& key : keys) {
    auto row = db.GetRowPrepared(
        "SELECT id, attach_key FROM nb_attachments WHERE attach_key = ? AND user_id = ?",
        {key, owner});
    if (!row) return row.error();
    if (row->has_value()) return **row;
  }
  // A row under a numbered form of his own key (see freeOwnKey).
  std::string pattern;
  for (char c : own_key) {
    if (c == '_' || c == '%' || c == '\\') pattern += '\\';
    pattern += c;
  }
  auto numbered = db.GetRowPrepared(
      "SELECT id, attach_key FROM nb_attachments WHERE attach_key LIKE ? AND user_id = ? "
      "ORDER BY id LIMIT 1",
      {pattern + "-%", owner});
  if (!numbered) return numbered.error();
  if (numbered->has_value()) return **numbered;
  return Row();
}

// The key a new row of the owner is written under: his own key, or, while a row of another
// member holds it (the console restored his upload to that member), the first numbered form of
// it that no row holds.
Result<std::string> freeOwnKey(Database& db, const std::string& own_key) {
  constexpr int kForms = 64;
  for (int n = 0; n < kForms; ++n) {
    const std::string key = n == 0 ? own_key : own_key + "-" + std::to_string(n);
    auto holder = db.GetOnePrepared("SELECT id FROM nb_attachments WHERE attach_key = ?", {key});
    if (!holder) return holder.error();
    if (AsInt64(*holder) <= 0) return key;
  }
  return Error("every form of the attachment key " + own_key + " is taken");
}

// The owner's row of the upload, refreshed and made active, or a new row of his under his own
// key (see freeOwnKey). Other members' rows of the same file stay as they are. The owner's row
// is locked before it is brought back, as a purge deleting it locks it: a purge that got there
// first has deleted it (a new row is written), a later one finds it active.
Result<int64_t> claimOwnRow(Database& db, int64_t owner, const attachdrv::AttachResult& r) {
  const std::string own_key = ownRowKey(owner, r);
  auto own = ownRowOf(db, owner, own_key, r);
  if (!own) return own.error();
  if (!own->empty()) {
    const int64_t id = AsInt64(Col(*own, "id"));
    auto still = db.GetOnePrepared("SELECT id FROM nb_attachments WHERE id = ? FOR UPDATE", {id});
    if (!still) return still.error();
    if (!still->is_null()) {
      // A row left in the trash or with old addresses is no upload to answer.
      if (Error failed = refreshRow(db, id, underKey(r, AsString(Col(*own, "attach_key"))))) {
        return failed;
      }
      return id;
    }
  }
  auto key = freeOwnKey(db, own_key);
  if (!key) return key.error();
  return insertRow(db, owner, underKey(r, *key));
}

// An insert that met a row written under the same key meanwhile.
bool lostKeyRace(const Error& error) { return error.message().starts_with("Error 1062 "); }

// The file a written row names is on the disk before the upload is answered. The clean-up of a
// failed upload of the same bytes may have removed it just before; it decides under the locks
// this row write holds, so from here until the commit it cannot remove it.
Error keepStoredFile(Database& db, int64_t id, const attachdrv::AttachResult& upload) {
  if (upload.Driver != "local") return {};
  auto row = db.GetRowPrepared(
      "SELECT id, driver, storage_path, public_url FROM nb_attachments WHERE id = ? LIMIT 1 "
      "FOR UPDATE",
      {id});
  if (!row) return row.error();
  if (!row->has_value()) return Error("attachment row " + std::to_string(id) + " is gone");
  const attachdrv::AttachRecord record = rowToAttachRecord(**row);
  if (toLower(trim(record.Driver)) != "local") return {};
  bool restored = false;
  if (Error err = attachdrv::EnsureLocalFile(record, upload, &restored)) {
    logf("[attach] stored file of attachment {} is missing: {}", id, err.message());
    return err;
  }
  if (restored) {
    logf("[attach] stored file {} of attachment {} was missing and was written again",
         record.StoragePath.empty() ? record.PublicURL : record.StoragePath, id);
  }
  return {};
}

// Rows of different members can name one stored file: local files stored before each upload
// had a file of its own, and image-host objects the service hands to several uploads (one
// object under each member's own key and address); it stays while one does. The
// reads lock what they find and the place a new row naming the file would take, so an upload of
// the same bytes writing its row meanwhile either is seen here or waits for the purge to end,
// then finds the file gone and writes it again.
Result<bool> anotherRowNamesFile(Tx& tx, const attachdrv::AttachRecord& record) {
  const std::pair<const char*, const std::string*> lookups[] = {
      {"SELECT id FROM nb_attachments WHERE storage_path = ? AND driver = ? AND id <> ? LIMIT 1 "
       "FOR UPDATE",
       &record.StoragePath},
      {"SELECT id FROM nb_attachments WHERE public_url = ? AND driver = ? AND id <> ? LIMIT 1 "
       "FOR UPDATE",
       &record.PublicURL},
      {"SELECT id FROM nb_attachments WHERE remote_file_id = ? AND driver = ? AND id <> ? "
       "LIMIT 1 FOR UPDATE",
       &record.RemoteFileID}};
  for (const auto& [sql, value] : lookups) {
    if (trim(*value).empty()) continue;
    auto id = tx.GetOnePrepared(sql, {*value, record.Driver, record.ID});
    if (!id) return id.error();
    if (AsInt64(*id) > 0) return true;
  }
  return false;
}

// A save locks each row its body uses before it writes the use, and holds the lock
// until it commits. The collector takes the row's lock first and only then looks for uses, with
// a locking read that sees committed ones and keeps new ones out until it is done: a save that
// got there first has its use found, one that comes later finds the row gone.
Result<int64_t> deleteRowStillUnused(Tx& tx, int64_t id) {
  auto live = tx.GetOnePrepared(
      "SELECT id FROM nb_attachments WHERE id = ? AND status = 1 LIMIT 1 FOR UPDATE", {id});
  if (!live) return live.error();
  if (live->is_null()) return int64_t{0};
  auto used = tx.GetOnePrepared(
      "SELECT 1 FROM nb_attachment_refs WHERE attach_id = ? LIMIT 1 LOCK IN SHARE MODE", {id});
  if (!used) return used.error();
  if (!used->is_null()) return int64_t{0};
  return tx.DeletePrepared("DELETE FROM nb_attachments WHERE id = ?", {id});
}

// Deletes the row only while it is still in the state the purge chose it in. The delete reads
// the row's current version under its lock, which a restore or an upload reviving the row
// takes too: one that got there first keeps the row, one that comes later finds it gone.
Result<int64_t> deleteRowStill(Tx& tx, int64_t id, PurgeIf condition) {
  switch (condition) {
    case PurgeIf::kStillTrashed:
      return tx.DeletePrepared("DELETE FROM nb_attachments WHERE id = ? AND status = 0", {id});
    case PurgeIf::kStillUnused:
      return deleteRowStillUnused(tx, id);
  }
  return Error("unknown purge condition");
}

// The driver that deletes a row's file: the row's own, whatever driver uploads go to now; a
// row of "local" uses the local driver even when the registry lacks it.
attachdrv::DriverPtr driverOfRow(const attachdrv::AttachRecord& record) {
  attachdrv::DriverPtr driver = attachdrv::Get(record.Driver);
  if (!driver && toLower(trim(record.Driver)) == "local") {
    driver = std::make_shared<attachdrv::LocalDriver>();
  }
  return driver;
}

// Writes a deleted row of `table` back as it was, column for column.
Error putRowBack(Tx& tx, const std::string& table, const Row& deleted) {
  std::string columns, marks;
  Args args;
  for (const auto& [column, value] : deleted.items()) {
    columns += (columns.empty() ? "`" : ", `") + column + "`";
    marks += marks.empty() ? "?" : ", ?";
    args.push_back(value);
  }
  auto put = tx.InsertPrepared(
      "INSERT IGNORE INTO " + table + " (" + columns + ") VALUES (" + marks + ")", args);
  return put ? Error() : put.error();
}

// A purged attachment's row and its references, as they were before the purge removed them.
struct PurgedRows {
  Row attachment;
  Rows refs;
};

Error putRowsBack(Tx& tx, const PurgedRows& purged) {
  if (Error err = putRowBack(tx, "nb_attachments", purged.attachment)) return err;
  for (const Row& ref : purged.refs) {
    if (Error err = putRowBack(tx, "nb_attachment_refs", ref)) return err;
  }
  return {};
}

// After a purge's transaction has ended: the stored file goes when the row is gone for good
// (the purge committed) and no other row names the file, decided under the locks a row write
// naming it takes. A file the store could not delete brings its row back as it was, so that the
// next purge tries again; that failure is the answer.
Error removeFileOfPurgedRow(Database& db, const attachdrv::DriverPtr& driver,
                            const attachdrv::AttachRecord& record, const PurgedRows& deleted) {
  const std::string stored = record.StoragePath.empty() ? record.PublicURL : record.StoragePath;
  Error store_failed;
  try {
    Error failed = db.WithTx([&](Tx& tx) -> Error {
      store_failed = {};
      auto still = tx.GetOnePrepared("SELECT id FROM nb_attachments WHERE id = ? FOR UPDATE",
                                     {record.ID});
      if (!still) return still.error();
      if (!still->is_null()) return {};  // the purge did not commit: the row keeps its file
      auto sharing = anotherRowNamesFile(tx, record);
      if (!sharing) return sharing.error();
      if (*sharing) return {};
      attachdrv::CallContext ctx;
      ctx.deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      if (Error err = driver->Delete(ctx, record)) {
        store_failed = Error("delete stored file (" + record.Driver + "): " + err.message());
        return putRowsBack(tx, deleted);
      }
      return {};
    });
    if (failed) {
      logf("attach: stored file {} of purged row {} stays without its row: {}{}", stored,
           record.ID, store_failed ? store_failed.message() + "; " : "", failed.message());
      return {};
    }
  } catch (const std::exception& e) {
    logf("attach: stored file {} of purged row {} stays without its row: {}", stored, record.ID,
         e.what());
    return {};
  }
  if (store_failed) logf("attach: purge row {}: {}", record.ID, store_failed.message());
  return store_failed;
}

// What a row written for the upload would say of its stored file.
attachdrv::AttachRecord recordOfUpload(const attachdrv::AttachResult& upload) {
  attachdrv::AttachRecord record;
  record.Driver = upload.Driver;
  record.AttachKey = upload.AttachKey;
  record.Filename = upload.Filename;
  record.RemoteFileID = upload.RemoteFileID;
  record.StoragePath = upload.StoragePath;
  record.PublicURL = upload.PublicURL;
  record.ThumbURL = upload.ThumbURL;
  return record;
}

// The public, signed and thumbnail addresses of a stored object. Outside stores keep durable
// addresses and hand out fresh links: object-store links signed, image-host objects under their
// stable local address with a fresh link of the service. A list item's image-host row is
// brought to its stable addresses in the database on the way (`row`, else nothing is written).
struct Addresses {
  std::string public_url, signed_url, thumb_url;
};
Addresses addressesOf(const attachdrv::AttachRecord& stored, Row* row) {
  const std::string key = trim(stored.AttachKey);
  const bool image_host = stored.Driver == "quarnel" && !key.empty();
  std::string public_url = attachdrv::StabilizeR2URL(stored.PublicURL);
  if (public_url.empty()) public_url = stored.PublicURL;
  attachdrv::AttachRecord record = stored;
  if (image_host) {
    public_url = attachdrv::QuarnelStableURL(key);
    if (row) {
      ensureQuarnelStableStored(row, public_url);
      record.ThumbURL = AsString(Col(*row, "thumb_url"));
    }
    record.PublicURL = public_url;
  }
  std::string signed_url = public_url;
  if (stored.Driver == "r2") {
    signed_url = attachdrv::SignR2URL(stored.StoragePath, public_url);
  } else if (stored.Driver == "quarnel") {
    signed_url = attachdrv::SignQuarnelRecord(&record, false);
  }
  if (signed_url.empty()) signed_url = public_url;
  std::string thumb = record.ThumbURL;
  if (thumb.empty() || stored.Driver == "r2") {
    thumb = signed_url;
  } else if (stored.Driver == "quarnel") {
    thumb = attachdrv::SignQuarnelRecord(&record, true);
    if (thumb.empty()) thumb = image_host ? attachdrv::QuarnelStableThumbURL(key) : record.ThumbURL;
  }
  return {public_url, signed_url, thumb};
}

Value listAddresses(Value& item, const Row& row) {
  Row stored = row;
  Addresses a = addressesOf(rowToAttachRecord(row), &stored);
  item["public_url"] = a.public_url;
  item["signed_url"] = a.signed_url;
  item["thumb_url"] = a.thumb_url;
  return item;
}

std::string upperAscii(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

std::string localDate(int64_t at) {
  if (at <= 0) return "—";
  std::time_t t = static_cast<std::time_t>(at);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof(buf), "%Y-%m-%d %H:%M", &tm);
  return buf;
}

}  // namespace

Result<int64_t> persistAttach(int64_t owner_id, const attachdrv::AttachResult& result) {
  const FileAccessChangeScope rows_change;
  auto db = DB();
  if (!db) return Error("database not ready");
  auto write = [&]() -> Result<int64_t> {
    auto id = claimOwnRow(*db, owner_id, result);
    if (!id || *id <= 0) return id;
    if (Error missing = keepStoredFile(*db, *id, result)) return missing;
    return id;
  };
  auto id = inTransaction(db, write);
  // Lost a race on the unique key: a second transaction takes the winner's row. The first
  // holds a shared lock on it, on which two losers wanting to write it would deadlock.
  if (!id && lostKeyRace(id.error())) id = inTransaction(db, write);
  return id;
}

Result<bool> memberHoldsStoredObject(int64_t owner_id, const attachdrv::AttachResult& result) {
  const std::string object = trim(result.RemoteFileID);
  if (owner_id <= 0 || object.empty()) return false;
  auto db = DB();
  if (!db) return Error("database not ready");
  auto found = db->GetOnePrepared(
      "SELECT id FROM nb_attachments WHERE user_id = ? AND driver = ? AND remote_file_id = ? "
      "LIMIT 1",
      {owner_id, result.Driver, object});
  if (!found) return found.error();
  return AsInt64(*found) > 0;
}

Result<std::optional<attachdrv::AttachResult>> ownUploadOfHash(int64_t owner_id,
                                                               const std::string& driver,
                                                               const std::string& sha256) {
  if (owner_id <= 0 || trim(sha256).empty()) return std::optional<attachdrv::AttachResult>();
  auto db = DB();
  if (!db) return Error("database not ready");
  auto found = db->GetRowPrepared(
      "SELECT * FROM nb_attachments WHERE user_id = ? AND driver = ? AND sha256 = ? "
      "ORDER BY id LIMIT 1",
      {owner_id, driver, trim(sha256)});
  if (!found) return found.error();
  if (!found->has_value()) return std::optional<attachdrv::AttachResult>();
  const attachdrv::AttachRecord row = rowToAttachRecord(**found);
  attachdrv::AttachResult r;
  // The row's own key: persistAttach finds a member's row under the key it was written with.
  r.AttachKey = row.AttachKey;
  r.Driver = row.Driver;
  r.Filename = row.Filename;
  r.PublicURL = row.PublicURL;
  r.ThumbURL = row.ThumbURL;
  r.Mime = row.Mime;
  r.Ext = row.Ext;
  r.Bytes = row.Bytes;
  r.RemoteFileID = row.RemoteFileID;
  r.StoragePath = row.StoragePath;
  r.SHA256 = row.SHA256;
  return std::optional<attachdrv::AttachResult>(std::move(r));
}

Result<int64_t> lockRowNamingStored(Tx& tx, const std::string& storage_path,
                                    const std::string& public_url) {
  const std::pair<const char*, const std::string*> lookups[] = {
      {"SELECT id FROM nb_attachments WHERE storage_path = ? LIMIT 1 FOR UPDATE", &storage_path},
      {"SELECT id FROM nb_attachments WHERE public_url = ? LIMIT 1 FOR UPDATE", &public_url}};
  for (const auto& [sql, value] : lookups) {
    if (value->empty()) continue;
    auto id = tx.GetOnePrepared(sql, {*value});
    if (!id) return id.error();
    if (AsInt64(*id) > 0) return AsInt64(*id);
  }
  return int64_t{0};
}

constexpr int kDiscardTries = 3;

void discardUnrecordedUpload(const attachdrv::DriverPtr& driver,
                             const attachdrv::AttachResult& result) {
  if (!result.NewlyStored || !driver) return;
  const std::string stored = result.StoragePath.empty() ? result.PublicURL : result.StoragePath;
  auto db = DB();
  if (!db) {
    logf("[attach] stored file {} of a failed upload stays: database not ready", stored);
    return;
  }
  std::string stays;           // why the file stays, when it does
  bool remove_object = false;  // an outside store's object, removed once the locks are gone
  const auto discard = [&](Tx& tx) -> Error {
    stays.clear();
    remove_object = false;
    auto naming = lockRowNamingStored(tx, result.StoragePath, result.PublicURL);
    if (!naming) return naming.error();
    if (*naming > 0) {
      stays = "attachment " + std::to_string(*naming) + " names it";
      return {};
    }
    // A fresh object key of an outside store is this upload's alone: no other upload can
    // write a row naming it, so its removal (a call to the store) waits for no lock.
    if (result.Driver != "local") {
      remove_object = true;
      return {};
    }
    auto removed = attachdrv::RemoveOwnLocalFile(result);
    if (!removed) return removed.error();
    if (!*removed) stays = "it is no longer the file this upload wrote";
    return {};
  };
  // The lock that kept the upload's row out (another session's lock on the table) usually
  // outlasts one wait: a file left without its row is never found again, so the cleanup waits
  // a few times where a member's write is told busy after one.
  Error failed;
  for (int tries = 0; tries < kDiscardTries; ++tries) {
    failed = db->WithTx(discard);
    if (!failed || !failed.message().starts_with("Error 1205 ")) break;
  }
  if (failed) {
    logf("[attach] stored file {} of a failed upload stays: {}", stored, failed.message());
    return;
  }
  if (!stays.empty()) {
    logf("[attach] stored file {} of a failed upload stays: {}", stored, stays);
    return;
  }
  if (!remove_object) return;
  const attachdrv::AttachRecord record = recordOfUpload(result);
  attachdrv::CallContext ctx;
  ctx.deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  if (Error err = driver->Delete(ctx, record)) {
    logf("[attach] stored file {} has no row and could not be removed: {}", stored,
         err.message());
  }
}

Value attachPayload(int64_t id, const attachdrv::AttachResult& result) {
  attachdrv::AttachResult r = result;
  attachdrv::ApplyQuarnelStableToResult(r);
  const std::string kind = attachKind(r.Ext, r.Mime);
  Value out = Value::object();
  out["id"] = id;
  out["attach_key"] = r.AttachKey;
  out["driver"] = r.Driver;
  out["filename"] = r.Filename;
  out["mime"] = r.Mime;
  out["ext"] = r.Ext;
  out["bytes"] = r.Bytes;
  out["remote_file_id"] = r.RemoteFileID;
  attachdrv::AttachRecord record = recordOfUpload(r);
  record.ID = id;
  Addresses a = addressesOf(record, nullptr);
  out["public_url"] = a.public_url;
  out["signed_url"] = a.signed_url;
  out["thumb_url"] = a.thumb_url;
  out["kind"] = kind;
  out["downloads"] = 0;
  out["download_url"] = kind == "file" ? AttachDownloadURL(id, r.Filename) : "";
  return out;
}

Value decorateUserAttachListItem(const Row& row) {
  Value item = row;
  const std::string kind = attachKind(AsString(Col(row, "ext")), AsString(Col(row, "mime")));
  item["kind"] = kind;
  item["is_image"] = kind == "image";
  item["is_media"] = kind == "media";
  item["download_url"] =
      kind == "file" ? AttachDownloadURL(AsInt64(Col(row, "id")), AsString(Col(row, "filename")))
                     : "";
  listAddresses(item, row);
  std::string name = AsString(Col(row, "filename"));
  item["display_name"] = name.empty() ? AsString(Col(row, "attach_key")) : name;
  return item;
}

bool softDeleteAttachFromPost(const Row& row, int64_t post_id) {
  const FileAccessChangeScope rows_change;
  auto db = DB();
  const int64_t id = AsInt64(Col(row, "id"));
  if (!db || id <= 0) return false;
  const int64_t at = now();
  auto done = db->UpdatePrepared(
      "UPDATE nb_attachments SET status = 0, deleted_at = ?, trash_post_id = ?, updated_at = ? "
      "WHERE id = ? AND status = 1",
      {at, post_id, at, id});
  return done && *done > 0;
}

bool restoreAttachToUser(const Row& row, int64_t new_owner_id) {
  const FileAccessChangeScope rows_change;
  auto db = DB();
  const int64_t id = AsInt64(Col(row, "id"));
  if (!db || id <= 0) return false;
  const int64_t at = now();
  Result<int64_t> done = new_owner_id >= 1
      ? db->UpdatePrepared(
            "UPDATE nb_attachments SET status = 1, deleted_at = 0, trash_post_id = 0, "
            "updated_at = ?, user_id = ? WHERE id = ? AND status = 0",
            {at, new_owner_id, id})
      : db->UpdatePrepared(
            "UPDATE nb_attachments SET status = 1, deleted_at = 0, trash_post_id = 0, "
            "updated_at = ? WHERE id = ? AND status = 0",
            {at, id});
  return done && *done > 0;
}

Result<bool> purgeAttachRecord(const Row& row, PurgeIf condition) {
  const FileAccessChangeScope rows_change;
  auto db = DB();
  if (!db) return Error("database not ready");
  const attachdrv::AttachRecord record = rowToAttachRecord(row);
  const attachdrv::DriverPtr driver = driverOfRow(record);
  // The references and the row go first; the stored file only once their removal has
  // committed. A process stopped in between leaves a file that no row names (the orphan
  // collector removes it), never a row in the trash whose file is gone.
  bool purged = false;
  auto file_outcome = std::make_shared<Error>();
  Error failed = db->WithTx([&](Tx& tx) -> Error {
    purged = false;
    // By the primary key: one row at most, and no LIMIT after FOR UPDATE.
    auto current = tx.GetAllPrepared("SELECT * FROM nb_attachments WHERE id = ? FOR UPDATE",
                                     {record.ID});
    if (!current) return current.error();
    if (current->empty()) return {};  // already purged
    auto gone = deleteRowStill(tx, record.ID, condition);
    if (!gone) return gone.error();
    if (*gone == 0) return {};  // brought back meanwhile
    auto kept_refs =
        tx.GetAllPrepared("SELECT * FROM nb_attachment_refs WHERE attach_id = ?", {record.ID});
    if (!kept_refs) return kept_refs.error();
    auto refs =
        tx.DeletePrepared("DELETE FROM nb_attachment_refs WHERE attach_id = ?", {record.ID});
    if (!refs) return refs.error();
    purged = true;
    if (!driver) return {};
    PurgedRows deleted{current->front(), *kept_refs};
    afterTransactionEnds([db, driver, record, deleted = std::move(deleted), file_outcome] {
      *file_outcome = removeFileOfPurgedRow(*db, driver, record, deleted);
    });
    return {};
  });
  if (failed) {
    logf("attach: purge row {}: {}", record.ID, failed.message());
    return failed;
  }
  if (*file_outcome) return *file_outcome;
  return purged;
}

void decorateAdminAttachRows(Rows& rows) {
  for (Row& row : rows) {
    std::string ext = toLower(AsString(Col(row, "ext")));
    if (!ext.empty() && ext.front() == '.') ext.erase(0, 1);
    const std::string mime = AsString(Col(row, "mime"));
    const bool image = attachdrv::IsImageExt(ext) || toLower(mime).starts_with("image/");
    row["is_image"] = image;
    row["type_label"] = image ? "图片" : "文件";
    std::string upper = upperAscii(ext);
    row["type_ext"] = !upper.empty() ? upper : !mime.empty() ? mime : "—";
    row["size_label"] = FormatBytes(AsInt64(Col(row, "bytes")));
    row["created_str"] = localDate(AsInt64(Col(row, "created_at")));
    std::string name = trim(AsString(Col(row, "filename")));
    if (name.empty()) name = trim(AsString(Col(row, "attach_key")));
    row["display_name"] = name.empty() ? "未命名" : name;
    std::string public_url = AsString(Col(row, "public_url"));
    const std::string key = trim(AsString(Col(row, "attach_key")));
    std::string thumb = AsString(Col(row, "thumb_url"));
    const std::string driver = AsString(Col(row, "driver"));
    if (driver == "quarnel" && !key.empty()) {
      public_url = ensureQuarnelStableStored(&row, attachdrv::QuarnelStableURL(key));
      row["public_url"] = public_url;
      const attachdrv::AttachRecord record = rowToAttachRecord(row);
      thumb = attachdrv::SignQuarnelRecord(&record, true);
      if (thumb.empty()) thumb = attachdrv::QuarnelStableThumbURL(key);
    } else if (driver == "r2") {
      public_url = attachdrv::SignR2URL(AsString(Col(row, "storage_path")), public_url);
      row["public_url"] = public_url;
      thumb = public_url;
    }
    row["show_thumb"] = image && (!thumb.empty() || !public_url.empty());
    row["thumb_src"] = image ? (thumb.empty() ? public_url : thumb) : "";
  }
}

}  // namespace nb
