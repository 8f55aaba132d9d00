// How the build tools write binaries into the C++ sources that they make.
#pragma once

#include <cstdint>
#include <cstdio>
#include <ostream>
#include <span>
#include <string_view>

namespace quor::tools {

// Writes `bytes` as the definition of a constexpr array of uint8_t named `name`, sixteen bytes a line.
inline void write_byte_array(std::ostream& output, std::string_view name, std::span<const uint8_t> bytes) {
  constexpr unsigned kBytesPerLine = 16;
  output << "constexpr uint8_t " << name << "[] = {";
  for (size_t i = 0; i < bytes.size(); ++i) {
    char byte[8];
    std::snprintf(byte, sizeof byte, "0x%02x,", bytes[i]);
    output << (i % kBytesPerLine ? " " : "\n    ") << byte;
  }
  output << "\n};\n";
}

}  // namespace quor::tools
