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

constexpr auto Variant = quor::gpu::ShaderVariant::NoAtest;
constexpr StringLiteral Suffix = "__noatest";
constexpr unsigned MaxInstructions = 32;

bool canMakeVariant(const MachineFunction& MF) {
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

void removeAlphaTests(MachineFunction& MF) {
  for (MachineBasicBlock& Block : MF) {
    for (MachineInstr& MI : make_early_inc_range(Block)) {
      if (MI.getOpcode() != ATEST) continue;
      const MachineOperand& Coverage = getSource(MI, 0);
      const TargetInstrInfo& TII = *getSubtarget(MF).getInstrInfo();
      auto Move =
          BuildMI(Block, MI, MI.getDebugLoc(), TII.get(Coverage.isReg() ? COPY : MOV_I32), MI.getOperand(0).getReg())
              .add(Coverage);
      if (!Coverage.isReg()) Move.addImm(Modifiers().bits()).addImm(Modifiers().bits());
      MI.eraseFromParent();
    }
  }
}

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

MachineFunction& cloneAsVariant(MachineFunction& MF) {
  Function& F = MF.getFunction();
  ValueToValueMapTy Values;
  Function& Clone = *CloneFunction(&F, Values);
  Clone.removeFromParent();
  F.getParent()->getFunctionList().insertAfter(F.getIterator(), &Clone);
  Clone.setName(F.getName() + Suffix);
  quor::copyFunctionPayload(F, Clone);
  quor::QuorFunctionPayloadRef Payload = quor::getOrCreateFunctionPayload(Clone);
  Payload.metadata().late_codegen = Payload.pool.copyString(Suffix);

  MachineFunction& Code = MF.getMMI().getOrCreateMachineFunction(Clone);
  cloneMachineCode(MF, Code, Values);
  return Code;
}

class VestrelNoATestVariant : public CFGPreservingPass {
 public:
  VestrelNoATestVariant() : CFGPreservingPass(VestrelNoATestVariantID, Suffix) {}

  bool runOnMachineFunction(MachineFunction& MF) override {
    Function& F = MF.getFunction();
    SmallVector<uint32_t, 8> With, Without;
    for (uint32_t Wanted : quor::getTargetVariants(F)) (Wanted & uint32_t(Variant) ? With : Without).push_back(Wanted);
    if (With.empty() || quor::getVariant(F).has(Variant)) return false;

    if (!canMakeVariant(MF)) {
      SmallVector<uint32_t, 8> Remaining;
      for (uint32_t Wanted : quor::getTargetVariants(F)) {
        if (Wanted != uint32_t(Variant)) Remaining.push_back(Wanted & ~uint32_t(Variant));
      }
      quor::getOrCreateFunctionPayload(F).setTargetVariants(Remaining);
      return true;
    }

    MachineFunction& Code = Without.empty() ? MF : cloneAsVariant(MF);
    if (Without.empty()) {
      F.setName(F.getName() + Suffix);
    } else {
      quor::getOrCreateFunctionPayload(F).setTargetVariants(Without);
    }
    removeAlphaTests(Code);
    quor::QuorFunctionPayloadRef Payload = quor::getOrCreateFunctionPayload(Code.getFunction());
    Payload.setTargetVariants(With);
    Payload.addVariant(Variant);
    return true;
  }
};

}  // namespace

char VestrelNoATestVariantID;
Pass* createVestrelNoATestVariantPass() { return new VestrelNoATestVariant(); }

}  // namespace llvm::Vestrel
