// What the passes on IR are told about the GPU.

#pragma once

#include <llvm/CodeGen/BasicTTIImpl.h>

#include "compiler/program/intrinsics.h"
#include "compiler/target/machine/target_machine.h"

namespace llvm {

// Answers the questions of LLVM's IR passes about divergence, register and access widths, and
// costs. It hides methods of `BasicTTIImplBase`, which reaches them by a static cast to this class
// and not by virtual calls, so a signature that does not match leaves the base's answer in use.
// Costs come from the intrinsic tables or from the type legalization of the target lowering.
class VestrelTTIImpl : public BasicTTIImplBase<VestrelTTIImpl> {
  using Base = BasicTTIImplBase<VestrelTTIImpl>;
  using TTI = TargetTransformInfo;

 public:
  VestrelTTIImpl(const VestrelTargetMachine& TM, const Function& F)
      : Base(&TM, F.getParent()->getDataLayout()), TM(TM) {}

  // The base class calls this and `getTLI` for its own default costs.
  const VestrelSubtarget* getST() const { return &TM.getGpuSubtarget(); }
  const VestrelTargetLowering* getTLI() const { return getST()->getTargetLowering(); }

  bool hasBranchDivergence() const { return true; }
  bool isSourceOfDivergence(const Value* V) const;
  unsigned getFlatAddressSpace() const;
  // A table would have to be loaded from memory.
  bool shouldBuildLookupTables() const { return false; }

  unsigned getNumberOfRegisters(unsigned) const { return 1; }
  TypeSize getRegisterBitWidth(TTI::RegisterKind Kind) const;
  unsigned getMinVectorRegisterBitWidth() const { return 8; }

  unsigned getLoadStoreVecRegBitWidth(unsigned) const { return WidestAccessBits; }
  bool isLegalToVectorizeLoadChain(unsigned Bytes, Align, unsigned) const { return isAccessSize(Bytes); }
  bool isLegalToVectorizeStoreChain(unsigned Bytes, Align, unsigned) const { return isAccessSize(Bytes); }
  Type* getMemcpyLoopLoweringType(LLVMContext& Context, Value*, unsigned, unsigned, unsigned, unsigned) const;
  // Takes the largest power of two that fits each time, up to 16 bytes: 13 remaining bytes become
  // chunks of 8, 4 and 1.
  void getMemcpyLoopResidualLoweringType(SmallVectorImpl<Type*>& Chunks, LLVMContext& Context, unsigned Remaining,
                                         unsigned, unsigned, unsigned, unsigned) const;

  // Any intrinsic priced above `TCC_Basic` is flattened to `TCC_Expensive`, so the lane count does
  // not show in the result.
  InstructionCost getUserCost(const User* U, ArrayRef<const Value*> Operands, TTI::TargetCostKind Kind);
  // A call of the GPU's intrinsic `Id` that returns `ReturnType`, in instructions. LLVM's own intrinsics keep LLVM's
  // costs.
  InstructionCost getIntrinsicInstrCost(quor::VestrelIntrinsic Id, Type* ReturnType) const;
  using Base::getIntrinsicInstrCost;
  InstructionCost getArithmeticInstrCost(unsigned Opcode, Type* Ty, TTI::TargetCostKind Kind,
                                         TTI::OperandValueKind = TTI::OK_AnyValue,
                                         TTI::OperandValueKind = TTI::OK_AnyValue,
                                         TTI::OperandValueProperties = TTI::OP_None,
                                         TTI::OperandValueProperties = TTI::OP_None, ArrayRef<const Value*> = {},
                                         const Instruction* = nullptr);
  // Extracting is free; other opcodes cost the legalization of the scalar type, whatever the
  // index.
  InstructionCost getVectorInstrCost(unsigned Opcode, Type* Ty, unsigned Index);

 private:
  static constexpr unsigned WidestAccessBits = 128;

  static bool isAccessSize(unsigned Bytes);

  // Held by reference, so the target machine must outlive this object.
  const VestrelTargetMachine& TM;
};

}  // namespace llvm
