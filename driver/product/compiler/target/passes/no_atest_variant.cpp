// Makes the variant of a small fragment shader that the driver takes when the alpha test has nothing to do. A clone
// that is made here enters the pipeline after this pass.

#include <llvm/ADT/PostOrderIterator.h>
#include <llvm/CodeGen/MachineFrameInfo.h>
#include <llvm/CodeGen/MachineModuleInfo.h>
#include <llvm/CodeGen/MachineRegisterInfo.h>
#include <llvm/Transforms/Utils/Cloning.h>

#include "compiler/target/machine/function_info.h"
#include "compiler/target/machine/subtarget.h"
#include "compiler/target/passes/passes.h"

namespace llvm::Vestrel {
namespace {

void copyMemoryOperands(const MachineInstr& MI, MachineFunction& To, MachineInstr& Clone, ValueToValueMapTy& Values) {
  for (const MachineMemOperand* Access : MI.memoperands()) {
    Value* Pointer = Values.lookup(Access->getValue());
    MachinePointerInfo Place =
        Pointer ? MachinePointerInfo(Pointer, Access->getOffset()) : MachinePointerInfo(Access->getAddrSpace());
    Clone.addMemOperand(To, To.getMachineMemOperand(Place, Access->getFlags(), Access->getSize(),
                                                    Access->getBaseAlign(), Access->getAAInfo(), nullptr,
                                                    Access->getSyncScopeID(), Access->getSuccessOrdering()));
  }
}

// A pass that makes the variant of an entry point for one variant flag. Where every variant wanted of the function has
// the flag, the function becomes that variant; where some lack it, a clone becomes the variant and serves the flagged
// ones. A function that cannot have the variant loses the flag from its wanted variants.
class VestrelVariantPass : public CFGPreservingPass {
 public:
  VestrelVariantPass(char& ID, quor::gpu::ShaderVariant variantFlag, StringRef Suffix)
      : CFGPreservingPass(ID, Suffix), variantFlag(variantFlag) {}

  bool runOnMachineFunction(MachineFunction& MF) final {
    srcRegInfo = &MF.getRegInfo();
    dstRegInfo = nullptr;
    vregMap.clear();
    Function& F = MF.getFunction();
    uint32_t Flag = uint32_t(variantFlag);
    SmallVector<uint32_t, 8> With, Without;
    for (uint32_t Wanted : quor::targetVariantFlags(F)) ((Wanted & Flag) == Flag ? With : Without).push_back(Wanted);
    if (With.empty() || quor::currentVariantFlags(F).has(variantFlag)) return false;

    if (!canMakeVariant(MF)) {
      SmallVector<uint32_t, 8> Remaining;
      for (uint32_t Wanted : quor::targetVariantFlags(F)) {
        if (Wanted != Flag) Remaining.push_back(Wanted & ~Flag);
      }
      quor::getOrCreateFunctionPayload(F).setTargetVariantFlags(Remaining);
      return true;
    }

    MachineFunction* Code = &MF;
    if (Without.empty()) {
      makeVariantInPlace(MF);
    } else {
      quor::getOrCreateFunctionPayload(F).setTargetVariantFlags(Without);
      Code = &cloneAsVariant(MF);
    }
    quor::QuorFunctionPayloadRef Payload = quor::getOrCreateFunctionPayload(Code->getFunction());
    Payload.setTargetVariantFlags(With);
    Payload.addVariant(variantFlag);
    return true;
  }

 protected:
  virtual bool canMakeVariant(const MachineFunction& MF) const = 0;
  // Whether the variant has no use for the instruction.
  virtual bool shouldDropInstr(const MachineInstr& MI) const = 0;
  // Inserts what the variant has in place of the instruction before `Where` in `Block`, and says whether it did. The
  // registers of the replacement are those that `mapVirtualReg` gives.
  virtual bool rewriteInstr(MachineInstr& MI, MachineBasicBlock& Block, MachineBasicBlock::iterator Where) = 0;
  // Appended to the name of the variant's function.
  virtual StringRef getVariantSuffix() const = 0;

  // The register that the variant has for a register of the function: the same in place, a register of its own in a
  // clone, made when it is first asked for.
  Register mapVirtualReg(Register Reg) {
    if (!dstRegInfo || !Reg.isVirtual()) return Reg;
    auto [Found, IsNew] = vregMap.try_emplace(Reg);
    if (IsNew) Found->second = dstRegInfo->createVirtualRegister(srcRegInfo->getRegClass(Reg));
    return Found->second;
  }

 private:
  void makeVariantInPlace(MachineFunction& MF) {
    MF.getFunction().setName(MF.getName() + getVariantSuffix());
    for (MachineBasicBlock& Block : MF) {
      for (MachineInstr& MI : make_early_inc_range(Block)) {
        if (shouldDropInstr(MI) || rewriteInstr(MI, Block, std::next(MI.getIterator()))) MI.eraseFromParent();
      }
    }
  }

  // A new function after that of `MF`, whose machine code is that of `MF` with the hooks applied on the way. `MF` has
  // no frame.
  MachineFunction& cloneAsVariant(MachineFunction& MF) {
    Function& F = MF.getFunction();
    ValueToValueMapTy Values;
    Function& Clone = *CloneFunction(&F, Values);
    Clone.removeFromParent();
    F.getParent()->getFunctionList().insertAfter(F.getIterator(), &Clone);
    Clone.setName(F.getName() + getVariantSuffix());
    quor::copyFunctionPayload(F, Clone);
    quor::QuorFunctionPayloadRef Payload = quor::getOrCreateFunctionPayload(Clone);
    Payload.metadata().late_codegen = Payload.pool.copyString(getVariantSuffix());

    MachineFunction& Code = MF.getMMI().getOrCreateMachineFunction(Clone);
    dstRegInfo = &Code.getRegInfo();
    DenseMap<const MachineBasicBlock*, MachineBasicBlock*> Blocks;
    for (const MachineBasicBlock& Block : MF) {
      MachineBasicBlock* Copy = Code.CreateMachineBasicBlock();
      Code.push_back(Copy);
      Blocks[&Block] = Copy;
      if (Block.hasAddressTaken()) Copy->setHasAddressTaken();
    }
    // Blocks that the entry does not reach stay empty.
    for (MachineBasicBlock* Block : ReversePostOrderTraversal<MachineFunction*>(&MF)) {
      MachineBasicBlock& Copy = *Blocks[Block];
      for (MachineInstr& MI : Block->instrs()) cloneInstruction(MI, Copy, Blocks, Values);
      for (const MachineBasicBlock* Successor : Block->successors()) Copy.addSuccessor(Blocks[Successor]);
      for (const MachineBasicBlock::RegisterMaskPair& LiveIn : Block->liveins()) Copy.addLiveIn(LiveIn);
    }
    for (auto [Physical, Virtual] : srcRegInfo->liveins()) dstRegInfo->addLiveIn(Physical, mapVirtualReg(Virtual));
    dstRegInfo->freezeReservedRegs(Code);
    Code.getProperties().set(MF.getProperties());
    return Code;
  }

  void cloneInstruction(MachineInstr& MI, MachineBasicBlock& Copy,
                        const DenseMap<const MachineBasicBlock*, MachineBasicBlock*>& Blocks,
                        ValueToValueMapTy& Values) {
    if (shouldDropInstr(MI) || rewriteInstr(MI, Copy, Copy.end())) return;
    MachineFunction& To = *Copy.getParent();
    MachineInstr* Clone = To.CloneMachineInstr(&MI);
    for (MachineOperand& Operand : Clone->operands()) {
      if (Operand.isMBB()) Operand.setMBB(Blocks.lookup(Operand.getMBB()));
      if (Operand.isReg()) Operand.setReg(mapVirtualReg(Operand.getReg()));
    }
    Clone->dropMemRefs(To);
    copyMemoryOperands(MI, To, *Clone, Values);
    Copy.push_back(Clone);
  }

  const MachineRegisterInfo* srcRegInfo = nullptr;
  // Of the clone, while one is made.
  MachineRegisterInfo* dstRegInfo = nullptr;
  // From the function's virtual registers to the clone's.
  DenseMap<Register, Register> vregMap;
  quor::gpu::ShaderVariant variantFlag;
};

// The variant that the driver takes when the alpha test has nothing to do: each alpha test passes its coverage on.
class VestrelNoATestVariant : public VestrelVariantPass {
 public:
  VestrelNoATestVariant() : VestrelVariantPass(VestrelNoATestVariantID, quor::gpu::ShaderVariant::NoAtest, Suffix) {}

 private:
  static constexpr StringLiteral Suffix = "__noatest";
  static constexpr unsigned MaxInstructions = 32;

  bool canMakeVariant(const MachineFunction& MF) const override {
    unsigned Blends = 0;
    for (const MachineBasicBlock& Block : MF) {
      for (const MachineInstr& MI : Block) {
        if (isOneOf(MI.getOpcode(), DISCARD, DISCARD_F32)) return false;
        Blends += getInstrClassCode(MI) == ISA::MessageKind::Blend;
      }
    }
    return Blends <= 1 && MF.getInstructionCount() <= MaxInstructions && !MF.getFrameInfo().hasStackObjects() &&
           !MF.getFrameInfo().hasCalls();
  }

  bool shouldDropInstr(const MachineInstr&) const override { return false; }

  bool rewriteInstr(MachineInstr& MI, MachineBasicBlock& Block, MachineBasicBlock::iterator Where) override {
    if (MI.getOpcode() != ATEST) return false;
    const MachineOperand& Coverage = getSource(MI, 0);
    const TargetInstrInfo& TII = *getSubtarget(*MI.getMF()).getInstrInfo();
    auto Move = BuildMI(Block, Where, MI.getDebugLoc(), TII.get(Coverage.isReg() ? COPY : MOV_I32),
                        mapVirtualReg(MI.getOperand(0).getReg()));
    if (Coverage.isReg())
      Move.addReg(mapVirtualReg(Coverage.getReg()), /*Flags=*/0, Coverage.getSubReg());
    else
      Move.add(Coverage).addImm(Modifiers().bits()).addImm(Modifiers().bits());
    return true;
  }

  StringRef getVariantSuffix() const override { return Suffix; }
};

}  // namespace

char VestrelNoATestVariantID;
Pass* createVestrelNoATestVariantPass() { return new VestrelNoATestVariant(); }

}  // namespace llvm::Vestrel
