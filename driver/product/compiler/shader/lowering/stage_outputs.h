// What leaves a stage: positions and point sizes, discards, coverage, depth and stencil; and reads of the tile buffer.
#pragma once

#include "compiler/shader/lir/builder.h"

namespace quor {

// Without a condition the fragment is always discarded. An unmarked discard does not count as one in the module's
// metadata.
lir::Node* cmpbep_lower_discard(const lir::Builder& b, bool unmarked = false, lir::Node* condition = nullptr,
                                uint32_t code0 = 0, uint32_t code1 = 0);

// These store the value for transform feedback if the shader has that output; `vertex` may be null.
void cmpbep_xfb_write_position(const lir::Builder& b, lir::Node* position, lir::Node* vertex);
// Returns the size clamped to the driver's range.
lir::Node* cmpbep_xfb_write_point_size(const lir::Builder& b, lir::Node* size, lir::Node* vertex);

// From clip space to (x, y, z, 1 / w) on the screen.
lir::Node* cmpbep_viewport_transform(const lir::Builder& b, lir::Node* position);

// The end of a fragment shader threads the coverage through these three, and on into the colour outputs.
lir::Node* cmpbep_cumulative_coverage(const lir::Builder& b);
// The alpha test and gl_SampleMask. `alpha` may be null.
lir::Node* cmpbep_lower_sample_mask_output(const lir::Builder& b, lir::Node* alpha, lir::Node* coverage);
// Either value may be null.
lir::Node* cmpbep_lower_depth_stencil_output(const lir::Builder& b, lir::Node* depth, lir::Node* stencil,
                                             lir::Node* coverage);

// The pixel's stored value at a sample, or without one at the first that the fragment covers. On some GPUs this takes
// a loop, and `b`, which must be at the end of its block, moves on to the block behind it.
lir::Node* cmpbep_lower_tile_stencil_read(lir::Builder& b, lir::Node* sample, lir::Type type, uint32_t attachment = 0);
lir::Node* cmpbep_lower_tile_depth_read(lir::Builder& b, lir::Node* sample, lir::Type type, uint32_t attachment = 0);

// The pixel's colour in the render target `target`, whose pixels have the format code `format`, at the samples of
// `mask`: four 32-bit lanes, integers of the format's sign for an integer format and floats otherwise. `attachment`
// is handed to the tile read as it is.
lir::Node* cmpbep_lower_tile_colour_read(const lir::Builder& b, uint32_t format, lir::Node* sample, uint32_t target,
                                         uint32_t mask, uint32_t attachment);

// How a format's first channel reads: as an integer, and without a sign (unsigned integers and unsigned normalised
// values).
struct cmpbep_format_integer {
  bool is_integer;
  bool is_unsigned;
};
cmpbep_format_integer cmpbep_format_integer_info(uint32_t format);

// Converts a value by storing it in the tile buffer with one conversion word and loading it with another.
lir::Node* cmpbep_tile_store_reload(const lir::Builder& b, lir::Node* target, lir::Node* sample, lir::Node* mask,
                                    lir::Node* store_conversion, lir::Node* value, lir::Node* load_conversion,
                                    lir::Type load_type);

}  // namespace quor
