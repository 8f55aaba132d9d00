#include <gtest/gtest.h>

#include <random>

#include "compiler/target/machine/register_info.h"
#include "compiler/target/scheduling/clause_former.h"
#include "compiler/target/scheduling/clause_ready_queue.h"
#include "compiler/target/scheduling/dependence_graph.h"
#include "gpu/isa/encoder.h"
#include "simulator/core/tests/test_machine.h"

namespace llvm::Vestrel {
namespace {

using ISA::Opcode;
using ISA::Operand;

constexpr unsigned Registers = 12;
constexpr unsigned MemoryWords = 8;

// Straight-line code on a few registers and a few words of memory, which ends by storing some of the registers.
std::vector<ISA::Instruction> makeRandomBlock(std::mt19937& Random, unsigned MessagesInAHundred) {
  constexpr Opcode Arithmetic[] = {Opcode::FMA_F32,  Opcode::FADD_F32,  Opcode::IADD_I32, Opcode::ISUB_I32,
                                   Opcode::IMUL_I32, Opcode::XOR_I32,   Opcode::MOV_I32,  Opcode::IMAX_S32,
                                   Opcode::CSEL_U32, Opcode::S32_TO_F32};
  Operand Low = Operand::fau(ISA::uniformSlot(0), false), High = Operand::fau(ISA::uniformSlot(0), true);
  auto Register = [&] { return Operand::reg(Random() % Registers); };
  auto Offset = [&](unsigned Word) { return Operand::constant(Word * sizeof(uint32_t)); };

  std::vector<ISA::Instruction> Block;
  for (unsigned Number = 0; Number < Registers; ++Number)
    Block.push_back({Opcode::MOV_I32, Operand::reg(Number), {Operand::constant(Random())}});
  while (Block.size() < 120) {
    if (Random() % 100 < MessagesInAHundred) {
      Operand Word = Offset(Random() % MemoryWords);
      Block.push_back(Random() % 2 ? ISA::Instruction{Opcode::LOAD_I32, Register(), {Low, High, Word}}
                                   : ISA::Instruction{Opcode::STORE_I32, {}, {Register(), Low, High, Word}});
      continue;
    }
    ISA::Instruction& Instruction =
        Block.emplace_back(ISA::Instruction{Arithmetic[Random() % std::size(Arithmetic)], Register()});
    if (Instruction.opcode == Opcode::CSEL_U32) Instruction.modifiers = {ISA::ModId::lt};
    for (Operand& Source : Instruction.usedSources())
      Source = Random() % 8 ? Register() : Operand::constant(Random() % 3 * Random());
  }
  for (unsigned Number = 0; Number < Registers / 2; ++Number)
    Block.push_back({Opcode::STORE_I32, {}, {Operand::reg(Number), Low, High, Offset(MemoryWords + Number)}});
  return Block;
}

std::vector<uint32_t> run(std::vector<FormedClause> Clauses) {
  Clauses.back().Code.header.setEnds();
  std::vector<uint8_t> Code;
  for (FormedClause& Clause : Clauses) {
    Clause.Code.header.addWaits(1);
    ISA::EncodedClause Encoded = ISA::encodeClause(Clause.Code, ISA::kDefaultFeatures);
    EXPECT_EQ(Encoded.error, "") << toString(Clause.Code);
    Code.insert(Code.end(), Encoded.bytes.begin(), Encoded.bytes.end());
  }
  quor::sim::TestMachine Machine;
  std::span<uint32_t> Memory = Machine.allocate<uint32_t>(MemoryWords + Registers);
  quor::sim::run_compute_job(Machine.environment, Machine.make_job(Code, {Machine.address_of(Memory)}, 1, 1));
  return {Memory.begin(), Memory.end()};
}

TEST(ClauseScheduler, ComputesWhatOneInstructionAClauseDoes) {
  std::mt19937 Random;
  for (unsigned Round = 0; Round < 200; ++Round) {
    std::vector<ISA::Instruction> Instructions = makeRandomBlock(Random, Round % 30);
    auto Conflict = [&](unsigned Earlier, unsigned Later) {
      return Instructions[Earlier].usedSources().back() == Instructions[Later].usedSources().back();
    };
    BlockToSchedule Block{Instructions, /*LiveOut=*/0, Conflict};
    ASSERT_EQ(run(formClauses(Block, ISA::kDefaultFeatures)), run(formSimpleClauses(Block, ISA::kDefaultFeatures)))
        << Round;
  }
}

TEST(ClauseScheduler, PairsAndForwardsAChain) {
  const ISA::Instruction Instructions[] = {
      {Opcode::FMUL_F32, Operand::reg(4), {Operand::reg(0), Operand::reg(1)}},
      {Opcode::FADD_F32, Operand::reg(5), {Operand::reg(4), Operand::reg(2)}},
      {Opcode::FMA_F32, Operand::reg(6), {Operand::reg(5), Operand::reg(5), Operand::reg(3)}},
      {Opcode::BRANCHZ_I32, {}, {Operand::reg(6), Operand::reg(48)}, {ISA::ModId::eq}},
      {Opcode::JUMP, {}, {Operand::reg(49)}},
  };
  std::vector<FormedClause> Clauses = formClauses({Instructions, /*LiveOut=*/1 << 5, {}}, ISA::kDefaultFeatures);
  ASSERT_EQ(Clauses.size(), 2u);
  EXPECT_EQ(toString(Clauses[0].Code),
            "{ next\n"
            "  *FMUL_F32 _:t0, r0, r1\n"
            "  +FADD_F32 r5:t1, t0, r2\n"
            "  *FMA_F32 _:t2, t1, t1, r3\n"
            "  +BRANCHZ_I32.eq t2, r48\n"
            "}\n");
}

// A load's result is read by an addition, and then overwritten by a move. Paths run along every edge, and that of the
// load counts its message latency.
TEST(ClauseScheduler, GraphAndQueueKnowEdgesAndPaths) {
  Operand Low = Operand::fau(ISA::uniformSlot(0), false), High = Operand::fau(ISA::uniformSlot(0), true);
  const ISA::Instruction Instructions[] = {
      {Opcode::LOAD_I32, Operand::reg(4), {Low, High, Operand::constant(0)}},
      {Opcode::FADD_F32, Operand::reg(5), {Operand::reg(4), Operand::reg(2)}},
      {Opcode::MOV_I32, Operand::reg(4), {Operand::reg(0)}},
  };
  DependenceGraph Graph = buildDependenceGraph({Instructions, /*LiveOut=*/1 << 5, {}});
  ASSERT_EQ(Graph.Units.size(), 3u);
  EXPECT_EQ(Graph.Units[1].NumPredsLeft, 1u);
  ASSERT_EQ(Graph.Units[1].Preds.size(), 1u);
  EXPECT_EQ(Graph.Units[1].Preds[0].getKind(), SDep::Data);
  EXPECT_EQ(Graph.Units[1].Preds[0].getReg(), getGeneralReg(4));
  // The move writes r4 after the load wrote it and the addition read it.
  EXPECT_EQ(Graph.Units[2].NumPredsLeft, 2u);
  EXPECT_EQ(Graph.NeedsRegister, (std::vector<bool>{false, true, false}));

  VestrelClauseReadyQueue Queue;
  Queue.initNodes(Graph.Units);
  EXPECT_EQ(Queue.getPathLength(Graph.Units[0]), 16u + 1u + 1u);
  EXPECT_EQ(Queue.getPathLength(Graph.Units[1]), 1u + 1u);
  EXPECT_EQ(Queue.getPathLength(Graph.Units[2]), 1u);
  Queue.push(&Graph.Units[0]);
  Queue.remove(&Graph.Units[1]);
  EXPECT_EQ(Queue.available().size(), 1u);
  Queue.remove(&Graph.Units[0]);
  EXPECT_TRUE(Queue.empty());
}

}  // namespace
}  // namespace llvm::Vestrel
