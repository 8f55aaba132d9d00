#include <gtest/gtest.h>
#include <llvm/CodeGen/MachineInstrBuilder.h>
#include <llvm/CodeGen/TargetInstrInfo.h>

#include <bit>
#include <cmath>
#include <map>
#include <random>

#include "compiler/target/machine/instr_info.h"
#include "compiler/target/machine/instruction_builder.h"
#include "compiler/target/machine/register_info.h"
#include "compiler/target/scheduling/clause_former.h"
#include "compiler/target/scheduling/clause_ready_queue.h"
#include "compiler/target/scheduling/dependence_graph.h"
#include "compiler/target/scheduling/other_pipe_forms.h"
#include "compiler/target/scheduling/post_ra_sched_dag.h"
#include "compiler/target/scheduling/tuple_fitting.h"
#include "compiler/target/tests/empty_function.h"
#include "gpu/isa/encoder.h"
#include "simulator/core/tests/test_machine.h"

namespace llvm::Vestrel {
namespace {

using ISA::Opcode;
using ISA::Operand;

constexpr unsigned Registers = 12;
constexpr unsigned MemoryWords = 8;
// Slot 0 of the uniforms holds the address of the memory; these slots follow it.
constexpr uint64_t UniformValues[] = {0x4040'0000'1234'5678, 0xbf80'0000'0000'0003};

// Straight-line code on a few registers, a few words of memory and two slots of uniforms, which ends by storing some
// of the registers. An instruction reads either constants or the words of one uniform slot beside its registers.
std::vector<ISA::Instruction> makeRandomBlock(std::mt19937& Random, unsigned MessagesInAHundred) {
  constexpr Opcode Arithmetic[] = {Opcode::FMA_F32,  Opcode::FADD_F32,   Opcode::IADD_I32, Opcode::ISUB_I32,
                                   Opcode::IMUL_I32, Opcode::XOR_I32,    Opcode::MOV_I32,  Opcode::IMAX_S32,
                                   Opcode::CSEL_U32, Opcode::S32_TO_F32, Opcode::FMUL_F32, Opcode::FMAX_F32,
                                   Opcode::MUX_I32,  Opcode::LDEXP_F32};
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
    std::optional<unsigned> Uniform;
    if (Random() % 4 == 0) Uniform = 1 + Random() % std::size(UniformValues);
    for (Operand& Source : Instruction.usedSources()) {
      if (Random() % 8)
        Source = Register();
      else
        Source = Uniform ? Operand::fau(ISA::uniformSlot(*Uniform), Random() % 2)
                         : Operand::constant(Random() % 3 * Random());
    }
  }
  for (unsigned Number = 0; Number < Registers / 2; ++Number)
    Block.push_back({Opcode::STORE_I32, {}, {Operand::reg(Number), Low, High, Offset(MemoryWords + Number)}});
  return Block;
}

// The units of a block and the edges of the registers that its instructions name, as the scheduling graph of the
// machine instructions would have them: each reader depends on the last writer, each writer on the readers and the
// writer before it.
std::vector<SUnit> makeUnits(ArrayRef<ISA::Instruction> Instructions) {
  std::vector<SUnit> Units;
  Units.reserve(Instructions.size());
  std::array<std::optional<unsigned>, ISA::kRegisterCount> Writer;
  std::array<std::vector<unsigned>, ISA::kRegisterCount> Readers;
  for (unsigned Position = 0; Position < Instructions.size(); ++Position) {
    SUnit& Unit = Units.emplace_back(static_cast<MachineInstr*>(nullptr), Position);
    auto AddEdge = [&](unsigned From, SDep::Kind Kind, unsigned Register) {
      if (From != Position) Unit.addPred(SDep(&Units[From], Kind, getGeneralReg(Register)));
    };
    for (unsigned Register : quor::set_bits(Instructions[Position].registersRead())) {
      if (Writer[Register]) AddEdge(*Writer[Register], SDep::Data, Register);
      Readers[Register].push_back(Position);
    }
    for (unsigned Register : quor::set_bits(Instructions[Position].registersWritten())) {
      if (Writer[Register]) AddEdge(*Writer[Register], SDep::Output, Register);
      for (unsigned Reader : std::exchange(Readers[Register], {})) AddEdge(Reader, SDep::Anti, Register);
      Writer[Register] = Position;
    }
  }
  return Units;
}

std::vector<FormedClause> formClauses(const BlockToSchedule& Block) {
  std::vector<SUnit> Units = makeUnits(Block.Instructions);
  return formClauses(Block, Units, ISA::kDefaultFeatures);
}

std::vector<uint32_t> run(std::vector<FormedClause> Clauses) {
  Clauses.back().Code.header.setEnds();
  std::vector<uint8_t> Code;
  for (FormedClause& Clause : Clauses) {
    Clause.Code.orHeaderField40(1);
    ISA::EncodedClause Encoded = ISA::encodeClause(Clause.Code, ISA::kDefaultFeatures);
    EXPECT_EQ(Encoded.error, "") << toString(Clause.Code);
    Code.insert(Code.end(), Encoded.bytes.begin(), Encoded.bytes.end());
  }
  quor::sim::TestMachine Machine;
  std::span<uint32_t> Memory = Machine.allocate<uint32_t>(MemoryWords + Registers);
  std::vector<uint64_t> Uniforms = {Machine.address_of(Memory)};
  Uniforms.insert(Uniforms.end(), std::begin(UniformValues), std::end(UniformValues));
  quor::sim::run_compute_job(Machine.environment, Machine.make_job(Code, Uniforms, 1, 1));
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
    ASSERT_EQ(run(formClauses(Block)), run(formSimpleClauses(Block, ISA::kDefaultFeatures))) << Round;
  }
}

// The regions of a function share what the clause former keeps of them, the room of their clauses and the tracker of
// their constants among it: each region is formed as it would be alone.
TEST(ClauseScheduler, FormsARegionAsAloneAfterTheRegionsBeforeIt) {
  std::mt19937 Random(7);
  ClauseFormingMemo Shared;
  for (unsigned Round = 0; Round < 60; ++Round) {
    std::vector<ISA::Instruction> Instructions = makeRandomBlock(Random, Round % 30);
    auto Conflict = [](unsigned, unsigned) { return true; };
    BlockToSchedule Alone{Instructions, /*LiveOut=*/0, Conflict};
    BlockToSchedule Following = Alone;
    Following.Memo = &Shared;
    std::vector<FormedClause> Expected = formClauses(Alone), Formed = formClauses(Following);
    ASSERT_EQ(Formed.size(), Expected.size()) << Round;
    for (size_t Index = 0; Index < Formed.size(); ++Index) {
      EXPECT_EQ(toString(Formed[Index].Code), toString(Expected[Index].Code)) << Round;
      EXPECT_EQ(Formed[Index].Message, Expected[Index].Message) << Round;
    }
  }
}

// The stores that end the block come after it, in a block of their own: the registers that they store are live out,
// and keep their values however near their last readers in the block are.
TEST(ClauseScheduler, KeepsTheRegistersThatAreLiveOut) {
  std::mt19937 Random;
  for (unsigned Round = 0; Round < 100; ++Round) {
    std::vector<ISA::Instruction> Instructions = makeRandomBlock(Random, Round % 30);
    ArrayRef<ISA::Instruction> Body = ArrayRef(Instructions).drop_back(Registers / 2);
    ArrayRef<ISA::Instruction> Stores = ArrayRef(Instructions).take_back(Registers / 2);
    auto Conflict = [&](unsigned Earlier, unsigned Later) {
      return Body[Earlier].usedSources().back() == Body[Later].usedSources().back();
    };
    std::vector<FormedClause> Clauses = formClauses({Body, quor::low_mask(Registers / 2), Conflict});
    for (FormedClause& Store : formSimpleClauses({Stores, 0, {}}, ISA::kDefaultFeatures))
      Clauses.push_back(std::move(Store));
    ASSERT_EQ(run(std::move(Clauses)), run(formSimpleClauses({Instructions, 0, {}}, ISA::kDefaultFeatures))) << Round;
  }
}

// Products by powers of two and multiplexers may also run in the form of the other pipe, a change of exponent or a
// selection by comparison with zero, and compute the same in it.
TEST(ClauseScheduler, GivesInstructionsOfEitherPipeTheFormOfTheirSlot) {
  std::mt19937 Random;
  unsigned OtherForms = 0;
  for (unsigned Round = 0; Round < 100; ++Round) {
    std::vector<ISA::Instruction> Instructions = makeRandomBlock(Random, Round % 30);
    std::vector<std::optional<ISA::Instruction>> Forms(Instructions.size());
    for (unsigned Position = 0; Position < Instructions.size(); ++Position) {
      ISA::Instruction& Each = Instructions[Position];
      if (Each.opcode == Opcode::FMUL_F32)
        Each.sources[1] = Operand::constant(std::bit_cast<uint32_t>(std::ldexp(1.0f, int(Random() % 300) - 150)));
      if (Each.opcode == Opcode::FMUL_F32 || Each.opcode == Opcode::MUX_I32) Forms[Position] = getOtherPipeForm(Each);
    }
    auto Conflict = [&](unsigned Earlier, unsigned Later) {
      return Instructions[Earlier].usedSources().back() == Instructions[Later].usedSources().back();
    };
    BlockToSchedule Block{Instructions, /*LiveOut=*/0, Conflict, Forms};
    std::vector<FormedClause> Clauses = formClauses(Block);
    for (const FormedClause& Clause : Clauses) {
      for (const ISA::VestrelTuple& Tuple : Clause.Code.tuples) {
        OtherForms += Tuple[ISA::Pipe::Fma].opcode == Opcode::CSEL_S32;
        OtherForms += Tuple[ISA::Pipe::Add].opcode == Opcode::LDEXP_F32_ON_ADD;
      }
    }
    ASSERT_EQ(run(std::move(Clauses)), run(formSimpleClauses(Block, ISA::kDefaultFeatures))) << Round;
  }
  EXPECT_GT(OtherForms, 0u);
}

// What `Instruction` leaves in r2, run alone on `Inputs` in r0, r1 and so on.
uint32_t runAlone(const ISA::Instruction& Instruction, ArrayRef<uint32_t> Inputs) {
  std::vector<ISA::Instruction> Instructions;
  for (unsigned Number = 0; Number < Inputs.size(); ++Number)
    Instructions.push_back({Opcode::MOV_I32, Operand::reg(Number), {Operand::constant(Inputs[Number])}});
  Instructions.push_back(Instruction);
  Instructions.push_back({Opcode::STORE_I32,
                          {},
                          {Operand::reg(2), Operand::fau(ISA::uniformSlot(0), false),
                           Operand::fau(ISA::uniformSlot(0), true), Operand::constant(0)}});
  return run(formSimpleClauses({Instructions, 0, {}}, ISA::kDefaultFeatures)).front();
}

// The change of exponent that stands for a product of two halves by powers of two, against the product, for halves
// that overflow, become denormal, vanish or are NaN, and for factors that are denormal halves.
TEST(ClauseScheduler, AChangeOfExponentIsTheProductOfHalvesByPowersOfTwo) {
  constexpr uint32_t Halves[] = {0x3c00'bc00, 0x7bff'0001, 0x0400'83ff, 0x7c00'fc00, 0x7e01'5555, 0x0000'8000};
  constexpr uint32_t Factors[] = {0x4000'3800, 0x7800'0400, 0x0400'7800, 0x3c00'3c00, 0x1400'6000, 0x0001'0200};
  for (uint32_t Value : Halves) {
    for (uint32_t Factor : Factors) {
      ISA::Instruction Product{Opcode::FMUL_V2F16, Operand::reg(2), {Operand::reg(0), Operand::constant(Factor)}};
      std::optional<ISA::Instruction> Form = getOtherPipeForm(Product);
      ASSERT_TRUE(Form);
      EXPECT_EQ(Form->opcode, Opcode::LDEXP_V2F16);
      EXPECT_EQ(runAlone(*Form, {Value}), runAlone(Product, {Value})) << std::hex << Value << " " << Factor;
    }
  }
  // A factor that is not a power of two in each half has no such form.
  EXPECT_FALSE(
      getOtherPipeForm({Opcode::FMUL_V2F16, Operand::reg(2), {Operand::reg(0), Operand::constant(0x4000'3e00)}}));
  EXPECT_FALSE(
      getOtherPipeForm({Opcode::FMUL_F32, Operand::reg(2), {Operand::reg(0), Operand::constant(0x0040'0000)}}));
}

// The selections that stand for the smaller and the larger of two values that are not NaN, against the instructions.
// Of two zeros of opposite signs they may give the other (other_pipe_forms.h).
TEST(ClauseScheduler, SelectionsByComparisonAreTheExtremesOfNanFreeValues) {
  constexpr float Values[] = {-3.5f, 0.0f, 1e-40f, -1e-40f, 2.0f, 2.0f, INFINITY, -INFINITY, 3e38f, -0.0f};
  for (Opcode Extreme : {Opcode::FMIN_F32, Opcode::FMAX_F32}) {
    for (float First : Values) {
      for (float Second : Values) {
        if (First == Second && std::signbit(First) != std::signbit(Second)) continue;
        ISA::Instruction Base{Extreme, Operand::reg(2), {Operand::reg(0), Operand::reg(1)}};
        std::optional<ISA::Instruction> Form = getOtherPipeForm(Base);
        ASSERT_TRUE(Form);
        EXPECT_EQ(Form->opcode, Opcode::CSEL_F32);
        uint32_t Inputs[] = {std::bit_cast<uint32_t>(First), std::bit_cast<uint32_t>(Second)};
        EXPECT_EQ(runAlone(*Form, Inputs), runAlone(Base, Inputs)) << First << " " << Second;
      }
    }
  }
}

// The same of pairs of halves, each half chosen apart, and the choice of a multiplexer of pairs by a zero half.
TEST(ClauseScheduler, SelectionsOfPairsChooseEachHalf) {
  constexpr uint16_t Halves[] = {0xc300, 0x0000, 0x0001, 0x8001, 0x4000, 0x7c00, 0xfc00, 0x7bff, 0x3c00};
  for (Opcode Extreme : {Opcode::FMIN_V2F16, Opcode::FMAX_V2F16}) {
    for (uint16_t First : Halves) {
      for (uint16_t Second : Halves) {
        ISA::Instruction Base{Extreme, Operand::reg(2), {Operand::reg(0), Operand::reg(1)}};
        std::optional<ISA::Instruction> Form = getOtherPipeForm(Base);
        ASSERT_TRUE(Form);
        EXPECT_EQ(Form->opcode, Opcode::CSEL_V2F16);
        uint32_t Inputs[] = {First | uint32_t(Second) << 16, Second | uint32_t(First) << 16};
        EXPECT_EQ(runAlone(*Form, Inputs), runAlone(Base, Inputs)) << std::hex << First << " " << Second;
      }
    }
  }
  ISA::Instruction Mux{Opcode::MUX_V2I16, Operand::reg(2), {Operand::reg(0), Operand::reg(1), Operand::reg(3)}};
  std::optional<ISA::Instruction> Form = getOtherPipeForm(Mux);
  ASSERT_TRUE(Form);
  EXPECT_EQ(Form->opcode, Opcode::CSEL_V2S16);
  for (uint32_t Condition : {0x0000'0000u, 0x0001'0000u, 0x0000'8000u, 0xffff'ffffu}) {
    uint32_t Inputs[] = {0x1111'2222, 0x3333'4444, 0, Condition};
    EXPECT_EQ(runAlone(*Form, Inputs), runAlone(Mux, Inputs)) << std::hex << Condition;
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
  std::vector<FormedClause> Clauses = formClauses({Instructions, /*LiveOut=*/1 << 5, {}});
  ASSERT_EQ(Clauses.size(), 2u);
  EXPECT_EQ(toString(Clauses[0].Code),
            "{ next\n"
            "  *FMUL_F32 _:t0, r0, r1\n"
            "  +FADD_F32 r5:t1, t0, r2\n"
            "  *FMA_F32 _:t2, t1, t1, r3\n"
            "  +BRANCHZ_I32.eq t2, r48\n"
            "}\n");
}

// A load that nothing waits for goes into the first clause, ahead of a chain on its pipe whose path is longer than the
// load's latency: it is under way while the chain runs.
TEST(ClauseScheduler, SendsAMessageAheadOfALongerPath) {
  constexpr unsigned ChainLength = 24;
  Operand Low = Operand::fau(ISA::uniformSlot(0), false), High = Operand::fau(ISA::uniformSlot(0), true);
  std::vector<ISA::Instruction> Instructions;
  for (unsigned Link = 0; Link < ChainLength; ++Link)
    Instructions.push_back({Opcode::FRCP_APPROX_F32, Operand::reg(1 + Link % 2), {Operand::reg(2 - Link % 2)}});
  Instructions.push_back({Opcode::LOAD_I32, Operand::reg(4), {Low, High, Operand::constant(0)}});
  std::vector<FormedClause> Clauses = formClauses({Instructions, /*LiveOut=*/1 << 1 | 1 << 2 | 1 << 4, {}});
  ASSERT_GT(Clauses.size(), 1u);
  EXPECT_EQ(Clauses[0].Message, std::optional<unsigned>(ChainLength)) << toString(Clauses[0].Code);
}

// A load's result is read by an addition, and then overwritten by a move. Paths run along every edge, and that of the
// load counts its message latency.
TEST(ClauseScheduler, GraphAndQueueKnowEdgesAndPaths) {
  Operand Low = Operand::fau(ISA::uniformSlot(0), false), High = Operand::fau(ISA::uniformSlot(0), true);
  const ISA::Instruction Instructions[] = {
      {Opcode::LOAD_I32, Operand::reg(4), {Low, High, Operand::constant(0)}},
      {Opcode::FADD_F32, Operand::reg(5), {Operand::reg(4), Operand::reg(2)}},
      {Opcode::MOV_I32, Operand::reg(4), {Operand::reg(0)}},
      {Opcode::STORE_I32, {}, {Operand::reg(5), Low, High, Operand::constant(4)}},
  };
  std::vector<SUnit> Units = makeUnits(Instructions);
  auto Conflict = [](unsigned, unsigned) { return true; };
  DependenceGraph Graph = completeDependenceGraph({Instructions, /*LiveOut=*/0, Conflict}, Units);
  // The store stays behind the load, and stages the sum.
  ASSERT_EQ(Graph.Units[3].Preds.size(), 2u);
  EXPECT_TRUE(Graph.Units[3].Preds[1].isBarrier());
  EXPECT_EQ(Graph.Units[3].Preds[1].getSUnit(), &Graph.Units[0]);
  EXPECT_EQ(Graph.NeedsRegister, (std::vector<bool>{false, true, false, false}));

  VestrelClauseReadyQueue Queue;
  Queue.initNodes(Graph.Units);
  EXPECT_EQ(Queue.getPathLength(Graph.Units[0]), 16u + 1u + 16u);
  EXPECT_EQ(Queue.getPathLength(Graph.Units[1]), 1u + 16u);
  EXPECT_EQ(Queue.getPathLength(Graph.Units[2]), 1u);
  Queue.push(&Graph.Units[0]);
  Queue.remove(&Graph.Units[1]);
  EXPECT_EQ(Queue.available().size(), 1u);
  Queue.remove(&Graph.Units[0]);
  EXPECT_TRUE(Queue.empty());
}

// A long run of stores, of which only the first and the last write the same word: each is weighed against a bounded
// number of those before it, and the last still comes after the first, through the stores between them.
TEST(ClauseScheduler, WeighsEachMessageAgainstABoundedNumberBeforeIt) {
  constexpr unsigned Stores = 200;
  Operand Low = Operand::fau(ISA::uniformSlot(0), false), High = Operand::fau(ISA::uniformSlot(0), true);
  std::vector<ISA::Instruction> Instructions;
  for (unsigned Store = 0; Store < Stores; ++Store) {
    unsigned Word = Store == 0 || Store == Stores - 1 ? 0 : 1 + Store;
    Instructions.push_back(
        {Opcode::STORE_I32, {}, {Operand::reg(Store % Registers), Low, High, Operand::constant(Word)}});
  }
  unsigned Weighed = 0;
  auto Conflict = [&](unsigned Earlier, unsigned Later) {
    ++Weighed;
    return Instructions[Earlier].sources[3] == Instructions[Later].sources[3];
  };
  std::vector<SUnit> Units = makeUnits(Instructions);
  DependenceGraph Graph = completeDependenceGraph({Instructions, /*LiveOut=*/0, Conflict}, Units);
  EXPECT_LT(Weighed, Stores * MaxComparedMessages);

  std::vector<bool> Reached(Stores);
  std::vector<const SUnit*> Pending = {&Graph.Units.front()};
  while (!Pending.empty()) {
    const SUnit* Unit = Pending.back();
    Pending.pop_back();
    for (const SDep& Edge : Unit->Succs) {
      if (!Reached[Edge.getSUnit()->NodeNum]) Pending.push_back(Edge.getSUnit());
      Reached[Edge.getSUnit()->NodeNum] = true;
    }
  }
  EXPECT_TRUE(Reached.back());
}

// A clause partly filled with the first instructions of a block, and a candidate for one of its slots.
class TupleFitting : public ::testing::Test {
 protected:
  struct Placement {
    unsigned Tuple;
    ISA::Pipe Slot;
  };

  // The first `Placed.size()` instructions take the slots of `Placed`; the next one is the candidate for `Position`.
  TupleFit evaluate(std::vector<ISA::Instruction> Block, ArrayRef<Placement> Placed, unsigned Position) {
    Instructions = std::move(Block);
    Units = makeUnits(Instructions);
    Graph.emplace(completeDependenceGraph({Instructions, 0, [](unsigned, unsigned) { return true; }}, Units));
    Forms.clear();
    for (const ISA::Instruction& Each : Instructions) {
      Forms.push_back({ISA::formOnPipe(Each.opcode, ISA::Pipe::Fma, ISA::kDefaultFeatures),
                       ISA::formOnPipe(Each.opcode, ISA::Pipe::Add, ISA::kDefaultFeatures)});
    }
    Clause = {};
    for (unsigned Unit = 0; Unit < Placed.size(); ++Unit) {
      ISA::Instruction Instruction = Instructions[Unit];
      Instruction.opcode = *Forms[Unit][quor::to_underlying(Placed[Unit].Slot)];
      Clause.placeInClause(Unit, Instruction, Placed[Unit].Tuple, Placed[Unit].Slot);
      if (Instruction.record().isMessage()) Clause.Message = Unit;
    }
    retrackFauState(Clause);
    Candidate = {};
    Candidate.Unit = Placed.size();
    Candidate.Position = Position;
    return evaluateCandidate(getState(), Candidate);
  }

  ClauseFillState getState() const { return {Instructions, *Graph, Forms, Clause}; }

  static std::vector<unsigned> getRegisters(ArrayRef<TrafficEntry> List) {
    std::vector<unsigned> Registers;
    for (const TrafficEntry& Each : List) Registers.push_back(Each.Register);
    return Registers;
  }

  std::vector<ISA::Instruction> Instructions;
  std::vector<SUnit> Units;
  std::optional<DependenceGraph> Graph;
  std::vector<PerSlot<std::optional<Opcode>>> Forms;
  VestrelSchedClause Clause;
  VestrelSchedCandidate Candidate;
};

// Tuple 0 holds a multiplication and an addition; the candidate takes the first slot after them. Of its reads, the
// product comes in a temporary; the sum, read once more later, is the one write of the tuple before.
TEST_F(TupleFitting, ForwardsResultsOfTheTupleBefore) {
  TupleFit Fit = evaluate({{Opcode::FMUL_F32, Operand::reg(4), {Operand::reg(0), Operand::reg(1)}},
                           {Opcode::IADD_I32, Operand::reg(6), {Operand::reg(2), Operand::reg(3)}},
                           {Opcode::FADD_F32, Operand::reg(5), {Operand::reg(4), Operand::reg(7)}},
                           {Opcode::IADD_I32, Operand::reg(8), {Operand::reg(6), Operand::reg(5)}}},
                          {{0, ISA::Pipe::Fma}, {0, ISA::Pipe::Add}}, 2);
  EXPECT_EQ(Fit, TupleFit::Fits);
  EXPECT_EQ(Candidate.Position, 2u);
  EXPECT_EQ(getRegisters(Candidate.RegisterReads), std::vector<unsigned>{7});
  ASSERT_EQ(Candidate.ForwardedReads.size(), 1u);
  EXPECT_EQ(Candidate.ForwardedReads[0].Unit, 0u);
  EXPECT_EQ(Candidate.ForwardedReads[0].Register, 4u);
  // A read beside one write, and a tuple of one unit, leave the writes uncounted; asked for, they are these.
  EXPECT_TRUE(Candidate.PreviousWrites.empty());
  EXPECT_TRUE(Candidate.CurrentWrites.empty());
  prepareCandidateTraffic(getState(), Clause.getTupleUnits(Candidate.Position, Candidate.Unit), Candidate);
  EXPECT_EQ(getRegisters(Candidate.PreviousWrites), std::vector<unsigned>{6});
  EXPECT_EQ(getRegisters(Candidate.CurrentWrites), std::vector<unsigned>{5});
}

// Three reads take the three read ports, and leave one access for the writes of the tuple before: a tuple before that
// writes one register that is read later fits beside them, one that writes two does not, and has no free slot to
// fetch a read.
TEST_F(TupleFitting, CountsTheWritesOfTheTupleBeforeAgainstThreeReads) {
  const std::vector<ISA::Instruction> Block = {
      {Opcode::FMUL_F32, Operand::reg(4), {Operand::reg(0), Operand::reg(1)}},
      {Opcode::IADD_I32, Operand::reg(6), {Operand::reg(2), Operand::reg(3)}},
      {Opcode::FMA_F32, Operand::reg(8), {Operand::reg(10), Operand::reg(11), Operand::reg(12)}},
      {Opcode::IADD_I32, Operand::reg(9), {Operand::reg(4), Operand::reg(6)}},
  };
  EXPECT_EQ(evaluate(Block, {{0, ISA::Pipe::Fma}, {0, ISA::Pipe::Add}}, 2), TupleFit::MoveLater);
  EXPECT_EQ(getRegisters(Candidate.PreviousWrites), (std::vector<unsigned>{4, 6}));

  std::vector<ISA::Instruction> OneWriteBefore = Block;
  OneWriteBefore[1] = {Opcode::IADD_I32, Operand::reg(4), {Operand::reg(2), Operand::reg(3)}};
  OneWriteBefore[3] = {Opcode::IADD_I32, Operand::reg(9), {Operand::reg(4), Operand::reg(13)}};
  EXPECT_EQ(evaluate(OneWriteBefore, {{0, ISA::Pipe::Fma}, {0, ISA::Pipe::Add}}, 2), TupleFit::Fits);
  EXPECT_EQ(getRegisters(Candidate.RegisterReads), (std::vector<unsigned>{10, 11, 12}));
  EXPECT_EQ(getRegisters(Candidate.PreviousWrites), std::vector<unsigned>{4});
  EXPECT_TRUE(Candidate.RelievedReads.empty());
}

// The last tuple of a clause writes at most one register. A copy beside a copy there fits when the first copy's result
// reaches it alone, in a temporary, and waits for a later clause when both results are read after the clause.
TEST_F(TupleFitting, WritesOneRegisterInTheLastTupleOfAClause) {
  std::vector<ISA::Instruction> Block;
  std::vector<Placement> Placed;
  for (unsigned Tuple = 0; Tuple < ISA::maxClauseTuples; ++Tuple) {
    Block.push_back({Opcode::MOV_I32, Operand::reg(20 + Tuple), {Operand::reg(Tuple)}});
    Placed.push_back({Tuple, ISA::Pipe::Fma});
  }
  const unsigned LastWritten = 20 + ISA::maxClauseTuples - 1;
  const unsigned Position = getPosition(ISA::maxClauseTuples - 1, ISA::Pipe::Add);
  std::vector<ISA::Instruction> BothReadAfter = Block;
  BothReadAfter.push_back({Opcode::MOV_I32, Operand::reg(40), {Operand::reg(30)}});
  BothReadAfter.push_back({Opcode::IADD_I32, Operand::reg(41), {Operand::reg(LastWritten), Operand::reg(40)}});
  EXPECT_EQ(evaluate(BothReadAfter, Placed, Position), TupleFit::MoveLater);
  EXPECT_EQ(getRegisters(Candidate.CurrentWrites), (std::vector<unsigned>{LastWritten, 40}));

  std::vector<ISA::Instruction> FirstReadBeside = Block;
  FirstReadBeside.push_back({Opcode::MOV_I32, Operand::reg(40), {Operand::reg(LastWritten)}});
  FirstReadBeside.push_back({Opcode::IADD_I32, Operand::reg(41), {Operand::reg(40), Operand::reg(40)}});
  EXPECT_EQ(evaluate(FirstReadBeside, Placed, Position), TupleFit::Fits);
  EXPECT_EQ(getRegisters(Candidate.CurrentWrites), std::vector<unsigned>{40});
}

// An addition beside a three-source multiply-add would need a fourth port. A free slot of the tuple before fetches the
// read that the addition does not share; without one the addition waits for a later slot.
TEST_F(TupleFitting, RelievesAFourthReadIntoAFreeSlotOfTheTupleBefore) {
  const std::vector<ISA::Instruction> Block = {
      {Opcode::MOV_I32, Operand::reg(20), {Operand::reg(21)}},
      {Opcode::MOV_I32, Operand::reg(22), {Operand::reg(23)}},
      {Opcode::FMA_F32, Operand::reg(8), {Operand::reg(0), Operand::reg(1), Operand::reg(2)}},
      {Opcode::IADD_I32, Operand::reg(9), {Operand::reg(3), Operand::reg(0)}},
  };
  std::vector<ISA::Instruction> WithFreeSlot = Block;
  WithFreeSlot.erase(WithFreeSlot.begin() + 1);
  EXPECT_EQ(evaluate(WithFreeSlot, {{0, ISA::Pipe::Fma}, {1, ISA::Pipe::Fma}}, 3), TupleFit::Fits);
  ASSERT_EQ(getRegisters(Candidate.RelievedReads), std::vector<unsigned>{3});

  ISA::Instruction Placed = Instructions[Candidate.Unit];
  Placed.opcode = *Forms[Candidate.Unit][quor::to_underlying(ISA::Pipe::Add)];
  Clause.placeInClause(Candidate.Unit, Placed, 1, ISA::Pipe::Add);
  Clause.convertNopsToMoves(1, ISA::Pipe::Add, {3});
  ISA::VestrelClause Code = Clause.Code;
  ISA::forwardResults(Code);
  EXPECT_EQ(toString(Code),
            "{ next\n"
            "  *MOV_I32 r20, r21\n"
            "  +MOV_I32 _:t1, r3\n"
            "  *FMA_F32 r8, r0, r1, r2\n"
            "  +IADD_I32 r9, t1, r0\n"
            "}\n");
  // The last tuple writes at most one register.
  Code.tuples.push_back(ISA::initTupleNops(false));
  EXPECT_EQ(ISA::encodeClause(Code, ISA::kDefaultFeatures).error, "");
  Clause.removeLast(1);
  EXPECT_EQ(Clause.Code.tuples.size(), 1u);
  EXPECT_TRUE(Clause.isFreeSlot(getPosition(0, ISA::Pipe::Add)));

  EXPECT_EQ(evaluate(Block, {{0, ISA::Pipe::Fma}, {0, ISA::Pipe::Add}, {1, ISA::Pipe::Fma}}, 3), TupleFit::MoveLater);
}

// A tuple reads one entry of the uniforms, or a pair of the clause's constants; a clause sends one message, and what
// follows the message keeps off its staging registers.
TEST_F(TupleFitting, KeepsTheLimitsOfUniformsConstantsAndMessages) {
  Operand U0 = Operand::fau(ISA::uniformSlot(0), false), U1 = Operand::fau(ISA::uniformSlot(1), false);
  Operand U0High = Operand::fau(ISA::uniformSlot(0), true);
  ISA::Instruction Load = {Opcode::LOAD_I32, Operand::reg(4), {U0, U0High, Operand::constant(0)}};
  ISA::Instruction Store = {Opcode::STORE_I32, {}, {Operand::reg(4), U0, U0High, Operand::constant(0)}};
  struct Case {
    std::vector<ISA::Instruction> Block;
    unsigned Position;
    TupleFit Expected;
  } Cases[] = {
      {{{Opcode::FADD_F32, Operand::reg(1), {U0, U0High}}}, 0, TupleFit::Fits},
      {{{Opcode::FADD_F32, Operand::reg(1), {U0, U1}}}, 0, TupleFit::MoveLater},
      {{{Opcode::FADD_F32, Operand::reg(1), {Operand::constant(5), Operand::constant(7)}}}, 0, TupleFit::Fits},
      {{{Opcode::FADD_F32, Operand::reg(1), {U0, Operand::constant(7)}}}, 0, TupleFit::MoveLater},
      // The upper word of an address brings its lower word along, which leaves no room for the other constant.
      {{{Opcode::FADD_F32, Operand::reg(1), {Operand::address(3, true), Operand::constant(7)}}},
       0,
       TupleFit::MoveLater},
      {{Load, {Opcode::LOAD_I32, Operand::reg(5), {U0, U0High, Operand::constant(4)}}}, 3, TupleFit::CannotJoin},
      {{Load, {Opcode::FADD_F32, Operand::reg(6), {Operand::reg(4), Operand::reg(1)}}}, 2, TupleFit::CannotJoin},
      {{Load, {Opcode::FADD_F32, Operand::reg(6), {Operand::reg(3), Operand::reg(1)}}}, 2, TupleFit::Fits},
      // The store reads its staging register at a time of its own: what follows it may read it, not overwrite it.
      {{Store, {Opcode::MOV_I32, Operand::reg(4), {Operand::reg(1)}}}, 2, TupleFit::CannotJoin},
      {{Store, {Opcode::FADD_F32, Operand::reg(6), {Operand::reg(4), Operand::reg(1)}}}, 2, TupleFit::Fits},
  };
  for (const Case& Each : Cases) {
    std::vector<Placement> Placed;
    if (Each.Block.size() == 2) Placed.push_back({0, ISA::Pipe::Add});
    EXPECT_EQ(evaluate(Each.Block, Placed, Each.Position), Each.Expected) << toString(Each.Block.back());
  }

  // Nor may the FMA slot beside a message write the registers that it stages.
  ISA::Instruction Product = {Opcode::FMUL_F32, Operand::reg(4), {Operand::reg(0), Operand::reg(1)}};
  EXPECT_EQ(evaluate({Product, Store}, {{0, ISA::Pipe::Fma}}, 1), TupleFit::MoveLater);
  Product.result = Operand::reg(5);
  EXPECT_EQ(evaluate({Product, Store}, {{0, ISA::Pipe::Fma}}, 1), TupleFit::Fits);
}

// Each tuple reads a pair of constants of its own, and the clause runs out of room for them before it runs out of
// tuples: the fitting refuses the tuple that the encoder would refuse.
TEST_F(TupleFitting, RefusesATupleWhoseConstantsTheClauseCannotHold) {
  std::vector<ISA::Instruction> Block;
  std::vector<Placement> Placed;
  auto AddConstantPair = [&](unsigned Tuple) {
    Operand First = Operand::constant(0x3f800000 + 0x10000 * Tuple),
            Second = Operand::constant(0x40000000 + 0x10000 * Tuple);
    Block.push_back({Opcode::FADD_F32, Operand::reg(Tuple), {First, Second}});
  };
  unsigned Tuple = 0;
  for (; Tuple < ISA::maxClauseTuples - 1; ++Tuple) {
    AddConstantPair(Tuple);
    Placed.push_back({Tuple, ISA::Pipe::Fma});
    if (evaluate(Block, {Placed.data(), Placed.size() - 1}, getPosition(Tuple, ISA::Pipe::Fma)) != TupleFit::Fits)
      break;
  }
  ASSERT_LT(Tuple, ISA::maxClauseTuples - 1) << "every tuple's constants fit";
  EXPECT_EQ(evaluate(Block, {Placed.data(), Placed.size() - 1}, getPosition(Tuple, ISA::Pipe::Fma)),
            TupleFit::CannotJoin);
  ISA::Instruction Last = Block.back();
  Clause.placeInClause(Candidate.Unit, Last, Tuple, ISA::Pipe::Fma);
  EXPECT_EQ(ISA::encodeClause(Clause.Code, ISA::kDefaultFeatures).error, "Too many constants in Clause");

  Block.back() = {Opcode::FADD_F32, Operand::reg(Tuple), {Operand::reg(20), Operand::reg(21)}};
  EXPECT_EQ(evaluate(Block, {Placed.data(), Placed.size() - 1}, getPosition(Tuple, ISA::Pipe::Fma)), TupleFit::Fits);

  // A tuple without constants lengthens the clause all the same, and a longer clause has less room for them.
  TupleFit Fit = TupleFit::Fits;
  for (++Tuple; Tuple < ISA::maxClauseTuples && Fit == TupleFit::Fits; ++Tuple) {
    Block.push_back({Opcode::FADD_F32, Operand::reg(Tuple), {Operand::reg(20), Operand::reg(21)}});
    Fit = evaluate(Block, Placed, getPosition(Tuple, ISA::Pipe::Fma));
    Placed.push_back({Tuple, ISA::Pipe::Fma});
  }
  EXPECT_EQ(Fit, TupleFit::CannotJoin);
  Clause.placeInClause(Candidate.Unit, Block.back(), Placed.back().Tuple, ISA::Pipe::Fma);
  EXPECT_EQ(ISA::encodeClause(Clause.Code, ISA::kDefaultFeatures).error, "Too many constants in Clause");
}

// A read that a move fetches no longer ties the reader to the producer, unless the reader is a message that stages
// the register: that reaches it through the register file.
TEST_F(TupleFitting, DropsTheEdgeOfAReadThatAMoveTakesOver) {
  Operand Low = Operand::fau(ISA::uniformSlot(0), false), High = Operand::fau(ISA::uniformSlot(0), true);
  evaluate({{Opcode::FMUL_F32, Operand::reg(4), {Operand::reg(0), Operand::reg(1)}},
            {Opcode::FADD_F32, Operand::reg(5), {Operand::reg(4), Operand::reg(2)}},
            {Opcode::STORE_I32, {}, {Operand::reg(4), Low, High, Operand::constant(0)}}},
           {}, 0);
  auto ReadsFrom = [&](unsigned Reader) {
    return any_of(Units[Reader].Preds, [&](const SDep& Edge) { return Edge.getSUnit() == &Units[0]; });
  };
  ASSERT_TRUE(ReadsFrom(1) && ReadsFrom(2));
  dropProducerEdge(Units[1], Instructions[1], Units[0], 4);
  dropProducerEdge(Units[2], Instructions[2], Units[0], 4);
  EXPECT_FALSE(ReadsFrom(1));
  EXPECT_TRUE(ReadsFrom(2));
  EXPECT_EQ(Units[0].Succs.size(), 1u);
}

// A read two tuples or more after its producer comes from the register file, and names the last unit placed before it
// that writes the register. Once that placement is taken back, and another unit, which writes another register, takes
// its slot, the read names the writer before it.
TEST_F(TupleFitting, NamesTheLastPlacedWriterOfARead) {
  auto Sum = [](Opcode Operation, unsigned Result, unsigned First, unsigned Second) {
    return ISA::Instruction{Operation, Operand::reg(Result), {Operand::reg(First), Operand::reg(Second)}};
  };
  const unsigned Position = getPosition(3, ISA::Pipe::Fma);
  ASSERT_EQ(evaluate({Sum(Opcode::FADD_F32, 4, 0, 1), Sum(Opcode::FADD_F32, 6, 2, 3), Sum(Opcode::IADD_I32, 4, 2, 3),
                      Sum(Opcode::FADD_F32, 7, 4, 0), Sum(Opcode::IADD_I32, 5, 0, 1)},
                     {{0, ISA::Pipe::Fma}, {1, ISA::Pipe::Fma}, {1, ISA::Pipe::Add}}, Position),
            TupleFit::Fits);
  auto ProducerOfRegister4 = [&]() -> std::optional<std::pair<unsigned, unsigned>> {
    for (const TrafficEntry& Read : Candidate.RegisterReads) {
      if (Read.Register == 4 && Read.Unit) return std::pair(*Read.Unit, Read.Position);
    }
    return std::nullopt;
  };
  EXPECT_EQ(ProducerOfRegister4(), std::pair(2u, getPosition(1, ISA::Pipe::Add)));

  Clause.removeLast(2);
  ISA::Instruction Other = Instructions[4];
  Other.opcode = *Forms[4][quor::to_underlying(ISA::Pipe::Add)];
  Clause.placeInClause(4, Other, 1, ISA::Pipe::Add);
  Candidate = {};
  Candidate.Unit = 3;
  Candidate.Position = Position;
  ASSERT_EQ(evaluateCandidate(getState(), Candidate), TupleFit::Fits);
  EXPECT_EQ(ProducerOfRegister4(), std::pair(0u, getPosition(0, ISA::Pipe::Fma)));
  EXPECT_EQ(Clause.find(2), nullptr);
  ASSERT_NE(Clause.find(4), nullptr);
  EXPECT_EQ(Clause.find(4)->Tuple, 1u);
}

// The ADD slot takes what the weighing of its FMA mate found of the FMA slot's reads, until the clause changes in more
// than the mate's placement: here a move that fetches one of the mate's reads, after which the mate reads it from a
// temporary.
TEST_F(TupleFitting, TakesTheReadsOfTheMateWhileTheClauseHoldsThem) {
  const Operand One = Operand::constant(0x3f800000);
  ASSERT_EQ(evaluate({{Opcode::MOV_I32, Operand::reg(20), {Operand::reg(21)}},
                      {Opcode::FMA_F32, Operand::reg(8), {Operand::reg(0), Operand::reg(1), One}},
                      {Opcode::IADD_I32, Operand::reg(9), {Operand::reg(3), Operand::constant(7)}}},
                     {{0, ISA::Pipe::Fma}}, getPosition(1, ISA::Pipe::Fma)),
            TupleFit::Fits);
  const VestrelSchedCandidate Mate = Candidate;
  ISA::Instruction Placed = Instructions[1];
  Placed.opcode = *Forms[1][quor::to_underlying(ISA::Pipe::Fma)];
  Clause.placeInClause(1, Placed, 1, ISA::Pipe::Fma);

  struct Weighing {
    TupleFit Fit;
    std::vector<unsigned> RegisterReads, ForwardedReads;
    std::vector<Operand> Constants;
    bool TookMate;
    bool operator==(const Weighing&) const = default;
  };
  auto WeighAdd = [&](const VestrelSchedCandidate* Given) {
    ClauseFillState State = getState();
    State.Mate = Given;
    VestrelSchedCandidate Add;
    Add.Unit = 2;
    Add.Position = getPosition(1, ISA::Pipe::Add);
    TupleFit Fit = evaluateCandidate(State, Add);
    std::span<const Operand> Constants = Add.FauOperands.constants();
    return Weighing{Fit,
                    getRegisters(Add.RegisterReads),
                    getRegisters(Add.ForwardedReads),
                    {Constants.begin(), Constants.end()},
                    findMateWeighing(State, Clause.getTupleUnits(Add.Position, 2), Add) != nullptr};
  };
  const Weighing WithMate = WeighAdd(&Mate);
  EXPECT_TRUE(WithMate.TookMate);
  Weighing Anew = WeighAdd(nullptr);
  EXPECT_FALSE(Anew.TookMate);
  Anew.TookMate = true;
  EXPECT_EQ(WithMate, Anew);
  EXPECT_EQ(WithMate.RegisterReads, (std::vector<unsigned>{0, 1, 3}));
  EXPECT_EQ(WithMate.Constants, (std::vector<Operand>{One, Operand::constant(7)}));

  Clause.convertNopsToMoves(1, ISA::Pipe::Fma, {1});
  const Weighing AfterMove = WeighAdd(&Mate);
  EXPECT_FALSE(AfterMove.TookMate);
  EXPECT_EQ(AfterMove, WeighAdd(nullptr));
  EXPECT_EQ(AfterMove.RegisterReads, (std::vector<unsigned>{0, 3}));
}

class PostRADag : public EmptyFunction {
 protected:
  PostRADag() {
    Block = MF->CreateMachineBasicBlock();
    MF->push_back(Block);
    MF->getRegInfo().freezeReservedRegs(*MF);
  }

  MCRegister getPair(unsigned First) const {
    return MF->getSubtarget().getRegisterInfo()->getMatchingSuperReg(getGeneralReg(First), getSubRegIndexOfWords(0),
                                                                     getRegClassOfWords(2));
  }
  void define(MCRegister Reg) {
    BuildMI(*Block, Block->end(), DebugLoc(), getTII().get(TargetOpcode::IMPLICIT_DEF), Reg);
  }
  MachineInstrBuilder copy(MCRegister To, MCRegister From) {
    return BuildMI(*Block, Block->end(), DebugLoc(), getTII().get(TargetOpcode::COPY), To).addReg(From);
  }
  const TargetInstrInfo& getTII() const { return *MF->getSubtarget().getInstrInfo(); }
  std::string getRegisterName(MCRegister Reg) const { return MF->getSubtarget().getRegisterInfo()->getName(Reg); }

  // The edges into each unit, as "kind from register" in the order of their sources.
  std::vector<std::vector<std::string>> buildEdges() {
    VestrelPostRASchedDAG Dag(*MF, ISA::kDefaultFeatures);
    Dag.startBlock(Block);
    Dag.enterRegion(Block, Block->begin(), Block->end(), Block->size());
    Dag.buildGraph();
    std::vector<std::vector<std::string>> Edges;
    constexpr const char* KindNames[] = {"data", "anti", "output", "order"};
    for (const SUnit& Unit : Dag.SUnits) {
      std::vector<std::string>& Into = Edges.emplace_back();
      for (const SDep& Edge : Unit.Preds) {
        const TargetRegisterInfo& RegisterInfo = *MF->getSubtarget().getRegisterInfo();
        std::string Register = Edge.getKind() == SDep::Order ? "" : RegisterInfo.getName(Edge.getReg());
        Into.push_back(std::string(KindNames[Edge.getKind()]) + " " + std::to_string(Edge.getSUnit()->NodeNum) + " " +
                       Register);
      }
      std::sort(Into.begin(), Into.end());
    }
    Dag.exitRegion();
    Dag.finishBlock();
    return Edges;
  }

  MachineBasicBlock* Block;
};

// Registers depend on each other where they share a register unit: a pair and its words, never two words apart. An
// operand that only marks the pair live says nothing of who wrote its words.
TEST_F(PostRADag, RegistersDependWhereTheyShareAUnit) {
  MCRegister R0 = getGeneralReg(0), R4 = getGeneralReg(4), R5 = getGeneralReg(5), R6 = getGeneralReg(6),
             R7 = getGeneralReg(7), Pair = getPair(4);
  define(Pair);                                         // 0
  copy(R6, R5);                                         // 1: reads the pair's second word
  copy(R7, R0);                                         // 2: nothing in common with the others
  copy(R4, R6);                                         // 3: overwrites the pair's first word
  copy(R5, R0).addReg(Pair, RegState::ImplicitDefine);  // 4: overwrites the word that 1 read
  copy(R6, R4);                                         // 5: reads what 3 wrote
  std::vector<std::vector<std::string>> Edges = buildEdges();
  ASSERT_EQ(Edges.size(), 6u);
  EXPECT_EQ(Edges[0], std::vector<std::string>{});
  EXPECT_EQ(Edges[1], std::vector<std::string>{"data 0 " + getRegisterName(R5)});
  EXPECT_EQ(Edges[2], std::vector<std::string>{});
  EXPECT_EQ(Edges[3], (std::vector<std::string>{"data 1 " + getRegisterName(R6), "output 0 " + getRegisterName(R4)}));
  EXPECT_EQ(Edges[4], (std::vector<std::string>{"anti 1 " + getRegisterName(R5), "output 0 " + getRegisterName(R5)}));
  EXPECT_EQ(Edges[5], (std::vector<std::string>{"anti 3 " + getRegisterName(R6), "data 3 " + getRegisterName(R4),
                                                "output 1 " + getRegisterName(R6)}));
}

// A reader of a pair is met under each of its words. One whose first word is written again after the pair's writer
// still depends on that writer through the second word, and a reader of the whole pair that both words lead to takes
// one edge of each kind from each writer.
TEST_F(PostRADag, AReaderOfAPairIsMetThroughEachWord) {
  MCRegister R0 = getGeneralReg(0), R4 = getGeneralReg(4), R6 = getGeneralReg(6), Pair = getPair(4);
  define(Pair);                                                                                           // 0
  BuildMI(*Block, Block->end(), DebugLoc(), getTII().get(TargetOpcode::KILL)).addReg(Pair).addReg(Pair);  // 1
  copy(R4, R0);                                                                                           // 2
  BuildMI(*Block, Block->end(), DebugLoc(), getTII().get(TargetOpcode::KILL)).addReg(Pair);               // 3
  define(Pair);                                                                                           // 4
  copy(R6, R4);                                                                                           // 5
  std::vector<std::vector<std::string>> Edges = buildEdges();
  ASSERT_EQ(Edges.size(), 6u);
  const std::string PairName = getRegisterName(Pair);
  EXPECT_EQ(Edges[1], std::vector<std::string>{"data 0 " + PairName});
  EXPECT_EQ(Edges[2], (std::vector<std::string>{"anti 1 " + getRegisterName(R4), "output 0 " + getRegisterName(R4)}));
  EXPECT_EQ(Edges[3], (std::vector<std::string>{"data 0 " + PairName, "data 2 " + PairName}));
  EXPECT_EQ(Edges[4], (std::vector<std::string>{"anti 1 " + PairName, "anti 3 " + PairName, "output 0 " + PairName,
                                                "output 2 " + PairName}));
  EXPECT_EQ(Edges[5], std::vector<std::string>{"data 4 " + getRegisterName(R4)});
}

// An undefined use is still read by the instruction that the clause former places: it takes the edges of a use, so
// the next writer of its register stays behind it.
TEST_F(PostRADag, AnUndefinedUseStaysAheadOfTheNextWriter) {
  MCRegister R0 = getGeneralReg(0), R4 = getGeneralReg(4), R5 = getGeneralReg(5);
  define(R5);                                                                                                   // 0
  BuildMI(*Block, Block->end(), DebugLoc(), getTII().get(TargetOpcode::COPY), R4).addReg(R5, RegState::Undef);  // 1
  copy(R5, R0);                                                                                                 // 2
  std::vector<std::vector<std::string>> Edges = buildEdges();
  ASSERT_EQ(Edges.size(), 3u);
  EXPECT_EQ(Edges[1], std::vector<std::string>{"data 0 " + getRegisterName(R5)});
  EXPECT_EQ(Edges[2], (std::vector<std::string>{"anti 1 " + getRegisterName(R5), "output 0 " + getRegisterName(R5)}));
}

// The framework's own graph of the same block, for the latencies of its data edges.
struct FrameworkGraph : ScheduleDAGInstrs {
  using ScheduleDAGInstrs::ScheduleDAGInstrs;
  void schedule() override {}
};

// A data edge takes the latency that the framework's graph gives it: none after a copy or an undefined value, more
// after arithmetic.
TEST_F(PostRADag, DataEdgesTakeTheFrameworksLatencies) {
  MCRegister R0 = getGeneralReg(0), R1 = getGeneralReg(1), R2 = getGeneralReg(2), R3 = getGeneralReg(3);
  VestrelMIBuilder B(*Block, Block->end());
  define(R0);                                       // 0
  B.build(FADD_F32, R1, {Source(R0), Source(R0)});  // 1
  copy(R2, R1);                                     // 2
  B.build(FMUL_F32, R3, {Source(R2), Source(R1)});  // 3
  auto DataLatencies = [&](ScheduleDAGInstrs& Graph, auto Build) {
    Graph.startBlock(Block);
    Graph.enterRegion(Block, Block->begin(), Block->end(), Block->size());
    Build();
    std::map<std::pair<unsigned, unsigned>, unsigned> Latencies;
    for (const SUnit& Unit : Graph.SUnits) {
      for (const SDep& Edge : Unit.Preds) {
        if (Edge.getKind() == SDep::Data) Latencies[{Edge.getSUnit()->NodeNum, Unit.NodeNum}] = Edge.getLatency();
      }
    }
    Graph.exitRegion();
    Graph.finishBlock();
    return Latencies;
  };
  VestrelPostRASchedDAG Dag(*MF, ISA::kDefaultFeatures);
  FrameworkGraph Framework(*MF, /*mli=*/nullptr);
  const auto Ours = DataLatencies(Dag, [&] { Dag.buildGraph(); });
  const auto Theirs = DataLatencies(Framework, [&] { Framework.buildSchedGraph(/*AA=*/nullptr); });
  EXPECT_EQ(Ours, Theirs);
  const std::map<std::pair<unsigned, unsigned>, unsigned> Expected = {
      {{0, 1}, 0}, {{1, 2}, 1}, {{1, 3}, 1}, {{2, 3}, 0}};
  EXPECT_EQ(Ours, Expected);
}

}  // namespace
}  // namespace llvm::Vestrel
