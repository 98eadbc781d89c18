// Upload content checks: signatures, extension rules and file-name cleaning.
#include "attach/store/content_check.h"

#include <unordered_map>

#include "core/web/text.h"

namespace nb::attachdrv {
namespace {

// Classifies an upload by matching signatures in its first bytes against the name's extension, and
// prepares names and content types for later use. DetectUpload tries the detectors in a fixed
// order: image, then media, then other file. Each of the three checks its signature and passes the
// name through rejectDangerousFilename, and the first success decides kind, MIME type and
// extension. SafeOriginalFilename and StoredContentType work apart from that chain. Nothing is
// kept between calls except constant tables, so the functions can be called in any order.
bool startsWith(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}
bool hasAt(std::string_view s, size_t offset, std::string_view what) {
  // The length test must come first: substr throws when the offset lies beyond the end of the
  // text.
  return s.size() >= offset + what.size() && s.substr(offset, what.size()) == what;
}

// Trailing slashes go first, so "a/b/" gives "b"; a name of only slashes gives "". Only '/'
// separates here, so callers with backslashes convert them beforehand.
std::string lastElement(std::string_view name) {
  std::string n(name);
  while (!n.empty() && n.back() == '/') n.pop_back();
  size_t slash = n.rfind('/');
  if (slash != std::string::npos) n = n.substr(slash + 1);
  return n;
}

// The type and extension that the bytes themselves prove, whatever the file was called.
struct Signature {
  std::string mime;
  std::string ext;
};

std::optional<Signature> imageSignature(std::string_view b) {
  if (startsWith(b, "\xFF\xD8\xFF")) return Signature{"image/jpeg", ".jpg"};
  if (startsWith(b, "\x89PNG\r\n\x1A\n")) return Signature{"image/png", ".png"};
  if (startsWith(b, "GIF87a") || startsWith(b, "GIF89a")) return Signature{"image/gif", ".gif"};
  // Bytes 4 to 7 of a RIFF file hold its size and vary, so they are skipped; the format tag at
  // offset 8 tells WebP from WAV.
  if (hasAt(b, 0, "RIFF") && hasAt(b, 8, "WEBP")) return Signature{"image/webp", ".webp"};
  return std::nullopt;
}

// A UTF-8 sequence at s[i]: its length, or 0 when malformed.
size_t utf8SequenceLength(std::string_view s, size_t i) {
  auto c = static_cast<unsigned char>(s[i]);
  // The lead byte's high bits give the length: 0xE4 >> 4 is 14, so three bytes. A continuation
  // byte in lead position matches no case and gives 0.
  size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
  if (n == 0 || i + n > s.size()) return 0;
  for (size_t k = 1; k < n; ++k) {
    if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return 0;
  }
  return n;
}

// Expects n from utf8SequenceLength, which has already checked the bounds. E2 80 AE with n = 3
// gives 0x2000 | 0 | 0x2E = 0x202E, one of the code points dropped below.
uint32_t decodeUtf8(std::string_view s, size_t i, size_t n) {
  auto byte = [&](size_t k) { return static_cast<uint32_t>(static_cast<unsigned char>(s[i + k])); };
  if (n == 1) return byte(0);
  if (n == 2) return ((byte(0) & 0x1F) << 6) | (byte(1) & 0x3F);
  if (n == 3) return ((byte(0) & 0x0F) << 12) | ((byte(1) & 0x3F) << 6) | (byte(2) & 0x3F);
  return ((byte(0) & 0x07) << 18) | ((byte(1) & 0x3F) << 12) | ((byte(2) & 0x3F) << 6) |
         (byte(3) & 0x3F);
}

// Controls (C0, DEL, C1) and the bidirectional overrides that can disguise an extension.
bool droppedCodePoint(uint32_t cp) {
  return cp < 32 || cp == 127 || (cp >= 0x80 && cp <= 0x9F) || (cp >= 0x202A && cp <= 0x202E) ||
         (cp >= 0x2066 && cp <= 0x2069) || cp == 0x200E || cp == 0x200F;
}

// The longest prefix of at most max bytes that ends on a character boundary.
std::string_view utf8Prefix(std::string_view s, size_t max) {
  if (s.size() <= max) return s;
  // s[end] is the first byte left out. If it continues a character, the cut moves back to that
  // character's lead byte: with max 180 and a character on bytes 179 to 181, the prefix is 179
  // bytes.
  size_t end = max;
  while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;
  return s.substr(0, end);
}

}  // namespace

std::string extOfName(std::string_view name) {
  std::string last = lastElement(name);
  // Only the last dot counts: "backup.tar.gz" gives ".gz".
  size_t dot = last.rfind('.');
  return dot == std::string::npos ? "" : NormalizeExt(last.substr(dot));
}

Result<Detected> DetectImageMime(std::string_view head, std::string_view name) {
  // Twelve bytes are what the longest signature, WebP, needs: offset 8 plus four.
  if (head.size() < 12) return Error("文件过小或损坏");
  auto sig = imageSignature(head);
  if (!sig) return Error("不是允许的图片格式");
  if (Error err = rejectDangerousFilename(name, sig->ext)) return err;
  // The extension comes from the signature, not the name: JPEG bytes named "photo.png" are
  // reported as ".jpg".
  return Detected{"image", sig->mime, sig->ext};
}

Result<Detected> DetectMediaMime(std::string_view b, std::string_view name,
                                 const ExtSet& allowed_media) {
  // This also makes the direct reads of b[0] and b[1] further down valid.
  if (b.size() < 12) return Error("文件过小或损坏");
  std::string ext = extOfName(name);
  if (ext.empty() || IsForbiddenExt(ext) || !allowed_media.contains(ext)) {
    return Error("扩展名不允许");
  }
  if (Error err = rejectDangerousFilename(name, ext)) return err;
  // Ties a recognised signature to the one extension it may carry, so Ogg bytes named ".mp3" fail
  // with the message for Ogg.
  auto only = [&](std::string_view want, const char* mime, const char* msg) -> Result<Detected> {
    if (ext != want) return Error(msg);
    return Detected{"media", mime, ext};
  };
  if (startsWith(b, "ID3")) return only(".mp3", "audio/mpeg", "不是有效的音频文件");
  // An MP3 without an ID3 tag starts with an MPEG frame: eleven set bits. 0xFF 0xFB passes; a
  // JPEG's 0xFF 0xD8 does not, since 0xD8 & 0xE0 is 0xC0.
  if (static_cast<unsigned char>(b[0]) == 0xFF && (static_cast<unsigned char>(b[1]) & 0xE0) == 0xE0) {
    return only(".mp3", "audio/mpeg", "不是有效的音频文件");
  }
  if (startsWith(b, "OggS")) return only(".ogg", "audio/ogg", "不是有效的 Ogg 媒体");
  if (hasAt(b, 0, "RIFF") && hasAt(b, 8, "WAVE")) return only(".wav", "audio/wav", "不是有效的 WAV");
  // The first four bytes are the box size, so the tag sits at offset 4. MP4, M4A and MOV share
  // this container, and the extension picks the type among them.
  if (hasAt(b, 4, "ftyp")) {
    if (ext == ".mp4") return Detected{"media", "video/mp4", ext};
    if (ext == ".m4a") return Detected{"media", "audio/mp4", ext};
    if (ext == ".mov") return Detected{"media", "video/quicktime", ext};
    return Error("不是有效的 MP4/M4A/MOV");
  }
  if (startsWith(b, "\x1A\x45\xDF\xA3")) return only(".webm", "video/webm", "不是有效的 WebM");
  return Error("不是允许的音视频格式");
}

Result<Detected> DetectFileMime(std::string_view b, std::string_view name,
                                const ExtSet& allowed_files) {
  // No twelve-byte minimum here: a text file of one byte is a valid upload.
  if (b.empty()) return Error("文件为空");
  std::string ext = extOfName(name);
  if (ext.empty() || IsForbiddenExt(ext) || !allowed_files.contains(ext)) {
    return Error("扩展名不允许");
  }
  if (Error err = rejectDangerousFilename(name, ext)) return err;
  std::string mime = MimeFromExt(ext);
  // `min` is the least length accepted and may exceed the signature: "%PDF" alone, four bytes, is
  // refused.
  auto need = [&](size_t min, std::string_view magic, const char* msg) -> Error {
    if (b.size() < min || !startsWith(b, magic)) return Error(msg);
    return {};
  };
  // Stays empty for an extension with no branch below, such as ".txt", which is then accepted by
  // its extension and name.
  Error bad;
  if (ext == ".7z") bad = need(6, "\x37\x7A\xBC\xAF\x27\x1C", "不是有效的 7z");
  else if (ext == ".gz") bad = need(2, "\x1F\x8B", "不是有效的 gzip");
  else if (ext == ".pdf") bad = need(5, "%PDF", "不是有效的 PDF");
  else if (ext == ".rar") bad = need(4, "Rar!", "不是有效的 RAR");
  else if (ext == ".zip" || ext == ".docx" || ext == ".xlsx" || ext == ".pptx" || ext == ".epub" ||
           ext == ".odt" || ext == ".ods" || ext == ".odp") {
    // The Office, OpenDocument and EPUB formats are ZIP archives, so they share its signature.
    bad = need(4, "PK", "不是有效的压缩/Office 文档");
  }
  if (bad) return bad;
  return Detected{"file", mime, ext};
}

Result<Detected> DetectUpload(std::string_view head, std::string_view name,
                              const ExtSet& images, const ExtSet& files, const ExtSet& media) {
  auto image = DetectImageMime(head, name);
  if (image) {
    // JPEG bytes are reported as ".jpg" even when the settings list only ".jpeg", so either
    // spelling admits them.
    if (images.contains(image->ext) || (image->ext == ".jpg" && images.contains(".jpeg"))) {
      return image;
    }
    // A recognised image of a type not allowed ends here; it is not tried as media or as a file,
    // even if that list holds its extension.
    return Error("扩展名不允许");
  }
  std::string ext = extOfName(name);
  // An empty set skips the kind altogether. On failure the answer is the error of the kind the
  // extension suggests: text named "a.png" gets the image error, not the file one.
  if (!media.empty()) {
    auto detected = DetectMediaMime(head, name, media);
    if (detected) return detected;
    // A media extension stops here, so with media enabled it never reaches the file check.
    if (IsMediaExt(ext)) return detected.error();
  }
  if (!files.empty()) {
    auto detected = DetectFileMime(head, name, files);
    if (detected) return detected;
    if (!IsImageExt(ext)) return detected.error();
  }
  return image.error();
}

// Looks for a program extension hidden among several. A name with at most one dot passes at once,
// as its sole extension is left to the callers' own checks.
Error rejectDangerousFilename(std::string_view name, std::string_view ext) {
  std::string last = toLower(lastElement(name));
  if (name.empty()) last = ".";
  size_t dots = std::count(last.begin(), last.end(), '.');
  if (dots <= 1) return {};
  std::string without = last;
  // The extension the caller settled on is taken off so that it is not itself held against the
  // name: "app.min.js" with ".js" leaves "app.min".
  if (!ext.empty() && without.size() >= ext.size() &&
      without.compare(without.size() - ext.size(), ext.size(), ext) == 0) {
    without.erase(without.size() - ext.size());
  }
  static const char* const kDangerous[] = {
      ".exe", ".bat", ".cmd", ".com", ".scr", ".pif", ".msi", ".dll", ".sys", ".ps1",
      ".vbs", ".js",  ".jse", ".wsf", ".wsh", ".hta", ".cpl", ".jar", ".sh",  ".bash",
      ".php", ".phtml", ".asp", ".aspx", ".jsp", ".cgi", ".py", ".rb", ".pl"};
  for (std::string_view d : kDangerous) {
    // The added dot makes the match cover a whole segment: "a.com.pdf" is refused, "a.company.pdf"
    // is not. The test after it catches a name still ending in a listed extension, such as
    // "x.y.exe" checked with ".jpg".
    if (last.find(std::string(d) + ".") != std::string::npos) return Error("文件名不安全");
    if (without.size() >= d.size() && without.compare(without.size() - d.size(), d.size(), d) == 0) {
      return Error("文件名不安全");
    }
  }
  return {};
}

std::string MimeFromExt(std::string_view ext) {
  static const std::unordered_map<std::string, std::string> types = {
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".png", "image/png"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".mp3", "audio/mpeg"},
      {".m4a", "audio/mp4"},
      {".ogg", "audio/ogg"},
      {".wav", "audio/wav"},
      {".mp4", "video/mp4"},
      {".mov", "video/quicktime"},
      {".webm", "video/webm"},
      {".pdf", "application/pdf"},
      {".txt", "text/plain; charset=utf-8"},
      {".md", "text/plain; charset=utf-8"},
      {".csv", "text/plain; charset=utf-8"},
      {".log", "text/plain; charset=utf-8"},
      {".rtf", "application/rtf"},
      {".json", "application/json"},
      {".xml", "application/xml"},
      {".zip", "application/zip"},
      {".7z", "application/x-7z-compressed"},
      {".gz", "application/gzip"},
      {".tar", "application/x-tar"},
      {".rar", "application/vnd.rar"},
      {".doc", "application/msword"},
      {".docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
      {".xls", "application/vnd.ms-excel"},
      {".xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
      {".ppt", "application/vnd.ms-powerpoint"},
      {".pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
      {".epub", "application/epub+zip"},
  };
  auto found = types.find(NormalizeExt(ext));
  // An extension missing from the table is served as plain bytes rather than failing.
  return found == types.end() ? "application/octet-stream" : found->second;
}

std::string SafeOriginalFilename(std::string_view name) {
  std::string n(name);
  // Must precede lastElement, so that "C:\dir\a.png" is cut to "a.png".
  std::replace(n.begin(), n.end(), '\\', '/');
  std::string last = n.empty() ? "." : lastElement(n);
  // The slash is then replaced like other reserved characters, so "///" becomes "_".
  if (last.empty() && !n.empty()) last = "/";  // a name of only slashes
  last = trim(last);
  std::string out;
  for (size_t i = 0; i < last.size();) {
    size_t len = utf8SequenceLength(last, i);
    if (len == 0) {  // a stray byte is no character of the name
      ++i;
      continue;
    }
    uint32_t cp = decodeUtf8(last, i, len);
    if (!droppedCodePoint(cp)) {
      // Without the cp < 128 test the cast would cut larger code points down to reserved
      // characters: U+012F would become 0x2F, a slash.
      if (cp < 128 && std::string_view("\"*/:<>?\\|").find(static_cast<char>(cp)) !=
                          std::string_view::npos) {
        out += '_';
      } else {
        out.append(last, i, len);
      }
    }
    i += len;
  }
  if (out.empty() || out == "." || out == "..") return "image.bin";
  constexpr size_t kMax = 180;
  if (out.size() <= kMax) return out;
  size_t dot = out.rfind('.');
  std::string ext = dot == std::string::npos ? "" : out.substr(dot);
  // An extension over 180 bytes would make the subtraction below wrap around, so such a name is
  // simply cut.
  if (ext.size() > kMax || ext.empty()) return std::string(utf8Prefix(out, kMax));
  // The stem gives way and the extension survives: 200 bytes plus ".png" becomes at most 176 plus
  // 4.
  return std::string(utf8Prefix(std::string_view(out).substr(0, dot), kMax - ext.size())) + ext;
}

std::string StoredContentType(std::string_view mime) {
  const std::string m = toLower(trim(mime));
  // Matching parts of the lower-cased type also covers parameters and variants, such as
  // "text/html; charset=utf-8" and "application/xhtml+xml".
  if (m.empty() || m.find("html") != std::string::npos || m.find("xml") != std::string::npos ||
      m.find("svg") != std::string::npos || m.find("javascript") != std::string::npos) {
    return "application/octet-stream";
  }
  // The lower-cased copy serves only the comparison; the caller gets the original letter case,
  // trimmed.
  return std::string(trim(mime));
}

}  // namespace nb::attachdrv
