/*
 * Turns copies between buffers and images, and between two images, into single-rectangle passes
 * and records a compute job or a fragment job for each. The command functions at the end walk the
 * regions, splitting them by aspect, by layer or slice and, between images, by sample, and
 * describe both ends of a pass as a copy_side. A buffer becomes a side with one plane, so the
 * later steps treat it like an image. run_copy then has copy_context_prepare choose the path and
 * copy_context_emit record it, in that order, because the choice travels in the context. The
 * contexts live in the command buffer's backend and are set up on first use.
 */
#include "vulkan/src/commands/image_copy_command.h"

#include <algorithm>
#include <span>

#include "vulkan/src/commands/buffer_transfer_command.h"
#include "vulkan/src/commands/copy_fragment.h"
#include "vulkan/src/objects/buffer.h"
#include "vulkan/src/resources/format_classes.h"
#include "vulkan/src/resources/internal_program_records.h"
#include "vulkan/src/result.h"

namespace quor::vulkan {
namespace {

using gpu::Attribute;
using gpu::AttributeBuffer;
using gpu::AttributeBufferType;

// Aspects are kept in one byte. The colour, depth and stencil bits and the three plane bits (0x10,
// 0x20, 0x40) all fit, so narrowing a Vulkan aspect mask loses none of them.
constexpr uint8_t kColour = VK_IMAGE_ASPECT_COLOR_BIT;
constexpr uint8_t kDepth = VK_IMAGE_ASPECT_DEPTH_BIT;
constexpr uint8_t kStencil = VK_IMAGE_ASPECT_STENCIL_BIT;
constexpr uint8_t kDepthStencil = kDepth | kStencil;

// Component sizes as the base-2 logarithm of their bits, as format_raw_int_word is given them: 3
// stands for 8 bits, 6 for 64.
constexpr unsigned kByteBitsLog2 = 3, kHalfBitsLog2 = 4, kWordBitsLog2 = 5, kDoubleBitsLog2 = 6;
constexpr unsigned kMaxComponents = 4;
constexpr uint32_t kWordBytes = 4, kDoubleBytes = 8;

// Above this many destination texels a copy between images of a renderable class is drawn.
constexpr uint64_t kLargestComputeCopyTexels = 0x10000;

// The depth and stencil formats by which copies address their aspects.
struct depth_stencil_ids {
  format_id d16 = format_id_of(VK_FORMAT_D16_UNORM);
  format_id x8_d24 = format_id_of(VK_FORMAT_X8_D24_UNORM_PACK32);
  format_id d32 = format_id_of(VK_FORMAT_D32_SFLOAT);
  format_id s8 = format_id_of(VK_FORMAT_S8_UINT);
  format_id d16_s8 = format_id_of(VK_FORMAT_D16_UNORM_S8_UINT);
  format_id d24_s8 = format_id_of(VK_FORMAT_D24_UNORM_S8_UINT);
  // Has to stay ahead of the next member, whose initialiser reads it: members are initialised in
  // the order of their declaration.
  format_id d32_s8 = format_id_of(VK_FORMAT_D32_SFLOAT_S8_UINT);
  // The driver's own 24-bit depth with a stencil stored apart, whose id precedes that of D32_SFLOAT_S8_UINT.
  format_id d24_s8_separate = static_cast<format_id>(d32_s8 - 1);
};

// Built on the first call instead of at load time, so the format lookups don't depend on the order
// in which static objects are initialised. The language makes that first call safe between
// threads.
const depth_stencil_ids& ids() {
  static const depth_stencil_ids made;
  return made;
}

// The formats whose stencil lies in a surface of its own: a region of both aspects is copied in two passes.
bool separate_stencil(format_id id) { return id == ids().d32_s8 || id == ids().d24_s8_separate; }

// The format by which the image side of a pass addresses its aspect.
format_id image_pass_format(format_id id, uint8_t aspect) {
  // A format with both aspects in one texel keeps its own id here; which bytes of the texel are
  // meant is settled later, in copy_texel_element_of.
  if (!separate_stencil(id)) return id;
  if (aspect == kStencil) return ids().s8;
  // Reached for depth alone: passes_of splits a mask of both aspects for these formats before a
  // side is described.
  return id == ids().d32_s8 ? ids().d32 : ids().x8_d24;
}

// The format of a buffer's texels for an aspect of an image of the id.
format_id buffer_pass_format(format_id id, uint8_t aspect) {
  const depth_stencil_ids& d = ids();
  if (separate_stencil(id)) return image_pass_format(id, aspect);
  // The buffer side can differ from the image side. Depth of D24_UNORM_S8_UINT takes four bytes a
  // texel in the buffer and its stencil one, though in the image both share one 32-bit texel.
  if (aspect == kDepth && (id == d.x8_d24 || id == d.d24_s8)) return d.x8_d24;
  if (aspect == kDepth && id == d.d16_s8) return d.d16;
  if (aspect == kStencil && (id == d.d16_s8 || id == d.d24_s8)) return d.s8;
  // A multi-planar image is addressed in the buffer by the format of the plane that the aspect
  // names; a zero id falls through to the image's own format.
  if (const format_id plane = format_plane_format_id(id, aspect_plane_index(aspect))) return plane;
  return id;
}

// The aspects of one pass over a region: depth, then stencil, for both of a separately stored stencil.
struct aspect_passes {
  std::array<uint8_t, 2> aspects{};
  unsigned count = 1;
};

// Without the split, a mask of both aspects stays a single pass with the combined mask, which
// copies the whole interleaved texel at once. The second entry is then 0 and lies beyond count.
aspect_passes passes_of(uint8_t mask, bool split) {
  if (split && mask == kDepthStencil) return {{kDepth, kStencil}, 2};
  return {{mask, 0}, 1};
}

// Formats whose unit of copying is a block of texels. One such side is enough to send a compute
// copy down the raw path, and it decides how extents convert between two images.
bool block_structured(format_id id) {
  return format_has_class(id, FormatClass::BlockCompressed) || format_is_packed_ycbcr(id);
}

// ---- Sides

struct used_extent {
  uint32_t width, height, depth;
};

// Of a region of the image type: 1D images have one row and 2D images one slice.
used_extent extent_used(VkImageType type, const VkExtent3D& extent) {
  // The unused dimensions are forced to 1, so a height given for a 1D image, or a depth for a 2D
  // one, neither adds work nor makes the region empty.
  return {extent.width, type == VK_IMAGE_TYPE_1D ? 1 : extent.height, type == VK_IMAGE_TYPE_3D ? extent.depth : 1};
}

// Must be tested before rect_at, where a width or height of 0 would wrap the inclusive end below
// the start.
bool is_empty(const used_extent& extent) { return extent.width == 0 || extent.height == 0 || extent.depth == 0; }

// Both corners are inclusive: x = 16 with width 8 gives x0 = 16 and x1 = 23. Users of the
// rectangle add 1 to get the size back.
pixel_rect rect_at(int32_t x, int32_t y, uint32_t width, uint32_t height) {
  const auto x0 = static_cast<uint32_t>(x), y0 = static_cast<uint32_t>(y);
  return {x0, y0, x0 + width - 1, y0 + height - 1};
}

// The image side of a pass over `layer` (the base layer for a 3D image, whose slice `slice` is taken), and the sample.
copy_side image_side(const image& object, uint32_t level, uint32_t layer, uint32_t slice, uint32_t sample,
                     uint8_t aspect, copy_extent& extent) {
  // The caller gets the extent of the whole mip level through the reference parameter, not that of
  // the copied region.
  const image_description& description = object.description;
  copy_side side{.format = image_pass_format(description.format, aspect),
                 .kind = description.kind,
                 .is_protected = description.is_protected,
                 .disjoint = description.disjoint,
                 .usage = object.usage};
  const subresource_record& record = object.record(level, layer);
  side.synchronisation_word = record.tile_status;
  // Only a format with a separate stencil surface takes the stencil planes; an interleaved stencil
  // is found in the ordinary planes, by a byte offset within the texel.
  const bool stencil_apart = separate_stencil(description.format) && (aspect & kStencil);
  side.planes = stencil_apart ? record.stencil_planes : record.planes;
  const bool three_d = description.type == VK_IMAGE_TYPE_3D;
  // A 3D image leaves first_planes at its default; other types get the planes of level 0, layer 0,
  // from the same surface as the pass.
  if (!three_d) {
    const subresource_record& first = object.record(0, 0);
    side.first_planes = stencil_apart ? first.stencil_planes : first.planes;
  }
  // Depth slices, and the samples of a multisampled layer, lie one slice stride apart.
  const uint64_t step = three_d ? slice : (description.samples > 1 ? sample : 0);
  // The side holds its own copy of the planes, so moving their offsets leaves the image's record
  // unchanged. The product is taken in 64 bits: slice 3 at a pitch of 0x1000 moves the plane by
  // 0x3000.
  for (plane_entry& plane : side.planes) plane.offset += step * uint64_t(plane.depth_pitch);
  extent = {record.width, record.height};
  return side;
}

// A buffer laid out as texels of `format`, `layer_index` layers from `offset` on.
struct buffer_layout {
  uint64_t row_pitch = 0, layer_size = 0;
};

// A row length or image height of 0 means tightly packed, as Vulkan defines it. The pitch counts
// rows of blocks: 10 x 6 texels in 4 x 4 blocks of 16 bytes give 3 blocks a row, so a row pitch of
// 48 and a layer size of 2 * 48 = 96.
buffer_layout buffer_layout_of(format_id format, const VkBufferImageCopy& region, const used_extent& extent) {
  const uint32_t row_length = region.bufferRowLength ? region.bufferRowLength : extent.width;
  const uint32_t image_height = region.bufferImageHeight ? region.bufferImageHeight : extent.height;
  const block_extent block = format_block_extent(format);
  const uint64_t row_pitch = uint64_t{format_plane_bytes(format, 0)} * div_round_up(row_length, block.width);
  return {row_pitch, row_pitch * div_round_up(image_height, block.height)};
}

// Describes one layer only; the caller moves the offset on by a layer size for the next.
copy_side buffer_side(const buffer& object, format_id format, uint64_t offset, const buffer_layout& layout) {
  copy_side side{.format = format, .is_protected = object.is_protected};
  side.planes[0] = {.offset = object.address + offset,
                    .size = layout.layer_size,
                    .row_pitch = int64_t(layout.row_pitch),
                    .depth_pitch = int64_t(layout.layer_size)};
  return side;
}

// The path has to be chosen anew for each pass, since the context is shared and would otherwise
// still hold the choice made for the pass before.
Result run_copy(copy_context& context, command_buffer_backend& backend, const copy_desc& desc) {
  TRY(copy_context_prepare(context, desc));
  return copy_context_emit(context, backend, desc);
}

copy_context& buffer_copy_context(command_buffer_backend& backend) {
  copy_context& context = backend.copies.buffer_to_image;
  if (!context.initialised) copy_context_init(context, *backend.device, copy_context_mode::buffer_to_image);
  return context;
}

// Loops over regions, aspect passes, then layers or slices, with one run_copy for each step. The
// first failure ends the command and is returned; what was recorded before it is not undone here.
Result copy_buffer_image(command_buffer_backend& backend, const copy_buffer_image_desc& desc, copy_context& context) {
  const buffer& buffer_object = *from_handle<buffer>(desc.buffer);
  const image& image_object = *from_handle<image>(desc.image);
  const image_description& description = image_object.description;
  const bool ycbcr = format_has_class(description.format, FormatClass::Ycbcr);
  for (const VkBufferImageCopy& region : std::span(desc.regions.data, desc.regions.count)) {
    const used_extent extent = extent_used(description.type, region.imageExtent);
    if (is_empty(extent)) continue;
    const VkImageSubresourceLayers& layers = region.imageSubresource;
    const aspect_passes passes = passes_of(uint8_t(layers.aspectMask), separate_stencil(description.format));
    for (unsigned pass = 0; pass < passes.count; ++pass) {
      const uint8_t aspect = passes.aspects[pass];
      const format_id buffer_format = buffer_pass_format(description.format, aspect);
      // Computed per pass, because depth and stencil can have different texel sizes in the buffer
      // and so different pitches.
      const buffer_layout layout = buffer_layout_of(buffer_format, region, extent);
      const bool three_d = description.type == VK_IMAGE_TYPE_3D;
      // One of the two is 1: extent_used gives a depth of 1 to an image that isn't 3D, and Vulkan
      // requires a layer count of 1 for a 3D one. The maximum is therefore the number of layers or
      // of slices.
      const uint32_t count = std::max(layers.layerCount, extent.depth);
      for (uint32_t j = 0; j < count; ++j) {
        // Filled by image_side below, so that call must come before the copy_desc that reads it
        // for both sides.
        copy_extent image_extent;
        const uint32_t layer = three_d ? layers.baseArrayLayer : layers.baseArrayLayer + j;
        const uint32_t slice = three_d ? j + uint32_t(region.imageOffset.z) : 0;
        const copy_side image_part = image_side(image_object, layers.mipLevel, layer, slice, 0, aspect, image_extent);
        const copy_side buffer_part =
            buffer_side(buffer_object, buffer_format, region.bufferOffset + j * layout.layer_size, layout);
        const pixel_rect image_rect = rect_at(region.imageOffset.x, region.imageOffset.y, extent.width, extent.height);
        const pixel_rect buffer_rect = rect_at(0, 0, extent.width, extent.height);
        // The buffer side has its texels in plane 0 whichever plane of the image is copied, so a
        // plane aspect would select a plane that buffer_side doesn't fill.
        const uint8_t buffer_aspect = ycbcr ? kColour : aspect;
        const copy_desc copy = desc.to_image ? copy_desc{buffer_rect,  image_rect,   buffer_aspect, aspect,
                                                         image_extent, image_extent, buffer_part,   image_part}
                                             : copy_desc{image_rect,   buffer_rect,  aspect,     buffer_aspect,
                                                         image_extent, image_extent, image_part, buffer_part};
        TRY(run_copy(context, backend, copy));
      }
    }
  }
  return Result::Ok;
}

// The destination's extent of a copy between images, in its own texels: a block-compressed side's block is one texel
// of an uncompressed side.
copy_extent image_copy_destination_extent(format_id source, format_id destination, const VkExtent3D& extent) {
  // Vulkan gives the extent in texels of the source. From 4 x 4 blocks to an uncompressed image,
  // 10 x 8 becomes 3 x 2, the partial block counting as a whole; the other way, 3 x 2 becomes 12 x
  // 8. When both or neither side has blocks the extent stays as it is.
  const bool from_blocks = block_structured(source), to_blocks = block_structured(destination);
  if (from_blocks && !to_blocks) {
    const block_extent block = format_block_extent(source);
    return {div_round_up(extent.width, block.width), div_round_up(extent.height, block.height)};
  }
  if (to_blocks && !from_blocks) {
    const block_extent block = format_block_extent(destination);
    return {extent.width * block.width, extent.height * block.height};
  }
  return {extent.width, extent.height};
}

// The layer, or for a 3D image its base layer and the slice, that step j of a copy between images takes of a side.
struct layer_step {
  uint32_t layer, slice;
};

// For a 3D image j advances the slice from the z offset; otherwise it advances the layer and the
// slice stays 0. As each side is asked on its own, slices of a 3D image can pair with layers of a
// 2D one.
layer_step step_of(const image& object, const VkImageSubresourceLayers& layers, int32_t z, uint32_t j) {
  if (object.description.type == VK_IMAGE_TYPE_3D) return {layers.baseArrayLayer, j + uint32_t(z)};
  return {layers.baseArrayLayer + j, 0};
}

}  // namespace

// ---- Contexts

namespace {

// One aspect of a format that keeps depth and stencil in one texel: a compute job writes that aspect's bytes alone,
// where a fragment job would write the whole texel.
bool writes_part_of_texel(const copy_desc& desc) {
  // Asks about the destination only, since reading a whole source texel to use one aspect does no
  // harm. A copy of both aspects isn't partial.
  const format_id format = desc.destination_side.format;
  return format_has_class(format, FormatClass::Depth) && format_has_class(format, FormatClass::Stencil) &&
         desc.destination_aspect != kDepthStencil;
}

}  // namespace

void copy_context_init(copy_context& context, device_backend& device, copy_context_mode mode) {
  // Assigns the whole structure, so fields not named here return to their defaults, an earlier
  // path included.
  context = {.device = &device, .mode = mode, .initialised = true};
}

Result copy_context_prepare(copy_context& context, const copy_desc& desc) {
  const copy_side& source = desc.source_side;
  const copy_side& destination = desc.destination_side;
  context.path = copy_path::compute;
  // An Ofbc side takes the fragment path whatever the size, and ahead of the partial-texel test
  // below; the compute path tells only tiled and linear sides apart.
  if (source.kind == LayoutType::Ofbc || destination.kind == LayoutType::Ofbc) {
    context.path = copy_path::fragment;
  } else if (const format_id cls = format_copy_class(source.format); cls == format_copy_class(destination.format)) {
    // Renderability is asked of the formats' common copy class, not of either format itself, so a
    // format that can't be an attachment may still be drawn through its class.
    const bool renderable = (format_record_of(cls).optimal_features & VK_FORMAT_FEATURE_COLOR_ATTACHMENT_BIT) != 0;
    const pixel_rect& rect = desc.destination;
    // The limit itself still goes to compute: 256 x 256 is 65536 texels and stays there, 257 x 256
    // is 65792 and is drawn if the class is renderable.
    const uint64_t texels = uint64_t{rect.x1 - rect.x0 + 1} * (rect.y1 - rect.y0 + 1);
    if (renderable && texels > kLargestComputeCopyTexels && !writes_part_of_texel(desc))
      context.path = copy_path::fragment;
  }
  return Result::Ok;
}

// Picks raw integer components that cover just the bytes of the aspect, and keeps the full texel
// size as the stride. A mask of both aspects matches neither branch and is treated like colour, so
// the whole texel moves.
copy_texel_element copy_texel_element_of(format_id format, uint8_t aspect) {
  const depth_stencil_ids& d = ids();
  const uint32_t texel_bytes = format_plane_bytes(format, 0);
  const auto element = [texel_bytes](unsigned bits_log2, unsigned components, uint32_t byte_offset = 0) {
    return copy_texel_element{format_raw_int_word(bits_log2, components, true).word, byte_offset, texel_bytes};
  };
  if (aspect == kDepth) {
    if (format == d.d16 || format == d.d16_s8) return element(kHalfBitsLog2, 1);
    // Three byte components instead of one word, so that writing depth leaves the fourth byte, the
    // stencil of D24_UNORM_S8_UINT, as it was.
    if (format == d.x8_d24 || format == d.d24_s8) return element(kByteBitsLog2, 3);
    return element(kWordBitsLog2, 1);
  }
  if (aspect == kStencil) {
    // Byte offsets of the stencil behind the depth in an interleaved texel. A format of stencil
    // alone takes the last return, at offset 0.
    constexpr uint32_t kD24S8StencilByte = 3, kD16S8StencilByte = 2, kD32S8StencilByte = 4;
    if (format == d.d24_s8) return element(kByteBitsLog2, 1, kD24S8StencilByte);
    if (format == d.d16_s8) return element(kByteBitsLog2, 1, kD16S8StencilByte);
    if (format == d.d32_s8) return element(kByteBitsLog2, 1, kD32S8StencilByte);
    return element(kByteBitsLog2, 1);
  }
  // Widest fitting components first, at most four: 32 bytes are four 64-bit components, 12 bytes
  // three words, 6 bytes three halves and 3 bytes three single bytes. The odd test must come
  // before the halves, whose division would drop a byte.
  if (texel_bytes > kMaxComponents * kWordBytes) return element(kDoubleBitsLog2, texel_bytes / kDoubleBytes);
  if (texel_bytes % kWordBytes == 0) return element(kWordBitsLog2, texel_bytes / kWordBytes);
  if (texel_bytes % 2 == 1) return element(kByteBitsLog2, texel_bytes);
  return element(kHalfBitsLog2, texel_bytes / 2);
}

namespace {

// A side as the compute path reads it: the format of its plane, the plane, and the element.
struct compute_side {
  format_id format;  // Of the plane, for a multi-planar format.
  const plane_entry* plane;
  copy_texel_element element;
  block_extent block;
};

// For a multi-planar format the plane's own format replaces the image's, so element size and block
// extent are those of the plane. The result points into the side, which must outlive it.
compute_side compute_side_of(const copy_side& side, uint8_t aspect) {
  const bool planar = format_aspect_class(side.format) > 1;
  const unsigned plane = planar ? aspect_plane_index(aspect) : 0;
  const format_id format = planar ? format_plane_format_id(side.format, plane) : side.format;
  return {format, &side.planes[plane], copy_texel_element_of(format, aspect), format_block_extent(format)};
}

// Splits an address into an aligned start, which the buffer record takes, and a remainder, which
// goes into the attribute's offset. With an alignment of 64, 0x1050 would split into 0x1040 and
// 0x10.
uint32_t in_block(uint64_t address) { return uint32_t(address % AttributeBuffer::kAlignment); }
uint64_t block_start(uint64_t address) { return address - in_block(address); }

// The program of a raw copy between two interleaves.
internal_program copy_program_slot(const tile_block& source, const tile_block& destination) {
  // Programs in the order 4 x 4, linear, 2 x 2 of the source, and within each of the destination.
  const auto order = [](const tile_block& block) -> unsigned {
    if (block.width_log2 == 0 && block.height_log2 == 0) return 1;
    return block.width_log2 == 1 ? 2 : 0;
  };
  constexpr unsigned kInterleaves = 3;
  // Relies on the nine programs standing consecutively in the enumeration, in the order given
  // above. Linear to 4 x 4 is 3 * 1 + 0 = 3 past the first; 2 x 2 to linear is 3 * 2 + 1 = 7.
  return static_cast<internal_program>(to_underlying(internal_program::COPY_IMAGE_RAW_TILED4_TILED4) +
                                       kInterleaves * order(source) + order(destination));
}

tile_block tile_block_of(const copy_side& side, format_id format) {
  return side.kind == LayoutType::Linear ? tile_block{} : format_tile_block(format, side.kind, 0);
}

// One compute job over the copied blocks, one invocation each.
Result emit_compute(command_buffer_backend& backend, const copy_desc& desc) {
  const compute_side source = compute_side_of(desc.source_side, desc.source_aspect);
  const compute_side destination = compute_side_of(desc.destination_side, desc.destination_aspect);
  image_copy_arguments arguments;
  // The size is counted in source blocks and serves both sides, because one source block always
  // matches one destination block: 10 texels of 4 x 4 blocks are 3 invocations wide, writing 3
  // texels of an uncompressed destination.
  arguments.width = std::max(div_round_up(desc.source.x1 - desc.source.x0 + 1, source.block.width), 1u);
  arguments.height = std::max(div_round_up(desc.source.y1 - desc.source.y0 + 1, source.block.height), 1u);
  // Origins are in each side's own blocks, so they may differ for the same texel offset: x = 8 is
  // block 2 with 4 x 4 blocks but texel 8 without.
  arguments.source_origin = {desc.source.x0 / source.block.width, desc.source.y0 / source.block.height};
  arguments.destination_origin = {desc.destination.x0 / destination.block.width,
                                  desc.destination.y0 / destination.block.height};
  // Rounded up, so the last workgroup can reach past the copied area; the exact width and height
  // go to the program in the arguments.
  const std::array<uint32_t, 2> workgroups = {div_round_up(arguments.width, kImageCopyWorkgroupEdge),
                                              div_round_up(arguments.height, kImageCopyWorkgroupEdge)};

  const bool raw = block_structured(desc.source_side.format) || block_structured(desc.destination_side.format);
  if (raw) {
    // Both sides as rows of elements over their planes' bytes, which the program interleaves itself.
    std::array<AttributeBuffer, 2> buffers;
    std::array<Attribute, 2> attributes;
    unsigned index = 0;
    for (const compute_side* side : {&source, &destination}) {
      const uint64_t address = side->plane->offset;
      const uint32_t offset = in_block(address) + side->element.byte_offset;
      // The size grows by the offset because the buffer starts that much earlier, at the aligned
      // address; without it the end of the plane would fall out of range.
      buffers[index] = AttributeBuffer::make(AttributeBufferType::Linear, block_start(address),
                                             side->element.texel_bytes, uint32_t(offset + side->plane->size));
      // One buffer record per side here, so the attribute and its buffer share an index.
      attributes[index] = Attribute::make(index, side->element.format_word, int32_t(offset));
      ++index;
    }
    const tile_block source_tiles = tile_block_of(desc.source_side, desc.source_side.format);
    const tile_block destination_tiles = tile_block_of(desc.destination_side, desc.destination_side.format);
    // The program computes positions in elements, not bytes: a row pitch of 256 with 16-byte
    // elements is 16.
    arguments.source_row_elements = uint32_t(source.plane->row_pitch / source.element.texel_bytes);
    arguments.destination_row_elements = uint32_t(destination.plane->row_pitch / destination.element.texel_bytes);
    arguments.source_interleave = {source_tiles.width_log2, source_tiles.height_log2};
    arguments.destination_interleave = {destination_tiles.width_log2, destination_tiles.height_log2};
    return record_internal_compute(backend, {.program = copy_program_slot(source_tiles, destination_tiles),
                                             .buffers = buffers,
                                             .attributes = attributes,
                                             .arguments = std::as_bytes(std::span(&arguments, 1)),
                                             .arguments_inline = true,
                                             .workgroups = workgroups,
                                             .synchronisation_word = desc.destination_side.synchronisation_word});
  }

  // Both sides as images of raw elements, each an image buffer and its shape.
  std::array<AttributeBuffer, 4> buffers;
  std::array<Attribute, 2> attributes;
  unsigned index = 0;
  // An image takes two consecutive records, the buffer and then its shape, so the source uses 0
  // and 1 and the destination 2 and 3. The attribute names the first of the pair.
  for (const auto& [side, rect, kind] : {std::tuple{&source, desc.source, desc.source_side.kind},
                                         std::tuple{&destination, desc.destination, desc.destination_side.kind}}) {
    const uint64_t address = side->plane->offset;
    const uint32_t offset = in_block(address) + side->element.byte_offset;
    const unsigned first = 2 * index;
    buffers[first] = AttributeBuffer::make(
        kind == LayoutType::Tiled ? AttributeBufferType::TiledImage : AttributeBufferType::LinearImage,
        block_start(address), side->element.texel_bytes, uint32_t(offset + side->plane->size));
    // The shape ends at the last copied texel, not at the image's edge: a rectangle from 16 to 23
    // makes the image 24 wide. The row stride is given separately, so addressing doesn't depend on
    // that width.
    buffers[first + 1] = AttributeBuffer::continuation()
                             .set(AttributeBuffer::kWidthMinus1, rect.x1)
                             .set(AttributeBuffer::kHeightMinus1, rect.y1)
                             .set(AttributeBuffer::kRowStride, int32_t(side->plane->row_pitch));
    attributes[index] = Attribute::make(first, side->element.format_word, int32_t(offset));
    ++index;
  }
  // Only the leading bytes of the arguments are passed: the row lengths and interleaves are set on
  // the raw path alone. Reordering the fields of image_copy_arguments would therefore break this
  // program's input.
  return record_internal_compute(backend,
                                 {.program = internal_program::COPY_IMAGE_TEXELS_DEFAULT,
                                  .buffers = buffers,
                                  .attributes = attributes,
                                  .arguments = std::as_bytes(std::span(&arguments, 1)).first(kTexelCopyArgumentBytes),
                                  .arguments_inline = true,
                                  .workgroups = workgroups,
                                  .synchronisation_word = desc.destination_side.synchronisation_word});
}

}  // namespace

Result copy_context_emit(copy_context& context, command_buffer_backend& backend, const copy_desc& desc) {
  if (context.path == copy_path::fragment) return copy_emit_fragment(backend, desc);
  return emit_compute(backend, desc);
}

// ---- Commands

copy_context& image_copy_context(command_buffer_backend& backend) {
  // Serves copies from an image, whether into a buffer or into another image, and is kept apart
  // from the context for buffer sources.
  copy_context& context = backend.copies.image_source;
  if (!context.initialised) copy_context_init(context, *backend.device, copy_context_mode::image_source);
  return context;
}

Result command_buffer_copy_buffer_to_image(command_buffer_backend& backend, const copy_buffer_image_desc& desc) {
  return copy_buffer_image(backend, desc, buffer_copy_context(backend));
}

Result command_buffer_copy_image_to_buffer(command_buffer_backend& backend, const copy_buffer_image_desc& desc) {
  return copy_buffer_image(backend, desc, image_copy_context(backend));
}

Result command_buffer_copy_image(command_buffer_backend& backend, const copy_image_desc& desc) {
  const image& from = *from_handle<image>(desc.source);
  const image& to = *from_handle<image>(desc.destination);
  const image_description& source = from.description;
  const image_description& destination = to.description;
  copy_context& context = image_copy_context(backend);
  // One side with a separate stencil is enough to split, since its two aspects can't be reached as
  // one texel; the other side is then copied an aspect at a time too.
  const bool split = separate_stencil(source.format) || separate_stencil(destination.format);
  for (const VkImageCopy& region : std::span(desc.regions.data, desc.regions.count)) {
    const used_extent extent = extent_used(source.type, region.extent);
    if (is_empty(extent)) continue;
    const bool source_3d = source.type == VK_IMAGE_TYPE_3D, destination_3d = destination.type == VK_IMAGE_TYPE_3D;
    uint32_t count = std::max(region.dstSubresource.layerCount, extent.depth);
    // Between a 3D image and a layered one, slices pair with layers: six source layers fill six
    // slices, and a depth of 4 from a 3D source fills four layers. The count comes from the source
    // side in both cases.
    if (source_3d != destination_3d) count = destination_3d ? region.srcSubresource.layerCount : extent.depth;
    const pixel_rect source_rect = rect_at(region.srcOffset.x, region.srcOffset.y, extent.width, extent.height);
    const copy_extent to_extent = image_copy_destination_extent(source.format, destination.format, region.extent);
    // The converted extent comes from the region's raw extent, not from extent_used, so the height
    // of a 1D destination has to be forced to 1 again here.
    const pixel_rect destination_rect = rect_at(region.dstOffset.x, region.dstOffset.y, to_extent.width,
                                                destination.type == VK_IMAGE_TYPE_1D ? 1 : to_extent.height);
    const aspect_passes passes = passes_of(uint8_t(region.srcSubresource.aspectMask), split);
    for (unsigned pass = 0; pass < passes.count; ++pass) {
      const uint8_t aspect = passes.aspects[pass];
      // In a single pass the two aspects may differ, such as a plane of a multi-planar image on
      // one side and colour on the other. In a split pass both sides take the same aspect.
      const uint8_t destination_aspect = passes.count == 1 ? uint8_t(region.dstSubresource.aspectMask) : aspect;
      for (uint32_t j = 0; j < count; ++j) {
        const layer_step from_step = step_of(from, region.srcSubresource, region.srcOffset.z, j);
        const layer_step to_step = step_of(to, region.dstSubresource, region.dstOffset.z, j);
        // Samples are copied one by one, as image_side finds each in a slice of its own; a
        // single-sampled image goes through once.
        for (uint32_t sample = 0; sample < source.samples; ++sample) {
          copy_desc copy{.source = source_rect,
                         .destination = destination_rect,
                         .source_aspect = aspect,
                         .destination_aspect = destination_aspect};
          // The two calls fill in the extents of the same copy_desc, so both must run before
          // run_copy reads it.
          copy.source_side = image_side(from, region.srcSubresource.mipLevel, from_step.layer, from_step.slice, sample,
                                        aspect, copy.source_extent);
          copy.destination_side = image_side(to, region.dstSubresource.mipLevel, to_step.layer, to_step.slice, sample,
                                             destination_aspect, copy.destination_extent);
          TRY(run_copy(context, backend, copy));
        }
      }
    }
  }
  return Result::Ok;
}

}  // namespace quor::vulkan
