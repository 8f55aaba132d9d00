// What this GPU allows a shader.
#pragma once

#include <cstdint>

namespace quor::essl {

inline constexpr uint32_t kMaxDrawBuffers = 4;
inline constexpr uint32_t kMaxPatchVertices = 32;
inline constexpr uint32_t kMaxGeometryOutputVertices = 256;
inline constexpr uint32_t kMaxGeometryInvocations = 32;
inline constexpr uint32_t kMaxLocalSize = 128;
inline constexpr uint32_t kMaxWorkGroupCount = 65535;
inline constexpr uint32_t kMaxSharedBytes = 32768;
inline constexpr uint32_t kMaxPixelLocalBytes = 16;
inline constexpr uint32_t kMaxUniformComponents = 16384;
inline constexpr uint32_t kMaxUniformBlockComponents = 65536;
inline constexpr uint32_t kFragmentInputLocations = 31;
inline constexpr uint32_t kOutputLocations = 32;
inline constexpr uint32_t kLocationLimit = 65535;

inline constexpr uint32_t kUniformBufferBindings = 216;
inline constexpr uint32_t kStorageBufferBindings = 70;
inline constexpr uint32_t kTextureImageUnits = 96;
inline constexpr uint32_t kImageUnits = 21;
inline constexpr uint32_t kAtomicCounterBindings = 8;
inline constexpr uint32_t kAtomicCounterBufferSize = 32;
inline constexpr uint32_t kAtomicCounterSize = 4;

// The compiler's own bounds, which keep hostile shaders from exhausting time or memory.
inline constexpr uint64_t kMaxTypeComponents = uint64_t{1} << 28;   // Of a variable.
inline constexpr uint64_t kMaxValueComponents = uint64_t{1} << 18;  // Of what is copied, compared or passed as a whole.
inline constexpr uint32_t kMaxNestedTypes = 1 << 14;                // Members and array levels within one struct.
// Of structures and arrays within a type. The shader binary describes a type as blocks within blocks, up to three for
// each level, and a reader of the binary takes blocks 512 deep: a deeper type would compile and then fail to load.
inline constexpr uint32_t kMaxTypeNesting = 128;

}  // namespace quor::essl
