#pragma once

#include <llvm/CodeGen/SelectionDAGTargetInfo.h>
#include <llvm/CodeGen/TargetSubtargetInfo.h>

#include "compiler/target/lowering/target_lowering.h"
#include "compiler/target/machine/frame_lowering.h"
#include "compiler/target/machine/instr_info.h"
#include "compiler/target/machine/register_info.h"
#include "gpu/products/products.h"

namespace llvm {
namespace Vestrel {

using quor::gpu::Feature;
using quor::gpu::HwIssue;

// What a GPU revision is, as changed by a feature string.
struct GpuDescription {
  const quor::gpu::ProductRevision* Revision;
  quor::gpu::cmpbep_hw_features Features;
  bool SuppressesInfAndNan = false;
  bool FlushesToZeroDx11 = false;
  bool HasPointers32 = false;

  // `GPU` is the name of a revision, or that of a product for its first one; empty for the default processor. Entries
  // of `FeatureString` that name no feature are ignored. Nothing for a GPU that the back-end does not know.
  static std::optional<GpuDescription> parse(const Triple& TT, StringRef GPU, StringRef FeatureString);

  bool hasFeature(StringRef Name) const;
};

}  // namespace Vestrel

class VestrelSubtarget : public TargetSubtargetInfo {
 public:
  VestrelSubtarget(const TargetMachine& TM, const Vestrel::GpuDescription& Gpu);

  const Vestrel::GpuDescription& getGpu() const { return Gpu; }
  bool has(Vestrel::Feature Feature) const { return Gpu.Features.has(Feature); }
  bool has(Vestrel::HwIssue Issue) const { return Gpu.Revision->has_issue(Issue); }
  Vestrel::ISA::Features getIsaFeatures() const { return IsaFeatures; }
  unsigned getWarpWidth() const { return quor::gpu::cmpbep_hw_get_warp_width(Gpu.Features); }

  const VestrelInstrInfo* getInstrInfo() const override { return &InstrInfo; }
  const VestrelRegisterInfo* getRegisterInfo() const override { return &RegisterInfo; }
  const VestrelFrameLowering* getFrameLowering() const override { return &FrameLowering; }
  const VestrelTargetLowering* getTargetLowering() const override { return &Lowering; }
  const SelectionDAGTargetInfo* getSelectionDAGInfo() const override { return &SelectionDAGInfo; }

  bool enableMachineScheduler() const override { return true; }
  bool useAA() const override { return true; }
  bool enableSubRegLiveness() const override;

 private:
  Vestrel::GpuDescription Gpu;
  Vestrel::ISA::Features IsaFeatures;
  VestrelRegisterInfo RegisterInfo;
  VestrelInstrInfo InstrInfo;
  VestrelFrameLowering FrameLowering;
  SelectionDAGTargetInfo SelectionDAGInfo;
  VestrelTargetLowering Lowering;
};

namespace Vestrel {

inline const VestrelSubtarget& getSubtarget(const MachineFunction& MF) { return MF.getSubtarget<VestrelSubtarget>(); }

}  // namespace Vestrel
}  // namespace llvm
