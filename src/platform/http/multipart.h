#pragma once
// Incremental multipart/form-data parser. Field parts become values; file parts become
// FileParts, kept in memory while all of them together hold up to kSpoolThreshold bytes and
// spooled to temporary files beyond. What stays in memory is bounded whatever the body's size:
// field values together up to kMaxValueBytes, and at most kMaxParts parts. A parser that may
// not spool keeps every file in memory; the caller then bounds the body.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/http/request.h"

namespace nb::http {

class MultipartParser {
 public:
  static constexpr size_t kSpoolThreshold = 1 << 20;
  static constexpr size_t kMaxPartHeaderBytes = 16 * 1024;
  static constexpr size_t kMaxValueBytes = 2 << 20;
  static constexpr size_t kMaxParts = 1000;

  explicit MultipartParser(std::string_view boundary, bool may_spool = true);
  ~MultipartParser();  // removes the temporary files nobody took
  MultipartParser(const MultipartParser&) = delete;
  MultipartParser& operator=(const MultipartParser&) = delete;

  // Feeds the next body bytes; false once the body is known to be malformed.
  bool feed(std::string_view bytes);
  // Ends the body; false when it was malformed or the closing delimiter never came.
  bool finish();
  bool failed() const { return state_ == State::kFailed; }
  // Why a file part could not be spooled ("write <path>: No space left on device"); empty
  // when spooling never failed.
  const std::string& spoolError() const { return spool_error_; }

  // After a successful finish(): the results. The caller then owns the temporary files.
  Values takeValues() { return std::exchange(values_, {}); }
  std::vector<FilePart> takeFiles() { return std::exchange(files_, {}); }

 private:
  enum class State { kPreamble, kAfterDelimiter, kHeaders, kData, kDone, kFailed };
  struct Part {
    std::string name;
    bool is_file = false;
    bool spooled = false;
    int fd = -1;
  };

  bool step();  // one state transition; false when more bytes are needed
  bool stepPreamble();
  bool stepAfterDelimiter();
  bool stepHeaders();
  bool stepData();
  bool startPart(std::string_view header_block);
  void appendPartData(std::string_view bytes);
  void endPart();
  bool spoolCurrentFile();
  bool writeSpooled(std::string_view bytes);
  void fail();
  void removeTempFiles();

  std::string delimiter_;  // "\r\n--" + boundary
  std::string buffer_;
  size_t pos_ = 0;  // bytes of buffer_ already consumed
  State state_ = State::kPreamble;
  Part part_;
  Values values_;
  std::vector<FilePart> files_;
  size_t value_bytes_ = 0;
  size_t file_bytes_in_memory_ = 0;
  size_t parts_ = 0;
  bool may_spool_ = true;
  std::string spool_error_;
};

// The folder spooled parts go to: the server's own, so that files a crash leaves behind can be
// found. Until it is set, the system's temporary folder.
void setSpoolDirectory(const std::string& dir);
std::string spoolDirectory();
// Removes the spool files of processes that no longer run (a crash or kill during an upload);
// the number removed. Files of running processes are left alone.
size_t removeAbandonedSpoolFiles();

// The boundary of a "multipart/form-data" Content-Type; nullopt for other types or a missing
// or invalid boundary.
std::optional<std::string> multipartBoundary(std::string_view content_type);

struct ParsedForm {
  Values values;
  std::vector<FilePart> files;
};

// Parses a whole multipart body; nullopt when it is malformed.
std::optional<ParsedForm> parseMultipart(std::string_view body, std::string_view boundary);

// Removes the temporary files of spooled parts.
void removeSpooledFiles(const std::vector<FilePart>& files);

}  // namespace nb::http
