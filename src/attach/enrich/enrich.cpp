// Enrichment of rendered bodies.
#include "attach/enrich/enrich.h"

#include <re2/re2.h>

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <unordered_set>
#include <vector>

#include "attach/refs/attach_refs.h"
#include "attach/store/attach_rows.h"
#include "attach/store/driver.h"
#include "attach/store/r2.h"
#include "body/render/body.h"
#include "body/sanitize/sanitize.h"
#include "core/i18n/i18n.h"
#include "core/i18n/plural.h"
#include "core/web/download.h"
#include "core/web/text.h"

namespace nb {
namespace {

// Takes the place of src while the real address waits in data-src and data-original. Its data:
// prefix matters: realImageAddress answers "" for such a src, so the placeholder is never looked
// up as an attachment.
constexpr std::string_view kPlaceholder =
    "data:image/gif;base64,R0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAIBRAA7";

// Groups are 1 the attributes before href, 2 the address, 3 the attributes after it, 4 the link's
// content. The closing quote must follow the path directly, so "/download/12/a.pdf" matches, while
// "/download/12?x=1" and an address with a host do not.
const RE2& downloadLinkPattern() {
  static const RE2 re(
      R"re((?is)<a\b([^>]*?)\bhref\s*=\s*["'](/download/\d+(?:/[^"'?\s]*)?)["']([^>]*)>(.*?)</a>)re");
  return re;
}
// Keeps the group numbers of downloadLinkPattern, with at least one character needed after
// "/attach/".
const RE2& attachLinkPattern() {
  static const RE2 re(
      R"re((?is)<a\b([^>]*?)\bhref\s*=\s*["'](/attach/[^"'?\s]+)["']([^>]*)>(.*?)</a>)re");
  return re;
}
const RE2& imageTagPattern() {
  static const RE2 re(R"re((?is)<img\b([^>]*?)>)re");
  return re;
}
const RE2& sourcePattern() {
  static const RE2 re(R"re((?i)\bsrc\s*=\s*["']([^"']+)["'])re");
  return re;
}
// Unlike sourcePattern this accepts an empty value, so alt="" matches and yields "".
const RE2& altPattern() {
  static const RE2 re(R"re((?i)\balt\s*=\s*["']([^"']*)["'])re");
  return re;
}

using Groups = std::vector<std::string_view>;

// Replaces every match, left to right, by what `rewrite` makes of its groups (0 = whole).
std::string replaceEach(std::string_view text, const RE2& re,
                        const std::function<std::string(const Groups&)>& rewrite) {
  // NumberOfCapturingGroups leaves out the whole match, hence one more slot for group 0.
  const int n = re.NumberOfCapturingGroups() + 1;
  std::vector<re2::StringPiece> found(n);
  std::string out;
  size_t pos = 0;
  // Equality is allowed so that a pattern able to match nothing may still match at the very end of
  // the text.
  while (pos <= text.size() &&
         re.Match(re2::StringPiece(text.data(), text.size()), pos, text.size(), RE2::UNANCHORED,
                  found.data(), n)) {
    // The found pieces are views into `text`, so the pointer difference is the match's offset.
    const size_t start = static_cast<size_t>(found[0].data() - text.data());
    out.append(text.substr(pos, start - pos));
    Groups groups;
    // A group that took no part in the match has a null pointer and becomes "". The views handed
    // to `rewrite` last only as long as `text` does.
    for (const auto& g : found) groups.emplace_back(g.data() ? std::string_view(g.data(), g.size()) : "");
    out += rewrite(groups);
    // The search goes on in the source text after the match, so what `rewrite` returned is not
    // scanned again in this pass.
    pos = start + found[0].size();
    // An empty match would be found again at the same place forever, so one character is copied
    // over and skipped.
    if (found[0].empty()) {
      if (pos < text.size()) out += text[pos];
      ++pos;
    }
  }
  if (pos < text.size()) out.append(text.substr(pos));
  return out;
}

// Only `text` is lowered, so the needle must already be in lower case. Bytes outside A to Z are
// compared as they are.
bool containsIgnoringASCIICase(std::string_view text, std::string_view lower_needle) {
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return std::search(text.begin(), text.end(), lower_needle.begin(), lower_needle.end(),
                     [&](char a, char b) { return lower(a) == b; }) != text.end();
}

// Each step needs a fixed piece of text to act on (the patterns in any case); most bodies hold
// none of them, and a page enriches hundreds of bodies at once on every worker.
struct EnrichSteps {
  bool download_links = false;
  bool attach_links = false;
  bool images = false;
  // Has no rewriting pass of its own. It makes any() true, which lets the body reach the
  // re-signing at the end of enrichAttachHTMLScoped.
  bool addresses = false;

  bool any() const { return download_links || attach_links || images || addresses; }
};

// A true flag is only a hint: "/download/" in plain prose sets download_links and the pattern then
// finds nothing. A false flag is firm for the three patterns, as each needs that very text. A new
// pattern must keep this relation or its matches will be skipped.
EnrichSteps enrichStepsFor(std::string_view html) {
  return {containsIgnoringASCIICase(html, "/download/"),
          containsIgnoringASCIICase(html, "/attach/"), containsIgnoringASCIICase(html, "<img"),
          html.find("http://") != std::string_view::npos ||
              html.find("https://") != std::string_view::npos ||
              html.find("data-attach-key") != std::string_view::npos};
}

// The row's own extension wins. Otherwise the part from the last dot of the name is used, so
// "notes.tar.gz" is judged by ".gz", and a name without a dot gives "".
std::string extOf(const Row& row, const std::string& name) {
  std::string ext = attachdrv::NormalizeExt(AsString(Col(row, "ext")));
  if (!ext.empty()) return ext;
  size_t dot = name.rfind('.');
  return dot == std::string::npos ? "" : attachdrv::NormalizeExt(name.substr(dot));
}

// Gives "" when the tag has no src, a blank one or a data: one, even if data-src is filled.
// Otherwise data-src wins over src. BodyRows collects with this function and rewriteImage looks up
// with it, so both get the same string as key.
std::string realImageAddress(std::string_view tag) {
  std::string src;
  if (!RE2::PartialMatch(tag, sourcePattern(), &src)) return "";
  src = htmlUnescapeBasic(trim(src));
  if (src.empty() || toLower(src).starts_with("data:")) return "";
  std::string real = htmlAttrValue(tag, "data-src");
  return real.empty() ? src : real;
}

// Every match of `re` in `text`, as its groups (0 = whole).
std::vector<Groups> matchesOf(std::string_view text, const RE2& re) {
  std::vector<Groups> all;
  replaceEach(text, re, [&all](const Groups& g) {
    all.push_back(g);
    return std::string();
  });
  return all;
}

// The forms an address is stored under: as written (cut at its query), and as a storage path.
struct AddressForms {
  // For "/attach/2024/a.png?x=1" these are "/attach/2024/a.png", "attach/2024/a.png" and
  // "attachments/2024/a.png".
  std::string address, without_slash, under_root;

  explicit AddressForms(std::string_view raw) {
    address = trim(raw);
    // Without a "?" find gives npos and the whole address is kept.
    address = address.substr(0, address.find('?'));
    without_slash = address.starts_with("/") ? address.substr(1) : address;
    under_root = "attachments/" + (address.starts_with("/attach/") ? address.substr(8) : address);
  }
  // Tells whether the row is stored under one of the forms. It has to test the same columns as the
  // query in readByAddress, which fetches the rows of all addresses together and leaves it to this
  // test to sort them.
  bool name(const Row& row) const {
    const std::string path = AsString(Col(row, "storage_path"));
    return AsString(Col(row, "public_url")) == address ||
           AsString(Col(row, "thumb_url")) == address || path == without_slash ||
           path == under_root;
  }
};

// The attachment rows a body names and which of them this reader may see. They are read before
// the body is rewritten, in one read for its download links and one for its other addresses,
// so that the view rule too is decided for the whole body at once; a row the reader may not see
// lends the body nothing (no name, size or count), its link stays as written. A row lends the
// body its name and count only where the reader may fetch that row itself: several members'
// rows can name one file, and a file open through one uploader's row leaves the others' names
// theirs. An address shows the reader's own row when he has one, else the author's, else the
// first he may fetch; a download link names one row.
class BodyRows {
 public:
  BodyRows(std::string_view html, const EnrichSteps& steps, const AttachViewer& viewer,
           int64_t author_id);

  // An unknown row and one the reader may not see both give null, so callers treat them alike. The
  // pointer is good while this object lives, since the maps do not change after construction.
  const Row* byID(int64_t id) const {
    auto found = by_id_.find(id);
    return found == by_id_.end() || !visible_.contains(id) ? nullptr : &found->second;
  }
  const Row* byAddress(const std::string& address) const;

 private:
  void readByID(std::string_view html);
  void readByAddress(const std::vector<std::string>& addresses);

  AttachViewer viewer_;
  int64_t author_id_ = 0;
  std::map<int64_t, Row> by_id_;
  // Keyed by the unescaped address before it is trimmed or cut at its query, because the rewriters
  // look it up in that form. An address that no row names keeps an empty list.
  std::map<std::string, std::vector<Row>> by_address_;
  std::unordered_set<int64_t> visible_;  // the rows the reader may fetch by id
};

BodyRows::BodyRows(std::string_view html, const EnrichSteps& steps, const AttachViewer& viewer,
                   int64_t author_id)
    : viewer_(viewer), author_id_(author_id) {
  if (steps.download_links) readByID(html);
  std::vector<std::string> addresses;
  if (steps.attach_links) {
    for (const Groups& g : matchesOf(html, attachLinkPattern())) {
      // rewriteAttachLink unescapes the same group in the same way. Changing one alone would make
      // its lookups miss.
      addresses.push_back(htmlUnescapeBasic(g[2]));
    }
  }
  if (steps.images) {
    for (const Groups& g : matchesOf(html, imageTagPattern())) {
      if (std::string real = realImageAddress(g[0]); !real.empty()) addresses.push_back(real);
    }
  }
  readByAddress(addresses);
  // A row reached both by a download link and by an address is listed twice here, which does no
  // harm as the answer is a set of ids.
  Rows found;
  for (const auto& [id, row] : by_id_) found.push_back(row);
  for (const auto& [address, rows] : by_address_) found.insert(found.end(), rows.begin(), rows.end());
  // For all of them at once: the files' rule, read again only for the rows of open files that
  // several members uploaded.
  visible_ = attachRowIDsVisibleTo(viewer, found);
}

// Say rows 5, 7 and 9 belong to members 8, 3 and 2, and member 3 wrote the body. Member 2 gets row
// 9, and a reader who owns none gets row 7, or row 5 if he may not fetch row 7.
const Row* BodyRows::byAddress(const std::string& address) const {
  auto found = by_address_.find(address);
  if (found == by_address_.end()) return nullptr;
  const Row* authors = nullptr;
  const Row* first = nullptr;
  for (const Row& row : found->second) {
    // Visibility comes before any preference, so even the reader's own row is passed over when it
    // is not in the set.
    if (!visible_.contains(AsInt64(Col(row, "id")))) continue;
    const int64_t owner = AsInt64(Col(row, "user_id"));
    // The test above zero keeps a viewer without a member id from being matched with a row whose
    // user_id is 0.
    if (viewer_.user_id > 0 && owner == viewer_.user_id) return &row;
    if (!authors && author_id_ > 0 && owner == author_id_) authors = &row;
    if (!first) first = &row;
  }
  return authors ? authors : first;
}

void BodyRows::readByID(std::string_view html) {
  std::string placeholders;
  Args ids;
  std::unordered_set<int64_t> asked;
  for (const Groups& g : matchesOf(html, downloadLinkPattern())) {
    const int64_t id = parseDownloadID(htmlUnescapeBasic(g[2]));
    // Skipping repeats and ids that are not positive keeps one mark for each bound value: links to
    // 7, 7 and 9 give "?,?" with 7 and 9.
    if (id <= 0 || !asked.insert(id).second) continue;
    placeholders += placeholders.empty() ? "?" : ",?";
    ids.push_back(id);
  }
  auto db = DB();
  // With no ids the query would hold an empty IN list, so it is not sent.
  if (ids.empty() || !db) return;
  auto rows = db->GetAllPrepared(
      "SELECT * FROM nb_attachments WHERE status = 1 AND id IN (" + placeholders + ")", ids);
  // After a failed read the map stays empty and the download links stay as written.
  if (!rows) return;
  for (Row& row : *rows) {
    const int64_t id = AsInt64(Col(row, "id"));
    by_id_[id] = std::move(row);
  }
}

void BodyRows::readByAddress(const std::vector<std::string>& addresses) {
  std::vector<std::pair<std::string, AddressForms>> asked;
  std::unordered_set<std::string> addressed, paths;
  for (const std::string& raw : addresses) {
    if (by_address_.contains(raw)) continue;
    // Creates the empty entry, which also marks the address as seen for the check above.
    by_address_[raw];
    AddressForms forms(raw);
    // An address such as "?x=1" is empty once cut. Asking for it would match the rows whose
    // public_url or thumb_url is empty.
    if (forms.address.empty()) continue;
    addressed.insert(forms.address);
    paths.insert(forms.without_slash);
    paths.insert(forms.under_root);
    asked.emplace_back(raw, std::move(forms));
  }
  auto db = DB();
  if (asked.empty() || !db) return;
  auto marks = [](size_t n) {
    std::string text;
    for (size_t i = 0; i < n; ++i) text += i ? ",?" : "?";
    return text;
  };
  // The values must follow the order of the three IN lists: the addresses for public_url, again
  // for thumb_url, then the paths. "/attach/a.png" alone takes 1 + 1 + 2 marks and four values.
  Args args(addressed.begin(), addressed.end());
  args.insert(args.end(), addressed.begin(), addressed.end());
  args.insert(args.end(), paths.begin(), paths.end());
  // The order by id is what makes the "first" row in byAddress the one with the lowest id.
  auto rows = db->GetAllPrepared(
      "SELECT * FROM nb_attachments WHERE status = 1 AND (public_url IN (" +
          marks(addressed.size()) + ") OR thumb_url IN (" + marks(addressed.size()) +
          ") OR storage_path IN (" + marks(paths.size()) + ")) ORDER BY id",
      args);
  if (!rows) return;
  // Two spellings of one address, say with and without a query, each get their own copy of the
  // row.
  for (const auto& [raw, forms] : asked) {
    std::vector<Row>& named = by_address_[raw];
    for (const Row& row : *rows) {
      if (forms.name(row)) named.push_back(row);
    }
  }
}

std::string rewriteDownloadLink(const Groups& g, const BodyRows& rows, std::string_view lang) {
  const std::string href = htmlUnescapeBasic(g[2]);
  const Row* row = rows.byID(parseDownloadID(href));
  if (!row) return std::string(g[0]);
  // The card replaces the whole link, the author's link text included. Image rows get a card here
  // too, unlike in rewriteAttachLink.
  if (!isAttachMediaRow(*row)) return renderFileCardHTML(*row, href, lang);
  // The player prefers the stored public address and falls back to the download link when the row
  // has none.
  std::string source = AsString(Col(*row, "public_url"));
  return renderMediaPlayerHTML(*row, source.empty() ? href : source, lang);
}

std::string rewriteAttachLink(const Groups& g, const BodyRows& rows, std::string_view lang) {
  // A link that already carries a card or player class, before or after its href, is kept, so a
  // card is not wrapped into another card.
  if (g[1].find("nb-file-card") != std::string_view::npos ||
      g[1].find("nb-media") != std::string_view::npos ||
      g[3].find("nb-file-card") != std::string_view::npos ||
      g[3].find("nb-media") != std::string_view::npos) {
    return std::string(g[0]);
  }
  const std::string href = htmlUnescapeBasic(g[2]);
  const Row* row = rows.byAddress(href);
  // A link to an image keeps its content, and an image tag inside it is left to rewriteImage.
  if (!row || isAttachImageRow(*row)) return std::string(g[0]);
  if (isAttachMediaRow(*row)) return renderMediaPlayerHTML(*row, href, lang);
  // The card points to the download address built from the row's id, not to the "/attach/" address
  // the author wrote.
  return renderFileCardHTML(
      *row, AttachDownloadURL(AsInt64(Col(*row, "id")), AsString(Col(*row, "filename"))), lang);
}

std::string rewriteImage(std::string_view tag, const BodyRows& rows) {
  const std::string real = realImageAddress(tag);
  if (real.empty()) return std::string(tag);
  const Row* row = rows.byAddress(real);
  // A row that is no image lends no title. The "" passed then makes enrichImgTitleAttrs fall back
  // to the alternative text.
  const bool titled = row && isAttachImageRow(*row);
  return enrichImgTitleAttrs(tag, titled ? AsString(Col(*row, "filename")) : "");
}

}  // namespace

// The comparisons rely on NormalizeExt giving the form with a leading dot. Any extension not
// listed, "" included, gets the general icon.
std::string fileTypeIconClass(std::string_view ext) {
  const std::string e = attachdrv::NormalizeExt(ext);
  if (e == ".pdf") return "bxs-file-pdf";
  if (e == ".doc" || e == ".docx") return "bxs-file-doc";
  if (e == ".txt" || e == ".md") return "bxs-file-txt";
  if (e == ".zip" || e == ".rar" || e == ".7z") return "bxs-file-archive";
  if (e == ".xls" || e == ".xlsx" || e == ".ppt" || e == ".pptx" || e == ".csv") return "bxs-file";
  return "bx-file";
}

// Looks for the same forms as AddressForms, for a single address. It takes no viewer and applies
// no view rule, so a caller that shows the row to someone has to decide that itself. Among several
// rows naming the address the order by id decides.
std::optional<Row> lookupAttachByURL(std::string_view address) {
  std::string a = trim(address);
  auto db = DB();
  if (a.empty() || !db) return std::nullopt;
  a = a.substr(0, a.find('?'));
  const std::string without_slash = a.starts_with("/") ? a.substr(1) : a;
  const std::string under_root =
      "attachments/" + (a.starts_with("/attach/") ? a.substr(8) : a);
  auto row = db->GetRowPrepared(
      "SELECT * FROM nb_attachments WHERE status = 1 AND (public_url = ? OR thumb_url = ? OR "
      "storage_path = ? OR storage_path = ?) ORDER BY id",
      {a, a, without_slash, under_root});
  // The outer test is for a failed read, the inner one for a read that found no row. Callers
  // cannot tell them apart.
  if (!row || !row->has_value()) return std::nullopt;
  return **row;
}

std::string renderFileCardHTML(const Row& row, std::string_view given_href, std::string_view lang) {
  std::string name = trim(AsString(Col(row, "filename")));
  if (name.empty()) name = TLang(lang, "attach.card_unnamed");
  const std::string ext = extOf(row, name);
  const int64_t id = AsInt64(Col(row, "id"));
  std::string href(given_href);
  if (href.empty()) href = AttachDownloadURL(id, name);
  const std::string meta = htmlEscape(FormatBytes(AsInt64(Col(row, "bytes")))) + " · " +
                           htmlEscape(TLangCount(lang, "attach.card_downloads",
                                                  AsInt64(Col(row, "downloads"))));
  // The file name and the address come from outside this function, so each is escaped wherever it
  // enters the markup.
  return "<a class=\"nb-file-card\" href=\"" + htmlEscape(href) + "\" title=\"" + htmlEscape(name) +
         "\" data-attach-id=\"" + std::to_string(id) +
         "\" rel=\"nofollow ugc\"><span class=\"nb-file-card-icon\" aria-hidden=\"true\"><i "
         "class=\"bx " + fileTypeIconClass(ext) +
         "\"></i></span><span class=\"nb-file-card-body\"><span class=\"nb-file-card-name\">" +
         htmlEscape(name) + "</span><span class=\"nb-file-card-meta\">" + meta +
         "</span></span><span class=\"nb-file-card-action\" aria-hidden=\"true\"><i class=\"bx "
         "bx-download\"></i></span></a>";
}

std::string renderMediaPlayerHTML(const Row& row, std::string_view given_source,
                                  std::string_view lang) {
  std::string source = trim(given_source);
  // Only a blank given source falls back to the row. A given source that NormalizeMediaSrc refuses
  // is not replaced by public_url and yields "".
  if (source.empty()) source = AsString(Col(row, "public_url"));
  std::string accepted = NormalizeMediaSrc(source);
  if (accepted.empty()) return "";
  std::string name = trim(AsString(Col(row, "filename")));
  if (name.empty()) name = TLang(lang, "attach.media_unnamed");
  const std::string ext = extOf(row, name);
  // Either sign is enough: a row of type "audio/ogg" plays as audio whatever its extension. All
  // else is treated as video, so callers should pass media rows only.
  const bool audio =
      attachdrv::IsAudioExt(ext) || toLower(AsString(Col(row, "mime"))).starts_with("audio/");
  const std::string kind = audio ? "audio" : "video";
  return "<div class=\"nb-media-player nb-media-player--" + kind + "\" data-attach-id=\"" +
         std::to_string(AsInt64(Col(row, "id"))) + "\"><" + kind +
         " controls preload=\"none\" src=\"" + htmlEscape(accepted) + "\" title=\"" +
         htmlEscape(name) + "\"" + (audio ? "" : " playsinline") + ">" +
         htmlEscape(TLang(lang, audio ? "attach.audio_unsupported" : "attach.video_unsupported")) +
         "</" + kind + "><div class=\"nb-media-caption\">" +
         htmlEscape(name) + "</div></div>";
}

std::string enrichImgTitleAttrs(std::string_view tag, std::string_view attach_name) {
  const std::string real = realImageAddress(tag);
  if (real.empty()) return std::string(tag);
  std::string title = trim(attach_name);
  std::string alt;
  // The result is not needed: without an alt attribute `alt` stays empty, the same as a blank one.
  RE2::PartialMatch(tag, altPattern(), &alt);
  alt = trim(htmlUnescapeBasic(alt));
  if (title.empty()) title = alt;

  std::string out(tag);
  // These two generic words say nothing about the picture and are not used as titles. With the
  // name "cat.png" and no alt, both attributes become "cat.png"; with no name and the alt "My
  // cat", the title becomes "My cat" and the alt is kept.
  if (!title.empty() && title != "image" && title != "图片") {
    out = setHTMLTagAttr(out, "title", title);
    if (alt.empty()) out = setHTMLTagAttr(out, "alt", title);
  }
  out = setHTMLTagAttr(out, "data-src", real);
  out = setHTMLTagAttr(out, "data-original", real);
  // `real` was read before this step, since the tag's own src is lost here.
  out = setHTMLTagAttr(out, "src", kPlaceholder);
  out = setHTMLTagAttr(out, "decoding", "async");
  return appendHTMLClass(out, "nb-img-lazy");
}

// The `addresses` flag alone does not settle the answer, because an ordinary https link sets it
// too. So the attachment key is searched for again by itself, and holdsFreshLinks judges the rest.
bool enrichmentLeavesAlone(std::string_view html) {
  const EnrichSteps steps = enrichStepsFor(html);
  if (steps.download_links || steps.attach_links || steps.images) return false;
  return html.find("data-attach-key") == std::string_view::npos && !holdsFreshLinks(html);
}

std::string enrichAttachHTMLScoped(App& /*app*/, std::string_view html, std::string_view scope,
                                   int64_t scope_id, int64_t author_id, std::string_view lang,
                                   const AttachViewer& viewer) {
  const EnrichSteps steps = enrichStepsFor(html);
  // Without a database the body is returned as it came, so its links are not re-signed either.
  if (!steps.any() || !DB()) return std::string(html);
  const BodyRows rows(html, steps, viewer, author_id);
  std::string out(html);
  if (steps.download_links) {
    out = replaceEach(out, downloadLinkPattern(),
                      [&](const Groups& g) { return rewriteDownloadLink(g, rows, lang); });
  }
  // Works on the output of the download pass. The cards made there link to "/download/" addresses
  // and the players are no links, so this pattern does not take them up again.
  if (steps.attach_links) {
    out = replaceEach(out, attachLinkPattern(),
                      [&](const Groups& g) { return rewriteAttachLink(g, rows, lang); });
  }
  if (steps.images) {
    out = replaceEach(out, imageTagPattern(),
                      [&](const Groups& g) { return rewriteImage(g[0], rows); });
  }
  // Object-store links get fresh signatures when the reader may fetch their file; image-host
  // links become stable addresses, which the browser follows to a fresh link under the rule.
  auto readable = [&viewer](const Row& row) {
    return attachIDsVisibleTo(viewer, Rows{row}).contains(AsInt64(Col(row, "id")));
  };
  // Runs last so that addresses brought in by the cards, players and images above pass through
  // both re-signing steps as well.
  return resignQuarnelHTMLScoped(attachdrv::ResignR2HTML(out, readable), scope, scope_id);
}

}  // namespace nb
