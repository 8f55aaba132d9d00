// The registration of the back-end with LLVM's target registry: the factories of its register, instruction, subtarget,
// assembly and streamer descriptions, and the check of the processor names that a client may ask for.

#include "compiler/target/target.h"

#include <llvm/MC/MCAsmInfo.h>
#include <llvm/MC/MCInstrInfo.h>
#include <llvm/MC/TargetRegistry.h>

#include <mutex>

#include "compiler/target/emission/target_streamer.h"
#include "compiler/target/machine/prebuilt_code.h"
#include "compiler/target/machine/target_machine.h"
#include "compiler/target/mc/asm_backend.h"
#include "compiler/target/mc/asm_info.h"
#include "compiler/target/mc/code_emitter.h"
#include "compiler/target/mc/qbs2_elf_streamer.h"
#include "compiler/target/passes/passes.h"
#include "compiler/target/registries.h"
#include "compiler/target/selection/instruction_selector.h"
#include "compiler/target/selection/patterns.h"

#define GET_INSTRINFO_MC_DESC
#include "compiler/target/instr_info.inc"
#define GET_REGINFO_MC_DESC
#include "compiler/target/register_info.inc"
#define GET_SUBTARGETINFO_MC_DESC
#include "compiler/target/subtarget_info.inc"

namespace llvm::Vestrel {
namespace {

// The registry stores plain function pointers, so each factory allocates a new object, has the
// generated code fill it in, and leaves it to the caller to delete.
MCRegisterInfo* createRegisterInfo(const Triple&) {
  auto* Info = new MCRegisterInfo();
  InitVestrelMCRegisterInfo(Info, getSpecialPurposeReg(SpecialPurposeRegs::ReturnAddress));
  return Info;
}

MCInstrInfo* createInstrInfo() {
  auto* Info = new MCInstrInfo();
  InitVestrelMCInstrInfo(Info);
  return Info;
}

MCSubtargetInfo* createSubtargetInfo(const Triple& TT, StringRef GPU, StringRef FeatureString) {
  // The processor is passed twice: the second is the one to tune for, which this target does not
  // let a client choose separately.
  return createVestrelMCSubtargetInfoImpl(TT, GPU, GPU, FeatureString);
}

MCAsmInfo* createVestrelMCAsmInfo(const MCRegisterInfo&, const Triple& TT, const MCTargetOptions&) {
  return new VestrelMCAsmInfo(TT);
}

MCTargetStreamer* createVestrelAsmTargetStreamer(MCStreamer& Streamer, formatted_raw_ostream& OS, MCInstPrinter*,
                                                 bool) {
  // The base class MCTargetStreamer hands itself to `Streamer` on construction, and `Streamer`
  // then owns and deletes it.
  return new VestrelTargetAsmStreamer(Streamer, OS);
}

// Whether `GPU` is empty, for the default processor, or names a row of the processor table.
bool isKnownGpu(StringRef GPU) {
  // The comparison is exact, including the case of letters.
  return GPU.empty() || any_of(VestrelSubTypeKV, [GPU](const SubtargetSubTypeKV& Row) { return GPU == Row.Key; });
}

// These calls only fill in `T`.
void describeTarget(Target& T) {
  TargetRegistry::RegisterMCRegInfo(T, createRegisterInfo);
  TargetRegistry::RegisterMCInstrInfo(T, createInstrInfo);
  TargetRegistry::RegisterMCSubtargetInfo(T, createSubtargetInfo);
  TargetRegistry::RegisterMCAsmInfo(T, createVestrelMCAsmInfo);
  TargetRegistry::RegisterMCCodeEmitter(T, createVestrelMCCodeEmitter);
  TargetRegistry::RegisterMCAsmBackend(T, createVestrelAsmBackend);
  TargetRegistry::RegisterELFStreamer(T, createVestrelELFStreamer);
  TargetRegistry::RegisterAsmTargetStreamer(T, createVestrelAsmTargetStreamer);
}

}  // namespace

// Neither is entered in LLVM's registry, so that unloading the library leaves nothing behind there.
Target& getTheVestrelTarget() {
  static Target Vestrel;
  return Vestrel;
}

Target& getTheVestrel32Target() {
  static Target Vestrel32;
  return Vestrel32;
}

PassRegistry& getOwnPassRegistry() {
  static PassRegistry Registry;
  return Registry;
}

void initializeBackEnd() {
  static std::once_flag Once;
  // Callers that arrive during the first call wait until it ends, so none goes on with a
  // half-described target or without the tables. The targets and the pass registry are local
  // statics first touched here at the latest, so they are destroyed after statics constructed
  // later.
  std::call_once(Once, [] {
    describeTarget(getTheVestrelTarget());
    describeTarget(getTheVestrel32Target());
    registerPasses(getOwnPassRegistry());
    makePatternTable();
    makePrebuiltCodeCache();
  });
}

std::unique_ptr<LLVMTargetMachine> createVestrelTargetMachine(const TargetRequest& Request, std::string& Error) {
  initializeBackEnd();
  Triple TT(Request.Triple);
  // The architecture is the text before the first dash and must match in full: "vestrel32-x-y"
  // gives "vestrel32", while "vestrel64-x-y" is refused.
  bool Is32Bit = TT.getArchName() == "vestrel32";
  if (TT.getArchName() != "vestrel" && !Is32Bit) {
    Error = "No available targets are compatible with triple \"" + TT.str() + "\"";
    return nullptr;
  }
  // Checked here because LLVM's subtarget code merely prints a warning for an unknown processor
  // and carries on without its features, whereas the client should get an error. `Error` is
  // written on the two failing paths alone.
  if (!isKnownGpu(Request.GPU)) {
    Error = Request.GPU.str() + ": invalid GPU";
    return nullptr;
  }
  // Both targets were given the same factories, so the choice decides which Target object the
  // machine refers to; the triple is passed along with it.
  Target& Chosen = Is32Bit ? getTheVestrel32Target() : getTheVestrelTarget();
  return std::make_unique<VestrelTargetMachine>(Chosen, TT, Request);
}

FunctionPass* createInstructionSelector(LLVMTargetMachine& TM) { return new VestrelDAGToDAGISel(TM); }

}  // namespace llvm::Vestrel
