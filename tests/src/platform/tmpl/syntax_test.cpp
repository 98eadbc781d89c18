// The template language: expressions, filters, control structures, includes and errors.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/tmpl/template.h"
#include "tests/src/platform/tmpl/render_helper.h"

namespace nb::tmpl {
namespace {

using testing::outputOrError;
using testing::renderOne;
using testing::renderSources;

// Checks the template language from source text to output or error message. Tables of source and
// wanted text feed the parameterised tests: Renders compares the output for the shared page data,
// ParseErrors stops at addString, and RenderErrors expects renderOne to fail. Since outputOrError
// turns a failure into text, an unexpected error shows up as a mismatch with its message. The
// single tests after the tables build their own TemplateSet where limits, functions, includes or
// several renders matter.
struct Case {
  std::string source;
  std::string want;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Case. A
// failing case then shows its template source instead of raw bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.source; }

// Built once and shared by the cases, some of which set name or obj in the template. Those sets
// must not reach this value, or later cases would read "Bob" where they expect "Ada".
const Value& pageData() {
  static const Value data = {
      {"name", "Ada"},
      {"n", 3},
      {"items", {"a", "b", "c"}},
      {"empty", Value::array()},
      {"obj", {{"k", "v"}, {"z", 26}, {"b", true}}},
      {"user", {{"profile", {{"city", "Oslo"}}}}},
      {"zero", 0},
      {"big", 9007199254740993LL},
  };
  return data;
}

class Renders : public ::testing::TestWithParam<Case> {};

TEST_P(Renders, Output) {
  EXPECT_EQ(outputOrError(renderOne(GetParam().source, pageData())), GetParam().want);
}

// The bars are plain text that lines up several results in one case. Dividing integers keeps the
// fraction (7 / 2 is 3.5), and -7 % 3 is 2, not the -1 that C++ gives. big is 2^53 + 1, which a
// double cannot hold, so the exact sum shows that integers are added as integers. The words and
// and or yield an operand, not a boolean: zero and 1 is 0, name and n is 3. A missing name, member
// or index prints nothing at any depth, and items[-1] counts from the end.
INSTANTIATE_TEST_SUITE_P(
    Expressions, Renders,
    ::testing::Values(
        Case{"{{ 1 + 2 * 3 }}|{{ (1 + 2) * 3 }}|{{ 7 / 2 }}|{{ 7 % 3 }}|{{ -7 % 3 }}|{{ -n }}",
             "7|9|3.5|1|2|-3"},
        Case{"{{ 1.5 + 1 }}|{{ 10 - 2.5 }}|{{ big + 1 }}", "2.5|7.5|9007199254740994"},
        Case{"{{ \"a\" ~ 1 ~ true ~ none }}|{{ \"x\" + \"y\" }}", "a1true|xy"},
        Case{"{{ name }}|{{ user.profile.city }}|{{ user[\"profile\"].city }}|{{ obj.z }}",
             "Ada|Oslo|Oslo|26"},
        Case{"{{ items[0] }}{{ items[-1] }}{{ items.1 }}|{{ items[9] }}|{{ obj[\"nope\"] }}",
             "acb||"},
        Case{"[{{ missing }}][{{ missing.a.b }}][{{ missing[0] }}][{{ name.first }}]", "[][][][]"},
        Case{"{{ missing is defined }}|{{ missing is not defined }}|{{ name is defined }}",
             "false|true|true"},
        Case{"{{ 2 in [1, 2] }}|{{ \"d\" in name }}|{{ \"k\" in obj }}|{{ 3 not in items }}|"
             "{{ 1 in missing }}",
             "true|true|true|true|false"},
        Case{"{{ none or \"d\" }}|{{ zero and 1 }}|{{ name and n }}|{{ not \"\" }}|{{ not items }}",
             "d|0|3|true|false"},
        Case{"{{ 1 < 2 }}{{ 2 <= 2 }}{{ 3 > 4 }}{{ \"a\" < \"b\" }}{{ 1 == 1.0 }}{{ n != 3 }}",
             "truetruefalsetruetruefalse"},
        Case{"{{ [1, \"a\", [true]] | json }}|{{ {\"k\": n, \"l\": [1]}.k }}|{{ {}|length }}",
             "[1,&#34;a&#34;,[true]]|3|0"},
        Case{"{{ True }}{{ False }}{{ None }}{{ 'single \\'quoted\\'' }}",
             "truefalsesingle &#39;quoted&#39;"}));

// Filters bind tighter than operators: "12" | int + 1 is 13. length counts characters, so "héllo"
// is 5. default replaces empty text when its second argument is true, but keeps zero. In truncate
// the ending counts towards the length: 14 less three dots leaves "hello world", which is cut back
// to a whole word, "hello...", unless the second argument is true. The fourth argument is the
// overrun let through; without it, the 11 characters of "hello world" pass a length of 9.
// urlencode writes a space as %20 in text but as + in an object's pairs.
INSTANTIATE_TEST_SUITE_P(
    Filters, Renders,
    ::testing::Values(
        Case{"{{ \"héllo\" | length }} {{ items | length }} {{ obj | length }} {{ missing | length "
             "}}",
             "5 3 3 0"},
        Case{"{{ missing | default(\"x\") }}|{{ none | default(\"y\") }}|{{ \"\" | default(\"z\") "
             "}}|"
             "{{ \"\" | default(\"w\", true) }}|{{ zero | default(5) }}",
             "x|y||w|0"},
        Case{"{{ \"straße\" | upper }}|{{ \"ÀB\" | lower }}|[{{ \"\u00a0 a b \n\" | trim }}]",
             "STRASSE|àb|[a b]"},
        Case{"{{ items | join(\", \") }}|{{ [1, none, true] | join }}|{{ missing | join(\",\") }}",
             "a, b, c|1true|"},
        Case{"{{ \"12\" | int + 1 }}|{{ \"3.7\" | int }}|{{ \"x\" | int(5) }}|{{ 2.9 | int }}|"
             "{{ true | int }}|{{ \" 8 \" | int }}",
             "13|3|5|2|1|8"},
        Case{"{{ 5 | string ~ \"!\" }}|{{ items | first }}{{ items | last }}|{{ \"žab\" | first }}|"
             "{{ empty | first }}",
             "5!|ac|ž|"},
        Case{"{{ \"aXbXc\" | replace(\"X\", \"-\") }}|{{ \"aXbXc\" | replace(\"X\", \"\", 1) }}|"
             "{{ \"ab\" | replace(\"\", \"-\") }}",
             "a-b-c|abXc|ab"},
        Case{"{{ \"hello world again\" | truncate(14, false, \"...\", 0) }}|"
             "{{ \"hello world again\" | truncate(14, true, \"…\", 0) }}|"
             "{{ \"short\" | truncate(3) }}|{{ \"hello world\" | truncate(9) }}",
             "hello...|hello world a…|short|hello world"},
        Case{"{{ \"a b/ç?&\" | urlencode }}|{{ {\"q\": \"a b\", \"x\": \"&=\"} | urlencode }}",
             "a%20b/%C3%A7%3F%26|q=a+b&amp;x=%26%3D"},
        Case{"{% for i in range(3) %}{{ i }}{% endfor %}|{{ range(1, 10, 3) | join }}|"
             "{{ range(5, 0, -2) | join }}|{{ range(0) | length }}",
             "012|147|531|0"},
        Case{"{{ \"<b>\" | safe | length }}|{{ name | escape | safe }}", "3|Ada"}));

// Objects are looped over in key order, so obj gives b, k, z although it is written k, z, b. A set
// in a loop body lasts into the next round but is undone at endfor: "AdavBobw" shows the second
// round reading the new values, while x is 6 again after its loop. Setting xs inside a loop over
// xs does not change the rounds. An inner loop has its own loop variable, and the outer one is
// back after it. Outside a loop, loop is missing and prints nothing.
INSTANTIATE_TEST_SUITE_P(
    Statements, Renders,
    ::testing::Values(
        Case{"{% if n > 5 %}big{% elif n > 2 %}mid{% else %}small{% endif %}", "mid"},
        Case{"{% if missing %}a{% elif empty %}b{% else %}c{% endif %}{% if name %}!{% endif %}",
             "c!"},
        Case{"{% for x in items %}{{ loop.index }}{{ loop.index0 }}{{ x }}"
             "{% if loop.first %}F{% endif %}{% if loop.last %}L{% endif %}/{{ loop.length }} "
             "{% endfor %}",
             "10aF/3 21b/3 32cL/3 "},
        Case{"{% for x in empty %}x{% else %}none{% endfor %}|{% for x in missing %}x{% else %}"
             "nothing{% endfor %}",
             "none|nothing"},
        Case{"{% for k, v in obj %}{{ k }}={{ v }};{% endfor %}|{% for k in obj %}{{ k }}{% endfor "
             "%}",
             "b=true;k=v;z=26;|bkz"},
        Case{"{% for a in [1, 2] %}{% for b in [3, 4] %}{{ loop.index }}{{ a }}{{ b }} {% endfor %}"
             "{{ loop.index }}|{% endfor %}",
             "113 214 1|123 224 2|"},
        Case{"{% set x = n * 2 %}{{ x }}|{% set name = \"Bob\" %}{{ name }}|"
             "{% for i in [1] %}{% set inner = 1 %}{% set x = 0 %}{% endfor %}{{ inner }}{{ x }}",
             "6|Bob|6"},
        Case{"{% set xs = [1, 2] %}{% for x in xs %}{% set xs = [] %}{{ x }}{% endfor %}", "12"},
        // The loop borrows xs while the body's sets add variables.
        Case{"{% set xs = [\"p\", \"q\"] %}{% for x in xs %}{% set a = 1 %}{% set b = 2 %}"
             "{% set c = 3 %}{% set d = 4 %}{% set e = [x] %}{{ e[0] }}{% endfor %}",
             "pq"},
        // Members asked for again and again come out the same; a variable set anew, or a new
        // list where an old one was, shows its own members.
        Case{"{% for o in [{\"a\": 1}, {\"a\": 2}] %}{{ o.a }}{{ o.a }}{{ o.b }}"
             "{{ o.b is defined }}{% endfor %}|{% for k, u in {\"x\": user} %}{{ u.profile.city }}"
             "{{ u.profile.city }}{% endfor %}|{{ obj.k }}{{ obj.k }}",
             "11false22false|OsloOslo|vv"},
        // A name of the page data that a set hides from then on: the same expression, run
        // again, reads the variable.
        Case{"{% for i in [1, 2] %}{{ name }}{{ obj.k }}{% set name = \"Bob\" %}"
             "{% set obj = {\"k\": \"w\"} %}{% endfor %}",
             "AdavBobw"},
        Case{"{% set o = {\"a\": 1} %}{{ o.a }}{% set o = {\"a\": 2} %}{{ o.a }}"
             "{% set o = {\"b\": 3} %}[{{ o.a }}]",
             "12[]"},
        Case{"{% for x in [{\"a\": 1}] %}{{ x.a }}{% endfor %}{% for y in [{\"a\": 2}] %}{{ y.a }}"
             "{% endfor %}{% for z in [{\"b\": 3}] %}[{{ z.a }}]{% endfor %}",
             "12[]"},
        Case{"{{ loop.index }}{% set l = {\"a\": 1} %}{% for x in [1] %}{{ loop }}{% endfor %}",
             "{&#34;first&#34;:true,&#34;index&#34;:1,&#34;index0&#34;:0,&#34;last&#34;:true,"
             "&#34;length&#34;:1}"}));

// A dash inside a tag's edge removes the white space on that side, newlines included. In {{-1}}
// the dash is therefore a trim mark and not a minus, and the output is 1. Closing braces inside a
// quoted string or a nested object do not end the tag.
INSTANTIATE_TEST_SUITE_P(
    WhiteSpace, Renders,
    ::testing::Values(Case{"a  {%- if true -%}  b  {%- endif -%}  c", "abc"},
                      Case{"<p>\n  {{- name -}}\n</p>", "<p>Ada</p>"},
                      Case{"a {# a comment {{ with }} tags #} b|{#- x -#}  c", "a  b|c"},
                      Case{"{% for x in items -%}\n  {{ x }}\n{%- endfor %}", "abc"},
                      Case{"{{ \"}}\" }}|{{ {\"a\": {\"b\": 1}}.a.b }}|{{-1}}", "}}|1|1"}));

struct ErrorCase {
  std::string source;
  std::string want;  // the start of the message
};

void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.source; }

class ParseErrors : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(ParseErrors, NameTheTemplateAndLine) {
  TemplateSet set;
  Error err = set.addString("page.html", GetParam().source);
  ASSERT_TRUE(err);
  // substr shortens its count to what is there, so a message shorter than the wanted text fails
  // the comparison without throwing.
  EXPECT_EQ(err.message().substr(0, GetParam().want.size()), GetParam().want);
  // A refused source must not leave its name in the set.
  EXPECT_FALSE(set.has("page.html"));
}

INSTANTIATE_TEST_SUITE_P(
    Load, ParseErrors,
    ::testing::Values(ErrorCase{"a\n{% if x %}\nb", "page.html:2: unclosed tag: no {% endif %}"},
                      ErrorCase{"a\n\n{{ x + }}", "page.html:3: unexpected end of tag"},
                      ErrorCase{"{% for x %}{% endfor %}", "page.html:1: expected 'in'"},
                      ErrorCase{"\n{% endfor %}", "page.html:2: unexpected {% endfor %}"},
                      ErrorCase{"{% if a %}{% else %}{% elif b %}{% endif %}",
                                "page.html:1: unexpected {% elif"},
                      ErrorCase{"{% frobnicate %}", "page.html:1: unknown tag 'frobnicate'"},
                      ErrorCase{"x\n{{ \"abc }}", "page.html:2: unclosed '{{'"},
                      ErrorCase{"x\n\n{% if a", "page.html:3: unclosed '{%'"},
                      ErrorCase{"{# never closed", "page.html:1: unclosed comment"},
                      ErrorCase{"{{ a < b < c }}", "page.html:1: chained comparisons"},
                      ErrorCase{"{{ f(x)(y) }}", "page.html:1: only named functions can be called"},
                      ErrorCase{"{% include other %}", "page.html:1: include needs a quoted name"},
                      ErrorCase{"{{ x is odd }}", "page.html:1: only 'is defined'"},
                      ErrorCase{"{{ x @ y }}", "page.html:1: unexpected character '@'"},
                      ErrorCase{"{{ 99999999999999999999 }}", "page.html:1: number out of range"},
                      ErrorCase{"{{\n\nx y }}", "page.html:3: unexpected 'y'"},
                      ErrorCase{"{% set = 1 %}", "page.html:1: unexpected '='"},
                      ErrorCase{"{{ " + std::string(500, '(') + "1" + std::string(500, ')') + " }}",
                                "page.html:1: expression nested too deeply"},
                      ErrorCase{"{{ 1" +
                                    std::string(300, '+').replace(0, 300,
                                                                  [] {
                                                                    // This text replaces all 300 plus signs, so the
                                                                    // source is 1+1+1 and so on, 301 ones without a
                                                                    // bracket. A flat chain has to meet the depth limit
                                                                    // as well.
                                                                    std::string s;
                                                                    for (int i = 0; i < 300; ++i)
                                                                      s += "+1";
                                                                    return s;
                                                                  }()) +
                                    " }}",
                                "page.html:1: expression nested too deeply"},
                      ErrorCase{"{{ a" +
                                    [] {
                                      // Each round adds a member step and a filter step, 600 in
                                      // all. That f is unknown does not matter here, as functions
                                      // are supplied with the render context.
                                      std::string s;
                                      for (int i = 0; i < 300; ++i) s += ".b|f";
                                      return s;
                                    }() +
                                    " }}",
                                "page.html:1: expression nested too deeply"},
                      ErrorCase{std::string(500 * 10, ' ')
                                    .replace(0, 0,
                                             [] {
                                               // Replacing zero characters inserts the 500 opening
                                               // tags in front of the blanks. None of them is
                                               // closed, so the depth error has to come before the
                                               // one for an unclosed tag.
                                               std::string s;
                                               for (int i = 0; i < 500; ++i) s += "{% if a %}";
                                               return s;
                                             }()),
                                "page.html:1: blocks nested too deeply"}));

class RenderErrors : public ::testing::TestWithParam<ErrorCase> {};

// renderOne names its template "t", hence the prefix in the wanted messages. It returns errors
// from addString and render alike, so the message text is what tells the two apart.
TEST_P(RenderErrors, NameTheTemplateAndLine) {
  Result<std::string> page = renderOne(GetParam().source, pageData());
  ASSERT_FALSE(page);
  EXPECT_EQ(page.error().message().substr(0, GetParam().want.size()), GetParam().want);
}

// The value before the bar counts as an argument, so items | upper(1) passes two where one is
// allowed. A missing value prints as nothing, yet it is not taken as zero in a comparison. Adding
// 1 to the largest 64-bit integer is an error; it neither wraps nor turns into a float. In {n: 1}
// the key is the variable n, which holds the number 3, so it is refused.
INSTANTIATE_TEST_SUITE_P(
    Run, RenderErrors,
    ::testing::Values(ErrorCase{"ok\n{{ 1 / 0 }}", "t:2: division by zero"},
                      ErrorCase{"{{ n % 0 }}", "t:1: division by zero"},
                      ErrorCase{"\n\n{{ nothing(1) }}", "t:3: unknown function 'nothing'"},
                      ErrorCase{"{{ \"a\" < 1 }}", "t:1: cannot compare string and number"},
                      ErrorCase{"{{ missing > 0 }}", "t:1: cannot compare none and number"},
                      ErrorCase{"{{ items - 1 }}", "t:1: cannot subtract list and number"},
                      ErrorCase{"{{ -name }}", "t:1: cannot negate string"},
                      ErrorCase{"{{ 9223372036854775807 + 1 }}", "t:1: integer overflow"},
                      ErrorCase{"{% for x in name %}{% endfor %}", "t:1: cannot loop over string"},
                      ErrorCase{"{% for k, v in items %}{% endfor %}", "t:1: two loop variables"},
                      ErrorCase{"{{ {n: 1} }}", "t:1: object keys must be strings"},
                      ErrorCase{"{{ items | upper(1) }}", "t:1: upper takes 1 to 1 arguments"},
                      ErrorCase{"{{ range(1, 2, 0) }}", "t:1: range: step must not be zero"},
                      ErrorCase{"{{ range(2000000) }}", "t:1: range: too many items"},
                      ErrorCase{"{{ n | length }}", "t:1: length: expected a string"},
                      ErrorCase{"{{ \"abc\" | truncate(1) }}", "t:1: truncate: length is shorter"},
                      ErrorCase{"{% include \"gone\" %}", "t:1: no template named \"gone\""}));

// No template is running yet, so the message has no name and line in front.
TEST(Render, UnknownTemplateIsAnError) {
  TemplateSet set;
  Result<std::string> page = set.render("nope.html", Value::object());
  ASSERT_FALSE(page);
  EXPECT_EQ(page.error().message(), "no template named \"nope.html\"");
}

// With an array as page data, each name counts as missing and the render still succeeds.
TEST(Render, DataThatIsNotAnObject) {
  EXPECT_EQ(outputOrError(renderOne("[{{ x }}]", Value::array({1}))), "[]");
}

// The part sees the page's variable, the loop's x and loop, and the page data. Its own set ends
// with it, so mine at the end of the page prints nothing.
TEST(Include, SeesVariablesAndKeepsItsOwnSets) {
  Result<std::string> page = renderSources(
      {{"page",
        "{% set who = \"you\" %}{% for x in [1, 2] %}{% include \"part\" %}{% endfor %}"
        "{{ mine }}"},
       {"part", "{% set mine = \"leak\" %}{{ greeting }} {{ who }} {{ x }}/{{ loop.index }};"}},
      Value{{"greeting", "hi"}});
  EXPECT_EQ(outputOrError(page), "hi you 1/1;hi you 2/2;");
}

TEST(Include, RecursionIsBoundedByDepth) {
  Value tree = {{"name", "root"}, {"children", Value::array()}};
  Value* node = &tree;
  for (int i = 0; i < 5; ++i) {
    (*node)["children"].push_back(
        {{"name", "n" + std::to_string(i)}, {"children", Value::array()}});
    // The list just grown gets no second item, so this pointer stays valid while the next round
    // fills the child's own list.
    node = &(*node)["children"][0];
  }
  // The loop variable has the same name as the value it loops over. node.children is taken from
  // the outer node first; each nested include then sees the child as node. With the root and five
  // children below it, the recursion ends at the empty list of n4.
  std::pair<std::string, std::string> tree_tpl = {
      "tree",
      "<li>{{ node.name }}{% for node in node.children %}<ul>{% include \"tree\" %}</ul>"
      "{% endfor %}</li>"};
  std::pair<std::string, std::string> page = {"page",
                                              "{% set node = root %}{% include \"tree\" %}"};
  EXPECT_EQ(outputOrError(renderSources({page, tree_tpl}, Value{{"root", tree}})),
            "<li>root<ul><li>n0<ul><li>n1<ul><li>n2<ul><li>n3<ul><li>n4</li></ul></li></ul></li>"
            "</ul></li></ul></li></ul></li>");

  // Nothing ends this recursion, and the source is accepted when added. The include depth is what
  // stops it at render time.
  Result<std::string> endless = renderSources({{"loop", "x{% include \"loop\" %}"}});
  ASSERT_FALSE(endless);
  EXPECT_NE(endless.error().message().find("includes nested deeper than 32"), std::string::npos);
}

TEST(Limits, StopHostileTemplates) {
  TemplateSet set;
  Limits limits;
  // Rounds are counted across nested loops: 40 times 40 is 1600, over the limit, though no single
  // loop runs more than 40 rounds.
  limits.max_loop_iterations = 1000;
  limits.max_output_bytes = 4096;
  set.setLimits(limits);
  ASSERT_FALSE(set.addString("loops",
                             "{% for a in range(40) %}{% for b in range(40) %}"
                             "{% endfor %}{% endfor %}"));
  // The 900 rounds stay under the loop limit, while 900 times 8 is 7200 bytes, so the output limit
  // is the one reached.
  ASSERT_FALSE(set.addString("output", "{% for a in range(900) %}xxxxxxxx{% endfor %}"));
  // Thirty doublings of two bytes would make 2^31 bytes. Nothing is printed and the rounds are
  // few, so neither of the limits set above would catch it by counting rounds or output; the
  // length of the string itself has to be checked.
  ASSERT_FALSE(set.addString("doubling",
                             "{% set s = \"ab\" %}{% for i in range(30) %}"
                             "{% set s = s ~ s %}{% endfor %}"));
  ASSERT_FALSE(set.addString("small", "{% for a in range(10) %}{{ a }}{% endfor %}"));

  Result<std::string> loops = set.render("loops", Value::object());
  ASSERT_FALSE(loops);
  EXPECT_EQ(loops.error().message(), "loops:1: more than 1000 loop rounds");
  Result<std::string> output = set.render("output", Value::object());
  ASSERT_FALSE(output);
  EXPECT_EQ(output.error().message(), "output:1: output exceeds 4096 bytes");
  Result<std::string> doubling = set.render("doubling", Value::object());
  ASSERT_FALSE(doubling);
  EXPECT_EQ(doubling.error().message(), "doubling:1: string too long");
  // Three renders on this set have just hit their limits. This one still succeeds, so the counts
  // must start at zero for each render.
  EXPECT_EQ(outputOrError(set.render("small", Value::object())), "0123456789");
}

TEST(Limits, DoublingIncludesStopEarly) {
  // t0 includes t1 twice, t1 includes t2 twice...: 2^30 renders of t30, no output, no loop.
  TemplateSet set;
  Limits limits;
  limits.max_node_runs = 100'000;
  set.setLimits(limits);
  // The last template, t30, is empty and the others hold two includes of the next one. The chain
  // is 30 includes deep, within the 32 allowed, so the depth limit does not end it and the count
  // of node runs must.
  for (int i = 30; i >= 0; --i) {
    std::string next = "{% include \"t" + std::to_string(i + 1) + "\" %}";
    ASSERT_FALSE(set.addString("t" + std::to_string(i), i == 30 ? "" : next + next));
  }
  Result<std::string> page = set.render("t0", Value::object());
  ASSERT_FALSE(page);
  EXPECT_NE(page.error().message().find("does too much work"), std::string::npos);
}

TEST(Functions, CustomTableComesFirstAndFailuresFailThePage) {
  FuncTable funcs;
  funcs["plus1"] = [](const std::vector<Value>& args) -> Value {
    return args.at(0).get<int64_t>() + 1;
  };
  // Takes the place of the built-in upper, while lower, absent from this table, still reaches the
  // built-in one.
  funcs["upper"] = [](const std::vector<Value>&) -> Value { return "custom"; };
  funcs["pairs"] = [](const std::vector<Value>& args) -> Result<Value> {
    // The renderer puts the template, the line and the function's name before this text, which
    // gives "t:2: pairs: " and then the message as it stands.
    if (args.size() % 2 != 0) return Error("dict 参数须成对");
    return Value(args.size());
  };
  // For h, which is trusted HTML, this returns "string": the function receives the text and not a
  // special type.
  funcs["kind"] = [](const std::vector<Value>& args) -> Value { return args.at(0).type_name(); };
  // Returns its argument as a plain string, so the result is escaped to &lt;i&gt;. The name safe
  // alone does not exempt output from escaping.
  funcs["safe"] = [](const std::vector<Value>& args) -> Value { return args.at(0); };
  RenderContext ctx;
  ctx.funcs = &funcs;
  Value data{{"n", 4}, {"h", trustedHTML("<b>")}};
  EXPECT_EQ(outputOrError(renderOne("{{ plus1(n) }} {{ n | plus1 }} {{ \"a\" | upper }} "
                                    "{{ pairs(1, 2) }} {{ kind(h) }} {{ \"a\" | lower }} "
                                    "{{ safe(\"<i>\") }}",
                                    data, ctx)),
            "5 5 custom 2 string a &lt;i&gt;");
  Result<std::string> failed = renderOne("ok\n{{ pairs(1) }}", data, ctx);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "t:2: pairs: dict 参数须成对");
}

// T works both as a function and as a filter. The context's translate is used when it is set;
// without it, T comes from the function table.
TEST(Functions, TranslatorIsPerRender) {
  TemplateSet set;
  ASSERT_FALSE(set.addString("page", "<p title=\"{{ T(\"k\") }}\">{{ \"k\" | T }}</p>"));
  FuncTable funcs;
  funcs["T"] = [](const std::vector<Value>&) -> Value { return "default"; };
  RenderContext fallback;
  fallback.funcs = &funcs;
  EXPECT_EQ(outputOrError(set.render("page", Value::object(), fallback)),
            "<p title=\"default\">default</p>");

  std::vector<std::thread> threads;
  // Sized before the threads use it, with one slot for each thread, so the writes need no lock.
  // The slots are read after the joins.
  std::vector<std::string> results(8);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      RenderContext ctx;
      ctx.funcs = &funcs;
      // t is captured by value because the outer loop goes on changing its own t while the threads
      // run. The number in the text shows which thread's translator answered, and the "<" shows
      // that a translation is escaped.
      ctx.translate = [t](const std::string& key) { return key + "<" + std::to_string(t); };
      for (int i = 0; i < 200; ++i) results[t] = outputOrError(set.render("page", {}, ctx));
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < 8; ++t) {
    std::string text = "k&lt;" + std::to_string(t);
    EXPECT_EQ(results[t], "<p title=\"" + text + "\">" + text + "</p>");
  }
}

// The number 1 in xs is passed to the translator as the text "1". Four rounds and the set after
// them use three different keys, so three questions are asked, in order of first use.
TEST(Functions, TranslatorIsAskedOncePerKeyInARender) {
  TemplateSet set;
  ASSERT_FALSE(set.addString(
      "page", "{% for x in xs %}{{ T(\"a\") }}{{ T(x) }}|{% endfor %}{% set t = T(\"a\") %}{{ t }}"));
  std::vector<std::string> asked;
  RenderContext ctx;
  ctx.translate = [&asked](const std::string& key) {
    asked.push_back(key);
    return key + "!";
  };
  Value data{{"xs", {"b", 1, "b", 1}}};
  EXPECT_EQ(outputOrError(set.render("page", data, ctx)), "a!b!|a!1!|a!b!|a!1!|a!");
  EXPECT_EQ(asked, (std::vector<std::string>{"a", "b", "1"}));
  // A second render asks again: nothing is kept between renders.
  EXPECT_EQ(outputOrError(set.render("page", data, ctx)), "a!b!|a!1!|a!b!|a!1!|a!");
  EXPECT_EQ(asked.size(), 6u);
}

TEST(Functions, TranslatorFallbackStandsInForAnUnknownKey) {
  TemplateSet set;
  ASSERT_FALSE(set.addString("page", "{% for g in gs %}{{ T(\"group.\" ~ g, g) }}|{% endfor %}"));
  ASSERT_FALSE(set.addString("three", "{{ T(\"a\", \"b\", \"c\") }}"));
  RenderContext ctx;
  // A translator says that it does not know a key by returning the key itself. "group.<Mine>"
  // comes back unchanged, so T gives its second argument, "<Mine>".
  ctx.translate = [](const std::string& key) {
    return key == "group.Members" ? std::string("<Members>") : key;
  };
  // A known key gives its text; an unknown one the fallback, escaped alike.
  EXPECT_EQ(outputOrError(set.render("page", Value{{"gs", {"Members", "<Mine>"}}}, ctx)),
            "&lt;Members&gt;|&lt;Mine&gt;|");
  EXPECT_NE(outputOrError(set.render("three", Value::object(), ctx))
                .find("T takes a key and an optional fallback"),
            std::string::npos);
}

// For a count of one, TN asks for the key with ".one" added and falls back to the plain key if
// that comes back unchanged: "said.one" is unknown, so 1 gives "1 <left>" from "said". Other
// counts, zero included, use the plain key. A %d in the text is replaced by the count, and counts
// given as text, such as "1" and "7", work like numbers.
TEST(Functions, CountedTextTakesTheFormForOneWhereTheTranslatorKnowsIt) {
  TemplateSet set;
  ASSERT_FALSE(set.addString(
      "page", "{% for n in ns %}{{ n }} {{ TN(\"posts\", n) }}, {{ TN(\"said\", n) }}|{% endfor %}"));
  ASSERT_FALSE(set.addString("one", "{{ TN(\"posts\") }}"));
  RenderContext ctx;
  ctx.translate = [](const std::string& key) {
    if (key == "posts") return std::string("posts");
    if (key == "posts.one") return std::string("post");
    if (key == "said") return std::string("%d <left>");
    return key;  // no form for one: "said.one" is unknown
  };
  Value data{{"ns", {0, 1, 2, "1", "7"}}};
  EXPECT_EQ(outputOrError(set.render("page", data, ctx)),
            "0 posts, 0 &lt;left&gt;|1 post, 1 &lt;left&gt;|2 posts, 2 &lt;left&gt;|"
            "1 post, 1 &lt;left&gt;|7 posts, 7 &lt;left&gt;|");
  EXPECT_NE(outputOrError(set.render("one", Value::object(), ctx)).find("TN takes a key and a count"),
            std::string::npos);
}

// Adding a name again replaces its template, but only if the new source is accepted. After two
// refused sources the page still prints "A1". It then prints "A2" without being added again, so an
// include uses the template its name stands for at render time.
TEST(TemplateSet, FailedAddKeepsTheSetAsItWas) {
  TemplateSet set;
  ASSERT_FALSE(set.addString("page", "A{% include \"part\" %}"));
  ASSERT_FALSE(set.addString("part", "1"));
  EXPECT_TRUE(set.addString("part", "{% if x %}"));
  // The tag itself is well formed; the source is refused for its place, within an HTML tag but
  // outside an attribute's quotes.
  EXPECT_TRUE(set.addString("part", "<a {{ x }}>"));
  EXPECT_EQ(outputOrError(set.render("page", Value::object())), "A1");
  ASSERT_FALSE(set.addString("part", "2"));
  EXPECT_EQ(outputOrError(set.render("page", Value::object())), "A2");
}

}  // namespace
}  // namespace nb::tmpl
