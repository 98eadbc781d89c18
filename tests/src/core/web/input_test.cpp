#include "core/web/input.h"
#include "core/web/single_line.h"

#include <gtest/gtest.h>

#include <string>

namespace nb {
namespace {

TEST(InputTest, Utf8Validity) {
  struct Case {
    std::string text;
    bool valid;
  };
  const Case cases[] = {
      {"", true},
      {"plain ascii", true},
      {"张三 ünïcode 😀", true},
      {"\xff", false},                  // never a lead byte
      {"\xc0\xaf", false},              // overlong '/'
      {"\xe0\x80\xaf", false},          // overlong, three bytes
      {"\xed\xa0\x80", false},          // UTF-16 surrogate
      {"\xf4\x90\x80\x80", false},      // above U+10FFFF
      {"abc\xe4\xb8", false},           // cut in the middle of a character
      {"\x80tail", false},              // stray continuation byte
      {std::string("nul\0inside", 10), true},
  };
  for (const auto& c : cases) EXPECT_EQ(isValidUtf8(c.text), c.valid) << c.text;
}

TEST(InputTest, ControlCharactersInOneLineAndManyLineText) {
  struct Case {
    std::string text;
    bool single_line, multi_line;
  };
  const Case cases[] = {
      {"plain 张三 😀", true, true},
      {"tab\there", false, true},
      {"two\r\nlines", false, true},
      {"para\u2029graph", false, true},
      {std::string("nul\0inside", 10), false, false},
      {"esc\x1b[0m", false, false},
      {"del\x7f", false, false},
      {"c1 \u0085 next line", false, false},
      {"\xff", false, false},
      // Bidirectional marks and embeddings reorder what a one-line field shows.
      {"\u202Eorp_arim", false, true},
      {"a\u202Ab\u202Bc\u202Cd\u202De", false, true},
      {"\u2066x\u2069", false, true},
      {"\u2067x", false, true},
      {"\u2068x", false, true},
      {"mark\u200E", false, true},
      {"mark\u200F", false, true},
      {"\u200D\u2065\u206A zero width joiner and neighbours", false, true},
      {"עברית and العربية", true, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isSingleLineText(c.text), c.single_line) << c.text;
    EXPECT_EQ(isMultiLineText(c.text), c.multi_line) << c.text;
  }
}

// Invisible characters and towers of marks, in a title (text) and in a name.
TEST(InputTest, InvisibleCharactersAndMarkStacksInTitlesAndNames) {
  using F = LineTextFault;
  struct Case {
    std::string text;
    F as_text, as_name;
  };
  const Case cases[] = {
      {"Mira", F::kNone, F::kNone},
      {"Mi\u00ADra", F::kInvisible, F::kInvisible},          // soft hyphen
      {"Mira\u061C", F::kInvisible, F::kInvisible},          // Arabic letter mark
      {"\u3164\u3164", F::kInvisible, F::kInvisible},        // Hangul filler
      {"Mi\u115Fra\u1160", F::kInvisible, F::kInvisible},    // Hangul choseong/jungseong fillers
      {"Mi\uFFA0ra", F::kInvisible, F::kInvisible},          // halfwidth Hangul filler
      {"Mi\u200Bra", F::kInvisible, F::kInvisible},          // zero-width space
      {"Mi\u2060ra", F::kInvisible, F::kInvisible},          // word joiner
      {"\uFEFFMira", F::kInvisible, F::kInvisible},          // byte order mark
      {"Mi\u180Era", F::kInvisible, F::kInvisible},          // Mongolian vowel separator
      {"Mi\u034Fra", F::kInvisible, F::kInvisible},          // combining grapheme joiner
      {"\u2800\u2800", F::kInvisible, F::kInvisible},        // blank Braille pattern
      {"Mi\uFE00ra", F::kInvisible, F::kInvisible},          // a variation selector on a letter
      {"ad\u200Dmin", F::kInvisible, F::kInvisible},         // joiners between ASCII letters
      {"ad\u200Cmin", F::kInvisible, F::kInvisible},
      // Joiners the letters of a script need stay in a name too.
      {"\u0645\u06CC\u200C\u062E\u0648\u0627\u0647\u0645", F::kNone, F::kNone},  // Persian
      {"\u0639\u0644\u06CC\u200C\u0631\u0636\u0627", F::kNone, F::kNone},  // علی‌رضا
      {"\u0645\u064E\u200C\u062E", F::kNone, F::kNone},  // a vowel mark before the joiner
      {"\u0915\u094D\u200D\u0937", F::kNone, F::kNone},  // Devanagari half form
      {"\u0915\u094D\u200C\u0937", F::kNone, F::kNone},  // Devanagari explicit virama
      {"\u0DC1\u0DCA\u200D\u0DBB\u0DD3", F::kNone, F::kNone},  // Sinhala ශ්‍රී
      {"\u0631\u200C\u0636", F::kNone, F::kNone},  // after a letter that joins no further
      {"\u0D28\u0D4D\u200D", F::kNone, F::kNone},  // Malayalam chillu at the end
      {"\u0D28\u0D4D\u200D, \u0D28", F::kNone, F::kNone},  // and at a word's end
      {"\u09B0\u200D\u09CD\u09AF", F::kNone, F::kNone},    // Bengali ra-phala
      // The flag of Wales: the black flag, its subdivision in tag letters, the cancel tag.
      {"\U0001F3F4\U000E0067\U000E0062\U000E0077\U000E006C\U000E0073\U000E007F", F::kNone,
       F::kNone},
      // Anywhere else a joiner in a name only makes two names of one look.
      {"\u0645\u200D\u062E", F::kNone, F::kInvisible},  // a joiner between Arabic letters
      {"\u0631\u200C\u0020\u0636", F::kInvisible, F::kInvisible},  // before a space
      {"\u0D28\u200D", F::kInvisible, F::kInvisible},  // Malayalam without the virama
      {"\u0D28\u0D4D\u200D\u0D41", F::kNone, F::kInvisible},  // before a mark
      {"\u09B0\u200D\u09CD", F::kNone, F::kInvisible},  // before a virama ending the text
      // Tags of any other sequence draw nothing a reader could tell apart.
      {"\U0001F3F4\U000E0075\U000E0073\U000E0074\U000E0078\U000E007F", F::kInvisible,
       F::kInvisible},
      {"\U0001F3F4\U000E0067\U000E0062\U000E0077\U000E006C\U000E0073", F::kInvisible,
       F::kInvisible},
      {"Mira\U000E0067\U000E0062\U000E0077\U000E006C\U000E0073\U000E007F", F::kInvisible,
       F::kInvisible},
      {"\u0915\u200D\u0937", F::kNone, F::kInvisible},  // Devanagari without a virama
      {"\u0915\u094D\u200D\u09B7", F::kNone, F::kInvisible},  // Devanagari into Bengali
      {"\u0915\u094D\u200D", F::kInvisible, F::kInvisible},     // after a virama, at the end
      {"\u0645\u200C\u0041", F::kInvisible, F::kInvisible},     // before an ASCII letter
      {"\U0001F468\u200D\U0001F4BB", F::kNone, F::kInvisible},  // emoji ZWJ sequence
      {"\u2764\uFE0F\u200D\U0001F525", F::kNone, F::kInvisible},
      {"\u0645\u200C\u200C\u062E", F::kInvisible, F::kInvisible},  // two joiners in a row
      {"\u0645\u200C", F::kInvisible, F::kInvisible},               // a joiner at the end
      {"Love \u2764\uFE0F", F::kNone, F::kNone},                   // emoji presentation
      {"Keycap 1\uFE0F\u20E3", F::kNone, F::kNone},
      {"Ti\u1EBFng Vi\u00EA\u0323t", F::kNone, F::kNone},         // precomposed
      {"Tie\u0302\u0301ng", F::kNone, F::kNone},                  // two marks
      {"\u05E9\u05C1\u05B8\u0591", F::kNone, F::kNone},           // three marks (Hebrew)
      {"Z\u0301\u0302\u0303\u0304algo", F::kMarkStack, F::kMarkStack},  // four marks
      {"Za\u0301\u0302\u0303lgo\u0301\u0302\u0303", F::kNone, F::kNone},  // three on each
      {"Z\u0301\u0302\u200B\u0303\u0304", F::kInvisible, F::kInvisible},
      {"\u202Emira", F::kControl, F::kControl},
      {"\xff", F::kControl, F::kControl},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(singleLineTextFault(c.text, LineTextUse::kText), c.as_text) << c.text;
    EXPECT_EQ(singleLineTextFault(c.text, LineTextUse::kName), c.as_name) << c.text;
    EXPECT_EQ(isSingleLineText(c.text), c.as_text == F::kNone) << c.text;
    EXPECT_EQ(isNameText(c.text), c.as_name == F::kNone) << c.text;
  }
}

// A display name keeps the joiner of an emoji sequence, between pictographs only; its look-alike
// key leaves the joiner out. Other names and tags do not keep it.
TEST(InputTest, DisplayNamesKeepTheJoinersOfEmojiSequences) {
  using F = LineTextFault;
  const struct {
    std::string text;
    F as_display_name;
  } cases[] = {
      {"\U0001F468\u200D\U0001F4BB", F::kNone},                 // 👨‍💻
      {"Mira \U0001F469\u200D\U0001F4BB", F::kNone},            // Mira 👩‍💻
      {"\u2764\uFE0F\u200D\U0001F525", F::kNone},               // ❤️‍🔥
      {"\U0001F3F3\uFE0F\u200D\U0001F308", F::kNone},          // 🏳️‍🌈
      {"\U0001F469\U0001F3FD\u200D\U0001F4BB", F::kNone},      // with a skin tone
      {"\U0001F3F4\u200D\u2620\uFE0F", F::kNone},               // 🏴‍☠️
      {"\u0DC1\u0DCA\u200D\u0DBB\u0DD3", F::kNone},            // what names keep stays
      {"\U0001F469\u200C\U0001F4BB", F::kInvisible},            // a non-joiner
      {"\U0001F469\u200D\u00E9", F::kInvisible},                // before a letter
      {"\u00E9\u200D\U0001F4BB", F::kInvisible},                // after a letter
      {"Mira\u200D\U0001F469", F::kInvisible},                   // after an ASCII letter
      {"\U0001F469\u200D", F::kInvisible},                       // at the end
      {"\U0001F469\u200D\u200D\U0001F4BB", F::kInvisible},     // doubled
      {"\U0001F469\uFE0F\uFE0F\u200D\U0001F4BB", F::kInvisible},
      {"\u0645\u200D\u062E", F::kInvisible},                    // between Arabic letters
  };
  for (const auto& c : cases) {
    EXPECT_EQ(singleLineTextFault(c.text, LineTextUse::kDisplayName), c.as_display_name) << c.text;
  }
  EXPECT_EQ(singleLineTextFault("\U0001F468\u200D\U0001F4BB", LineTextUse::kName),
            F::kInvisible);
}

TEST(InputTest, IdsFitTheirColumn) {
  EXPECT_EQ(parseID("1"), 1);
  EXPECT_EQ(parseID("2147483647"), 2147483647);
  EXPECT_EQ(parseID("0042"), 42);
  for (const char* bad : {"", "0", "-1", "+1", " 1", "1 ", "1e3", "0x10", "2147483648",
                          "4294967296", "9223372036854775807", "99999999999999999999", "١"}) {
    EXPECT_FALSE(parseID(bad).has_value()) << bad;
  }
  EXPECT_EQ(parseID("9223372036854775807", kMaxBigID), kMaxBigID);
  EXPECT_FALSE(parseID("9223372036854775808", kMaxBigID).has_value());
}

}  // namespace
}  // namespace nb
