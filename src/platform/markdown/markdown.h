#pragma once
// Markdown to HTML: CommonMark with the GitHub tables, strikethrough, autolinks and task
// lists, plus definition lists, heading ids, hard line breaks and XHTML-style void elements.
#include <string>
#include <string_view>

#include "platform/base/error.h"

namespace nb::markdown {

struct Options {
  // Class of every <table>; when table_wrapper_class is set, each table is also wrapped in
  // <div class="..."> whose closing tag directly follows "</table>".
  std::string table_class;
  std::string table_wrapper_class;
};

// Raw HTML in the text is copied through unchanged and link destinations are not filtered by
// scheme, so the result must be sanitised before it reaches a page. Safe to call from many
// threads at once.
Result<std::string> toHTML(std::string_view markdown, const Options& options = {});

}  // namespace nb::markdown
