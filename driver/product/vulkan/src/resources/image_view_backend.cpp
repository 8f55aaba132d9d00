/*
 * Turns an image view request into a list of covered subresources, an extent and the descriptors
 * that sets copy. image_view_init settles the formats for the aspect and has collect_subresources
 * fill the list, which the later steps read. describe then gathers the descriptor parameters, and
 * plane_records writes one record per subresource and sample. For sampled usage a table goes to
 * device memory first, since the texture descriptor holds its address. A failed step returns at
 * once with the view partly filled, and image_view_destroy gives back what was made.
 */
#include "vulkan/src/resources/image_view_backend.h"

#include <algorithm>
#include <cstring>
#include <span>

#include "cutils/bits.h"
#include "vulkan/src/objects/image.h"
#include "vulkan/src/resources/device_backend.h"
#include "vulkan/src/resources/ycbcr_conversion.h"

namespace quor::vulkan {
namespace {

constexpr unsigned kCubeFaces = 6;
constexpr uint64_t kPlaneRecordAlignment = 16;
constexpr uint64_t kYuvRecordAlignment = 32;
constexpr VkImageUsageFlags kSampledUsage =
    VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_INPUT_ATTACHMENT_BIT | VK_IMAGE_USAGE_FRAGMENT_DENSITY_MAP_BIT_EXT;
// Input attachment usage is in both masks, so an image with that usage alone gets a texture and a
// storage descriptor.
constexpr VkImageUsageFlags kStorageUsage = VK_IMAGE_USAGE_STORAGE_BIT | VK_IMAGE_USAGE_INPUT_ATTACHMENT_BIT;
// Plane 0 is left out: only the planes behind it can be stored at half the image's width or
// height.
constexpr uint32_t kPlaneAspects = VK_IMAGE_ASPECT_PLANE_1_BIT | VK_IMAGE_ASPECT_PLANE_2_BIT;

bool is_cube(VkImageViewType type) { return type == VK_IMAGE_VIEW_TYPE_CUBE || type == VK_IMAGE_VIEW_TYPE_CUBE_ARRAY; }

view_dimension dimension_of(VkImageViewType type) {
  switch (type) {
    case VK_IMAGE_VIEW_TYPE_1D:
    case VK_IMAGE_VIEW_TYPE_1D_ARRAY: return view_dimension::one_d;
    case VK_IMAGE_VIEW_TYPE_2D:
    case VK_IMAGE_VIEW_TYPE_2D_ARRAY: return view_dimension::two_d;
    case VK_IMAGE_VIEW_TYPE_3D: return view_dimension::three_d;
    case VK_IMAGE_VIEW_TYPE_CUBE:
    case VK_IMAGE_VIEW_TYPE_CUBE_ARRAY: return view_dimension::cube;
    default: return view_dimension::other;
  }
}

// Tests the stencil bit alone, so a mask of depth and stencil together would select the stencil
// surface. describe reduces such a mask to depth before it gets here.
bool stencil_of_two_surfaces(const image& viewed, uint32_t aspect) {
  return viewed.has_separate_stencil() && (aspect & VK_IMAGE_ASPECT_STENCIL_BIT);
}

const plane_entry& sampled_entry(const image& viewed, const subresource_record& record, uint32_t aspect) {
  const unsigned plane = aspect_plane_index(aspect);
  return stencil_of_two_surfaces(viewed, aspect) ? record.stencil_planes[plane] : record.planes[plane];
}

// The ASTC block size travels inside the pointer word, in a field set on top of the address.
gpu::PlanePointer plane_pointer(uint64_t address, format_id id) {
  auto pointer = gpu::PlanePointer::from_bits(address);
  if (format_has_class(id, FormatClass::Astc))
    pointer.set(gpu::PlanePointer::kAstcBlock, astc_block_code(format_astc_block_dims(id)));
  return pointer;
}

// Resolves one component in two steps: the view's code picks a component, then `positions` tells
// where the format keeps it. With positions {2, 1, 0, 3}, code 0 gives channel 2. The constant
// codes must be handled before the lookup, because `positions` has four entries only. A format may
// itself answer with a constant, for instance one for an alpha that it does not store.
gpu::Channel channel_of(uint8_t code, unsigned component, const std::array<uint8_t, 4>& positions) {
  if (code == kUnknownSwizzle) code = uint8_t(component);
  if (code == kReadsZero) return gpu::Channel::Zero;
  if (code == kReadsOne) return gpu::Channel::One;
  const uint8_t position = positions[code];
  if (position == kReadsZero) return gpu::Channel::Zero;
  if (position == kReadsOne) return gpu::Channel::One;
  return gpu::Channel(position);
}

Result collect_subresources(image_view_backend& view, const image& viewed, const image_view_request& request,
                            const allocation_callbacks& callbacks) {
  const uint32_t levels = request.range.level_count;
  const uint32_t layers = request.range.layer_count;
  // Widened before the multiplication, so that the product cannot wrap in 32 bits.
  const uint64_t count = uint64_t(levels) * layers;
  // Stored ahead of the first return, because image_view_destroy releases the array through it
  // whatever init reached.
  view.allocator = callbacks;
  // An empty range must stop here: image_view_init and describe read subresources[0]
  // unconditionally.
  if (count == 0) return Result::BadInput;
  view.subresources = static_cast<const subresource_record**>(allocate(callbacks, count * sizeof(void*)));
  if (!view.subresources) return Result::OutOfMemory;
  view.subresource_count = count;
  // A 2D view of a 3D image reads slices of layer 0; the base layer names the first slice.
  const bool slices = viewed.description.type == VK_IMAGE_TYPE_3D && request.view_type != VK_IMAGE_VIEW_TYPE_3D;
  for (uint32_t layer = 0; layer < layers; ++layer) {
    for (uint32_t level = 0; level < levels; ++level) {
      // With slices, the entries of one level all point at the same record; plane_records tells
      // them apart by their index. The list holds pointers into the image, so the image's records
      // must stay in place while the view is used.
      const uint32_t image_layer = slices ? 0 : request.range.base_layer + layer;
      // Layer-major order: with 3 levels, layer 1 and level 2 land at index 5. plane_records
      // divides by the level count to get the layer back, so both must change together.
      view.subresources[uint64_t(layer) * levels + level] =
          &viewed.record(request.range.base_level + level, image_layer);
    }
  }
  return Result::Ok;
}

// Needs the subresource list and the view's final extent. The caller still halves the extent for
// chroma planes and attaches the plane records.
view_descriptor_params describe(const image_view_backend& view, const image& viewed, const image_view_request& request,
                                format_id image_format, format_id view_format) {
  view_descriptor_params params;
  params.dimension = dimension_of(request.view_type);
  // When both aspects are asked for, depth alone goes on; the swizzle and the plane entry below
  // follow this reduced aspect, not the request's.
  params.aspect = request.range.aspect == (VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT)
                      ? uint32_t{VK_IMAGE_ASPECT_DEPTH_BIT}
                      : request.range.aspect;
  params.view_format = view_format;
  params.image_format = image_format;
  params.tiled = viewed.description.kind == LayoutType::Tiled;
  params.width = view.width;
  params.height = view.height;
  const subresource_record& first = *view.subresources[0];
  params.depth = first.depth;
  // The request counts faces: 12 layers of a cube array become 2 cubes.
  params.layers = is_cube(request.view_type) ? request.range.layer_count / kCubeFaces : request.range.layer_count;
  params.levels = request.range.level_count;
  params.samples = viewed.description.samples;
  const bool slices = viewed.description.type == VK_IMAGE_TYPE_3D && request.view_type != VK_IMAGE_VIEW_TYPE_3D;
  params.slice = slices ? request.range.base_layer : 0;
  params.swizzle = image_view_swizzle(request.swizzle, view_format, params.aspect);
  params.astc = request.astc;
  const plane_entry& entry = sampled_entry(viewed, first, params.aspect);
  // In a 3D image the next layer is the next slice, a depth pitch away; otherwise it lies a whole
  // plane size further.
  params.layer_stride = viewed.description.type == VK_IMAGE_TYPE_3D ? uint64_t(entry.depth_pitch) : entry.size;
  return params;
}

// One record for each covered subresource and sample, in the order of the subresource list. The layers of a 2D view
// of a 3D image are slices of its level: each record starts at its own.
void plane_records(std::span<gpu::PlaneRecord> records, const image_view_backend& view, const image& viewed,
                   format_id id, uint32_t aspect, uint32_t first_slice) {
  const uint32_t samples = viewed.description.samples;
  const bool slices = viewed.description.type == VK_IMAGE_TYPE_3D && view.view_type != VK_IMAGE_VIEW_TYPE_3D;
  size_t next = 0;
  for (uint64_t index = 0; index < view.subresource_count; ++index) {
    const plane_entry& entry = sampled_entry(viewed, *view.subresources[index], aspect);
    // The quotient is the layer within the view. With first slice 4 and two levels, index 3 is
    // layer 1 and so slice 5.
    const uint64_t slice = slices ? first_slice + index / view.range.level_count : 0;
    const uint64_t start = entry.offset + slice * uint64_t(entry.depth_pitch);
    for (uint32_t sample = 0; sample < samples; ++sample) {
      // Samples lie a depth pitch apart: sample 2 starts two pitches after `start`.
      const uint64_t address = start + uint64_t(sample) * uint64_t(entry.depth_pitch) * (samples > 1);
      records[next++] = {plane_pointer(address, id), int32_t(entry.row_pitch), int32_t(entry.depth_pitch)};
    }
  }
}

// Describes a single subresource. There is one chroma row stride, taken from plane 1, so a third
// plane is read with that stride too.
gpu::YuvPlaneRecord yuv_record(const image& viewed, const subresource_record& record) {
  gpu::YuvPlaneRecord yuv;
  yuv.luma = gpu::PlanePointer::from_bits(record.planes[0].offset);
  yuv.luma_row_stride = int32_t(record.planes[0].row_pitch);
  if (viewed.plane_count > 1) {
    yuv.chroma_row_stride = int32_t(record.planes[1].row_pitch);
    yuv.chroma[0] = record.planes[1].offset;
  }
  if (viewed.plane_count > 2) yuv.chroma[1] = record.planes[2].offset;
  return yuv;
}

// Uploads a table that the GPU reads. If mapping fails after the allocation, `memory` keeps what
// was allocated, for image_view_destroy to release.
Result write_surface_table(memory_object& memory, device_backend& device, const void* data, uint64_t size,
                           uint64_t alignment) {
  TRY(device_memory_alloc_internal(device, size, alignment, memory));
  cmem_mapping mapping;
  TRY(memory_object_map(memory, 0, size, mapping));
  if (!mapping.data) return Result::OutOfMemory;
  std::memcpy(mapping.data, data, size);
  // Must come after the copy and before the unmap, while the mapping is still valid, so that the
  // GPU sees the bytes written.
  cmem_mapping_sync_range_to_gpu(mapping, mapping.data, size);
  cmem_mapping_unmap(mapping);
  return Result::Ok;
}

}  // namespace

std::array<gpu::Channel, 4> image_view_swizzle(const std::array<uint8_t, 4>& codes, format_id id, uint32_t aspect) {
  // Asked with the identity mapping, the word's mapping is the format's own component order, which
  // the view's codes are then looked up in.
  const sampling_word word = format_sampling_word(id, aspect, {0, 1, 2, 3});
  std::array<gpu::Channel, 4> channels{};
  for (unsigned component = 0; component < 4; ++component)
    channels[component] = channel_of(codes[component], component, word.mapping);
  return channels;
}

format_id image_view_aspect_format(format_id id, uint32_t aspect) {
  const format_id two_surface_d32 = format_id_of(VK_FORMAT_D32_SFLOAT_S8_UINT);
  // The id just below D32_SFLOAT_S8_UINT is taken for the 24-bit depth format with stencil, so the
  // two ids have to stay adjacent.
  if (id != two_surface_d32 && id != two_surface_d32 - 1) return id;
  if (aspect & VK_IMAGE_ASPECT_STENCIL_BIT) return format_id_of(VK_FORMAT_S8_UINT);
  return format_id_of(id == two_surface_d32 ? VK_FORMAT_D32_SFLOAT : VK_FORMAT_X8_D24_UNORM_PACK32);
}

Result image_view_init(image_view_backend& view, device_backend& device, const image& viewed,
                       const image_view_request& request, const allocation_callbacks& callbacks) {
  view.view_type = request.view_type;
  view.image = &viewed;
  view.range = request.range;
  // A cube view counts its layers in cubes.
  if (is_cube(request.view_type)) view.range.layer_count /= kCubeFaces;
  format_id image_format = viewed.description.format;
  // The effective format is 0 when the layout cannot hold the format, so it is used only after the
  // support check; otherwise the image's own format stays.
  if (viewed.description.desc.valid && format_desc_supported(viewed.description.desc))
    image_format = viewed.description.desc.effective_format;
  image_format = image_view_aspect_format(image_format, request.range.aspect);
  const format_id view_format = image_view_aspect_format(request.view_format, request.range.aspect);
  view.format = view_format;
  // Works from the request, whose layer count is still in faces, so a cube view lists six layers
  // for each cube although view.range now counts cubes.
  TRY(collect_subresources(view, viewed, request, callbacks));

  const subresource_record& first = *view.subresources[0];
  view.width = first.width;
  view.height = first.height;
  // Seen through an uncompressed format, each block is one texel. A width of 130 with blocks 4
  // wide becomes 33, rounded up so that the partly filled last block stays reachable.
  if (format_has_class(image_format, FormatClass::BlockCompressed) &&
      !format_has_class(view_format, FormatClass::BlockCompressed)) {
    const block_extent block = format_block_extent(image_format);
    view.width = div_round_up(view.width, block.width);
    view.height = div_round_up(view.height, block.height);
  }
  // Copies the view's extent, so it has to follow the block adjustment above.
  view_descriptor_params params = describe(view, viewed, request, image_format, view_format);
  // Only the descriptor's extent shrinks; view.width and view.height keep the full size. A 1920 x
  // 1080 image with chroma halved both ways gives 960 x 540.
  if (request.range.aspect & kPlaneAspects) {
    if (format_has_class(viewed.description.format, FormatClass::ChromaHalfWidth)) params.width /= 2;
    if (format_has_class(viewed.description.format, FormatClass::ChromaHalfHeight)) params.height /= 2;
  }

  view_descriptor_block& block = view.descriptors;
  block.view_word = format_sampling_word(view_format, params.aspect, {0, 1, 2, 3}).word;
  // Sizes are stored less one, the level count as it is: 256 x 128 with 6 array layers gives 255,
  // 127 and 5.
  block.texture_view = {params.width - 1, params.height - 1,
                        (params.dimension == view_dimension::three_d ? params.depth : params.layers) - 1,
                        params.levels};
  if (request.ycbcr) {
    block.has_conversion = true;
    block.ycbcr_model = request.ycbcr->model;
    block.ycbcr_range = request.ycbcr->narrow_range;
  }
  // Only this call reads the records: a few live on the stack, more come from the callbacks and go back with it.
  small_array<gpu::PlaneRecord> records(callbacks, view.subresource_count * viewed.description.samples);
  if (!records.data()) return Result::OutOfMemory;
  const std::span<gpu::PlaneRecord> planes(records.data(), records.size());
  plane_records(planes, view, viewed, image_format, params.aspect, params.slice);
  // This span refers to the local records, so `params` must not be kept beyond this call.
  params.planes = planes;
  params.slice = 0;  // The records start at the first slice already.
  // The image's usage decides which descriptors are built; the request carries none.
  const VkImageUsageFlags usage = viewed.usage;
  if (usage & kSampledUsage) {
    // A YCbCr view uploads one combined record of its first subresource in place of the plane
    // records.
    if (format_has_class(view_format, FormatClass::Ycbcr)) {
      const gpu::YuvPlaneRecord yuv = yuv_record(viewed, first);
      TRY(write_surface_table(view.surface_memory, device, &yuv, sizeof yuv, kYuvRecordAlignment));
    } else {
      TRY(write_surface_table(view.surface_memory, device, planes.data(), planes.size_bytes(), kPlaneRecordAlignment));
    }
    block.texture = texture_descriptor_pack(params, view.surface_memory.address);
  }
  if (usage & kStorageUsage) texel_descriptor_build(block, params);
  return Result::Ok;
}

void image_view_destroy(image_view_backend& view) {
  // The array has to go back through the callbacks that collect_subresources allocated it with.
  release(view.allocator, view.subresources);
  view.subresources = nullptr;
  view.subresource_count = 0;
  memory_object_release(view.surface_memory);
  memory_object_release(view.second_memory);
}

}  // namespace quor::vulkan
