// Member notices and the one-line plain text they carry.
#include <re2/re2.h>

#include "core/db/database.h"
#include "core/web/clock.h"
#include "core/web/text.h"
#include "posts/write/html_entities.h"
#include "posts/write/post_write.h"

namespace nb {

namespace {

constexpr int kNoticeBodyMaxChars = 500;

// Latin-1 so that a stray invalid UTF-8 byte inside a tag cannot hide the tag.
const RE2& anyTagPattern() {
  // Compiled once on first use and kept for the life of the process.
  static const RE2* pattern = [] {
    RE2::Options options;
    options.set_encoding(RE2::Options::EncodingLatin1);
    return new RE2("(?s)<[^>]*>", options);
  }();
  return *pattern;
}

}  // namespace

std::string noticePlainSnippet(std::string_view text, int max_chars) {
  std::string stripped(text);
  // Tags go before references are decoded: "&lt;b&gt;" is no tag at this point and becomes the
  // visible text "<b>", which the reverse order would delete.
  RE2::GlobalReplace(&stripped, anyTagPattern(), "");
  const std::string decoded = trimSpace(write_detail::decodeHTMLEntities(stripped));
  if (decoded.empty()) return "";
  std::string line = collapseWhiteSpace(decoded);
  // The limit counts characters, not bytes, and excludes the ellipsis: 201 characters with a limit
  // of 200 give 200 plus "…". A limit of 0 or less turns the cut off.
  if (max_chars > 0 && utf8Length(line) > static_cast<size_t>(max_chars)) {
    line = utf8Truncate(line, static_cast<size_t>(max_chars)) + "…";
  }
  return line;
}

Error notify(App&, int64_t recipient, int64_t actor, std::string_view kind, std::string_view title,
             std::string_view body, std::string_view ref_url) {
  // Having nobody to tell, or acting on one's own post, counts as success, so apiComment's
  // transaction carries on. A failed insert is returned and undoes the comment with it.
  if (recipient <= 0 || recipient == actor) return {};
  std::shared_ptr<Database> db = DB();
  if (!db) return Error("no database");
  auto stored = db->InsertPrepared(
      "INSERT INTO nb_notices (user_id, kind, title, body, ref_url, created_at) "
      "VALUES (?, ?, ?, ?, ?, ?)",
      {recipient, std::string(kind), std::string(title),
       noticePlainSnippet(body, kNoticeBodyMaxChars), std::string(ref_url), now()});
  return errorOf(stored);
}

}  // namespace nb
