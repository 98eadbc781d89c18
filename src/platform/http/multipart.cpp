#include "platform/http/multipart.h"

#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>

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
  if (filename == "." || filename == "..") return "";
  return std::string(filename);
}

bool writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Creates an empty temporary file; returns its descriptor and fills `path`.
int createTempFile(std::string& path) {
  std::error_code ec;
  auto dir = std::filesystem::temp_directory_path(ec);
  if (ec) dir = "/tmp";
  std::string pattern = (dir / "nimbora-upload-XXXXXX").string();
  int fd = ::mkstemp(pattern.data());
  if (fd >= 0) path = pattern;
  return fd;
}

}  // namespace

MultipartParser::MultipartParser(std::string_view boundary)
    : delimiter_("\r\n--" + std::string(boundary)), buffer_("\r\n") {}
// The leading "\r\n" lets a body that starts with the first delimiter match like any other.

MultipartParser::~MultipartParser() {
  if (part_.fd >= 0) ::close(part_.fd);
  removeTempFiles();
}

bool MultipartParser::feed(std::string_view bytes) {
  if (state_ == State::kFailed) return false;
  if (state_ == State::kDone) return true;  // the epilogue is ignored
  buffer_.append(bytes);
  while (step()) {
  }
  buffer_.erase(0, pos_);
  pos_ = 0;
  return state_ != State::kFailed;
}

bool MultipartParser::finish() {
  if (state_ == State::kDone) return true;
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
    pos_ += rest.size() - std::min(rest.size(), delimiter_.size() - 1);
    return false;
  }
  pos_ += found + delimiter_.size();
  state_ = State::kAfterDelimiter;
  return true;
}

bool MultipartParser::stepAfterDelimiter() {
  std::string_view rest(buffer_.data() + pos_, buffer_.size() - pos_);
  if (rest.size() < 2) return false;
  if (rest.starts_with("--")) {
    state_ = State::kDone;
    return false;
  }
  size_t line_end = rest.find("\r\n");
  if (line_end == std::string_view::npos) {
    if (rest.size() > kMaxTransportPadding) fail();
    return false;
  }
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
  if (++parts_ > kMaxParts) return false;
  if (part_.is_file) {
    files_.push_back(FilePart{part_.name, std::move(base), std::move(content_type), 0, "", ""});
  } else {
    values_[part_.name].emplace_back();
  }
  return true;
}

void MultipartParser::appendPartData(std::string_view bytes) {
  if (part_.name.empty() || bytes.empty()) return;
  if (!part_.is_file) {
    value_bytes_ += bytes.size();
    if (value_bytes_ > kMaxValueBytes) {
      fail();
      return;
    }
    values_[part_.name].back().append(bytes);
    return;
  }
  FilePart& file = files_.back();
  file.size += static_cast<int64_t>(bytes.size());
  if (part_.spooled) {
    if (!writeAll(part_.fd, bytes)) fail();
    return;
  }
  file.data.append(bytes);
  file_bytes_in_memory_ += bytes.size();
  if (file_bytes_in_memory_ > kSpoolThreshold && !spoolCurrentFile()) fail();
}

bool MultipartParser::spoolCurrentFile() {
  FilePart& file = files_.back();
  part_.fd = createTempFile(file.temp_path);
  if (part_.fd < 0) return false;
  part_.spooled = true;
  bool written = writeAll(part_.fd, file.data);
  file_bytes_in_memory_ -= file.data.size();
  file.data.clear();
  file.data.shrink_to_fit();
  return written;
}

void MultipartParser::endPart() {
  if (part_.fd >= 0) ::close(part_.fd);
  part_ = Part{};
}

void MultipartParser::fail() {
  if (part_.fd >= 0) ::close(part_.fd);
  part_ = Part{};
  removeTempFiles();
  files_.clear();
  values_.clear();
  buffer_.clear();
  pos_ = 0;
  state_ = State::kFailed;
}

void MultipartParser::removeTempFiles() { removeSpooledFiles(files_); }

void removeSpooledFiles(const std::vector<FilePart>& files) {
  for (const auto& file : files) {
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
    return static_cast<unsigned char>(c) >= 0x20 && static_cast<unsigned char>(c) < 0x7f;
  });
  if (!printable) return std::nullopt;
  return text;
}

std::optional<ParsedForm> parseMultipart(std::string_view body, std::string_view boundary) {
  MultipartParser parser(boundary);
  parser.feed(body);
  if (!parser.finish()) return std::nullopt;
  return ParsedForm{parser.takeValues(), parser.takeFiles()};
}

}  // namespace nb::http
