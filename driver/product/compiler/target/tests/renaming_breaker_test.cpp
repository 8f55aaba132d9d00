// The renaming breaker against LLVM's aggressive breaker, on the same blocks: the same renamings, operand for operand.
// The blocks are drawn at random from words, pairs and runs of four, written whole or in part, read by arithmetic and
// by KILLs, with dead results, some long enough to be cut into regions, and some followed by a block that reads what
// they leave. Some also hold debug values, calls, stores of the position that keep the names of the registers they
// read and write, early-clobbered results and values that pass through an instruction implicitly.

#include <llvm/CodeGen/MachineInstrBuilder.h>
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
                       function_ref<BreakerRegionGraph()> BuildGraph) override {
    BreakerRegionGraph Graph = BuildGraph();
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

  // A block of `Length` instructions drawn from `Seed`, broken by the breaker that `Make` makes. `Varied` adds the
  // instructions that the breaker treats apart.
  Drawn breakDrawn(unsigned Seed, unsigned Length, BreakerMaker Make, bool Varied = false) {
    std::unique_ptr<MachineFunction> Function = createMachineFunction("__entry_drawn");
    MachineBasicBlock* Block = Function->CreateMachineBasicBlock();
    Function->push_back(Block);
    draw(*Block, Seed, Length, /*OnlyReads=*/false, Varied);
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

  void draw(MachineBasicBlock& Block, unsigned Seed, unsigned Length, bool OnlyReads = false, bool Varied = false) {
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
    auto AnyRegister = [&] { return Pick(3) == 0 ? Run(Pick(2) ? 2 : 4) : Word(); };
    VestrelMIBuilder B(Block, Block.end());
    MachineFunction& MF = *Block.getParent();
    for (unsigned Each = 0; Each < Length; ++Each) {
      switch (OnlyReads ? 1 : Pick(Varied ? 12 : 6)) {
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
  for (const bool Varied : {false, true}) {
    unsigned Broken = 0;
    for (unsigned Seed = 0; Seed < 1000; ++Seed) {
      // Some long enough to be cut into regions, which the breaker observes at each cut.
      const unsigned Length = Seed % 10 == 0 ? 2 * MaxRegionInstructions + 40 : 8 + Seed % 40;
      Drawn Ours = breakDrawn(Seed, Length, createRenamingBreaker, Varied);
      Drawn Theirs = breakDrawn(Seed, Length, makeLLVMBreaker, Varied);
      EXPECT_EQ(Ours.Broken, Theirs.Broken) << "seed " << Seed << (Varied ? ", varied" : "");
      ASSERT_EQ(Ours.Code, Theirs.Code) << "seed " << Seed << (Varied ? ", varied" : "");
      Broken += Ours.Broken;
    }
    EXPECT_GT(Broken, 100u) << "the blocks give the breakers something to rename" << (Varied ? ", varied" : "");
  }
}

}  // namespace
}  // namespace llvm::Vestrel
