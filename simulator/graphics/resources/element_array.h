// A typed array as an Attribute and its AttributeBuffer describe it: a vertex attribute, a varying or an image.
#pragma once

#include <optional>

#include "gpu/descriptors/attribute.h"
#include "gpu/descriptors/draw.h"
#include "simulator/graphics/formats/pixel_codec.h"
#include "simulator/memory/gpu_memory.h"

namespace quor::sim {

// The codec of the format code of an Attribute. It has the size 0 for a format that reads no memory.
PixelCodec attribute_codec(uint32_t format_code);

class ElementArray {
 public:
  enum class Table { Attributes, Varyings };

  ElementArray(GpuMemory& memory, const gpu::DrawDescriptor& draw, Table table, uint32_t index);

  uint32_t format_code() const { return attribute_.get(gpu::Attribute::kFormat); }
  const PixelCodec& codec() const { return codec_; }

  // Both are empty for what lies outside the array, and for a format that reads no memory.
  std::optional<gpu::Address> element_address(uint32_t vertex, uint32_t instance = 0) const;
  // `xy` is x | y << 16.
  std::optional<gpu::Address> texel_address(uint32_t xy, uint32_t z) const;

  // What lies outside the array reads as if its bytes were zero.
  Texel load(GpuMemory& memory, std::optional<gpu::Address> address, ValueType type) const;

 private:
  int64_t element_number(uint32_t linear_index) const;
  std::optional<gpu::Address> bounded(int64_t offset) const;

  gpu::Attribute attribute_;
  gpu::AttributeBuffer buffer_, continuation_;
  PixelCodec codec_;
  uint32_t instance_stride_;
  int32_t first_element_ = 0;
};

}  // namespace quor::sim
