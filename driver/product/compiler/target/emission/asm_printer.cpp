// Hands the clauses of each function, and the module's variables, to the target streamer that builds the object.

#include <llvm/CodeGen/MachineFunctionPass.h>

#include "compiler/target/emission/resource_figures.h"
#include "compiler/target/emission/target_streamer.h"
#include "compiler/target/machine/function_info.h"
#include "compiler/target/machine/options.h"
#include "compiler/target/machine/target_machine.h"

namespace llvm::Vestrel {
namespace {

class VestrelAsmPrinter : public MachineFunctionPass {
 public:
  static inline char ID;

  VestrelAsmPrinter(const VestrelSubtarget& Subtarget, raw_ostream& Out)
      : MachineFunctionPass(ID), Subtarget(Subtarget), Out(Out) {}

  StringRef getPassName() const override { return "Vestrel Assembly Printer"; }

  void getAnalysisUsage(AnalysisUsage& Usage) const override {
    Usage.setPreservesAll();
    MachineFunctionPass::getAnalysisUsage(Usage);
  }

  bool runOnMachineFunction(MachineFunction& MF) override {
    const FunctionCode& Code = getFunctionCode(MF);
    if (Options::DumpMachineCode) VestrelTargetAsmStreamer(errs()).emitEntryPoint(MF, Code);
    Streamer.emitEntryPoint(MF, Code);
    Resources[&MF.getFunction()] = FunctionResourceInfo::of(MF);
    return false;
  }

  bool doFinalization(Module& M) override {
    for (const GlobalVariable& Variable : M.globals()) {
      if (isEmitted(Variable)) Streamer.emitDataSection(Variable);
    }
    recordStaticCycleCounts(Resources, M, Subtarget.features().NumRegsVsNumThreads);
    if (Error Failure = Streamer.emitProgramDescription(M, Out)) M.getContext().emitError(toString(std::move(Failure)));
    Resources.clear();
    return true;
  }

 private:
  // Work-group memory has no contents in the object, and a variable that nothing reads needs none.
  static bool isEmitted(const GlobalVariable& Variable) {
    return !Variable.isDeclaration() && !Variable.use_empty() &&
           Variable.getAddressSpace() != quor::AddressSpace::Local;
  }

  const VestrelSubtarget& Subtarget;
  raw_ostream& Out;
  VestrelTargetQBS2Streamer Streamer{Subtarget.getIsaFeatures()};
  ResourceTable Resources;
};

}  // namespace

FunctionPass* createAssemblyPrinter(LLVMTargetMachine& TM, raw_pwrite_stream& Out, MCContext&) {
  return new VestrelAsmPrinter(VestrelTargetMachine::of(TM).getGpuSubtarget(), Out);
}

}  // namespace llvm::Vestrel
