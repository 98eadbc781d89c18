/*
 * Picks the agreement file for a language, reads it and turns its text into HTML.
 * LoadProductAgreementHTML runs the chain: AgreementPathForLang chooses the path, readWholeFile
 * returns the bytes or an error, and FormatProductAgreementHTML converts heading lines and then
 * decides whether the result can stand as HTML or needs a pre block. No content is kept between
 * calls.
 */
#include "core/web/agreement.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "core/web/product.h"
#include "core/web/text.h"

namespace nb {
namespace {

constexpr const char* kEnglishAgreement = "./install/product_agreement_en.md";
constexpr const char* kVardleAgreement = "./install/product_agreement_vardle.md";
constexpr const char* kDefaultAgreement = "./install/product_agreement.md";

bool fileExists(const char* path) {
  struct stat info {};
  return stat(path, &info) == 0;
}

Result<std::string> readWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Error(fmt::format("open {}: {}", path, std::strerror(errno)));
  std::ostringstream content;
  // An empty file sets the fail bit on content, not the bad bit on in, so it yields an empty
  // string instead of an error.
  content << in.rdbuf();
  if (in.bad()) return Error(fmt::format("read {}: {}", path, std::strerror(errno)));
  return content.str();
}

std::vector<std::string> splitLines(std::string_view text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (true) {
    const size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) {
      lines.emplace_back(text.substr(start));
      return lines;
    }
    lines.emplace_back(text.substr(start, nl - start));
    start = nl + 1;
  }
}

// The search resumes after the inserted text, so a replacement is not itself replaced. from must
// not be empty, since an empty text matches at every position.
std::string replaceAll(std::string text, std::string_view from, std::string_view to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// The heading element for a line, or the line itself when it is not a heading.
std::string convertHeadingLine(const std::string& line) {
  const std::string trimmed = trimSpace(line);
  int level = 0;
  if (trimmed.starts_with("### ")) {
    level = 3;
  } else if (trimmed.starts_with("## ")) {
    level = 2;
  } else if (trimmed.starts_with("# ")) {
    level = 1;
  }
  if (level == 0) return line;
  // level + 1 skips the hashes and the space: "## Terms" has level 2, so its text starts at index
  // 3. Four hashes match none of the prefixes above, and such a line stays as it is.
  const std::string rest = trimSpace(std::string_view(trimmed).substr(level + 1));
  if (rest.empty()) return line;
  return fmt::format("<h{0}>{1}</h{0}>", level, htmlEscape(rest));
}

}  // namespace

std::string AgreementPathForLang(std::string_view lang) {
  const std::string code = trimSpace(toLowerUnicode(lang));
  const bool english = code == "en" || code.starts_with("en-");
  if (english && fileExists(kEnglishAgreement)) return kEnglishAgreement;
  if (IsVardle() && fileExists(kVardleAgreement)) return kVardleAgreement;
  // Returned without a check that it exists; a missing file shows up as the read error in
  // AgreementDocument.
  return kDefaultAgreement;
}

std::string InstallAgreementPath() { return AgreementPathForLang(GetDefaultLocale()); }

AgreementDocument LoadProductAgreementHTML(std::string_view lang) {
  AgreementDocument doc;
  doc.path = AgreementPathForLang(lang);
  auto content = readWholeFile(doc.path);
  if (!content) {
    doc.error = content.error();
    return doc;
  }
  doc.html = FormatProductAgreementHTML(*content);
  return doc;
}

std::string FormatProductAgreementHTML(std::string_view text) {
  const std::string normalized = trimSpace(replaceAll(std::string(text), "\r\n", "\n"));
  if (normalized.empty()) return "";
  const std::string html = convertAgreementMarkdownHeadings(normalized);
  const std::string lower = toLowerUnicode(html);
  // The tags are sought without their closing bracket so that ones with attributes match; headings
  // converted above count as well.
  for (const char* tag : {"<p", "<h1", "<h2", "<h3"}) {
    if (lower.find(tag) != std::string::npos) return html;
  }
  return "<pre class=\"product-agreement-pre\">" + htmlEscape(html) + "</pre>";
}

std::string convertAgreementMarkdownHeadings(std::string_view text) {
  std::string out;
  bool first = true;
  for (const std::string& line : splitLines(text)) {
    if (!first) out += '\n';
    first = false;
    out += convertHeadingLine(line);
  }
  return trimSpace(out);
}

}  // namespace nb
