// The subtarget: the processor row of a GPU name, the features that a feature string changes, and the instruction-set
// features that follow from them.

#include "compiler/target/machine/subtarget.h"

#include <set>

#include "compiler/target/machine/options.h"
#include "compiler/target/target.h"

#define GET_SUBTARGETINFO_CTOR
#define GET_SUBTARGETINFO_TARGET_DESC
#include "compiler/target/subtarget_info.inc"

namespace llvm {

using namespace Vestrel;

namespace {

StringRef processorName(StringRef GPU) { return GPU.empty() ? StringRef(kDefaultProcessor) : GPU; }

constexpr StringLiteral IsaFeaturePrefix = "isa_implements_";

}  // namespace

ISA::Features Vestrel::collectIsaFeatures(const MCSubtargetInfo& Subtarget) {
  ISA::Features Collected;
  for (const SubtargetFeatureKV& Feature : makeArrayRef(VestrelFeatureKV, Vestrel::NumSubtargetFeatures)) {
    if (StringRef(Feature.Key).startswith(IsaFeaturePrefix) && Subtarget.getFeatureBits()[Feature.Value])
      Collected |= ISA::featuresOfName(Feature.Key);
  }
  return Collected;
}

VestrelSubtarget::VestrelSubtarget(const Triple& TT, StringRef GPU, StringRef FeatureString, const TargetMachine& TM)
    : VestrelGenSubtargetInfo(TT, processorName(GPU), processorName(GPU), FeatureString),
      GpuName(processorName(GPU)),
      Pointers32(TT.getArchName() == "vestrel32"),
      InstrInfo(*this),
      Lowering(TM, *this) {
  // The table-generated base has already looked the processor up; this sets the flags of the bits it found.
  ParseSubtargetFeatures(GpuName, GpuName, FeatureString);
  IsaFeatures = Vestrel::collectIsaFeatures(*this);
  InstrItins = getInstrItineraryForCPU(GpuName);
}

bool VestrelSubtarget::enableSubRegLiveness() const { return Options::SubRegLiveness; }

int Vestrel::getGPURowIndex(StringRef CPU, const Triple& TT) {
  bool Vestrel = TT.getArchName().startswith("vestrel");
  std::set<StringRef> Products;
  for (const quor::gpu::ProductRevision& Each : quor::gpu::product_revisions()) {
    if (Each.features.has(quor::gpu::Feature::Family_vestrel) == Vestrel) Products.insert(Each.product_name);
  }
  auto Found = Products.find(CPU.split('.').first);
  return Found == Products.end() ? -1 : std::distance(Products.begin(), Found);
}

}  // namespace llvm
