// Small tests and helpers on the IR of OpenCL C calls that the driver and its passes share.
#pragma once

namespace llvm {
class Instruction;
class Type;
class Value;
}  // namespace llvm

namespace quor {

// Whether `instruction` is a call of barrier, or of something unknown: an indirect call counts as a barrier.
bool clcc_is_barrier_call(const llvm::Instruction* instruction);

// `value` broadcast to the lanes of `type` by an insertion and a shuffle before `before`, when `type` is a vector and
// `value` a scalar; else `value` itself.
llvm::Value* clcc_splat_to_vector_of(llvm::Value* value, llvm::Type* type, llvm::Instruction* before);

}  // namespace quor
