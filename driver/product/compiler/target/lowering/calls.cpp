// Arguments, results and calls. The stack grows up, so stack arguments lie below the stack pointer of the call.

#include "compiler/target/lowering/calling_convention.h"
#include "compiler/target/lowering/lowering.h"
#include "compiler/target/lowering/target_lowering.h"
#include "compiler/target/machine/diagnostics.h"
#include "compiler/target/machine/function_info.h"
#include "compiler/target/machine/subtarget.h"

namespace llvm {

using namespace Vestrel;

namespace {

using Words = NodeBuilder::Words;
using Locations = SmallVector<CCValAssign, 16>;
using RegisterValues = SmallVector<std::pair<MCRegister, SDValue>, 16>;

constexpr unsigned FirstPreloadRegister = 48;
// Bit n of a forwarding mask stands for register 48 + n, so the sixteen bits cover registers 48 to
// 63.
constexpr unsigned PreloadRegisterCount = 16;

// Turns an assigned offset, which counts up from zero, into a distance below the stack pointer. A
// word at offset 0 lies at -4, and a pair at offset 8 lies at -16. Caller and callee both compute
// slots here, so they agree on them.
int64_t getStackOffset(const CCValAssign& Location) {
  return -int64_t(Location.getLocMemOffset()) - int64_t(Location.getLocVT().getStoreSize().getFixedSize());
}

// Widens a value as the calling convention decided for its location. `toValueType` undoes this on
// the receiving side, so the two must handle the same kinds of location.
SDValue toLocationType(const NodeBuilder& B, SDValue V, const CCValAssign& Location) {
  switch (Location.getLocInfo()) {
    case CCValAssign::SExt: return B.node(ISD::SIGN_EXTEND, Location.getLocVT(), {V});
    case CCValAssign::ZExt: return B.node(ISD::ZERO_EXTEND, Location.getLocVT(), {V});
    case CCValAssign::AExt: return B.node(ISD::ANY_EXTEND, Location.getLocVT(), {V});
    case CCValAssign::FPExt: return B.node(ISD::FP_EXTEND, Location.getLocVT(), {V});
    default: return V;
  }
}

SDValue toValueType(const NodeBuilder& B, SDValue V, const CCValAssign& Location) {
  MVT VT = Location.getValVT();
  switch (Location.getLocInfo()) {
    case CCValAssign::Full: return V;
    case CCValAssign::FPExt: return B.DAG.getFPExtendOrRound(V, B.DL, VT);
    // The sender has already extended the value in `toLocationType`. The assertion records this,
    // so a later extension of the truncated value can be dropped. An any-extended value gets no
    // assertion, because its high bits are unknown.
    case CCValAssign::SExt: V = B.node(ISD::AssertSext, MVT::i32, {V, B.DAG.getValueType(VT)}); break;
    case CCValAssign::ZExt: V = B.node(ISD::AssertZext, MVT::i32, {V, B.DAG.getValueType(VT)}); break;
    default: break;
  }
  return B.node(ISD::TRUNCATE, VT, {V});
}

SDValue readUniformArgument(const NodeBuilder& B, const CCValAssign& Location) {
  Words Parts;
  for (unsigned Word = 0; Word < getWordCount(Location.getLocVT()); ++Word) {
    unsigned Offset = Location.getLocMemOffset() + Word * WordBytes;
    // The convention hands out offsets without a limit, so the bound is checked here, word by
    // word. An argument that starts past the end becomes undefined after the error, and lowering
    // can carry on.
    if (Offset >= FauSlotCount * FauSlotBytes) {
      reportError(B.DAG.getMachineFunction(), "the arguments do not fit the fast-access uniforms");
      break;
    }
    Parts.push_back(B.buildFAUWordRead(Offset));
  }
  return Parts.empty() ? B.undefined(Location.getLocVT()) : B.joinRegisterWords(Location.getLocVT(), Parts);
}

SDValue readArgument(const NodeBuilder& B, SDValue Chain, const CCValAssign& Location) {
  MachineFunction& MF = B.DAG.getMachineFunction();
  MVT VT = Location.getLocVT();
  // A custom location is also a memory location, so it must be caught before the stack path below,
  // which would take its offset for a place in the frame.
  if (Location.needsCustom()) return readUniformArgument(B, Location);
  if (Location.isRegLoc())
    return B.DAG.getCopyFromReg(Chain, B.DL, MF.addLiveIn(Location.getLocReg(), getRegClassOfWords(getWordCount(VT))),
                                VT);

  // The slot lies in the caller's part of the stack, at a fixed negative offset. Marking it
  // immutable promises that nothing writes to it during the function, so its loads need no
  // ordering against stores.
  int Slot = MF.getFrameInfo().CreateFixedObject(VT.getStoreSize(), getStackOffset(Location), /*IsImmutable=*/true);
  SDValue Address = B.DAG.getFrameIndex(Slot, B.DAG.getTargetLoweringInfo().getFrameIndexTy(MF.getDataLayout()));
  return B.DAG.getLoad(VT, B.DL, Chain, Address, MachinePointerInfo::getFixedStack(MF, Slot));
}

// Glued copies into `Values`' registers, and the operands of the node that reads them: the chain, `Leading`, the
// registers, `Trailing` and the glue.
Words passInRegisters(const NodeBuilder& B, SDValue Chain, ArrayRef<SDValue> Leading, const RegisterValues& Values,
                      ArrayRef<SDValue> Trailing = {}) {
  Words Operands = {Chain};
  append_range(Operands, Leading);
  SDValue Glue;
  for (auto [Reg, Value] : Values) {
    // Operand 0 is the chain and is replaced by each copy in turn. The glue ties each copy to the
    // next and the last one to the reading node, so that nothing scheduled in between can
    // overwrite a register already filled.
    Operands.front() = B.DAG.getCopyToReg(Operands.front(), B.DL, Reg, Value, Glue);
    Glue = Operands.front().getValue(1);
    // Naming the register as an operand makes the node a reader of it. Without that the copy would
    // look dead.
    Operands.push_back(B.DAG.getRegister(Reg, Value.getValueType()));
  }
  append_range(Operands, Trailing);
  // Glue has to be the last operand. With no values there were no copies, and so there is no glue.
  if (Glue) Operands.push_back(Glue);
  return Operands;
}

// The callee works on a copy in the caller's frame.
SDValue copyByValue(const NodeBuilder& B, SDValue Chain, SDValue Source, ISD::ArgFlagsTy Flags, Words& Stores) {
  MachineFunction& MF = B.DAG.getMachineFunction();
  Align Alignment = Flags.getNonZeroByValAlign();
  int Slot = MF.getFrameInfo().CreateStackObject(Flags.getByValSize(), Alignment, /*isSpillSlot=*/false);
  SDValue Copy = B.DAG.getFrameIndex(Slot, Source.getValueType());
  // The copy must be expanded inline, because a call to a library memcpy would name an external
  // symbol, which `buildCall` rejects. Its chain goes into `Stores`, so the call waits until the
  // copy is complete.
  Stores.push_back(B.DAG.getMemcpy(Chain, B.DL, Copy, Source, B.DAG.getIntPtrConstant(Flags.getByValSize(), B.DL),
                                   Alignment, /*isVol=*/false, /*AlwaysInline=*/true, /*isTailCall=*/false,
                                   MachinePointerInfo::getFixedStack(MF, Slot), MachinePointerInfo()));
  return Copy;
}

SDValue storeStackArgument(const NodeBuilder& B, SDValue Chain, SDValue Value, const CCValAssign& Location) {
  MachineFunction& MF = B.DAG.getMachineFunction();
  // `Chain` must come from the start of the call sequence, so that the stack pointer is read
  // inside it. The store hangs from that same chain, not from this read, which leaves the argument
  // stores unordered among themselves.
  SDValue Top = B.DAG.getCopyFromReg(Chain, B.DL, getStackPointerReg(), MVT::i32);
  SDValue Address = B.DAG.getZExtOrTrunc(B.binary(ISD::ADD, Top, getStackOffset(Location)), B.DL,
                                         B.DAG.getTargetLoweringInfo().getFrameIndexTy(MF.getDataLayout()));
  return B.DAG.getStore(Chain, B.DL, Value, Address, MachinePointerInfo::getStack(MF, getStackOffset(Location)));
}

// Code lies within one 4 GiB region, so a jump names the low word of its target.
SDValue buildCall(const NodeBuilder& B, unsigned Kind, SDValue Chain, SDValue Callee, const RegisterValues& Arguments) {
  const MachineFunction& MF = B.DAG.getMachineFunction();
  // LLVM names a runtime routine by an external symbol when it has no other way to expand an
  // operation. After the error an undefined callee stands in, so that the node can still be built.
  if (isa<ExternalSymbolSDNode>(Callee)) {
    reportError(MF, Twine("there is no library function ") + cast<ExternalSymbolSDNode>(Callee)->getSymbol());
    Callee = B.undefined();
  }
  // The mask tells the register allocator which registers survive the call. It is that of the C
  // convention whatever the convention of the call.
  SDValue Preserved =
      B.DAG.getRegisterMask(MF.getSubtarget().getRegisterInfo()->getCallPreservedMask(MF, CallingConv::C));
  return B.DAG.getNode(Kind, B.DL, B.DAG.getVTList(MVT::Other, MVT::Glue),
                       passInRegisters(B, Chain, B.getLowPart(Callee), Arguments, Preserved));
}

SDValue lowerCallResults(const NodeBuilder& B, SDValue Chain, const TargetLowering::CallLoweringInfo& CLI,
                         SmallVectorImpl<SDValue>& Results) {
  Locations Assigned;
  CCState State(CLI.CallConv, CLI.IsVarArg, B.DAG.getMachineFunction(), Assigned, *B.DAG.getContext());
  State.AnalyzeCallResult(CLI.Ins, RetCC_Vestrel);

  // `Chain` must be the end of the call sequence, whose second result is glue. Each copy passes
  // its own glue to the next, so the result registers are read before anything can reuse them.
  SDValue Glue = Chain.getValue(1);
  for (const CCValAssign& Location : Assigned) {
    SDValue Result = B.DAG.getCopyFromReg(Chain, B.DL, Location.getLocReg(), Location.getLocVT(), Glue);
    Chain = Result.getValue(1);
    Glue = Result.getValue(2);
    Results.push_back(toValueType(B, Result, Location));
  }
  return Chain;
}

}  // namespace

SDValue VestrelTargetLowering::LowerFormalArguments(SDValue Chain, CallingConv::ID CC, bool IsVarArg,
                                                    const SmallVectorImpl<ISD::InputArg>& Ins, const SDLoc& DL,
                                                    SelectionDAG& DAG, SmallVectorImpl<SDValue>& InVals) const {
  MachineFunction& MF = DAG.getMachineFunction();
  auto& Info = *MF.getInfo<VestrelMachineFunctionInfo>();
  Locations Assigned;
  CCState State(CC, IsVarArg, MF, Assigned, *DAG.getContext());
  // Kinds that take uniform arguments read them from consecutive uniform words. The others must
  // use the convention that `LowerCall` uses, or the two sides would disagree on where arguments
  // are.
  State.AnalyzeFormalArguments(Ins, Info.traits().TakesUniformArguments ? CC_Vestrel_Words : CC_Vestrel_Alt);
  // In a variadic function the named arguments go on the stack too, so the offset after the last
  // of them is where the unnamed ones begin. After two i32 arguments it is 8.
  if (IsVarArg) Info.varArgStackOffset = State.getNextStackOffset();

  NodeBuilder B(DAG, DL);
  for (const CCValAssign& Location : Assigned)
    InVals.push_back(toValueType(B, readArgument(B, Chain, Location), Location));
  return Chain;
}

// When this returns false, LLVM returns the value through memory, by a hidden pointer argument.
// Two separate i32 results already fail, as only R0 is on offer for single words.
bool VestrelTargetLowering::CanLowerReturn(CallingConv::ID CC, MachineFunction& MF, bool IsVarArg,
                                           const SmallVectorImpl<ISD::OutputArg>& Outs, LLVMContext& Context) const {
  Locations Assigned;
  return CCState(CC, IsVarArg, MF, Assigned, Context).CheckReturn(Outs, RetCC_Vestrel);
}

SDValue VestrelTargetLowering::LowerReturn(SDValue Chain, CallingConv::ID CC, bool IsVarArg,
                                           const SmallVectorImpl<ISD::OutputArg>& Outs,
                                           const SmallVectorImpl<SDValue>& OutVals, const SDLoc& DL,
                                           SelectionDAG& DAG) const {
  MachineFunction& MF = DAG.getMachineFunction();
  const ShaderKindTraits& Traits = MF.getInfo<VestrelMachineFunctionInfo>()->traits();
  NodeBuilder B(DAG, DL);

  RegisterValues Results;
  // For a kind that returns no values, any values given are dropped and the return node reads no
  // result registers.
  if (Traits.ReturnsValues) {
    Locations Assigned;
    CCState(CC, IsVarArg, MF, Assigned, *DAG.getContext()).AnalyzeReturn(Outs, RetCC_Vestrel);
    for (const CCValAssign& Location : Assigned)
      Results.emplace_back(Location.getLocReg(), toLocationType(B, OutVals[Location.getValNo()], Location));
  }
  if (!Traits.ReturnsToCaller)
    return B.node(VestrelISD::RETURN_ENTRY, MVT::Other, passInRegisters(B, Chain, {}, Results));

  // The return address goes last in the same glued sequence as the results, so the return node
  // reads it as one more register.
  Results.emplace_back(getSpecialPurposeReg(SpecialPurposeRegs::ReturnAddress),
                       lowerSpecialInputRead(B, SpecialPurposeRegs::ReturnAddress));
  return B.node(VestrelISD::RETURN, MVT::Other, passInRegisters(B, Chain, {}, Results));
}

SDValue VestrelTargetLowering::LowerCall(CallLoweringInfo& CLI, SmallVectorImpl<SDValue>& InVals) const {
  SelectionDAG& DAG = CLI.DAG;
  NodeBuilder B(DAG, CLI.DL);
  // The flag arrives as a request. It must be cleared when an ordinary call is built, or LLVM
  // would take the call for the end of the block and ignore its results.
  CLI.IsTailCall = false;
  DAG.getMachineFunction().getInfo<VestrelMachineFunctionInfo>()->MakesCalls = true;

  Locations Assigned;
  CCState State(CLI.CallConv, CLI.IsVarArg, DAG.getMachineFunction(), Assigned, *DAG.getContext());
  State.AnalyzeCallOperands(CLI.Outs, CC_Vestrel_Alt);
  unsigned StackBytes = State.getAlignedCallFrameSize();
  // The markers carry the size of the stack arguments, and everything that sets up the call hangs
  // from the opening one.
  SDValue Chain = DAG.getCALLSEQ_START(CLI.Chain, StackBytes, 0, CLI.DL);

  RegisterValues Arguments;
  // Starting with the chain itself keeps the token factor valid when nothing is stored. The stores
  // may run in any order, but all of them finish before the first register copy.
  Words Stores = {Chain};
  for (const CCValAssign& Location : Assigned) {
    SDValue Value = toLocationType(B, CLI.OutVals[Location.getValNo()], Location);
    ISD::ArgFlagsTy Flags = CLI.Outs[Location.getValNo()].Flags;
    // From here on the value passed is the address of the copy, which then goes to a register or a
    // stack slot like any other argument.
    if (Flags.isByVal()) Value = copyByValue(B, Chain, Value, Flags, Stores);
    if (Location.isRegLoc())
      Arguments.emplace_back(Location.getLocReg(), Value);
    else
      Stores.push_back(storeStackArgument(B, Chain, Value, Location));
  }

  SDValue Call = buildCall(B, VestrelISD::CALL, B.node(ISD::TokenFactor, MVT::Other, Stores), CLI.Callee, Arguments);
  // The call's glue keeps the closing marker directly behind it, and `lowerCallResults` continues
  // from the marker's own chain and glue.
  Chain = DAG.getCALLSEQ_END(Call, DAG.getIntPtrConstant(StackBytes, CLI.DL, /*isTarget=*/true),
                             DAG.getIntPtrConstant(0, CLI.DL, /*isTarget=*/true), Call.getValue(1), CLI.DL);
  return lowerCallResults(B, Chain, CLI, InVals);
}

// The callee takes over the thread, and finds the chosen preloaded registers as the caller found them.
SDValue Vestrel::lowerPreloadForwardingCall(const NodeBuilder& B, SDValue Op) {
  ArrayRef<SDUse> Operands = getValueOperands(Op.getNode());
  MachineFunction& MF = B.DAG.getMachineFunction();
  // The operands are the callee, a value passed in D0 and the mask. The mask must be constant
  // because it decides which registers the call node names.
  const auto* Mask = dyn_cast<ConstantSDNode>(Operands[2]);
  if (!Mask) return B.unsupported(Op.getNode(), "the forwarded registers must be named by a constant");

  RegisterValues Arguments = {{D0, Operands[1]}};
  for (unsigned Bit = 0; Bit < PreloadRegisterCount; ++Bit) {
    // A mask of 0x5 forwards registers 48 and 50.
    if (!Mask->getAPIntValue()[Bit]) continue;
    MCRegister Reg = getGeneralReg(FirstPreloadRegister + Bit);
    Arguments.emplace_back(
        Reg, B.DAG.getCopyFromReg(B.DAG.getEntryNode(), B.DL, MF.addLiveIn(Reg, &GPRegsRegClass), MVT::i32));
  }
  MF.getInfo<VestrelMachineFunctionInfo>()->recordForwardedPreloads(Mask->getZExtValue());
  // No call sequence surrounds this call and no results are read, as control does not come back.
  // Its chain is the node's first result.
  return buildCall(B, VestrelISD::CALL_PRELOADS, Op.getOperand(0), Operands[0], Arguments);
}

}  // namespace llvm
