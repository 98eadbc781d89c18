#pragma once
// How a result column becomes a loose value, the same way for both protocols: integer columns
// give int64 (uint64 when UNSIGNED), FLOAT and DOUBLE give double, everything else (DECIMAL,
// DATE/TIME, text, blobs) gives text; SQL NULL gives null.
#include <string_view>

#include "platform/base/json.h"

typedef struct st_mysql_field MYSQL_FIELD;

namespace nb::mysql::detail {

enum class ColumnKind { kSigned, kUnsigned, kFloat, kDouble, kText };

ColumnKind columnKind(const MYSQL_FIELD& field);

// A text-protocol cell (never null here) read as its column's kind.
Value textCell(ColumnKind kind, std::string_view text);

// A FLOAT column's value as the double with the same shortest decimal form (1.1f -> 1.1), so
// both protocols agree on it.
double widenFloat(float value);

}  // namespace nb::mysql::detail
