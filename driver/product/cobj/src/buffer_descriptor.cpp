/*
 * Builds the descriptors through which shaders address part 0 of an image as a typed buffer. Both
 * entry points end in one helper and differ in the region they pass and in how they bound the
 * bytes.
 */
#include "cobj/buffer_descriptor.h"

#include "cobj/src/module.h"

namespace quor {
namespace {

using gpu::AttributeBuffer;
using gpu::AttributeBufferType;

// Layouts other than tiled and linear give None.
AttributeBufferType type_of(gpu::LayoutKind layout) {
  if (layout == gpu::LayoutKind::Tiled) return AttributeBufferType::TiledImage;
  return layout == gpu::LayoutKind::Linear ? AttributeBufferType::LinearImage : AttributeBufferType::None;
}

gpu::ImageBuffer describe(const cobj_surface_instance& image, const cobj_region& region, std::optional<uint32_t> layer,
                          uint64_t size) {
  const cobj_part& part = image.parts[0];
  // The layer counts from the region's own z, so layer 2 of a view at z 3 starts at z 5.
  uint64_t address = cobj_address_of_pixel(image, 0, {region.x, region.y, region.z + layer.value_or(0)});
  // Counted in tiles: a depth of 5 with tiles 4 deep gives 2.
  uint32_t layers = layer ? 1 : div_round_up(region.depth, cobj_format_get_part_tile(image.format, 0).depth);
  // Larger sizes saturate, since a plain narrowing would wrap to a small bound.
  gpu::ImageBuffer descriptor{AttributeBuffer::make(type_of(image.format.layout()), address,
                                                    cobj_format_get_plane_bytes(image.format, 0),
                                                    std::min<uint64_t>(size, UINT32_MAX))};
  // The region must not be empty, because 0 - 1 would wrap.
  descriptor.shape.set(AttributeBuffer::kWidthMinus1, region.width - 1)
      .set(AttributeBuffer::kHeightMinus1, region.height - 1)
      .set(AttributeBuffer::kDepthMinus1, layers - 1)
      .set(AttributeBuffer::kRowStride, part.row_stride)
      .set(AttributeBuffer::kSliceStride, part.slice_stride);
  return descriptor;
}

}  // namespace

gpu::ImageBuffer cobj_part_buffer_descriptor(const cobj_surface_instance& image, std::optional<uint32_t> layer) {
  return describe(image, cobj_region::at({}, image.extent), layer, cmem_gpu_get_size(image.parts[0].memory));
}

gpu::ImageBuffer cobj_view_buffer_descriptor(const cobj_surface_view& view, std::optional<uint32_t> layer) {
  const cobj_surface_instance& image = *view.instance;
  cobj_extent tile;
  unsigned tile_bits = cobj_format_get_tile_bits(image.format, 0, tile);
  cobj_extent tiles =
      cobj_extent_div_block_round_up({view.region.width, view.region.height, layer ? 1 : view.region.depth}, tile);
  // Four rows of 64 bytes at a stride of 256 give 3 * 256 + 64 = 832.
  return describe(
      image, view.region, layer,
      cobj_region_byte_span(image.parts[0].row_stride, image.parts[0].slice_stride, tile_bits, tiles).after);
}

}  // namespace quor
