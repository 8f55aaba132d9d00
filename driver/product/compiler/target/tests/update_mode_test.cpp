// The first varying load of a fragment shader keeps its place for the later loads at the same place in the blocks that
// it dominates, past blocks that load nothing; a load elsewhere makes the unit forget, and then each load computes its
// own place.

#include "compiler/target/machine/instruction_builder.h"
#include "compiler/target/machine/register_info.h"
#include "compiler/target/passes/passes.h"
#include "compiler/target/tests/empty_function.h"

namespace llvm::Vestrel {
namespace {

constexpr uint32_t kFirstSample = 0;

struct PlaceCase {
  const char* Name;
  uint32_t LastSample;  // of the load of the last block; the first loads at sample 0
  bool Retrieves;       // the last load takes the place that the first kept
};

class UpdateMode : public EmptyFunction, public testing::WithParamInterface<PlaceCase> {
 protected:
  MachineBasicBlock* newBlock() {
    MachineBasicBlock* Block = MF->CreateMachineBasicBlock();
    if (!MF->empty()) MF->back().addSuccessor(Block);
    MF->push_back(Block);
    return Block;
  }

  // A load of a numbered varying at a numbered sample's centroid, at the end of `Block`.
  MachineInstr& buildLoad(MachineBasicBlock& Block, uint32_t Sample, uint32_t Varying) {
    Register Result = MF->getRegInfo().createVirtualRegister(&GPRegsRegClass);
    return *VestrelMIBuilder(Block, Block.end()).build(LD_VAR_IMM, Result, {Sample, Varying}, {Mod::centroid});
  }

  static Mod updateOf(const MachineInstr& Load) { return ISA::getModifier(getModifiers(Load), FamId::update); }
};

TEST_P(UpdateMode, ALoadAtTheKeptPlaceRetrievesIt) {
  const PlaceCase& Case = GetParam();
  MachineBasicBlock* Entry = newBlock();
  MachineInstr& First = buildLoad(*Entry, kFirstSample, 1);
  MachineBasicBlock* Between = newBlock();
  Register Sum = MF->getRegInfo().createVirtualRegister(&GPRegsRegClass);
  MachineInstr& Arithmetic =
      *VestrelMIBuilder(*Between, Between->end()).build(FADD_F32, Sum, {Source(First.getOperand(0).getReg()), 1.0f});
  MachineInstr& Last = buildLoad(*newBlock(), Case.LastSample, 2);

  std::unique_ptr<MachineFunctionPass> Pass(static_cast<MachineFunctionPass*>(createVestrelUpdateModePass()));
  runMachinePass(*Pass, *MF);

  EXPECT_FALSE(Arithmetic.readsRegister(HiddenReg) || Arithmetic.definesRegister(HiddenReg));
  EXPECT_EQ(Last.readsRegister(HiddenReg), Case.Retrieves);
  EXPECT_EQ(updateOf(Last) == Mod::retrieve, Case.Retrieves);
  // Without a load that retrieves it, every load leaves the place forgotten.
  EXPECT_TRUE(First.definesRegister(HiddenReg));
  EXPECT_EQ(First.registerDefIsDead(HiddenReg), !Case.Retrieves);
  if (!Case.Retrieves) {
    EXPECT_TRUE(Last.registerDefIsDead(HiddenReg));
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, UpdateMode,
                         testing::Values(PlaceCase{"SamePlace", kFirstSample, true},
                                         PlaceCase{"OtherSample", kFirstSample + 1, false}),
                         [](const testing::TestParamInfo<PlaceCase>& Info) { return std::string(Info.param.Name); });

}  // namespace
}  // namespace llvm::Vestrel
