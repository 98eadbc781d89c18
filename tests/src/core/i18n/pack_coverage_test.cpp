// Every translation key that a template, a page script or the install wizard names literally is
// present, with a text, in each shipped language pack.
#include <gtest/gtest.h>
#include <re2/re2.h>

#include <filesystem>
#include <cctype>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/base/json.h"

namespace nb::pack_coverage_test {
namespace {

namespace fs = std::filesystem;

const fs::path kSource = NB_SOURCE_DIR;
const std::vector<std::string> kPacks = {"en", "zh-cn"};
// A counted text's form for one is under its key + ".one".
const std::string kOne = ".one";

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Key → text of one JSON file; a broken file fails the test.
void mergeJSONFile(const fs::path& path, std::map<std::string, std::string>& into) {
  const Value object = Value::parse(readFile(path), nullptr, false);
  ASSERT_TRUE(object.is_object()) << path;
  for (const auto& [key, text] : object.items()) {
    ASSERT_TRUE(text.is_string()) << path << ": " << key;
    into.emplace(key, text.get<std::string>());
  }
}

// The site's dictionary of a pack: every .json file below it except the installer's bundle.
std::map<std::string, std::string> sitePack(const std::string& code) {
  std::map<std::string, std::string> pack;
  for (const auto& entry : fs::recursive_directory_iterator(kSource / "language" / code)) {
    const std::string name = entry.path().filename().string();
    if (!entry.is_regular_file() || entry.path().extension() != ".json" || name == "install.json") {
      continue;
    }
    mergeJSONFile(entry.path(), pack);
  }
  return pack;
}

std::map<std::string, std::string> installPack(const std::string& code) {
  std::map<std::string, std::string> pack;
  mergeJSONFile(kSource / "language" / code / "install.json", pack);
  return pack;
}

// "file: key" for every match of `pattern`'s first group in the files below `dir` with the
// extension `ext`.
std::set<std::string> keysIn(const fs::path& dir, const std::string& ext, const RE2& pattern,
                             std::map<std::string, std::string>& where) {
  std::set<std::string> keys;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    if (!entry.is_regular_file() || entry.path().extension() != ext) continue;
    const std::string text = readFile(entry.path());
    re2::StringPiece input(text);
    std::string key;
    while (RE2::FindAndConsume(&input, pattern, &key)) {
      keys.insert(key);
      where.emplace(key, fs::relative(entry.path(), kSource).string());
    }
  }
  return keys;
}

// Keys of `wanted` that the pack lacks or leaves empty, each with a file that names it.
std::vector<std::string> missing(const std::set<std::string>& wanted,
                                 const std::map<std::string, std::string>& pack,
                                 const std::map<std::string, std::string>& where) {
  std::vector<std::string> lacking;
  for (const std::string& key : wanted) {
    auto found = pack.find(key);
    if (found == pack.end() || found->second.empty()) lacking.push_back(where.at(key) + ": " + key);
  }
  return lacking;
}

TEST(PackCoverage, EveryKeyOfTheTemplatesAndPageScriptsIsInEachPack) {
  std::map<std::string, std::string> where;
  // T("key"), T('key'), T("key", fallback) and "key" | T; a key built with ~ is not literal.
  const RE2 call(R"re(\bT\(\s*["']([^"'~]+)["']\s*[,)])re");
  const RE2 filter(R"re(["']([^"'~]+)["']\s*\|\s*T\b)re");
  std::set<std::string> keys = keysIn(kSource / "template", ".html", call, where);
  keys.merge(keysIn(kSource / "template", ".html", filter, where));
  // Page scripts read the "js." texts the page hands them; a literal followed by + is a prefix.
  const RE2 script(R"re("(js\.[A-Za-z0-9_.]+)"\s*[^\s+])re");
  keys.merge(keysIn(kSource / "static" / "js", ".js", script, where));
  ASSERT_GT(keys.size(), 100u) << "the key patterns no longer match the templates";

  for (const std::string& code : kPacks) {
    EXPECT_EQ(missing(keys, sitePack(code), where), std::vector<std::string>{})
        << "keys missing from language/" << code;
  }
}

// A number written in front of a text is a counted text: the template writes it with TN, which
// takes the pack's form for one, and never fills a "%d" itself.
TEST(PackCoverage, CountedTextsOfTheTemplatesUseThePacksFormForOne) {
  const RE2 value_then_text(R"re(\{\{-?\s*([^{}]*?)\s*-?\}\}[ \t]*\{\{-?\s*T\(\s*["']([^"']+)["'])re");
  const RE2 filled_text(R"re(T\(\s*["']([^"']+)["']\s*\)\s*\|\s*replace\(\s*["']%d)re");
  std::vector<std::string> faults;
  for (const auto& entry : fs::recursive_directory_iterator(kSource / "template")) {
    if (!entry.is_regular_file() || entry.path().extension() != ".html") continue;
    const std::string text = readFile(entry.path());
    const std::string file = fs::relative(entry.path(), kSource).string();
    re2::StringPiece input(text);
    std::string value, key;
    while (RE2::FindAndConsume(&input, value_then_text, &value, &key)) {
      if (!value.starts_with("T(") && !value.starts_with("TN(")) faults.push_back(file + ": " + key);
    }
    input = text;
    while (RE2::FindAndConsume(&input, filled_text, &key)) faults.push_back(file + ": " + key);
  }
  EXPECT_EQ(faults, std::vector<std::string>{});
}

// Every counted text (TN in the templates, NBText.tn in the page scripts, TLangCount in the
// server) has its form for one in each pack: a pack without it would fall back to another
// language's. English texts do not dodge the choice with "(s)".
TEST(PackCoverage, EveryCountedTextHasItsFormForOneInEachPack) {
  std::map<std::string, std::string> where;
  std::set<std::string> keys =
      keysIn(kSource / "template", ".html", RE2(R"re(\bTN\(\s*["']([^"']+)["'])re"), where);
  keys.merge(keysIn(kSource / "static" / "js", ".js", RE2(R"re(\btn\(\s*"([^"]+)")re"), where));
  keys.merge(keysIn(kSource / "src", ".cpp",
                    RE2(R"re(TLangCount\([^;]*?"([a-z_]+\.[A-Za-z0-9_.]+)")re"), where));
  ASSERT_GT(keys.size(), 15u) << "the key patterns no longer match the counted texts";
  std::set<std::string> one_keys;
  for (const std::string& key : keys) {
    one_keys.insert(key + kOne);
    where.emplace(key + kOne, where.at(key));
  }
  for (const std::string& code : kPacks) {
    EXPECT_EQ(missing(one_keys, sitePack(code), where), std::vector<std::string>{})
        << "forms for one missing from language/" << code;
  }

  const RE2 either_form(R"re([A-Za-z]\(s\))re");
  std::vector<std::string> dodged;
  for (const auto& [key, text] : sitePack("en")) {
    std::string rest = text;
    RE2::GlobalReplace(&rest, R"re(http\(s\))re", "");
    if (RE2::PartialMatch(rest, either_form)) dodged.push_back(key + ": " + text);
  }
  EXPECT_EQ(dodged, std::vector<std::string>{});
}

TEST(PackCoverage, EveryKeyOfTheInstallWizardIsInEachBundle) {
  std::map<std::string, std::string> where;
  const RE2 attribute(R"re(data-t="([^"]+)")re");
  const RE2 call(R"re(\bt\("([^"]+)"\))re");
  std::set<std::string> keys = keysIn(kSource / "install", ".html", attribute, where);
  keys.merge(keysIn(kSource / "install", ".html", call, where));
  ASSERT_GT(keys.size(), 20u) << "the key patterns no longer match the wizard";

  for (const std::string& code : kPacks) {
    EXPECT_EQ(missing(keys, installPack(code), where), std::vector<std::string>{})
        << "keys missing from language/" << code << "/install.json";
  }
}

// The texts the server answers in its own words are worded by the packs under
// "js.said.<text>" (figures as %d, names as %s); the page's scripts look them up.
const std::string kSaid = "js.said.";

std::map<std::string, std::string> saidEntries(const std::string& code) {
  std::map<std::string, std::string> said;
  for (const auto& [key, text] : sitePack(code)) {
    if (key.starts_with(kSaid)) said.emplace(key.substr(kSaid.size()), text);
  }
  return said;
}

// The %d and %s slots of a text, in order.
std::string slotsOf(const std::string& text) {
  static const RE2 slot("(%[ds])");
  std::string slots;
  re2::StringPiece input(text);
  std::string one;
  while (RE2::FindAndConsume(&input, slot, &one)) slots += one;
  return slots;
}

TEST(PackCoverage, ServerTextsAreWordedInEachPackWithTheirSlots) {
  const auto english = saidEntries("en");
  const auto chinese = saidEntries("zh-cn");
  ASSERT_GT(english.size(), 100u);
  std::vector<std::string> faults;
  for (const auto& [text, wording] : english) {
    // "<text>.one" words the text whose one figure is 1.
    const std::string server = text.ends_with(kOne) ? text.substr(0, text.size() - kOne.size()) : text;
    if (slotsOf(wording) != slotsOf(server)) faults.push_back("en slots: " + text);
    auto found = chinese.find(text);
    if (found == chinese.end()) faults.push_back("zh-cn lacks: " + text);
    // The Chinese pack keeps the server's words exactly.
    else if (found->second != server) faults.push_back("zh-cn differs: " + text);
  }
  for (const auto& [text, wording] : chinese) {
    if (!english.contains(text)) faults.push_back("en lacks: " + text);
  }
  EXPECT_EQ(faults, std::vector<std::string>{});
}

// A line of C++ without its trailing comment and with character literals blanked, so that only
// string literals hold quotes.
std::string codeOf(const std::string& line) {
  std::string code;
  bool in_string = false;
  for (size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (in_string) {
      code += c;
      if (c == '\\' && i + 1 < line.size()) code += line[++i];
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
      code += c;
    } else if (c == '/' && i + 1 < line.size() && line[i + 1] == '/') {
      break;
    } else if (c == '\'') {
      const size_t close = line.find('\'', i + (i + 1 < line.size() && line[i + 1] == '\\' ? 3 : 2));
      if (close == std::string::npos) break;
      i = close;
    } else {
      code += c;
    }
  }
  return code;
}

// The string literals of a source file that hold Han text, adjacent literals joined; log lines
// are left out.
std::vector<std::string> hanLiterals(const fs::path& path) {
  static const RE2 han(R"(\p{Han})");
  std::string code;
  std::istringstream lines(readFile(path));
  for (std::string line; std::getline(lines, line);) {
    if (line.find("logf(") == std::string::npos) code += codeOf(line) + "\n";
  }
  std::vector<std::string> found;
  std::string literal;
  bool joining = false;
  for (size_t i = 0; i < code.size(); ++i) {
    if (code[i] == '"') {
      size_t end = i + 1;
      std::string text;
      for (; end < code.size() && code[end] != '"'; ++end) {
        if (code[end] == '\\') ++end;
        text += code[end];
      }
      literal = joining ? literal + text : text;
      joining = true;
      i = end;
    } else if (joining && !std::isspace(static_cast<unsigned char>(code[i]))) {
      if (RE2::PartialMatch(literal, han)) found.push_back(literal);
      joining = false;
    }
  }
  return found;
}

// The wording shapes of a pack's "js.said." entries with fmt's "{}" for each slot.
std::set<std::string> shapesOf(const std::map<std::string, std::string>& said) {
  std::set<std::string> shapes;
  for (const auto& entry : said) {
    std::string shape = entry.first;
    RE2::GlobalReplace(&shape, "%[ds]", "{}");
    shapes.insert(shape);
  }
  return shapes;
}

// A piece of a server text is worded when it holds no Han text or a shape of the pack fits it:
// figures count as slots, as the page scripts read them, and a "{}" of the source may stand for
// any text that the shape spells out.
bool worded(std::string text, const std::set<std::string>& shapes) {
  static const RE2 han(R"(\p{Han})");
  if (!RE2::PartialMatch(text, han)) return true;
  while (!text.empty() && (text.back() == ' ' || text.back() == ':')) text.pop_back();
  for (const std::string mark : {"：", "，"}) {
    if (text.ends_with(mark)) text.resize(text.size() - mark.size());
    if (text.starts_with(mark)) text = text.substr(mark.size());
  }
  RE2::GlobalReplace(&text, R"(\d+(?:\.\d+)*)", "{}");
  if (shapes.contains(text)) return true;
  if (text.find("{}") == std::string::npos) return false;
  std::string pattern;
  size_t from = 0;
  for (size_t at = text.find("{}"); at != std::string::npos; at = text.find("{}", from)) {
    pattern += RE2::QuoteMeta(text.substr(from, at - from)) + ".+";
    from = at + 2;
  }
  pattern += RE2::QuoteMeta(text.substr(from));
  const RE2 fits(pattern);
  for (const std::string& shape : shapes) {
    if (RE2::FullMatch(shape, fits)) return true;
  }
  return false;
}

// A text the packs word whole is worded; "<fixed text>: <detail>" is worded piece by piece.
bool literalWorded(const std::string& literal, const std::set<std::string>& shapes) {
  if (worded(literal, shapes)) return true;
  std::string head = literal;
  std::string detail;
  for (const std::string colon : {": ", "："}) {
    const size_t at = literal.find(colon);
    if (at == std::string::npos || at + colon.size() == literal.size()) continue;
    if (at < head.size()) {
      head = literal.substr(0, at);
      detail = literal.substr(at + colon.size());
    }
  }
  return worded(head, shapes) && worded(detail, shapes);
}

// Sources whose Han literals are not answers that a page shows, each for its reason.
const std::set<std::string> kNotAnswers = {
    // Rows the set-up and the start-up upgrade store, and their own failures, which go to the
    // log before the site serves.
    "src/core/schema",
    "src/server/startup.cpp",
    // Names: the product's, the sites a post can be sent to, the IP database's regions, a
    // pack's native name.
    "src/core/web/product.cpp",
    "src/distribution/registry.cpp",
    "src/ipgeo/geo.cpp",
    "src/ipgeo/geo_names.cpp",
    "src/core/i18n/packs.cpp",
    // The built-in feed-page descriptions: the pack's "page_desc." keys word them.
    "src/site/seo/page_desc.cpp",
    "src/admin/console/simple_pages.cpp",
    // The feed pool's site-fit advice: the console draws it from its own keys.
    "src/posts/scores/site_fit.cpp",
    // SQL, template authors' mistakes, the reset link written to a file for the operator.
    "src/core/session/session_table.cpp",
    "src/core/render/template_functions.cpp",
    "src/accounts/auth/reset_link_file.cpp",
    // The restart page and the finish step's failures carry their English beside their Chinese.
    "src/install/restart_page.cpp",
    "src/install/finish.cpp",
    // Texts for search engines that stay Chinese in every language: a tag page's description,
    // keywords and structured data.
    "src/site/browse/tag_page.cpp",
    "src/site/seo/json_ld.cpp",
    // The privacy mask's markup, which no shipped template calls.
    "src/core/web/privacy.cpp",
};

// Literals that are not answers wherever they stand: a notice's stored title (the packs word
// it as "notice.title.<title>"), a new member's stored name, the product's own name, and pieces
// that only join others (a storage operation's name goes before " 不支持").
const std::set<std::string> kNotAnswerLiterals = {
    "内容因违反社区公约被处理", "您的举报已驳回", "收到新评论", "用户", "岚栖书简(Vardle)",
    " 不支持", " 无 ETag"};

bool notAnAnswer(const std::string& source) {
  for (const std::string& prefix : kNotAnswers) {
    if (source == prefix || source.starts_with(prefix + "/")) return true;
  }
  return false;
}

// The install wizard shows its own answers and the password rules from its bundle.
bool wizardShows(const std::string& source) {
  return source.starts_with("src/install/") || source == "src/core/web/password.cpp" ||
         source == "src/core/db/db_handle.cpp";
}

std::map<std::string, std::string> installSaid(const std::string& code) {
  std::map<std::string, std::string> said;
  for (const auto& [key, text] : installPack(code)) {
    if (key.starts_with(kSaid)) said.emplace(key.substr(kSaid.size()), text);
  }
  return said;
}

// Every source folder of the server is read, sources and headers alike: a fixed text it answers
// with holds Han text, and each such text is worded by the packs (the wizard's by its bundle).
TEST(PackCoverage, EveryFixedTextTheServerAnswersIsWordedByThePacks) {
  const std::set<std::string> site = shapesOf(saidEntries("en"));
  const std::set<std::string> wizard = shapesOf(installSaid("en"));
  std::vector<std::string> unworded;
  size_t sources = 0;
  for (const auto& entry : fs::recursive_directory_iterator(kSource / "src")) {
    const fs::path ext = entry.path().extension();
    if (!entry.is_regular_file() || (ext != ".cpp" && ext != ".h")) continue;
    const std::string source = fs::relative(entry.path(), kSource).generic_string();
    if (notAnAnswer(source)) continue;
    ++sources;
    for (const std::string& literal : hanLiterals(entry.path())) {
      if (kNotAnswerLiterals.contains(literal)) continue;
      if (!source.starts_with("src/install/") && !literalWorded(literal, site)) {
        unworded.push_back(source + ": " + literal);
      }
      if (wizardShows(source) && !literalWorded(literal, wizard)) {
        unworded.push_back("install.json: " + source + ": " + literal);
      }
    }
  }
  ASSERT_GT(sources, 300u) << "the source folders were not found";
  EXPECT_EQ(unworded, std::vector<std::string>{});
}

// The lines of a template or a page script that show Han text of their own: comments and the
// pack keys they name ("js.said.<text>") are not shown as they stand.
std::vector<std::string> hanLinesOf(const fs::path& path) {
  static const RE2 han(R"(\p{Han})");
  std::string text = readFile(path);
  RE2::GlobalReplace(&text, R"re((?s)\{#.*?#\}|<!--.*?-->|/\*.*?\*/)re", "");
  RE2::GlobalReplace(&text, R"re((?m)^\s*//.*$)re", "");
  RE2::GlobalReplace(&text, R"re(["']js\.said\.[^"']*["'])re", "\"\"");
  std::vector<std::string> found;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (RE2::PartialMatch(line, han)) found.push_back(line);
  }
  return found;
}

// The templates and page scripts show no fixed text of their own: every text comes from the
// pack of the page's language.
TEST(PackCoverage, TemplatesAndPageScriptsShowOnlyThePacksTexts) {
  std::vector<std::string> unworded;
  size_t files = 0;
  for (const fs::path& dir : {kSource / "template", kSource / "static" / "js"}) {
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
      const fs::path ext = entry.path().extension();
      if (!entry.is_regular_file() || (ext != ".html" && ext != ".js")) continue;
      const std::string file = fs::relative(entry.path(), kSource).generic_string();
      ++files;
      for (const std::string& line : hanLinesOf(entry.path())) unworded.push_back(file + ": " + line);
    }
  }
  ASSERT_GT(files, 100u) << "the templates and page scripts were not found";
  EXPECT_EQ(unworded, std::vector<std::string>{});
}

// The wizard's bundles word the same server texts, the Chinese one in the server's own words.
TEST(PackCoverage, TheWizardsServerTextsAreWordedInEachBundle) {
  const auto english = installSaid("en");
  const auto chinese = installSaid("zh-cn");
  ASSERT_FALSE(english.empty());
  std::vector<std::string> faults;
  for (const auto& [text, wording] : english) {
    if (slotsOf(wording) != slotsOf(text)) faults.push_back("en slots: " + text);
    auto found = chinese.find(text);
    if (found == chinese.end() || found->second != text) faults.push_back("zh-cn: " + text);
  }
  if (chinese.size() != english.size()) faults.push_back("the bundles word different texts");
  EXPECT_EQ(faults, std::vector<std::string>{});
}

// Each kind of page gets the texts of its own scripts: a key that a console script
// (static/js/admin*.js) reads lives in a console file (admin*.json), one that a public script
// reads lives in another file.
TEST(PackCoverage, ScriptKeysLiveInTheFilesOfThePagesThatRunTheScripts) {
  std::map<std::string, std::string> file_of;
  for (const auto& entry : fs::directory_iterator(kSource / "language" / "en")) {
    const std::string name = entry.path().filename().string();
    if (entry.path().extension() != ".json" || name == "install.json") continue;
    std::map<std::string, std::string> keys;
    mergeJSONFile(entry.path(), keys);
    for (const auto& key : keys) file_of.emplace(key.first, name);
  }
  const RE2 literal(R"re("(js\.[A-Za-z0-9_.]*[A-Za-z0-9])")re");
  std::vector<std::string> misplaced;
  for (const auto& entry : fs::directory_iterator(kSource / "static" / "js")) {
    const std::string script = entry.path().filename().string();
    if (entry.path().extension() != ".js") continue;
    const std::string text = readFile(entry.path());
    re2::StringPiece input(text);
    std::string key;
    while (RE2::FindAndConsume(&input, literal, &key)) {
      auto found = file_of.find(key);
      if (found == file_of.end()) continue;  // a prefix or a missing key, the first test's case
      if (script.starts_with("admin") != found->second.starts_with("admin")) {
        misplaced.push_back(script + " reads " + key + " of " + found->second);
      }
    }
  }
  EXPECT_EQ(misplaced, std::vector<std::string>{});
}

}  // namespace
}  // namespace nb::pack_coverage_test
