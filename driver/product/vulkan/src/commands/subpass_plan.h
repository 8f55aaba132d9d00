// What beginning a hardware pass needs, prepared when its render pass is made: the frame state of its render targets,
// and what its batches wait for and are waited for by.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "vulkan/src/commands/frame_state.h"

namespace quor::vulkan {

struct subpass_record;

// The batches of a view of a hardware pass, by the kind of their work.
enum class pass_batch : uint8_t { main = 0, fragment = 1, density_map = 2 };
inline constexpr unsigned kPassBatchKinds = 3;

struct pass_batch_params {
  int32_t job_reference = 0;
  std::span<const uint32_t> waits;  // Job references of other hardware passes.
  stage_mask source_mask = 0;
  stage_mask destination_mask = 0;
};

struct subpass_plan {
  frame_state frame;
  std::array<attachment_desc, kMaxColourSlots> colours{};
  attachment_desc depth_stencil;
  std::array<pass_batch_params, kPassBatchKinds> batches{};
  uint8_t view_mask = 0;
  uint8_t colour_count = 0;
  unsigned samples = 1;
  bool preloads = false;  // Some target's contents must be loaded into the tile buffer.
  // Bit i: colour slot i is multisampled, stored and resolved. One target is written back once, so the frame stores
  // it, and a frame of its own resolves what it stored into the resolve attachment after the pass.
  uint8_t resolved_after = 0;
  // Bit i: colour slot i is resolved where it is written back, and its format is averaged in the tile first.
  uint8_t resolved_in_tile = 0;
  // Bit i: colour slot i may be the reference target, whose tiles the frames sign: it is single-sampled, written back
  // through its own description, and leaves the render pass in a layout that keeps tile status. None when the tile
  // layout leaves no room for signatures.
  uint8_t reference_mask = 0;
};

// Builds the plan of a hardware pass from its record. Out of memory when its targets do not fit the tile buffer.
Result subpass_plan_build(subpass_plan& plan, const subpass_record& record);

}  // namespace quor::vulkan
