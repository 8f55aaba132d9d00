// The memo of pipe classes serves every function of a thread, whatever GPU each is compiled for: each set of features
// has its own answer, and an instruction that only some GPUs have runs on no pipe of the others.

#include "compiler/target/machine/pipe_classes.h"
#include "compiler/target/machine/instruction_builder.h"
#include "compiler/target/machine/register_info.h"
#include "compiler/target/tests/empty_function.h"

namespace llvm::Vestrel {
namespace {

class PipeClasses : public OneBlockFunction {};

TEST_F(PipeClasses, EachSetOfFeaturesHasItsOwnAnswer) {
  MachineInstr& Reciprocal = *VestrelMIBuilder(*Block, Block->end())
                                  .build(FRCP_F32, newRegister(GPRegsRegClass), {Source(newRegister(GPRegsRegClass))});
  constexpr ISA::Features WithTable{ISA::IsaFeature::Table2}, Without{};
  PipeClassMemo Memo;
  // Asked twice, so that the second answers come from the memo.
  for (int Round = 0; Round < 2; ++Round) {
    EXPECT_EQ(Memo.classOf(Reciprocal, WithTable), PipeClass::AddOnly);
    EXPECT_EQ(Memo.classOf(Reciprocal, Without), PipeClass::None);
  }
}

}  // namespace
}  // namespace llvm::Vestrel
