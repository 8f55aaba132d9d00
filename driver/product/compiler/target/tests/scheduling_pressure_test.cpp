#include <llvm/CodeGen/MachineInstrBuilder.h>
#include <llvm/CodeGen/ScheduleDAGInstrs.h>
#include <llvm/CodeGen/TargetInstrInfo.h>

#include <functional>
#include <random>

#include "compiler/target/machine/register_info.h"
#include "compiler/target/passes/passes.h"
#include "compiler/target/registries.h"
#include "compiler/target/scheduling/pressure_scheduler.h"
#include "compiler/target/scheduling/reg_pressure.h"
#include "compiler/target/tests/empty_function.h"

namespace llvm::Vestrel {
namespace {

// The legacy pass manager builds a pass's required analyses from their registrations, so a cluster scheduler made
// before the code generator's own registration must bring them along; the pass itself stays out of LLVM's registry.
TEST(ClusterScheduler, ItsPassRegistersTheAnalysesThatItRequires) {
  std::unique_ptr<Pass> Scheduler(createVestrelMachineSchedulerClusterPass());
  EXPECT_EQ(PassRegistry::getPassRegistry()->getPassInfo(StringRef("machine-scheduler-cluster")), nullptr);
  for (StringRef Argument : {"machine-scheduler-cluster", "machine-scheduler", "machinedomtree", "machine-loops",
                             "slotindexes", "liveintervals", "aa"})
    EXPECT_NE(findPassInfo(Argument), nullptr) << Argument.str();
}

class LanePressure : public EmptyFunction {
 protected:
  LanePressure() {
    Block = MF->CreateMachineBasicBlock();
    MF->push_back(Block);
    MF->getRegInfo().freezeReservedRegs(*MF);
  }

  Register define(const TargetRegisterClass& Class) {
    Register Reg = MF->getRegInfo().createVirtualRegister(&Class);
    BuildMI(*Block, Block->end(), DebugLoc(), getTII().get(TargetOpcode::IMPLICIT_DEF), Reg);
    return Reg;
  }
  // A word of `Source` copied to a new register that nothing reads.
  void read(Register Source, unsigned SubReg = 0) {
    Register Reg = MF->getRegInfo().createVirtualRegister(&GPRegsRegClass);
    BuildMI(*Block, Block->end(), DebugLoc(), getTII().get(TargetOpcode::COPY), Reg).addReg(Source, 0, SubReg);
  }
  // A pair made of a word of `First` and a word of `Second`.
  Register pair(Register First, unsigned FirstSubReg, Register Second, unsigned SecondSubReg) {
    Register Reg = MF->getRegInfo().createVirtualRegister(&GP64RegsRegClass);
    BuildMI(*Block, Block->end(), DebugLoc(), getTII().get(TargetOpcode::REG_SEQUENCE), Reg)
        .addReg(First, 0, FirstSubReg)
        .addImm(getSubRegIndexOfWords(0))
        .addReg(Second, 0, SecondSubReg)
        .addImm(getSubRegIndexOfWords(1));
    return Reg;
  }
  const TargetInstrInfo& getTII() const { return *MF->getSubtarget().getInstrInfo(); }
  VestrelRegLaneSet makeSet() const { return {*MF->getSubtarget().getRegisterInfo(), MF->getRegInfo()}; }

  MachineBasicBlock* Block;
};

TEST_F(LanePressure, ASubRegisterCoversItsLanesAndAWholeRegisterItsClass) {
  Register Pair = MF->getRegInfo().createVirtualRegister(&GP64RegsRegClass);
  VestrelRegLaneSet Set = makeSet();
  LaneRange Second = Set.getRange(Pair, getSubRegIndexOfWords(1)), Whole = Set.getRange(Pair);
  EXPECT_EQ(Second.End - Second.Begin, 1u);
  EXPECT_EQ(Second.Begin, Whole.Begin + 1);
  EXPECT_EQ(Whole.End - Whole.Begin, 2u);
  Set.set(Second);
  EXPECT_EQ(Set.weight(), 2u) << "a virtual register weighs its whole class for any of its lanes";
}

TEST_F(LanePressure, AReadOfWhatNothingDefinesIsUndefinedAndNotLiveIn) {
  Register Never = MF->getRegInfo().createVirtualRegister(&GP64RegsRegClass);
  read(Never);
  LiveInsEngine Liveness(*MF);
  Liveness.compute();
  VestrelRegLaneSet Expected = makeSet();
  Expected.set(Expected.getRange(Never));
  EXPECT_EQ(Liveness.getUndefs(), Expected);
  EXPECT_TRUE(Liveness.getLiveInfo(*Block).LiveIn.bits().empty());
}

TEST_F(LanePressure, AWideRegisterCountsOnceFromItsFirstLiveLaneToItsLast) {
  Register Wide = define(GP128RegsRegClass);
  read(Wide, getSubRegIndexOfWords(1));
  read(Wide, getSubRegIndexOfWords(2));
  LiveInsEngine Liveness(*MF);
  Liveness.compute();
  VestrelRegPressureEval Pressure(*MF, Liveness);
  Pressure.computeAllBlocks();
  // The registers that the function keeps all through count beside it.
  unsigned Kept = Pressure.liveAround(*Block, Block->begin(), Block->end()).second.weight();
  EXPECT_EQ(Pressure.evalRange(*Block, Block->begin(), Block->end()), Kept + 4);
  EXPECT_EQ(Pressure.evalRange(*Block, Block->begin(), Block->begin()), 0u);
}

// The cheap bound of a block's pressure holds each virtual register whole from its last read up to a definition of
// all of it: equal to the walk over lanes where nothing writes a part of a register or reads what nothing defines,
// above it by the registers that those keep live.
TEST_F(LanePressure, TheBoundOfABlockIsItsPeakOrAboveByWhatPartsAndUndefinedReadsKeepLive) {
  struct Case {
    const char* Name;
    std::function<void()> Build;
    unsigned Above;
  };
  const Case Cases[] = {
      {"whole registers",
       [this] {
         Register Wide = define(GP128RegsRegClass), Narrow = define(GPRegsRegClass);
         read(Narrow);
         read(Wide, getSubRegIndexOfWords(3));
       },
       0},
      // Written whole above the first read of the other; only its first word written again before its last read.
      {"a part written",
       [this] {
         Register Wide = define(GP128RegsRegClass), Other = define(GP128RegsRegClass);
         read(Other);
         BuildMI(*Block, Block->end(), DebugLoc(), getTII().get(TargetOpcode::IMPLICIT_DEF))
             .addReg(Wide, RegState::Define, getSubRegIndexOfWords(0));
         read(Wide, getSubRegIndexOfWords(0));
       },
       4},
      {"a read of what nothing defines", [this] { read(MF->getRegInfo().createVirtualRegister(&GP64RegsRegClass)); },
       2},
  };
  for (const Case& Each : Cases) {
    Block->clear();
    Each.Build();
    LiveInsEngine Liveness(*MF);
    Liveness.compute();
    VestrelRegPressureEval Pressure(*MF, Liveness);
    Pressure.computeAllBlocks();
    EXPECT_EQ(Pressure.boundBlock(*Block), Pressure.evalRange(*Block, Block->begin(), Block->end()) + Each.Above)
        << Each.Name;
  }
}

// On blocks drawn at random, the bound is never below the walk over lanes: words, pairs and runs of four, defined whole
// or in part, redefined, read whole or in part, some read where nothing defines them, and some live on into a block
// that reads them.
TEST_F(LanePressure, TheBoundOfABlockIsNeverBelowItsPeak) {
  constexpr unsigned kSeeds = 300;
  const TargetRegisterClass* const Classes[] = {&GPRegsRegClass, &GP64RegsRegClass, &GP128RegsRegClass};
  for (unsigned Seed = 0; Seed < kSeeds; ++Seed) {
    std::mt19937 Random(Seed);
    auto Pick = [&](unsigned Count) { return unsigned(Random() % Count); };
    MF = createMachineFunction("drawn");
    MF->getRegInfo().freezeReservedRegs(*MF);
    MachineBasicBlock* First = MF->CreateMachineBasicBlock();
    MachineBasicBlock* Second = MF->CreateMachineBasicBlock();
    MF->push_back(First);
    MF->push_back(Second);
    First->addSuccessor(Second);
    SmallVector<Register, 16> Registers;
    const TargetRegisterInfo& TRI = *MF->getSubtarget().getRegisterInfo();
    auto Words = [&](Register Reg) { return TRI.getRegSizeInBits(*MF->getRegInfo().getRegClass(Reg)) / 32; };
    auto SomeWord = [&](Register Reg) { return getSubRegIndexOfWords(Pick(Words(Reg))); };
    for (MachineBasicBlock* Each : {First, Second}) {
      Block = Each;
      for (unsigned Count = 8 + Pick(24); Count; --Count) {
        const unsigned Kind = Registers.empty() ? 0 : Pick(6);
        if (Kind == 0 || Kind == 1) {
          Registers.push_back(define(*Classes[Pick(std::size(Classes))]));
        } else if (Kind == 2) {
          const Register Reg = Registers[Pick(Registers.size())];
          BuildMI(*Block, Block->end(), DebugLoc(), getTII().get(TargetOpcode::IMPLICIT_DEF))
              .addReg(Reg, RegState::Define, Words(Reg) > 1 ? SomeWord(Reg) : 0);
        } else if (Kind == 3) {
          const Register Reg = Registers[Pick(Registers.size())];
          read(Reg, Words(Reg) > 1 ? SomeWord(Reg) : 0);
        } else if (Kind == 4) {
          const Register Reg = Registers[Pick(Registers.size())];
          const Register Copy = MF->getRegInfo().createVirtualRegister(MF->getRegInfo().getRegClass(Reg));
          BuildMI(*Block, Block->end(), DebugLoc(), getTII().get(TargetOpcode::COPY), Copy).addReg(Reg);
        } else {
          read(MF->getRegInfo().createVirtualRegister(Classes[Pick(std::size(Classes))]));
        }
      }
    }
    LiveInsEngine Liveness(*MF);
    Liveness.compute();
    VestrelRegPressureEval Pressure(*MF, Liveness);
    Pressure.computeAllBlocks();
    for (MachineBasicBlock* Each : {First, Second})
      EXPECT_GE(Pressure.boundBlock(*Each), Pressure.evalRange(*Each, Each->begin(), Each->end()))
          << "seed " << Seed << ", block " << Each->getNumber();
  }
}

// entry -> header <-> body, header -> exit, and a block that nothing reaches -> exit. What is read after the loop is
// live all through it, what the body defines for the header is live into the header but undefined on the way in from
// the entry, and a block that the entry does not reach keeps nothing live.
TEST_F(LanePressure, LiveLanesFlowAroundALoopAndNotFromAnUnreachedBlock) {
  MachineBasicBlock *Entry = Block, *Header = MF->CreateMachineBasicBlock(), *Body = MF->CreateMachineBasicBlock();
  MachineBasicBlock *Exit = MF->CreateMachineBasicBlock(), *Unreached = MF->CreateMachineBasicBlock();
  for (MachineBasicBlock* Each : {Header, Body, Exit, Unreached}) MF->push_back(Each);
  Entry->addSuccessor(Header);
  Header->addSuccessor(Body);
  Header->addSuccessor(Exit);
  Body->addSuccessor(Header);
  Unreached->addSuccessor(Exit);
  MachineRegisterInfo& Registers = MF->getRegInfo();
  auto defineIn = [&](MachineBasicBlock& Place, Register Reg) {
    BuildMI(Place, Place.end(), DebugLoc(), getTII().get(TargetOpcode::IMPLICIT_DEF), Reg);
  };
  auto readIn = [&](MachineBasicBlock& Place, Register Source) {
    BuildMI(Place, Place.end(), DebugLoc(), getTII().get(TargetOpcode::COPY),
            Registers.createVirtualRegister(&GPRegsRegClass))
        .addReg(Source);
  };
  Register InLoop = Registers.createVirtualRegister(&GPRegsRegClass);
  Register AfterLoop = Registers.createVirtualRegister(&GPRegsRegClass);
  Register FromBody = Registers.createVirtualRegister(&GPRegsRegClass);
  Register Never = Registers.createVirtualRegister(&GPRegsRegClass);
  defineIn(*Entry, InLoop);
  defineIn(*Entry, AfterLoop);
  readIn(*Header, FromBody);
  readIn(*Body, InLoop);
  defineIn(*Body, FromBody);
  readIn(*Exit, AfterLoop);
  readIn(*Unreached, Never);

  LiveInsEngine Liveness(*MF);
  Liveness.compute();
  auto setOf = [&](std::initializer_list<Register> Regs) {
    VestrelRegLaneSet Set = makeSet();
    for (Register Reg : Regs) Set.set(Set.getRange(Reg));
    return Set;
  };
  EXPECT_EQ(Liveness.getLiveInfo(*Entry).LiveIn, setOf({}));
  EXPECT_EQ(Liveness.getLiveInfo(*Header).LiveIn, setOf({InLoop, AfterLoop, FromBody}));
  EXPECT_EQ(Liveness.getLiveInfo(*Body).LiveIn, setOf({InLoop, AfterLoop}));
  EXPECT_EQ(Liveness.getLiveInfo(*Exit).LiveIn, setOf({AfterLoop}));
  EXPECT_EQ(Liveness.getLiveInfo(*Unreached).LiveIn, setOf({}));
  EXPECT_EQ(Liveness.getUndefs(), setOf({FromBody, Never}));
}

// A block's first mention of a lane decides: a read makes it live in, a write keeps it from passing through.
TEST_F(LanePressure, TheFirstMentionOfALaneInABlockDecidesWhetherItIsLiveInOrWrittenFirst) {
  MachineBasicBlock *Entry = Block, *Next = MF->CreateMachineBasicBlock();
  MF->push_back(Next);
  Entry->addSuccessor(Next);
  MachineRegisterInfo& Registers = MF->getRegInfo();
  Register ReadThenWritten = define(GPRegsRegClass), WrittenThenRead = define(GPRegsRegClass);
  Register Pair = define(GP64RegsRegClass);
  Block = Next;
  read(ReadThenWritten);
  BuildMI(*Next, Next->end(), DebugLoc(), getTII().get(TargetOpcode::IMPLICIT_DEF), ReadThenWritten);
  BuildMI(*Next, Next->end(), DebugLoc(), getTII().get(TargetOpcode::IMPLICIT_DEF), WrittenThenRead);
  read(WrittenThenRead);
  BuildMI(*Next, Next->end(), DebugLoc(), getTII().get(TargetOpcode::IMPLICIT_DEF))
      .addReg(Pair, RegState::Define, getSubRegIndexOfWords(0));
  BuildMI(*Next, Next->end(), DebugLoc(), getTII().get(TargetOpcode::COPY),
          Registers.createVirtualRegister(&GP64RegsRegClass))
      .addReg(Pair);

  LiveInsEngine Liveness(*MF);
  Liveness.compute();
  VestrelRegLaneSet LiveIn = makeSet(), FirstWritten = makeSet();
  LaneRange Words = LiveIn.getRange(Pair);
  LiveIn.set(LiveIn.getRange(ReadThenWritten));
  LiveIn.set({Words.Begin + 1, Words.End});
  EXPECT_EQ(Liveness.getLiveInfo(*Next).LiveIn, LiveIn);
  FirstWritten.set(FirstWritten.getRange(WrittenThenRead));
  FirstWritten.set({Words.Begin, Words.Begin + 1});
  // The copies' results, which nothing reads.
  for (const MachineInstr& MI : *Next) {
    if (MI.isCopy()) FirstWritten.set(FirstWritten.getRange(MI.getOperand(0)));
  }
  EXPECT_EQ(Liveness.getLiveInfo(*Next).FirstWritten, FirstWritten);
}

// A physical register reaches the weight as the root of a register unit, so a run of registers never weighs itself.
TEST(PressureScheduler, OnlySingleGeneralAndNullRegistersWeigh) {
  for (MCRegister Reg : {MCRegister(R0), getGeneralReg(5), MCRegister(R63), MCRegister(RN), MCRegister(RN1)})
    EXPECT_TRUE(isWeightedPhysReg(Reg)) << Reg.id();
  for (MCRegister Reg : {MCRegister(D0), MCRegister(Q3), MCRegister(O56), MCRegister(DN), MCRegister(HiddenReg),
                         MCRegister(T0), MCRegister(UR3)})
    EXPECT_FALSE(isWeightedPhysReg(Reg)) << Reg.id();
}

// Schedules nothing itself: the test drives the graph and the schedulers over its units.
class RegionDAG : public ScheduleDAGInstrs {
 public:
  using ScheduleDAGInstrs::ScheduleDAGInstrs;
  void schedule() override {}
};

// The order that the group scheduler finds for the whole block as one region, from the top, and its peak.
struct GroupSchedule {
  std::vector<unsigned> Order;  // unit numbers
  unsigned Peak;
  unsigned GraphBound;  // of the region's graph, before the scheduler ran
  unsigned GraphBoundWithoutClosure;
};

class RegionPressure : public LanePressure {
 protected:
  GroupSchedule scheduleBlock(const VestrelRegLaneSet& LiveAfter) {
    RegionDAG DAG(*MF, nullptr, /*RemoveKillFlags=*/false);
    DAG.startBlock(Block);
    DAG.enterRegion(Block, Block->begin(), Block->end(), Block->size());
    DAG.buildSchedGraph(nullptr);
    VestrelGraphRunner Runner(DAG, DAG.SUnits, LiveAfter);
    Runner.getGraph().Direction = 1;
    const unsigned GraphBound = boundGraphPeak(Runner.getGraph(), LiveAfter);
    const unsigned WithoutClosure = boundGraphPeak(Runner.getGraph(), LiveAfter, /*MaxClosureNodes=*/0);
    VestrelGroupScheduler Scheduler(Runner);
    Scheduler.init(Runner.getGraph(), 1);
    Scheduler.runAll();
    GroupSchedule Schedule{{}, Scheduler.getPeakPressure(), GraphBound, WithoutClosure};
    std::vector<SUnit*> Units = Scheduler.result();
    for (SUnit* Unit : reverse(Units)) Schedule.Order.push_back(Unit->NodeNum);
    DAG.exitRegion();
    DAG.finishBlock();
    return Schedule;
  }
};

TEST_F(RegionPressure, TheGroupSchedulerBringsEachUseBesideItsDefinition) {
  // Three wide values made first and read afterwards: twelve registers live at the peak.
  Register Wide[3] = {define(GP128RegsRegClass), define(GP128RegsRegClass), define(GP128RegsRegClass)};
  for (Register Reg : Wide) read(Reg, getSubRegIndexOfWords(0));

  GroupSchedule Schedule = scheduleBlock(makeSet());
  ASSERT_EQ(Schedule.Order.size(), 6u);
  for (unsigned Value = 0; Value < 3; ++Value) {
    auto Definition = find(Schedule.Order, Value), Use = find(Schedule.Order, Value + 3);
    EXPECT_EQ(std::next(Definition), Use) << "value " << Value;
  }
  EXPECT_EQ(Schedule.Peak, 4u);
}

// The cluster scheduler leaves a region in its order, without a graph, where what the region leaves live weighs as
// much as its block's pressure: that weight bounds the peak of any order from below.
TEST_F(RegionPressure, ThePeakOfARegionIsNeverBelowTheWeightOfWhatItLeavesLive) {
  Register Wide[3] = {define(GP128RegsRegClass), define(GP128RegsRegClass), define(GP128RegsRegClass)};
  for (Register Reg : Wide) read(Reg, getSubRegIndexOfWords(0));
  VestrelRegLaneSet LiveAfter = makeSet();
  // Two runs of lanes of one register.
  LiveAfter.set(LiveAfter.getRange(Wide[2], getSubRegIndexOfWords(1)));
  LiveAfter.set(LiveAfter.getRange(Wide[2], getSubRegIndexOfWords(3)));
  LiveAfter.set(LiveAfter.getRange(getGeneralReg(5)));
  LiveAfter.set(LiveAfter.getRange(Register(T0)));

  // The whole of the wide register once for its lanes, a general register, and nothing for a register outside the
  // budget.
  EXPECT_EQ(weighRegisters(LiveAfter), 4u + 1u);
  GroupSchedule Schedule = scheduleBlock(LiveAfter);
  EXPECT_EQ(Schedule.Order.size(), 6u);
  EXPECT_GE(Schedule.Peak, weighRegisters(LiveAfter));
}

// The exit of a region reads every register that the region leaves live, which for a long region is a long list: a
// wide register made in parts far apart reaches it over one edge a part, and counts once.
TEST_F(RegionPressure, TheRegistersLiveAfterARegionCountOnceHoweverManyEdgesBringThem) {
  constexpr unsigned Singles = 20, WideWords = 4;
  auto definePart = [&](Register Reg, unsigned Word) {
    BuildMI(*Block, Block->end(), DebugLoc(), getTII().get(TargetOpcode::IMPLICIT_DEF))
        .addReg(Reg, RegState::Define | RegState::Undef, getSubRegIndexOfWords(Word));
  };
  Register Wide = MF->getRegInfo().createVirtualRegister(&GP128RegsRegClass);
  definePart(Wide, 0);
  for (unsigned Each = 0; Each < Singles; ++Each) define(GPRegsRegClass);
  definePart(Wide, 1);
  // Made after the registers, whose lanes it holds.
  VestrelRegLaneSet LiveAfter = makeSet();
  for (const MachineInstr& MI : *Block) LiveAfter.set(LiveAfter.getRange(MI.getOperand(0).getReg()));

  GroupSchedule Schedule = scheduleBlock(LiveAfter);
  EXPECT_EQ(Schedule.Order.size(), Singles + 2);
  EXPECT_EQ(Schedule.Peak, Singles + WideWords);
  EXPECT_EQ(weighRegisters(LiveAfter), Schedule.Peak);
}

// The bounds of a region's peak, against the peak of the order that the scheduler finds. The bound from the
// instructions is equal to it where what is live into the region is the whole story, below it where values made in
// the region add to it, and only what the region leaves live where it writes a general register twice. The bound
// from the graph also takes what each instruction reads, and what lives across it in every order.
TEST_F(RegionPressure, TheBoundOfARegionsPeakIsWhatEveryOrderHoldsLive) {
  struct Case {
    const char* Name;
    std::function<VestrelRegLaneSet()> Build;  // the block, and what is live after it
    unsigned Bound, GraphBound, Peak;
  };
  const Case Cases[] = {
      // Three values defined above the region are live from their reads up to the entry, in every order.
      {"live into the region",
       [this] {
         for (unsigned Count = 0; Count < 3; ++Count)
           read(MF->getRegInfo().createVirtualRegister(&GP128RegsRegClass), getSubRegIndexOfWords(0));
         return makeSet();
       },
       12, 12, 12},
      // The block's own pressure is twelve, but an order that reads each value right after its definition holds one
      // value at a time, and nothing is live into the region or after it.
      {"defined and read in the region",
       [this] {
         Register Wide[3] = {define(GP128RegsRegClass), define(GP128RegsRegClass), define(GP128RegsRegClass)};
         for (Register Reg : Wide) read(Reg, getSubRegIndexOfWords(0));
         return makeSet();
       },
       0, 4, 4},
      // A pair live into the region and after it, and a word read from above it; beside them a wide value is made
      // and read.
      {"live through, beside a value of the region",
       [this] {
         Register Through = MF->getRegInfo().createVirtualRegister(&GP64RegsRegClass);
         read(Through, getSubRegIndexOfWords(1));
         Register Wide = define(GP128RegsRegClass);
         read(Wide, getSubRegIndexOfWords(2));
         read(MF->getRegInfo().createVirtualRegister(&GPRegsRegClass));
         VestrelRegLaneSet LiveAfter = makeSet();
         LiveAfter.set(LiveAfter.getRange(Through));
         return LiveAfter;
       },
       2 + 1, 2 + 4, 2 + 4},
      // A general register written twice in the region: what is live into it is not taken.
      {"a register of the budget written twice",
       [this] {
         read(MF->getRegInfo().createVirtualRegister(&GP128RegsRegClass), getSubRegIndexOfWords(0));
         for (unsigned Count = 0; Count < 2; ++Count) {
           BuildMI(*Block, Block->end(), DebugLoc(), getTII().get(TargetOpcode::COPY), getGeneralReg(3))
               .addReg(define(GPRegsRegClass));
           read(getGeneralReg(3));
         }
         return makeSet();
       },
       0, 0, 4 + 1 + 1},
      // Two wide values made and read a word each into a pair, whose first word is copied; then each is read again
      // beside the copy. Both live across the copy in every order, though neither is made or read next to it.
      {"live across an instruction that names neither",
       [this] {
         Register First = define(GP128RegsRegClass), Second = define(GP128RegsRegClass);
         Register Pair = pair(First, getSubRegIndexOfWords(0), Second, getSubRegIndexOfWords(0));
         Register Copy = MF->getRegInfo().createVirtualRegister(&GPRegsRegClass);
         BuildMI(*Block, Block->end(), DebugLoc(), getTII().get(TargetOpcode::COPY), Copy)
             .addReg(Pair, 0, getSubRegIndexOfWords(0));
         pair(First, getSubRegIndexOfWords(1), Copy, 0);
         pair(Second, getSubRegIndexOfWords(1), Copy, 0);
         return makeSet();
       },
       0, 4 + 4 + 2, 4 + 4 + 2},
  };
  for (const Case& Each : Cases) {
    Block->clear();
    VestrelRegLaneSet LiveAfter = Each.Build();
    unsigned Bound = boundRegionPeak(LiveAfter, Block->begin(), Block->end());
    EXPECT_EQ(Bound, Each.Bound) << Each.Name;
    GroupSchedule Schedule = scheduleBlock(LiveAfter);
    ASSERT_EQ(Schedule.Order.size(), Block->size()) << Each.Name;
    EXPECT_EQ(Schedule.GraphBound, Each.GraphBound) << Each.Name;
    EXPECT_EQ(Schedule.Peak, Each.Peak) << Each.Name;
  }
}

// On regions drawn at random neither bound is ever above the peak that the scheduler finds: words, pairs and runs of
// four, defined whole or in part, copied, read whole or in part or where nothing defines them, pairs made of two
// words, general registers written and read, and some of each live after the region. The graph's bound is taken
// with every node's descendants and ancestors, and without them, as it is for a large graph.
TEST_F(RegionPressure, TheBoundOfARegionsPeakIsNeverAboveThePeakFound) {
  constexpr unsigned kSeeds = 300;
  const TargetRegisterClass* const Classes[] = {&GPRegsRegClass, &GP64RegsRegClass, &GP128RegsRegClass};
  const TargetRegisterInfo& TRI = *MF->getSubtarget().getRegisterInfo();
  auto Words = [&](Register Reg) { return TRI.getRegSizeInBits(*MF->getRegInfo().getRegClass(Reg)) / 32; };
  unsigned Above = 0;       // regions whose bound reaches past what they leave live
  unsigned GraphAbove = 0;  // regions whose graph's bound reaches past the bound from the instructions
  for (unsigned Seed = 0; Seed < kSeeds; ++Seed) {
    std::mt19937 Random(Seed);
    auto Pick = [&](unsigned Count) { return unsigned(Random() % Count); };
    auto SomeWord = [&](Register Reg) { return Words(Reg) > 1 ? getSubRegIndexOfWords(Pick(Words(Reg))) : 0; };
    Block->clear();
    SmallVector<Register, 16> Registers;
    for (unsigned Count = 6 + Pick(20); Count; --Count) {
      const unsigned Kind = Registers.empty() ? 0 : Pick(9);
      if (Kind <= 1) {
        Registers.push_back(define(*Classes[Pick(std::size(Classes))]));
      } else if (Kind == 2) {
        const Register Reg = Registers[Pick(Registers.size())];
        BuildMI(*Block, Block->end(), DebugLoc(), getTII().get(TargetOpcode::IMPLICIT_DEF))
            .addReg(Reg, RegState::Define, SomeWord(Reg));
      } else if (Kind == 3) {
        const Register Reg = Registers[Pick(Registers.size())];
        read(Reg, SomeWord(Reg));
      } else if (Kind == 4) {
        const Register Reg = Registers[Pick(Registers.size())];
        Registers.push_back(MF->getRegInfo().createVirtualRegister(MF->getRegInfo().getRegClass(Reg)));
        BuildMI(*Block, Block->end(), DebugLoc(), getTII().get(TargetOpcode::COPY), Registers.back()).addReg(Reg);
      } else if (Kind == 5) {
        Registers.push_back(MF->getRegInfo().createVirtualRegister(Classes[Pick(std::size(Classes))]));
        read(Registers.back(), SomeWord(Registers.back()));
      } else if (Kind == 6) {
        const Register Reg = Registers[Pick(Registers.size())];
        BuildMI(*Block, Block->end(), DebugLoc(), getTII().get(TargetOpcode::COPY), getGeneralReg(Pick(3)))
            .addReg(Reg, 0, Words(Reg) > 1 ? SomeWord(Reg) : 0);
      } else if (Kind == 7) {
        const Register First = Registers[Pick(Registers.size())], Second = Registers[Pick(Registers.size())];
        Registers.push_back(pair(First, SomeWord(First), Second, SomeWord(Second)));
      } else {
        read(getGeneralReg(Pick(3)));
      }
    }
    VestrelRegLaneSet LiveAfter = makeSet();
    for (Register Reg : Registers) {
      if (Pick(3) == 0) LiveAfter.set(LiveAfter.getRange(Reg, SomeWord(Reg)));
    }
    if (Pick(2)) LiveAfter.set(LiveAfter.getRange(getGeneralReg(Pick(3))));

    unsigned Bound = boundRegionPeak(LiveAfter, Block->begin(), Block->end());
    Above += Bound > weighRegisters(LiveAfter);
    GroupSchedule Schedule = scheduleBlock(LiveAfter);
    ASSERT_EQ(Schedule.Order.size(), Block->size()) << "seed " << Seed;
    EXPECT_GE(Schedule.Peak, Bound) << "seed " << Seed;
    EXPECT_GE(Schedule.Peak, Schedule.GraphBound) << "seed " << Seed;
    EXPECT_GE(Schedule.Peak, Schedule.GraphBoundWithoutClosure) << "seed " << Seed;
    GraphAbove += Schedule.GraphBound > Bound;
  }
  // The drawing reaches the bounds past the exit's, not only the one that the other tests show.
  EXPECT_GT(Above, kSeeds / 10);
  EXPECT_GT(GraphAbove, kSeeds / 10);
}

}  // namespace
}  // namespace llvm::Vestrel
