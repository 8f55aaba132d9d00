// The implementation limits that the GLES layer itself enforces. The state queries report them.
#pragma once

#include <array>
#include <cstdint>

namespace quor::gles_limits {

// These are compile-time constants.
inline constexpr unsigned kDrawBuffers = 4;
inline constexpr int kSurfaceSize = 8192;  // Of 2D textures, renderbuffers, framebuffers and the viewport.
// Half of kSurfaceSize: a cube map face of 8192 passes the limit for 2D textures but not this one.
inline constexpr int kCubeMapSize = 4096;
inline constexpr int kTexture3dSize = 4096;
inline constexpr int kArrayLayers = 256;
inline constexpr unsigned kTextureUnits = 96;
inline constexpr unsigned kImageUnits = 21;
// Counted in texels, not bytes: with texels of 16 bytes, 65536 of them span 1 MiB.
inline constexpr unsigned kTextureBufferTexels = 65536;
inline constexpr unsigned kTextureBufferAlignment = 64;
inline constexpr float kAnisotropy = 16;
// The order matters: kSamples takes the first entry as the maximum, so the largest count has to
// stay in front.
inline constexpr std::array<int, 4> kSampleCounts = {16, 8, 4, 1};
inline constexpr int kSamples = kSampleCounts.front();
inline constexpr float kLineWidth = 4095.9375f;

inline constexpr unsigned kVertexAttribs = 16;
inline constexpr unsigned kVertexBindings = 16;
// One less than kVertexAttribStride, so an attribute at the largest offset still starts inside a
// vertex of the largest stride.
inline constexpr unsigned kVertexAttribRelativeOffset = 2047;
inline constexpr unsigned kVertexAttribStride = 2048;
inline constexpr unsigned kPatchVertices = 32;
inline constexpr unsigned kWorkGroupCount = 65535;
inline constexpr unsigned kWorkGroupSize = 128;

inline constexpr unsigned kUniformBufferBindings = 216;
inline constexpr unsigned kAtomicBufferBindings = 8;
inline constexpr unsigned kStorageBufferBindings = 70;
inline constexpr unsigned kXfbBufferBindings = 4;
// Offsets are multiples of this: 32 qualifies, 40 does not.
inline constexpr unsigned kBlockOffsetAlignment = 16;  // Of uniform and shader storage bindings.

inline constexpr unsigned kDebugGroups = 64;
inline constexpr unsigned kDebugLoggedMessages = 256;
inline constexpr unsigned kDebugMessageLength = 1024;
inline constexpr unsigned kLabelLength = 256;

}  // namespace quor::gles_limits
