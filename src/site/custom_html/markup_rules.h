#pragma once
// The patterns and messages behind the checks of administrator markup, and the second look
// at the same markup through an HTML5 parser.
#include <re2/re2.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/base/error.h"

namespace nb::custom_html_detail {

inline constexpr std::string_view kMsgEmpty = "HTML 内容不能为空";
inline constexpr std::string_view kMsgControlChar = "不允许包含非法控制字符";
inline constexpr std::string_view kMsgScriptTag = "不允许使用 script 标签";
inline constexpr std::string_view kMsgForbiddenTag = "不允许使用禁用的 HTML 标签";
inline constexpr std::string_view kMsgEventAttr = "不允许内联事件属性";
inline constexpr std::string_view kMsgAdScheme = "不允许 javascript:/vbscript:/data: 协议";
inline constexpr std::string_view kMsgCustomScheme = "不允许 javascript:/vbscript: 协议";
inline constexpr std::string_view kMsgDataHTML = "不允许 data:text/html";
inline constexpr std::string_view kMsgResourceURL = "资源 URL 须为 http(s)、// 或站内相对路径";
inline constexpr std::string_view kMsgHeadTag = "Head Meta 仅允许 <meta>、<link> 与 HTML 注释";
inline constexpr std::string_view kMsgHeadText = "Head Meta 只能包含 meta/link 标签与注释";

// "内容超过长度上限（N 字符）".
Error sizeLimitError(size_t limit);
Error refusal(std::string_view message);

// The size and NUL-byte steps shared by every check.
Error checkSizeAndControlChars(std::string_view text, size_t max_bytes);

struct Patterns {
  RE2 ad_script_tag;
  RE2 ad_forbidden_tag;
  RE2 event_attribute;
  RE2 ad_scheme;
  RE2 custom_forbidden_tag;
  RE2 custom_scheme;
  RE2 data_html;
  RE2 resource_attribute;  // one group: the quoted value
  RE2 any_tag;
  RE2 comment;
  RE2 head_tag;
  RE2 script_element;  // three groups: opening tag, code, closing tag
};
const Patterns& patterns();

// A quoted src/href value that may stand: empty, "#…", or an absolute or site-relative address.
bool resourceValueAllowed(std::string_view value);

enum class MarkupRules { Ad, Custom };

// Parses the markup as a browser would inside a page and checks what the parser builds: element
// names, attribute names, and attribute values once character references are decoded and the
// tabs and line breaks a browser drops from addresses are removed. This closes the gaps of the
// text patterns (an encoded scheme in an unquoted value, a script end tag the patterns do not
// see as one). Script and style content is not examined. The first failing step in the order of
// the text checks decides.
Error checkParsedMarkup(std::string_view html, MarkupRules rules);

// The head markup as the parser sees it must be exactly the tags and comments the text checks
// kept: no other element, no text, no tag or comment left open.
Error checkParsedHead(std::string_view html, size_t tag_count, size_t comment_count);

}  // namespace nb::custom_html_detail
