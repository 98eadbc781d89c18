// Each {{ }} must be escaped for where it stands; hostile values must stay data.
#include <gtest/gtest.h>

#include "platform/tmpl/template.h"
#include "tests/src/platform/tmpl/render_helper.h"

namespace nb::tmpl {
namespace {

using testing::outputOrError;
using testing::renderOne;

struct EscapeCase {
  const char* what;
  std::string source;  // uses the variable v
  Value v;
  std::string want;
};

void PrintTo(const EscapeCase& c, std::ostream* os) { *os << c.what; }

class Escaping : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(Escaping, WritesValueSafely) {
  const EscapeCase& c = GetParam();
  EXPECT_EQ(outputOrError(renderOne(c.source, Value{{"v", c.v}})), c.want) << c.what;
}

const char* const kBreakOut = "\"><script>alert(1)</script>";

INSTANTIATE_TEST_SUITE_P(
    HTMLText, Escaping,
    ::testing::Values(
        EscapeCase{"text", "<p>{{ v }}</p>", kBreakOut,
                   "<p>&#34;&gt;&lt;script&gt;alert(1)&lt;/script&gt;</p>"},
        EscapeCase{"ampersand and quote", "{{ v }}", "a & b 'c'", "a &amp; b &#39;c&#39;"},
        EscapeCase{"number", "{{ v }}", 42, "42"},
        EscapeCase{"null prints nothing", "[{{ v }}]", nullptr, "[]"},
        EscapeCase{"list as JSON", "{{ v }}", Value::array({"<b>"}), "[&#34;\\u003cb\\u003e&#34;]"},
        EscapeCase{"textarea is text", "<textarea>{{ v }}</textarea>", "</textarea><script>",
                   "<textarea>&lt;/textarea&gt;&lt;script&gt;</textarea>"},
        EscapeCase{"title is text", "<TITLE>{{ v }}</TITLE>", "</title><b>",
                   "<TITLE>&lt;/title&gt;&lt;b&gt;</TITLE>"},
        EscapeCase{"html comment dropped", "a<!-- {{ v }} -->b", kBreakOut, "ab"},
        EscapeCase{"safe filter is raw in text", "<p>{{ v | safe }}</p>", "<b>x</b>",
                   "<p><b>x</b></p>"},
        EscapeCase{"safe call is raw in text", "<p>{{ safe(v) }}</p>", "<i>&amp;</i>",
                   "<p><i>&amp;</i></p>"},
        EscapeCase{"safe of a number prints it", "{{ safe(v) }}", 7, "7"},
        EscapeCase{"safe of nothing prints nothing", "[{{ v.missing | safe }}]", nullptr, "[]"},
        EscapeCase{"escape filter escapes once", "{{ v | escape }}", "<&>", "&lt;&amp;&gt;"},
        EscapeCase{"safe is escaped in attributes", "<p title=\"{{ v | safe }}\">", "\"<b>",
                   "<p title=\"&#34;&lt;b&gt;\">"},
        EscapeCase{"JSON look-alike of a trusted value is data", "{{ v }}",
                   Value{{"bytes", {60}}, {"subtype", 1852964865}},
                   "{&#34;bytes&#34;:[60],&#34;subtype&#34;:1852964865}"}));

INSTANTIATE_TEST_SUITE_P(
    Attributes, Escaping,
    ::testing::Values(EscapeCase{"double quoted", "<a title=\"{{ v }}\">", "\" onmouseover=\"x",
                                 "<a title=\"&#34; onmouseover=&#34;x\">"},
                      EscapeCase{"single quoted", "<a title='{{ v }}'>", "' onmouseover='x",
                                 "<a title='&#39; onmouseover=&#39;x'>"},
                      EscapeCase{"unquoted", "<a title={{ v }}>", "x onclick=alert(1)>",
                                 "<a title=x&#32;onclick&#61;alert(1)&#62;>"},
                      EscapeCase{"srcdoc holds html", "<iframe srcdoc=\"{{ v }}\"></iframe>",
                                 "<script>", "<iframe srcdoc=\"&amp;lt;script&amp;gt;\"></iframe>"},
                      EscapeCase{"after another attribute",
                                 "<input type=text value=\"{{ v }}\" required>", "\"/><script>",
                                 "<input type=text value=\"&#34;/&gt;&lt;script&gt;\" required>"}));

const std::string kUnsafeURL = "about:invalid#nb-unsafe";

INSTANTIATE_TEST_SUITE_P(
    URLs, Escaping,
    ::testing::Values(
        EscapeCase{"javascript scheme", "<a href=\"{{ v }}\">", "javascript:alert(1)",
                   "<a href=\"" + kUnsafeURL + "\">"},
        EscapeCase{"mixed case", "<a href=\"{{ v }}\">", "JaVaScRiPt:alert(1)",
                   "<a href=\"" + kUnsafeURL + "\">"},
        EscapeCase{"blanks and controls", "<a href=\"{{ v }}\">", " \x01\tjava\nscr\tipt:alert(1)",
                   "<a href=\"" + kUnsafeURL + "\">"},
        EscapeCase{"entity stays text", "<a href=\"{{ v }}\">", "&#106;avascript:alert(1)",
                   "<a href=\"&amp;#106;avascript:alert(1)\">"},
        EscapeCase{"data scheme", "<img src=\"{{ v }}\">", "data:text/html,<script>",
                   "<img src=\"" + kUnsafeURL + "\">"},
        EscapeCase{"vbscript in action", "<form action={{ v }}>", "vbscript:x",
                   "<form action=" + kUnsafeURL + ">"},
        EscapeCase{"formaction", "<button formaction='{{ v }}'>", "javascript:x",
                   "<button formaction='" + kUnsafeURL + "'>"},
        EscapeCase{"srcset", "<img srcset=\"{{ v }} 2x\">", "javascript:x",
                   "<img srcset=\"" + kUnsafeURL + " 2x\">"},
        EscapeCase{"data-href counts as URL", "<a data-href=\"{{ v }}\">", "javascript:x",
                   "<a data-href=\"" + kUnsafeURL + "\">"},
        EscapeCase{"after literal blank", "<a href=\" {{ v }}\">", "javascript:x",
                   "<a href=\" " + kUnsafeURL + "\">"},
        EscapeCase{"after literal scheme letters", "<a href=\"java{{ v }}\">", "script:x",
                   "<a href=\"java" + kUnsafeURL + "\">"},
        EscapeCase{"https kept", "<a href=\"{{ v }}\">", "https://example.com/?a=1&b=\"2\"",
                   "<a href=\"https://example.com/?a=1&amp;b=&#34;2&#34;\">"},
        EscapeCase{"mailto kept", "<a href=\"{{ v }}\">", "MAILTO:a@b.c",
                   "<a href=\"MAILTO:a@b.c\">"},
        EscapeCase{"tel kept", "<a href=\"{{ v }}\">", "tel:+123", "<a href=\"tel:+123\">"},
        EscapeCase{"relative kept", "<a href=\"{{ v }}\">", "/t/1?x=a:b",
                   "<a href=\"/t/1?x=a:b\">"},
        EscapeCase{"fragment kept", "<a href=\"{{ v }}\">", "#top", "<a href=\"#top\">"},
        EscapeCase{"path part is not checked", "<a href=\"/u/{{ v }}\">", "javascript:x",
                   "<a href=\"/u/javascript:x\">"},
        EscapeCase{"upper case and blanks around =", "<A HREF = '{{ v }}'>", "javascript:x",
                   "<A HREF = '" + kUnsafeURL + "'>"},
        EscapeCase{"entity colon stays text", "<a href=\"{{ v }}\">", "javascript&colon;x",
                   "<a href=\"javascript&amp;colon;x\">"},
        EscapeCase{"two values at the start", "<a href=\"{{ v }}{{ v }}\">", "javascript:x",
                   "<a href=\"" + kUnsafeURL + kUnsafeURL + "\">"}));

INSTANTIATE_TEST_SUITE_P(
    Script, Escaping,
    ::testing::Values(
        EscapeCase{
            "value as JSON", "<script>var x = {{ v }};</script>", kBreakOut,
            "<script>var x = \"\\\"\\u003e\\u003cscript\\u003ealert(1)\\u003c/script\\u003e\";"
            "</script>"},
        EscapeCase{"object as JSON", "<script>f({{ v }})</script>", Value{{"a", "</script>"}},
                   "<script>f({\"a\":\"\\u003c/script\\u003e\"})</script>"},
        EscapeCase{"number", "<script>var n = {{ v }};</script>", 7, "<script>var n = 7;</script>"},
        EscapeCase{"negative number keeps apart", "<script>x-{{ v }}</script>", -1,
                   "<script>x- -1</script>"},
        EscapeCase{"line separators", "<script>var s = {{ v }};</script>", "a\u2028b\u2029c",
                   "<script>var s = \"a\\u2028b\\u2029c\";</script>"},
        EscapeCase{"in double-quoted string", "<script>var s = \"{{ v }}\";</script>",
                   "\"; alert(1); \"\\", "<script>var s = \"\\\"; alert(1); \\\"\\\\\";</script>"},
        EscapeCase{"in single-quoted string", "<script>var s = '{{ v }}';</script>",
                   "'; alert(1); '</script>",
                   "<script>var s = '\\u0027; alert(1); \\u0027\\u003c/script\\u003e';</script>"},
        EscapeCase{"in template literal", "<script>var s = `a ${b} {{ v }}`;</script>",
                   "`${alert(1)}", "<script>var s = `a ${b} \\u0060\\u0024{alert(1)}`;</script>"},
        EscapeCase{"in template literal expression", "<script>var s = `${ {{ v }} }`;</script>",
                   "x", "<script>var s = `${ \"x\" }`;</script>"},
        EscapeCase{"after a string", "<script>var s = \"a\" + {{ v }};</script>", "b",
                   "<script>var s = \"a\" + \"b\";</script>"},
        EscapeCase{"after a regexp", "<script>var r = /\"/; var s = {{ v }};</script>", "b",
                   "<script>var r = /\"/; var s = \"b\";</script>"},
        EscapeCase{"after a division", "<script>var a = b / 2, s = \"{{ v }}\";</script>", "\"",
                   "<script>var a = b / 2, s = \"\\\"\";</script>"},
        EscapeCase{"line comment dropped", "<script>// {{ v }}\nvar a;</script>", "\nalert(1)",
                   "<script>// \nvar a;</script>"},
        EscapeCase{"block comment dropped", "<script>/* {{ v }} */</script>", "*/alert(1)",
                   "<script>/*  */</script>"},
        EscapeCase{"json filter is trusted script", "<script>var d = {{ v | json }};</script>",
                   Value{{"k", "<"}}, "<script>var d = {\"k\":\"\\u003c\"};</script>"},
        EscapeCase{"safe html is still JSON in script", "<script>var d = {{ v | safe }};</script>",
                   "</script>", "<script>var d = \"\\u003c/script\\u003e\";</script>"},
        EscapeCase{"event handler value", "<button onclick=\"f({{ v }})\">", "\");alert(1);(\"",
                   "<button onclick=\"f(&#34;\\&#34;);alert(1);(\\&#34;&#34;)\">"},
        EscapeCase{"event handler string", "<button onclick=\"f('{{ v }}')\">", "');alert(1);('",
                   "<button onclick=\"f('\\u0027);alert(1);(\\u0027')\">"},
        EscapeCase{"event handler with entity quote", "<a onclick=\"f(&#39;{{ v }}&#39;)\">", "x'y",
                   "<a onclick=\"f(&#39;x\\u0027y&#39;)\">"}));

INSTANTIATE_TEST_SUITE_P(
    CSS, Escaping,
    ::testing::Values(EscapeCase{"plain colour", "<style>p { color: {{ v }}; }</style>", "#a0b1c2",
                                 "<style>p { color: #a0b1c2; }</style>"},
                      EscapeCase{"expression", "<style>p { width: {{ v }}; }</style>",
                                 "expression(alert(1))", "<style>p { width: ZnbunsafeZ; }</style>"},
                      EscapeCase{"expression with blank", "<style>p { width: {{ v }}; }</style>",
                                 "EXPRESSION (alert(1))",
                                 "<style>p { width: ZnbunsafeZ; }</style>"},
                      EscapeCase{"break out of style", "<style>p { color: {{ v }}; }</style>",
                                 "red}</style><script>", "<style>p { color: ZnbunsafeZ; }</style>"},
                      EscapeCase{"url", "<style>p { background: {{ v }}; }</style>",
                                 "url(javascript:x)",
                                 "<style>p { background: ZnbunsafeZ; }</style>"},
                      EscapeCase{"javascript scheme", "<p style=\"x: {{ v }}\">", "javascript:x",
                                 "<p style=\"x: ZnbunsafeZ\">"},
                      EscapeCase{"comment opener", "<p style=\"margin: {{ v }}\">", "1px /* x",
                                 "<p style=\"margin: ZnbunsafeZ\">"},
                      EscapeCase{"style attribute quote", "<p style=\"color: {{ v }}\">",
                                 "red\" onclick=\"x", "<p style=\"color: ZnbunsafeZ\">"},
                      EscapeCase{"shorthand kept", "<p style=\"border: {{ v }}\">",
                                 "1px solid #000", "<p style=\"border: 1px solid #000\">"},
                      EscapeCase{"backslash", "<style>p{content: {{ v }}}</style>", "\\22",
                                 "<style>p{content: ZnbunsafeZ}</style>"}));

TEST(TrustedValues, RawOnlyInTheirOwnContext) {
  Value data{{"html", trustedHTML("<b>bold</b>")},
             {"css", trustedCSS("--ink: #123; --bg: url(x.png)")},
             {"js", trustedJS("{\"a\": [1, 2]}")}};
  std::string source =
      "{{ html }}|{{ css }}|{{ js }}|<p style=\"{{ css }}\" title=\"{{ html }}\">"
      "<script>var a = {{ js }}, b = {{ html }};</script>";
  EXPECT_EQ(
      outputOrError(renderOne(source, data)),
      "<b>bold</b>|--ink: #123; --bg: url(x.png)|{&#34;a&#34;: [1, 2]}|"
      "<p style=\"--ink: #123; --bg: url(x.png)\" title=\"&lt;b&gt;bold&lt;/b&gt;\">"
      "<script>var a = {\"a\": [1, 2]}, b = \"\\u003cb\\u003ebold\\u003c/b\\u003e\";</script>");
}

// A slot stands exactly where the template puts it, in every context; the same text coming as
// data is escaped wherever it stands, so data can never pass for a slot.
TEST(TrustedValues, SlotsStandAsTheyAreAndTextNeverPassesForOne) {
  const std::string slot = "<nb:0123456789abcdef0123456789abcdef0>";
  const std::string source =
      "{{ v }}|<input value=\"{{ v }}\">|<input value={{ v }}>|<a href=\"/x?t={{ v }}\">a</a>"
      "|<p data-t='{{ v }}' onclick=\"f('{{ v }}')\">p</p><script>var t = \"{{ v }}\", u = {{ v }};"
      "</script><style>p{content: {{ v }}}</style>";
  auto occurrences = [&](const std::string& page) {
    int n = 0;
    for (size_t at = page.find(slot); at != std::string::npos; at = page.find(slot, at + 1)) ++n;
    return n;
  };
  const std::string as_slot = outputOrError(renderOne(source, {{"v", answerSlot(slot)}}));
  EXPECT_EQ(occurrences(as_slot), 9) << as_slot;
  for (const std::string& text : {slot, "a" + slot + "b", slot + slot}) {
    const std::string page = outputOrError(renderOne(source, {{"v", text}}));
    EXPECT_EQ(occurrences(page), 0) << page;
  }
  EXPECT_EQ(toPlain(Value{{"t", answerSlot(slot)}}), (Value{{"t", ""}}));
}

TEST(TrustedValues, PlainCopyForJSON) {
  Value v{{"a", trustedHTML("<i>")}, {"b", Value::array({trustedJS("1")})}};
  EXPECT_EQ(toPlain(v), (Value{{"a", "<i>"}, {"b", Value::array({"1"})}}));
  Value parsed = Value::parse(R"({"a": {"bytes": [60], "subtype": 1852964865}})");
  EXPECT_EQ(outputOrError(renderOne("{{ a.bytes }}", parsed)), "[60]");
}

struct ContextErrorCase {
  std::string source;
  std::string want;  // part of the message
};

void PrintTo(const ContextErrorCase& c, std::ostream* os) { *os << c.source; }

class ContextErrors : public ::testing::TestWithParam<ContextErrorCase> {};

TEST_P(ContextErrors, AreReportedAtLoad) {
  TemplateSet set;
  Error err = set.addString("t.html", GetParam().source);
  ASSERT_TRUE(err) << GetParam().source;
  EXPECT_NE(err.message().find(GetParam().want), std::string::npos) << err.message();
  EXPECT_FALSE(set.has("t.html"));
}

INSTANTIATE_TEST_SUITE_P(
    Load, ContextErrors,
    ::testing::Values(
        ContextErrorCase{"<a {{ v }}>", "t.html:1: cannot insert a value where an attribute"},
        ContextErrorCase{"<{{ v }}>", "t.html:1: a '<' right before a template tag is ambiguous"},
        ContextErrorCase{"\n<a href=\"{{ v }}:x\">", "t.html:2: a value cannot begin the scheme"},
        ContextErrorCase{"<script>\nvar r = /{{ v }}/;</script>",
                         "t.html:2: cannot insert a value "
                         "into a JavaScript regular"},
        ContextErrorCase{"{% if a %}<script>{% endif %}", "t.html:1: {% if %} without else"},
        ContextErrorCase{"{% if a %}<b title=\"{% else %}<i>{% endif %}", "t.html:1: {% if %}: "},
        ContextErrorCase{"{% for x in xs %}<a href=\"{% endfor %}", "t.html:1: {% for %}"},
        ContextErrorCase{"x <{% if a %}b{% endif %}>", "ambiguous"},
        ContextErrorCase{"<script>{% if a %}x{% endif %}/{{ v }}</script>", "ambiguous"}));

TEST(ContextFlow, BranchesAndLoopsThatAgree) {
  Value data{{"a", true}, {"xs", {1, 2}}, {"v", "javascript:x"}};
  EXPECT_EQ(outputOrError(renderOne("<input{% if a %} checked{% endif %} value=\"{{ v }}\">"
                                    "{% for x in xs %}<a href=\"{{ v }}\">{{ x }}</a>{% endfor %}",
                                    data)),
            "<input checked value=\"javascript:x\"><a href=\"about:invalid#nb-unsafe\">1</a>"
            "<a href=\"about:invalid#nb-unsafe\">2</a>");
  // A '/' after a branch that may end in an expression is a division in both cases here.
  EXPECT_EQ(outputOrError(renderOne("<script>x = a{% if a %}[0]{% endif %} / 2;</script>", data)),
            "<script>x = a[0] / 2;</script>");
}

TEST(ContextFlow, IncludesAreEscapedWhereTheyStand) {
  Result<std::string> page = testing::renderSources(
      {{"page",
        "<p>{% include \"part\" %}</p><script>var x = {% include \"part\" %};</script>"
        "<a href=\"{% include \"part\" %}\">"},
       {"part", "{{ v }}"}},
      Value{{"v", "javascript:</script>"}});
  EXPECT_EQ(outputOrError(page),
            "<p>javascript:&lt;/script&gt;</p><script>var x = \"javascript:\\u003c/script\\u003e\";"
            "</script><a href=\"about:invalid#nb-unsafe\">");
}

}  // namespace
}  // namespace nb::tmpl
