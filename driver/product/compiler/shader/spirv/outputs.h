// The outputs of the entry function, written when its body has been translated.
#pragma once

#include <cstdint>
#include <span>

#include "compiler/shader/spirv/translator.h"

namespace quor {

// The outputs of each stage, written in the current block (the entry function's exit block). Vertex and tessellation
// evaluation shaders copy their private outputs to location outputs; tessellation control shaders copy the per-patch
// ones in invocation 0 behind a barrier; geometry shaders copy them in "__global_to_attribute", which each emit calls.
bool cmpbep_spirv_stage_outputs(spirv_translator& translator);
bool cmpbep_spirv_tess_control_outputs(spirv_translator& translator);
bool cmpbep_spirv_geometry_outputs(spirv_translator& translator);
bool cmpbep_spirv_fragment_outputs(spirv_translator& translator);

// Stores the initialisers of the variables that have them, at the start of the entry function.
bool cmpbep_spirv_store_initialisers(spirv_translator& translator);

// Makes the pointers of the record reach generic memory, for what the translation leaves behind.
void cmpbep_spirv_reset_pointer_classes(spirv_translator& translator, spirv_type_record& record);

// The value's lanes at lanes component.. of a vector as wide as the vector and those lanes together; the other lanes
// from the vector, undefined without one.
lir::Node* cmpbep_spirv_place_components(cmpbep_context& context, lir::Block* block, lir::Node* vector,
                                         lir::Node* value, uint32_t component);

// The colour writes of the slots that have a node, after the coverage, the sample mask and the depth and stencil
// outputs; records the slots' scalar types and precisions for the driver.
bool cmpbep_spirv_write_fragment_outputs(spirv_translator& translator, std::span<lir::Node* const> slots,
                                         std::span<const bool> is_signed, std::span<const bool> is_unsigned,
                                         std::span<const uint32_t> precision, lir::Node* depth, lir::Node* stencil,
                                         lir::Node* alpha);

}  // namespace quor
