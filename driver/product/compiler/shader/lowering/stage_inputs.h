// Interpolated inputs and the built-in inputs of every stage.
#pragma once

#include "compiler/shader/lir/builder.h"

namespace quor {

// With the values of the front-end's qualifier bits.
enum class InterpolationKind : uint8_t { Smooth = 1, Flat = 2, NoPerspective = 3 };
enum class InterpolationPlace : uint8_t { Center = 0, Centroid = 1, Sample = 3 };

// `input` is the variable's address. `is_signed` chooses between the integer loads.
lir::Node* cmpbep_interpolated_load(const lir::Builder& b, lir::Type type, bool is_signed, InterpolationKind kind,
                                    InterpolationPlace place, lir::Node* input);
lir::Node* cmpbep_interpolate_at_centroid(const lir::Builder& b, lir::Type type, InterpolationKind kind,
                                          lir::Node* input);
lir::Node* cmpbep_interpolate_at_sample(const lir::Builder& b, lir::Type type, InterpolationKind kind, lir::Node* input,
                                        lir::Node* sample);
// `rotate` undoes the pre-rotation of the surface.
lir::Node* cmpbep_interpolate_at_offset(const lir::Builder& b, lir::Type type, InterpolationKind kind, lir::Node* input,
                                        lir::Node* offset, bool rotate);

// The value of a built-in input that is no ordinary stage variable, in the lane width of `type`.
lir::Node* cmpbep_load_builtin_input(const lir::Builder& b, BuiltinId builtin, lir::Type type);

// A lane mask of the warp as a vector of `type`: in its first components, as many as the warp's lanes fill, and
// undefined in the others.
lir::Node* cmpbep_build_ballot_vector(const lir::Builder& b, lir::Type type, lir::Node* mask);

// R (point - 0.5) + 0.5, which turns a point coordinate about the point's centre; `matrix` holds R column by column
// in four lanes of 32 bits.
lir::Node* cmpbep_turn_point_coordinate(const lir::Builder& b, lir::Node* matrix, lir::Node* point);

// The samples of its pixel that the fragment covers; also gl_SampleMaskIn.
lir::Node* cmpbep_rasterizer_sample_mask(const lir::Builder& b);
lir::Node* cmpbep_load_sample_id(const lir::Builder& b);
// The patch of a tessellation evaluation invocation, counted over all instances.
lir::Node* cmpbep_load_tess_primitive_id(const lir::Builder& b);

}  // namespace quor
