// The subtarget's processor table against the product table of the hardware description, and what a feature string
// changes.

#include <gtest/gtest.h>

#include "compiler/codegen/passes.h"
#include "compiler/target/machine/instruction_builder.h"
#include "compiler/target/machine/target_machine.h"
#include "compiler/target/tests/empty_function.h"

namespace llvm {
extern const SubtargetFeatureKV VestrelFeatureKV[];
}

namespace llvm::Vestrel {
namespace {

using quor::gpu::ProductRevision;

constexpr StringLiteral HwIssuePrefix = "hw_issue_";

std::unique_ptr<LLVMTargetMachine> createMachine(StringRef GPU, StringRef Features = {}, StringRef Triple = "vestrel") {
  quor::cmpbep_codegen_init();
  std::string Error;
  std::unique_ptr<LLVMTargetMachine> Machine =
      createVestrelTargetMachine({.Triple = Triple, .GPU = GPU, .Features = Features}, Error);
  EXPECT_TRUE(Machine) << Error;
  return Machine;
}

const VestrelSubtarget& subtargetOf(const LLVMTargetMachine& Machine) {
  return VestrelTargetMachine::of(Machine).getGpuSubtarget();
}

// Whether the hardware description gives `Revision` what the subtarget feature `Key` stands for.
bool productHas(const ProductRevision& Revision, StringRef Key) {
  if (Key.consume_front(HwIssuePrefix)) {
    unsigned Number = 0;
    EXPECT_FALSE(Key.rsplit('_').second.getAsInteger(10, Number)) << Key.str();
    return Revision.has_issue(HwIssue(Number - 1));
  }
  quor::gpu::Feature Feature = quor::gpu::cmpbep_hw_feature_from_name(Key.str().c_str());
  return Feature != quor::gpu::Feature::Unknown && Revision.features.has(Feature);
}

// Each revision, and each product's bare name for its first revision, has the features and hardware issues that the
// product table gives it, and nothing else: the features of a compile stay off.
TEST(Subtarget, ProcessorRowsAgreeWithTheProductTable) {
  unsigned Rows = 0;
  StringRef PreviousProduct;
  for (const ProductRevision& Revision : quor::gpu::product_revisions()) {
    if (!Revision.features.has(quor::gpu::Feature::Family_vestrel)) continue;
    SmallVector<StringRef, 2> Names = {Revision.name};
    if (Revision.product_name != PreviousProduct) Names.push_back(Revision.product_name);
    PreviousProduct = Revision.product_name;
    for (StringRef Name : Names) {
      std::unique_ptr<LLVMTargetMachine> Machine = createMachine(Name);
      const VestrelSubtarget& Subtarget = subtargetOf(*Machine);
      for (const SubtargetFeatureKV& Feature : makeArrayRef(VestrelFeatureKV, NumSubtargetFeatures))
        EXPECT_EQ(Subtarget.getFeatureBits()[Feature.Value], productHas(Revision, Feature.Key))
            << Name.str() << " " << Feature.Key;
      for (unsigned Issue = 0; Issue < kSubtargetHwIssueCount; ++Issue)
        EXPECT_EQ(Subtarget.has(HwIssue(Issue)), Revision.has_issue(HwIssue(Issue))) << Name.str() << " " << Issue;
      ++Rows;
    }
  }
  EXPECT_EQ(Rows, 20u);
}

TEST(Subtarget, AnEmptyNameIsTheDefaultProcessor) {
  std::unique_ptr<LLVMTargetMachine> Default = createMachine("");
  std::unique_ptr<LLVMTargetMachine> Named = createMachine(kDefaultProcessor);
  EXPECT_EQ(subtargetOf(*Default).getGpuName(), kDefaultProcessor);
  EXPECT_EQ(subtargetOf(*Default).getFeatureBits(), subtargetOf(*Named).getFeatureBits());
}

TEST(Subtarget, AFeatureStringChangesWhatTheRowImplies) {
  std::unique_ptr<LLVMTargetMachine> Tern = createMachine("tern.r0p0");
  ASSERT_TRUE(subtargetOf(*Tern).features().NumRegsVsNumThreads);
  EXPECT_FALSE(subtargetOf(*Tern).suppressesInfAndNan());

  std::unique_ptr<LLVMTargetMachine> Changed = createMachine("tern.r0p0", "-numregsvsnumthreads,+suppress-inf-and-nan");
  EXPECT_FALSE(subtargetOf(*Changed).features().NumRegsVsNumThreads);
  EXPECT_TRUE(subtargetOf(*Changed).suppressesInfAndNan());
  EXPECT_FALSE(subtargetOf(*Changed).flushesToZeroDx11());
}

TEST(Subtarget, AGpuOutsideTheTableIsRefused) {
  std::string Error;
  EXPECT_FALSE(createVestrelTargetMachine({.Triple = "vestrel", .GPU = "alder"}, Error));
  EXPECT_EQ(Error, "alder: invalid GPU");
  EXPECT_FALSE(createVestrelTargetMachine({.Triple = "vestrel", .GPU = "petrel.r9p9"}, Error));
  EXPECT_EQ(Error, "petrel.r9p9: invalid GPU");
}

// The subtarget hands the framework the itineraries of the GPU's model, over which the framework's latency query counts
// a load the model's one cycle; over none, it would guess two.
class SubtargetItineraries : public EmptyFunction {};

TEST_F(SubtargetItineraries, ALoadTakesTheOneCycleOfTheModel) {
  const TargetSubtargetInfo& Subtarget = MF->getSubtarget();
  const TargetInstrInfo& Instructions = *Subtarget.getInstrInfo();
  MachineInstr* Load = MF->CreateMachineInstr(Instructions.get(LOAD_I32), DebugLoc());
  ASSERT_TRUE(Load->mayLoad());
  ASSERT_TRUE(Subtarget.getInstrItineraryData());
  EXPECT_EQ(Instructions.getInstrLatency(Subtarget.getInstrItineraryData(), *Load), 1u);
  EXPECT_EQ(Instructions.getInstrLatency(nullptr, *Load), 2u);
}

// Only the 32-bit target makes 32-bit pointers the default; both keep address space 8 at 32 bits.
TEST(Subtarget, TheDataLayoutFollowsThePointerWidthOfTheTriple) {
  std::unique_ptr<LLVMTargetMachine> Wide = createMachine({}, {}, "vestrel");
  std::unique_ptr<LLVMTargetMachine> Narrow = createMachine({}, {}, "vestrel32");
  EXPECT_EQ(Wide->createDataLayout().getStringRepresentation(),
            "e-m:e-i8:8-i16:16-i32:32-i64:64-i128:128-n8:16:32:64-p8:32:32");
  EXPECT_EQ(Narrow->createDataLayout().getStringRepresentation(),
            "e-m:e-p:32:32-i8:8-i16:16-i32:32-i64:64-i128:128-n8:16:32:64-p8:32:32");
  EXPECT_EQ(Wide->createDataLayout().getPointerSizeInBits(), 64u);
  EXPECT_EQ(Narrow->createDataLayout().getPointerSizeInBits(), 32u);
  EXPECT_EQ(Wide->createDataLayout().getPointerSizeInBits(8), 32u);
}

}  // namespace
}  // namespace llvm::Vestrel
