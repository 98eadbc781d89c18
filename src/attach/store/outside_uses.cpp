/*
 * Tells whether stored files' addresses still occur in avatars, announcements, site pages or
 * settings. A row is first turned into its addresses, which are then looked for in the text of the
 * cached page files and in the database. One path asks the database once per address and takes the
 * page text from its caller; the other loads all the texts and searches them in memory. A failed
 * query comes back as an error, never as "unused".
 */
#include "attach/store/outside_uses.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

namespace nb {

std::string cachedSitePagesText() {
  namespace fs = std::filesystem;
  std::string text;
  auto append = [&text](const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    text += all.str();
  };
  std::error_code ec;
  if (fs::is_regular_file("cache/site_pages_custom.json", ec)) append("cache/site_pages_custom.json");
  // A missing folder sets `ec`, so the loop is skipped and the folder adds no text.
  for (fs::recursive_directory_iterator it("cache/public_pages", ec), end; !ec && it != end;
       it.increment(ec)) {
    if (it->is_regular_file(ec)) append(it->path());
  }
  return text;
}

namespace {

// `text` holds `address` as a whole address: a download address is not followed by a digit
// (the address of attachment 1 is no part of attachment 12's).
bool holdsAddress(const std::string& text, const std::string& address, bool numbered) {
  // A rejected hit does not end the search: in "/download/12 /download/1" the address
  // "/download/1" first meets the digit 2, then matches at the end of the text.
  for (size_t at = text.find(address); at != std::string::npos; at = text.find(address, at + 1)) {
    const size_t end = at + address.size();
    if (!numbered || end == text.size() || !std::isdigit(static_cast<unsigned char>(text[end]))) {
      return true;
    }
  }
  return false;
}

}  // namespace

std::vector<FileAddress> addressesOfRow(const Row& row) {
  std::vector<FileAddress> addresses;
  for (const char* column : {"public_url", "thumb_url"}) {
    std::string a = AsString(Col(row, column));
    // An empty address must be left out, since an empty string is found in every text and would
    // make the row count as used.
    if (!a.empty()) addresses.push_back({a, false});
  }
  addresses.push_back({"/download/" + std::to_string(AsInt64(Col(row, "id"))), true});
  return addresses;
}

Result<bool> addressesUsedOutsidePosts(Database& db, const std::vector<FileAddress>& addresses,
                                       const std::string& pages_text) {
  for (const FileAddress& a : addresses) {
    if (holdsAddress(pages_text, a.text, a.numbered)) return true;
    // A plain text search first; a download address then must not run on into more digits.
    const std::string pattern = a.numbered ? a.text + "([^0-9]|$)" : "";
    // An avatar must equal the address, while the other columns only need to contain it. An empty
    // pattern switches the REGEXP test off, leaving LOCATE to decide alone.
    auto used = db.GetOnePrepared(
        "SELECT (EXISTS (SELECT 1 FROM nb_users WHERE avatar = ?) "
        "OR EXISTS (SELECT 1 FROM nb_announcements WHERE LOCATE(?, body) > 0 "
        "AND (? = '' OR body REGEXP ?)) "
        "OR EXISTS (SELECT 1 FROM nb_pages WHERE LOCATE(?, body) > 0 AND (? = '' OR body REGEXP ?)) "
        "OR EXISTS (SELECT 1 FROM nb_settings WHERE LOCATE(?, v) > 0 AND (? = '' OR v REGEXP ?))) "
        "AS used",
        {a.text, a.text, pattern, pattern, a.text, pattern, pattern, a.text, pattern, pattern});
    if (!used) return used.error();
    if (AsInt64(*used) != 0) return true;
  }
  return false;
}

Result<std::vector<bool>> addressesUsedOutsidePosts(Database& db,
                                                    const std::vector<FileAddress>& addresses) {
  std::vector<bool> used(addresses.size(), false);
  // Without addresses the IN list below would be empty, which is not valid SQL.
  if (addresses.empty()) return used;
  // Announcements, site pages and settings are few: their text is searched here, as a whole.
  auto texts = db.GetAllPrepared(
      "SELECT body AS t FROM nb_announcements UNION ALL SELECT body FROM nb_pages "
      "UNION ALL SELECT v FROM nb_settings");
  if (!texts) return texts.error();
  std::string text = cachedSitePagesText();
  // The line break keeps neighbouring texts apart: "/download/1" ending one body and a "2" opening
  // the next would otherwise read as attachment 12.
  for (const Row& row : *texts) text += "\n" + AsString(Col(row, "t"));
  std::string marks;
  Args args;
  for (const FileAddress& a : addresses) {
    // Three addresses give "?,?,?", one mark for each entry in `args`.
    marks += marks.empty() ? "?" : ",?";
    args.push_back(a.text);
  }
  auto avatars =
      db.GetAllPrepared("SELECT DISTINCT avatar FROM nb_users WHERE avatar IN (" + marks + ")", args);
  if (!avatars) return avatars.error();
  for (size_t i = 0; i < addresses.size(); ++i) {
    // Answers keep the order of `addresses`, so used[i] belongs to addresses[i].
    used[i] = holdsAddress(text, addresses[i].text, addresses[i].numbered) ||
              std::ranges::any_of(*avatars, [&](const Row& row) {
                return AsString(Col(row, "avatar")) == addresses[i].text;
              });
  }
  return used;
}

Result<bool> attachUsedOutsidePosts(Database& db, const Row& row, const std::string& pages_text) {
  return addressesUsedOutsidePosts(db, addressesOfRow(row), pages_text);
}

}  // namespace nb
