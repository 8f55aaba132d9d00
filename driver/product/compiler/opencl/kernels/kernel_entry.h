// A kernel starts without arguments: each argument is a symbol of the kernel's object, which the runtime fills before
// the launch. The entry wrapper reads them and calls the kernel:
//
//   void k(float addrspace(1)* a, i32 n)   =>   void k.entry() {
//                                                 a = load kernel_param_0; n = load kernel_param_1
//                                                 call k(a, n)
//                                               }
#pragma once

#include <llvm/ADT/SmallVector.h>
#include <llvm/IR/DerivedTypes.h>
#include <llvm/IR/Metadata.h>

#include <cstdint>

#include "compiler/program/intrinsic_builder.h"
#include "qbs2/chunks.h"

namespace llvm {
class Constant;
class Argument;
class Constant;
class DataLayout;
class Function;
class Module;
}  // namespace llvm

namespace quor {

class LinearMemoryPool;

// Reads values of symbols through the GPU's uniform loads, at the builder's position. A struct or an array is read
// member by member.
class clcc_param_load_builder : public QuorIntrinsicBuilder {
 public:
  // `has_tables`: the GPU reads uniforms through resource tables.
  clcc_param_load_builder(llvm::Module& module, bool has_tables);

  // A value of `type` at `offset` bytes into the symbol named by `symbol`.
  llvm::Value* load(llvm::Type* type, llvm::MDNode* symbol, uint32_t offset = 0, const llvm::Twine& name = "");
  // The same at an offset that the code computes, an i32; null stands for 0.
  llvm::Value* load_at(llvm::Type* type, llvm::MDNode* symbol, llvm::Value* offset, const llvm::Twine& name = "");

 private:
  llvm::Value* load_scalar(llvm::Type* type, llvm::MDNode* symbol, llvm::Value* offset, const llvm::Twine& name);
  llvm::Value* plus(llvm::Value* offset, uint64_t bytes);

  const llvm::DataLayout& layout_;
  int32_t table_;
};

// Fills `out` with the QBS2 description of `type`, its records from `pool`. 0, or 2 for a type that has none; the
// part made so far stays.
int32_t clcc_describe_type(llvm::Type* type, const llvm::DataLayout& layout, cmpbe_chunk_TYPE& out,
                           LinearMemoryPool& pool);

// Appends a symbol of `type` named `name` to the module's "symbols", and returns the tuple that names it. An initial
// value takes whole 32-bit words, the last one padded with zeros; each pointer to a global in it is relocated.
llvm::MDNode* clcc_add_symbol(llvm::StringRef name, llvm::Type* type, llvm::Module& module,
                              const llvm::Constant* initial = nullptr);

// A struct argument that the kernel only reads, and the symbol that holds it.
struct clcc_param_pair {
  llvm::Argument* argument;
  llvm::MDNode* symbol;
};

// Replaces every load through `pair`'s argument by a load of its symbol at the same offset; the address arithmetic
// is written out, each index sign-extended and scaled by its type's allocation size.
void clcc_expand_load_offsets(const clcc_param_pair& pair, clcc_param_load_builder& builder);

// Whether every use of `value` only reads through it: loads, and element addresses and casts with such uses alone.
bool clcc_is_load_only_pointer(const llvm::Value& value);

// Makes "K.entry" for the kernel `kernel`; `before_remap` is the same kernel with the argument types it had before
// images and samplers became handles. A struct passed by value that the kernel only reads is listed in
// `param_pairs`, for clcc_expand_load_offsets; any other is copied from its symbol into the entry's frame. 0, or 2 for
// an argument that no symbol can carry.
int32_t clcc_build_kernel_entry(llvm::Function& kernel, llvm::Function& before_remap, clcc_param_load_builder& builder,
                                llvm::SmallVectorImpl<clcc_param_pair>& param_pairs, llvm::Function*& entry);

}  // namespace quor
