/*
 * Checks that a plain paragraph passes through the rich-text sanitizer unchanged.
 */
#include <gtest/gtest.h>
#include "posts/sanitize/sanitize.h"
TEST(Smoke, X) { EXPECT_EQ(nb::SanitizeRichHTML("<p>a</p>"), "<p>a</p>"); }
