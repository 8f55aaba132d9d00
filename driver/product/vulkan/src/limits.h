// Bounds that the API's objects and the command buffers agree on.
#pragma once

#include <cstdint>

namespace quor::vulkan {

inline constexpr uint32_t kMaxVertexBindings = 32;
inline constexpr uint32_t kMaxColourSlots = 8;  // Render-target slots.

// The largest images, by type: what the device reports and what the image format queries allow.
inline constexpr uint32_t kMaxImageDimension1D = 16384;
inline constexpr uint32_t kMaxImageDimension2D = 8192;
inline constexpr uint32_t kMaxImageDimension3D = 4096;
inline constexpr uint32_t kMaxImageArrayLayers = 256;

}  // namespace quor::vulkan
