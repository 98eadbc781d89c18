/*
 * Turns a multipart/form-data body, arriving in chunks of any size, into field values and file
 * parts. feed() appends to a buffer and steps a state machine until it needs more bytes: preamble,
 * then delimiter, headers and data for each part, until a delimiter followed by "--". File data
 * starts in memory and moves to a temporary file when the shared total grows too large. A failure
 * drops all results and their files, so take them only after finish() returns true. The spool
 * folder is shared by the whole process under a mutex.
 */
#include "platform/http/multipart.h"

#include <fmt/format.h>
#include <signal.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>

#include "platform/http/media_type.h"

namespace nb::http {
namespace {

constexpr size_t kMaxTransportPadding = 256;
constexpr size_t kMaxBoundaryLength = 70;

std::string_view trimSpaces(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool sameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// The last element of a client-side path: browsers on some systems send "C:\dir\name.png".
std::string baseName(std::string_view filename) {
  size_t slash = filename.find_last_of("/\\");
  if (slash != std::string_view::npos) filename.remove_prefix(slash + 1);
  // An empty result makes startPart() treat the part as a plain field.
  if (filename == "." || filename == "..") return "";
  return std::string(filename);
}

#ifdef NB_TEST_HOOKS
// Test builds only (NIMBORA_TEST_HOOKS): NIMBORA_TEST_SPOOL_FAULT makes the spool act as a
// read-only file system ("read-only": no file can be made there) or a full one ("full": each
// file takes kFullSpoolRoom bytes, then writes fail), failing as the system's calls then do.
constexpr off_t kFullSpoolRoom = 64 * 1024;

std::string_view spoolFault() {
  const char* fault = std::getenv("NIMBORA_TEST_SPOOL_FAULT");
  return fault ? fault : "";
}

bool spoolReadOnly() { return spoolFault() == "read-only"; }

// What a full spool still takes of `bytes` in the file `fd`.
size_t spoolRoomFor(int fd, size_t bytes) {
  if (spoolFault() != "full") return bytes;
  const off_t at = ::lseek(fd, 0, SEEK_CUR);
  const off_t room = at < 0 || at >= kFullSpoolRoom ? 0 : kFullSpoolRoom - at;
  return std::min(bytes, static_cast<size_t>(room));
}
#else
bool spoolReadOnly() { return false; }
size_t spoolRoomFor(int /*fd*/, size_t bytes) { return bytes; }
#endif

bool writeAll(int fd, std::string_view bytes) {
  // write() may take only some of the bytes, so the loop goes on with the rest, and a call
  // interrupted by a signal is repeated.
  while (!bytes.empty()) {
    if (spoolRoomFor(fd, bytes.size()) == 0) {
      // Set by hand because writeSpooled() builds its message from errno.
      errno = ENOSPC;
      return false;
    }
    ssize_t n = ::write(fd, bytes.data(), spoolRoomFor(fd, bytes.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

std::mutex g_spool_mu;
std::string g_spool_dir;

constexpr std::string_view kSpoolPrefix = "nimbora-upload-";

std::filesystem::path spoolFolder() {
  // Takes g_spool_mu inside, so this must not be called with that mutex held.
  std::string dir = spoolDirectory();
  if (!dir.empty()) return dir;
  std::error_code ec;
  auto tmp = std::filesystem::temp_directory_path(ec);
  return ec ? std::filesystem::path("/tmp") : tmp;
}

// Spool files carry the process id ("nimbora-upload-<pid>-XXXXXX"), so a later start can tell
// the files of a process that has gone from those of one still running.
int createTempFile(std::string& path, std::string& error) {
  std::string pattern =
      (spoolFolder() / fmt::format("{}{}-XXXXXX", kSpoolPrefix, ::getpid())).string();
  int fd = -1;
  if (spoolReadOnly()) {
    errno = EROFS;
  } else {
    // mkstemp() replaces the X's in `pattern` itself, which is why the real name is read from it
    // afterwards. `path` is set only on success, so cleanup never unlinks a file that was not
    // made.
    fd = ::mkstemp(pattern.data());
  }
  if (fd >= 0) {
    path = pattern;
  } else {
    error = fmt::format("create {}: {}", spoolFolder().string(), std::strerror(errno));
  }
  return fd;
}

// The process id in a spool file's name; 0 when the name is not one of ours.
pid_t spoolFileOwner(const std::string& name) {
  if (name.rfind(kSpoolPrefix, 0) != 0) return 0;
  const char* digits = name.c_str() + kSpoolPrefix.size();
  char* end = nullptr;
  long pid = std::strtol(digits, &end, 10);
  // "nimbora-upload-4321-Ab12Cd" gives 4321; a name without digits or without the '-' after them
  // gives 0. Zero and negative numbers are refused because kill() takes them as process groups.
  if (end == digits || *end != '-' || pid <= 0) return 0;
  return static_cast<pid_t>(pid);
}

// Signal 0 sends nothing and only checks that the process exists. EPERM means that it does but
// belongs to another user.
bool processRuns(pid_t pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

}  // namespace

MultipartParser::MultipartParser(std::string_view boundary, bool may_spool)
    : delimiter_("\r\n--" + std::string(boundary)), buffer_("\r\n"), may_spool_(may_spool) {}
// The leading "\r\n" lets a body that starts with the first delimiter match like any other.

MultipartParser::~MultipartParser() {
  if (part_.fd >= 0) ::close(part_.fd);
  // takeFiles() leaves files_ empty, so files already handed over stay on disk.
  removeTempFiles();
}

bool MultipartParser::feed(std::string_view bytes) {
  if (state_ == State::kFailed) return false;
  if (state_ == State::kDone) return true;  // the epilogue is ignored
  buffer_.append(bytes);
  while (step()) {
  }
  // The steps only advance pos_; the used bytes are erased once here, so a chunk with many small
  // parts does not shift the buffer for each of them.
  buffer_.erase(0, pos_);
  pos_ = 0;
  return state_ != State::kFailed;
}

bool MultipartParser::finish() {
  if (state_ == State::kDone) return true;
  // The body ended before its closing delimiter, so the parts read so far are dropped too.
  fail();
  return false;
}

bool MultipartParser::step() {
  switch (state_) {
    case State::kPreamble:
      return stepPreamble();
    case State::kAfterDelimiter:
      return stepAfterDelimiter();
    case State::kHeaders:
      return stepHeaders();
    case State::kData:
      return stepData();
    case State::kDone:
    case State::kFailed:
      return false;
  }
  return false;
}

bool MultipartParser::stepPreamble() {
  std::string_view rest(buffer_.data() + pos_, buffer_.size() - pos_);
  size_t found = rest.find(delimiter_);
  if (found == std::string_view::npos) {
    // Keeps one byte less than a delimiter, which may have begun there. With a 7-byte delimiter,
    // 20 bytes advance by 14 and keep 6; 4 bytes advance by 0, as min() stops the subtraction from
    // wrapping.
    pos_ += rest.size() - std::min(rest.size(), delimiter_.size() - 1);
    return false;
  }
  pos_ += found + delimiter_.size();
  state_ = State::kAfterDelimiter;
  return true;
}

bool MultipartParser::stepAfterDelimiter() {
  std::string_view rest(buffer_.data() + pos_, buffer_.size() - pos_);
  // Two bytes are needed to tell the closing "--" from the end of a line.
  if (rest.size() < 2) return false;
  if (rest.starts_with("--")) {
    state_ = State::kDone;
    return false;
  }
  size_t line_end = rest.find("\r\n");
  if (line_end == std::string_view::npos) {
    // Bounds the buffer when the line after a delimiter never ends.
    if (rest.size() > kMaxTransportPadding) fail();
    return false;
  }
  // Only spaces and tabs may follow a delimiter: with the boundary "ab", a line "--abc" fails the
  // body.
  if (!trimSpaces(rest.substr(0, line_end)).empty()) {
    fail();
    return false;
  }
  pos_ += line_end + 2;
  state_ = State::kHeaders;
  return true;
}

bool MultipartParser::stepHeaders() {
  std::string_view rest(buffer_.data() + pos_, buffer_.size() - pos_);
  size_t block_end = 0;
  size_t consumed = 2;
  // A part without headers starts with the blank line itself: its block is empty and 2 bytes are
  // consumed. Otherwise the block's last line end and the blank line make 4. When nothing is found
  // `consumed` wraps around, but the check below returns before it is used.
  if (!rest.starts_with("\r\n")) {
    block_end = rest.find("\r\n\r\n");
    consumed = block_end + 4;
  }
  if (block_end == std::string_view::npos || block_end > kMaxPartHeaderBytes) {
    if (rest.size() > kMaxPartHeaderBytes) fail();
    return false;
  }
  if (!startPart(rest.substr(0, block_end))) {
    fail();
    return false;
  }
  pos_ += consumed;
  state_ = State::kData;
  return true;
}

bool MultipartParser::stepData() {
  std::string_view rest(buffer_.data() + pos_, buffer_.size() - pos_);
  size_t found = rest.find(delimiter_);
  if (found == std::string_view::npos) {
    // The tail could be the start of a delimiter split across two reads.
    size_t safe = rest.size() - std::min(rest.size(), delimiter_.size() - 1);
    // `rest` points into buffer_, which fail() clears, so it must not be used once this call has
    // failed. fail() also resets pos_, hence the state check before advancing.
    appendPartData(rest.substr(0, safe));
    if (state_ != State::kFailed) pos_ += safe;
    return false;
  }
  appendPartData(rest.substr(0, found));
  if (state_ == State::kFailed) return false;
  endPart();
  pos_ += found + delimiter_.size();
  state_ = State::kAfterDelimiter;
  return true;
}

// Returns false only for a header line without a colon or for too many parts. A part that is no
// named form field is accepted with an empty part_.name, which makes appendPartData() skip its
// bytes.
bool MultipartParser::startPart(std::string_view header_block) {
  std::string disposition;
  std::string content_type;
  while (!header_block.empty()) {
    size_t line_end = header_block.find("\r\n");
    std::string_view line = header_block.substr(0, line_end);
    header_block = line_end == std::string_view::npos ? "" : header_block.substr(line_end + 2);
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) return false;
    std::string_view name = trimSpaces(line.substr(0, colon));
    std::string_view value = trimSpaces(line.substr(colon + 1));
    if (sameName(name, "Content-Disposition")) disposition = value;
    if (sameName(name, "Content-Type")) content_type = value;
  }
  part_ = Part{};
  auto parsed = parseMediaType(disposition);
  if (!parsed || parsed->type != "form-data") return true;  // not a form field: ignored
  auto name = parsed->params.find("name");
  if (name == parsed->params.end() || name->second.empty()) return true;
  part_.name = name->second;
  auto filename = parsed->params.find("filename");
  std::string base = filename == parsed->params.end() ? "" : baseName(filename->second);
  part_.is_file = !base.empty();
  // Ignored parts returned above and do not count. The 1000th named part passes, the 1001st fails
  // the body.
  if (++parts_ > kMaxParts) return false;
  if (part_.is_file) {
    files_.push_back(FilePart{part_.name, std::move(base), std::move(content_type), 0, "", ""});
  } else {
    // Each part adds its own entry, so repeated names keep all their values and a field without
    // data still yields an empty one.
    values_[part_.name].emplace_back();
  }
  return true;
}

void MultipartParser::appendPartData(std::string_view bytes) {
  if (part_.name.empty() || bytes.empty()) return;
  if (!part_.is_file) {
    // The limit is on all field values together, not on each.
    value_bytes_ += bytes.size();
    if (value_bytes_ > kMaxValueBytes) {
      fail();
      return;
    }
    values_[part_.name].back().append(bytes);
    return;
  }
  FilePart& file = files_.back();
  // Counted apart from `data`, which is emptied when the file is spooled.
  file.size += static_cast<int64_t>(bytes.size());
  if (part_.spooled) {
    if (!writeSpooled(bytes)) fail();
    return;
  }
  file.data.append(bytes);
  file_bytes_in_memory_ += bytes.size();
  // The total covers all files still in memory, but only the current one moves out. With 700,000
  // bytes held by a first file, a second reaching 400,000 passes 1,048,576 and is spooled; the
  // total falls back to 700,000.
  if (may_spool_ && file_bytes_in_memory_ > kSpoolThreshold && !spoolCurrentFile()) fail();
}

bool MultipartParser::spoolCurrentFile() {
  FilePart& file = files_.back();
  part_.fd = createTempFile(file.temp_path, spool_error_);
  if (part_.fd < 0) return false;
  // From here on appendPartData() writes this file's bytes straight to the descriptor.
  part_.spooled = true;
  bool written = writeSpooled(file.data);
  file_bytes_in_memory_ -= file.data.size();
  file.data.clear();
  // clear() alone keeps the capacity, and the point is to give the memory back.
  file.data.shrink_to_fit();
  return written;
}

bool MultipartParser::writeSpooled(std::string_view bytes) {
  if (writeAll(part_.fd, bytes)) return true;
  // Saved first, since building the message may change errno.
  const int err = errno;
  spool_error_ = fmt::format("write {}: {}", files_.back().temp_path, std::strerror(err));
  return false;
}

void MultipartParser::endPart() {
  // Only the descriptor is closed; the file stays for whoever takes the results. The reset below
  // puts fd back to -1, so it is not closed twice.
  if (part_.fd >= 0) ::close(part_.fd);
  part_ = Part{};
}

// spool_error_ is left as it is, so a caller can tell a spooling failure from a malformed body.
void MultipartParser::fail() {
  if (part_.fd >= 0) ::close(part_.fd);
  part_ = Part{};
  // Must come before files_.clear(), as the paths to unlink are in files_.
  removeTempFiles();
  files_.clear();
  values_.clear();
  buffer_.clear();
  pos_ = 0;
  state_ = State::kFailed;
}

void MultipartParser::removeTempFiles() { removeSpooledFiles(files_); }

void setSpoolDirectory(const std::string& dir) {
  std::lock_guard lock(g_spool_mu);
  g_spool_dir = dir;
}

std::string spoolDirectory() {
  std::lock_guard lock(g_spool_mu);
  return g_spool_dir;
}

size_t removeAbandonedSpoolFiles() {
  size_t removed = 0;
  std::error_code ec;
  // A folder that cannot be opened gives an empty range through `ec`, and so a result of 0.
  for (const auto& entry : std::filesystem::directory_iterator(spoolFolder(), ec)) {
    const pid_t owner = spoolFileOwner(entry.path().filename().string());
    // Files with this process's own id are removed as well, since an earlier process may have had
    // the same id. Call this before the process spools anything, or it deletes its own uploads.
    if (owner == 0 || (owner != ::getpid() && processRuns(owner))) continue;
    std::error_code remove_ec;
    if (std::filesystem::remove(entry.path(), remove_ec)) ++removed;
  }
  return removed;
}

void removeSpooledFiles(const std::vector<FilePart>& files) {
  for (const auto& file : files) {
    // An empty path marks a file kept in memory. A failed unlink is ignored.
    if (!file.temp_path.empty()) ::unlink(file.temp_path.c_str());
  }
}

std::optional<std::string> multipartBoundary(std::string_view content_type) {
  auto media = parseMediaType(content_type);
  if (!media || media->type != "multipart/form-data") return std::nullopt;
  auto boundary = media->params.find("boundary");
  if (boundary == media->params.end()) return std::nullopt;
  const std::string& text = boundary->second;
  if (text.empty() || text.size() > kMaxBoundaryLength) return std::nullopt;
  bool printable = std::all_of(text.begin(), text.end(), [](char c) {
    // Accepts 0x20 to 0x7e, so no line break can get into the delimiter.
    return static_cast<unsigned char>(c) >= 0x20 && static_cast<unsigned char>(c) < 0x7f;
  });
  if (!printable) return std::nullopt;
  return text;
}

std::optional<ParsedForm> parseMultipart(std::string_view body, std::string_view boundary) {
  MultipartParser parser(boundary);
  // The result can be ignored: after a failure finish() returns false as well.
  parser.feed(body);
  if (!parser.finish()) return std::nullopt;
  // This parser may spool, so the returned files can have temporary files that the caller must
  // remove. Taking them here keeps the parser's destructor from doing so.
  return ParsedForm{parser.takeValues(), parser.takeFiles()};
}

}  // namespace nb::http
