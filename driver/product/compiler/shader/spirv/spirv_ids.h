// Checks of the ids and indices that a module's words give, before their entries are read.
#pragma once

#include <cstdint>

#include "compiler/shader/spirv/translator.h"

namespace quor {

// Structures of more members are refused: the SPIR-V limit, well above what any shader declares.
inline constexpr uint32_t kSpirvMaxMembers = 16383;

// "Node id too large" for an id at or above the bound.
bool cmpbep_spirv_check_id(spirv_reader& reader, uint32_t id);
// The same, then "Node id %d is undefined" for an id that no instruction defined yet.
bool cmpbep_spirv_check_defined(spirv_reader& reader, uint32_t id);
// A member index that a structure may have.
bool cmpbep_spirv_check_member(spirv_reader& reader, uint32_t member);
// Whether the id is below the bound and defined by the opcode; no message.
bool cmpbep_spirv_id_is(const spirv_reader& reader, uint32_t id, uint32_t opcode);

}  // namespace quor
