// The target lowering of the back-end.
#pragma once

#include <llvm/CodeGen/TargetLowering.h>

namespace llvm {

class VestrelSubtarget;
namespace Vestrel {
class ImmediateTable;
}

// Says which types live in which registers and what becomes of each operation before selection. The routines behind
// the hooks are in lowering.h.
class VestrelTargetLowering : public TargetLowering {
 public:
  // Keeps a reference to `Subtarget`, which must outlive this object.
  VestrelTargetLowering(const TargetMachine& TM, const VestrelSubtarget& Subtarget);

  EVT getSetCCResultType(const DataLayout&, LLVMContext&, EVT VT) const override;
  // The amount is a word whatever is shifted, so even an i64 is shifted by an i32.
  MVT getScalarShiftAmountTy(const DataLayout&, EVT) const override { return MVT::i32; }
  MVT getVectorIdxTy(const DataLayout&) const override { return MVT::i32; }
  LegalizeTypeAction getPreferredVectorAction(MVT VT) const override;
  bool isTypeDesirableForOp(unsigned Opcode, EVT VT) const override;

  // Lets LLVM count leading zeros without a branch around the case of zero.
  bool isCheapToSpeculateCtlz() const override { return true; }
  // With extensions, negations and absolute values counted as free, the combiner may move or
  // duplicate them to bring them next to the operations that use them.
  bool isFPExtFree(EVT, EVT) const override { return true; }
  bool isFNegFree(EVT) const override { return true; }
  bool isFAbsFree(EVT) const override { return true; }
  bool isFMAFasterThanFMulAndFAdd(const MachineFunction&, EVT) const override { return true; }
  // Keeps float constants as nodes of their own instead of loads from a constant pool.
  bool isFPImmLegal(const APFloat&, EVT, bool) const override { return true; }
  // Holds for scalars alone: an i64 cut to i32 is its low word, but v2i32 to v2i16 has to bring
  // lanes together.
  bool isTruncateFree(EVT From, EVT To) const override { return From.isScalarInteger() && From.bitsGT(To); }
  // Stops the combiner from forming new shuffles; those already in the program are still lowered.
  bool isShuffleMaskLegal(ArrayRef<int>, EVT) const override { return false; }
  // Keeps a select on "a and b" as one select, not two nested ones.
  bool shouldNormalizeToSelectSequence(LLVMContext&, EVT) const override { return false; }
  bool mergeStoresAfterLegalization(EVT) const override { return false; }
  // Lets a constant added to a global's address become part of the address node.
  bool isOffsetFoldingLegal(const GlobalAddressSDNode*) const override { return true; }
  bool allowsMisalignedMemoryAccesses(EVT VT, unsigned AddressSpace, Align Alignment, MachineMemOperand::Flags,
                                      bool* Fast) const override;
  bool isLegalAddressingMode(const DataLayout&, const AddrMode& Mode, Type*, unsigned AddressSpace,
                             Instruction*) const override;
  bool getTgtMemIntrinsic(IntrinsicInfo& Info, const CallInst& Call, MachineFunction& MF, unsigned ID) const override;

  SDValue LowerOperation(SDValue Op, SelectionDAG& DAG) const override;
  void ReplaceNodeResults(SDNode* N, SmallVectorImpl<SDValue>& Results, SelectionDAG& DAG) const override;
  SDValue PerformDAGCombine(SDNode* N, DAGCombinerInfo& DCI) const override;
  using TargetLowering::getNegatedExpression;
  SDValue getNegatedExpression(SDValue Op, SelectionDAG& DAG, bool LegalOps, bool OptForSize, NegatibleCost& Cost,
                               unsigned Depth = 0) const override;
  // This and the next hook answer for the target's own nodes and for intrinsics, about which LLVM
  // knows nothing. A bit may be reported only if it is certain, since the combiner drops masks and
  // extensions on the strength of it.
  void computeKnownBitsForTargetNode(SDValue Op, KnownBits& Known, const APInt& DemandedElts, const SelectionDAG& DAG,
                                     unsigned Depth) const override;
  unsigned ComputeNumSignBitsForTargetNode(SDValue Op, const APInt& DemandedElts, const SelectionDAG& DAG,
                                           unsigned Depth) const override;

  // Must append one value to `InVals` for each entry of `Ins`, in order.
  SDValue LowerFormalArguments(SDValue Chain, CallingConv::ID CC, bool IsVarArg,
                               const SmallVectorImpl<ISD::InputArg>& Ins, const SDLoc& DL, SelectionDAG& DAG,
                               SmallVectorImpl<SDValue>& InVals) const override;
  // Where this returns false, LLVM passes the result through memory, by a hidden pointer argument,
  // and LowerReturn does not see the original values.
  bool CanLowerReturn(CallingConv::ID CC, MachineFunction& MF, bool IsVarArg,
                      const SmallVectorImpl<ISD::OutputArg>& Outs, LLVMContext& Context) const override;
  SDValue LowerReturn(SDValue Chain, CallingConv::ID CC, bool IsVarArg, const SmallVectorImpl<ISD::OutputArg>& Outs,
                      const SmallVectorImpl<SDValue>& OutVals, const SDLoc& DL, SelectionDAG& DAG) const override;
  SDValue LowerCall(CallLoweringInfo& CLI, SmallVectorImpl<SDValue>& InVals) const override;

  // Runs after selection on instructions marked for custom insertion. It returns the block in
  // which insertion goes on, which differs from `Block` if that was split.
  MachineBasicBlock* EmitInstrWithCustomInserter(MachineInstr& MI, MachineBasicBlock* Block) const override;

  // The table of immediates that the hooks' node builders take for `DAG`: the selector's, while it selects a function
  // on that DAG, else none. A target lowering serves one compile at a time.
  Vestrel::ImmediateTable* getImmediates(const SelectionDAG& DAG) const;
  // Const because the hooks and their callers hold the lowering as const. The table is not owned,
  // so null has to be set before it is destroyed.
  void setImmediates(Vestrel::ImmediateTable* Table) const { Immediates = Table; }

 private:
  // Whether the search for a negation gives nothing for `Op` at `Depth` by itself, without LLVM's.
  bool hasNoNegation(SDValue Op, unsigned Depth) const;

  // The constructor calls these helpers after its blanket Expand, the first two once for each
  // register type; setMemoryActions loops over the types itself.
  void setArithmeticActions(MVT VT);
  void setStructureActions(MVT VT);
  void setMemoryActions();

  const VestrelSubtarget& Subtarget;
  // Null whenever no selection is running.
  mutable Vestrel::ImmediateTable* Immediates = nullptr;
};

}  // namespace llvm
