#pragma once
// Splits template source into literal text and tags, and tags into tokens.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/error.h"

namespace nb::tmpl::detail {

struct Chunk {
  enum class Kind { Text, Output, Statement };
  Kind kind;
  std::string_view body;  // the literal text, or what stands between the delimiters
  int line = 1;           // where the chunk starts
};

// Comments are dropped and '-' trimming is applied to the neighbouring text.
// Errors read "<line>: <message>".
Result<std::vector<Chunk>> splitChunks(std::string_view source);

struct Token {
  enum class Kind { Name, Int, Float, String, Punct, End };
  Kind kind = Kind::End;
  std::string text;  // Name, String (decoded), Punct
  int64_t int_value = 0;
  double float_value = 0;
  int line = 1;
};

// Errors read "<line>: <message>".
Result<std::vector<Token>> tokenize(std::string_view body, int line);

}  // namespace nb::tmpl::detail
