// The bytes of a constant as the GPU reads them, with the places where a pointer to a global must be relocated.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace llvm {
class Constant;
class DataLayout;
}  // namespace llvm

namespace quor {

// Writes `constant` at `position` of `out`, laid out as `layout` lays it out in memory: struct elements at their
// offsets, array and vector elements at the allocation stride of their type, padding zeroed. A pointer to a global
// keeps its constant offset as its bytes, and its position joins `relocations` when `record_relocation`; with
// `keep_pointer_bytes` a pointer adds to the bytes already there. Returns the allocation size of the constant's type;
// nothing is written past the end of `out`.
uint64_t clcc_constant_to_bytes(const llvm::DataLayout& layout, const llvm::Constant& constant, std::span<uint8_t> out,
                                std::vector<uint32_t>& relocations, uint64_t position, bool keep_pointer_bytes,
                                bool record_relocation);

}  // namespace quor
