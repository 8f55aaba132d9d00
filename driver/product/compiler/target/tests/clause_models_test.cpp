/*
 * Checks that the clauses of one block are picked out of a function's code into a list of models,
 * and that a released list can be filled again. The fixture gives one clause to the first block
 * and two to the second; each test builds a list for one block and compares opcodes, header flags
 * and links with that code.
 */
#include <gmock/gmock.h>

#include "compiler/target/scheduling/clause_models.h"
#include "compiler/target/tests/empty_function.h"

namespace llvm::Vestrel {
namespace {

using ISA::Opcode;
using ISA::Operand;
using testing::ElementsAre;

// The operands are the same in every tuple, since the tests tell tuples apart by opcode alone.
ISA::VestrelTuple makeTuple(Opcode OnFma, Opcode OnAdd) {
  ISA::VestrelTuple Tuple = ISA::initTupleNops(/*is64=*/false);
  Tuple[ISA::Pipe::Fma] = {OnFma, Operand::reg(0), {Operand::reg(1), Operand::reg(2)}};
  Tuple[ISA::Pipe::Add] = {OnAdd, Operand::reg(3), {Operand::reg(4), Operand::reg(5)}};
  return Tuple;
}

class ClauseModels : public EmptyFunction {
 protected:
  ClauseModels() {
    First = MF->CreateMachineBasicBlock();
    Second = MF->CreateMachineBasicBlock();
    Code.Clauses.push_back({{.tuples = {makeTuple(Opcode::FMA_F32, Opcode::IADD_I32)}}, First});
    Code.Clauses.push_back(
        {{.tuples = {makeTuple(Opcode::FMUL_F32, Opcode::XOR_I32), makeTuple(Opcode::FADD_F32, Opcode::ISUB_I32)}},
         Second});
    Code.Clauses.push_back({{.tuples = {ISA::initTupleNops(/*is64=*/false)}}, Second});
    // Just the last clause carries the end flag, so one list shows a header with it and one
    // without.
    Code.Clauses.back().header.setEnds();
  }

  // Each tuple adds its FMA opcode, then its ADD opcode: two tuples give four.
  static std::vector<Opcode> opcodesOf(const ClauseModel& Model) {
    std::vector<Opcode> Opcodes;
    for (const ISA::Instruction* Slot : Model.SlotInstrs) Opcodes.push_back(Slot->opcode);
    return Opcodes;
  }

  MachineBasicBlock* First;
  MachineBasicBlock* Second;
  FunctionCode Code;
};

// A model holds its clause's slot instructions in issue order, and its header as it is encoded.
TEST_F(ClauseModels, ABlockListHoldsTheClausesOfItsBlockInOrder) {
  BlockClauseList List{Second};
  buildBlockClauseList(List, Code);
  ASSERT_EQ(List.Clauses.size(), 2u);
  // Clause 0 belongs to the other block, so this block's first is clause 1; comparing addresses
  // shows that the model points into Code.
  EXPECT_EQ(List.Clauses[0].Source, &Code.Clauses[1]);
  EXPECT_EQ(List.Clauses[0].Owner, &List);
  EXPECT_EQ(List.Clauses[0].getTupleCount(), 2u);
  EXPECT_THAT(opcodesOf(List.Clauses[0]),
              ElementsAre(Opcode::FMUL_F32, Opcode::XOR_I32, Opcode::FADD_F32, Opcode::ISUB_I32));
  EXPECT_FALSE(ISA::getHeaderFlag(List.Clauses[0].getHeaderWord(), ISA::HeaderFlag::End));
  EXPECT_TRUE(ISA::getHeaderFlag(List.Clauses[1].getHeaderWord(), ISA::HeaderFlag::End));
  // Empty slots are listed too, and each pipe has its own no-op opcode.
  EXPECT_THAT(opcodesOf(List.Clauses[1]), ElementsAre(Opcode::NOP, Opcode::NOP_ON_ADD));
}

// One list serves one block after the other.
TEST_F(ClauseModels, AReleasedListTakesTheNextBlock) {
  BlockClauseList List{Second};
  buildBlockClauseList(List, Code);
  releaseClauseModels(List);
  EXPECT_TRUE(List.Clauses.empty());
  EXPECT_EQ(List.Block, nullptr);

  // Releasing cleared the block, so the next one must be set before building.
  List.Block = First;
  buildBlockClauseList(List, Code);
  ASSERT_EQ(List.Clauses.size(), 1u);
  EXPECT_THAT(opcodesOf(List.Clauses[0]), ElementsAre(Opcode::FMA_F32, Opcode::IADD_I32));

  releaseClauseModels(List);
  // A block that owns no clause yields an empty list.
  List.Block = MF->CreateMachineBasicBlock();
  buildBlockClauseList(List, Code);
  EXPECT_TRUE(List.Clauses.empty());
}

}  // namespace
}  // namespace llvm::Vestrel
