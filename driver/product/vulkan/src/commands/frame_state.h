// The framebuffer descriptor that a fragment job renders through, and the frame state from which it is written.
//
// Setup turns one configuration of render targets into a template once: the descriptor's fixed words, its
// depth/stencil section and one render-target descriptor per colour target. Each frame then copies the template into
// command memory and fills in what changes from frame to frame: the render area, the addresses that targets are
// written to, the clear patterns and the blocks that the frame shaders read.
//
//   framebuffer descriptor (64-byte aligned, kFrameBytes reserved)
//     0x00  main section (gpu::FramebufferDescriptor)
//     0x80  depth/stencil section (gpu::FramebufferExtension), when the main section says it is there
//     then  one gpu::RenderTarget per colour target, at least one
#pragma once

#include <array>
#include <cstdint>

#include "gpu/descriptors/framebuffer.h"
#include "gpu/descriptors/job.h"
#include "vulkan/src/commands/backend.h"
#include "vulkan/src/commands/command_memory.h"
#include "vulkan/src/commands/load_actions.h"
#include "vulkan/src/resources/clear_colour.h"
#include "vulkan/src/resources/layout_flags.h"

namespace quor::vulkan {

struct job_state;

inline constexpr uint8_t kOwnWriteBack = 255;  // A target written back through its own description.
inline constexpr uint8_t kOwnStorage = 255;    // A target with tile-buffer storage of its own.

// How a target is written back: colour 0 written, anything else not; depth and stencil as below.
enum class aspect_write : uint8_t { written = 0, absent = 1, kept = 2 };

// One render target of a configuration.
struct attachment_desc {
  const rt_conversion* ycbcr = nullptr;  // Colour only.
  format_id format = 0;
  bool used = false;  // Colour only.
  aspect_write write_mode = aspect_write::written;
  aspect_write stencil_write_mode = aspect_write::absent;  // Depth/stencil only.
  uint8_t writeback_map = kOwnWriteBack;  // Else the alternate description that it is written back through.
  uint8_t storage_alias = kOwnStorage;    // Else the colour slot whose storage and clear pattern it shares.
  bool resolve = false;                   // A multisampled target averaged where it is written back.
  bool special_target = false;            // Slot 0 only: written back through the special description.
  uint32_t load_actions = kInitialLoadActions;
  uint32_t stencil_load_actions = kInitialLoadActions;
};

enum class writeback_layout : uint8_t { linear = 0, tiled = 1, compressed = 2 };
inline constexpr unsigned kWritebackPlanes = 3;

struct plane_entry;

struct writeback_plane {
  uint64_t address = 0;  // Compressed: of the headers.
  uint32_t size = 0;     // Compressed: the bytes from which the header count follows.
  uint32_t row_stride = 0;
  uint32_t slice_stride = 0;
  uint32_t body_offset = 0;  // Compressed: of the body from the headers.
};
struct signature_buffer {
  uint64_t address = 0;
  uint32_t row_stride = 0;
};

writeback_layout writeback_layout_of(LayoutType type);
// The write-back of an image plane, as its subresource record has it.
writeback_plane writeback_plane_of(const plane_entry& entry);

// The memory that a target is written to.
struct writeback_desc {
  std::array<std::array<writeback_plane, kWritebackPlanes>, kMaxViews> views{};  // Or layers.
  std::array<signature_buffer, kMaxViews> signatures{};
  writeback_layout layout = writeback_layout::linear;
  uint32_t load_actions = kInitialLoadActions;
  layout_flags flags;  // Of a compressed target.
};

// What a frame renders to, filled by the caller for each frame.
struct frame_params {
  uint32_t width = 0, height = 0;
  uint32_t layers = 1;  // Without a view mask.
  uint8_t sample_pattern_set = 0;
  render_area area;
  std::array<writeback_desc, kMaxColourSlots> colours{};
  std::array<writeback_desc, kMaxColourSlots> alternate_colours{};  // Named by the write-back maps.
  writeback_desc depth, stencil;
  writeback_desc alternate_depth, alternate_stencil;
  clear_value_set clear_values;
  writeback_desc special;
};

// The blocks that a frame's shaders read: a frame-shader block, and in the second form also a tiler block through which
// they are drawn; or nothing.
enum class frame_shader_mode : uint8_t { shader_block = 0, no_blocks = 1, tiler_blocks = 2, no_blocks_too = 3 };

enum class frame_flag : uint8_t {
  simple_targets = 1 << 0,  // No alternate write-back and no special target.
  depth_loaded = 1 << 1,    // Every written depth/stencil aspect is loaded.
  signature = 1 << 2,       // Tile signatures requested.
  special_target = 1 << 3,
};
enum class frame_result_flag : uint8_t {
  tile_aligned = 1 << 0,
  simple_targets = 1 << 1,
  loads_disabled = 1 << 2,  // A compressed target keeps every colour target from loading.
  variant = 1 << 3,         // The frame shaders use the second thread-storage descriptor.
};

inline constexpr uint32_t kFrameBytes = 704;
inline constexpr uint32_t kFrameShaderBlockBytes = 384;
inline constexpr uint32_t kTilerBlockBytes = 192;
inline constexpr uint32_t kThreadStorageBytes = 48;
inline constexpr uint32_t kModeTwoLocalBytes = 48;
inline constexpr uint32_t kModeTwoSmallBlockBytes = 32;

// What writing a frame gives its caller.
struct frame_result {
  uint64_t local_block = 0;  // Frame-shader mode 2.
  uint64_t descriptor = 0;
  std::array<uint64_t, 2> thread_storage{};  // The caller fills them.
  gpu::FramebufferPointer pointer;           // What a fragment job stores.
  uint64_t tiler_block = 0;
  uint64_t view_tiler_block = 0;  // The one that frame_tiler_word_init updates.
  uint64_t small_block = 0;       // Frame-shader mode 2.
  uint64_t frame_shaders = 0;
  vulkan::render_area area;
  const signature_buffer* signature = nullptr;
  uint8_t flags = 0;  // Of frame_result_flag.

  bool has(frame_result_flag flag) const { return flags & uint8_t(flag); }
};

// Points the frame's descriptor at the view's tiler context, which covers the frame and takes its lists from the
// heap record at `heap`.
void frame_tiler_context_write(const frame_result& result, uint64_t heap);

struct frame_state {
  frame_shader_mode mode = frame_shader_mode::shader_block;  // Set by the owner.
  uint8_t flags = 0;                                         // Of frame_flag.
  uint8_t x_granule = 1, y_granule = 1;                      // The owner sets both to 1 before the first setup.
  uint32_t view_mask = 0;
  std::array<uint8_t, kMaxColourSlots> writeback_maps{};
  std::array<uint8_t, kMaxColourSlots> storage_aliases{};
  uint8_t depth_writeback_map = kOwnWriteBack;
  uint8_t colour_count = 0;
  format_id depth_format = 0;
  gpu::FramebufferDescriptor main;
  gpu::FramebufferExtension depth_stencil;
  std::array<gpu::RenderTarget, kMaxColourSlots> targets{};
  std::array<format_id, kMaxColourSlots> colour_formats{};
  bool has_depth_stencil = false;
  bool tile_aligned = false;

  bool has(frame_flag flag) const { return flags & uint8_t(flag); }

  // Builds the template of a configuration. Out of memory when the colour targets do not fit the tile buffer.
  Result setup(unsigned colour_count, const attachment_desc* colours, const attachment_desc& depth_stencil,
               unsigned samples, bool signature, uint32_t view_mask, bool tile_aligned);
  // The render-target templates alone.
  void init_render_targets(unsigned colour_count, const attachment_desc* colours, unsigned samples);

  // Writes one framebuffer descriptor at result.descriptor.
  void write_descriptor(const job_state& device, const frame_params& params, command_allocation& allocation,
                        frame_result& result, bool variant, unsigned view, unsigned plane, int signature) const;
  // Reserves a descriptor in the allocation, writes it and adds the frame-shader blocks of the mode.
  void write_frame(const job_state& device, const frame_params& params, command_allocation& allocation,
                   frame_result& result, bool variant, unsigned view, unsigned plane, int signature) const;
  // One frame per view of the view mask, or per layer without one, in one reservation.
  void write_view_frames(const job_state& device, const frame_params& params, command_allocation& allocation,
                         bool variant, const uint8_t* planes, const std::array<int8_t, kMaxViews>& signatures,
                         frame_result* results) const;
};

// The GPU bytes of a frame in a command-memory request; the GPU alignment becomes at least 128.
void frame_request_add(frame_shader_mode mode, command_memory_request& request);
// The same for the state's mode; returns the alignment asked for.
uint32_t frame_request_add_for_state(const frame_state& state, command_memory_request& request);
// The frame-shader descriptors that a caller records into a frame.
void frame_shader_request_add(command_memory_request& request);
// Clears the result and reserves its tiler block and its two thread-storage descriptors.
void frame_result_alloc(command_allocation& allocation, frame_result& result);
void frame_tiler_word_init(const frame_result& result);

// The signature of a tile that nothing was drawn to, cleared with the pattern, in a frame of that size.
uint64_t clear_colour_signature(const clear_pattern& pattern, uint32_t width, uint32_t height);

}  // namespace quor::vulkan
