// Small tests and helpers on the IR of OpenCL C calls that the driver and its passes share.
#pragma once

#include <cstdint>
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

// The dimension that a call of a work-item id built-in asks for: its constant argument below 3. Every dimension
// (kAnyDimension) for an argument that the code computes, which may be any of them; none for a constant of 3 or more.
inline constexpr unsigned kAnyDimension = 3;
std::optional<unsigned> clcc_work_item_query_dimension(const llvm::CallBase& call);

// `value` broadcast to the lanes of `type` by an insertion and a shuffle before `before`, when `type` is a vector and
// `value` a scalar; else `value` itself.
llvm::Value* clcc_splat_to_vector_of(llvm::Value* value, llvm::Type* type, llvm::Instruction* before);

}  // namespace quor
