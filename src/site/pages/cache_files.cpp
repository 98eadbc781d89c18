/*
 * Reads and writes small files on disk and checks the values and names that go with them. Reading
 * strips a byte-order mark and reports failure as nullopt, while list reading keeps a missing file
 * (empty list) apart from a broken one (nullopt). Writing goes through a temporary sibling and a
 * rename, and expects the folder to exist, so makeFolders comes first. The functions take no lock
 * themselves: a caller that reads, changes and rewrites a list holds lockSitePageWrites
 * throughout.
 */
#include "site/pages/cache_files.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <re2/re2.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/base/json.h"

namespace nb::detail {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kUTF8BOM = "\xEF\xBB\xBF";

Error systemError(std::string_view op, const std::string& path, int err) {
  return Error(fmt::format("{} {}: {}", op, path, std::strerror(err)));
}

Error makeOneFolder(const std::string& path) {
  if (::mkdir(path.c_str(), 0755) == 0) return {};
  // EEXIST is also reported when a plain file has this name, so stat confirms a folder. Trying
  // mkdir first means a folder created meanwhile by another process still counts as success.
  const int err = errno;
  struct stat st {};
  if (err == EEXIST && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
  return systemError("mkdir", path, err);
}

}  // namespace

std::optional<std::string> readFileSkippingBOM(const std::string& path) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream bytes;
  bytes << in.rdbuf();
  // An empty file sets the fail bit on `bytes`, not on `in`, so it gives an empty text rather than
  // nullopt.
  if (in.bad()) return std::nullopt;
  std::string text = std::move(bytes).str();
  if (std::string_view(text).starts_with(kUTF8BOM)) text.erase(0, kUTF8BOM.size());
  return text;
}

Error makeFolders(const std::string& path) {
  fs::path built;
  // Normalising turns "./cache/public_pages/en" into "cache/public_pages/en", and the loop then
  // creates "cache", "cache/public_pages" and "cache/public_pages/en" in turn.
  for (const fs::path& part : fs::path(path).lexically_normal()) {
    if (part.empty()) continue;
    built /= part;
    if (part == "." || part == "/") continue;
    if (Error err = makeOneFolder(built.string())) return err;
  }
  return {};
}

Error writeFileAtomically(const std::string& path, std::string_view text) {
  const fs::path target(path);
  // The sibling sits in the target's folder because rename cannot cross file systems. For
  // "terms.json" the pattern is ".terms.json.tmp-XXXXXX", whose X's mkstemp replaces in place.
  std::string temp =
      (target.parent_path() / ("." + target.filename().string() + ".tmp-XXXXXX")).string();
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) return systemError("create", temp, errno);
  // The error number is passed in because close and unlink may overwrite errno before the message
  // is built.
  auto fail = [&](std::string_view op, int err) {
    ::close(fd);
    ::unlink(temp.c_str());
    return systemError(op, temp, err);
  };
  // mkstemp creates the file readable by its owner only; fchmod sets the final mode regardless of
  // the umask.
  if (::fchmod(fd, 0644) != 0) return fail("chmod", errno);
  size_t written = 0;
  while (written < text.size()) {
    // write may accept fewer bytes than asked, so each round continues from where the last one
    // stopped.
    const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail("write", errno);
    written += static_cast<size_t>(n);
  }
  // The data must reach the disk before the rename, or a crash could leave the final name on
  // incomplete content.
  if (::fsync(fd) != 0) return fail("fsync", errno);
  // `fail` is not used from here on, since it would close the descriptor a second time.
  if (::close(fd) != 0) {
    const int err = errno;
    ::unlink(temp.c_str());
    return systemError("close", temp, err);
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    const int err = errno;
    ::unlink(temp.c_str());
    return systemError("rename", path, err);
  }
  return {};
}

// The lock lasts as long as the returned object, so the caller must keep it in a variable. It
// covers threads of this process only.
std::unique_lock<std::recursive_mutex> lockSitePageWrites() {
  static std::recursive_mutex writes;
  return std::unique_lock<std::recursive_mutex>(writes);
}

std::string indentedJSON(const nlohmann::ordered_json& value) {
  // The replace handler turns invalid UTF-8 into U+FFFD; the default handler would throw.
  return escapeJSONForHTML(
      value.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

std::optional<Value> readListFileItems(const std::string& path) {
  std::error_code ec;
  if (!fs::exists(path, ec)) return Value::array();
  std::optional<std::string> text = readFileSkippingBOM(path);
  if (!text) return std::nullopt;
  Value doc = Value::parse(*text, nullptr, false);
  if (doc.is_discarded()) return std::nullopt;
  if (doc.is_null()) return Value::array();
  if (!doc.is_object()) return std::nullopt;
  auto items = doc.find("items");
  if (items == doc.end() || items->is_null()) return Value::array();
  if (!items->is_array()) return std::nullopt;
  return *items;
}

bool readOptionalText(const Value& item, const char* key, std::string& out) {
  auto member = item.find(key);
  if (member == item.end() || member->is_null()) return true;
  if (!member->is_string()) return false;
  out = member->get<std::string>();
  return true;
}

bool readOptionalInt(const Value& item, const char* key, int64_t& out) {
  auto member = item.find(key);
  if (member == item.end() || member->is_null()) return true;
  if (member->is_number_unsigned()) {
    // A larger unsigned number would wrap to a negative one: 9223372036854775808 is refused,
    // 9223372036854775807 is accepted. Fractional numbers fail the other branch, even 1.0.
    if (member->get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)) return false;
  } else if (!member->is_number_integer()) {
    return false;
  }
  out = member->get<int64_t>();
  return true;
}

bool readOptionalBool(const Value& item, const char* key, bool& out) {
  auto member = item.find(key);
  if (member == item.end() || member->is_null()) return true;
  if (!member->is_boolean()) return false;
  out = member->get<bool>();
  return true;
}

bool isSafeStemComponent(std::string_view stem) {
  // FullMatch covers the whole text, so no dot or slash can get in; the length is 1 to 64
  // characters.
  static const RE2 pattern("[A-Za-z][A-Za-z0-9-]{0,63}");
  return RE2::FullMatch(stem, pattern);
}

bool isSafeLangComponent(std::string_view lang) {
  // Upper case is refused, so normalise the code first; the length is 1 to 32 characters.
  static const RE2 pattern("[a-z0-9][a-z0-9-]{0,31}");
  return RE2::FullMatch(lang, pattern);
}

}  // namespace nb::detail
