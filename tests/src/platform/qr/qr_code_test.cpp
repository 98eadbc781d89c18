// QR symbols of thread addresses: the size that the standard gives for the text, the three
// finder patterns, and an SVG that draws exactly the dark modules.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "platform/qr/qr_code.h"

namespace nb::qr {
namespace {

// A finder pattern: a 7x7 dark ring, a light ring, a dark 3x3 core.
bool finderAt(const Modules& m, int top, int left) {
  for (int r = 0; r < 7; ++r) {
    for (int c = 0; c < 7; ++c) {
      const bool ring = r == 0 || r == 6 || c == 0 || c == 6;
      const bool core = r >= 2 && r <= 4 && c >= 2 && c <= 4;
      if (m.at(top + r, left + c) != (ring || core)) return false;
    }
  }
  return true;
}

TEST(QRCode, AddressesGetTheSmallestVersionThatHoldsThemWithThreeFinders) {
  struct Case {
    std::string text;
    int size;
  };
  // Byte-mode capacities at level M: versions 1 to 4 (21 to 33 modules) hold 14, 26, 42, 62 bytes.
  const Case cases[] = {{"https://a.b/t/1", 25},
                        {"https://forum.example/topic/12", 29},
                        {"https://forum.example/topic/15/hello-world-again", 33}};
  for (const Case& c : cases) {
    std::optional<Modules> m = encode(c.text);
    ASSERT_TRUE(m) << c.text;
    EXPECT_EQ(m->size, c.size) << c.text;
    EXPECT_TRUE(finderAt(*m, 0, 0) && finderAt(*m, 0, m->size - 7) && finderAt(*m, m->size - 7, 0))
        << c.text;
  }
}

TEST(QRCode, EmptyOrOversizedTextGivesNoSymbol) {
  EXPECT_FALSE(encode(""));
  EXPECT_FALSE(encode(std::string(3000, 'x')));  // more than version 40 holds at level M
  EXPECT_EQ(svg("", "QR"), "");
}

TEST(QRCode, TheSVGDrawsEveryDarkModuleInsideTheQuietZone) {
  const std::string text = "https://forum.example/topic/12";
  std::optional<Modules> m = encode(text);
  ASSERT_TRUE(m);
  const std::string out = svg(text, "Scan \"this\" <now>");
  EXPECT_NE(out.find("viewBox=\"0 0 37 37\""), std::string::npos);
  EXPECT_NE(out.find("aria-label=\"Scan &quot;this&quot; &lt;now&gt;\""), std::string::npos);
  // Paint the runs back onto a grid and compare with the symbol.
  std::vector<bool> painted(static_cast<size_t>(m->size * m->size), false);
  const size_t start = out.find("d=\"") + 3;
  const std::string path = out.substr(start, out.find('"', start) - start);
  for (size_t at = path.find('M'); at != std::string::npos; at = path.find('M', at + 1)) {
    int col = 0, row = 0, width = 0;
    ASSERT_EQ(std::sscanf(path.c_str() + at, "M%d %dh%d", &col, &row, &width), 3);
    col -= 4;
    row -= 4;
    ASSERT_TRUE(row >= 0 && col >= 0 && col + width <= m->size);
    for (int i = 0; i < width; ++i) painted[static_cast<size_t>(row * m->size + col + i)] = true;
  }
  EXPECT_EQ(painted, m->dark);
}

}  // namespace
}  // namespace nb::qr
