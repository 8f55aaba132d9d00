// The renaming breaker against LLVM's aggressive breaker, on the same blocks: the same renamings, operand for operand.
// The blocks are drawn at random from words, pairs and runs of four, written whole or in part, read by arithmetic and
// by KILLs, with dead results, some long enough to be cut into regions, and some followed by a block that reads what
// they leave. Some also hold debug values, calls, stores of the position that keep the names of the registers they
// read and write, early-clobbered results and values that pass through an instruction implicitly. Others hold runs
// of five and six words that overlap others in part, loads and stores that memory may order, words written within a
// run that passes through, and implicit definitions of runs that hold or overlap an instruction's result, dead or not:
// the breaker answers most of what it asks of a region from its operands, and asks the graph where those do not tell.

#include <llvm/CodeGen/MachineInstrBuilder.h>
#include <llvm/CodeGen/ScheduleDAG.h>
#include <llvm/CodeGen/TargetInstrInfo.h>
#include <llvm/IR/DIBuilder.h>

#include <random>

#include "compiler/target/machine/instr_info.h"
#include "compiler/target/machine/instruction_builder.h"
#include "compiler/target/machine/register_info.h"
#include "compiler/target/scheduling/anti_dependencies.h"
#include "compiler/target/tests/empty_function.h"

namespace llvm::Vestrel {
namespace {

// LLVM's breaker, given the whole graph of every region.
class LLVMBreaker : public RegionBreaker {
 public:
  LLVMBreaker(MachineFunction& MF, const RegisterClassInfo& Classes) {
    SmallVector<const TargetRegisterClass*, 4> CriticalPath;
    Breaker.reset(createAggressiveAntiDepBreaker(MF, Classes, CriticalPath));
  }
  void StartBlock(MachineBasicBlock* Block) override { Breaker->StartBlock(Block); }
  unsigned BreakAntiDependencies(const std::vector<SUnit>& Units, MachineBasicBlock::iterator Begin,
                                 MachineBasicBlock::iterator End, unsigned EndIndex,
                                 DbgValueVector& DbgValues) override {
    return Breaker->BreakAntiDependencies(Units, Begin, End, EndIndex, DbgValues);
  }
  unsigned breakRegion(MachineBasicBlock::iterator Begin, MachineBasicBlock::iterator End, unsigned EndIndex,
                       BreakerRegionSource Region) override {
    Region.KeepRegisters();
    BreakerRegionGraph Graph = Region.BuildGraph();
    return Breaker->BreakAntiDependencies(Graph.Units, Begin, End, EndIndex, Graph.DbgValues);
  }
  void Observe(MachineInstr& MI, unsigned Count, unsigned EndIndex) override { Breaker->Observe(MI, Count, EndIndex); }
  void FinishBlock() override { Breaker->FinishBlock(); }

 private:
  std::unique_ptr<AntiDepBreaker> Breaker;
};

std::unique_ptr<RegionBreaker> makeLLVMBreaker(MachineFunction& MF, const RegisterClassInfo& Classes) {
  return std::make_unique<LLVMBreaker>(MF, Classes);
}

class RenamingBreakers : public EmptyFunction {
 protected:
  struct Drawn {
    unsigned Broken;
    std::string Code;
  };

  // What a drawn block holds besides arithmetic, KILLs and implicit definitions of aligned runs.
  enum class Mix {
    Plain,
    Varied,       // and the instructions that the breaker treats apart
    Overlapping,  // and runs that overlap in part, memory, and results within or beside implicit definitions
  };

  // A block of `Length` instructions drawn from `Seed`, broken by the breaker that `Make` makes.
  Drawn breakDrawn(unsigned Seed, unsigned Length, BreakerMaker Make, Mix Drawing = Mix::Plain) {
    std::unique_ptr<MachineFunction> Function = createMachineFunction("__entry_drawn");
    MachineBasicBlock* Block = Function->CreateMachineBasicBlock();
    Function->push_back(Block);
    draw(*Block, Seed, Length, /*OnlyReads=*/false, Drawing);
    // Some pass values on to a block that reads them: those keep their registers.
    if (Seed % 3 == 0) {
      MachineBasicBlock* Next = Function->CreateMachineBasicBlock();
      Function->push_back(Next);
      Block->addSuccessor(Next);
      draw(*Next, Seed + 1, 1, /*OnlyReads=*/true);
    }
    unsigned Broken = breakAntiDependencies(*Function, nullptr, Make);
    std::string Code;
    raw_string_ostream OS(Code);
    for (const MachineBasicBlock& Each : *Function) {
      for (const MachineInstr& MI : Each)
        MI.print(OS, /*IsStandalone=*/true, /*SkipOpers=*/false, /*SkipDebugLoc=*/true);
    }
    return {Broken, OS.str()};
  }

 private:
  // The variable of the drawn debug values.
  DILocalVariable* getVariable() {
    if (Variable) return Variable;
    const DebugVariable Made = makeDebugVariable();
    Expression = Made.Expression;
    return Variable = Made.Variable;
  }

  void draw(MachineBasicBlock& Block, unsigned Seed, unsigned Length, bool OnlyReads = false,
            Mix Drawing = Mix::Plain) {
    const TargetRegisterInfo& TRI = *Block.getParent()->getSubtarget().getRegisterInfo();
    const TargetInstrInfo& TII = *Block.getParent()->getSubtarget().getInstrInfo();
    std::mt19937 Random(Seed);
    auto Pick = [&](unsigned Count) { return unsigned(Random() % Count); };
    // Few registers, so that values meet the registers of earlier ones.
    constexpr unsigned Words = 8;
    auto Word = [&] { return getGeneralReg(Pick(Words)); };
    auto Run = [&](unsigned Length) {
      return TRI.getMatchingSuperReg(getGeneralReg(Pick(Words / Length) * Length), getSubRegIndexOfWords(0),
                                     getRegClassOfWords(Length));
    };
    // Runs of five and six words start at any word.
    auto LongRun = [&] {
      const unsigned Length = 5 + Pick(2);
      return TRI.getMatchingSuperReg(getGeneralReg(Pick(Words - Length + 1)), getSubRegIndexOfWords(0),
                                     getRegClassOfWords(Length));
    };
    auto AnyRegister = [&] {
      if (Drawing == Mix::Overlapping && Pick(5) == 0) return LongRun();
      return Pick(3) == 0 ? Run(Pick(2) ? 2 : 4) : Word();
    };
    VestrelMIBuilder B(Block, Block.end());
    MachineFunction& MF = *Block.getParent();
    auto AddImplicit = [&](MachineInstr& MI, MCRegister Reg, bool IsDef, bool IsDead = false) {
      MI.addOperand(MF, MachineOperand::CreateReg(Reg, IsDef, /*isImp=*/true, /*isKill=*/false, IsDead));
    };
    for (unsigned Each = 0; Each < Length; ++Each) {
      // Overlapping blocks hold no debug values and no calls, whose regions only the framework's graph describes.
      const unsigned Kinds = Drawing == Mix::Plain ? 6 : Drawing == Mix::Varied ? 12 : 14;
      unsigned Kind = OnlyReads ? 1 : Pick(Kinds);
      if (Drawing == Mix::Overlapping && Kind >= 6) Kind += 2;
      switch (Kind) {
        case 0: BuildMI(Block, Block.end(), DebugLoc(), TII.get(TargetOpcode::IMPLICIT_DEF), AnyRegister()); break;
        case 1: {
          MachineInstrBuilder Kill = BuildMI(Block, Block.end(), DebugLoc(), TII.get(TargetOpcode::KILL));
          for (unsigned Read = 0, Reads = 1 + Pick(OnlyReads ? 4 : 2); Read < Reads; ++Read) Kill.addReg(AnyRegister());
          break;
        }
        case 6:
          BuildMI(Block, Block.end(), DebugLoc(), TII.get(TargetOpcode::DBG_VALUE))
              .addReg(AnyRegister(), RegState::Debug)
              .addReg(0, RegState::Debug)
              .addMetadata(getVariable())
              .addMetadata(Expression);
          break;
        case 7: BuildMI(Block, Block.end(), DebugLoc(), TII.get(CALL)).addReg(Word()); break;
        case 8: BuildMI(Block, Block.end(), DebugLoc(), TII.get(STORE_POSITION_V2)).addImm(0); break;
        case 9: B.build(FADD_F32, Word(), {Source(Word()), Source(Word())})->getOperand(0).setIsEarlyClobber(); break;
        case 10: {
          MachineInstr* MI = B.build(FMUL_F32, Word(), {Source(Word()), Source(Word())});
          const Register Passing = Word();
          MI->addOperand(MF, MachineOperand::CreateReg(Passing, /*isDef=*/true, /*isImp=*/true));
          MI->addOperand(MF, MachineOperand::CreateReg(Passing, /*isDef=*/false, /*isImp=*/true));
          break;
        }
        case 11: {
          // A word of a run that the instruction defines too, or that passes through, as an insertion into a vector.
          const MCRegister Whole = Pick(2) ? Run(4) : LongRun();
          const MCRegister Part = TRI.getSubReg(Whole, getSubRegIndexOfWords(Pick(4)));
          MachineInstr* MI = B.build(FADD_F32, Part, {Source(Word()), Source(Word())});
          AddImplicit(*MI, Whole, /*IsDef=*/true);
          if (Pick(2)) AddImplicit(*MI, Whole, /*IsDef=*/false);
          break;
        }
        case 12: {
          // An implicit definition beside the result, which may hold it, overlap it or lie apart from it.
          MachineInstr* MI = B.build(FMUL_F32, Word(), {Source(Word()), Source(Word())});
          if (Pick(4) == 0) MI->getOperand(0).setIsDead();
          AddImplicit(*MI, AnyRegister(), /*IsDef=*/true, /*IsDead=*/Pick(3) == 0);
          break;
        }
        case 13: B.build(LOAD_I32, Word(), {Source(Word()), Source(Word())}); break;
        case 14: B.build(STORE_I32, {Source(Word()), Source(Word()), Source(Word())}); break;
        default: {
          MachineInstr* MI = B.build(Pick(2) ? FADD_F32 : FMUL_F32, Word(), {Source(Word()), Source(Word())});
          if (Pick(8) == 0) MI->getOperand(0).setIsDead();
        }
      }
    }
  }

  DILocalVariable* Variable = nullptr;
  DIExpression* Expression = nullptr;
};

TEST_F(RenamingBreakers, RenameAsLLVMsAggressiveBreaker) {
  for (const Mix Drawing : {Mix::Plain, Mix::Varied, Mix::Overlapping}) {
    const unsigned Seeds = Drawing == Mix::Overlapping ? 2000 : 1000;
    unsigned Broken = 0;
    for (unsigned Seed = 0; Seed < Seeds; ++Seed) {
      // Some long enough to be cut into regions, which the breaker observes at each cut.
      const unsigned Length = Seed % 10 == 0 ? 2 * MaxRegionInstructions + 40 : 8 + Seed % 40;
      Drawn Ours = breakDrawn(Seed, Length, createRenamingBreaker, Drawing);
      Drawn Theirs = breakDrawn(Seed, Length, makeLLVMBreaker, Drawing);
      EXPECT_EQ(Ours.Broken, Theirs.Broken) << "seed " << Seed << ", mix " << int(Drawing);
      ASSERT_EQ(Ours.Code, Theirs.Code) << "seed " << Seed << ", mix " << int(Drawing);
      Broken += Ours.Broken;
    }
    EXPECT_GT(Broken, 100u) << "the blocks give the breakers something to rename, mix " << int(Drawing);
  }
}

// A breaker that renames a value of each region, asks for the region's graph before and after, and puts the value
// back: the graph that it asks for after renaming is the graph of the registers as they came.
class RenamingThenAsking : public RegionBreaker {
 public:
  // The graphs that the breakers asked for, as text, in order. Breakers are made through a function without state.
  static inline std::vector<std::string> Graphs;

  static std::unique_ptr<RegionBreaker> make(MachineFunction&, const RegisterClassInfo&) {
    return std::make_unique<RenamingThenAsking>();
  }

  void StartBlock(MachineBasicBlock*) override {}
  unsigned BreakAntiDependencies(const std::vector<SUnit>&, MachineBasicBlock::iterator, MachineBasicBlock::iterator,
                                 unsigned, DbgValueVector&) override {
    return 0;
  }
  unsigned breakRegion(MachineBasicBlock::iterator Begin, MachineBasicBlock::iterator End, unsigned,
                       BreakerRegionSource Region) override {
    Region.KeepRegisters();
    Graphs.push_back(describe(Region.BuildGraph()));
    // The first result and its reads move to another register.
    const Register Old = Begin->getOperand(0).getReg(), New = getGeneralReg(9);
    SmallVector<MachineOperand*, 4> Moved;
    for (MachineInstr& MI : make_range(Begin, End)) {
      for (MachineOperand& MO : MI.operands()) {
        if (MO.isReg() && MO.getReg() == Old) Moved.push_back(&MO);
      }
    }
    for (MachineOperand* MO : Moved) MO->setReg(New);
    Graphs.push_back(describe(Region.BuildGraph()));
    for (MachineOperand* MO : Moved) MO->setReg(Old);
    return 0;
  }
  void Observe(MachineInstr&, unsigned, unsigned) override {}
  void FinishBlock() override {}

 private:
  static std::string describe(const BreakerRegionGraph& Graph) {
    std::string Text;
    raw_string_ostream OS(Text);
    for (const SUnit& Unit : Graph.Units) {
      for (const SDep& Edge : Unit.Preds)
        OS << Edge.getSUnit()->NodeNum << '>' << Unit.NodeNum << ':' << Edge.getKind() << ':' << Edge.getReg() << ' ';
    }
    return OS.str();
  }
};

TEST_F(RenamingBreakers, AGraphAskedForAfterRenamingIsOfTheRegistersAsTheyCame) {
  std::unique_ptr<MachineFunction> Function = createMachineFunction("__entry_asked");
  MachineBasicBlock* Block = Function->CreateMachineBasicBlock();
  Function->push_back(Block);
  VestrelMIBuilder B(*Block, Block->end());
  auto r = [](unsigned Number) { return getGeneralReg(Number); };
  B.build(FADD_F32, r(1), {Source(r(2)), Source(r(3))});
  B.build(FMUL_F32, r(4), {Source(r(1)), Source(r(1))});
  B.build(FADD_F32, r(2), {Source(r(4)), Source(r(1))});
  RenamingThenAsking::Graphs.clear();
  breakAntiDependencies(*Function, nullptr, RenamingThenAsking::make);
  const std::vector<std::string>& Asked = RenamingThenAsking::Graphs;
  ASSERT_EQ(Asked.size(), 2u);
  EXPECT_NE(Asked[0].find(":0:"), std::string::npos) << "the region has data edges: " << Asked[0];
  EXPECT_EQ(Asked[1], Asked[0]);
}

}  // namespace
}  // namespace llvm::Vestrel
