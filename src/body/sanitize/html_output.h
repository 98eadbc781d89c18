#pragma once
// How cleaned HTML is written: the one escaping of text and attribute values, and start tags
// with only the attributes the allow-list keeps.
#include <gumbo.h>

#include <string>
#include <string_view>

#include "body/sanitize/allow_list.h"

namespace nb::sanitize_detail {

// Escapes & < > " ' as "&amp;", "&lt;", "&gt;", "&#34;", "&#39;", and writes a no-break space
// as "&nbsp;".
void appendEscaped(std::string& out, std::string_view text);

// Writes ` name="value"` when the allow-list keeps the attribute on `tag`: addresses that are not
// safe become "#", style values lose their colours and anything scriptable, and sizes beyond
// their bounds go.
void appendAttribute(std::string& out, GumboTag tag, std::string_view name, std::string_view value);

// The same, with the attribute's handling already looked up.
void appendAttribute(std::string& out, AttributeHandling handling, std::string_view name,
                     std::string_view value);

// "<name" of a kept element; the caller adds its attributes, then closes it with
// appendStartTagEnd.
void appendStartTagBegin(std::string& out, GumboTag tag);

// ">" or, for a void element, " />".
void appendStartTagEnd(std::string& out, GumboTag tag);

void appendEndTag(std::string& out, GumboTag tag);

// Called as a pre element closes, its content written from `content_start`: a parser drops a
// newline right after <pre>, so a newline that begins the content is written twice.
void keepLeadingNewlineOfPre(std::string& out, size_t content_start);

}  // namespace nb::sanitize_detail
