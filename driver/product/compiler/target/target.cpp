#include "compiler/target/target.h"

#include <llvm/MC/MCAsmInfo.h>
#include <llvm/MC/MCInstrInfo.h>
#include <llvm/MC/TargetRegistry.h>

#include <mutex>

#include "compiler/target/machine/target_machine.h"
#include "compiler/target/passes/passes.h"
#include "compiler/target/selection/instruction_selector.h"

#define GET_INSTRINFO_MC_DESC
#include "compiler/target/instr_info.inc"
#define GET_REGINFO_MC_DESC
#include "compiler/target/register_info.inc"

namespace llvm::Vestrel {
namespace {

Target TheVestrelTarget;
Target TheVestrel32Target;

MCRegisterInfo *createRegisterInfo(const Triple &) {
  auto *Info = new MCRegisterInfo();
  InitVestrelMCRegisterInfo(Info, getSpecialPurposeReg(SpecialPurposeRegs::ReturnAddress));
  return Info;
}

MCInstrInfo *createInstrInfo() {
  auto *Info = new MCInstrInfo();
  InitVestrelMCInstrInfo(Info);
  return Info;
}

// The features are those of the GPU description, which the subtarget holds.
MCSubtargetInfo *createSubtargetInfo(const Triple &TT, StringRef, StringRef) {
  return new MCSubtargetInfo(TT, "", "", "", None, None, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
}

void registerTarget(Target &T, const char *Name, const char *Description) {
  // LLVM's triples do not know the architecture, so the target is only found by name.
  TargetRegistry::RegisterTarget(T, Name, Description, "Vestrel", [](Triple::ArchType) { return false; });
  TargetRegistry::RegisterMCRegInfo(T, createRegisterInfo);
  TargetRegistry::RegisterMCInstrInfo(T, createInstrInfo);
  TargetRegistry::RegisterMCSubtargetInfo(T, createSubtargetInfo);
  TargetRegistry::RegisterMCAsmInfo(T, [](const MCRegisterInfo &, const Triple &, const MCTargetOptions &) { return new MCAsmInfo(); });
}

}  // namespace

void initializeBackEnd() {
  static std::once_flag Once;
  std::call_once(Once, [] {
    registerTarget(TheVestrelTarget, "vestrel", "Vestrel");
    registerTarget(TheVestrel32Target, "vestrel32", "Vestrel 32-bit");
    registerPasses(*PassRegistry::getPassRegistry());
  });
}

std::unique_ptr<LLVMTargetMachine> createTargetMachine(const TargetRequest &Request, std::string &Error) {
  initializeBackEnd();
  Triple TT(Request.Triple);
  const Target &T = TT.getArchName() == TheVestrel32Target.getName() ? TheVestrel32Target : TheVestrelTarget;
  if (TT.getArchName() != T.getName()) {
    Error = "No available targets are compatible with triple \"" + TT.str() + "\"";
    return nullptr;
  }
  std::optional<GpuDescription> Gpu = GpuDescription::parse(TT, Request.GPU, Request.Features);
  if (!Gpu) {
    Error = Request.GPU.str() + ": invalid GPU";
    return nullptr;
  }
  return std::make_unique<VestrelTargetMachine>(T, TT, Request, *Gpu);
}

FunctionPass *createInstructionSelector(LLVMTargetMachine &TM) { return new VestrelDAGToDAGISel(TM); }

bool hasFeature(const LLVMTargetMachine &TM, StringRef Feature) {
  return VestrelTargetMachine::of(TM).getGpuSubtarget().getGpu().hasFeature(Feature);
}

}  // namespace llvm::Vestrel
