/*
 * Writes HTML as the parser reports blocks, spans and text. Most events append directly to one
 * output buffer, but three constructs need state that lasts between events. A heading's tag is
 * inserted only when the heading ends, because its id depends on the whole text; a paragraph
 * records the offsets of its line breaks so that it can still become a definition list; and an
 * image suppresses inner markup until its alt text is complete. Enter and leave calls must
 * therefore arrive properly nested and in document order.
 */
#include "platform/markdown/html_renderer.h"

#include <fmt/format.h>

#include "platform/markdown/html_escape.h"

namespace nb::markdown::detail {

namespace {

constexpr std::string_view kReplacementChar = "\xEF\xBF\xBD";

// An empty name tells openCell to write no align attribute.
std::string_view alignName(MD_ALIGN align) {
  switch (align) {
    case MD_ALIGN_LEFT:
      return "left";
    case MD_ALIGN_CENTER:
      return "center";
    case MD_ALIGN_RIGHT:
      return "right";
    default:
      return "";
  }
}

// Appends the code point as UTF-8; 0x20AC, for instance, becomes E2 82 AC. Values outside the
// range add nothing, which also absorbs the -1 that decodeNumericEntity returns on failure.
void appendCodePoint(std::string& out, long code_point) {
  if (code_point <= 0 || code_point > 0x10FFFF) return;
  auto cp = static_cast<unsigned long>(code_point);
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

}  // namespace

// The block type decides what detail points to, so each cast must match its case. Header and data
// cells share MD_BLOCK_TD_DETAIL.
void HtmlRenderer::enterBlock(MD_BLOCKTYPE type, const void* detail) {
  switch (type) {
    case MD_BLOCK_QUOTE:
      out_.append("<blockquote>\n");
      break;
    case MD_BLOCK_UL:
      out_.append("<ul>\n");
      break;
    case MD_BLOCK_OL:
      openOrderedList(*static_cast<const MD_BLOCK_OL_DETAIL*>(detail));
      break;
    case MD_BLOCK_LI:
      openListItem(*static_cast<const MD_BLOCK_LI_DETAIL*>(detail));
      break;
    case MD_BLOCK_HR:
      out_.append("<hr />\n");
      break;
    case MD_BLOCK_H:
      openHeading(*static_cast<const MD_BLOCK_H_DETAIL*>(detail));
      break;
    case MD_BLOCK_CODE:
      openCodeBlock(*static_cast<const MD_BLOCK_CODE_DETAIL*>(detail));
      break;
    case MD_BLOCK_P:
      openParagraph();
      break;
    case MD_BLOCK_TABLE:
      openTable();
      break;
    case MD_BLOCK_THEAD:
      out_.append("<thead>\n");
      break;
    case MD_BLOCK_TBODY:
      out_.append("<tbody>\n");
      break;
    case MD_BLOCK_TR:
      out_.append("<tr>\n");
      break;
    case MD_BLOCK_TH:
      openCell("th", *static_cast<const MD_BLOCK_TD_DETAIL*>(detail));
      break;
    case MD_BLOCK_TD:
      openCell("td", *static_cast<const MD_BLOCK_TD_DETAIL*>(detail));
      break;
    default:
      break;  // the document and raw HTML blocks have no markup of their own
  }
}

// Each closing tag must mirror what enterBlock opened. Headings, paragraphs and tables go through
// their own methods because their ending depends on state or options.
void HtmlRenderer::leaveBlock(MD_BLOCKTYPE type, const void* /*detail*/) {
  switch (type) {
    case MD_BLOCK_QUOTE:
      out_.append("</blockquote>\n");
      break;
    case MD_BLOCK_UL:
      out_.append("</ul>\n");
      break;
    case MD_BLOCK_OL:
      out_.append("</ol>\n");
      break;
    case MD_BLOCK_LI:
      out_.append("</li>\n");
      break;
    case MD_BLOCK_H:
      closeHeading();
      break;
    case MD_BLOCK_CODE:
      out_.append("</code></pre>\n");
      break;
    case MD_BLOCK_P:
      closeParagraph();
      break;
    case MD_BLOCK_TABLE:
      closeTable();
      break;
    case MD_BLOCK_THEAD:
      out_.append("</thead>\n");
      break;
    case MD_BLOCK_TBODY:
      out_.append("</tbody>\n");
      break;
    case MD_BLOCK_TR:
      out_.append("</tr>\n");
      break;
    case MD_BLOCK_TH:
      out_.append("</th>\n");
      break;
    case MD_BLOCK_TD:
      out_.append("</td>\n");
      break;
    default:
      break;
  }
}

void HtmlRenderer::enterSpan(MD_SPANTYPE type, const void* detail) {
  if (image_depth_ > 0) {
    // Counting nested images lets only the outermost end close the tag; with one image inside
    // another the depth runs 1, 2, 1, 0.
    if (type == MD_SPAN_IMG) ++image_depth_;
    return;
  }
  switch (type) {
    case MD_SPAN_EM:
      out_.append("<em>");
      break;
    case MD_SPAN_STRONG:
      out_.append("<strong>");
      break;
    case MD_SPAN_CODE:
      out_.append("<code>");
      break;
    case MD_SPAN_DEL:
      out_.append("<del>");
      break;
    case MD_SPAN_U:
      out_.append("<u>");
      break;
    case MD_SPAN_A:
      openLink(*static_cast<const MD_SPAN_A_DETAIL*>(detail));
      break;
    case MD_SPAN_IMG:
      out_.append("<img src=\"");
      appendAttribute(static_cast<const MD_SPAN_IMG_DETAIL*>(detail)->src, true);
      // The alt attribute stays open here. The text events that follow fill it, and closeImage
      // writes the closing quote.
      out_.append("\" alt=\"");
      image_depth_ = 1;
      break;
    default:
      break;
  }
}

void HtmlRenderer::leaveSpan(MD_SPANTYPE type, const void* detail) {
  if (image_depth_ > 0) {
    // Ends of other spans are ignored because enterSpan wrote no opening tag for them inside the
    // image.
    if (type != MD_SPAN_IMG) return;
    if (--image_depth_ == 0) closeImage(*static_cast<const MD_SPAN_IMG_DETAIL*>(detail));
    return;
  }
  switch (type) {
    case MD_SPAN_EM:
      out_.append("</em>");
      break;
    case MD_SPAN_STRONG:
      out_.append("</strong>");
      break;
    case MD_SPAN_CODE:
      out_.append("</code>");
      break;
    case MD_SPAN_DEL:
      out_.append("</del>");
      break;
    case MD_SPAN_U:
      out_.append("</u>");
      break;
    case MD_SPAN_A:
      out_.append("</a>");
      break;
    default:
      break;
  }
}

void HtmlRenderer::text(MD_TEXTTYPE type, std::string_view text) {
  // Runs before the output is written and regardless of image depth, so the alt text of an image
  // in a heading also counts towards the id.
  if (in_heading_) noteHeadingText(type, text);
  switch (type) {
    case MD_TEXT_NULLCHAR:
      out_.append(kReplacementChar);
      break;
    case MD_TEXT_BR:
    case MD_TEXT_SOFTBR:
      if (image_depth_ > 0) {
        // A <br /> would be markup inside the alt attribute, so a space separates the lines
        // instead.
        out_.push_back(' ');
      } else {
        lineBreak();
      }
      break;
    // Entities stay as written: the page decodes them, and the sanitiser judges the result.
    case MD_TEXT_ENTITY:
      out_.append(text);
      break;
    case MD_TEXT_HTML:
      if (image_depth_ > 0) {
        // Raw HTML is escaped here because a quote in it would otherwise end the alt attribute.
        appendEscapedHTML(out_, text);
      } else {
        out_.append(text);
      }
      break;
    default:
      appendEscapedHTML(out_, text);
      break;
  }
}

void HtmlRenderer::openHeading(const MD_BLOCK_H_DETAIL& detail) {
  in_heading_ = true;
  // No tag is written yet; this offset marks where closeHeading will insert it.
  heading_open_at_ = out_.size();
  heading_level_ = detail.level;
  heading_text_.clear();
}

void HtmlRenderer::closeHeading() {
  in_heading_ = false;
  std::string id = heading_ids_.next(heading_text_);
  std::string level = std::to_string(heading_level_);
  std::string open_tag = "<h" + level + " id=\"";
  appendEscapedHTML(open_tag, id);
  open_tag.append("\">");
  // Inserting shifts only the heading's own content. With the heading opened at 120 and the text
  // "Intro", the 15 bytes of <h2 id="intro"> go in at 120 and the text moves to 135.
  out_.insert(heading_open_at_, open_tag);
  out_.append("</h").append(level).append(">\n");
}

// Collects the plain text for the id, separately from the output. Raw tags are left out and line
// breaks count as spaces, so words on two lines stay apart in the slug.
void HtmlRenderer::noteHeadingText(MD_TEXTTYPE type, std::string_view text) {
  switch (type) {
    case MD_TEXT_HTML:
      break;
    case MD_TEXT_BR:
    case MD_TEXT_SOFTBR:
      heading_text_.push_back(' ');
      break;
    case MD_TEXT_NULLCHAR:
      heading_text_.append(kReplacementChar);
      break;
    case MD_TEXT_ENTITY:
      // Only numeric references are decoded: "&#65;" adds "A", while a named one such as "&amp;"
      // yields -1 and adds nothing.
      appendCodePoint(heading_text_, decodeNumericEntity(text));
      break;
    default:
      heading_text_.append(text);
      break;
  }
}

void HtmlRenderer::openCodeBlock(const MD_BLOCK_CODE_DETAIL& detail) {
  out_.append("<pre><code");
  // Without a language no class attribute is written; "cpp" gives class="language-cpp".
  if (detail.lang.size > 0) {
    out_.append(" class=\"language-");
    appendAttribute(detail.lang, false);
    out_.push_back('"');
  }
  out_.push_back('>');
}

void HtmlRenderer::openListItem(const MD_BLOCK_LI_DETAIL& detail) {
  if (!detail.is_task) {
    out_.append("<li>");
    return;
  }
  out_.append("<li class=\"task-list-item\"><input type=\"checkbox\" disabled=\"disabled\"");
  if (detail.task_mark == 'x' || detail.task_mark == 'X') out_.append(" checked=\"checked\"");
  out_.append(" /> ");
}

void HtmlRenderer::openOrderedList(const MD_BLOCK_OL_DETAIL& detail) {
  // HTML lists start at 1 by default, so only other numbers, including 0, need the attribute.
  if (detail.start == 1) {
    out_.append("<ol>\n");
  } else {
    out_.append(fmt::format("<ol start=\"{}\">\n", detail.start));
  }
}

void HtmlRenderer::openTable() {
  if (!options_.table_wrapper_class.empty()) {
    out_.append("<div class=\"");
    appendEscapedHTML(out_, options_.table_wrapper_class);
    out_.append("\">");
  }
  out_.append("<table");
  if (!options_.table_class.empty()) {
    out_.append(" class=\"");
    appendEscapedHTML(out_, options_.table_class);
    out_.push_back('"');
  }
  out_.append(">\n");
}

void HtmlRenderer::closeTable() {
  out_.append("</table>");
  // Tests the same option as openTable, so the wrapper's opening and closing tags stay paired.
  if (!options_.table_wrapper_class.empty()) out_.append("</div>");
  out_.push_back('\n');
}

void HtmlRenderer::openCell(std::string_view tag, const MD_BLOCK_TD_DETAIL& detail) {
  out_.push_back('<');
  out_.append(tag);
  std::string_view align = alignName(detail.align);
  if (!align.empty()) out_.append(" align=\"").append(align).push_back('"');
  out_.push_back('>');
}

void HtmlRenderer::openParagraph() {
  in_paragraph_ = true;
  // Offsets are kept instead of pointers because the buffer may reallocate as it grows.
  paragraph_.open_at = out_.size();
  out_.append("<p>");
  paragraph_.content_at = out_.size();
  paragraph_.breaks.clear();
}

void HtmlRenderer::closeParagraph() {
  in_paragraph_ = false;
  // rewrite takes the end of the buffer as the end of the content, so it must run before "</p>" is
  // added. On success it has replaced "<p>" as well, and no closing tag is due.
  if (!definition_lists_.rewrite(out_, paragraph_)) out_.append("</p>\n");
}

void HtmlRenderer::lineBreak() {
  size_t at = out_.size();
  out_.append("<br />\n");
  // Stores both ends of the break markup. With "<p>Apple" at the start of the buffer, the break
  // begins at 8 and the next line at 15.
  if (in_paragraph_) paragraph_.breaks.push_back({at, out_.size()});
}

void HtmlRenderer::openLink(const MD_SPAN_A_DETAIL& detail) {
  out_.append("<a href=\"");
  appendAttribute(detail.href, true);
  out_.push_back('"');
  if (detail.title.size > 0) {
    out_.append(" title=\"");
    appendAttribute(detail.title, false);
    out_.push_back('"');
  }
  out_.push_back('>');
}

// Finishes the tag that enterSpan began. The title has to wait until here because the alt text
// comes first.
void HtmlRenderer::closeImage(const MD_SPAN_IMG_DETAIL& detail) {
  out_.push_back('"');
  if (detail.title.size > 0) {
    out_.append(" title=\"");
    appendAttribute(detail.title, false);
    out_.push_back('"');
  }
  out_.append(" />");
}

// An attribute is a run of typed pieces: "a&amp;b" has the offsets 0, 1, 6, 7, and the last one
// equals the size and ends the loop. Each piece is escaped according to its type.
void HtmlRenderer::appendAttribute(const MD_ATTRIBUTE& attribute, bool as_url) {
  if (attribute.size == 0) return;
  for (size_t i = 0; attribute.substr_offsets[i] < attribute.size; ++i) {
    MD_OFFSET begin = attribute.substr_offsets[i];
    std::string_view part(attribute.text + begin, attribute.substr_offsets[i + 1] - begin);
    switch (attribute.substr_types[i]) {
      case MD_TEXT_NULLCHAR:
        // A URL gets the replacement character's three UTF-8 bytes in percent-encoded form.
        as_url ? out_.append("%EF%BF%BD") : out_.append(kReplacementChar);
        break;
      case MD_TEXT_ENTITY:
        // Already an entity, so escaping it again would turn its '&' into "&amp;".
        out_.append(part);
        break;
      default:
        as_url ? appendEscapedURL(out_, part) : appendEscapedHTML(out_, part);
        break;
    }
  }
}

}  // namespace nb::markdown::detail
