// The capabilities that a module declares, and what its execution modes and decorations require.
#pragma once

#include <cstdint>
#include <span>

#include "compiler/shader/spirv/translator.h"

namespace quor {

enum class spirv_block_kind : uint32_t { UniformBlock = 0, StorageBlock = 1, Input = 2, Other = 3 };

bool cmpbep_spirv_has_capability(const spirv_reader& reader, uint32_t capability);
// Sets the capability and those that it implies, one level deep.
void cmpbep_spirv_enable_capability(spirv_reader& reader, uint32_t capability);

// How a block struct reached through a variable of the storage class is laid out.
spirv_block_kind cmpbep_spirv_block_kind(uint32_t storage_class, const spirv_decoration_set& pointee);

// Fails with a message when adding `added` (a mask of decorations below 64) to `existing` would give conflicting
// layouts, samplings or interpolations, or a layout that this driver does not take.
bool cmpbep_spirv_check_decoration_conflicts(spirv_reader& reader, uint64_t existing, uint64_t added);

// The validators of OpCapability, OpExecutionMode and the four decoration instructions.
bool cmpbep_spirv_validate_capability(spirv_reader& reader, std::span<const uint32_t> operands);
bool cmpbep_spirv_validate_execution_mode(spirv_reader& reader, std::span<const uint32_t> operands);
bool cmpbep_spirv_validate_decorate(spirv_reader& reader, std::span<const uint32_t> operands);
bool cmpbep_spirv_validate_member_decorate(spirv_reader& reader, std::span<const uint32_t> operands);
bool cmpbep_spirv_validate_group_decorate(spirv_reader& reader, std::span<const uint32_t> operands);
bool cmpbep_spirv_validate_group_member_decorate(spirv_reader& reader, std::span<const uint32_t> operands);

// Grows the member arrays of a struct's id entry to hold `count` members. False when out of memory.
bool cmpbep_spirv_grow_members(spirv_reader& reader, spirv_id_entry& entry, uint32_t count);

}  // namespace quor
