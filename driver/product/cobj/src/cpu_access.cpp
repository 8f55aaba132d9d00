/*
 * Maps parts of GPU surfaces into CPU memory and copies between such views and plain planes.
 * TileRange turns a pixel region into the byte range of the tiles that hold it, cobj_mapping_map
 * maps that range, and the view copies pass the resulting plane to cobj_converter_convert. Caches
 * are kept in step by hand: sync to the CPU before reading or partly overwriting, set `written`,
 * and let the unmapping sync back to the GPU. The region passed to a mapping function is rewritten
 * to count from the first mapped tile.
 */
#include "cobj/cpu_access.h"

#include <cstdlib>

#include "cobj/src/module.h"

namespace quor {
namespace {

constexpr uint64_t kCacheLineSize = 64;
// Eight times this is 0x7FFFFFF8, so a row step in bits still fits a signed 32-bit number.
constexpr int32_t kLargestRowStride = 0x0FFFFFFF;

// Writing part of a cache line would write the rest of it back too, so the GPU's version is fetched first.
void prepare_to_overwrite(cobj_mapping& mapping) {
  // The OR tests both ends at once: an aligned address with a size of 96 leaves 32, so the range
  // ends inside a line. With a size of 128 it leaves 0 and the fetch is saved.
  if ((mapping.gpu_address | mapping.size) % kCacheLineSize != 0) cmem_mapping_sync_to_cpu(mapping);
  mapping.written = true;
}

// The tiles that hold a region.
struct TileRange {
  TileRange(const cobj_surface_instance& image, unsigned index, const cobj_region& region) : part(image.parts[index]) {
    cobj_extent tile, first;
    tile_bytes = cobj_format_get_tile_bytes(image.format, index, tile);
    cobj_extent_div_block(region.origin(), tile, first, origin_in_tile);
    // Tiles touched, not size divided by tile: with tiles 16 wide, x = 10 and width = 10 end at
    // 20, which rounds up to 2 tiles, less first tile 0.
    count =
        cobj_extent_sub(cobj_extent_div_block_round_up(cobj_extent_add(region.origin(), region.size()), tile), first);
    span = cobj_region_byte_span(part.row_stride, part.slice_stride, 8 * tile_bytes, count);
    offset = cobj_address_of_pixel(image, index, region.origin()) - part.memory.address;
  }

  Result map(cobj_region& region, cobj_mapping& mapping) const {
    // The mapping starts at the region's first tile, so the origin shrinks to the offset inside
    // that tile while the size stays.
    region = cobj_region::at(origin_in_tile, region.size());
    // The range starts `before` bytes ahead of the first tile and so covers what the strides reach
    // on either side of it.
    return cobj_mapping_map(mapping, part.memory, offset - span.before, span.before + span.after);
  }

  // A reference into the image, which must outlive this object.
  const cobj_part& part;
  unsigned tile_bytes;
  cobj_extent origin_in_tile;
  cobj_extent count;
  cobj_byte_span span;
  uint64_t offset;
};

// A view, mapped.
struct MappedView {
  CopyResult map(const cobj_surface_view& view) {
    region = view.region;
    if (!region.lies_within(view.instance->extent)) return CopyResult::OutOfBounds;
    return cobj_instance_map_subresource(*view.instance, 0, plane, region, mapping);
  }

  CopyResult map_to_read(const cobj_surface_view& view) {
    CopyResult result = map(view);
    cmem_mapping_sync_to_cpu(mapping);
    return result;
  }

  CopyResult map_to_write(const cobj_surface_view& view) {
    CopyResult result = map(view);
    // The mapped range of a smaller view also holds pixels outside it. They are fetched first, or
    // writing back would replace them with stale data.
    if (view.region.size() != view.instance->extent) cmem_mapping_sync_to_cpu(mapping);
    mapping.written = true;
    return result;
  }

  cobj_plane_map plane;
  cobj_region region;
  // Its destructor writes back and unmaps, so `plane` is valid just as long as this object lives.
  cobj_mapping mapping;
};

// The view's size, widened to whole blocks where it reaches the edge of its image.
cobj_extent size_in_whole_blocks(const cobj_surface_view& view) {
  cobj_extent block = cobj_format_get_part_block(view.instance->format, 0);
  cobj_extent size = view.region.size();
  cobj_extent end = cobj_extent_add(view.region.origin(), size);
  for (auto axis : {&cobj_extent::width, &cobj_extent::height, &cobj_extent::depth}) {
    // With 4x4 blocks and an image 10 wide, a view from 4 to 10 grows from 6 to 8. One that ends
    // at 9 keeps its size of 5, and the converter then refuses it.
    if (block.*axis > 1 && end.*axis == view.instance->extent.*axis)
      size.*axis += align_up(end.*axis, block.*axis) - end.*axis;
  }
  return size;
}

}  // namespace

cobj_mapping::~cobj_mapping() { cobj_mapping_unmap(*this); }

cobj_mapping& cobj_mapping::operator=(cobj_mapping&& other) noexcept {
  // The old range is let go first, so that its writes reach the GPU before the members are
  // replaced. The flag moves along with the range, so that one owner alone writes it back.
  cobj_mapping_unmap(*this);
  written = std::exchange(other.written, false);
  cmem_mapping::operator=(std::move(other));
  return *this;
}

Result cobj_mapping_map(cobj_mapping& mapping, const cmem_gpu_handle& memory, uint64_t offset, uint64_t size) {
  cobj_mapping_unmap(mapping);
  return cmem_gpu_map_range(memory, mapping, offset, size);
}

void cobj_mapping_unmap(cobj_mapping& mapping) {
  // The flag is cleared as it is read, so unmapping again, as the destructor does, syncs nothing
  // twice. The sync has to come while the range is still mapped.
  if (std::exchange(mapping.written, false)) cmem_mapping_sync_to_gpu(mapping);
  cmem_mapping_unmap(mapping);
}

Result cobj_mapping_copy(const cobj_mapping& source, cobj_mapping& destination) {
  if (&source == &destination) return Result::Ok;
  if (source.size != destination.size) return Result::BadInput;
  cmem_mapping_sync_to_cpu(source);
  // Must come before the copy: a fetch afterwards could replace the new bytes with the GPU's old
  // ones.
  prepare_to_overwrite(destination);
  // Two mappings may cover the same memory, which memmove allows for.
  std::memmove(destination.data, source.data, source.size);
  return Result::Ok;
}

void cobj_mapping_fill(cobj_mapping& mapping, uint8_t byte) {
  prepare_to_overwrite(mapping);
  std::memset(mapping.data, byte, mapping.size);
}

Result cobj_instance_map_region(const cobj_surface_instance& image, unsigned part, cobj_region& region,
                                cobj_mapping& mapping) {
  return TileRange(image, part, region).map(region, mapping);
}

CopyResult cobj_instance_map_subresource(const cobj_surface_instance& image, unsigned part, cobj_plane_map& plane,
                                         cobj_region& region, cobj_mapping& mapping) {
  TileRange tiles(image, part, region);
  // With a single row of tiles the stride is not stepped over, so zero takes its place and a huge
  // one is not refused.
  int64_t row_stride = tiles.count.height > 1 ? tiles.part.row_stride : 0;
  if (std::abs(row_stride) > kLargestRowStride) return CopyResult::StrideTooLarge;
  if (failed(tiles.map(region, mapping))) return CopyResult::MappingFailed;
  // Steps along x and y are in bits, the slice step in bytes. The data pointer skips the bytes
  // mapped ahead of the first tile.
  plane = {mapping.data + tiles.span.before, 8 * int64_t{tiles.tile_bytes}, 8 * row_stride, tiles.part.slice_stride,
           image.format};
  return CopyResult::Ok;
}

CopyResult cobj_instance_map_plane(const cobj_surface_instance& image, unsigned part, cobj_plane_map& plane,
                                   cobj_mapping& mapping) {
  cobj_region whole = cobj_region::at({}, image.extent);
  return cobj_instance_map_subresource(image, part, plane, whole, mapping);
}

CopyResult cobj_view_copy(const cobj_plane_map& destination, const cobj_surface_view& source) {
  MappedView from;
  if (CopyResult result = from.map_to_read(source); result != CopyResult::Ok) return result;
  // The origin comes from the mapped region, which counts from the first tile, but the size from
  // the view itself, since reaching the image's edge can be seen in image coordinates alone.
  return cobj_converter_convert(destination, {}, from.plane,
                                cobj_region::at(from.region.origin(), size_in_whole_blocks(source)));
}

CopyResult cobj_view_copy_region(const cobj_surface_view& destination, const cobj_plane_map& source) {
  MappedView to;
  if (CopyResult result = to.map_to_write(destination); result != CopyResult::Ok) return result;
  // The pixels reach the GPU when `to` is destroyed on return, after the conversion has finished.
  return cobj_converter_convert(to.plane, to.region.origin(), source,
                                cobj_region::at({}, size_in_whole_blocks(destination)));
}

CopyResult cobj_view_copy_full(const cobj_surface_view& destination, const cobj_surface_view& source) {
  MappedView from, to;
  if (CopyResult result = from.map_to_read(source); result != CopyResult::Ok) return result;
  if (CopyResult result = to.map_to_write(destination); result != CopyResult::Ok) return result;
  // Compares the sizes as given, before they are widened to whole blocks.
  if (source.region.size() != destination.region.size()) return CopyResult::SizesDiffer;
  return cobj_converter_convert(to.plane, to.region.origin(), from.plane,
                                cobj_region::at(from.region.origin(), size_in_whole_blocks(source)));
}

}  // namespace quor
