// Variables: every OpVariable becomes a LIR symbol in the address space of its storage class and stage, or a stack
// slot for storage class Function, with the metadata that the stage interface and the resource bindings need. Each
// function reaches a variable through an access record of its own, made in its first block.
#pragma once

#include <cstdint>

#include "compiler/shader/spirv/translator.h"

namespace quor {

// Fragment outputs reach locations 0 to 7 and components 0 to 3; transform feedback buffers 0 to 3.
inline constexpr uint32_t kSpirvFragmentLocations = 8;
inline constexpr uint32_t kSpirvComponents = 4;
inline constexpr uint32_t kSpirvNoLocation = 0xFFFF;

// "gfx.xfb_binding" of a captured output: its transform feedback buffer above its byte offset there.
inline constexpr uint32_t kSpirvXfbBufferShift = 12, kSpirvXfbBufferMask = 0xF, kSpirvXfbOffsetMask = 0xFFF;
constexpr uint64_t cmpbep_spirv_xfb_binding(uint32_t buffer, uint32_t offset) {
  return (buffer & kSpirvXfbBufferMask) << kSpirvXfbBufferShift | (offset & kSpirvXfbOffsetMask);
}

// The access record of a variable or pointer id for the current function, or null after a logged failure.
spirv_access_record* cmpbep_spirv_variable_access(spirv_translator& translator, uint32_t id);

// The access record, for the current function, of the uniform that holds the handles of a member of a split block.
spirv_access_record* cmpbep_spirv_member_handles_access(spirv_translator& translator, cmpbep_symbol& handles);

// Whether the symbol is a stage input or output.
bool cmpbep_spirv_is_interface_symbol(const cmpbep_symbol* symbol);

}  // namespace quor
