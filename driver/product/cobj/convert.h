// Moving pixels between two planes in CPU memory, changing layout, orientation and encoding on the way.
#pragma once

#include "cobj/layout.h"

namespace quor {

// A granule is an element of a linear plane or a tile of a tiled one. Granule (x, y, z) lies at
// data + (x * x_step + y * y_step) / 8 + z * slice_step, so a destination's steps can mirror or transpose a copy.
struct cobj_plane_map {
  uint8_t* data = nullptr;
  int64_t x_step = 0;  // In bits, as is the y step.
  int64_t y_step = 0;
  int64_t slice_step = 0;  // In bytes.
  cobj_pixel_format format;
};

// Rows of elements in the application's memory. The pitches are in bytes.
cobj_plane_map cobj_linear_plane(const void* data, cobj_pixel_format format, int64_t row_pitch,
                                 int64_t slice_pitch = 0);

enum class CopyResult {
  Ok = 0,
  MappingFailed = 1,
  MultiPartFormat = 2,
  Unsupported = 3,  // The format, the layout, the alignment or the pair of channel kinds.
  SizesDiffer = 4,
  OutOfBounds = 5,
  SrgbMismatch = 6,
  Compressed = 7,  // Not on block boundaries, or a compressed format that would need converting.
  OneBitSnorm = 8,
  StrideTooLarge = 9,
  InterpretationsDiffer = 10,
};

// Copies a region of the source, in pixels, to an origin in the destination. Nothing is written unless the result is
// Ok.
CopyResult cobj_converter_convert(const cobj_plane_map& destination, cobj_extent origin, const cobj_plane_map& source,
                                  const cobj_region& region);

// The converter's two engines. The fast one handles a single slice of equal or byte-wise similar formats; the generic
// one any two uncompressed formats that are not YUV.
CopyResult cobj_copy_fast(const cobj_plane_map& destination, cobj_extent origin, const cobj_plane_map& source,
                          const cobj_region& region);
CopyResult cobj_convert_generic(const cobj_plane_map& destination, cobj_extent origin, const cobj_plane_map& source,
                                const cobj_region& region);

// Whether the channels lie in these bytes. An X is absent, so the last two also describe pixels of three bytes.
bool cobj_layout_is_rgba8(const cobj_format_info& info);
bool cobj_layout_is_bgra8(const cobj_format_info& info);
bool cobj_layout_is_rgbx8(const cobj_format_info& info);
bool cobj_layout_is_bgrx8(const cobj_format_info& info);

// The encoding of 1 in a channel.
uint32_t cobj_channel_one_value(gpu::ChannelKind kind, unsigned width, unsigned extra_bits);

}  // namespace quor
