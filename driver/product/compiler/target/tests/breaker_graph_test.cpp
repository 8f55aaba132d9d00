// The breaker's graph against the framework's graph of the same region, edge for edge and in order: the breaker takes
// the first anti edge of each register that an instruction names, so the order of the edges decides what it renames.

#include <llvm/CodeGen/MachineInstrBuilder.h>
#include <llvm/CodeGen/TargetInstrInfo.h>

#include "compiler/target/machine/instr_info.h"
#include "compiler/target/machine/instruction_builder.h"
#include "compiler/target/machine/register_info.h"
#include "compiler/target/scheduling/breaker_graph.h"
#include "compiler/target/tests/empty_function.h"

namespace llvm::Vestrel {
namespace {

class Graphs : public BreakerGraph {
 public:
  explicit Graphs(MachineFunction& MF) : BreakerGraph(MF) {}

  // The units' edges, flags and latencies as text, and the exit's; with the memory and barrier edges or without.
  std::string print(bool WithOrderEdges = true) const {
    std::string Text;
    raw_string_ostream OS(Text);
    auto Name = [&](const SUnit* Unit) {
      return Unit == &ExitSU ? std::string("exit") : std::to_string(Unit->NodeNum);
    };
    auto Edges = [&](StringRef Label, ArrayRef<SDep> List) {
      OS << Label;
      for (const SDep& Edge : List) {
        if (!WithOrderEdges && Edge.getKind() == SDep::Order) continue;
        OS << ' ' << Name(Edge.getSUnit()) << ':' << Edge.getKind() << ':' << Edge.getLatency();
        if (Edge.getKind() != SDep::Order) OS << ':' << printReg(Edge.getReg(), TRI);
      }
    };
    std::vector<const SUnit*> Units;
    for (const SUnit& Unit : SUnits) Units.push_back(&Unit);
    Units.push_back(&ExitSU);
    for (const SUnit* Unit : Units) {
      OS << Name(Unit) << (Unit->hasPhysRegDefs ? " defs" : "") << (Unit->hasPhysRegUses ? " uses" : "");
      Edges(" preds", Unit->Preds);
      Edges(" succs", Unit->Succs);
      OS << '\n';
    }
    return OS.str();
  }
};

class BreakerGraphs : public OneBlockFunction {
 protected:
  const TargetRegisterInfo& TRI = *MF->getSubtarget().getRegisterInfo();
  const TargetInstrInfo& TII = *MF->getSubtarget().getInstrInfo();
  VestrelMIBuilder B{*Block, Block->end()};

  static MCRegister r(unsigned Number) { return getGeneralReg(Number); }
  MCRegister run(unsigned First, unsigned Words) {
    return TRI.getMatchingSuperReg(r(First), getSubRegIndexOfWords(0), getRegClassOfWords(Words));
  }
  MachineInstr* define(MCRegister Reg) {
    return BuildMI(*Block, Block->end(), DebugLoc(), TII.get(TargetOpcode::IMPLICIT_DEF), Reg);
  }
  MachineInstr* read(std::initializer_list<MCRegister> Registers) {
    MachineInstrBuilder Kill = BuildMI(*Block, Block->end(), DebugLoc(), TII.get(TargetOpcode::KILL));
    for (MCRegister Reg : Registers) Kill.addReg(Reg);
    return Kill;
  }
  static void addImplicit(MachineInstr& MI, MCRegister Reg, unsigned Flags) {
    MI.addOperand(*MI.getMF(), MachineOperand::CreateReg(Reg, Flags & RegState::Define, /*isImp=*/true,
                                                         /*isKill=*/false, Flags & RegState::Dead));
  }

  // Both graphs of the region from the block's `First`-th instruction up to its `End`-th or its end, the framework's
  // with its memory and barrier edges or without.
  std::pair<std::string, std::string> build(unsigned First, std::optional<unsigned> End = std::nullopt,
                                            bool WithOrderEdges = true) {
    MF->getRegInfo().freezeReservedRegs(*MF);
    Graphs Graph(*MF);
    MachineBasicBlock::iterator Begin = std::next(Block->begin(), First);
    MachineBasicBlock::iterator Last = End ? std::next(Block->begin(), *End) : Block->end();
    Graph.startBlock(Block);
    Graph.enterRegion(Block, Begin, Last, std::distance(Begin, Last));
    Graph.buildGraph(nullptr);
    std::string Ours = Graph.print();
    Graph.clearDAG();
    Graph.buildSchedGraph(nullptr);
    std::string Framework = Graph.print(WithOrderEdges);
    Graph.exitRegion();
    Graph.finishBlock();
    return {Ours, Framework};
  }
};

// Words, runs that hold them and runs that overlap them, read and written: the anti, output and data edges run
// through the units that two registers share, sub-register writes end the later reads of the word only, and a run
// read below keeps the word's writer tied to it.
TEST_F(BreakerGraphs, RunsAndTheirWordsGiveTheFrameworksEdgesInItsOrder) {
  define(run(0, 4));
  B.build(FMUL_F32, r(1), {Source(r(2)), Source(r(3))});
  read({run(0, 2), r(3)});
  MachineInstr* Wide = define(run(2, 8));
  addImplicit(*Wide, run(4, 2), RegState::Define | RegState::Dead);
  B.build(FADD_F32, r(3), {Source(r(1)), Source(r(5))});
  read({run(2, 3), run(0, 4)});
  MachineInstr* Dead = B.build(FADD_F32, r(6), {Source(r(3)), Source(r(3))});
  Dead->getOperand(0).setIsDead();
  addImplicit(*Dead, run(6, 2), RegState::Define | RegState::Dead);
  B.build(FMUL_F32, r(6), {Source(r(7)), Source(r(9))});
  read({run(4, 8), r(6)});

  auto [Ours, Framework] = build(0);
  EXPECT_EQ(Ours, Framework);
  for (std::string_view Kind : {":0:", ":1:", ":2:"})
    EXPECT_NE(Ours.find(Kind), std::string::npos) << Kind << '\n' << Ours;
}

// The exit of a region in the middle of a block reads what the instruction that ends the region reads; at the end of
// a block, what its successor takes in.
TEST_F(BreakerGraphs, TheExitReadsWhatEndsTheRegionOrWhatTheSuccessorTakesIn) {
  MachineBasicBlock* Next = MF->CreateMachineBasicBlock();
  MF->push_back(Next);
  Block->addSuccessor(Next);
  Next->addLiveIn(r(4));
  Next->addLiveIn(run(8, 2));
  B.build(FMUL_F32, r(4), {Source(r(2)), Source(r(3))});
  B.build(FMUL_F32, r(9), {Source(r(4)), Source(r(3))});
  read({r(4), run(2, 2)});
  B.build(FADD_F32, r(2), {Source(r(9)), Source(r(4))});
  B.build(FADD_F32, r(8), {Source(r(2)), Source(r(2))});

  for (auto [First, End] :
       {std::pair<unsigned, std::optional<unsigned>>{0, 2}, {1, 3}, {0, std::nullopt}, {3, std::nullopt}}) {
    auto [Ours, Framework] = build(First, End);
    EXPECT_EQ(Ours, Framework) << "from " << First;
    EXPECT_NE(Ours.find("exit"), std::string::npos);
  }
}

// A memory edge matters to the breaker only between the two ends of an anti or output edge. Where none joins two
// accesses that memory may order, the graph leaves the memory edges out; where one does, it is the framework's whole.
TEST_F(BreakerGraphs, MemoryEdgesAreLeftOutOnlyWhereNoAntiOrOutputEdgeJoinsTwoAccesses) {
  auto Load = [&](MCRegister Result) { return B.build(LOAD_I32, Result, {Source(r(0)), Source(r(1))}); };
  auto Store = [&](MCRegister Value) { B.build(STORE_I32, {Source(Value), Source(r(0)), Source(r(1))}); };
  // The load's result is written again by an addition, and the store is ordered after the load by memory alone.
  Load(r(4));
  B.build(FMUL_F32, r(5), {Source(r(4)), Source(r(4))});
  Store(r(5));
  B.build(FADD_F32, r(4), {Source(r(2)), Source(r(3))});
  read({r(4)});
  // A load that writes the register that a store above it reads.
  Store(r(6));
  Load(r(6));
  read({r(6)});

  auto [Ours, Framework] = build(0, 5, /*WithOrderEdges=*/false);
  EXPECT_EQ(Ours, Framework);
  EXPECT_NE(build(0, 5).second.find(":3:"), std::string::npos) << "no memory edge to leave out";
  EXPECT_NE(Ours.find(":2:"), std::string::npos) << Ours;

  std::tie(Ours, Framework) = build(5);
  EXPECT_EQ(Ours, Framework);
  EXPECT_NE(Ours.find(":3:"), std::string::npos) << Ours;
}

}  // namespace
}  // namespace llvm::Vestrel
