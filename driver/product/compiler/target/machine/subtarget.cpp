// The subtarget: the processor row of a GPU name, the features that a feature string changes, and the instruction-set
// features that follow from them.

#include "compiler/target/machine/subtarget.h"

#include <array>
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

// A subtarget feature that names instruction-set features, with the features that it names.
struct IsaFeatureBit {
  unsigned Bit;
  ISA::Features Features;
};

// The subtarget features that name instruction-set features. It owns no memory and has nothing to destroy, so that a
// compile still running while the process exits, or the library is unloaded, reads it whole, and nothing of it stays.
struct IsaFeatureBits {
  std::array<IsaFeatureBit, Vestrel::NumSubtargetFeatures> Bits;
  size_t Count = 0;
};

// Made once, on first use, from the table of subtarget features, and only read after.
ArrayRef<IsaFeatureBit> getIsaFeatureBits() {
  static const IsaFeatureBits Table = [] {
    IsaFeatureBits Found;
    for (const SubtargetFeatureKV& Feature : makeArrayRef(VestrelFeatureKV, Vestrel::NumSubtargetFeatures)) {
      if (StringRef(Feature.Key).startswith(IsaFeaturePrefix))
        Found.Bits[Found.Count++] = {Feature.Value, ISA::featuresOfName(Feature.Key)};
    }
    return Found;
  }();
  return makeArrayRef(Table.Bits.data(), Table.Count);
}

}  // namespace

ISA::Features Vestrel::collectIsaFeatures(const MCSubtargetInfo& Subtarget) {
  ISA::Features Collected;
  for (const IsaFeatureBit& Feature : getIsaFeatureBits()) {
    if (Subtarget.getFeatureBits()[Feature.Bit]) Collected |= Feature.Features;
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
