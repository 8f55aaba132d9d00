#include "compiler/target/machine/subtarget.h"

#include "compiler/target/machine/options.h"
#include "compiler/target/target.h"

namespace llvm {

using namespace Vestrel;
using quor::gpu::ProductRevision;

namespace {

constexpr StringLiteral DefaultProcessor = "petrel";

// The features that belong to a compile rather than to a GPU.
constexpr std::pair<StringLiteral, bool GpuDescription::*> CompileFeatures[] = {
    {"suppress-inf-and-nan", &GpuDescription::SuppressesInfAndNan},
    {"flush-to-zero-dx11", &GpuDescription::FlushesToZeroDx11},
    {"pointers32", &GpuDescription::HasPointers32},
};

Feature lookupFeature(StringRef Name) { return quor::gpu::cmpbep_hw_feature_from_name(Name.str().c_str()); }

bool isVestrelArchitecture(const Triple& TT) { return TT.getArchName().startswith("vestrel"); }

void setFeature(GpuDescription& Gpu, StringRef Name, bool On) {
  for (auto [Known, Flag] : CompileFeatures) {
    if (Name == Known) Gpu.*Flag = On;
  }
  if (Feature Which = lookupFeature(Name); Which != Feature::Unknown) Gpu.Features.set(Which, On);
}

ISA::Features collectIsaFeatures(const GpuDescription& Gpu) {
  ISA::Features Collected;
  for (unsigned Bit = 0; Bit < quor::gpu::kFeatureCount; ++Bit) {
    if (Gpu.Features.has(Feature(Bit)))
      Collected |= ISA::featuresOfName(StringRef(quor::gpu::cmpbep_hw_feature_name(Feature(Bit))).lower());
  }
  return Collected;
}

}  // namespace

std::optional<GpuDescription> GpuDescription::parse(const Triple& TT, StringRef GPU, StringRef FeatureString) {
  if (GPU.empty()) GPU = DefaultProcessor;
  std::span<const ProductRevision> Revisions = quor::gpu::product_revisions();
  auto Found = std::ranges::find_if(Revisions, [GPU](const ProductRevision& Each) {
    return Each.features.has(Feature::Family_vestrel) && (GPU == Each.name || GPU == Each.product_name);
  });
  if (Found == Revisions.end()) return std::nullopt;

  GpuDescription Gpu{&*Found, Found->features};
  SmallVector<StringRef, 4> Entries;
  FeatureString.split(Entries, ',', /*MaxSplit=*/-1, /*KeepEmpty=*/false);
  for (StringRef Entry : Entries) setFeature(Gpu, Entry.drop_front(), Entry.front() == '+');
  Gpu.HasPointers32 |= TT.getArchName().endswith("32");
  return Gpu;
}

bool GpuDescription::hasFeature(StringRef Name) const {
  for (auto [Known, Flag] : CompileFeatures) {
    if (Name == Known) return this->*Flag;
  }
  return lookupFeature(Name) != Feature::Unknown && Features.has(lookupFeature(Name));
}

// The features come from the GPU's own tables, so LLVM's tables of them stay empty.
VestrelSubtarget::VestrelSubtarget(const TargetMachine& TM, const GpuDescription& Gpu)
    : TargetSubtargetInfo(TM.getTargetTriple(), Gpu.Revision->name, /*TuneCPU=*/"", /*FS=*/"", {}, {}, nullptr, nullptr,
                          nullptr, nullptr, nullptr, nullptr),
      Gpu(Gpu),
      IsaFeatures(collectIsaFeatures(Gpu)),
      Lowering(TM, *this) {}

bool VestrelSubtarget::enableSubRegLiveness() const { return Options::SubRegLiveness; }

int Vestrel::getGPURowIndex(StringRef CPU, const Triple& TT) {
  std::set<StringRef> Products;
  for (const ProductRevision& Each : quor::gpu::product_revisions()) {
    if (Each.features.has(Feature::Family_vestrel) == isVestrelArchitecture(TT)) Products.insert(Each.product_name);
  }
  auto Found = Products.find(CPU.split('.').first);
  return Found == Products.end() ? -1 : std::distance(Products.begin(), Found);
}

}  // namespace llvm
