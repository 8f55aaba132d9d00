// The program-scope variables of a program, in the one buffer that the runtime gives each program:
//
//   @a = addrspace(1) global i32 1            =>   %__vesl_psv_struct = type { i32, [4 x float] }
//   @b = addrspace(1) global [4 x float] 0         @__vesl_psv_struct_ptr = external addrspace(1) global
//   %__vesl_psv_struct load i32, i32 addrspace(1)* @a                 @__vesl_psv_const_init = constant
//   %__vesl_psv_struct { i32 1, ... }
//                                                  load i32, i32 addrspace(1)* getelementptr (..., i32 0, i32 0)
#pragma once

#include <llvm/ADT/SmallPtrSet.h>
#include <llvm/ADT/SmallVector.h>
#include <llvm/IR/ValueMap.h>
#include <llvm/Transforms/Utils/ValueMapper.h>

namespace llvm {
class Constant;
class Function;
class Module;
class ModulePass;
class PassRegistry;
class Type;
}  // namespace llvm

namespace quor {

inline constexpr const char* kProgramScopeStructName = "__vesl_psv_struct";
inline constexpr const char* kProgramScopePointerName = "__vesl_psv_struct_ptr";
inline constexpr const char* kProgramScopeInitName = "__vesl_psv_const_init";

// Registers the pass under "HandleProgramScopeVariables", once per process.
void initializeHandleProgramScopeVariablesLegacyPassPass(llvm::PassRegistry& registry);

// The pass; the caller owns it.
llvm::ModulePass* createHandleProgramScopeVariablesPass();

// Whether `type` holds, at any depth, a pointer into `address_space`. Pointers are followed into what they point at;
// a type that reaches itself is looked at once.
bool containsPointerToAddressSpace(llvm::Type* type, unsigned address_space);

// Puts into `dead` the constants without uses that hang off `constant`, itself included when it has none. Whether
// anything was put there.
bool collectDeadConstantUsers(llvm::Constant* constant, llvm::SmallPtrSetImpl<llvm::Constant*>& dead);

// Rebuilds `type` with every pointer into constant memory made a pointer into global memory; sampler pointers keep
// their form.
class ConstantASTypeRemapper : public llvm::ValueMapTypeRemapper {
 public:
  llvm::Type* remapType(llvm::Type* type) override;

 private:
  bool needsChange(llvm::Type* type, llvm::SmallPtrSetImpl<llvm::Type*>& visiting);

  llvm::DenseMap<llvm::Type*, llvm::Type*> cache_;
};

// `constant` rebuilt with the remapper's types and the globals of `map`; null for null.
llvm::Constant* remapConstant(ConstantASTypeRemapper& remapper, llvm::Constant* constant, llvm::Module& module,
                              llvm::ValueToValueMapTy& map);

// Moves the whole module out of the constant address space: every global of the global, constant and local spaces and
// every function is made again with rebuilt types, bodies cloned, and "opencl.kernels" follows. `map` then maps each
// old global, function and argument to its replacement; `old_functions` receives every function as it was. The old
// globals stay, unnamed, and the old functions stay as unnamed declarations, for the caller to remove.
void remapConstantAddressSpace(llvm::Module& module, llvm::ValueToValueMapTy& map,
                               llvm::SmallVectorImpl<llvm::Function*>& old_functions);

}  // namespace quor
