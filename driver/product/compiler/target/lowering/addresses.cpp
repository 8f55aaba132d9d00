// Addresses of stack objects and globals, and casts between address spaces.
//
// A pointer into private or shared memory is an offset within its segment; all others are flat addresses.

#include <llvm/CodeGen/TargetFrameLowering.h>

#include "compiler/program/address_spaces.h"
#include "compiler/program/payload.h"
#include "compiler/target/lowering/lowering.h"
#include "compiler/target/machine/function_info.h"

namespace llvm::Vestrel {
namespace {

// Puts a 32-bit offset in the low word of a pointer and zero in the word above. The offset
// therefore counts as unsigned.
SDValue asPointer(const NodeBuilder& B, EVT VT, SDValue Offset) { return B.joinRegisterWords(VT, {Offset, B.word(0)}); }

// The flat address of offset 0 in `AddressSpace`.
SDValue getSegmentBase(const NodeBuilder& B, EVT VT, unsigned AddressSpace) {
  // Flat address spaces have base 0, so the add or subtract that a cast builds for them changes
  // nothing.
  if (AddressSpace != quor::AddressSpace::Private && AddressSpace != quor::AddressSpace::Local)
    return B.DAG.getConstant(0, B.DL, VT);
  Intr Base = AddressSpace == quor::AddressSpace::Private ? Intr::PrivateSegmentBase : Intr::LocalSegmentBase;
  return B.DAG.getZExtOrTrunc(B.intrinsic(Base, MVT::i64, {}), B.DL, VT);
}

}  // namespace

SDValue lowerFrameIndex(const NodeBuilder& B, SDValue Op) {
  // A target frame index is a node that legalisation leaves alone. A plain one would come back to
  // this function.
  SDValue Object = B.DAG.getTargetFrameIndex(cast<FrameIndexSDNode>(Op)->getIndex(), MVT::i32);
  return asPointer(B, Op.getValueType(), B.node(VestrelISD::FRAME_ADDRESS, MVT::i32, {Object, B.immediate(0)}));
}

SDValue lowerGlobalAddress(const NodeBuilder& B, SDValue Op) {
  const auto& Address = *cast<GlobalAddressSDNode>(Op);
  // A shared variable already has its place in the segment, so its address is a plain constant and
  // needs no symbol. With a start of 64 and an offset of 8 the result is 72. The global must be a
  // variable here, since the cast asserts it.
  if (Address.getAddressSpace() == quor::AddressSpace::Local) {
    uint64_t Start = quor::getAllocatedOffset(*cast<GlobalVariable>(Address.getGlobal()));
    return B.DAG.getConstant(Start + Address.getOffset(), B.DL, Op.getValueType());
  }
  // Both words name the same symbol with the same offset and differ only in the flag. Adding the
  // offset to the low word alone would lose a carry into the high word.
  auto Word = [&](OperandFlag Half) {
    return B.node(VestrelISD::SYMBOL_WORD, MVT::i32,
                  {B.DAG.getTargetGlobalAddress(Address.getGlobal(), B.DL, MVT::i32, Address.getOffset(), Half)});
  };
  return B.joinRegisterWords(Op.getValueType(), {Word(MO_LowWord), Word(MO_HighWord)});
}

// Code lies within one 4 GiB region, so only the low word of a block's address is kept.
SDValue lowerBlockAddress(const NodeBuilder& B, SDValue Op) {
  const BasicBlock& Wanted = *cast<BlockAddressSDNode>(Op)->getBlockAddress()->getBasicBlock();
  MachineBasicBlock* Block = B.DAG.getMachineFunction().getInfo<VestrelMachineFunctionInfo>()->getBlockEntry(Wanted);
  return asPointer(B, Op.getValueType(), B.node(VestrelISD::SYMBOL_WORD, MVT::i32, {B.DAG.getBasicBlock(Block)}));
}

SDValue lowerBRIND(const NodeBuilder& B, SDValue Op) {
  SDValue Target = Op.getOperand(1);
  // Returning the node itself tells the legaliser that it is legal, which ends the lowering once
  // the target is a single word. Dropping the high word of a wider target fits
  // `lowerBlockAddress`, which sets that word to zero.
  return Target.getValueType() == MVT::i32 ? Op
                                           : B.node(ISD::BRIND, MVT::Other, {Op.getOperand(0), B.getLowPart(Target)});
}

SDValue lowerADDRSPACECAST(const NodeBuilder& B, SDValue Op) {
  const auto& Cast = *cast<AddrSpaceCastSDNode>(Op);
  EVT VT = Op.getValueType();
  // The cast goes through the flat address: add the base of the source segment, then subtract that
  // of the destination. Offset 0x10 in a segment based at 0x1000 becomes flat 0x1010. When the
  // result is narrower, both bases are truncated like the pointer, and the low bits still come out
  // right.
  SDValue Pointer = B.DAG.getZExtOrTrunc(Op.getOperand(0), B.DL, VT);
  SDValue Flat = B.binary(ISD::ADD, Pointer, getSegmentBase(B, VT, Cast.getSrcAddressSpace()));
  return B.binary(ISD::SUB, Flat, getSegmentBase(B, VT, Cast.getDestAddressSpace()));
}

SDValue lowerDYNAMIC_STACKALLOC(const NodeBuilder& B, SDValue Op) {
  MachineFunction& MF = B.DAG.getMachineFunction();
  ShaderKind Kind = MF.getInfo<VestrelMachineFunctionInfo>()->Kind;
  if (Kind != ShaderKind::PlainEntry && Kind != ShaderKind::Callable)
    return B.unsupported(Op.getNode(), "DYNAMIC_STACKALLOC not supported for this type of MachineFunction");

  MCRegister StackPointer = getStackPointerReg();
  // The call sequence markers keep this change of the stack pointer from being scheduled into the
  // argument setup of a call.
  SDValue Chain = B.DAG.getCALLSEQ_START(Op.getOperand(0), 0, 0, B.DL);
  SDValue Start = B.DAG.getCopyFromReg(Chain, B.DL, StackPointer, MVT::i32);
  Chain = Start.getValue(1);

  uint32_t Alignment = Op.getConstantOperandVal(2);
  // The stack grows up, so the start is rounded up, which needs a power of two. With a start of 40
  // and an alignment of 32, (40 + 31) & -32 gives 64. The object begins there and the new stack
  // pointer lies just past it.
  if (Alignment > MF.getSubtarget().getFrameLowering()->getStackAlignment())
    Start = B.binary(ISD::AND, B.binary(ISD::ADD, Start, Alignment - 1), -Alignment);

  Chain = B.DAG.getCopyToReg(Chain, B.DL, StackPointer, B.binary(ISD::ADD, Start, B.getLowPart(Op.getOperand(1))));
  SDValue NoBytes = B.DAG.getIntPtrConstant(0, B.DL, /*isTarget=*/true);
  Chain = B.DAG.getCALLSEQ_END(Chain, NoBytes, NoBytes, SDValue(), B.DL);
  return B.DAG.getMergeValues({asPointer(B, Op.getValueType(), Start), Chain}, B.DL);
}

}  // namespace llvm::Vestrel
