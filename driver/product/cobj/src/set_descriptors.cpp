/*
 * Turns a surface set into what the texture unit reads: a descriptor and the table of plane
 * records that it points to. cobj_set_build_descriptors sizes, allocates and zeroes the table,
 * lets one of two writers fill it from the views, and then packs the descriptor with the table's
 * address. A single two-dimensional layer has its origin in the descriptor, as a rectangle; other
 * sets have it in the record addresses, except with OFBC. The functions for view extent, record
 * origin and range must agree on that split.
 */
#include "cobj/src/set_descriptors.h"

#include <algorithm>

#include "cobj/cpu_access.h"
#include "cobj/src/module.h"
#include "gpu/descriptors/attribute.h"

namespace quor {
namespace {

using Descriptor = gpu::TextureDescriptor;
using Format = cobj_pixel_format;
using gpu::LayoutKind;
using gpu::PlanePointer;
using gpu::TextureDimension;

// describe_ofbc returns the reach as a signed 32-bit word, so a longer reach is treated as
// unbounded.
constexpr uint64_t kLargestBound = INT32_MAX;

// A multisampled set keeps its sample count in extent.depth.
unsigned sample_count_of(const cobj_surface_set& set) { return set.shape.multisample ? set.extent.depth : 1; }
// Levels below the base count too, and a fractional max_lod rounds up: 2.5 makes level 3 the last
// one, which gives 4 levels.
unsigned level_count_of(const cobj_surface_set& set) { return last_level_of(set) + 1; }

gpu::Channel cobj_channel_select_code(gpu::Channel selection) {
  return selection <= gpu::Channel::One ? selection : gpu::Channel::Red;
}

LayoutKind layout_code_of(Format format) {
  constexpr LayoutKind kKnown[] = {LayoutKind::Tiled, LayoutKind::LinearEvenField, LayoutKind::LinearOddField,
                                   LayoutKind::Ofbc};
  return std::ranges::count(kKnown, format.layout()) ? format.layout() : LayoutKind::Linear;
}

// The order of the tests matters. A SubRectangle crop wins over a cube, and an uncropped 2D set
// becomes a SubRectangle when its base view does not start at zero, because its view extent then
// includes that origin.
TextureDimension dimension_of(const cobj_surface_set& set) {
  if (set.shape.dimensions != 2) return set.shape.dimensions == 3 ? TextureDimension::ThreeD : TextureDimension::OneD;
  if (set.crop_mode == CropMode::SubRectangle) return TextureDimension::SubRectangle;
  if (set.shape.cube) return TextureDimension::Cube;
  return cobj_set_view_extent(set) != set.extent ? TextureDimension::SubRectangle : TextureDimension::TwoD;
}

void pack_range(Descriptor& descriptor, const cobj_surface_set& set) {
  // The subtraction gives back the base origin, which is zero unless cobj_set_is_simple_2d holds.
  // A set 100 wide whose base view starts at x 16 has a view extent of 116, so without a crop the
  // rectangle gets an X of 16 and a width field of 99.
  cobj_extent origin = cobj_extent_sub(cobj_set_view_extent(set), set.extent);
  if (set.shape.dimensions == 3) {
    descriptor.set(Descriptor::kDepthMinus1, set.extent.depth - 1);
  } else if (set.crop_mode != CropMode::None || !cobj_extent_is_zero(origin)) {
    // A crop is relative to the set, not to the image, which is why the origin is added to it
    // below.
    cobj_region rectangle = set.crop_mode != CropMode::None ? set.crop : cobj_region::at({}, set.extent);
    descriptor.set(Descriptor::kRectangleX, origin.width + rectangle.x)
        .set(Descriptor::kRectangleY, origin.height + rectangle.y)
        .set(Descriptor::kRectangleWidthMinus1, rectangle.width - 1)
        .set(Descriptor::kRectangleHeightMinus1, rectangle.height - 1);
  } else {
    descriptor.set(Descriptor::kLayersMinus1, set.layer_count - 1);
  }
}

// Adds the layout's options to the pointer, and says how far the GPU may read. The result is the record's size word.
int32_t describe_ofbc(PlanePointer& pointer, const cobj_surface_instance& image, uint32_t slices) {
  const cobj_part& header = image.parts[0];
  const cobj_part& body = image.parts[1];
  // The subtraction is unsigned, so a body placed below the header wraps round to a huge distance
  // and normally fails the test.
  bool shares_memory = body.memory.address - header.memory.address <= header.size;
  bool body_is_near =
      shares_memory &&
      (slices == 1 || (body.address() > header.address() && body.address() < header.address() + header.slice_stride));
  // This must come before the options are set, while pointer.bits is still the plain address. An
  // image of 12288 bytes in one allocation, read from its start, has a reach of 12288.
  uint64_t reach =
      (shares_memory ? body.memory.address + body.size : header.memory.address + header.size) - pointer.bits;
  bool is_bounded = reach <= kLargestBound && (slices == 1 || header.slice_stride > 0);
  // Four slices that lie 4096 bytes apart need a reach of at least 16384.
  bool covers_slices = slices == 1 || uint64_t{slices} * header.slice_stride <= reach;

  pointer.set(PlanePointer::kFlags, 0)
      .set(PlanePointer::kOfbcColorTransform, image.format.get(Format::kOfbcColorTransform))
      .set(PlanePointer::kOfbcSplit, image.format.get(Format::kOfbcSplit))
      .set(PlanePointer::kOfbcWideSuperblocks,
           image.format.get(Format::kOfbcSuperblock) == gpu::OfbcSuperblock::Size32x8)
      .set(PlanePointer::kOfbcTiledHeaders, image.format.get(Format::kOfbcTiledHeaders))
      .set(PlanePointer::kOfbcHeadersBounded, is_bounded && covers_slices)
      .set(PlanePointer::kOfbcBodyBounded, is_bounded && body_is_near);
  // With several slices the size word carries the stride between headers. With one slice it
  // carries the reach, or 0 if that does not fit.
  return slices > 1 ? header.slice_stride : is_bounded ? reach : 0;
}

uint64_t plane_address(const cobj_surface_set& set, const cobj_surface_view& view, unsigned part) {
  return cobj_address_of_pixel(*view.instance, part,
                               set.format.is_ofbc() ? cobj_extent{} : cobj_set_record_origin(set, view));
}

gpu::PlaneRecord describe_plane(const cobj_surface_set& set, const cobj_surface_view& view, unsigned sample) {
  const cobj_part& part = view.instance->parts[0];
  // Samples lie one slice stride apart: with a stride of 4096, sample 3 starts 12288 bytes after
  // sample 0. The product is formed in 64 bits, so it can pass the 32-bit range.
  gpu::PlaneRecord record{PlanePointer::from_bits(plane_address(set, view, 0) + int64_t{part.slice_stride} * sample),
                          part.row_stride, part.slice_stride};
  if (set.format.is_ofbc()) {
    // A multisampled set has one record per sample, so each record describes a single slice.
    record.slice_stride = describe_ofbc(record.address, *view.instance, set.shape.multisample ? 1 : view.region.depth);
  } else if (cobj_format_is_astc(set.format)) {
    record.address.set(PlanePointer::kAstcBlock, set.format.get(Format::kAstcBlock));
  }
  return record;
}

gpu::YuvPlaneRecord describe_yuv_planes(const cobj_surface_set& set, const cobj_surface_view& view) {
  const cobj_surface_instance& image = *view.instance;
  gpu::YuvPlaneRecord record{PlanePointer::from_bits(plane_address(set, view, 0)), image.parts[0].row_stride};
  // An OFBC set has one descriptor plane, so the loop below does not run and the size word stays
  // in chroma_row_stride.
  if (set.format.is_ofbc()) record.chroma_row_stride = describe_ofbc(record.luma, image, 1);
  for (unsigned plane = 1; plane < cobj_set_descriptor_plane_count(set); ++plane) {
    record.chroma_row_stride = image.parts[1].row_stride;
    record.chroma[plane - 1] = plane_address(set, view, plane);
  }
  return record;
}

const cobj_surface_view* find_filled_view(const cobj_surface_set& set, unsigned layer, unsigned level, unsigned face) {
  const cobj_surface_view* view = cobj_set_find_view(set, layer, level, face);
  return view && view->instance ? view : nullptr;
}

unsigned surfaces_per_layer(const cobj_surface_set& set) {
  return set.shape.cube ? kCubeFaceCount : sample_count_of(set);
}

// Records are ordered by layer, then by face or sample, then by level. In a cube set with 3
// levels, layer 1, face 2, level 1 is record (1 * 6 + 2) * 3 + 1 = 25. Levels below the base keep
// their slots, and a slot without a filled view is left as it was.
void write_records(const cobj_surface_set& set, gpu::PlaneRecord* records) {
  for (unsigned layer = 0; layer < set.layer_count; ++layer) {
    for (unsigned surface = 0; surface < surfaces_per_layer(set); ++surface, records += level_count_of(set)) {
      for (unsigned level = base_level_of(set); level <= last_level_of(set); ++level) {
        const cobj_surface_view* view = find_filled_view(set, layer, level, set.shape.cube ? surface : 0);
        if (view) records[level] = describe_plane(set, *view, set.shape.cube ? 0 : surface);
      }
    }
  }
}

// There is one record per layer, for level 0, since check_attributes allows a YUV set no further
// level.
void write_yuv_records(const cobj_surface_set& set, gpu::YuvPlaneRecord* records) {
  for (unsigned layer = 0; layer < set.layer_count; ++layer) {
    if (const cobj_surface_view* view = find_filled_view(set, layer, 0, 0))
      records[layer] = describe_yuv_planes(set, *view);
  }
}

}  // namespace

// The face is not checked, so the caller must keep it below the set's face count.
const cobj_surface_view* cobj_set_find_view(const cobj_surface_set& set, unsigned layer, unsigned level,
                                            unsigned face) {
  return layer < set.allocated_layers && level < set.levels ? &set.views[set.index_of(layer, level, face)] : nullptr;
}

bool cobj_set_is_simple_2d(const cobj_surface_set& set) {
  return set.shape.dimensions == 2 && !set.shape.cube && set.layer_count == 1;
}

unsigned cobj_set_descriptor_plane_count(const cobj_surface_set& set) {
  return set.shape.buffer ? 0 : set.format.is_ofbc() ? 1 : cobj_format_get_plane_count(set.format);
}

// With a base level of 1, a view that starts at x 8 gives 16. Axes that the set lacks stay 0, and
// the whole result is zero if the set has no room for the base level.
cobj_extent cobj_set_base_origin(const cobj_surface_set& set) {
  unsigned base = base_level_of(set);
  const cobj_surface_view* view = cobj_set_find_view(set, 0, base, 0);
  if (!view) return {};
  return {view->region.x << base, set.shape.dimensions >= 2 ? view->region.y << base : 0,
          set.shape.dimensions == 3 ? view->region.z << base : 0};
}

// The extent runs from the image's first pixel to the far edge of the set, so that the rectangle
// from pack_range lies inside it.
cobj_extent cobj_set_view_extent(const cobj_surface_set& set) {
  return cobj_set_is_simple_2d(set) ? cobj_extent_add(cobj_set_base_origin(set), set.extent) : set.extent;
}

cobj_extent cobj_set_record_origin(const cobj_surface_set& set, const cobj_surface_view& view) {
  return cobj_set_is_simple_2d(set) ? cobj_extent{0, 0, view.region.z} : view.region.origin();
}

Descriptor cobj_set_pack_descriptor(const cobj_surface_set& set, uint64_t plane_records) {
  gpu::ChannelSelection selection;
  std::ranges::transform(set.selection, selection.begin(), cobj_channel_select_code);
  Descriptor descriptor;
  // The index of the last level is already the level count less one. Four samples are stored as 2.
  descriptor.set(Descriptor::kType, gpu::DescriptorType::Texture)
      .set(Descriptor::kDimension, dimension_of(set))
      .set(Descriptor::kFormat, set.shape.buffer ? gpu::kOpaqueBlackFormat : cobj_format_canonical(set.format))
      .set(Descriptor::kSwizzle, gpu::Swizzle::make(selection).bits)
      .set(Descriptor::kLayout, layout_code_of(set.format))
      .set(Descriptor::kLevelsMinus1, last_level_of(set))
      .set(Descriptor::kMinLod, set.min_lod)
      .set(Descriptor::kMaxLod, set.max_lod)
      .set(Descriptor::kSamplesLog2, floor_log2(sample_count_of(set)))
      .set(Descriptor::kPlanes, plane_records);

  cobj_extent extent = cobj_set_view_extent(set);
  if (set.shape.dimensions == 1)
    descriptor.set(Descriptor::kLengthMinus1, extent.width - 1);
  else
    descriptor.set(Descriptor::kWidthMinus1, extent.width - 1).set(Descriptor::kHeightMinus1, extent.height - 1);
  pack_range(descriptor, set);
  return descriptor;
}

Result cobj_set_build_descriptors(const cobj_surface_set& set, cmem_gpu_heap& heap, cobj_set_instance& snapshot) {
  bool is_yuv = cobj_format_is_yuv(set.format);
  size_t record_size = is_yuv ? sizeof(gpu::YuvPlaneRecord) : sizeof(gpu::PlaneRecord);
  // The first factor is widened so that the product is formed in 64 bits. A buffer gets a count of
  // 0 and therefore no table.
  uint64_t count =
      set.shape.buffer ? 0 : uint64_t{level_count_of(set)} * set.layer_count * (is_yuv ? 1 : surfaces_per_layer(set));
  snapshot.plane_records_size = count * record_size;
  if (count != 0) {
    cobj_mapping mapping;
    TRY(cobj_gpu_alloc(heap, snapshot.plane_records, snapshot.plane_records_size, floor_log2(record_size),
                       MemChannel::ImageDescriptor));
    TRY(cobj_mapping_map(mapping, snapshot.plane_records));
    // The writers skip views that are missing or have no image, so their records must be zero
    // beforehand.
    cobj_mapping_fill(mapping, 0);
    if (is_yuv)
      write_yuv_records(set, reinterpret_cast<gpu::YuvPlaneRecord*>(mapping.data));
    else
      write_records(set, reinterpret_cast<gpu::PlaneRecord*>(mapping.data));
  }
  // The descriptor comes last because the table's address is known only after the allocation.
  snapshot.descriptor = cobj_set_pack_descriptor(set, snapshot.plane_records.address);
  return Result::Ok;
}

}  // namespace quor
