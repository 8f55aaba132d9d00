// What the recording entry points hand to the back-end command buffer, and the back-end's operations.
//
// The entry points check and convert their arguments (Vulkan's structures become the descriptors below), and then
// either record the command for a later replay or pass its descriptor to the back-end through the operations in use.
// A back-end that is not built has null operations: a command buffer that reaches one keeps kNotBuilt as its error.
#pragma once

#include <algorithm>
#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <type_traits>
#include <variant>

#include "cutils/result.h"
#include "vulkan/src/allocation.h"
#include "vulkan/src/commands/access_summary.h"
#include "vulkan/src/limits.h"

namespace quor::vulkan {

struct command_buffer_backend;
struct command_memory;
struct device_backend;

// Seven classes of GPU work, as a pipeline stage mask selects them: 127 is all of them.
enum class stage_class : uint8_t {
  vertex = 1 << 0,  // Vertex work and tiling.
  fragment = 1 << 1,
  compute = 1 << 2,
  transfer = 1 << 3,
  host = 1 << 4,
  auxiliary = 1 << 6,
};
using stage_mask = uint8_t;
inline constexpr stage_mask kAllStageClasses = 127;

// Which end of a dependency a mask describes: the source treats bottom-of-pipe as all stages, the destination
// top-of-pipe.
enum class dependency_side : uint8_t { source, destination };
stage_mask stage_mask_of(VkPipelineStageFlags stages, dependency_side side);

// A buffer range as the back-end reads it.
struct buffer_binding {
  VkBuffer buffer = VK_NULL_HANDLE;
  VkDeviceSize offset = 0;
  bool operator==(const buffer_binding&) const = default;
};

// The caller's array, or its copy in a deferred list. Two views are equal when they hold equal elements: the API's
// structures, which have no comparison, when they hold the same bytes.
template <typename T>
struct array_view {
  static_assert(std::is_trivially_copyable_v<T>);
  const T* data = nullptr;
  uint32_t count = 0;
  std::span<const T> span() const { return {data, count}; }
  bool operator==(const array_view& other) const {
    if (count != other.count) return false;
    if (count == 0) return true;
    if constexpr (std::equality_comparable<T>) {
      return std::equal(data, data + count, other.data);
    } else {
      return std::memcmp(data, other.data, count * sizeof(T)) == 0;
    }
  }
};

struct draw_desc {
  uint32_t count = 0;  // Vertices or indices.
  uint32_t instance_count = 0;
  uint32_t first = 0;  // Vertex or index.
  int32_t vertex_offset = 0;
  uint32_t first_instance = 0;
  buffer_binding indirect;
  buffer_binding count_buffer;
  uint32_t draw_count = 0;  // Or the largest draw count.
  uint32_t stride = 0;
  bool indexed = false;
  bool is_indirect = false;
  bool has_count = false;
  // A draw of as many vertices as the value of a transform-feedback counter in `count_buffer`, less `first`, holds
  // vertices of `stride` bytes: the GPU reads it, as it reads an indirect command.
  bool by_byte_count = false;
  bool operator==(const draw_desc&) const = default;
};

struct dispatch_desc {
  std::array<uint32_t, 3> groups{};
  std::array<uint32_t, 3> base{};
  buffer_binding indirect;
  bool is_indirect = false;
  bool operator==(const dispatch_desc&) const = default;
};

struct bind_pipeline_desc {
  VkPipeline pipeline = VK_NULL_HANDLE;
  bool compute = false;
  bool operator==(const bind_pipeline_desc&) const = default;
};

struct bind_index_buffer_desc {
  buffer_binding buffer;
  uint32_t index_size = 0;  // Bytes: 1, 2 or 4; 0 for a type that the driver lacks.
  bool operator==(const bind_index_buffer_desc&) const = default;
};

struct bind_vertex_buffers_desc {
  uint32_t first_binding = 0;
  uint32_t binding_count = 0;
  std::array<buffer_binding, kMaxVertexBindings> bindings{};  // The first binding_count are given.
  bool operator==(const bind_vertex_buffers_desc&) const = default;
};

enum class bind_point : uint8_t { graphics = 0, compute = 1, other = 2 };

// One set, with its own dynamic offsets.
struct bind_descriptor_set_desc {
  vulkan::bind_point bind_point = bind_point::graphics;
  VkPipelineLayout layout = VK_NULL_HANDLE;
  uint32_t set_number = 0;
  VkDescriptorSet set = VK_NULL_HANDLE;
  array_view<uint32_t> dynamic_offsets;
  bool operator==(const bind_descriptor_set_desc&) const = default;
};

struct push_constants_desc {
  uint32_t offset = 0;
  array_view<uint8_t> data;
  bool operator==(const push_constants_desc&) const = default;
};

struct viewport_desc {
  float x = 0, y = 0, width = 0, height = 0, min_depth = 0, max_depth = 0;
  bool operator==(const viewport_desc&) const = default;
};

// Each bound is what the hardware's 16-bit fields hold.
struct scissor_desc {
  uint16_t x = 0, y = 0, width = 0, height = 0;
  bool operator==(const scissor_desc&) const = default;
};
// The hardware holds each bound of the box in 16 bits: a larger one saturates, so that the box still clips all that
// lies beyond it.
inline uint16_t scissor_field(int64_t value) {
  return static_cast<uint16_t>(std::clamp<int64_t>(value, 0, UINT16_MAX));
}
inline scissor_desc scissor_of(const VkRect2D& rectangle) {
  return {scissor_field(rectangle.offset.x), scissor_field(rectangle.offset.y), scissor_field(rectangle.extent.width),
          scissor_field(rectangle.extent.height)};
}

struct depth_bias_desc {
  float constant = 0, clamp = 0, slope = 0;
  bool operator==(const depth_bias_desc&) const = default;
};

struct blend_constants_desc {
  std::array<float, 4> constants{};
  bool operator==(const blend_constants_desc&) const = default;
};

enum class stencil_value : uint8_t { compare_mask, write_mask, reference };
enum class stencil_side : uint8_t { front = 0, back = 1 };
struct stencil_desc {
  stencil_value which = stencil_value::compare_mask;
  stencil_side face = stencil_side::front;
  uint32_t value = 0;
  bool operator==(const stencil_desc&) const = default;
};

struct fill_buffer_desc {
  buffer_binding buffer;
  VkDeviceSize size = 0;  // Resolved: never VK_WHOLE_SIZE.
  uint32_t data = 0;
  bool operator==(const fill_buffer_desc&) const = default;
};

struct copy_buffer_desc {
  VkBuffer source = VK_NULL_HANDLE, destination = VK_NULL_HANDLE;
  array_view<VkBufferCopy> regions;
  bool operator==(const copy_buffer_desc&) const = default;
};

struct update_buffer_desc {
  buffer_binding buffer;
  array_view<uint8_t> data;
  bool operator==(const update_buffer_desc&) const = default;
};

struct copy_buffer_image_desc {
  VkBuffer buffer = VK_NULL_HANDLE;
  VkImage image = VK_NULL_HANDLE;
  bool to_image = true;
  array_view<VkBufferImageCopy> regions;
  bool operator==(const copy_buffer_image_desc&) const = default;
};

struct copy_image_desc {
  VkImage source = VK_NULL_HANDLE, destination = VK_NULL_HANDLE;
  array_view<VkImageCopy> regions;
  bool operator==(const copy_image_desc&) const = default;
};

struct blit_subresource {
  uint8_t aspect_mask = 0;
  uint32_t mip_level = 0, base_array_layer = 0, layer_count = 0;
  bool operator==(const blit_subresource&) const = default;
};
struct blit_region {
  blit_subresource source;
  std::array<float, 6> source_box{};  // x0, y0, z0, x1, y1, z1.
  blit_subresource destination;
  std::array<int32_t, 6> destination_box{};
  bool operator==(const blit_region&) const = default;
};
enum class blit_filter : uint8_t { nearest = 0, linear = 1, other = 2 };
struct blit_image_desc {
  VkImage source = VK_NULL_HANDLE, destination = VK_NULL_HANDLE;
  array_view<blit_region> regions;
  blit_filter filter = blit_filter::nearest;
  bool resolve = false;
  bool operator==(const blit_image_desc&) const = default;
};

// A clear colour as its four 32-bit words, whichever type the attachment has.
using clear_colour = std::array<uint32_t, 4>;
clear_colour clear_colour_of(const VkClearColorValue& value);

struct clear_value_set {
  std::array<clear_colour, kMaxColourSlots> colours{};
  float depth = 0;
  uint32_t stencil = 0;
  bool operator==(const clear_value_set&) const = default;
};

struct clear_image_desc {
  VkImage image = VK_NULL_HANDLE;
  clear_value_set values;
  bool depth_stencil = false;
  array_view<VkImageSubresourceRange> ranges;
  bool operator==(const clear_image_desc&) const = default;
};

struct clear_rectangle {
  int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // Inclusive.
  uint32_t first_layer = 0, last_layer = 0;
  bool operator==(const clear_rectangle&) const = default;
};
// The attachments as the application names them: the back-end maps each colour attachment through the current
// subpass onto its colour slot.
struct clear_attachments_desc {
  array_view<VkClearAttachment> attachments;
  array_view<clear_rectangle> rectangles;
  bool operator==(const clear_attachments_desc&) const = default;
};

// The tile status area of one array layer of an image whose contents a barrier moves out of the tile buffer's form.
struct layer_pair {
  uint64_t tile_status = 0;  // GPU address.
  uint32_t stride = 0;
  bool operator==(const layer_pair&) const = default;
};

struct barrier_desc {
  stage_mask source = 0;
  stage_mask destination = 0;
  bool in_render_pass = false;  // Then images change no layers.
  access_summary access;
  array_view<layer_pair> layers;  // Found from the image barriers outside a render pass.
  array_view<VkMemoryBarrier> memory;
  array_view<VkBufferMemoryBarrier> buffers;
  array_view<VkImageMemoryBarrier> images;
  bool operator==(const barrier_desc&) const = default;
};

// A wait orders what follows after the events: of the barrier's access, it needs the cache work alone.
struct wait_desc {
  array_view<VkEvent> events;
  barrier_desc barrier;
  bool from_host = false;  // The source stages name the host.
  bool operator==(const wait_desc&) const = default;
};

struct set_event_desc {
  stage_mask stages = 0;
  VkEvent event = VK_NULL_HANDLE;
  bool set = true;
  bool operator==(const set_event_desc&) const = default;
};

struct execute_commands_desc {
  array_view<command_buffer_backend*> secondaries;
  bool operator==(const execute_commands_desc&) const = default;
};

// Only occlusion and transform feedback stream queries count between a begin and an end.
enum class query_step : uint8_t { begin, end };
enum class counted_query : uint8_t { occlusion, stream };
struct query_desc {
  query_step step = query_step::begin;
  counted_query kind = counted_query::occlusion;
  VkQueryPool pool = VK_NULL_HANDLE;
  uint32_t query = 0;
  bool precise = false;
  bool operator==(const query_desc&) const = default;
};

struct reset_query_pool_desc {
  VkQueryPool pool = VK_NULL_HANDLE;
  uint32_t first = 0, count = 0;
  bool operator==(const reset_query_pool_desc&) const = default;
};

struct write_timestamp_desc {
  stage_mask stages = 0;
  VkQueryPool pool = VK_NULL_HANDLE;
  uint32_t query = 0;
  bool operator==(const write_timestamp_desc&) const = default;
};

struct copy_query_results_desc {
  VkQueryPool pool = VK_NULL_HANDLE;
  buffer_binding destination;
  uint32_t first = 0, count = 0;
  VkDeviceSize stride = 0;
  bool results_32_bit = false;
  bool with_availability = false;
  bool partial = false;
  bool wait = false;
  bool operator==(const copy_query_results_desc&) const = default;
};

inline constexpr uint32_t kTransformFeedbackBindings = 4;
struct transform_feedback_binding {
  VkBuffer buffer = VK_NULL_HANDLE;
  uint32_t offset = 0;
  VkDeviceSize size = 0;  // Resolved: never VK_WHOLE_SIZE.
  bool operator==(const transform_feedback_binding&) const = default;
};
struct transform_feedback_desc {
  bool begin = true;
  std::array<transform_feedback_binding, kTransformFeedbackBindings> bindings{};  // What the state holds.
  std::array<buffer_binding, kTransformFeedbackBindings> counters{};              // A null buffer for none.
  bool operator==(const transform_feedback_desc&) const = default;
};

// Inclusive bounds.
struct render_area {
  int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  bool operator==(const render_area&) const = default;
};

struct render_pass_desc {
  VkRenderPass render_pass = VK_NULL_HANDLE;
  VkFramebuffer framebuffer = VK_NULL_HANDLE;
  vulkan::render_area area;
  array_view<VkClearValue> clear_values;
  array_view<VkImageView> attachments;  // Of an imageless framebuffer.
  VkSubpassContents contents = VK_SUBPASS_CONTENTS_INLINE;
  // The pass is empty: it begins no hardware pass, but its end still takes its attachments to their final layouts.
  bool draws_nothing = false;
  bool operator==(const render_pass_desc&) const = default;
};
struct next_subpass_desc {
  uint32_t subpass = 0;  // The one that begins.
  VkSubpassContents contents = VK_SUBPASS_CONTENTS_INLINE;
  bool operator==(const next_subpass_desc&) const = default;
};
struct end_render_pass_desc {
  bool operator==(const end_render_pass_desc&) const = default;
};

// One command for the back-end.
using backend_command =
    std::variant<draw_desc, dispatch_desc, bind_pipeline_desc, bind_index_buffer_desc, bind_vertex_buffers_desc,
                 bind_descriptor_set_desc, push_constants_desc, viewport_desc, scissor_desc, depth_bias_desc,
                 blend_constants_desc, stencil_desc, fill_buffer_desc, copy_buffer_desc, update_buffer_desc,
                 copy_buffer_image_desc, copy_image_desc, blit_image_desc, clear_image_desc, clear_attachments_desc,
                 barrier_desc, wait_desc, set_event_desc, execute_commands_desc, query_desc, reset_query_pool_desc,
                 write_timestamp_desc, copy_query_results_desc, transform_feedback_desc, render_pass_desc,
                 next_subpass_desc, end_render_pass_desc>;

// The back-end command buffer's operations. A null operation is one that this build lacks.
struct backend_operations {
  // A back-end for a command buffer of the device, allocated through the callbacks. Null when memory ran out.
  command_buffer_backend* (*create)(device_backend& device, const allocation_callbacks& callbacks, bool is_protected);
  // Releases what the back-end holds and frees it through the callbacks that it was made with.
  void (*destroy)(command_buffer_backend& backend);
  void (*reset)(command_buffer_backend& backend, bool release);
  // A secondary command buffer that goes on with a render pass that its primary began.
  Result (*continue_render_pass)(command_buffer_backend& backend, const VkCommandBufferInheritanceInfo& inheritance);
  // Closes what a secondary recorded inside an inherited render pass.
  Result (*finish_inherited_pass)(command_buffer_backend& backend);
  Result (*end)(command_buffer_backend& backend);
  Result (*record)(command_buffer_backend& backend, const backend_command& command);
  // Whether `record` takes the command; null when it takes every command.
  bool (*records)(const backend_command& command);

  // The host and GPU memory that recording writes into, in blocks of at least kCommandMemoryBlock bytes, allocated
  // through the callbacks. Null when memory ran out. Null operations: recording needs no such memory.
  command_memory* (*memory_create)(device_backend& device, const allocation_callbacks& callbacks);
  // Releases what the record holds and frees it through the callbacks that it was made with.
  void (*memory_destroy)(command_memory& memory);
  // Gives up what was written, and with `release` all blocks but the first.
  void (*memory_reset)(command_memory& memory, bool release);
  // Makes what was written visible to the GPU.
  void (*memory_finish)(command_memory& memory);
  // Where the back-end writes from now on; null for nowhere. A back-end that owns its memory destroys it when it is
  // itself destroyed.
  void (*attach_memory)(command_buffer_backend& backend, command_memory* memory, bool owns);
};
inline constexpr size_t kCommandMemoryBlock = 65536;

// The operations that command buffers made from now on use. Starts with none built.
const backend_operations& backend_operations_in_use();
// Replaces them; null puts back the built-in ones. For the back-end to install itself, and for tests that watch what
// recording hands over.
void use_backend_operations(const backend_operations* operations);

}  // namespace quor::vulkan
