// The converter's entry, and the generic engine that goes pixel by pixel.

#include "cobj/convert.h"

#include "cobj/src/channel_conversion.h"
#include "cobj/src/cursor.h"

namespace quor {
namespace {

using Format = cobj_pixel_format;
using Channels = std::array<uint32_t, 4>;

// Units are at most 1 << 5 = 32 bits, the size of the words that pixels are unpacked into.
constexpr unsigned kLargestUnitLog2 = 5;
constexpr size_t kLargestElement = 16;

// A cursor together with the channel layout of the format it walks, so that packing and unpacking
// need no other argument to find a channel.
struct PixelCursor : cobj_cursor {
  cobj_format_info info;

  unsigned first_bit(const cobj_channel_info& channel) const {
    // A channel at offset 4 of unit 1, with 16-bit units, starts at bit (1 << 4) + 4 = 20 of the
    // pixel.
    return (channel.unit << info.log2_unit_bits) + channel.offset;
  }
};

// Turns away what cannot be unpacked channel by channel before the cursor is set up. An empty
// region still gives Ok, with a null `current`, and the pixel loop then does nothing.
CopyResult cobj_convert_prepare(PixelCursor& cursor, const cobj_plane_map& plane, const cobj_region& region) {
  if (!cobj_format_is_valid(plane.format)) return CopyResult::Unsupported;
  if (cobj_format_is_compressed(plane.format)) return CopyResult::Compressed;
  if (cobj_format_is_yuv(plane.format) || cobj_format_is_shared_exponent(plane.format)) return CopyResult::Unsupported;
  cursor.info = cobj_format_get_info(plane.format);
  if (cursor.info.units_per_pixel == 0 || cursor.info.log2_unit_bits > kLargestUnitLog2) return CopyResult::Unsupported;
  return cobj_cursor_init(cursor, plane, region);
}

// No channel crosses a 32-bit word.
Channels cobj_convert_unpack(const PixelCursor& cursor) {
  uint32_t words[kLargestElement / 4] = {};
  // Goes through a local array because the element need not be aligned. Elements shorter than 16
  // bytes leave the remaining words zero.
  std::memcpy(words, cursor.current, cursor.element_bytes);
  Channels values;
  for (size_t index = 0; const cobj_channel_info& channel : cursor.info.channels) {
    unsigned bit = cursor.first_bit(channel);
    values[index++] = extract_bits(words[bit / 32], bit % 32, channel.width);
  }
  return values;
}

// Where several channels share a component, as in a luminance format, red wins.
void cobj_convert_pack(const PixelCursor& cursor, const Channels& values) {
  // Bits that no channel covers are written as zero, since the whole element is stored and the
  // destination is not read first.
  uint32_t words[kLargestElement / 4] = {};
  // Counts down from the last channel to red at index 0, so red is written last and replaces what
  // the others put in the same bits.
  for (size_t index = values.size(); index--;) {
    const cobj_channel_info& channel = cursor.info.channels[index];
    unsigned bit = cursor.first_bit(channel);
    BitField<uint32_t> field{bit % 32, channel.width};
    words[bit / 32] = (words[bit / 32] & ~field.mask()) | field.encode(values[index]);
  }
  std::memcpy(cursor.current, words, cursor.element_bytes);
}

// Copies elements, which are whole blocks in a compressed format, without looking at their bits.
// Both regions are divided by the source's block, so the caller must have made sure that the
// formats are compatible.
CopyResult copy_elements(const cobj_plane_map& destination, cobj_extent origin, const cobj_plane_map& source,
                         const cobj_region& region) {
  cobj_cursor from, to;
  CopyResult result = cobj_cursor_init(from, source, cobj_region_in_elements(source.format, region));
  if (result != CopyResult::Ok) return result;
  result =
      cobj_cursor_init(to, destination, cobj_region_in_elements(source.format, cobj_region::at(origin, region.size())));
  // Testing one cursor is enough: both regions have the same size in elements, so the two walks
  // end together.
  for (; result == CopyResult::Ok && to.current; cobj_cursor_next(from), cobj_cursor_next(to)) {
    std::memmove(to.current, from.current, to.element_bytes);
  }
  return result;
}

// Hands the copy to cobj_copy_fast one slice at a time, with depth 0 in both origins because the
// data pointers already stand at the slice. The planes are taken by value so that they can be
// moved along. A failure in a later slice leaves the earlier ones written, so a caller that falls
// back must copy the region from its start.
CopyResult copy_slices_fast(cobj_plane_map destination, cobj_extent origin, cobj_plane_map source,
                            const cobj_region& region) {
  uint32_t slice_depth = cobj_format_get_part_block(source.format, 0).depth;
  // Steps go from one layer of blocks to the next: with blocks 4 deep, an origin depth of 8 is two
  // slice steps.
  destination.data += origin.depth / slice_depth * destination.slice_step;
  source.data += region.z / slice_depth * source.slice_step;
  for (uint32_t z = 0; z < region.depth; z += slice_depth) {
    CopyResult result = cobj_copy_fast(destination, {origin.width, origin.height, 0}, source,
                                       {region.x, region.y, 0, region.width, region.height, slice_depth});
    if (result != CopyResult::Ok) return result;
    destination.data += destination.slice_step;
    source.data += source.slice_step;
  }
  return CopyResult::Ok;
}

bool is_whole_elements(Format format, cobj_extent pixels) {
  cobj_extent elements, remainder;
  return cobj_extent_div_block(pixels, cobj_format_get_part_block(format, 0), elements, remainder);
}

}  // namespace

// Describes plain rows in memory. The element and row steps are in bits, so a row pitch of 256
// bytes becomes 2048, while the slice step stays in bytes. The const is cast away because one
// plane type serves for sources and destinations.
cobj_plane_map cobj_linear_plane(const void* data, Format format, int64_t row_pitch, int64_t slice_pitch) {
  format.set(Format::kLayout, gpu::LayoutKind::Linear);
  return {static_cast<uint8_t*>(const_cast<void*>(data)), cobj_format_get_plane_bits(format, 0), 8 * row_pitch,
          slice_pitch, format};
}

CopyResult cobj_convert_generic(const cobj_plane_map& destination, cobj_extent origin, const cobj_plane_map& source,
                                const cobj_region& region) {
  PixelCursor from, to;
  CopyResult result = cobj_convert_prepare(from, source, region);
  if (result == CopyResult::Ok) result = cobj_convert_prepare(to, destination, cobj_region::at(origin, region.size()));
  std::array<ChannelConversion, 4> conversions;
  // Conversions are settled for the four channels before a pixel is written, so an unsupported
  // pair leaves the destination untouched. The first failure ends the loop and is what gets
  // returned.
  for (size_t channel = 0; channel < conversions.size() && result == CopyResult::Ok; ++channel) {
    // Channel 0 of a depth-stencil destination is clamped to [0, 1] if it is a float.
    bool is_depth = channel == 0 && destination.format.get(Format::kDepthStencil);
    result = choose_channel_conversion(conversions[channel], to.info.channels[channel], from.info.channels[channel],
                                       is_depth);
  }
  for (; result == CopyResult::Ok && to.current; cobj_cursor_next(from), cobj_cursor_next(to)) {
    Channels values = cobj_convert_unpack(from);
    for (size_t channel = 0; channel < values.size(); ++channel)
      values[channel] = conversions[channel].apply(values[channel]);
    cobj_convert_pack(to, values);
  }
  return result;
}

// Tries the cheapest way first: the fast copy, then element by element for compatible formats,
// then pixel by pixel with conversion. The checks before that hold for each of the three.
CopyResult cobj_converter_convert(const cobj_plane_map& destination, cobj_extent origin, const cobj_plane_map& source,
                                  const cobj_region& region) {
  Format to = destination.format;
  Format from = source.format;
  if (cobj_format_get_plane_count(to) > 1 || cobj_format_get_plane_count(from) > 1) return CopyResult::MultiPartFormat;
  if (to.get(Format::kInterpretation) != from.get(Format::kInterpretation)) return CopyResult::InterpretationsDiffer;
  if (cobj_format_is_alternate_special(to) != cobj_format_is_alternate_special(from)) return CopyResult::SrgbMismatch;
  // Size and both origins must fall on block borders. With 4x4 blocks, a region 6 pixels wide is
  // refused, so callers widen a region that ends at the image's edge.
  if (!is_whole_elements(from, region.size()) || !is_whole_elements(from, region.origin()) ||
      !is_whole_elements(from, origin)) {
    return CopyResult::Compressed;
  }

  // Depth is clamped on its way in, so it is never just copied.
  if (!to.get(Format::kDepthStencil) && !from.get(Format::kDepthStencil)) {
    // A failure here is not an error; the ways below start over with the full region.
    if (copy_slices_fast(destination, origin, source, region) == CopyResult::Ok) return CopyResult::Ok;
    if (cobj_format_compatible(to, from)) return copy_elements(destination, origin, source, region);
  }
  if (cobj_format_is_compressed(to) || cobj_format_is_compressed(from)) return CopyResult::Compressed;
  return cobj_convert_generic(destination, origin, source, region);
}

}  // namespace quor
