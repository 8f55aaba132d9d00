// Where an attachment's contents enter the tile buffer, view by view.
#pragma once

#include <cstdint>

namespace quor::vulkan {

// One view's action where an attachment's contents enter the tile buffer. A word holds eight, view i in bits 4i to
// 4i + 3; a view that is not rendered holds `other`.
enum class load_action : uint8_t { dont_care = 1, clear = 2, load = 4, other = 8 };
inline constexpr unsigned kLoadActionBits = 4;
inline constexpr unsigned kMaxViews = 8;
inline constexpr uint32_t kNoLoadActions = 0x88888888;       // Every view unused.
inline constexpr uint32_t kInitialLoadActions = 0x88888881;  // View 0 don't care.

constexpr load_action load_action_of(uint32_t word, unsigned view) {
  return static_cast<load_action>(word >> (kLoadActionBits * view) & 0xf);
}
constexpr uint32_t with_load_action(uint32_t word, unsigned view, load_action action) {
  const unsigned shift = kLoadActionBits * view;
  return (word & ~(0xfu << shift)) | uint32_t(action) << shift;
}
// Whether a view of the word has the action.
constexpr bool load_actions_have(uint32_t word, load_action action) {
  for (unsigned view = 0; view < kMaxViews; ++view) {
    if (load_action_of(word, view) == action) return true;
  }
  return false;
}

}  // namespace quor::vulkan
