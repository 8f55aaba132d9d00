// The subtarget: the GPU that a compile is for, its features and its instruction-set features.
#pragma once

#include <llvm/CodeGen/TargetSubtargetInfo.h>
#include <llvm/MC/MCInstrItineraries.h>

#include "compiler/target/lowering/target_lowering.h"
#include "compiler/target/machine/frame_lowering.h"
#include "compiler/target/machine/instr_info.h"
#include "compiler/target/machine/register_info.h"
#include "compiler/target/machine/selection_dag_info.h"
#include "gpu/products/products.h"

#define GET_SUBTARGETINFO_ENUM
#define GET_SUBTARGETINFO_HEADER
#include "compiler/target/subtarget_info.inc"

namespace llvm {
namespace Vestrel {

using quor::gpu::HwIssue;

// The hardware issues that the subtarget has a feature for: all but the last one of the hardware description.
inline constexpr unsigned kSubtargetHwIssueCount = static_cast<unsigned>(HwIssue::KelmarrCodegenFault);

// The processor that an empty GPU name stands for.
inline constexpr StringLiteral kDefaultProcessor = "petrel";

// One flag for each feature of a GPU, set from the feature bits of its processor row and the feature string. The
// features that only a compile sets are the subtarget's own flags.
struct VestrelFeatureFlags {
  bool HwIssues[kSubtargetHwIssueCount] = {};
  bool ArchFAUSize64 = false;
  bool ArchTLSInterleave128 = false;
  bool ArchWarpWidth4 = false;
  bool ArchWarpWidth8 = false;
  bool FamilyVestrel = false;
  bool Isa64BitClauses = false;
  bool IsaExtendZ0S1 = false;
  bool IsaClper = false;
  bool IsaCsel64 = false;
  bool IsaDavg = false;
  bool IsaDelta = false;
  bool IsaFaddAscale = false;
  bool IsaFmaMscale = false;
  bool IsaFmaPipeLdexp = false;
  bool IsaFmaPipeMux = false;
  bool IsaFmaPipeSwz = false;
  bool IsaFrexpeDe = false;
  bool IsaIdp = false;
  bool IsaImuld = false;
  bool IsaPermute = false;
  bool IsaVnAsst3 = false;
  bool IsaAddPipeCompareAndAdditions = false;
  bool IsaAddPipeShiftLogic = false;
  bool IsaFmaPipeAllComparisons = false;
  bool IsaFmaPipeAllConversions = false;
  bool IsaFmaPipeIntegerAdditions = false;
  bool IsaFmaPipeLogbIlogb = false;
  bool IsaFp64 = false;
  bool IsaInsertExtract = false;
  bool IsaRot32 = false;
  bool IsaShiftAdd = false;
  bool IsaTable2 = false;
  bool IsaWarpLaneMask = false;
  bool IsaSampleLocationMessagePreloads = false;
  bool LimitedModifiersWithFMAtoADDTemporaries = false;
  bool MessagePreloadDescriptor = false;
  bool NumRegsVsNumThreads = false;
  bool PixelFormatDescriptorV7 = false;
  bool PositionVariantEpilogue = false;
  bool PrimaryShaderWait67 = false;
  bool TLSAddressHashing = false;
};

}  // namespace Vestrel

// One GPU revision, as a feature string changes it.
class VestrelSubtarget : public VestrelGenSubtargetInfo {
 public:
  // `GPU` must be empty or a row of the processor table. Entries of `FeatureString` that name no
  // feature are reported by LLVM's feature parser and ignored.
  VestrelSubtarget(const Triple& TT, StringRef GPU, StringRef FeatureString, const TargetMachine& TM);

  // Sets a flag for each feature that the GPU's row and `FeatureString` imply. Generated from the feature table.
  void ParseSubtargetFeatures(StringRef GPU, StringRef TuneGPU, StringRef FeatureString);

  StringRef getGpuName() const { return GpuName; }
  const Vestrel::VestrelFeatureFlags& features() const { return Flags; }
  bool has(Vestrel::HwIssue Issue) const {
    auto Index = static_cast<unsigned>(Issue);
    return Index < Vestrel::kSubtargetHwIssueCount && Flags.HwIssues[Index];
  }
  bool suppressesInfAndNan() const { return SuppressInfAndNan; }
  bool flushesToZeroDx11() const { return FlushToZeroDX11; }
  // The target of the triple "vestrel32", whose addresses are one word.
  bool hasPointers32() const { return Pointers32; }
  Vestrel::ISA::Features getIsaFeatures() const { return IsaFeatures; }
  // The number of lanes of a warp, as the warp rewrite takes it.
  unsigned getWarpWidth() const { return Flags.ArchWarpWidth4 ? 4 : Flags.ArchWarpWidth8 ? 8 : 16; }

  const VestrelInstrInfo* getInstrInfo() const override { return &InstrInfo; }
  const VestrelFrameLowering* getFrameLowering() const override { return &FrameLowering; }
  const VestrelTargetLowering* getTargetLowering() const override { return &Lowering; }
  const VestrelSelectionDAGInfo* getSelectionDAGInfo() const override { return &SelectionDAGInfo; }
  const VestrelRegisterInfo* getRegisterInfo() const override { return &RegisterInfo; }
  // Those of the GPU's scheduling model. No instruction names an itinerary class, so they hold no stages, and no
  // hazard recognizer made from them holds an instruction back.
  const InstrItineraryData* getInstrItineraryData() const override { return &InstrItins; }

  bool enableMachineScheduler() const override { return true; }
  AntiDepBreakMode getAntiDepBreakMode() const override { return ANTIDEP_ALL; }
  bool useAA() const override { return true; }
  bool enableSubRegLiveness() const override;

 private:
  std::string GpuName;
  Vestrel::VestrelFeatureFlags Flags;
  bool SuppressInfAndNan = false;
  bool FlushToZeroDX11 = false;
  bool Pointers32 = false;
  Vestrel::ISA::Features IsaFeatures;
  VestrelRegisterInfo RegisterInfo;
  VestrelInstrInfo InstrInfo;
  VestrelFrameLowering FrameLowering;
  VestrelSelectionDAGInfo SelectionDAGInfo;
  VestrelTargetLowering Lowering;
  InstrItineraryData InstrItins;
};

namespace Vestrel {

inline const VestrelSubtarget& getSubtarget(const MachineFunction& MF) { return MF.getSubtarget<VestrelSubtarget>(); }

// The instruction-set features of the GPU, from those of its subtarget features that name one.
ISA::Features collectIsaFeatures(const MCSubtargetInfo& Subtarget);

}  // namespace Vestrel
}  // namespace llvm
