// Random and mutated templates must load or fail cleanly, and render or fail cleanly: never
// crash, hang or read out of bounds (run this under the sanitizer build too).
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "platform/tmpl/template.h"

namespace nb::tmpl {
namespace {

const std::vector<std::string>& fragments() {
  static const std::vector<std::string> kFragments = {
      "{{",          "}}",         "{%",         "%}",
      "{#",          "#}",         "-",          " ",
      "\n",          "if ",        "elif ",      "else",
      "endif",       "for ",       " in ",       "endfor",
      "set ",        "include ",   "\"t0\"",     "\"t1\"",
      "x",           "xs",         "loop.index", "obj.k",
      "[0]",         "[",          "]",          "(",
      ")",           "{",          "}",          ",",
      ":",           "|",          "length",     "default(",
      "join",        "range(",     "safe",       "json",
      "upper",       "truncate(",  "int",        "+",
      "*",           "/",          "%",          "~",
      "==",          "<",          "and",        "or",
      "not",         "is defined", "1",          "-1",
      "2.5",         "'s'",        "\"",         "'",
      "\\",          "<a href=\"", "<a href=",   "<p title='",
      "\">",         "'>",         ">",          "<",
      "</",          "<script>",   "</script>",  "<style>",
      "</style>",    "<!--",       "-->",        "<textarea>",
      "</textarea>", "onclick=\"", "style=\"",   "`",
      "${",          "/",          "//",         "/*",
      "*/",          "&#39;",      "&quot;",     "<!DOCTYPE html>",
      "<?x",         "srcdoc=\"",  "=",
  };
  return kFragments;
}

std::string randomTemplate(std::mt19937& rng) {
  std::uniform_int_distribution<size_t> pick(0, fragments().size() - 1);
  std::uniform_int_distribution<int> length(1, 40);
  std::string text;
  for (int i = length(rng); i > 0; --i) text += fragments()[pick(rng)];
  return text;
}

std::string mutate(std::string text, std::mt19937& rng) {
  std::uniform_int_distribution<int> edits(1, 4);
  for (int i = edits(rng); i > 0; --i) {
    std::uniform_int_distribution<size_t> at(0, text.size());
    size_t pos = at(rng);
    switch (rng() % 3) {
      case 0:
        text.insert(pos, 1, static_cast<char>(rng() % 256));
        break;
      case 1:
        if (pos < text.size()) text.erase(pos, 1 + rng() % 4);
        break;
      default:
        text.insert(pos, fragments()[rng() % fragments().size()]);
        break;
    }
  }
  return text;
}

const char* const kSeeds[] = {
    "<ul>{% for x in xs %}<li class=\"{{ x }}\">{{ loop.index }} {{ x | upper }}</li>"
    "{% else %}<li>none</li>{% endfor %}</ul>",
    "{% if obj.k == 'v' %}<a href=\"{{ x }}\" onclick=\"f('{{ x }}')\">{{ x }}</a>"
    "{% elif x %}<p style=\"color: {{ x }}\">{% else %}{% include \"t1\" %}{% endif %}",
    "<script>var a = {{ xs | json }}, b = '{{ x }}', c = `${ {{ x }} }`; // {{ x }}\n</script>"
    "<style>p { color: {{ x }} }</style><!-- {{ x }} --><textarea>{{ x }}</textarea>",
    "{% set y = [1, 2, {\"a\": x}] %}{{ y[2].a ~ (1 + 2 * 3) }}{{- range(3) | join(',') -}}",
};

void renderBoth(const TemplateSet& set, const Value& data) {
  for (const char* name : {"t0", "t1"}) {
    Result<std::string> page = set.render(name, data);
    if (page) {
      EXPECT_LE(page->size(), 1u << 16);
    }
  }
}

TEST(Fuzz, RandomAndMutatedTemplatesNeverCrash) {
  std::mt19937 rng(20240611);
  Value data = {{"x", "\"><script>alert(1)</script>"},
                {"xs", {"a", 1, nullptr, Value::array()}},
                {"obj", {{"k", "v"}}}};
  Limits limits;
  limits.max_loop_iterations = 10'000;
  limits.max_output_bytes = 1 << 16;
  int loaded = 0;
  for (int round = 0; round < 8000; ++round) {
    TemplateSet set;
    set.setLimits(limits);
    std::string first =
        round % 2 == 0 ? randomTemplate(rng) : mutate(kSeeds[rng() % std::size(kSeeds)], rng);
    std::string second = mutate(kSeeds[rng() % std::size(kSeeds)], rng);
    bool ok = !set.addString("t0", first);
    ok = !set.addString("t1", second) && ok;
    loaded += ok;
    renderBoth(set, data);
  }
  // The mutations should leave a fair share of templates valid, or the renderer goes untested.
  EXPECT_GT(loaded, 400);
}

}  // namespace
}  // namespace nb::tmpl
