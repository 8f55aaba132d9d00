/*
 * Turns one aspect of an image subresource into the view parameters that the texture descriptors
 * of an internal draw are built from. The 2D form picks the plane entry, writes one plane record
 * per sample into the caller's array and returns a source whose span points into that array, so
 * the array must outlive the source. The 3D form takes the 2D result for slice 0 and replaces its
 * dimension, depth and layer stride.
 */
#include "vulkan/src/commands/meta/internal_textures.h"

#include <algorithm>

#include "vulkan/src/objects/image.h"
#include "vulkan/src/resources/format_classes.h"
#include "vulkan/src/resources/image_view_backend.h"

namespace quor::vulkan {
namespace {

constexpr std::array<uint8_t, 4> kIdentityMapping = {0, 1, 2, 3};

}  // namespace

internal_texture_source internal_texture_of(const image& image, const subresource_record& record, format_id view_format,
                                            uint32_t aspect, uint32_t slice, internal_texture_records& records) {
  const bool separate_stencil = image.has_separate_stencil() && (aspect & VK_IMAGE_ASPECT_STENCIL_BIT);
  const plane_entry& entry = (separate_stencil ? record.stencil_planes : record.planes)[aspect_plane_index(aspect)];
  // The upper bound is the size of records.planes, so the loop below cannot run past the array; a
  // count of 0 is read as one sample.
  const uint32_t samples = std::clamp(image.description.samples, 1u, kMaxInternalSamples);
  // Samples, like the slices of a 3D level, lie one depth pitch apart.
  const uint64_t start = entry.offset + uint64_t(slice) * uint64_t(entry.depth_pitch);
  // With slice 0, four samples, an offset of 4096 and a depth pitch of 1024, the planes start at
  // 4096, 5120, 6144 and 7168.
  for (uint32_t sample = 0; sample < samples; ++sample) {
    auto pointer = gpu::PlanePointer::from_bits(start + uint64_t(sample) * uint64_t(entry.depth_pitch) * (samples > 1));
    if (format_has_class(view_format, FormatClass::Astc))
      pointer.set(gpu::PlanePointer::kAstcBlock, astc_block_code(format_astc_block_dims(view_format)));
    records.planes[sample] = {pointer, int32_t(entry.row_pitch), int32_t(entry.depth_pitch)};
  }
  internal_texture_source source;
  view_descriptor_params& view = source.view;
  view.dimension = view_dimension::two_d;
  view.aspect = aspect;
  view.view_format = view_format;
  view.image_format = image.description.format;
  view.tiled = image.description.kind == LayoutType::Tiled;
  view.width = record.width;
  view.height = record.height;
  view.samples = samples;
  view.swizzle = image_view_swizzle(kIdentityMapping, view_format, aspect);
  view.planes = std::span(records.planes.data(), samples);
  return source;
}

internal_texture_source internal_texture_3d_of(const image& image, const subresource_record& record,
                                               format_id view_format, uint32_t aspect,
                                               internal_texture_records& records) {
  internal_texture_source source = internal_texture_of(image, record, view_format, aspect, 0, records);
  source.view.dimension = view_dimension::three_d;
  source.view.depth = std::max(record.depth, 1u);
  source.view.layer_stride = uint64_t(record.planes[aspect_plane_index(aspect)].depth_pitch);
  return source;
}

}  // namespace quor::vulkan
