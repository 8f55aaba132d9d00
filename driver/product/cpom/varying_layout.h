// How the outputs of one stage reach the next: through which buffers, at which offsets and in which formats.
#pragma once

#include <vector>

#include "cpom/linked_program.h"
#include "gpu/descriptors/attribute.h"
#include "gpu/fixed_function_key.h"

namespace quor {

enum class VaryingKind : uint8_t {
  Position,
  PointSize,
  General,
  Captured,  // Has the layout of a transform feedback buffer, and may be that buffer itself.
  PerView,
  ViewId,
  PrimitiveId,
  PerPatch,
  TessLevels,
  BoundingBox,
  TessCoord,
  IndexBuffer,  // The draw's indices, read as an input.
};

struct gles_varying_buffer {
  VaryingKind kind;
  uint32_t stride = 0;
  uint8_t view = 0;   // The view that it serves, when there is one such buffer for each.
  uint8_t index = 0;  // Of a captured one, the transform feedback binding.
};

struct gles_varying_layout {
  std::vector<gles_varying_buffer> buffers;
  std::vector<gpu::Attribute> outputs;  // By the producer's addresses.
  std::vector<gpu::Attribute> inputs;   // By the consumer's; one set after the other for each view.
  uint32_t view_count = 1;

  // The buffer of that kind for the view, or for all views.
  std::optional<uint32_t> find(VaryingKind kind, unsigned view = 0) const;
};

// The format in which a varying of `count` floating-point components, each of 1 << `size_shift` bytes, is passed.
uint32_t gles_varying_float_format(unsigned count, unsigned size_shift);

// Pairs the outputs of `producer` with the inputs of `consumer`, which is null when nothing follows. The two stages may
// belong to different programs.
gles_varying_layout gles_link_layout_varyings(const gles_linked_program& program, const gles_stage_record& producer,
                                              const gles_stage_record* consumer);

// The varyings from a generated OpenGL ES 1.1 vertex stage to a generated fragment stage, laid out from the vertex
// key: the stages' records give only the addresses of the varyings of each fixed location.
gles_varying_layout gles1_link_vertex_varyings(const gles1_vertex_key& key, const gles_stage_record& vertex,
                                               const gles_stage_record& fragment);

}  // namespace quor
