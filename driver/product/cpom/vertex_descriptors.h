// The attribute tables of a draw: those of a vertex array object, or the images of a fragment or compute shader.
#pragma once

#include <array>

#include "gpu/descriptors/attribute.h"

namespace quor {

// A draw state copies them when it builds a job.
struct gles_vertex_descriptors {
  static constexpr size_t kMaxAttributes = 23;
  static constexpr size_t kMaxBuffers = 47;

  gles_vertex_descriptors() { attributes.fill(gpu::Attribute::disabled()); }

  gpu::Address index_address = 0;
  bool changed = true;  // Whoever writes a descriptor sets it; the draw state clears it.
  uint32_t buffer_count = 0;
  std::array<gpu::Attribute, kMaxAttributes> attributes;  // By attribute location, or by the stage's image slot.
  std::array<gpu::AttributeBuffer, kMaxBuffers> buffers = {};
};

// The format in which a shader reads indices as an attribute.
uint32_t gles_index_attribute_format(unsigned index_size);

}  // namespace quor
