// The object behind a VkRenderPass: its subpasses grouped into hardware passes, each analysed once at creation.
//
// The GPU renders in tiles. Consecutive subpasses that exchange data only through their attachments run as one
// hardware pass: the attachments stay in the tile buffer from one subpass to the next, input attachments are read from
// the tile, and memory is read only where the hardware pass begins (loads) and written only where it ends (stores).
//
//   subpass 0: writes colour A          hardware pass 0: load or clear A and B, run subpasses 0 and 1, store B
//   subpass 1: reads A, writes colour B
//
// Creation decides which subpasses form each hardware pass, what each attachment loads and stores there, view by view,
// and what work of other hardware passes and of other commands each of its jobs waits for. Beginning a render pass
// reads these records and derives nothing. A render pass is immutable once made.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "cutils/result.h"
#include "vulkan/src/allocation.h"
#include "vulkan/src/commands/backend.h"
#include "vulkan/src/commands/load_actions.h"
#include "vulkan/src/commands/meta/end_plan.h"
#include "vulkan/src/commands/subpass_plan.h"
#include "vulkan/src/limits.h"
#include "vulkan/src/object.h"
#include "vulkan/src/resources/format_table.h"

namespace quor {
struct cctx_context;
}

namespace quor::vulkan {

struct device_backend;

// What happens to an aspect's contents where the hardware pass ends.
enum class store_action : uint8_t {
  store = 0,
  discard = 1,
  read_only = 2,  // Nothing to store: the aspect was only read.
  other = 3,      // A store operation that the driver does not know.
};

// What a render-target slot of a hardware pass holds of its attachment.
struct attachment_head {
  uint32_t samples = 0;
  format_id format = 0;
  bool slot_present = false;  // An empty slot is all zero.
  store_action store = store_action::store;
  uint32_t load_actions = kInitialLoadActions;
  uint32_t stencil_load_actions = kInitialLoadActions;
  store_action stencil_store = store_action::store;
  bool colour_optimal = false;         // The subpass uses it in VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL.
  bool ends_with_tile_status = false;  // Its final layout keeps the tile status that the pass leaves it.
  bool enters_undefined = false;       // The hardware pass takes it first, from VK_IMAGE_LAYOUT_UNDEFINED.
};

struct render_target_slot {
  attachment_head head;
  uint32_t attachment = VK_ATTACHMENT_UNUSED;
};

// What a subpass is to the hardware pass that holds it, for recording.
inline constexpr uint8_t kNoSlot = 255;            // A colour attachment without a slot.
inline constexpr uint8_t kDepthStencilSlot = 255;  // An input read from the depth/stencil attachment.
inline constexpr uint32_t kMaxTileInputs = 8;
struct subpass_step {
  uint32_t pass_index = 0;
  bool has_depth_stencil = false;
  bool writes_depth_stencil = false;
  bool reads_depth_from_tile = false;  // As an input attachment, in a read-only layout.
  bool reads_from_tile = false;        // An attachment that an earlier subpass of the hardware pass wrote.
  bool self_feedback = false;          // One of its own colour attachments, under a dependency on itself.
  bool depth_not_from_tile = true;     // The opposite of reads_depth_from_tile.
  uint8_t colour_count = 0;
  std::array<uint8_t, kMaxColourSlots> colour_slots{};        // By colour attachment; kNoSlot for none.
  std::array<uint8_t, kMaxTileInputs> input_slots{};          // By tile input.
  std::array<int32_t, kMaxTileInputs> tile_inputs{};          // Positions in pInputAttachments; -1 ends a shorter list.
  std::array<bool, kMaxTileInputs> tile_input_needs_value{};  // Reads what an earlier subpass wrote or memory held.
};

// The jobs of a hardware pass, and the jobs of other hardware passes that they wait for: a job reference is
// pass × kPassJobKinds + kind.
enum class pass_job : uint8_t { vertex_tiler = 0, fragment = 1, density_map = 2 };
inline constexpr unsigned kPassJobKinds = 3;
constexpr uint32_t job_reference(uint32_t pass, pass_job kind) { return pass * kPassJobKinds + uint32_t(kind); }

// A set of job references, without repeats, in the order added.
struct job_reference_list {
  uint32_t* references = nullptr;
  uint32_t count = 0;
  uint32_t capacity = 0;

  std::span<const uint32_t> span() const { return {references, count}; }
  bool contains(uint32_t reference) const;
  // False when the list is full; the render pass sizes it for every reference it can hold.
  bool add(uint32_t reference);
};

// Everything recording needs of one hardware pass.
struct subpass_record {
  uint32_t pass_index = 0;
  uint32_t subpass_count = 0;  // Consecutive subpasses, from first_subpass.
  uint32_t first_subpass = 0;
  cctx_context* context = nullptr;
  allocation_callbacks callbacks;

  uint8_t colour_slot_count = 0;
  std::array<render_target_slot, kMaxColourSlots> colour_slots{};
  std::array<render_target_slot, kMaxColourSlots> resolve_slots{};  // By colour slot.
  render_target_slot depth_stencil;
  render_target_slot depth_stencil_resolve;
  render_target_slot density_map;
  uint32_t view_mask = 0;  // Of its first subpass.

  // By waiting job kind.
  std::array<job_reference_list, kPassJobKinds> waits{};
  // By job kind: the classes of work outside the render pass that it waits for, and that wait for it.
  std::array<stage_mask, kPassJobKinds> external_sources{};
  std::array<stage_mask, kPassJobKinds> later_destinations{};
  uint8_t incoming_cache_flags = 0;  // Of cache_flush.
  uint8_t outgoing_cache_flags = 0;
  // The last subpass reads the depth/stencil attachment from the tile after the last write of it, so the write-back
  // must keep the tile's depth as the subpasses left it.
  bool direct_depth_write_back = false;
  subpass_plan plan;
  end_plan end;
  // What running a secondary command buffer in the pass takes: the link jobs of its views.
  command_memory_request link_request;

  bool has_depth_stencil() const { return depth_stencil.head.slot_present; }
  bool has_density_map() const { return density_map.head.slot_present; }
};

// What the end of a render pass instance does to the layers of an attachment that no frame of it renders: they go
// from the initial layout to the final one with nothing written, as across a barrier between the two.
struct attachment_exit {
  VkImageLayout initial_layout = VK_IMAGE_LAYOUT_UNDEFINED;
  VkImageLayout final_layout = VK_IMAGE_LAYOUT_UNDEFINED;
  bool rendered_by_layer = false;  // A hardware pass without views renders it: each frame its own layer.
  uint8_t rendered_views = 0;      // The views of the multiview hardware passes that render it.
};

struct render_pass {
  object_header header{object_type::render_pass};
  uint32_t pass_count = 0;
  subpass_step* steps = nullptr;
  uint64_t step_count = 0;
  subpass_record* subpass_records = nullptr;  // pass_count of them are used.
  uint64_t subpass_records_allocated = 0;
  // By attachment: the image leaves the render pass in a layout other than the one that it was rendered in.
  uint8_t* end_layout_change = nullptr;
  uint64_t end_layout_change_count = 0;
  // By attachment: it is rendered to as a colour attachment, and neither begins nor ends as one.
  uint8_t* colour_use_change = nullptr;
  uint64_t colour_use_change_count = 0;
  // By attachment.
  attachment_exit* exits = nullptr;
  uint64_t exit_count = 0;
  allocation_callbacks callbacks;  // The object's own, which destruction uses.

  // Analyses the create info into the steps and records, whose plans take the device's pipelines. `command`
  // callbacks serve temporary arrays. On failure what was built is left for release.
  VkResult build(device_backend& device, const VkRenderPassCreateInfo2& info, const allocation_callbacks& command);
  // Frees everything but the object.
  void release();

  // Whether no subpass from this one to the end of its hardware pass writes depth or stencil; true out of range.
  bool depth_unwritten_from(uint32_t subpass) const;
  bool reads_depth_from_tile(uint32_t subpass) const;
  const subpass_record& record_of(uint32_t subpass) const { return subpass_records[steps[subpass].pass_index]; }
};

// The render pass's granule of render areas that render as fast as the whole framebuffer.
inline constexpr VkExtent2D kRenderAreaGranularity{32, 32};

}  // namespace quor::vulkan
