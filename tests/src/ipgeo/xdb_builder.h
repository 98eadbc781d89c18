#pragma once
// Builds small IP-region database files in memory for the cases the shared fixtures lack
// (single-record cells with equal pointers, empty regions, damaged pointers).
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "ipgeo/xdb.h"

namespace nb::ipgeo::test {

struct V4Segment {
  uint32_t start;
  uint32_t end;  // same first two bytes as start: one cell per segment
  std::string region;
};

inline void putLE(std::string& buf, size_t at, uint64_t value, int width) {
  for (int i = 0; i < width; ++i) buf[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

// A structure-version 3 IPv4 file; each cell's second pointer is its last record (inclusive).
inline std::string buildV4File(const std::vector<V4Segment>& segments) {
  std::string file(kHeaderLength + kVectorIndexLength, '\0');
  putLE(file, 0, 3, 2);
  putLE(file, 16, 4, 2);
  putLE(file, 18, 4, 2);
  std::vector<uint32_t> region_at;
  for (const V4Segment& s : segments) {
    region_at.push_back(static_cast<uint32_t>(file.size()));
    file += s.region;
  }
  for (size_t i = 0; i < segments.size(); ++i) {
    const V4Segment& s = segments[i];
    const size_t at = file.size();
    file.append(14, '\0');
    putLE(file, at, s.start, 4);
    putLE(file, at + 4, s.end, 4);
    putLE(file, at + 8, s.region.size(), 2);
    putLE(file, at + 10, region_at[i], 4);
    const size_t cell = kHeaderLength + (s.start >> 16) * 8;
    if (file[cell] == 0 && file[cell + 1] == 0 && file[cell + 2] == 0 && file[cell + 3] == 0) {
      putLE(file, cell, at, 4);
    }
    putLE(file, cell + 4, at, 4);
  }
  return file;
}

inline void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace nb::ipgeo::test
