// Hands the clauses of each function, and the module's variables, to the target streamer that builds the object.

#include "compiler/target/emission/asm_printer.h"

#include <llvm/CodeGen/MachineFunctionPass.h>
#include <llvm/IR/LegacyPassManager.h>
#include <llvm/MC/MCAsmBackend.h>
#include <llvm/MC/MCCodeEmitter.h>
#include <llvm/MC/TargetRegistry.h>
#include <llvm/Support/FormattedStream.h>

#include "compiler/target/emission/resource_figures.h"
#include "compiler/target/emission/target_streamer.h"
#include "compiler/target/machine/function_info.h"
#include "compiler/target/machine/options.h"
#include "compiler/target/machine/target_machine.h"
#include "compiler/target/mc/qbs2_streamer.h"
#include "compiler/target/registries.h"

namespace llvm::Vestrel {
namespace {

bool namesBlock(const MachineInstr& MI, const MachineBasicBlock& Block) {
  return any_of(MI.operands(),
                [&](const MachineOperand& Operand) { return Operand.isMBB() && Operand.getMBB() == &Block; });
}

// A label that no code names is left out of the output.
void leaveOutFallThroughLabels(FunctionCode& Code) {
  SmallDenseSet<ISA::SymbolId, 8> Unnamed;
  for (auto [Block, Label] : Code.BlockLabels) {
    if (isBlockOnlyReachableByFallthrough(*Block)) Unnamed.insert(Label);
  }
  if (Unnamed.empty()) return;
  for (Clause& Current : Code.Clauses)
    erase_if(Current.Labels, [&](ISA::SymbolId Label) { return Unnamed.count(Label); });
}

class VestrelAsmPrinter : public MachineFunctionPass {
 public:
  static inline char ID;

  VestrelAsmPrinter(LLVMTargetMachine& TM, raw_pwrite_stream& Out, MCContext& Context)
      : MachineFunctionPass(ID),
        TM(TM),
        Subtarget(VestrelTargetMachine::of(TM).getGpuSubtarget()),
        Out(Out),
        Context(Context) {}

  StringRef getPassName() const override { return "Vestrel Assembly Printer"; }

  void getAnalysisUsage(AnalysisUsage& Usage) const override {
    Usage.setPreservesAll();
    MachineFunctionPass::getAnalysisUsage(Usage);
  }

  // The streamer, over the target's code emitter and assembler back-end, is made for the first module, and reset
  // once each module's object is written, as LLVM's own printer does; a run that stops half-way ends the pipeline
  // with the printer.
  bool doInitialization(Module&) override {
    const Target& TheTarget = TM.getTarget();
    if (!Streamer) {
      std::unique_ptr<MCCodeEmitter> Emitter(
          TheTarget.createMCCodeEmitter(*TM.getMCInstrInfo(), *TM.getMCRegisterInfo(), Context));
      std::unique_ptr<MCAsmBackend> Backend(
          TheTarget.createMCAsmBackend(*TM.getMCSubtargetInfo(), *TM.getMCRegisterInfo(), TM.Options.MCOptions));
      Streamer.reset(createQBS2Streamer(Context, std::move(Backend), Out, std::move(Emitter)));
      new VestrelTargetQBS2Streamer(*Streamer);
    }
    // The textual path prints through its target streamer alone; nothing is emitted into LLVM's assembly text.
    if (Options::DumpMachineCode) {
      DumpStreamer.reset(TheTarget.createAsmStreamer(Context, std::make_unique<formatted_raw_ostream>(errs()), false,
                                                     false, nullptr, nullptr, nullptr, false));
    }
    return false;
  }

  bool runOnMachineFunction(MachineFunction& MF) override {
    FunctionCode& Code = getFunctionCode(MF);
    leaveOutFallThroughLabels(Code);
    if (DumpStreamer) targetStreamerOf(*DumpStreamer).emitEntryPoint(MF, Code);
    targetStreamerOf(*Streamer).emitEntryPoint(MF, Code);
    Resources[&MF.getFunction()] = FunctionResourceInfo::of(MF);
    return false;
  }

  bool doFinalization(Module& M) override {
    for (const GlobalVariable& Variable : M.globals()) {
      if (isEmitted(Variable)) targetStreamerOf(*Streamer).emitDataSection(Variable);
    }
    recordStaticCycleCounts(Resources, M, Subtarget.features().NumRegsVsNumThreads);
    if (Error Failure = targetStreamerOf(*Streamer).emitProgramDescription(M))
      M.getContext().emitError(toString(std::move(Failure)));
    Resources.clear();
    Streamer->reset();
    DumpStreamer.reset();
    return true;
  }

 private:
  // Work-group memory has no contents in the object, and a variable that nothing reads needs none.
  static bool isEmitted(const GlobalVariable& Variable) {
    return !Variable.isDeclaration() && !Variable.use_empty() &&
           Variable.getAddressSpace() != quor::AddressSpace::Local;
  }

  static VestrelTargetStreamer& targetStreamerOf(MCStreamer& Streamer) {
    return static_cast<VestrelTargetStreamer&>(*Streamer.getTargetStreamer());
  }

  LLVMTargetMachine& TM;
  const VestrelSubtarget& Subtarget;
  raw_pwrite_stream& Out;
  MCContext& Context;
  std::unique_ptr<QBS2Streamer> Streamer;
  std::unique_ptr<MCStreamer> DumpStreamer;
  ResourceTable Resources;
};

}  // namespace

// The instructions of a block that runs on into the next are not bundled into clauses, so all of them are looked at,
// not only its terminators: the move of a call's return address names the block that the call returns to.
bool isBlockOnlyReachableByFallthrough(const MachineBasicBlock& Block) {
  if (Block.pred_size() != 1 || Block.isEHPad() || Block.hasAddressTaken()) return false;
  const MachineBasicBlock& Predecessor = **Block.pred_begin();
  if (!Predecessor.isLayoutSuccessor(&Block)) return false;
  if (any_of(Predecessor.instrs(), [&](const MachineInstr& MI) { return namesBlock(MI, Block); })) return false;
  return all_of(Predecessor.terminators(),
                [](const MachineInstr& MI) { return MI.isBranch() && !MI.isIndirectBranch(); });
}

FunctionPass* createAssemblyPrinter(LLVMTargetMachine& TM, legacy::PassManagerBase& Manager, raw_pwrite_stream& Out,
                                    MCContext& Context) {
  Manager.add(createPassNamed("AsmPrinterPlaceholderPass"));
  return new VestrelAsmPrinter(TM, Out, Context);
}

}  // namespace llvm::Vestrel
