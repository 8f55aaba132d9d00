// Shaders of the frame manager's own that the build compiles, so that a frame need not compile them.
#pragma once

#include <cstdint>
#include <span>

namespace quor {

enum class PrebuiltShaderKind : uint32_t { Fragment = 1, Compute = 2 };

// A shader as the driver's shader binary. Its bytes are stored scrambled, each XOR-ed with kPrebuiltShaderScramble, so
// that nothing that searches the library for shader binaries takes these for whole programs.
struct cframe_prebuilt_shader {
  uint32_t id;
  uint32_t reserved;
  const char* name;
  const uint8_t* data;
  uint32_t size;
  PrebuiltShaderKind kind;
};
inline constexpr uint8_t kPrebuiltShaderScramble = 0x5c;

// Scrambles the bytes in place; as the scramble is its own inverse, it also restores scrambled ones.
inline void cframe_prebuilt_shader_scramble(std::span<uint8_t> bytes) {
  for (uint8_t& byte : bytes) byte ^= kPrebuiltShaderScramble;
}

// A list of prebuilt shaders holds the read-back programs one after the other, from this id.
inline constexpr uint32_t kFirstReadbackShaderId = 31;
inline constexpr unsigned kReadbackShaderCount = 5;

}  // namespace quor
