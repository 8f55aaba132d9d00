// The steps that all internal draws share.
#pragma once

#include "cframe/programs/internal_draws.h"

namespace quor {

// What a draw does with the snapshot's targets.
struct cframe_draw_setup {
  BufferMask written = 0;
  cframe_box scissor;
  bool per_sample = false;
  bool encodes_srgb = true;
  uint8_t stencil_reference = 0;
};

// Points the draw state at the program, which may be null, and makes it write exactly `setup.written`, whatever the
// targets hold.
void cframe_internal_draw_begin(cframe_internal_draw_state& state, const cframe_fb_snapshot& snapshot,
                                gles_program_state* program, const cframe_draw_setup& setup);

// The two steps of a draw's set-up that clears share with the other internal draws. The first lets the draw write
// exactly the depth and the stencil planes of `written`, the planes taking `reference`; the second makes it write
// exactly the colour channels of `written` in the snapshot's targets, within the scissor.
void cframe_draw_set_depth_stencil_writes(gpu::RendererState& tests, BufferMask written, uint8_t reference);
void cframe_draw_set_targets(cframe_draw_record& record, const cframe_fb_snapshot& snapshot, BufferMask written,
                             const cframe_box& scissor, bool encodes_srgb);

// Binds a texture, with coordinates in texels, until the batch has completed. It is OutOfMemory when the texture is
// null.
Result cframe_internal_draw_bind(cframe_internal_draw_state& state, unsigned slot, RefPtr<cobj_set_instance> texture,
                                 const gpu::SamplerDescriptor& sampler);

// Gives the one input of the bound program, if it has any, its values at four vertices.
Result cframe_internal_draw_varyings(cframe_internal_draw_state& state, const cframe_corner_values& values,
                                     gles_rectangle_vertices& vertices);

// The program that copies these targets from sources of these formats, which it expects in the slots that
// cframe_copy_slot names. Null when it cannot be built.
struct cframe_copy_sources {
  std::array<cobj_pixel_format, kTargetCount> formats;  // Zero for a target that is not copied.
  gpu::SamplePattern pattern = gpu::SamplePattern::Single;
  bool multisampled = false;
  bool uses_varying = false;
  bool restores_local_storage = false;  // From an image in kLocalStorageSlot. Not with colour targets.
};
gles_program_state* cframe_target_program_get(cframe_internal_draw_state& state, const cframe_fb_snapshot& snapshot,
                                              const cframe_copy_sources& sources);
// The kinds of copy that it chooses between: into colour targets, where a YUV source of a target that does not store
// YUV is converted to RGB; into depth alone, from kDepthSourceSlot; into stencil alone, from kStencilSourceSlot; and
// into both at once.
gles_program_state* cframe_program_copy_color(cframe_internal_draw_state& state, const cframe_fb_snapshot& snapshot,
                                              const cframe_copy_sources& sources);
gles_program_state* cframe_program_copy_depth(cframe_internal_draw_state& state, const cframe_copy_sources& sources);
gles_program_state* cframe_program_copy_stencil(cframe_internal_draw_state& state, const cframe_copy_sources& sources);
gles_program_state* cframe_program_copy_depth_stencil(cframe_internal_draw_state& state,
                                                      const cframe_copy_sources& sources);
// The copy that converts YUV sources to RGB, for targets that do not store YUV.
gles_program_state* cframe_program_yuv_to_rgb(cframe_internal_draw_state& state, const cframe_copy_sources& sources);
constexpr unsigned cframe_copy_slot(unsigned target) { return target % kColorTargetCount; }
static_assert(cframe_copy_slot(kDepthTarget) == kDepthSourceSlot &&
              cframe_copy_slot(kStencilTarget) == kStencilSourceSlot);

// The format in which to sample an image for a target.
cobj_pixel_format cframe_sampled_format(cobj_pixel_format stored, unsigned target);

}  // namespace quor
