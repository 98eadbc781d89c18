// Rendering a typical list page: a layout of header and footer includes around a list of 50
// topics, each written by an included item template.
#include <benchmark/benchmark.h>

#include <string>

#include "platform/base/log.h"
#include "platform/tmpl/template.h"

namespace {

using nb::Value;

// ThemeStyle is written inside a style element, so its value has to reach the page as CSS, which
// is why pageData passes it through trustedCSS.
constexpr const char* kHeader =
    "<!DOCTYPE html>\n<html lang=\"{{ HTMLLang }}\">\n<head>\n<meta charset=\"utf-8\">\n"
    "<title>{{ PageTitle }} - {{ SiteName }}</title>\n"
    "<meta name=\"description\" content=\"{{ SiteDescription }}\">\n"
    "<link rel=\"stylesheet\" href=\"{{ StaticDir }}/css/site.css?v={{ Version }}\">\n"
    "<style>:root { {{ ThemeStyle }} }</style>\n</head>\n<body class=\"{{ ThemeClass }}\">\n"
    "<nav>{% for item in NavItems %}<a href=\"{{ item.url }}\"{% if item.active %} "
    "class=\"active\"{% endif %}>{{ item.label }}</a>{% endfor %}</nav>\n";

// Reads t, the loop variable of the including page, so it renders only from inside that loop. The
// dash before the tags test strips the newline and indent ahead of it.
constexpr const char* kItem =
    "<li class=\"topic{% if t.sticky %} sticky{% endif %}\">\n"
    "  <a href=\"/t/{{ t.id }}\">{{ t.title }}</a>\n"
    "  <span class=\"meta\">{{ t.author | default(\"anon\") }} · {{ t.replies }} "
    "{{ T(\"topic.replies\") }}</span>\n"
    "  {%- if t.tags %}<span class=\"tags\">{% for tag in t.tags %}"
    "<a href=\"/tag/{{ tag | urlencode }}\">#{{ tag }}</a>{% endfor %}</span>{% endif %}\n"
    "</li>\n";

// I18nJS stands without quotes and so has to come out as a JavaScript object, while CSRF sits
// inside a string literal.
constexpr const char* kFooter =
    "<footer>&copy; {{ Year }} {{ SiteName }}</footer>\n"
    "<script>window.I18N = {{ I18nJS }}; var csrf = \"{{ CSRF }}\";</script>\n</body>\n</html>\n";

// The include names must match those registered in BM_RenderListPage. The item include is inside
// the loop, so one page performs 52 includes: 50 items, the header and the footer.
constexpr const char* kPage =
    "{% include \"bench/header.html\" %}<main>\n<h1>{{ PageTitle }}</h1>\n<ul>\n"
    "{% for t in Topics %}{% include \"bench/item.html\" %}{% endfor %}</ul>\n</main>\n"
    "{% include \"bench/footer.html\" %}";

// Values are chosen to send the templates down different branches. Titles hold characters that
// HTML must escape, the author is null when i is a multiple of 7 (8 of the 50 topics) so that the
// default filter has work, and only topics 0 and 1 are sticky.
Value pageData() {
  Value topics = Value::array();
  for (int i = 0; i < 50; ++i) {
    topics.push_back({{"id", 1000 + i},
                      {"title", "Topic number " + std::to_string(i) + " about <things> & more"},
                      {"author", i % 7 == 0 ? Value() : Value("member" + std::to_string(i))},
                      {"replies", i * 3},
                      {"sticky", i < 2},
                      {"tags", {"news", "c++"}}});
  }
  Value nav = Value::array();
  for (const char* label : {"Home", "Latest", "Tags", "Members"}) {
    // No entry is active, so the header tests the flag four times and never writes the class.
    nav.push_back({{"url", std::string("/") + label}, {"label", label}, {"active", false}});
  }
  // The keys are the names the header, page and footer look up; renaming one here means renaming
  // it in the template text too.
  return {{"HTMLLang", "en"},
          {"PageTitle", "Latest"},
          {"SiteName", "Forum"},
          {"SiteDescription", "A \"community\" forum"},
          {"StaticDir", "/static"},
          {"Version", "2.186.2"},
          {"ThemeStyle", nb::tmpl::trustedCSS("--ink: #123; --accent: #0aa; --bg: #fff")},
          {"ThemeClass", "theme-ink_teal"},
          {"NavItems", nav},
          {"Topics", topics},
          {"Year", 2026},
          {"I18nJS", {{"js.ok", "OK"}, {"js.cancel", "Cancel"}}},
          {"CSRF", "0123456789abcdef"}};
}

// Parsing the templates and building the data happen before the loop, so only rendering is timed.
void BM_RenderListPage(benchmark::State& state) {
  nb::tmpl::TemplateSet set;
  // The first entry spells out std::pair to give the list its element type; the plain braced
  // entries after it could not be deduced alone.
  for (auto [name, text] : {std::pair{"bench/header.html", kHeader},
                            {"bench/item.html", kItem},
                            {"bench/footer.html", kFooter},
                            {"bench/page.html", kPage}}) {
    if (nb::Error err = set.addString(name, text)) nb::fatalf("{}", err.message());
  }
  Value data = pageData();
  nb::tmpl::RenderContext ctx;
  // Answers each T call with a fixed word, which keeps the cost of a real catalogue look-up out of
  // the figure.
  ctx.translate = [](const std::string&) { return std::string("replies"); };
  size_t bytes = 0;
  for (auto _ : state) {
    // The page is created and destroyed within one iteration, so freeing its memory is timed as
    // well.
    nb::Result<std::string> page = set.render("bench/page.html", data, ctx);
    if (!page) nb::fatalf("{}", page.error().message());
    bytes = page->size();
    benchmark::DoNotOptimize(page);
  }
  // A plain counter, neither a rate nor a sum: it gives the size of the last page rendered. A
  // change in it between runs means the templates or data changed, and the times no longer
  // compare.
  state.counters["page_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_RenderListPage);

// A thread's comment list: 300 rows shaped like the page's (the comment's columns, its author's
// names and what the page adds), each written with its vote and reply buttons.
constexpr const char* kComments =
    "<ol>{%- for c in Comments %}\n"
    "<li class=\"comment depth-{{ c.depth }}{% if c.is_preferred %} is-preferred{% endif %}\" "
    "id=\"comment-{{ c.id }}\">\n<p class=\"comment-meta\"><a href=\"{{ profileURL(c.profile_slug) }}\">"
    "{{ c.author_name }}</a>{%- if c.is_op %} <span>{{ T(\"thread.op\") }}</span>{% endif %}"
    "{%- if c.is_mod %} <span>{{ T(\"thread.mod\") }}</span>{% endif %} · <time>"
    "{{ fmtUnix(c.created_at) }}</time></p>\n<div class=\"comment-body\">{{ safe(c.body_html) }}</div>\n"
    "<p data-my-vote=\"{{ c.my_vote | default(0) }}\"><button data-target-id=\"{{ c.id }}\" "
    "aria-pressed=\"{% if c.my_vote == 1 %}true{% else %}false{% endif %}\">{{ T(\"layout.vote_up\") }} "
    "<span>{{ c.score }}</span></button><button data-target-id=\"{{ c.id }}\" aria-pressed=\""
    "{% if c.my_vote == -1 %}true{% else %}false{% endif %}\">{{ T(\"layout.vote_down\") }}</button>"
    "{%- if LoggedIn %}<button data-reply=\"{{ c.id }}\" data-reply-author=\"{{ c.author_name }}\">"
    "{{ T(\"thread.reply\") }}</button>{%- endif %}<button data-target-id=\"{{ c.id }}\">"
    "{{ T(\"thread.report\") }}</button></p>\n</li>{%- endfor %}</ol>";

// Rows carry columns the template never reads, such as body, status and updated_at, so that each
// look-up searches an object as wide as a real row.
Value commentData() {
  Value comments = Value::array();
  for (int i = 0; i < 300; ++i) {
    const std::string n = std::to_string(i);
    // Every third row is top level with parent 0. Another row's parent is 4999 + i, the id of the
    // row before it: row 4 has id 5004 and parent 5003. The author mark appears on every tenth
    // row, 30 in all, and a vote of 0 sends both button tests to their false branch.
    comments.push_back({{"id", 5000 + i},
                        {"post_id", 2},
                        {"user_id", 100 + i},
                        {"parent_id", i % 3 == 0 ? 0 : 4999 + i},
                        {"body", "Comment " + n + " with **some** text that runs on for a while"},
                        {"body_html", "<p>Comment " + n + " with <strong>some</strong> text that "
                                      "runs on for a while, as comments do.</p>"},
                        {"status", 1},
                        {"score", i % 5},
                        {"created_at", 1'700'000'000 + i * 3600},
                        {"updated_at", 1'700'000'000 + i * 3600},
                        {"username", "member" + n},
                        {"display_name", "Member " + n},
                        {"profile_slug", "m" + n},
                        {"author_name", "Member " + n},
                        {"is_op", i % 10 == 0},
                        {"is_mod", false},
                        {"depth", i % 3 == 0 ? 1 : 2},
                        {"my_vote", 0}});
  }
  // With LoggedIn false, each row tests for the reply button but does not write it.
  return {{"Comments", comments}, {"LoggedIn", false}, {"PageTitle", "A thread"}};
}

void BM_RenderCommentList(benchmark::State& state) {
  nb::tmpl::TemplateSet set;
  if (nb::Error err = set.addString("bench/comments.html", kComments)) {
    nb::fatalf("{}", err.message());
  }
  const Value data = commentData();
  // Holds the two functions this template calls by name that the benchmark itself must supply; the
  // names have to match the calls in the template text.
  nb::tmpl::FuncTable funcs;
  // Turns the slug into a path, so m7 gives /profile/m7. A call without arguments would throw from
  // at().
  funcs["profileURL"] = [](const std::vector<Value>& args) -> nb::Result<Value> {
    return Value("/profile/" + args.at(0).get<std::string>());
  };
  // Writes the number of seconds unchanged, 1700003600 for row 1, so no date formatting is
  // measured.
  funcs["fmtUnix"] = [](const std::vector<Value>& args) -> nb::Result<Value> {
    return Value(std::to_string(args.at(0).get<int64_t>()));
  };
  nb::tmpl::RenderContext ctx;
  // The context keeps a pointer to the table, so the table must outlive every render in the loop.
  ctx.funcs = &funcs;
  // Returns the key itself. A page makes 930 such calls: three for each of the 300 rows and one
  // more for the 30 marked rows.
  ctx.translate = [](const std::string& key) { return key; };
  size_t bytes = 0;
  for (auto _ : state) {
    nb::Result<std::string> page = set.render("bench/comments.html", data, ctx);
    if (!page) nb::fatalf("{}", page.error().message());
    bytes = page->size();
    benchmark::DoNotOptimize(page);
  }
  state.counters["page_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_RenderCommentList);

}  // namespace
