// Writes that other invocations can see: images, atomics, and their guard against helper invocations.
#pragma once

#include "compiler/shader/lir/builder.h"

namespace quor {

// On GPUs whose helper invocations would write too, replaces a write of a fragment shader by a call of
//
//   T gl_quor_se_...(operands) { if (!gl_HelperInvocation) return operation(operands); }
//
// Returns the node to use from then on.
lir::Node* cmpbep_side_effect_guard(lir::Node* node);

// An atomic operation of one to three operands, guarded.
lir::Node* cmpbep_build1_guarded(const lir::Builder& b, lir::Type type, lir::Opcode op, lir::Node* a);
lir::Node* cmpbep_build2_guarded(const lir::Builder& b, lir::Type type, lir::Opcode op, lir::Node* a, lir::Node* x);
lir::Node* cmpbep_build3_guarded(const lir::Builder& b, lir::Type type, lir::Opcode op, lir::Node* a, lir::Node* x,
                                 lir::Node* y);

// The 16-bit lanes of an image coordinate in one integer. The last lane of an arrayed or cube image's is the layer.
lir::Node* cmpbep_image_coord_pack(const lir::Builder& b, lir::Node* coordinate, bool is_array);
lir::Node* cmpbep_image_load(const lir::Builder& b, lir::Type texel, bool is_signed, bool is_array, lir::Node* image,
                             lir::Node* coordinate);
lir::Node* cmpbep_image_store(const lir::Builder& b, bool is_signed, bool is_array, lir::Node* image,
                              lir::Node* coordinate, lir::Node* value);

}  // namespace quor
