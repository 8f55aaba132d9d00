// All that one fragment job does with its targets, and the descriptors that say so to the GPU.
#pragma once

#include <optional>

#include "cframe/jobs/job_context.h"
#include "cframe/targets/target_format.h"
#include "cframe/targets/tile_map.h"

namespace quor {

// Targets are numbered: the colour targets, then these two.
inline constexpr unsigned kDepthTarget = kColorTargetCount;
inline constexpr unsigned kStencilTarget = kDepthTarget + 1;
inline constexpr unsigned kTargetCount = kStencilTarget + 1;

constexpr unsigned target_number(TargetKind kind, unsigned color_index) {
  return kind == TargetKind::Color ? color_index : kind == TargetKind::Stencil ? kStencilTarget : kDepthTarget;
}
constexpr BufferMask target_buffers(unsigned number) {
  return number == kDepthTarget ? kDepthBuffer : number == kStencilTarget ? kStencilBuffer : color_buffer(number);
}

// A slice of an image, or with `multisampled` all its slices as the samples of one.
struct cframe_image_ref {
  cobj_surface_instance* image = nullptr;
  uint32_t slice = 0;
  bool multisampled = false;

  bool operator==(const cframe_image_ref&) const = default;
};

struct cframe_snapshot_target {
  cframe_target_format format;      // Its format word is zero for a target that is not there.
  cframe_image_ref load;            // What the tile buffer starts with; without an image, the clear value.
  cframe_image_ref store;           // Without an image, nothing is written back.
  bool stores_clean_tiles = false;  // Also the tiles that nothing is drawn to.
};

// Where the signatures of a colour target's tiles are kept.
struct cframe_signatures {
  unsigned target;
  gpu::Address address;
  int32_t row_stride;
  bool are_true;  // Of what memory holds, so that a tile with the same signature need not be written.
};

// It holds no references: the batch must keep its images alive.
struct cframe_fb_snapshot {
  uint32_t width = 0;
  uint32_t height = 0;
  cframe_box area;       // The pixels to render.
  uint32_t store_x = 0;  // The pixel that is the first of the images stored to, which must then be linear.
  uint32_t store_y = 0;
  gpu::SamplePattern pattern = gpu::SamplePattern::Single;
  gpu::SampleWriteMode sample_mode = gpu::SampleWriteMode::First;
  unsigned orientation = 0;
  bool dither = false;
  uint32_t local_storage_size = 0;
  std::array<cframe_snapshot_target, kTargetCount> targets;
  cframe_clear_values clear_values;
  gpu::Address tiler_context = 0;
  cframe_tile_map_bits tile_map;  // Of the tiles to render; none for all of them.
  std::optional<cframe_signatures> signatures;
  // Pixel local storage that outlasts the pass: the image that it starts with, and the colour target, one that the
  // attachments leave free, through which it is written out at the end. Its format holds the storage's bytes as they
  // are.
  cobj_surface_instance* local_storage_load = nullptr;
  std::optional<unsigned> local_storage_target;

  unsigned samples_log2() const { return gpu::sample_count_log2(pattern); }
  // Up to the last one that is there, and at least 1.
  unsigned color_count() const {
    unsigned count = kColorTargetCount;
    while (count > 1 && !targets[count - 1].format.format) --count;
    return count;
  }
};

inline constexpr unsigned kFrameShaderCount = std::tuple_size_v<decltype(gpu::FrameShaderBlock::draws)>;

struct cframe_frame_shaders {
  gpu::FrameShaderBlock block = {};
  std::array<gpu::FrameShaderMode, kFrameShaderCount> modes = {};
};

// A framebuffer descriptor as the GPU reads it: the descriptor, its extension and the colour targets.
struct cframe_fbd_template {
  gpu::FramebufferDescriptor framebuffer;
  gpu::FramebufferExtension extension;
  std::array<gpu::RenderTarget, kColorTargetCount> targets;
};

// Builds the framebuffer descriptor in the template, copies it into the batch and empties the template again for the
// next pass. Then makes a fragment job for it that is not yet numbered. Null when memory ran out.
gpu::FragmentJob* cframe_fragment_job_create(cframe_job_context& jobs, const cframe_fb_snapshot& snapshot,
                                             const cframe_frame_shaders& shaders, cframe_fbd_template& descriptor);
// What a chain with that job needs of the GPU.
Flags<gpu::CoreRequirement> cframe_fragment_requirements(const cframe_fb_snapshot& snapshot);

}  // namespace quor
