#pragma once
// Fixed name tables of the English place labels; an empty answer means "not in the table".
#include <string_view>

namespace nb::ipgeo {

std::string_view placeNameEN(std::string_view chinese);
std::string_view countryNameEN(std::string_view upper_code);

}  // namespace nb::ipgeo
