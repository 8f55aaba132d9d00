// Small tests and helpers on the IR of OpenCL C calls that the driver and its passes share.
#pragma once

#include <llvm/ADT/StringRef.h>

#include <bitset>
#include <cstdint>
#include <iterator>
#include <optional>

namespace llvm {
class CallBase;
class Function;
class Instruction;
class Type;
class Value;
}  // namespace llvm

namespace quor {

// Whether `instruction` is a call of barrier, or of something unknown: an indirect call counts as a barrier.
bool clcc_is_barrier_call(const llvm::Instruction* instruction);

// Whether `function` is an atomic built-in: its base name begins with "atomic_" or "atom_".
bool clcc_is_atomic_builtin(const llvm::Function& function);

// Whether `function` is get_global_id or get_local_id by its mangled name, whose value each work-item has its own of.
bool clcc_is_work_item_id_builtin(const llvm::Function& function);

// Whether what `function` gives depends on the work-item that calls it: a work-item id or an atomic built-in.
bool clcc_is_thread_dependent_builtin(const llvm::Function& function);

// The queries of the launch that a work-item makes, by the mangled and plain names of the built-ins and the names of
// the intrinsics that replace them.
struct clcc_work_item_builtin {
  uint32_t ordinal;
  llvm::StringLiteral mangled;
  llvm::StringLiteral plain;
  llvm::StringLiteral intrinsic;
  bool size;  // A size or count of the launch; the first local id of the group counts as one.
};
inline constexpr clcc_work_item_builtin clcc_work_item_builtins[] = {
    {0, "_Z12get_work_dimv", "get_work_dim", "ves.wd", false},
    {1, "_Z15oxu_get_core_idv", "oxu_get_core_id", "ves.aci", false},
    {2, "_Z19__get_printf_bufferv", "__get_printf_buffer", "ves.pbuf", false},
    {3, "_Z12get_local_idj", "get_local_id", "ves.lid", false},
    {4, "_Z13get_global_idj", "get_global_id", "ves.gid", false},
    {5, "_Z14get_local_sizej", "get_local_size", "ves.lsz", true},
    {6, "_Z15get_global_sizej", "get_global_size", "ves.gsz", true},
    {7, "_Z17get_global_offsetj", "get_global_offset", "ves.goffs", false},
    {8, "_Z12get_group_idj", "get_group_id", "ves.grpid", false},
    {9, "_Z14get_num_groupsj", "get_num_groups", "ves.ng", true},
    {10, "_Z20__get_first_local_idj", "__get_first_local_id", "ves.fli", true},
};

// Whether `function` is one of those queries, under any of its names.
bool clcc_is_work_item_query(const llvm::Function& function);

// Whether `name` is get_global_size or get_local_size, mangled, plain or as the intrinsic.
bool clcc_is_work_size_builtin(llvm::StringRef name);

// Which launch queries a call makes, in which dimensions: four bits for each row r of clcc_work_item_builtins, bit 4r +
// d for dimension d and bit 4r + 3 for none of the three. A row without a dimension sets bit 4r. A dimension that the
// code computes may be any of them, so it sets all four bits of its row; a constant of 3 or more only bit 4r + 3.
inline constexpr unsigned kAnyDimension = 3;
inline constexpr unsigned kQueryBitsPerRow = 4;
using clcc_query_mask = std::bitset<kQueryBitsPerRow * std::size(clcc_work_item_builtins)>;
// `call` may be null, which counts as an argument of no dimension.
clcc_query_mask clcc_work_item_query_mask(const llvm::Function& callee, const llvm::CallBase* call);
// Whether the mask asks for `dimension` (0, 1 or 2) through one of the rows that take a dimension.
bool clcc_query_mask_has_dimension(const clcc_query_mask& mask, unsigned dimension);

// `value` broadcast to the lanes of `type` by an insertion and a shuffle before `before`, when `type` is a vector and
// `value` a scalar; else `value` itself.
llvm::Value* clcc_splat_to_vector_of(llvm::Value* value, llvm::Type* type, llvm::Instruction* before);

}  // namespace quor
