#pragma once
// QR codes (libqrencode) drawn as inline SVG, for addresses people scan with a phone.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nb::qr {

// The dark and light modules of a symbol, row by row; `size` modules per side.
struct Modules {
  int size = 0;
  std::vector<bool> dark;  // size * size entries
  bool at(int row, int col) const { return dark[static_cast<size_t>(row * size + col)]; }
};

// The symbol of the bytes at error-correction level M, in the smallest version that holds
// them; nothing for empty text or text too long for any version.
std::optional<Modules> encode(std::string_view text);

// The symbol as a standalone SVG element with a four-module quiet zone, dark modules in one
// path, scaled by the page; "" when `encode` gives nothing. `label` becomes its accessible name.
std::string svg(std::string_view text, std::string_view label);

}  // namespace nb::qr
