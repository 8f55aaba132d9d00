// The assignment of results, arguments and kernel arguments to registers, stack slots and words of the fast-access
// uniforms, with the promotion of narrow values to whole words.

#include "compiler/target/lowering/calling_convention.h"

#include "compiler/target/lowering/node_builder.h"
#include "compiler/target/machine/register_info.h"

namespace llvm::Vestrel {
namespace {

constexpr MCPhysReg ArgumentWords[] = {R0, R1, R2, R3, R4, R5, R6, R7, R8, R9, R10, R11, R12, R13, R14, R15};
constexpr MCPhysReg ArgumentPairs[] = {D0, D1, D2, D3, D4, D5, D6, D7};
constexpr MCPhysReg ArgumentTriples[] = {P0, P1, P2, P3, P4};
constexpr MCPhysReg ArgumentQuads[] = {Q0, Q1, Q2, Q3};

// By the number of words of a value, from one.
struct Registers {
  ArrayRef<MCPhysReg> Arguments;
  size_t ResultCount;
};
const Registers RegistersOfWidth[] = {{ArgumentWords, 1}, {ArgumentPairs, 1}, {ArgumentTriples, 3}, {ArgumentQuads, 2}};

constexpr bool Assigned = false;
constexpr bool NotAssigned = true;

void promote(MVT& LocVT, CCValAssign::LocInfo& Info, ISD::ArgFlagsTy Flags) {
  if (LocVT == MVT::i8 || LocVT == MVT::i16) {
    LocVT = MVT::i32;
    Info = Flags.isSExt() ? CCValAssign::SExt : Flags.isZExt() ? CCValAssign::ZExt : CCValAssign::AExt;
  } else if (LocVT == MVT::f16) {
    LocVT = MVT::f32;
    Info = CCValAssign::FPExt;
  }
}

bool assignStackSlot(unsigned ValNo, MVT ValVT, MVT LocVT, CCValAssign::LocInfo Info, CCState& State) {
  unsigned Words = getWordCount(LocVT);
  // Once a word or a pair has gone to the stack, no later argument returns to the registers.
  if (Words <= 2) {
    for (MCPhysReg Reg : ArgumentWords) State.AllocateReg(Reg);
  }
  unsigned Size = PowerOf2Ceil(Words) * WordBytes;
  State.addLoc(CCValAssign::getMem(ValNo, ValVT, State.AllocateStack(Size, Align(Size)), LocVT, Info));
  return Assigned;
}

}  // namespace

bool RetCC_Vestrel(unsigned ValNo, MVT ValVT, MVT LocVT, CCValAssign::LocInfo Info, ISD::ArgFlagsTy Flags,
                   CCState& State) {
  promote(LocVT, Info, Flags);
  const Registers& Choices = RegistersOfWidth[getWordCount(LocVT) - 1];
  MCPhysReg Reg = State.AllocateReg(Choices.Arguments.take_front(Choices.ResultCount));
  if (!Reg) return NotAssigned;
  State.addLoc(CCValAssign::getReg(ValNo, ValVT, Reg, LocVT, Info));
  return Assigned;
}

bool CC_Vestrel(unsigned ValNo, MVT ValVT, MVT LocVT, CCValAssign::LocInfo Info, ISD::ArgFlagsTy Flags,
                CCState& State) {
  promote(LocVT, Info, Flags);
  ArrayRef<MCPhysReg> Choices = RegistersOfWidth[getWordCount(LocVT) - 1].Arguments;
  unsigned Free = State.getFirstUnallocated(Choices);
  if (Free == Choices.size()) return assignStackSlot(ValNo, ValVT, LocVT, Info, State);

  // A tuple closes the gap that its alignment left below it.
  if (Free > 0) State.AllocateReg(Choices[Free - 1]);
  State.addLoc(CCValAssign::getReg(ValNo, ValVT, State.AllocateReg(Choices[Free]), LocVT, Info));
  return Assigned;
}

bool CC_Vestrel_Alt(unsigned ValNo, MVT ValVT, MVT LocVT, CCValAssign::LocInfo Info, ISD::ArgFlagsTy Flags,
                    CCState& State) {
  if (!State.isVarArg()) return CC_Vestrel(ValNo, ValVT, LocVT, Info, Flags, State);
  promote(LocVT, Info, Flags);
  return assignStackSlot(ValNo, ValVT, LocVT, Info, State);
}

bool CC_Vestrel_Words(unsigned ValNo, MVT ValVT, MVT LocVT, CCValAssign::LocInfo Info, ISD::ArgFlagsTy Flags,
                      CCState& State) {
  promote(LocVT, Info, Flags);
  unsigned Words = getWordCount(LocVT);
  unsigned Offset = State.AllocateStack(Words * WordBytes, Align(Words == 1 ? WordBytes : FauSlotBytes));
  State.addLoc(CCValAssign::getCustomMem(ValNo, ValVT, Offset, LocVT, Info));
  return Assigned;
}

}  // namespace llvm::Vestrel
