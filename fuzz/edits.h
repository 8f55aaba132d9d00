// The fuzzers that start from a valid binary read their input as edits of it: each edit is three bytes, a 16-bit
// offset (taken modulo one past the end, where it appends) and the byte to put there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace fuzz {

inline constexpr size_t kEditSize = 3;

inline std::vector<uint8_t> edited(std::vector<uint8_t> bytes, std::span<const uint8_t> edits) {
  constexpr unsigned kByteBits = 8;
  for (; edits.size() >= kEditSize; edits = edits.subspan(kEditSize)) {
    const size_t offset = (edits[0] | edits[1] << kByteBits) % (bytes.size() + 1);
    if (offset == bytes.size()) {
      bytes.push_back(edits[2]);
    } else {
      bytes[offset] = edits[2];
    }
  }
  return bytes;
}

}  // namespace fuzz
