#pragma once
// Inside the database layer: each counted statement adds one to the running request's counter.

namespace nb::detail {

void countRequestStatement();

}  // namespace nb::detail
