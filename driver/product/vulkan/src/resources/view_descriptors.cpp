/*
 * Packs views into the descriptors that shaders use: a texture descriptor for sampling, which
 * finds its texels through plane records in GPU memory, and a storage block, which holds the texel
 * address itself. Both are filled from the same parameters, so a buffer view describes itself as a
 * linear image as wide as its texel count and reuses both paths. For sampling, its plane record is
 * written to memory first, because the texture descriptor stores the record's address.
 */
#include "vulkan/src/resources/view_descriptors.h"

#include <cstring>

#include "vulkan/src/resources/device_backend.h"
#include "vulkan/src/resources/format_classes.h"

namespace quor::vulkan {
namespace {

using gpu::TextureDescriptor;

constexpr unsigned kCubeFaces = 6;
constexpr uint64_t kPlaneRecordAlignment = 16;

gpu::TextureDimension texture_dimension_of(view_dimension dimension) {
  switch (dimension) {
    case view_dimension::one_d: return gpu::TextureDimension::OneD;
    case view_dimension::three_d: return gpu::TextureDimension::ThreeD;
    case view_dimension::cube: return gpu::TextureDimension::Cube;
    default: return gpu::TextureDimension::TwoD;
  }
}

// A texture reads the stencil of a combined format through the word that samples its byte; the view word of the aspect
// reaches that byte only through the offset that a storage view adds.
uint32_t format_code_of(format_id id, uint32_t aspect, AstcDecode astc) {
  uint32_t word = aspect == VK_IMAGE_ASPECT_STENCIL_BIT ? format_sampling_word(id, aspect, {0, 1, 2, 3}).word
                                                        : format_aspect_view_word(id, aspect).word;
  // ASTC formats have a second form of the word, chosen by the decode mode.
  if (format_has_class(id, FormatClass::Astc)) format_word_to_alternate(word, astc);
  return word & cobj_pixel_format::kCode.mask();
}

// The layers that the storage descriptor counts: faces of cubes, slices, or layers of samples.
uint32_t storage_layers(const view_descriptor_params& params) {
  // Two cubes count as 12 faces, and three layers of 4 samples as 12 layers. The result also
  // scales the size of the storage buffer.
  switch (params.dimension) {
    case view_dimension::three_d: return params.depth;
    case view_dimension::cube: return params.layers * kCubeFaces;
    default: return params.layers * params.samples;
  }
}

}  // namespace

TextureDescriptor texture_descriptor_pack(const view_descriptor_params& params, uint64_t records) {
  TextureDescriptor texture;
  // Sizes and counts are stored less one: 5 levels give 4 here and a largest LOD of 4 * kLodOne.
  // Samples are stored as a logarithm, so 4 samples give 2.
  texture.set(TextureDescriptor::kType, gpu::DescriptorType::Texture)
      .set(TextureDescriptor::kDimension, texture_dimension_of(params.dimension))
      .set(TextureDescriptor::kFormat, format_code_of(params.view_format, params.aspect, params.astc))
      .set(TextureDescriptor::kSwizzle, gpu::Swizzle::make(params.swizzle).bits)
      .set(TextureDescriptor::kLayout, params.tiled ? gpu::LayoutKind::Tiled : gpu::LayoutKind::Linear)
      .set(TextureDescriptor::kLevelsMinus1, params.levels - 1)
      .set(TextureDescriptor::kMaxLod, (params.levels - 1) * gpu::kLodOne)
      .set(TextureDescriptor::kSamplesLog2, floor_log2(params.samples))
      .set(TextureDescriptor::kPlanes, records);
  if (params.dimension == view_dimension::one_d) {
    texture.set(TextureDescriptor::kLengthMinus1, params.width - 1);
  } else {
    texture.set(TextureDescriptor::kWidthMinus1, params.width - 1)
        .set(TextureDescriptor::kHeightMinus1, params.height - 1);
  }
  // Depth and layers exclude each other. For a cube the layers are whole cubes here, while the
  // storage descriptor counts their faces.
  if (params.dimension == view_dimension::three_d)
    texture.set(TextureDescriptor::kDepthMinus1, params.depth - 1);
  else
    texture.set(TextureDescriptor::kLayersMinus1, params.layers - 1);
  return texture;
}

void texel_descriptor_build(view_descriptor_block& block, const view_descriptor_params& params) {
  const gpu::PlaneRecord& plane = params.planes[0];
  // Widened before the multiplication, so a far slice of a large image does not overflow 32 bits.
  const uint64_t address = plane.address.aligned_address() + uint64_t{params.slice} * params.layer_stride;
  const aspect_word word = format_aspect_view_word(params.view_format, params.aspect);
  // The distance from the last aligned address to the first texel, plus the place of the aspect's
  // bytes within a texel. It goes into the attribute's offset, and the size below grows by it so
  // that the last texels stay within bounds.
  const auto in_block = uint32_t(address % gpu::AttributeBuffer::kAlignment + word.byte_offset);
  const unsigned element_bytes = format_plane_bytes(params.image_format, aspect_plane_index(params.aspect));
  const uint32_t layers = storage_layers(params);
  const auto size = uint32_t(uint64_t{layers} * params.layer_stride + in_block);

  block.storage.buffer = gpu::AttributeBuffer::make(
      params.tiled ? gpu::AttributeBufferType::TiledImage : gpu::AttributeBufferType::LinearImage, address,
      element_bytes, size);
  block.storage.shape = gpu::AttributeBuffer::continuation()
                            .set(gpu::AttributeBuffer::kWidthMinus1, params.width - 1)
                            .set(gpu::AttributeBuffer::kHeightMinus1, params.height - 1)
                            .set(gpu::AttributeBuffer::kDepthMinus1, layers - 1)
                            .set(gpu::AttributeBuffer::kRowStride, plane.row_stride)
                            .set(gpu::AttributeBuffer::kSliceStride, int32_t(params.layer_stride));
  block.storage_attribute = gpu::Attribute::make(0, word.word & cobj_pixel_format::kCode.mask(), int32_t(in_block));
  const bool one_d = params.dimension == view_dimension::one_d;
  // Sizes less one, in the order of the view's coordinates. A one-dimensional array has its layers
  // second: width 256 with 8 layers gives 255, 7, 0.
  block.storage_view = {params.width - 1, one_d ? params.layers - 1 : params.height - 1, one_d ? 0 : layers - 1,
                        params.levels};
}

Result buffer_view_init(buffer_view_backend& view, device_backend& device, format_id format, uint64_t address,
                        uint32_t range, bool sampled, bool storage) {
  view.address = address;
  view.format = format;
  view.range = range;
  // A view for neither use keeps just its address, format and range, and allocates nothing.
  if (!sampled && !storage) return Result::Ok;

  const unsigned element_bytes = format_plane_bytes(format, 0);
  const gpu::PlaneRecord plane{gpu::PlanePointer::from_bits(address), int32_t(range), 0};
  view_descriptor_params params;
  params.view_format = params.image_format = format;
  // A partial texel at the end is left out: 18 bytes of 4-byte texels give a width of 4. The test
  // avoids a division by zero for a format without a plane size.
  params.width = element_bytes ? range / element_bytes : 0;
  // Points at the local record above, so `params` must not outlive this function.
  params.planes = {&plane, 1};
  params.layer_stride = range;
  view.descriptors.view_word = format_view_word(format);
  view.descriptors.texture_view = {params.width - 1, 0, 0, 1};

  if (sampled) {
    // The texture descriptor refers to this memory, which must therefore live as long as the view
    // is in use. If a later step fails, the view still holds it, and buffer_view_term is what
    // releases it.
    TRY(device_memory_alloc_internal(device, sizeof(plane), kPlaneRecordAlignment, view.surface_memory));
    cmem_mapping mapping;
    TRY(memory_object_map(view.surface_memory, 0, sizeof(plane), mapping));
    std::memcpy(mapping.data, &plane, sizeof(plane));
    cmem_mapping_sync_range_to_gpu(mapping, mapping.data, sizeof(plane));
    view.descriptors.texture = texture_descriptor_pack(params, view.surface_memory.address);
  }
  // The storage form needs no plane record in memory, as the address goes into the descriptor
  // itself.
  if (storage) texel_descriptor_build(view.descriptors, params);
  return Result::Ok;
}

void buffer_view_term(buffer_view_backend& view) {
  memory_object_release(view.second_memory);
  memory_object_release(view.surface_memory);
}

}  // namespace quor::vulkan
