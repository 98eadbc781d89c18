/*
 * Holds the output buffer and the state that must survive from one parse callback to the next. The
 * public enter, leave and text methods are driven in document order, and the private ones write
 * single constructs. Offsets into the buffer stand in for markup that can be settled only when its
 * block ends.
 */
#pragma once
// Our HTML writer over md4c's parse callbacks. One instance renders one document.
#include <md4c.h>

#include <string>
#include <string_view>

#include "platform/markdown/definition_list.h"
#include "platform/markdown/heading_ids.h"
#include "platform/markdown/markdown.h"

namespace nb::markdown::detail {

class HtmlRenderer {
 public:
  explicit HtmlRenderer(const Options& options) : options_(options) {}

  void enterBlock(MD_BLOCKTYPE type, const void* detail);
  void leaveBlock(MD_BLOCKTYPE type, const void* detail);
  void enterSpan(MD_SPANTYPE type, const void* detail);
  void leaveSpan(MD_SPANTYPE type, const void* detail);
  void text(MD_TEXTTYPE type, std::string_view text);

  // The reference is mutable so that the caller can reserve space beforehand and move the finished
  // text out afterwards.
  std::string& output() { return out_; }

 private:
  void openHeading(const MD_BLOCK_H_DETAIL& detail);
  void closeHeading();
  void openCodeBlock(const MD_BLOCK_CODE_DETAIL& detail);
  void openListItem(const MD_BLOCK_LI_DETAIL& detail);
  void openOrderedList(const MD_BLOCK_OL_DETAIL& detail);
  void openTable();
  void closeTable();
  void openCell(std::string_view tag, const MD_BLOCK_TD_DETAIL& detail);
  void openParagraph();
  void closeParagraph();
  void openLink(const MD_SPAN_A_DETAIL& detail);
  void closeImage(const MD_SPAN_IMG_DETAIL& detail);
  void lineBreak();
  void appendAttribute(const MD_ATTRIBUTE& attribute, bool as_url);
  void noteHeadingText(MD_TEXTTYPE type, std::string_view text);

  // Only a reference is kept, so the options must outlive the renderer.
  const Options& options_;
  std::string out_;
  HeadingIds heading_ids_;
  DefinitionLists definition_lists_;

  // Inside an image everything down to its end is alt text: plain, no markup.
  int image_depth_ = 0;

  bool in_heading_ = false;
  // Meaningful only while in_heading_ is true, as are the level and the text below.
  size_t heading_open_at_ = 0;
  unsigned heading_level_ = 0;
  std::string heading_text_;

  bool in_paragraph_ = false;
  // Reused for each paragraph; openParagraph resets the offsets and clears the breaks.
  ParagraphSpan paragraph_;
};

}  // namespace nb::markdown::detail
