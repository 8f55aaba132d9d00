// What a frame keeps for each of its layers from pass to pass: the tiler context of the layer's draws, the template of
// its framebuffer descriptor and the state of its frame shaders.
#pragma once

#include "cframe/programs/internal_draws.h"

namespace quor {

struct cframe_layer_tiler {
  gpu::TilerContext* context = nullptr;  // Null until a draw of the pass goes to the layer.
  bool is_set_up = false;
};

struct cframe_layer_entry {
  cframe_layer_tiler tiler;
  cframe_fbd_template descriptor;
  cframe_frame_shader_state shaders;
};

// The framebuffer descriptor of an empty pass, laid out as the GPU reads it: a frame of kEmptyPassTileEdge tiles square
// with its extension and one colour target, which writes nothing back.
struct cframe_empty_pass_template {
  static constexpr uint32_t kEmptyPassTileEdge = 8;
  static constexpr unsigned kTargetCount = 1;

  gpu::FramebufferDescriptor framebuffer;
  gpu::FramebufferExtension extension;
  std::array<gpu::RenderTarget, kTargetCount> targets;
};

struct cframe_layer_builder {
  cframe_job_context* jobs = nullptr;  // Null before the init.
  cframe_program_set programs;         // Of all the frame's internal draws.
  cmem_array<cframe_layer_entry> entries;
  cframe_empty_pass_template empty_pass;
};

// Starts a builder without layers, whose draws build into the job context.
void cframe_layer_builder_init(cframe_layer_builder& builder, cframe_job_context& jobs);
// Ends every layer and lets go of the programs. A builder that is not initialised is left alone.
void cframe_layer_builder_term(cframe_layer_builder& builder);
// Ends the layers above the count, or adds new ones. On failure the builder has no layers.
Result cframe_layer_builder_resize(cframe_layer_builder& builder, uint32_t count);
// A copy of the empty pass's descriptor in the open batch. OutOfMemory when memory ran out.
Result cframe_fbd_empty_pass_descriptor(cframe_layer_builder& builder, gpu::FramebufferPointer& descriptor);
// Leaves the programs that the frame shaders of every layer have held since their build to the open batch, which keeps
// them until it completes.
Result cframe_layer_flush_pending(cframe_layer_builder& builder);

}  // namespace quor
