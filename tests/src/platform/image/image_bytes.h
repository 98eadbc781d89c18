#pragma once
// Minimal image files built in memory: just the headers that size readers look at.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace nb::image_bytes {

inline void be32(std::string& s, uint32_t v) {
  for (int shift : {24, 16, 8, 0}) s += static_cast<char>((v >> shift) & 0xFF);
}
inline void le16(std::string& s, uint32_t v) {
  s += static_cast<char>(v & 0xFF);
  s += static_cast<char>((v >> 8) & 0xFF);
}
inline void le24(std::string& s, uint32_t v) {
  le16(s, v);
  s += static_cast<char>((v >> 16) & 0xFF);
}

inline std::string png(uint32_t w, uint32_t h) {
  std::string s("\x89PNG\r\n\x1a\n", 8);
  be32(s, 13);
  s += "IHDR";
  be32(s, w);
  be32(s, h);
  s += std::string("\x08\x06\x00\x00\x00", 5);
  be32(s, 0);  // CRC (not checked by size readers)
  return s;
}

inline std::string gif(uint32_t w, uint32_t h) {
  std::string s = "GIF89a";
  le16(s, w);
  le16(s, h);
  s += std::string("\x00\x00\x00", 3);
  return s;
}

// SOI, an APP0 segment, then a baseline frame header.
inline std::string jpeg(uint32_t w, uint32_t h) {
  std::string s("\xFF\xD8\xFF\xE0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00", 20);
  s += std::string("\xFF\xC0\x00\x11\x08", 5);
  s += static_cast<char>(h >> 8);
  s += static_cast<char>(h & 0xFF);
  s += static_cast<char>(w >> 8);
  s += static_cast<char>(w & 0xFF);
  s += std::string(12, '\x01');
  return s;
}

inline std::string riff(const std::string& chunks) {
  std::string s = "RIFF";
  le16(s, static_cast<uint32_t>(chunks.size() + 4));
  le16(s, 0);
  return s + "WEBP" + chunks;
}

// Extended WebP: a VP8X chunk with the canvas size.
inline std::string webpExtended(uint32_t w, uint32_t h) {
  std::string c = "VP8X";
  le16(c, 10);
  le16(c, 0);
  c += std::string(4, '\0');  // flags and reserved
  le24(c, w - 1);
  le24(c, h - 1);
  return riff(c);
}

// Simple lossy WebP: a VP8 chunk with a key-frame header.
inline std::string webpLossy(uint32_t w, uint32_t h) {
  std::string c = "VP8 ";
  le16(c, 18);
  le16(c, 0);
  c += std::string("\x30\x01\x00\x9D\x01\x2A", 6);
  le16(c, w);
  le16(c, h);
  c += std::string(8, '\0');
  return riff(c);
}

// An icon directory with the given width and height bytes per entry (0 means 256).
inline std::string ico(const std::vector<std::pair<uint8_t, uint8_t>>& entries) {
  std::string s("\x00\x00\x01\x00", 4);
  le16(s, static_cast<uint32_t>(entries.size()));
  for (auto [w, h] : entries) {
    s += static_cast<char>(w);
    s += static_cast<char>(h);
    s += std::string(14, '\0');
  }
  return s;
}

}  // namespace nb::image_bytes
