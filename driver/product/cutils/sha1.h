#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace quor {

// Printed in order with "%08x", the five words are the usual hexadecimal digest.
using cutils_sha1_digest = std::array<uint32_t, 5>;

struct cutils_sha1 {
  static constexpr size_t kBlockSize = 64;

  cutils_sha1_digest state;
  uint8_t pending[kBlockSize];
  uint64_t total_bytes;
};

void cutils_sha1_init(cutils_sha1& sha1);
void cutils_sha1_update(cutils_sha1& sha1, const void* data, size_t size);
cutils_sha1_digest cutils_sha1_final(cutils_sha1& sha1);
void cutils_sha1_transform(cutils_sha1_digest& state, const uint8_t* block);

}  // namespace quor
