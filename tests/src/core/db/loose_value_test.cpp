// AsInt64, AsFloat and AsString over every kind of loose value.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/db/database.h"

namespace nb {
namespace {

// Pins down how a loose value reads as an integer, a float and text. Each test walks a table of
// values, so a new rule is best added as a row with all its expected readings. The tables cover
// kind, range limits and float formatting, and the last test covers row lookup.
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(LooseValueTest, ReadersFollowTheKindTable) {
  // A number in text must fill the whole string: a leading or trailing space gives 0. Out-of-range
  // digits clamp to the int64 limits, unlike an unsigned value, which keeps its bits.
  struct Case {
    Value v;
    int64_t as_int;
    double as_float;
    std::string as_string;
  } cases[] = {
      {nullptr, 0, 0, ""},
      {int64_t{-42}, -42, -42.0, "-42"},
      {uint64_t{7}, 7, 7.0, "7"},
      {UINT64_MAX, -1, -1.0, "18446744073709551615"},  // the same 64 bits read as signed
      {2.9, 2, 2.9, "2.9"},
      {-2.9, -2, -2.9, "-2.9"},
      {true, 0, 0, "true"},
      {false, 0, 0, "false"},
      {"42", 42, 42.0, "42"},
      {"+42", 42, 42.0, "+42"},
      {"-7", -7, -7.0, "-7"},
      {"4.2", 0, 4.2, "4.2"},
      {" 42", 0, 0, " 42"},
      {"42 ", 0, 0, "42 "},
      {"", 0, 0, ""},
      {"abc", 0, 0, "abc"},
      {"+-1", 0, 0, "+-1"},
      {"12345678901234567890", INT64_MAX, 12345678901234567890.0, "12345678901234567890"},
      {"-9223372036854775808", INT64_MIN, -9223372036854775808.0, "-9223372036854775808"},
      {"-99999999999999999999", INT64_MIN, -99999999999999999999.0, "-99999999999999999999"},
      {"1e3", 0, 1000.0, "1e3"},
      {".5", 0, 0.5, ".5"},
      {"1e400", 0, kInf, "1e400"},
      {"-1e400", 0, -kInf, "-1e400"},
      {"1e-400", 0, 0.0, "1e-400"},
      {"Infinity", 0, kInf, "Infinity"},
      {"-inf", 0, -kInf, "-inf"},
      {"0x10", 0, 0, "0x10"},
      {Value::binary({'4', '2'}), 42, 42.0, "42"},
      {Value::array({1}), 0, 0, "[1]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.v.dump());
    EXPECT_EQ(AsInt64(c.v), c.as_int);
    EXPECT_EQ(AsFloat(c.v), c.as_float);
    EXPECT_EQ(AsString(c.v), c.as_string);
  }
  // NaN equals nothing, itself included, so it cannot be a row checked with EXPECT_EQ.
  EXPECT_TRUE(std::isnan(AsFloat(Value("NaN"))));
}

TEST(LooseValueTest, FloatsBeyondTheIntegerRangeSaturate) {
  EXPECT_EQ(AsInt64(Value(1e300)), INT64_MAX);
  EXPECT_EQ(AsInt64(Value(-1e300)), INT64_MIN);
  EXPECT_EQ(AsInt64(Value(kInf)), INT64_MAX);
  EXPECT_EQ(AsInt64(Value(std::nan(""))), 0);
  // The lowest int64, -2^63, is exactly representable as a double.
  EXPECT_EQ(AsInt64(Value(-9223372036854775808.0)), INT64_MIN);
}

// In these cases exponent form starts at 1e6 and below 0.0001, so 123456 stays plain while 1234567
// becomes 1.234567e+06.
TEST(LooseValueTest, FloatTextIsShortestWithExponentOutsideTheUsualRange) {
  struct Case {
    double v;
    const char* text;
  } cases[] = {
      {1e6, "1e+06"},
      {1.5e-5, "1.5e-05"},
      {123456, "123456"},
      {1234567, "1.234567e+06"},
      {0.0001, "0.0001"},
      {0.1, "0.1"},
      {0.1 + 0.2, "0.30000000000000004"},
      {100, "100"},
      {-0.0, "-0"},
      {1e21, "1e+21"},
      {1e100, "1e+100"},
      {5e-324, "5e-324"},
      {kInf, "+Inf"},
      {-kInf, "-Inf"},
      {std::nan(""), "NaN"},
  };
  for (const Case& c : cases) EXPECT_EQ(AsString(Value(c.v)), c.text) << c.text;
}

TEST(LooseValueTest, ColReadsMissingColumnsAsNull) {
  Row row = {{"id", 3}};
  EXPECT_EQ(Col(row, "id"), 3);
  EXPECT_TRUE(Col(row, "name").is_null());
  // A null value in place of a row reads as null too.
  EXPECT_TRUE(Col(Value(), "id").is_null());
}

}  // namespace
}  // namespace nb
