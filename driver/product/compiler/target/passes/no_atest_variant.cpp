// Makes the variant of a small fragment shader that the driver takes when the alpha test has nothing to do. A clone
// that is made here enters the pipeline after this pass.

#include <llvm/CodeGen/MachineFrameInfo.h>
#include <llvm/CodeGen/MachineModuleInfo.h>
#include <llvm/CodeGen/MachineRegisterInfo.h>
#include <llvm/Transforms/Utils/Cloning.h>

#include "compiler/target/machine/function_info.h"
#include "compiler/target/machine/subtarget.h"
#include "compiler/target/passes/passes.h"

namespace llvm::Vestrel {
namespace {

MachineInstr* cloneInstruction(const MachineInstr& MI, MachineFunction& To, ValueToValueMapTy& Values) {
  MachineInstr* Clone = To.CloneMachineInstr(&MI);
  for (MachineOperand& Operand : Clone->operands()) {
    if (Operand.isMBB()) Operand.setMBB(To.getBlockNumbered(Operand.getMBB()->getNumber()));
  }
  Clone->dropMemRefs(To);
  for (const MachineMemOperand* Access : MI.memoperands()) {
    Value* Pointer = Values.lookup(Access->getValue());
    MachinePointerInfo Place =
        Pointer ? MachinePointerInfo(Pointer, Access->getOffset()) : MachinePointerInfo(Access->getAddrSpace());
    Clone->addMemOperand(To, To.getMachineMemOperand(Place, Access->getFlags(), Access->getSize(),
                                                     Access->getBaseAlign(), Access->getAAInfo(), nullptr,
                                                     Access->getSyncScopeID(), Access->getSuccessOrdering()));
  }
  return Clone;
}

// Blocks and virtual registers keep their numbers. `From` has no frame.
void cloneMachineCode(MachineFunction& From, MachineFunction& To, ValueToValueMapTy& Values) {
  const MachineRegisterInfo& Registers = From.getRegInfo();
  for (unsigned Index = 0; Index < Registers.getNumVirtRegs(); ++Index)
    To.getRegInfo().createVirtualRegister(Registers.getRegClass(Register::index2VirtReg(Index)));
  for (auto [Physical, Virtual] : Registers.liveins()) To.getRegInfo().addLiveIn(Physical, Virtual);

  From.RenumberBlocks();
  for (size_t Count = From.size(); Count > 0; --Count) To.push_back(To.CreateMachineBasicBlock());
  for (auto [Block, Clone] : zip(From, To)) {
    for (const MachineInstr& MI : Block) Clone.push_back(cloneInstruction(MI, To, Values));
    for (const MachineBasicBlock* Successor : Block.successors())
      Clone.addSuccessor(To.getBlockNumbered(Successor->getNumber()));
    for (const MachineBasicBlock::RegisterMaskPair& LiveIn : Block.liveins()) Clone.addLiveIn(LiveIn);
  }
  To.getProperties().set(From.getProperties());
  To.getRegInfo().freezeReservedRegs(To);
}

// A pass that makes the variant of an entry point for one variant flag. Where every variant wanted of the function has
// the flag, the function becomes that variant; where some lack it, a clone becomes the variant and serves the flagged
// ones. A function that cannot have the variant loses the flag from its wanted variants.
class VestrelVariantPass : public CFGPreservingPass {
 public:
  VestrelVariantPass(char& ID, quor::gpu::ShaderVariant variantFlag, StringRef Suffix)
      : CFGPreservingPass(ID, Suffix), variantFlag(variantFlag) {}

  bool runOnMachineFunction(MachineFunction& MF) final {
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
      rewriteInstructions(*Code);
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
  // Inserts what the variant has in place of the instruction before it, and says whether it did.
  virtual bool rewriteInstr(MachineInstr& MI) const = 0;
  // Appended to the name of the variant's function.
  virtual StringRef getVariantSuffix() const = 0;

 private:
  void makeVariantInPlace(MachineFunction& MF) {
    MF.getFunction().setName(MF.getName() + getVariantSuffix());
    rewriteInstructions(MF);
  }

  // The clone keeps the numbers of the blocks and virtual registers, so the hooks need not map them.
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
    cloneMachineCode(MF, Code, Values);
    return Code;
  }

  void rewriteInstructions(MachineFunction& MF) const {
    for (MachineBasicBlock& Block : MF) {
      for (MachineInstr& MI : make_early_inc_range(Block)) {
        if (shouldDropInstr(MI) || rewriteInstr(MI)) MI.eraseFromParent();
      }
    }
  }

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
        Blends += getMessageKind(MI) == ISA::MessageKind::Blend;
      }
    }
    return Blends <= 1 && MF.getInstructionCount() <= MaxInstructions && !MF.getFrameInfo().hasStackObjects() &&
           !MF.getFrameInfo().hasCalls();
  }

  bool shouldDropInstr(const MachineInstr&) const override { return false; }

  bool rewriteInstr(MachineInstr& MI) const override {
    if (MI.getOpcode() != ATEST) return false;
    const MachineOperand& Coverage = getSource(MI, 0);
    const TargetInstrInfo& TII = *getSubtarget(*MI.getMF()).getInstrInfo();
    auto Move = BuildMI(*MI.getParent(), MI, MI.getDebugLoc(), TII.get(Coverage.isReg() ? COPY : MOV_I32),
                        MI.getOperand(0).getReg())
                    .add(Coverage);
    if (!Coverage.isReg()) Move.addImm(Modifiers().bits()).addImm(Modifiers().bits());
    return true;
  }

  StringRef getVariantSuffix() const override { return Suffix; }
};

}  // namespace

char VestrelNoATestVariantID;
Pass* createVestrelNoATestVariantPass() { return new VestrelNoATestVariant(); }

}  // namespace llvm::Vestrel
