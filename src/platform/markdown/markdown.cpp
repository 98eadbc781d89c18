/*
 * Converts Markdown to HTML by running md4c with callbacks that forward each event to an
 * HtmlRenderer. toHTML creates the renderer, passes its address as user data and takes the
 * finished buffer from it after the parse.
 */
#include "platform/markdown/markdown.h"

#include <md4c.h>

#include <limits>

#include "platform/markdown/html_renderer.h"

namespace nb::markdown {

namespace {

using detail::HtmlRenderer;

HtmlRenderer& rendererOf(void* userdata) { return *static_cast<HtmlRenderer*>(userdata); }

int onEnterBlock(MD_BLOCKTYPE type, void* detail, void* userdata) {
  rendererOf(userdata).enterBlock(type, detail);
  // A value other than 0 would make md4c stop parsing; the same holds for the other callbacks.
  return 0;
}

int onLeaveBlock(MD_BLOCKTYPE type, void* detail, void* userdata) {
  rendererOf(userdata).leaveBlock(type, detail);
  return 0;
}

int onEnterSpan(MD_SPANTYPE type, void* detail, void* userdata) {
  rendererOf(userdata).enterSpan(type, detail);
  return 0;
}

int onLeaveSpan(MD_SPANTYPE type, void* detail, void* userdata) {
  rendererOf(userdata).leaveSpan(type, detail);
  return 0;
}

int onText(MD_TEXTTYPE type, const MD_CHAR* text, MD_SIZE size, void* userdata) {
  // md4c's text is not zero-terminated, so the size must go along with the pointer.
  rendererOf(userdata).text(type, std::string_view(text, size));
  return 0;
}

// md4c keeps no global state: every call gets its own renderer, so this table is all that
// concurrent conversions share, and only for reading.
constexpr MD_PARSER kParser = {
    0,      MD_DIALECT_GITHUB, onEnterBlock, onLeaveBlock, onEnterSpan, onLeaveSpan,
    onText, nullptr,           nullptr,
};

}  // namespace

Result<std::string> toHTML(std::string_view markdown, const Options& options) {
  // Without this test the cast to MD_SIZE below could cut off the length and convert only part of
  // the text.
  if (markdown.size() > std::numeric_limits<MD_SIZE>::max()) {
    return Error("markdown: text too large");
  }
  HtmlRenderer renderer(options);
  // Leaves a quarter extra for markup, 1250 bytes for 1000, to save reallocations; the buffer can
  // still grow.
  renderer.output().reserve(markdown.size() + markdown.size() / 4);
  int status =
      md_parse(markdown.data(), static_cast<MD_SIZE>(markdown.size()), &kParser, &renderer);
  if (status != 0) return Error("markdown: the parser failed");
  // output() returns a reference, so without the move the whole text would be copied.
  return std::move(renderer.output());
}

}  // namespace nb::markdown
