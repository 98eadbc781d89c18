/*
 * Encodes text as a QR symbol with libqrencode and draws it as an SVG string. svg asks encode for
 * the module grid, adds the quiet zone on all sides and writes the dark modules as path
 * rectangles, one user unit per module.
 */
#include "platform/qr/qr_code.h"

#include <qrencode.h>

#include <memory>

namespace nb::qr {
namespace {

constexpr int kQuietZone = 4;

// The symbol is allocated by libqrencode, so the unique_ptr must release it with the library's own
// function.
struct FreeCode {
  void operator()(QRcode* code) const { QRcode_free(code); }
};

// Makes text fit for a double-quoted attribute; apostrophes need no escape there.
std::string escapeXML(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace

std::optional<Modules> encode(std::string_view text) {
  // The cap keeps the cast to int below in range; shorter text can still fit no version, and the
  // library then returns null.
  if (text.empty() || text.size() > 4096) return std::nullopt;
  std::unique_ptr<QRcode, FreeCode> code(QRcode_encodeData(
      static_cast<int>(text.size()), reinterpret_cast<const unsigned char*>(text.data()), 0,
      QR_ECLEVEL_M));
  if (!code) return std::nullopt;
  Modules modules;
  modules.size = code->width;
  modules.dark.resize(static_cast<size_t>(code->width) * code->width);
  // Bit 0 of each byte is the module's colour; the other bits describe its role in the symbol.
  for (size_t i = 0; i < modules.dark.size(); ++i) modules.dark[i] = (code->data[i] & 1) != 0;
  return modules;
}

std::string svg(std::string_view text, std::string_view label) {
  std::optional<Modules> modules = encode(text);
  if (!modules) return "";
  // A 21-module symbol gives a side of 21 + 2 * 4 = 29.
  const int side = modules->size + 2 * kQuietZone;
  const std::string extent = std::to_string(side);
  std::string out = "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 " + extent + " " +
                    extent + "\" shape-rendering=\"crispEdges\" role=\"img\" aria-label=\"" +
                    escapeXML(label) + "\"><rect width=\"" + extent + "\" height=\"" + extent +
                    "\" fill=\"#fff\"/><path fill=\"#000\" d=\"";
  // One rectangle per horizontal run of dark modules keeps the path short.
  for (int row = 0; row < modules->size; ++row) {
    for (int col = 0; col < modules->size;) {
      if (!modules->at(row, col)) {
        ++col;
        continue;
      }
      int run = 1;
      while (col + run < modules->size && modules->at(row, col + run)) ++run;
      const std::string width = std::to_string(run);
      // A run of 3 at row 0, column 0 becomes "M4 4h3v1h-3z".
      out += "M" + std::to_string(col + kQuietZone) + " " + std::to_string(row + kQuietZone) +
             "h" + width + "v1h-" + width + "z";
      col += run;
    }
  }
  out += "\"/></svg>";
  return out;
}

}  // namespace nb::qr
