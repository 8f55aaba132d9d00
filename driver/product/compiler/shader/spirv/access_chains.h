// Access chains: a pointer to a part of a composite is its base's access record with the indices added, as constant
// or dynamic offsets, descriptor indices, a vertex index, or the component of a stage variable. No address is formed
// here; the loads, stores and atomics form it when they need it.
#pragma once

#include <cstdint>

#include "compiler/shader/spirv/translator.h"

namespace quor {

// Adds one index to the record: a constant `index` (or -1) or the `dynamic` node, `stride` bytes apart. For a member
// of a structure, `indexed` being the structure, `stride` is the member's offset and is added once. A record of a
// stage variable collects the index itself. False when a node could not be made.
bool cmpbep_spirv_member_access(lir::Block* block, int64_t index, lir::Node* dynamic, bool is_signed, uint32_t stride,
                                const spirv_type_record& indexed, spirv_access_record& record);

// The value of an OpConstant or OpSpecConstant index, sign-extended from its width; 0 for any other id.
int64_t cmpbep_spirv_constant_index(const spirv_translator& translator, uint32_t id);

}  // namespace quor
