// Checks of administrator markup: the text rules, and the hostile forms that only an HTML
// parser sees for what they are.
#include "site/custom_html/custom_html.h"

#include <gtest/gtest.h>

#include <string>

namespace nb {
namespace {

// Runs tables of markup through the checks for adverts, head meta tags and the page footer, and
// through the advert address checks and the validation steps they share. A sanitizer returns
// either the cleaned text or an error, and the tables compare the exact message, because that
// shows which rule refused the input and so fixes the order of the rules. Later tests cover
// encoded schemes, unclosed quotes and comments, and badly nested or broken input.
constexpr const char* kPass = "";
const std::string kSize16384 = "内容超过长度上限（16384 字符）";

struct Case {
  std::string html;
  std::string error;  // kPass when the text passes
};

// Works with any check that returns a result with ok() and error().message(). The failure text of
// the first branch reads the error only when the check has refused, since the streamed part of an
// expectation runs only on failure. In the other branch ASSERT ends the table, because a result
// that passed has no error to read.
template <typename Check>
void expectTable(Check check, const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    auto result = check(c.html);
    if (c.error.empty()) {
      EXPECT_TRUE(result.ok()) << c.html << " -> " << result.error().message();
    } else {
      ASSERT_FALSE(result.ok()) << c.html;
      EXPECT_EQ(result.error().message(), c.error) << c.html;
    }
  }
}

TEST(SanitizeAdHTML, FollowsTheRulesInOrder) {
  // An input that breaks two rules shows their order: "JavaScript :x" is also no valid resource
  // address, yet the scheme message wins. The scheme rule looks at all the text, so even the words
  // "metadata: the facts" are refused, while <scripts> passes because the tag name must match in
  // full. The NUL case passes an explicit length, as a plain literal would end at the NUL.
  expectTable(
      SanitizeAdHTML,
      {
          {"  <a href=\"https://x.test\"><img src=\"/static/a.png\"></a>  ", kPass},
          {"   ", "HTML 内容不能为空"},
          {std::string("<b>a\0b</b>", 9), "不允许包含非法控制字符"},
          {"<SCRIPT>x</SCRIPT>", "不允许使用 script 标签"},
          {"< / script >", "不允许使用 script 标签"},
          {"<scripts>x</scripts>", kPass},
          {"<iframe src=\"https://x.test\"></iframe>", "不允许使用禁用的 HTML 标签"},
          {"<style>b{}</style>", "不允许使用禁用的 HTML 标签"},
          {"<meta name=x>", "不允许使用禁用的 HTML 标签"},
          {"<img src=\"/a.png\" onerror=\"x()\">", "不允许内联事件属性"},
          {"<img src=\"/a.png\"/ONLOAD =x>", "不允许内联事件属性"},
          {"<p>metadata: the facts</p>", "不允许 javascript:/vbscript:/data: 协议"},
          {"<a href=\"JavaScript :x\">a</a>", "不允许 javascript:/vbscript:/data: 协议"},
          {"<img src=\"img/a.png\">", "资源 URL 须为 http(s)、// 或站内相对路径"},
          {"<a href='mailto:a@b.test'>m</a>", "资源 URL 须为 http(s)、// 或站内相对路径"},
          {"<img data-src=\"ftp://x.test/a\">", "资源 URL 须为 http(s)、// 或站内相对路径"},
          {"<img src=\"/static/a.png\"><img src='//cdn.test/a'><a href=\"#top\">t</a>", kPass},
          {"<a href=\"HTTPS://x.test\">a</a><img src=\"\">", kPass},
          {"<img src=img/a.png>", kPass},  // unquoted values are not examined
      });
}

TEST(SanitizeAdHTML, SizeLimitAndTrimmedResult) {
  // The 7 is the length of <b> and </b> together, so the text is exactly 16384 characters long.
  const std::string at_limit = "<b>" + std::string(16384 - 7, 'x') + "</b>";
  ASSERT_EQ(at_limit.size(), 16384u);
  // With the four outer blanks the input has 16388 characters. It passes only because the limit is
  // measured after trimming.
  Result<std::string> ok = SanitizeAdHTML("\n " + at_limit + " \t");
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(*ok, at_limit);
  Result<std::string> over = SanitizeAdHTML(at_limit + "x");
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error().message(), kSize16384);
}

// Forms a browser runs although the text patterns do not see them.
TEST(SanitizeAdHTML, RefusesEncodedAndSplitSchemes) {
  // References are decoded before the scheme is looked for, and in attributes such as title as
  // well as in links. The last case fails differently: &#104;ttps decodes to a permitted scheme,
  // but the address rule reads the quoted value as written, and that does not begin with http.
  expectTable(
      SanitizeAdHTML,
      {
          {"<a href=&#106;avascript&#58;alert(1)>x</a>", "不允许 javascript:/vbscript:/data: 协议"},
          {"<a href=java&#x09;script&colon;alert(1)>x</a>",
           "不允许 javascript:/vbscript:/data: 协议"},
          {"<a title=\"&#100;ata&#58;x\">x</a>", "不允许 javascript:/vbscript:/data: 协议"},
          {"<a href=\"&#104;ttps://x.test\">x</a>", "资源 URL 须为 http(s)、// 或站内相对路径"},
      });
}

TEST(AdURLs, ImageAndLinkAddresses) {
  struct UrlCase {
    std::string url;
    bool image;
    bool link;
  } cases[] = {
      {"/attach/2024/a.png", true, false},
      {"/attach/../etc/passwd", false, false},
      {"/ATTACH/a.png", false, false},
      {" https://cdn.test/a.png ", true, true},
      {"https://", false, false},
      {"http:///path", false, false},
      {"DATA:image/png;base64,AAAA", false, false},
      {"javascript:alert(1)", false, false},
      {"ftp://x.test/a", false, false},
      {"//cdn.test/a.png", false, false},
      {"", false, false},
      {"http://x.test/" + std::string(512 - 14, 'a'), true, true},
      {"http://x.test/" + std::string(513 - 14, 'a'), false, false},
  };
  for (const UrlCase& c : cases) {
    EXPECT_EQ(ValidAdImageURL(c.url), c.image) << c.url;
    EXPECT_EQ(ValidAdLinkURL(c.url), c.link) << c.url;
  }
}

// Blanks between tags are replaced by one newline, and comments get a line of their own like tags.
// The tags keep their spelling, so META stays in capitals. Blank input is a success with an empty
// result, unlike in adverts, where it is an error.
TEST(SanitizeCustomMetaHTML, KeepsOneTagPerLine) {
  struct Normalised {
    std::string in;
    std::string out;
  } cases[] = {
      {"   ", ""},
      {"<meta name=\"a\" content=\"b\">   <link rel=\"icon\" href=\"/i.png\">",
       "<meta name=\"a\" content=\"b\">\n<link rel=\"icon\" href=\"/i.png\">"},
      {"<meta name=\"a\" content=\"b\"><!-- verified -->",
       "<meta name=\"a\" content=\"b\">\n<!-- verified -->"},
      {"\n<META charset=\"utf-8\" />\n", "<META charset=\"utf-8\" />"},
  };
  for (const Normalised& c : cases) {
    Result<std::string> out = SanitizeCustomMetaHTML(c.in);
    ASSERT_TRUE(out.ok()) << c.in << " -> " << out.error().message();
    EXPECT_EQ(*out, c.out);
  }
}

TEST(SanitizeCustomMetaHTML, RefusesEverythingElse) {
  // A tag that is not permitted, closing tags included, gets this message. The next one is for
  // what remains once whole tags and comments are taken out, such as loose text or a tag whose
  // quote never closes.
  const std::string only_tags = "Head Meta 仅允许 <meta>、<link> 与 HTML 注释";
  const std::string only_meta = "Head Meta 只能包含 meta/link 标签与注释";
  // In the case with content="a> the open quote runs on to the quote after href=, so the apparent
  // link tag is part of the value and must not count as a tag. A base tag gets the message for
  // forbidden tags, but a script tag gets the one for tags that are not permitted here. Of the
  // data: addresses only data:text/html is tested as refused.
  expectTable(
      SanitizeCustomMetaHTML,
      {
          {"<meta name=\"a\" content=\"b\"> hello world", only_meta},
          {"<title>x</title>", only_tags},
          {"<meta name=a></meta>", only_tags},
          {"<script src=\"https://x.test/a.js\"></script>", only_tags},
          {"<base href=\"https://x.test/\">", "不允许使用禁用的 HTML 标签"},
          {"<meta name=a onload=\"x\">", "不允许内联事件属性"},
          {"<meta http-equiv=refresh content=\"0;url=javascript:x\">",
           "不允许 javascript:/vbscript: 协议"},
          {"<meta http-equiv=refresh content=\"0;url=data:text/html,x\">", "不允许 data:text/html"},
          {"<link rel=stylesheet href=\"a.css\">", "资源 URL 须为 http(s)、// 或站内相对路径"},
          {"<meta content=\"" + std::string(8200, 'a') + "\">", "内容超过长度上限（8192 字符）"},
          // Encoded schemes, open quotes and open comments would reach the page as something
          // other than the tags that were checked.
          {"<meta http-equiv=refresh content=\"0;url=&#106;avascript&#58;x\">",
           "不允许 javascript:/vbscript: 协议"},
          {"<meta name=\"a\" content=\"b>", only_meta},
          {"<meta content=\"a> <link href=\"/b\">", only_meta},
          {"<meta name=a><!-- open -- >", only_meta},
      });
}

TEST(SanitizeCustomFooterHTML, ChecksMarkupButNotScriptCode) {
  // Script code is left out of the checks, so 'javascript:x' passes inside a script while the same
  // word in a paragraph is refused. The script tag itself is still checked: a relative src or an
  // onload attribute fails. The limit is 32768 characters, tested on both sides.
  expectTable(
      SanitizeCustomFooterHTML,
      {
          {"<script>var u = 'javascript:x'; el.onclick = f;</script><p>hi</p>", kPass},
          {"<script src=\"https://stats.test/a.js\" async></script>", kPass},
          {"<script src=\"http://stats.test/a.js\"></script><style>p{}</style>", kPass},
          {"<script src=\"a.js\"></script>", "资源 URL 须为 http(s)、// 或站内相对路径"},
          {"<script onload=\"x\" src=\"/a.js\"></script>", "不允许内联事件属性"},
          {"<a href=\"/x\" onclick=\"x()\">x</a>", "不允许内联事件属性"},
          {"<p>learn javascript: today</p>", "不允许 javascript:/vbscript: 协议"},
          {"<iframe src=\"https://x.test\"></iframe>", "不允许使用禁用的 HTML 标签"},
          {"<a href=\"data:text/html,x\">x</a>", "不允许 data:text/html"},
          {std::string("a\0", 2), "不允许包含非法控制字符"},
          {std::string(32769, 'a'), "内容超过长度上限（32768 字符）"},
          {std::string(32768, 'a'), kPass},
          // The pattern ends the script at "</script>" only; the browser already at "</script >",
          // so the link below is live markup.
          {"<script>x</script ><a onclick=alert(1)>hi</a><script>y</script>", "不允许内联事件属性"},
          {"<script>x</script\t><a href=&#106;avascript:alert(1)>hi</a><script></script>",
           "不允许 javascript:/vbscript: 协议"},
      });
}

TEST(SanitizeCustomFooterHTML, ReturnsTheTrimmedTextWithScripts) {
  // The script contains "a < b", which looks like the start of a tag. The checks set script code
  // aside, but the returned text must still hold it unchanged, with only the outer blanks gone.
  const std::string footer = "<p>(c)</p>\n<script>if (a < b) go();</script>";
  Result<std::string> out = SanitizeCustomFooterHTML("\n  " + footer + "  \n");
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(*out, footer);
}

TEST(ValidateCustomHTML, SharedSteps) {
  // These steps return an error object that is false when all is well, the reverse of ok() on a
  // result. Empty text passes this step, so refusing it is left to the caller, as adverts do.
  EXPECT_FALSE(validateCustomHTMLCommon("", 1));
  EXPECT_EQ(validateCustomHTMLCommon("abcd", 3).message(), "内容超过长度上限（3 字符）");
  // The text is exactly 9 characters long, so a length equal to the limit is still accepted.
  EXPECT_FALSE(validateCustomHTMLCommon("<p>ok</p>", 9));
  // The markup step leaves script tags alone; the resource step reads quoted values only.
  EXPECT_FALSE(validateCustomHTMLMarkup("<script>x</script>"));
  EXPECT_FALSE(validateCustomHTMLResourceURLs("<img src=a.png><a href=\"#\">x</a>"));
  // The valid src does not end the search: the relative data-src after it, in single quotes, must
  // be found too.
  EXPECT_TRUE(validateCustomHTMLResourceURLs("<img src=\"/a.png\" data-src='b.png'>"));
  // The attribute name has to match from its start, otherwise the "src" inside "xsrc" would be
  // read as an address.
  EXPECT_FALSE(validateCustomHTMLResourceURLs("<img xsrc=\"b.png\">"));
}

TEST(CustomHTMLChecks, SurviveDeepAndBrokenMarkup) {
  std::string deep;
  // 5000 tags of 5 characters make 25000, which is below the footer limit of 32768, so the size
  // check does not turn the text away before the markup is read.
  for (int i = 0; i < 5000; ++i) deep += "<div>";
  EXPECT_TRUE(SanitizeCustomFooterHTML(deep).ok());
  // Whether these fragments are accepted does not matter, so the results are dropped. The point is
  // that every check returns on markup that ends inside a tag, a quote or a comment.
  const std::string broken[] = {"<a href=\"", "<!--", "<<<>>>", "</", "<p <p <p", "<a b='>'"};
  for (const std::string& text : broken) {
    (void)SanitizeAdHTML(text);
    (void)SanitizeCustomMetaHTML(text);
    (void)SanitizeCustomFooterHTML(text);
  }
}

}  // namespace
}  // namespace nb
