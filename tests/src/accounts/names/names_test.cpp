// Display names and profile slugs: the rules as tables, allocation against a members table.
#include "accounts/names/names.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/i18n/i18n.h"
#include "core/schema/schema.h"
#include "core/web/name_skeleton.h"
#include "core/web/clock.h"
#include "core/web/text.h"
#include "platform/base/background_task.h"
#include "tests/support/test_db.h"

using namespace nb;

namespace {

std::string repeat(const std::string& piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

// The refusals are worded from the language packs of the source tree.
void loadLanguagePacks() { InitI18n(std::string(NB_SOURCE_DIR) + "/language", "en"); }

TEST(DisplayNameRules, Validation) {
  loadLanguagePacks();
  struct Case {
    std::string name;
    std::string message;
  } cases[] = {
      {"", "请填写昵称"},
      {"   ", "请填写昵称"},
      {"a", "昵称至少 2 个字符"},
      {" 张 ", "昵称至少 2 个字符"},
      {"ab", ""},
      {"张三", ""},
      {repeat("字", 64), ""},
      {repeat("x", 65), "昵称过长"},
      {"tab\there", ""},  // folded to one space
      {"line\nbreak", "昵称不能包含换行"},
      {"line\r\nbreak", "昵称不能包含换行"},
      {"a\u2028b", "昵称不能包含控制字符"},
      {"a  \u3000 ", "昵称至少 2 个字符"},  // "a" once its spaces fold
      {std::string("nul\0inside", 10), "昵称不能包含控制字符"},
      {"esc\x1b[1m", "昵称不能包含控制字符"},
      {"del\x7fname", "昵称不能包含控制字符"},
      // The character that draws nothing is named, or the member could not find it.
      {"\u3164\u3164", "昵称不能包含不可见字符：U+3164"},
      {"Mi\uFEFFra", "昵称不能包含不可见字符：U+FEFF"},
      {"Alice\u200BWalker", "昵称不能包含不可见字符：U+200B"},
      // Joiners stay where the script's letters need them, and only there.
      {"\u0639\u0644\u06CC\u200C\u0631\u0636\u0627", ""},  // علی‌رضا
      {"\u0DC1\u0DCA\u200D\u0DBB\u0DD3", ""},              // ශ්‍රී
      {"\u0639\u0644\u06CC\u200D\u0631\u0636\u0627", "昵称不能包含不可见字符：U+200D"},
      {"Ali\u200CReza", "昵称不能包含不可见字符：U+200C"},
      {"Mira \u2764\uFE0F", ""},
      // So does the joiner of an emoji sequence, with the selectors inside it.
      {"Mira \U0001F469\u200D\U0001F4BB", ""},             // Mira 👩‍💻
      {"\U0001F3F3\uFE0F\u200D\U0001F308", ""},           // 🏳️‍🌈
      {"Mira\u200D\U0001F469", "昵称不能包含不可见字符：U+200D"},
      // Malayalam's chillu written with a joiner after the virama at a word's end.
      {"\u0D05\u0D30\u0D4D\u200D\u0D1C\u0D41\u0D28\u0D4D\u200D", ""},  // അര്‍ജുന്‍
      {"\u0D37\u0D3E\u0D28\u0D4D\u200D \u0D15\u0D41\u0D2E\u0D3E\u0D30\u0D4D\u200D", ""},
      {"\u0D05\u0D30\u200D", "昵称不能包含不可见字符：U+200D"},        // no virama before it
      {"\u0915\u094D\u200D \u0915", "昵称不能包含不可见字符：U+200D"},  // not Malayalam
      // Bengali's ra-phala: the joiner keeps the ra whole before the virama.
      {"\u09B0\u200D\u09CD\u09AF", ""},                          // র‍্য
      {"\u09B0\u200D\u09CD", "昵称不能包含不可见字符：U+200D"},  // no letter after
      // A Persian non-joiner after a letter that joins nothing after it.
      {"\u0645\u062D\u0645\u062F\u200C\u062D\u0633\u06CC\u0646", ""},  // محمد‌حسین
      {"\u0645\u062D\u0645\u062F\u200C \u062D\u0633\u06CC\u0646", "昵称不能包含不可见字符：U+200C"},
      // The flags of England, Scotland and Wales are tag sequences; no other tag is kept.
      {"Fan \U0001F3F4\U000E0067\U000E0062\U000E0065\U000E006E\U000E0067\U000E007F", ""},
      {"Fan \U0001F3F4\U000E0067\U000E0062\U000E0073\U000E0063\U000E0074\U000E007F", ""},
      {"Fan \U0001F3F4\U000E0067\U000E0062\U000E0077\U000E006C\U000E0073\U000E007F", ""},
      {"Fan \U0001F3F4\U000E0075\U000E0073\U000E0074\U000E0078\U000E007F",
       "昵称不能包含不可见字符：U+E0075"},
      {"Fan \U0001F3F4\U000E0067\U000E0062\U000E0065\U000E006E\U000E0067",
       "昵称不能包含不可见字符：U+E0067"},  // no cancel tag
      {"Fan\U000E0067\U000E0062\U000E0065\U000E006E\U000E0067\U000E007F",
       "昵称不能包含不可见字符：U+E0067"},  // no flag
      {"Tie\u0302\u0301ng", ""},
      {"Z\u0301\u0302\u0303\u0304", "昵称中每个字符最多带 3 个附加符号"},
      {"  padded name  ", ""},
  };
  // A character that draws nothing is refused with its code among the words that name it.
  const std::string invisible = "昵称不能包含不可见字符：";
  for (const Case& c : cases) {
    const std::string said = validateDisplayName(c.name);
    if (c.message.starts_with(invisible + "U+")) {
      EXPECT_TRUE(said.starts_with(invisible)) << c.name << ": " << said;
      EXPECT_NE(said.find(c.message.substr(invisible.size())), std::string::npos)
          << c.name << ": " << said;
    } else {
      EXPECT_EQ(said, c.message) << c.name;
    }
  }
}

// An invisible character is named in words, with what to do: take it out, or, for the
// zero-width space a Khmer keyboard types between words, a space (a user name: an underscore).
TEST(DisplayNameRules, InvisibleCharactersAreNamedInWordsWithWhatToDo) {
  loadLanguagePacks();
  const std::string khmer = "\u179F\u17BB\u1781\u200B\u178A\u17B6\u179A\u17B6";  // សុខ​ដារា
  const struct {
    std::string name;
    char32_t c;
    std::string en, zh;
  } cases[] = {
      {"Alice\u200BWalker", 0x200B,
       "A display name cannot contain invisible characters; this one holds a zero-width space "
       "(U+200B), an invisible space. Readers cannot see it, so please remove it.",
       "昵称不能包含不可见字符：此昵称含有零宽空格（U+200B，不可见的空格）。读者看不到它，请删除它。"},
      {khmer, 0x200B,
       "A display name cannot contain invisible characters; this one holds a zero-width space "
       "(U+200B), an invisible space. Khmer keyboards type it between words; please put a space "
       "there instead.",
       "昵称不能包含不可见字符：此昵称含有零宽空格（U+200B，不可见的空格）。高棉文键盘在词与词之间输入它，"
       "请在那里改用空格。"},
      {"Mira\u200D\U0001F469", 0x200D,
       "A display name cannot contain invisible characters; this one holds a zero-width joiner "
       "(U+200D), an invisible character that joins letters. Readers cannot see it, so please "
       "remove it.",
       "昵称不能包含不可见字符：此昵称含有零宽连接符（U+200D，使字母相连的不可见字符）。读者看不到它，请删除它。"},
      {"\u3164\u3164", 0x3164,
       "A display name cannot contain invisible characters; this one holds a Hangul filler "
       "(U+3164), which draws as blank. Readers cannot see it, so please remove it.",
       "昵称不能包含不可见字符：此昵称含有韩文填充符（U+3164，显示为空白）。读者看不到它，请删除它。"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(invisibleDisplayNameRefusal("en", c.name, c.c), c.en) << c.name;
    EXPECT_EQ(invisibleDisplayNameRefusal("zh-cn", c.name, c.c), c.zh) << c.name;
  }
  // Every kind the checks refuse has its own words; what is not invisible has none.
  const struct {
    char32_t c;
    const char* en;
  } kinds[] = {
      {0x00AD, "a soft hyphen (U+00AD), which only shows where a line breaks"},
      {0x061C, "an Arabic letter mark (U+061C), an invisible direction mark"},
      {0x2060, "a word joiner (U+2060), an invisible character"},
      {0xFEFF, "a zero-width no-break space or byte order mark (U+FEFF), an invisible character"},
      {0x2800, "a blank Braille pattern (U+2800), which draws as blank"},
      {0xE0067, "a tag character (U+E0067), an invisible character"},
      {0x1D173, "an invisible formatting character (U+1D173)"},
      {U'a', ""},
      {0x0301, ""},
  };
  for (const auto& k : kinds) EXPECT_EQ(invisibleCharacterWords("en", k.c), k.en) << k.en;
  EXPECT_EQ(invisibleCharacterAdvice("en", NameField::kUsername, khmer, 0x200B),
            "Khmer keyboards type it between words; please put an underscore there instead.");
  EXPECT_EQ(invisibleCharacterAdvice("en", NameField::kUsername, "ab\u200Bcd", 0x200B),
            "Readers cannot see it, so please remove it.");
}

// Two names that read the same are told apart in the words of what differs.
TEST(DisplayNameRules, ANameThatReadsTheSameIsToldWhatDiffers) {
  loadLanguagePacks();
  const struct {
    const char* name;
    const char* held;
    const char* en;
    const char* zh;
  } cases[] = {
      {"Jos\u00E9 D\u00EDaz", "Jose Diaz", "accents", "重音"},
      {"JOSE DIAZ", "Jose Diaz", "letter case", "大小写"},
      {"JOS\u00C9 d\u00CDAZ", "Jose Diaz", "accents and letter case", "重音和大小写"},
      {"Team 1\uFE0F\u20E3", "Team 1", "a keycap or emoji style sign (as \u201C1\uFE0F\u20E3\u201D beside \u201C1\u201D)",
       "键帽或表情样式符号（如「1\uFE0F\u20E3」与「1」）"},
      {"Stra\u00DFe", "Strasse", "a letter written as other letters (\u201C\u00DF\u201D / \u201Css\u201D)",
       "一个字母的写法（\u201C\u00DF\u201D / \u201Css\u201D）"},
      {"STRASSE", "Stra\u00DFe",
       "letter case and a letter written as other letters (\u201C\u00DF\u201D / \u201Css\u201D)",
       "大小写和一个字母的写法（\u201C\u00DF\u201D / \u201Css\u201D）"},
      {"Ana\u00A0Ruiz", "Ana Ruiz", "spaces", "空格"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(foldAccentsSpacesAndCase(c.name), foldAccentsSpacesAndCase(c.held)) << c.name;
    EXPECT_EQ(readsSameCause("en", c.name, c.held), c.en) << c.name;
    EXPECT_EQ(readsSameCause("zh-cn", c.name, c.held), c.zh) << c.name;
  }
}

TEST(NameKeys, FoldSpaceRunsLeavesOneAsciiSpaceBetweenWords) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"Alice Walker", "Alice Walker"},
      {"Alice  Walker", "Alice Walker"},
      {"Alice   Walker", "Alice Walker"},
      {"Alice\tWalker", "Alice Walker"},
      {"Alice\u00A0Walker", "Alice Walker"},                   // no-break space
      {"Alice\u2002Walker", "Alice Walker"},                   // en space
      {"Alice \u3000\u202F\u205F Walker", "Alice Walker"},     // ideographic, narrow, maths
      {"\u1680Alice\u2009 Walker\u00A0", "Alice Walker"},
      {"  张 三  ", "张 三"},
      {"\u3000\u3000", ""},
      {"", ""},
      // Line breaks stay for the checks that refuse them; spaces beside them still fold.
      {"line  \nbreak", "line \nbreak"},
      {"a\u2028b", "a\u2028b"},
      // Characters that draw nothing are not white space: their own check refuses them.
      {"Alice\u200BWalker", "Alice\u200BWalker"},
      {"Alice \xff  Walker", "Alice \xff Walker"},  // invalid bytes are kept
  };
  for (const auto& c : cases) EXPECT_EQ(foldSpaceRuns(c.in), c.out) << c.in;
}

TEST(DisplayNameRules, EveryRunOfSpacesIsStoredAsOneSpace) {
  const struct {
    const char* wish;
    const char* stored;
  } cases[] = {
      {"Alice  Walker", "Alice Walker"},
      {" Alice \u00A0\u2002 Walker\t", "Alice Walker"},
      {"小\u3000明", "小 明"},
      {"Alice Walker", "Alice Walker"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(normalizeDisplayName(c.wish), c.stored) << c.wish;
    EXPECT_EQ(autoDisplayName(c.wish), c.stored) << c.wish;
    EXPECT_EQ(nameSkeleton(c.wish), nameSkeleton(c.stored)) << c.wish;
  }
  // Cut to 64 characters, a name does not end in the space that was in the middle.
  EXPECT_EQ(autoDisplayName(repeat("x", 63) + "  y"), repeat("x", 63));
}

// A mark that only decorates a letter (any mark on a Latin, Greek or Cyrillic one, a combining
// diacritic on any) does not make a name another: not even the marks newer than the database's
// collation, which would tell them apart.
TEST(NameKeys, DecoratingMarksAreLeftOutAndScriptsKeepTheirSigns) {
  const char* const newer_marks[] = {"\u035C", "\u1AB0", "\u1AB5", "\u1ABB", "\u1DCA",
                                     "\u1DD3", "\u1DE7", "\u1DF9", "\u1DFE", "\uFE26"};
  for (const char* base : {"admin", "alice", "bob", "\u03B1\u03B2\u03B3", "\u0431\u043E\u0431"}) {
    for (const char* mark : newer_marks) {
      EXPECT_EQ(nameSkeleton(std::string(base) + mark), nameSkeleton(base)) << base << mark;
    }
    EXPECT_EQ(nameSkeleton(std::string(base) + "\u0301\u1DCA"), nameSkeleton(base)) << base;
  }
  // A diacritic of the combining blocks decorates whatever it follows.
  for (const char* name : {"张三", "김민", "राहुल", "தமிழ்"}) {
    EXPECT_EQ(nameSkeleton(std::string(name) + "\u1DCA"), nameSkeleton(name)) << name;
    EXPECT_EQ(nameSkeleton(std::string(name) + "\u0301\uFE26"), nameSkeleton(name)) << name;
  }
  EXPECT_EQ(nameSkeleton("Jos\u00E9"), nameSkeleton("Jose"));
  EXPECT_EQ(nameSkeleton("Vi\u1EC7t"), nameSkeleton("Viet"));
  // Vowel signs, viramas and voicing marks make other letters: the names stay apart.
  const std::pair<const char*, const char*> apart[] = {
      {"राहुल", "रहल"},
      {"राहुल", "राहल"},
      {"सुब्रमण्यम", "सबरमणयम"},
      {"தமிழ்", "தமிழ"},
      {"বাংলা", "বংল"},
      {"\u304C\u304F", "\u304B\u304F"},  // がく, かく
      {"\u30AC\u30AF", "\u30AB\u30AF"},  // ガク, カク
  };
  for (const auto& [a, b] : apart) EXPECT_NE(nameSkeleton(a), nameSkeleton(b)) << a << " " << b;
  EXPECT_EQ(nameSkeleton("राहुल"), nameSkeleton("राहुल"));
}

// Spelt with or without the joiner its script may take, a name reads the same.
TEST(NameKeys, JoinersAreLeftOut) {
  const std::pair<const char*, const char*> same[] = {
      {"\u0639\u0644\u06CC\u200C\u0631\u0636\u0627", "\u0639\u0644\u06CC\u0631\u0636\u0627"},
      {"\u0DC1\u0DCA\u200D\u0DBB\u0DD3", "\u0DC1\u0DCA\u0DBB\u0DD3"},
      {"\u0915\u094D\u200D\u0937", "\u0915\u094D\u0937"},
      {"Mira \U0001F469\u200D\U0001F4BB", "Mira \U0001F469\U0001F4BB"},
      {"\U0001F3F3\uFE0F\u200D\U0001F308", "\U0001F3F3\uFE0F\U0001F308"},
      {"\u0D05\u0D30\u0D4D\u200D\u0D1C\u0D41\u0D28\u0D4D\u200D",
       "\u0D05\u0D30\u0D4D\u0D1C\u0D41\u0D28\u0D4D"},
      {"\u09B0\u200D\u09CD\u09AF", "\u09B0\u09CD\u09AF"},
      {"\u0645\u062D\u0645\u062F\u200C\u062D\u0633\u06CC\u0646",
       "\u0645\u062D\u0645\u062F\u062D\u0633\u06CC\u0646"},
  };
  for (const auto& [joined, plain] : same) {
    EXPECT_EQ(nameSkeleton(joined), nameSkeleton(plain)) << joined;
    EXPECT_EQ(misleadingMix(joined), NameMix::kNone) << joined;
  }
}

TEST(DisplayNameRules, AutoAndAuthorNames) {
  EXPECT_EQ(autoDisplayName("  alice "), "alice");
  EXPECT_EQ(autoDisplayName(" "), "用户");
  EXPECT_EQ(autoDisplayName(repeat("é", 70)), repeat("é", 64));

  EXPECT_EQ(authorDisplayName(" Alice ", "alice"), "Alice");
  EXPECT_EQ(authorDisplayName("  ", " bob "), "bob");
  EXPECT_EQ(authorDisplayName(nullptr, "carol"), "carol");

  Rows rows = {{{"display_name", ""}, {"username", "dave"}, {"profile_slug", " Dave_1 "}},
               {{"display_name", "Erin"}, {"username", "erin"}},
               nullptr};
  decorateAuthorDisplay(rows);
  EXPECT_EQ(rows[0]["author_name"], "dave");
  EXPECT_EQ(rows[0]["profile_slug"], "dave_1");
  EXPECT_EQ(rows[1]["author_name"], "Erin");
  EXPECT_FALSE(rows[1].contains("profile_slug"));
  EXPECT_TRUE(rows[2].is_null());
}

TEST(ProfileSlugRules, Validation) {
  struct Case {
    std::string slug;
    std::string message;
    bool valid;
  } cases[] = {
      {"", "请填写主页短码", false},
      {"a", "主页短码须 2–24 位字母、数字或下划线", false},
      {repeat("a", 25), "主页短码须 2–24 位字母、数字或下划线", false},
      {"ab-c", "主页短码仅可由字母、数字、下划线组成", false},
      {"张三", "主页短码仅可由字母、数字、下划线组成", false},  // 6 bytes, not a-z
      {"Admin", "该短码为系统保留名称，请换一个", false},
      {" brennwick ", "该短码为系统保留名称，请换一个", false},
      {"u_0a1b2c3d", "", true},
      {" Alice_99 ", "", true},
      {repeat("z", 24), "", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(validateProfileSlug(c.slug), c.message) << c.slug;
    EXPECT_EQ(validProfileSlug(c.slug), c.valid) << c.slug;
  }
  EXPECT_EQ(normalizeProfileSlug("  MiXeD "), "mixed");
}

TEST(ProfileSlugRules, RandomSlugsHaveTheirForm) {
  for (int i = 0; i < 5; ++i) {
    std::string slug = newRandomProfileSlug();
    EXPECT_TRUE(validProfileSlug(slug)) << slug;
    EXPECT_EQ(slug.rfind("u_", 0), 0u);
    EXPECT_EQ(slug.size(), 10u);
  }
  setProfileSlugRandomForTesting([](size_t) -> Result<std::string> { return Error("no entropy"); });
  setClockForTesting([] { return int64_t{0x01020304}; });
  EXPECT_EQ(newRandomProfileSlug(), "u_01020304");
  setProfileSlugRandomForTesting(nullptr);
  setClockForTesting(nullptr);
}

// Names in one script, or in the scripts one language writes together, pass; a name that slips
// a letter of another script in among Latin ones does not.
TEST(LookalikeNames, MixedScriptsAreRefusedWithoutLookingFurther) {
  SetDBForTesting(nullptr);
  const std::pair<std::string, bool> cases[] = {
      {"Alice", false},         {"\u0410lice", true},  // Cyrillic А
      {"Al\u0456ce", true},                            // Cyrillic і
      {"\u03A9mega", true},                            // Greek Ω
      {"张伟", false},          {"José García", false}, {"Zoë", false},       {"Иван", false},
      {"山田太郎 Taro", false}, {"user_42", false},     {"Mary Jane", false}, {"राहुल", false},
      {"Ra\u093Ehul", true},  // a Devanagari vowel sign on a Latin letter
  };
  for (const auto& [name, mixed] : cases) {
    for (NameField field : {NameField::kUsername, NameField::kDisplayName}) {
      EXPECT_EQ(lookalikeNameFault(field, name, 0),
                mixed ? LookalikeFault::kMixedScripts : LookalikeFault::kNone)
          << name;
    }
  }
  // Full-width and ASCII digits together, as a Chinese input method types them; one kind alone
  // passes, and a name that also mixes scripts is refused for its scripts.
  const std::pair<std::string, LookalikeFault> digit_cases[] = {
      {"小明２０24", LookalikeFault::kMixedDigits},
      {"Bob\uFF11 2", LookalikeFault::kMixedDigits},
      {"小明２０２４", LookalikeFault::kNone},
      {"小明2024", LookalikeFault::kNone},
      {"\u0410lice２0", LookalikeFault::kMixedScripts},
  };
  for (const auto& [name, fault] : digit_cases) {
    EXPECT_EQ(lookalikeNameFault(NameField::kDisplayName, name, 0), fault) << name;
  }
  EXPECT_EQ(lookalikeRefusalKey(NameField::kUsername, LookalikeFault::kMixedDigits),
            "names.username_mixed_digits");
  EXPECT_EQ(lookalikeRefusalKey(NameField::kDisplayName, LookalikeFault::kMixedDigits),
            "names.display_name_mixed_digits");
  EXPECT_EQ(lookalikeRefusalKey(NameField::kUsername, LookalikeFault::kMixedScripts),
            "names.username_mixed_scripts");
  EXPECT_EQ(lookalikeRefusalKey(NameField::kDisplayName, LookalikeFault::kLookalike),
            "names.display_name_lookalike");
  EXPECT_EQ(lookalikeRefusalKey(NameField::kDisplayName, LookalikeFault::kNone), "");
}

TEST(NameLookups, WithoutDatabaseEverythingIsFree) {
  SetDBForTesting(nullptr);
  EXPECT_FALSE(displayNameTaken("anyone", 0));
  EXPECT_FALSE(profileSlugTaken("anyone", 0));
  EXPECT_EQ(allocateUniqueDisplayName("", 0), "用户");
  EXPECT_EQ(allocateUniqueProfileSlug("Wanted", 0), "wanted");
}

class NameAllocationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(db_.ready());
    ASSERT_FALSE(db_.Exec(
        "CREATE TABLE nb_users (id INT AUTO_INCREMENT PRIMARY KEY, username VARCHAR(64) NOT NULL,"
        " display_name VARCHAR(64) COLLATE utf8mb4_uca1400_ai_ci NOT NULL DEFAULT '',"
        " profile_slug VARCHAR(32) NOT NULL DEFAULT '', username_skeleton VARCHAR(255) NULL,"
        " display_name_skeleton VARCHAR(255) COLLATE utf8mb4_uca1400_ai_ci NULL,"
        " created_at INT NOT NULL DEFAULT 0, display_name_changed_at INT NOT NULL DEFAULT 0,"
        " UNIQUE KEY uk_username (username), UNIQUE KEY uk_display_name (display_name),"
        " UNIQUE KEY uk_profile_slug (profile_slug), KEY idx_username_skeleton (username_skeleton),"
        " KEY idx_display_name_skeleton (display_name_skeleton)) DEFAULT CHARSET=utf8mb4"
        " COLLATE=utf8mb4_unicode_ci"));
    ASSERT_FALSE(db_.Exec(
        "CREATE TABLE nb_name_claims (field VARCHAR(16) NOT NULL,"
        " skeleton VARCHAR(255) COLLATE utf8mb4_uca1400_ai_ci NOT NULL,"
        " user_id INT NOT NULL, first_holder TINYINT NOT NULL DEFAULT 0,"
        " PRIMARY KEY (field, skeleton, user_id)) DEFAULT CHARSET=utf8mb4"));
    ASSERT_FALSE(
        db_.Exec("CREATE TABLE nb_settings (k VARCHAR(64) NOT NULL PRIMARY KEY,"
                 " v TEXT NOT NULL) DEFAULT CHARSET=utf8mb4"));
    ASSERT_FALSE(db_.Init("nb_"));
  }
  void TearDown() override {
    setProfileSlugRandomForTesting(nullptr);
    setClockForTesting(nullptr);
  }

  int64_t addUser(const std::string& username, const std::string& display_name,
                  const std::string& slug) {
    Result<int64_t> id = DB()->InsertPrepared(
        "INSERT INTO nb_users (username, display_name, profile_slug) VALUES (?,?,?)",
        {username, display_name, slug});
    EXPECT_TRUE(id.ok()) << id.error().message();
    return id.ok() ? *id : 0;
  }

  // The members of a release before look-alike keys: names only, keys left NULL.
  void addMembersWithoutKeys(int count) {
    ASSERT_FALSE(db_.Exec(
        "INSERT INTO nb_users (username, display_name, profile_slug, created_at) "
        "SELECT CONCAT('m', seq), CONCAT('Member ', seq), CONCAT('p', seq), seq FROM seq_1_to_" +
        std::to_string(count)));
  }

  int64_t count(const std::string& sql) {
    Result<Value> n = DB()->GetOnePrepared(sql);
    EXPECT_TRUE(n.ok());
    return n.ok() ? AsInt64(*n) : -1;
  }

  void rename(int64_t id, const std::string& display_name) {
    ASSERT_TRUE(DB()->UpdatePrepared("UPDATE nb_users SET display_name = ?, "
                                     "display_name_skeleton = NULL WHERE id = ?",
                                     {display_name, id})
                    .ok());
  }

  nb::testing::TestDatabase db_;
};

TEST_F(NameAllocationTest, DisplayNamesGetTheFirstFreeSuffix) {
  int64_t alice = addUser("alice", "Alice", "s1");
  addUser("alice2", "Alice-2", "s2");
  EXPECT_TRUE(displayNameTaken("Alice", 0));
  EXPECT_FALSE(displayNameTaken("Alice", alice));
  EXPECT_EQ(allocateUniqueDisplayName(" Alice ", 0), "Alice-3");
  EXPECT_EQ(allocateUniqueDisplayName("Alice", alice), "Alice");  // the member's own name

  const std::string long_name = repeat("名", 64);
  addUser("long", long_name, "s3");
  EXPECT_EQ(allocateUniqueDisplayName(long_name + "extra", 0), repeat("名", 62) + "-2");
  EXPECT_EQ(allocateUniqueDisplayName("   ", 0), "用户");
}

// Members added straight into the table, and a name changed with its key cleared, are found
// all the same: missing keys are filled before the look-up.
TEST_F(NameAllocationTest, NamesThatLookLikeAnotherMembersAreFound) {
  const int64_t papa = addUser("papa", "papa", "s1");
  const int64_t alice = addUser("alicel", "Alice", "s2");
  struct Case {
    NameField field;
    std::string name;
    int64_t exclude;
    LookalikeFault fault;
  };
  const Case cases[] = {
      {NameField::kUsername, "\u0440\u0430\u0440\u0430", 0, LookalikeFault::kLookalike},  // рара
      {NameField::kDisplayName, "\u0440\u0430\u0440\u0430", 0, LookalikeFault::kLookalike},
      {NameField::kDisplayName, "\u0440\u0430\u0440\u0430", papa, LookalikeFault::kNone},
      {NameField::kUsername, "alice1", 0, LookalikeFault::kLookalike},
      {NameField::kUsername, "alice1", alice, LookalikeFault::kNone},
      {NameField::kDisplayName, "Alice", alice, LookalikeFault::kNone},  // re-saved as it is
      {NameField::kDisplayName, "AIice", 0, LookalikeFault::kLookalike},  // capital i
      {NameField::kDisplayName, "\u0410lice", alice, LookalikeFault::kMixedScripts},
      {NameField::kUsername, "Alice", 0, LookalikeFault::kNone},  // only names of one kind meet
      {NameField::kDisplayName, "张伟", 0, LookalikeFault::kNone},
      {NameField::kDisplayName, "José García", 0, LookalikeFault::kNone},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(lookalikeNameFault(c.field, c.name, c.exclude), c.fault)
        << c.name << " excluding " << c.exclude;
  }
  ASSERT_TRUE(DB()->UpdatePrepared("UPDATE nb_users SET display_name = 'Bruno1', "
                                   "display_name_skeleton = NULL WHERE id = ?",
                                   {papa})
                  .ok());
  EXPECT_EQ(lookalikeNameFault(NameField::kDisplayName, "Brunol", 0), LookalikeFault::kLookalike);
  // The very same name is for the check that it is taken.
  EXPECT_EQ(lookalikeNameFault(NameField::kDisplayName, "Bruno1", 0), LookalikeFault::kNone);
  EXPECT_EQ(lookalikeNameFault(NameField::kDisplayName, "\u0440\u0430\u0440\u0430", 0),
            LookalikeFault::kNone);
}

// A user name with a decorating mark after its last letter is a look-alike of the plain one,
// and a display name that differs only in its spaces is the same name. Names an earlier rule
// keyed are keyed again once, and keep their spelling.
TEST_F(NameAllocationTest, MarksAndSpacesDoNotMakeANameAnother) {
  addUser("admin", "Ada", "s1");
  addUser("alice", "Alice Walker", "s2");
  addUser("bob", "Bob", "s3");
  for (const char* base : {"admin", "alice", "bob"}) {
    for (const char* mark : {"\u035C", "\u1AB0", "\u1AB5", "\u1ABB", "\u1DCA", "\u1DD3",
                             "\u1DE7", "\u1DF9", "\u1DFE", "\uFE26"}) {
      EXPECT_EQ(lookalikeNameFault(NameField::kUsername, std::string(base) + mark, 0),
                LookalikeFault::kLookalike)
          << base << mark;
    }
  }
  EXPECT_EQ(lookalikeNameFault(NameField::kUsername, "राहुल", 0), LookalikeFault::kNone);
  EXPECT_TRUE(displayNameTaken(normalizeDisplayName("Alice  Walker"), 0));
  EXPECT_TRUE(displayNameTaken(normalizeDisplayName("ALICE\u00A0\u2002WALKER"), 0));

  const int64_t carol = addUser("carol", "Carol  Jones", "s4");
  const int64_t dave = addUser("dave\u1DCA", "Dave", "s5");
  ASSERT_FALSE(db_.Exec("UPDATE nb_users SET display_name_skeleton = 'Carol  Jones' WHERE id = " +
                        std::to_string(carol)));
  ASSERT_FALSE(db_.Exec("UPDATE nb_users SET username_skeleton = username WHERE id = " +
                        std::to_string(dave)));
  ASSERT_TRUE(FillMissingNameSkeletons(*DB()));
  EXPECT_EQ(lookalikeNameFault(NameField::kDisplayName, "Carol Jones", 0),
            LookalikeFault::kLookalike);
  EXPECT_EQ(lookalikeNameFault(NameField::kDisplayName, "Carol Jones", carol),
            LookalikeFault::kNone);
  EXPECT_EQ(lookalikeNameFault(NameField::kUsername, "dave", 0), LookalikeFault::kLookalike);
  EXPECT_EQ(count("SELECT COUNT(*) FROM nb_users WHERE BINARY display_name = 'Carol  Jones'"), 1);
}

// While an older release's members still wait for their keys, a look works out and stores the
// missing keys itself, newest members first and a bounded number at a time; a name it cannot
// judge yet is pending. The look made under the name lock never keys anyone.
TEST_F(NameAllocationTest, MembersWithoutKeysAreKeyedOnTheSpotABoundedNumberAtATime) {
  addMembersWithoutKeys(5000);
  const int64_t papa = addUser("papa", "papa", "s_papa");
  const std::string rara = "\u0440\u0430\u0440\u0430";
  EXPECT_EQ(storedLookalikeFault(NameField::kUsername, rara, 0), LookalikeFault::kKeysPending);
  EXPECT_EQ(count("SELECT COUNT(*) FROM nb_users WHERE username_skeleton IS NULL"), 5001);
  EXPECT_EQ(lookalikeNameFault(NameField::kUsername, rara, 0), LookalikeFault::kLookalike);
  EXPECT_EQ(count("SELECT COUNT(*) FROM nb_users WHERE username_skeleton IS NULL"), 3001);

  // Member 1, the oldest, is reached by the third look.
  std::vector<LookalikeFault> looks;
  for (int i = 0; i < 4; ++i) {
    looks.push_back(lookalikeNameFault(NameField::kDisplayName, "Member l1", 0));
  }
  EXPECT_EQ(looks, (std::vector<LookalikeFault>{
                       LookalikeFault::kKeysPending, LookalikeFault::kKeysPending,
                       LookalikeFault::kLookalike, LookalikeFault::kLookalike}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM nb_users WHERE display_name_skeleton IS NULL"), 0);
  EXPECT_EQ(lookalikeNameFault(NameField::kDisplayName, "Member 1999", 0),
            LookalikeFault::kNone);  // the very same name is for the check that it is taken
  EXPECT_EQ(lookalikeNameFault(NameField::kDisplayName, "Member l999", 1999),
            LookalikeFault::kNone);

  // The fill keys the rest; a name whose key went missing again is keyed by the next look.
  ASSERT_TRUE(FillMissingNameSkeletons(*DB()));
  EXPECT_EQ(count("SELECT COUNT(*) FROM nb_users WHERE display_name_skeleton IS NULL "
                  "OR username_skeleton IS NULL"),
            0);
  rename(papa, "Bruno1");
  EXPECT_EQ(storedLookalikeFault(NameField::kDisplayName, "Brunol", 0),
            LookalikeFault::kKeysPending);
  EXPECT_EQ(lookalikeNameFault(NameField::kDisplayName, "Brunol", 0), LookalikeFault::kLookalike);
  EXPECT_EQ(count("SELECT COUNT(*) FROM nb_users WHERE display_name_skeleton IS NULL"), 0);
}

// The name lock is never waited on for long: a second taker is told to try again.
TEST(NameWriteLockTest, ASecondTakerIsToldToTryAgainInsteadOfWaiting) {
  const NameCheckCounts before = nameCheckCounts();
  {
    NameWriteLock first;
    ASSERT_TRUE(first.held());
    bool second_held = true;
    std::thread([&second_held] {
      NameWriteLock second;
      second_held = second.held();
    }).join();
    EXPECT_FALSE(second_held);
  }
  NameWriteLock after;
  EXPECT_TRUE(after.held());
  EXPECT_EQ(nameCheckCounts().lock_takes, before.lock_takes + 2);
}

TEST_F(NameAllocationTest, FillStopsWhenAskedAndGoesOnLater) {
  addMembersWithoutKeys(1200);
  int rounds = 0;
  EXPECT_FALSE(FillMissingNameSkeletons(*DB(), [&rounds] { return ++rounds <= 1; }));
  EXPECT_EQ(count("SELECT COUNT(*) FROM nb_users WHERE display_name_skeleton IS NULL"), 700);
  EXPECT_EQ(
      count("SELECT COUNT(*) FROM nb_users WHERE display_name_skeleton IS NULL AND id <= 500"), 0);
  ASSERT_TRUE(FillMissingNameSkeletons(*DB()));
  EXPECT_EQ(count("SELECT COUNT(*) FROM nb_users WHERE display_name_skeleton IS NULL"), 0);
}

// A start-up fill cut short by a database fault starts again by itself: the keys do not stay
// missing (and new members told to try again) until the next start.
TEST_F(NameAllocationTest, AFillCutShortByAFaultStartsAgain) {
  addMembersWithoutKeys(1200);
  ASSERT_FALSE(db_.Exec("RENAME TABLE nb_users TO nb_users_away"));
  std::unique_ptr<BackgroundTask> fill = StartNameSkeletonFill();
  std::this_thread::sleep_for(std::chrono::seconds(3));
  ASSERT_FALSE(db_.Exec("RENAME TABLE nb_users_away TO nb_users"));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (count("SELECT COUNT(*) FROM nb_users WHERE display_name_skeleton IS NULL") != 0 &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM nb_users WHERE display_name_skeleton IS NULL "
                  "OR username_skeleton IS NULL"),
            0);
}

// Look-alikes saved before they were refused keep their names, and the member who held the
// name first may leave it and take it back; nobody else gains from them.
TEST_F(NameAllocationTest, OlderLookalikesDoNotLockOutTheFirstHolder) {
  const int64_t alice = addUser("alice", "Alice", "s1");
  const int64_t cyrillic_a = addUser("alice_ru", "\u0410lice", "s2");
  const int64_t cyrillic_i = addUser("alice_ua", "Al\u0456ce", "s3");
  ASSERT_FALSE(
      db_.Exec("UPDATE nb_users SET created_at = id * 100, username_skeleton = NULL, "
               "display_name_skeleton = NULL"));
  ASSERT_TRUE(FillMissingNameSkeletons(*DB()));

  rename(alice, "Alice 2");
  EXPECT_EQ(lookalikeNameFault(NameField::kDisplayName, "Alice", alice), LookalikeFault::kNone);
  EXPECT_EQ(lookalikeNameFault(NameField::kDisplayName, "Alice", cyrillic_i),
            LookalikeFault::kLookalike);
  EXPECT_EQ(lookalikeNameFault(NameField::kDisplayName, "Alice", 0), LookalikeFault::kLookalike);
  const int64_t newcomer = addUser("newcomer", "Newcomer", "s4");
  EXPECT_EQ(lookalikeNameFault(NameField::kDisplayName, "Alice", newcomer),
            LookalikeFault::kLookalike);
  EXPECT_EQ(allocateUniqueDisplayName("Alice", alice), "Alice");

  // A look-alike taken after the refusal, while nobody held the name, is not set aside.
  rename(cyrillic_a, "Zed");
  rename(cyrillic_i, "Yan");
  rename(newcomer, "AIice");  // capital i
  EXPECT_EQ(lookalikeNameFault(NameField::kDisplayName, "Alice", alice),
            LookalikeFault::kLookalike);
}

// A site of the previous release: the older look-alikes already noted, the keys worked out by
// the older rule. The groups that keying by the current rule forms get their first holder, and
// a group noted before gains the members that now join it, so that each first holder can still
// leave his name and take it back.
TEST_F(NameAllocationTest, GroupsFormedByKeyingAgainKeepTheirFirstHolder) {
  const int64_t alice = addUser("alice", "Alice Walker", "s1");
  const int64_t doubled = addUser("alice2", "Alice  Walker", "s2");
  const int64_t bob = addUser("bob", "Bill Stone", "s3");
  const int64_t capital_i = addUser("bob2", "BiII Stone", "s4");
  const int64_t spaced = addUser("bob3", "Bill   Stone", "s5");
  ASSERT_FALSE(db_.Exec("UPDATE nb_users SET created_at = id * 100"));
  // The older rule kept runs of spaces: "Alice  Walker" stood apart from "Alice Walker".
  ASSERT_FALSE(
      db_.Exec("UPDATE nb_users SET username_skeleton = username, "
               "display_name_skeleton = display_name"));
  const std::string alice_key = nameSkeleton("Alice Walker");
  const std::string bob_key = nameSkeleton("Bill Stone");
  ASSERT_TRUE(DB()->UpdatePrepared("UPDATE nb_users SET display_name_skeleton = ? WHERE id = ?",
                                   {alice_key, alice})
                  .ok());
  ASSERT_TRUE(
      DB()->UpdatePrepared("UPDATE nb_users SET display_name_skeleton = ? WHERE id IN (?, ?)",
                           {bob_key, bob, capital_i})
          .ok());
  ASSERT_TRUE(DB()->InsertPrepared("INSERT INTO nb_name_claims VALUES ('display_name', ?, ?, 1), "
                                   "('display_name', ?, ?, 0)",
                                   {bob_key, bob, bob_key, capital_i})
                  .ok());
  ASSERT_FALSE(db_.Exec("INSERT INTO nb_settings VALUES ('name_lookalike_claims_v1', '1')"));

  ASSERT_TRUE(FillMissingNameSkeletons(*DB()));
  const auto first_holders = [this](const std::string& key) {
    Result<Rows> rows = DB()->GetAllPrepared(
        "SELECT user_id, first_holder FROM nb_name_claims WHERE field = 'display_name' AND "
        "skeleton = ? ORDER BY user_id",
        {key});
    std::vector<std::pair<int64_t, int64_t>> out;
    for (const Row& row : rows.ok() ? *rows : Rows{}) {
      out.emplace_back(AsInt64(Col(row, "user_id")), AsInt64(Col(row, "first_holder")));
    }
    return out;
  };
  EXPECT_EQ(first_holders(alice_key),
            (std::vector<std::pair<int64_t, int64_t>>{{alice, 1}, {doubled, 0}}));
  EXPECT_EQ(first_holders(bob_key),
            (std::vector<std::pair<int64_t, int64_t>>{{bob, 1}, {capital_i, 0}, {spaced, 0}}));

  rename(alice, "Someone Else");
  rename(bob, "Another One");
  ASSERT_TRUE(keyMembersWithoutKeys(NameField::kDisplayName));
  EXPECT_EQ(lookalikeNameFault(NameField::kDisplayName, "Alice Walker", alice),
            LookalikeFault::kNone);
  EXPECT_EQ(lookalikeNameFault(NameField::kDisplayName, "Bill Stone", bob), LookalikeFault::kNone);
  const int64_t newcomer = addUser("newcomer", "Newcomer", "s6");
  EXPECT_EQ(lookalikeNameFault(NameField::kDisplayName, "Alice Walker", newcomer),
            LookalikeFault::kLookalike);
  EXPECT_EQ(lookalikeNameFault(NameField::kDisplayName, "Bill Stone", newcomer),
            LookalikeFault::kLookalike);
}

// Taken in the words of the cause: the very same spelling; other accents, spaces or letter
// case; emoji the database weighs alike; or characters that only look like the other's. Other
// emoji, or other ideographs beyond the Basic Multilingual Plane, make another name.
TEST_F(NameAllocationTest, ATakenNameIsRefusedInTheWordsOfItsCause) {
  loadLanguagePacks();
  const int64_t jose = addUser("jose", "Jose Diaz", "s1");
  addUser("luna", "Luna Park", "s2");
  addUser("mira", "Mira \U0001F469\U0001F4BB", "s3");  // 👩💻 without the joiner
  addUser("cats", "Cats \U0001F431\U0001F436", "s4");  // 🐱🐶
  addUser("zoe", "Zo\u00EB \U0001F6A3", "s5");          // Zoë 🚣
  addUser("taro", "\U00020BB7\u7530 \u592A\u90CE", "s6");  // 𠮷田 太郎
  addUser("fan", "Fan \U0001F3F4\U000E0067\U000E0062\U000E0065\U000E006E\U000E0067\U000E007F",
          "s7");  // Fan 🏴 of England
  const std::string same = "api.s456", accents = "names.display_name_reads_same",
                    looks = "names.display_name_looks_same",
                    emoji = "names.display_name_emoji_same";
  const struct {
    std::string name, key;
  } cases[] = {
      {"Jose Diaz", same},
      {"Jos\u00E9 D\u00EDaz", accents},
      {"JOSE DIAZ", accents},
      {"JOS\u00C9 d\u00CDAZ", accents},
      {"\uFF2A\uFF4F\uFF53\uFF45 Diaz", looks},               // full-width letters
      {"\uFF2A\uFF2F\uFF33\uFF25 DIAZ", looks},               // and letter case
      {"\u216Cuna Park", looks},                                 // Ⅼ, roman numeral fifty
      {"\u216C\u0301una Park", looks},                          // with an accent too
      {"Mira \U0001F469\u200D\U0001F4BB", looks},               // a joiner
      {"Cats \U0001F469\u200D\U0001F4BB", ""},                  // 🐱🐶 against 👩‍💻
      {"ZOE \U0001F6A3", accents},
      {"Zoe \U0001F3CA", ""},                                    // 🏊
      {"\U000211FD\u7530 \u592A\u90CE", ""},                   // 𡈽田 太郎
      // The flags' tags weigh nothing in the database's comparison.
      {"Fan \U0001F3F4\U000E0067\U000E0062\U000E0073\U000E0063\U000E0074\U000E007F", emoji},
      {"Ana Ruiz", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(displayNameTakenKey(c.name, 0), c.key) << c.name;
  // Nor does the look-alike key take them for one.
  for (const char* name : {"Zoe \U0001F3CA", "\U000211FD\u7530 \u592A\u90CE",
                           "Cats \U0001F469\u200D\U0001F4BB"}) {
    EXPECT_EQ(lookalikeNameFault(NameField::kDisplayName, name, 0), LookalikeFault::kNone) << name;
  }
  EXPECT_EQ(displayNameTakenKey("Jose Diaz", jose), "");
  EXPECT_EQ(displayNameTakenKey("JOSE DIAZ", jose), "");

  // The member is told what differs.
  addUser("team", "Team 1", "s8");
  addUser("strasse", "Strasse", "s9");
  EXPECT_EQ(displayNameTakenRefusal("en", "Team 1\uFE0F\u20E3", 0),
            "That display name reads the same as an existing member's name: it differs from it "
            "only in a keycap or emoji style sign (as \u201C1\uFE0F\u20E3\u201D beside "
            "\u201C1\u201D). Please choose another.");
  EXPECT_EQ(displayNameTakenRefusal("zh-cn", "Stra\u00DFe", 0),
            "该昵称与一位已有会员的昵称读来相同：只有一个字母的写法（\u201C\u00DF\u201D / "
            "\u201Css\u201D）不同，请换一个");
  EXPECT_EQ(displayNameTakenRefusal("en", "Jose Diaz", 0),
            "That display name is already taken.");
  EXPECT_EQ(displayNameTakenRefusal("en", "Ana Ruiz", 0), "");
}

// Allocation picks a name nobody else's looks like, and gives up a name that mixes scripts.
TEST_F(NameAllocationTest, AllocationPassesOverLookalikes) {
  addUser("papa", "papa", "s1");
  // Allocation judges by the stored keys, which its callers fill first.
  ASSERT_TRUE(keyMembersWithoutKeys(NameField::kDisplayName));
  EXPECT_EQ(allocateUniqueDisplayName("\u0440\u0430\u0440\u0430", 0),
            "\u0440\u0430\u0440\u0430-2");
  EXPECT_EQ(allocateUniqueDisplayName("\u0410lice", 0), "用户");
  EXPECT_EQ(allocateUniqueDisplayName("Zoë", 0), "Zoë");
}

TEST_F(NameAllocationTest, DisplayNameFallsBackToTheClockWhenEverySuffixIsTaken) {
  addUser("b1", "Bob", "b_1");
  for (int n = 2; n <= 99; ++n) {
    addUser("b" + std::to_string(n), "Bob-" + std::to_string(n), "b_" + std::to_string(n));
  }
  setClockForTesting([] { return int64_t{1700000000}; });
  EXPECT_EQ(allocateUniqueDisplayName("Bob", 0), "Bob-1700000000");
  const std::string long_name = repeat("x", 64);
  EXPECT_EQ(utf8Length(allocateUniqueDisplayName(long_name, 0)), 64u);
}

TEST_F(NameAllocationTest, SlugsShareTheNameSpaceOfUserNames) {
  int64_t carol = addUser("carol", "Carol", "carol_page");
  EXPECT_TRUE(profileSlugTaken("carol_page", 0));
  EXPECT_FALSE(profileSlugTaken("carol_page", carol));
  EXPECT_TRUE(profileSlugTaken("carol", carol));  // a member's own user name is never a slug
  EXPECT_FALSE(profileSlugTaken("nobody_here", 0));

  EXPECT_EQ(allocateUniqueProfileSlug(" Fresh_Slug ", 0), "fresh_slug");
  EXPECT_EQ(allocateUniqueProfileSlug("carol_page", carol), "carol_page");
  // A taken, invalid or reserved wish gets a random slug, never a suffixed one.
  for (const char* wish : {"carol_page", "carol", "no-dash", "admin", ""}) {
    std::string slug = allocateUniqueProfileSlug(wish, 0);
    EXPECT_EQ(slug.rfind("u_", 0), 0u) << wish << " -> " << slug;
    EXPECT_EQ(slug.size(), 10u) << slug;
  }
}

TEST_F(NameAllocationTest, SlugFallsBackToTheClockWhenRandomSlugsAreTaken) {
  addUser("dave", "Dave", "u_aabbccdd");
  setProfileSlugRandomForTesting(
      [](size_t) -> Result<std::string> { return std::string("\xaa\xbb\xcc\xdd", 4); });
  setClockForTesting([] { return int64_t{0x6553f100}; });
  EXPECT_EQ(allocateUniqueProfileSlug("", 0), "u_6553f100");
}

}  // namespace
