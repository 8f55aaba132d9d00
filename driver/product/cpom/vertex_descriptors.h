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
  bool changed = true;             // Whoever writes a descriptor sets it; the draw state clears it.
  uint32_t buffer_desc_count = 0;  // Of `buffers`, in use.
  // When the offsets of attributes that advance by instance could not take away the draw's first vertex, the job
  // counts from 0, and the buffers of the attributes that advance by vertex begin at the first vertex.
  bool instances_count_from_zero = false;
  std::array<gpu::Attribute, kMaxAttributes> attributes;  // By attribute location, or by the stage's image slot.
  std::array<gpu::AttributeBuffer, kMaxBuffers> buffers = {};
};

// The formats with equal components have a regular number.
struct gles_plain_format : BitWord<gles_plain_format, uint8_t> {
  enum class Width : uint8_t { Bits8 = 3, Bits16 = 4, Bits32 = 5, Float = 7 };
  // With Width::Float, Unorm stands for 32 bits and Sint for 16.
  enum class Kind : uint8_t { Snorm = 3, Uint = 4, Unorm = 5, Sint = 6 };

  static constexpr BitField<Width> kWidth{0, 3};
  static constexpr BitField<uint8_t> kCountMinus1{3, 2};
  static constexpr BitField<Kind> kKind{5, 3};

  static constexpr gpu::FormatIndex index(Kind kind, Width width, unsigned count) {
    return gpu::FormatIndex{gles_plain_format().set(kKind, kind).set(kWidth, width).set(kCountMinus1, count - 1).bits};
  }
  static constexpr gpu::FormatIndex integer(Kind kind, unsigned size_shift, unsigned count) {
    return index(kind, static_cast<Width>(to_underlying(Width::Bits8) + size_shift), count);
  }
  static constexpr gpu::FormatIndex floats(bool half, unsigned count) {
    return index(half ? Kind::Sint : Kind::Unorm, Width::Float, count);
  }
};
static_assert(gles_plain_format::floats(true, 4) == gpu::FormatIndex::Rgba16Float);
static_assert(gles_plain_format::integer(gles_plain_format::Kind::Sint, 2, 3) == gpu::FormatIndex::Rgb32Sint);

// The format in which a shader reads indices as an attribute.
constexpr uint32_t gles_index_attribute_format(unsigned index_size) {
  return gpu::format_code(gles_plain_format::integer(gles_plain_format::Kind::Uint, floor_log2(index_size), 1));
}

}  // namespace quor
