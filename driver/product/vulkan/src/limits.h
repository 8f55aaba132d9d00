// Bounds that the API's objects and the command buffers agree on.
#pragma once

#include <cstdint>

namespace quor::vulkan {

inline constexpr uint32_t kMaxVertexBindings = 32;
inline constexpr uint32_t kMaxColourSlots = 8;  // Render-target slots.

}  // namespace quor::vulkan
