// Reads of a fragment's own pixel from an input attachment (OpImageRead of a SubpassData image).
//
// An attachment that the pipeline says still lies in a render target is read from the tile buffer: colour, depth or
// stencil. Any other is fetched through its descriptor. An attachment whose index is known only when the shader runs
// is read by a function "__wrapper_..." that tests the index against every candidate:
//
//   R __wrapper_R_signed_ms_name(image, index, position) {
//     if (index == k0) slot = read(k0); else if (index == k1) slot = read(k1); ...
//     return slot;
//   }
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "compiler/shader/lir/builder.h"

namespace quor {

struct spirv_subpass_read {
  lir::Type type;       // Four 32-bit lanes, integer or float.
  lir::Node* image;     // The 16-bit image part of the attachment's handle.
  lir::Node* index;     // Its second part, which holds the attachment index when the shader runs.
  lir::Node* position;  // The pixel as two 32-bit unsigned integers, and the sample index as a third lane.
  bool is_signed;
};

// The fragment's own pixel, as OpImageRead of an input attachment reads it; `sample` is the index of the Sample image
// operand, or null.
lir::Node* cmpbep_spirv_subpass_position(const lir::Builder& b, lir::Node* sample);

// The read, from the attachment that the image part leads to, or through a wrapper that chooses among the candidates:
// the elements of the array that it indexes, or else `indices`, the attachment indices of all the module's variables.
// `b` moves on to the block that holds the result.
lir::Node* cmpbep_spirv_subpass_read(lir::Builder& b, std::span<const uint32_t> indices,
                                     const spirv_subpass_read& read);

// The read of the attachment of that index. `b` moves on to the block that holds the result.
lir::Node* cmpbep_spirv_input_attachment_read(lir::Builder& b, lir::Node* image, lir::Node* position, lir::Type type,
                                              bool is_signed, uint32_t index);

// The function that reads whichever of `indices` its second parameter names; what another index gives is not
// defined.
lir::Function* cmpbep_spirv_build_subpass_wrapper(lir::Context& context, std::string_view name, lir::Type type,
                                                  lir::Type position_type, std::span<const uint32_t> indices,
                                                  bool is_signed);

}  // namespace quor
