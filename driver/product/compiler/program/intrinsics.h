// The GPU's intrinsics, as described by intrinsics/intrinsics.txt.
//
// LLVM does not know them: they are plain declarations named `llvm.vestrel.N.<types>`, with LLVM intrinsic id 0, and
// are recognised by name.

#pragma once

#include <llvm/ADT/ArrayRef.h>
#include <llvm/ADT/SmallVector.h>
#include <llvm/IR/IRBuilder.h>

#include <array>
#include <cstdint>
#include <span>

namespace quor {

enum class VestrelIntrinsic : uint16_t {
  None = 0,
#include "compiler/program/intrinsic_names.inc"
};

enum class IntrinsicEffect : uint8_t {
  Lanewise,  // Pure, and works on each element of a vector by itself.
  Pure,      // Depends on its operands only; may be speculated.
  Fixed,     // Reads what cannot change while the invocation runs.
  Read,
  Write,
};

struct IntrinsicInfo {
  enum class TypeCode : uint8_t {
    None,
    T,
    U,
    I1,
    I8,
    I32,
    I64,
    F32,
    V4i8,
    V2i16,
    V3i32,
    V4i32,
    V4f16,
    V3f32,
    V4f32,
    Ptr1,
    Md
  };

  VestrelIntrinsic id;
  VestrelIntrinsic threeLanesOf;  // For a three-lane form, the intrinsic that it stands for.
  const char* name;
  IntrinsicEffect effect;
  bool convergent;
  bool variesByLane;      // A source of divergence.
  bool readsActiveLanes;  // Two calls of equal operands differ where different lanes are active.
  bool variadic;
  uint8_t constantOperands;  // Bit n: operand n is an `immarg`.
  uint8_t resourceOperands;  // Bit n: operand n must be the same in all lanes of a warp.
  std::array<TypeCode, 2> results;
  std::array<TypeCode, 5> operands;

  bool touchesMemory() const { return effect == IntrinsicEffect::Read || effect == IntrinsicEffect::Write; }
};

// All intrinsics by ascending number.
std::span<const IntrinsicInfo> allIntrinsics();
// The position in allIntrinsics(). `id` must not be None.
unsigned getIntrinsicIndex(VestrelIntrinsic id);
const IntrinsicInfo& getIntrinsicInfo(VestrelIntrinsic id);

// The intrinsic that a function name stands for, or None.
VestrelIntrinsic lookupIntrinsic(llvm::StringRef name);
// The intrinsic that `value` declares or calls, or None. `value` may be null.
VestrelIntrinsic getVestrelIntrinsic(const llvm::Value* value);
// As getVestrelIntrinsic, but a three-lane form counts as the intrinsic that it stands for.
VestrelIntrinsic getBaseIntrinsic(const llvm::Value* value);
// The three-lane form of `id`, or None. For the converting stores it is the form with a three-lane value.
VestrelIntrinsic getThreeLaneForm(VestrelIntrinsic id);

// `value` as a call of one of `ids`, or null.
llvm::CallInst* asIntrinsicCall(const llvm::Value* value, llvm::ArrayRef<VestrelIntrinsic> ids);

struct IntrinsicOffset {
  llvm::CallInst* call = nullptr;
  uint32_t offset = 0;

  explicit operator bool() const { return call != nullptr; }
};
// Sees `value` as a call of one of `ids` plus a constant, possibly computed in 16 bits.
IntrinsicOffset matchIntrinsicOffset(const llvm::Value* value, llvm::ArrayRef<VestrelIntrinsic> ids);

// The overloaded types T and U, as far as `info` has them, of a call with `operands` and `resultType`.
llvm::SmallVector<llvm::Type*, 2> deduceOverloads(const IntrinsicInfo& info, llvm::ArrayRef<llvm::Value*> operands,
                                                  llvm::Type* resultType);

// The declaration of `id` with the overloaded types T and U, added to the module when it is new. In a module with a
// payload, a new declaration is one that keepIntrinsicDeclarations kept in the context, where there is one.
llvm::Function* declareIntrinsic(llvm::Module& module, VestrelIntrinsic id, llvm::ArrayRef<llvm::Type*> overloads = {});
// Takes out of `module`, which is about to go and whose code no longer refers to anything, the declarations that
// declareIntrinsic made and that are as it made them, into its QuorContext for later modules. A module without a
// payload keeps its declarations. It allocates nothing, so that it may run while a compile that ran out of memory is
// released.
void keepIntrinsicDeclarations(llvm::Module& module);

// Inserts a call of `id`. The overloaded types follow from the operands; `resultType` is needed only where they leave
// the result open.
llvm::CallInst* createIntrinsic(llvm::IRBuilderBase& builder, VestrelIntrinsic id,
                                llvm::ArrayRef<llvm::Value*> operands = {}, llvm::Type* resultType = nullptr,
                                const llvm::Twine& name = "");
// Inserts a call of `callee`, a declaration that `declareIntrinsic` made, whose parameters the operands match.
llvm::CallInst* callIntrinsic(llvm::IRBuilderBase& builder, llvm::Function* callee,
                              llvm::ArrayRef<llvm::Value*> operands, const llvm::Twine& name = "");

// The calls of any of `ids`, in the order in which they stand. The caller may rewrite them as it goes.
llvm::SmallVector<llvm::CallInst*, 8> collectIntrinsicCalls(llvm::Function& function,
                                                            llvm::ArrayRef<VestrelIntrinsic> ids);
llvm::SmallVector<llvm::CallInst*, 8> collectIntrinsicCalls(llvm::Module& module, llvm::ArrayRef<VestrelIntrinsic> ids);
// A declaration of an intrinsic, and the intrinsic of which it is a form.
struct IntrinsicDeclaration {
  llvm::Function* function;
  VestrelIntrinsic base;
};
// The declarations of intrinsics that the module calls, in the order of its functions. Reading an intrinsic from its
// declaration's name costs more than a walk of these.
llvm::SmallVector<IntrinsicDeclaration, 32> findCalledIntrinsics(llvm::Module& module);
// Calls `visit` with every call of an intrinsic of `ids`, in any of its forms, in the order of the declarations and of
// their uses.
void forEachIntrinsicCall(llvm::ArrayRef<IntrinsicDeclaration> declarations, llvm::ArrayRef<VestrelIntrinsic> ids,
                          llvm::function_ref<void(llvm::CallInst&)> visit);
bool moduleUsesIntrinsic(const llvm::Module& module, llvm::ArrayRef<VestrelIntrinsic> ids);

// The value of an operand that is known to be an integer constant.
inline uint64_t getConstantOperand(const llvm::CallBase& call, unsigned operand) {
  return llvm::cast<llvm::ConstantInt>(call.getArgOperand(operand))->getZExtValue();
}

}  // namespace quor
