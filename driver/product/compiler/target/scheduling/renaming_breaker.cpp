// The renaming breaker: a walk up each region that keeps, for each register, where its value is last read and where it
// is defined, the group of registers that must be renamed with it, and the operands that a renaming rewrites. At each
// instruction the anti-dependences to the instructions above it are weighed, and the group of the register is renamed
// to one that is free from the group's definition to its last read.

#include "compiler/target/scheduling/renaming_breaker.h"

#include <llvm/ADT/BitVector.h>
#include <llvm/ADT/DenseMap.h>
#include <llvm/ADT/SmallSet.h>
#include <llvm/ADT/iterator.h>
#include <llvm/CodeGen/MachineFrameInfo.h>
#include <llvm/CodeGen/MachineInstrBundle.h>
#include <llvm/CodeGen/MachineRegisterInfo.h>
#include <llvm/CodeGen/ScheduleDAG.h>
#include <llvm/CodeGen/TargetInstrInfo.h>
#include <llvm/CodeGen/TargetRegisterInfo.h>
#include <llvm/CodeGen/TargetSubtargetInfo.h>

#include <map>
#include <numeric>
#include <optional>
#include <vector>

#include "compiler/target/scheduling/anti_edges.h"
#include "compiler/target/scheduling/register_file_cache.h"
#include "compiler/target/scheduling/register_set.h"

namespace llvm::Vestrel {
namespace {

// A position in the block that no instruction has: a register that is not read below, or not defined above.
constexpr unsigned NoPosition = ~0u;
// The group of the registers that keep their names.
constexpr unsigned FixedGroup = 0;
// The place of the references of a register that has none.
constexpr unsigned NoList = ~0u;

// What the walk asks of a register.
struct RegisterTables {
  struct Alias {
    MCPhysReg Reg;
    bool IsSuperRegister;  // of the register whose alias it is
  };
  // The register itself first, then its other aliases as the register file's walk first meets them.
  SmallVector<Alias, 32> AliasesAndSelf;
  SmallVector<MCPhysReg, 8> SubRegisters;  // without the register, in the register file's order
  // As sets of registers: the aliases without the register, with it, those that are super-registers, and the others
  // with the register.
  FewRegisters Aliases, AliasesWithSelf, SuperRegisters, OthersWithSelf;

  ArrayRef<Alias> getAliases() const { return ArrayRef<Alias>(AliasesAndSelf).drop_front(); }
};

// An operand that a renaming rewrites, with the class that its instruction's description asks of it, if any.
struct Reference {
  MachineOperand* Operand;
  const TargetRegisterClass* Class;
};

// The references of the registers of a block, each register's in the order they came, as lists linked through one
// pool that the block fills: most registers have a few, and a list of its own would take room on the heap for each
// register with more.
class ReferenceLists {
 public:
  static constexpr unsigned End = ~0u;

  class Range {
   public:
    class iterator : public iterator_facade_base<iterator, std::forward_iterator_tag, const Reference> {
     public:
      iterator(const ReferenceLists& Lists, unsigned At) : Lists(&Lists), At(At) {}
      const Reference& operator*() const { return Lists->Pool[At].Referred; }
      iterator& operator++() {
        At = Lists->Pool[At].Next;
        return *this;
      }
      bool operator==(const iterator& Other) const { return At == Other.At; }

     private:
      const ReferenceLists* Lists;
      unsigned At;
    };

    Range(const ReferenceLists& Lists, unsigned First) : Lists(Lists), First(First) {}
    iterator begin() const { return {Lists, First}; }
    iterator end() const { return {Lists, End}; }
    bool empty() const { return First == End; }

   private:
    const ReferenceLists& Lists;
    unsigned First;
  };

  // Lists are numbered in the order they are made.
  unsigned makeList() {
    Ends.push_back({End, End});
    return Ends.size() - 1;
  }
  Range get(unsigned List) const { return {*this, Ends[List].First}; }
  void add(unsigned List, Reference Added) {
    const unsigned At = Pool.size();
    Pool.push_back({Added, End});
    ListEnds& Own = Ends[List];
    (Own.Last == End ? Own.First : Pool[Own.Last].Next) = At;
    Own.Last = At;
  }
  void clear(unsigned List) { Ends[List] = {End, End}; }
  void clear() {
    Pool.clear();
    Ends.clear();
  }

 private:
  struct Linked {
    Reference Referred;
    unsigned Next;  // in the pool, or End
  };
  struct ListEnds {
    unsigned First, Last;  // in the pool, or End
  };

  std::vector<Linked> Pool;
  std::vector<ListEnds> Ends;  // by list
};

RegisterTables findTables(const TargetRegisterInfo& TRI, MCRegister Reg) {
  RegisterTables New;
  // The walk meets a run through the roots of its units, so it need not meet the run first.
  SmallSet<MCPhysReg, 32> Seen;
  Seen.insert(Reg);
  New.AliasesAndSelf.push_back({MCPhysReg(Reg), /*IsSuperRegister=*/false});
  for (MCRegAliasIterator Alias(Reg, &TRI, /*IncludeSelf=*/false); Alias.isValid(); ++Alias) {
    if (Seen.insert(*Alias).second) New.AliasesAndSelf.push_back({MCPhysReg(*Alias), TRI.isSuperRegister(Reg, *Alias)});
  }
  for (MCSubRegIterator Sub(Reg, &TRI); Sub.isValid(); ++Sub) New.SubRegisters.push_back(*Sub);
  RegisterSet Aliases, SuperRegisters;
  for (const RegisterTables::Alias& Alias : New.getAliases()) {
    Aliases.set(Alias.Reg);
    if (Alias.IsSuperRegister) SuperRegisters.set(Alias.Reg);
  }
  RegisterSet AliasesWithSelf = Aliases;
  AliasesWithSelf.set(Reg);
  RegisterSet OthersWithSelf = AliasesWithSelf;
  OthersWithSelf.reset(SuperRegisters);
  New.Aliases = FewRegisters(Aliases);
  New.AliasesWithSelf = FewRegisters(AliasesWithSelf);
  New.SuperRegisters = FewRegisters(SuperRegisters);
  New.OthersWithSelf = FewRegisters(OthersWithSelf);
  return New;
}

using SharedTables = RegisterFileCache<RegisterTables, findTables>;

// What the walk knows of each register of the block, from the bottom up to the instruction being weighed. A register
// is live from the read that ends its value, going up, to its definition; the set of live registers is kept beside
// the positions, so that a register's aliases are weighed against it a word at a time.
//
// Groups are the nodes of a forest whose roots name them; a register leaves its group by taking a new node, which
// keeps the nodes of the others in place. Every register starts in the fixed group, and a group that joins it stays
// in it, so a register found in it is known to be in it until it leaves: most of the registers that a definition
// overlaps are, and their groups are not looked up again.
class BlockState {
 public:
  void start(unsigned RegisterCount, unsigned BlockSize) {
    LastRead.assign(RegisterCount, NoPosition);
    Definition.assign(RegisterCount, BlockSize);
    Live.clear();
    Parents.assign(RegisterCount, FixedGroup);
    KnownFixed = RegisterSet::all();
    NodeOf.resize(RegisterCount);
    std::iota(NodeOf.begin(), NodeOf.end(), 0);
    ListOf.resize(RegisterCount, NoList);
    for (MCPhysReg Reg : Referenced) ListOf[Reg] = NoList;
    Referenced.clear();
    Lists.clear();
    Redefined.clear();
  }

  // As `fix` and then `setValue(Reg, BlockSize, NoPosition)` of each register of `Kept`, right after `start`: every
  // register is in the fixed group then, and known to be.
  void keepLiveToTheEnd(const RegisterSet& Kept, unsigned BlockSize) {
    Kept.forEach([&](unsigned Reg) {
      LastRead[Reg] = BlockSize;
      Definition[Reg] = NoPosition;
    });
    Redefined |= Kept;
    Live |= Kept;
  }

  bool isLive(unsigned Reg) const { return Live.test(Reg); }
  const RegisterSet& getLive() const { return Live; }
  unsigned getLastRead(unsigned Reg) const { return LastRead[Reg]; }
  unsigned getDefinition(unsigned Reg) const { return Definition[Reg]; }
  void setValue(unsigned Reg, unsigned NewLastRead, unsigned NewDefinition) {
    LastRead[Reg] = NewLastRead;
    Definition[Reg] = NewDefinition;
    Redefined.set(Reg);
    Live.assign(Reg, NewLastRead != NoPosition && NewDefinition == NoPosition);
  }
  void setDefinition(unsigned Reg, unsigned NewDefinition) { setValue(Reg, LastRead[Reg], NewDefinition); }
  // Defines at `Position` each register of `Own` but the live super-registers, which stay live.
  void defineWithin(const RegisterTables& Own, unsigned Position) {
    // Mostly no super-register is live, and each alias is defined.
    if (!Live.anyCommon(Own.SuperRegisters)) {
      for (const RegisterTables::Alias& Each : Own.AliasesAndSelf) Definition[Each.Reg] = Position;
    } else {
      for (const RegisterTables::Alias& Each : Own.AliasesAndSelf) {
        if (!(Each.IsSuperRegister && Live.test(Each.Reg))) Definition[Each.Reg] = Position;
      }
    }
    Live.reset(Own.OthersWithSelf);
    Redefined |= Own.AliasesWithSelf;
  }

  // Registers whose definition may have been set since `forgetRedefined`, among them every one whose definition now
  // lies below that moment.
  const RegisterSet& getRedefined() const { return Redefined; }
  void forgetRedefined() { Redefined.clear(); }

  unsigned getGroup(unsigned Reg) {
    unsigned Root = NodeOf[Reg];
    while (Parents[Root] != Root) Root = Parents[Root];
    // Only roots name groups, so the path may lead to the root straight.
    for (unsigned Node = NodeOf[Reg]; Parents[Node] != Root && Node != Root;) Node = std::exchange(Parents[Node], Root);
    if (Root == FixedGroup) KnownFixed.set(Reg);
    return Root;
  }

  // The fixed group takes in the other.
  void unionGroups(unsigned First, unsigned Second) {
    unsigned FirstGroup = getGroup(First), SecondGroup = getGroup(Second);
    unsigned Parent = FirstGroup == FixedGroup ? FirstGroup : SecondGroup;
    unsigned Other = Parent == FirstGroup ? SecondGroup : FirstGroup;
    Parents[Other] = Parent;
    if (Parent == FixedGroup) {
      KnownFixed.set(First);
      KnownFixed.set(Second);
    }
  }

  // As `unionGroups` of the register and one of the fixed group.
  void fix(unsigned Reg) {
    if (KnownFixed.test(Reg)) return;
    Parents[getGroup(Reg)] = FixedGroup;
    KnownFixed.set(Reg);
  }

  // As `unionGroups` of a register in group `Group` and `Reg`; returns the group that the first is in then.
  unsigned joinGroup(unsigned Group, unsigned Reg) {
    if (KnownFixed.test(Reg)) {
      Parents[Group] = FixedGroup;
      return FixedGroup;
    }
    unsigned Other = getGroup(Reg);
    if (Group == FixedGroup) {
      Parents[Other] = FixedGroup;
      KnownFixed.set(Reg);
      return FixedGroup;
    }
    Parents[Group] = Other;
    return Other;
  }

  void leaveGroup(unsigned Reg) {
    KnownFixed.reset(Reg);
    NodeOf[Reg] = Parents.size();
    Parents.push_back(Parents.size());
  }

  ReferenceLists::Range getReferences(unsigned Reg) const {
    return ListOf[Reg] == NoList ? ReferenceLists::Range(Lists, ReferenceLists::End) : Lists.get(ListOf[Reg]);
  }
  void addReference(unsigned Reg, Reference Added) {
    if (ListOf[Reg] == NoList) {
      ListOf[Reg] = Lists.makeList();
      Referenced.push_back(Reg);
    }
    Lists.add(ListOf[Reg], Added);
  }
  void forgetReferences(unsigned Reg) {
    if (ListOf[Reg] != NoList) Lists.clear(ListOf[Reg]);
  }

  // The registers of the group that have references, ascending.
  SmallVector<unsigned, 8> getGroupRegisters(unsigned Group) {
    SmallVector<unsigned, 8> Registers;
    for (MCPhysReg Reg : Referenced) {
      if (!getReferences(Reg).empty() && getGroup(Reg) == Group) Registers.push_back(Reg);
    }
    sort(Registers);
    return Registers;
  }

 private:
  std::vector<unsigned> LastRead, Definition;  // by register, positions in the block
  RegisterSet Live;
  std::vector<unsigned> Parents;  // by node
  std::vector<unsigned> NodeOf;   // by register
  RegisterSet KnownFixed;         // in the fixed group
  // The registers that have been given a reference, each once, and their references, in the same order: a block
  // names few of the register file's registers.
  std::vector<MCPhysReg> Referenced;
  ReferenceLists Lists;
  std::vector<unsigned> ListOf;  // by register: the place of its references in `Lists`, or NoList
  RegisterSet Redefined;
};

// Of each class of registers, the position in its allocation order below which the next renaming looks first.
using RenameOrder = std::map<const TargetRegisterClass*, unsigned>;
// The renaming of each register of a group, by the register, ascending.
using Renaming = SmallVector<std::pair<unsigned, unsigned>, 4>;
// A renaming that a search found, through the class of the group's widest register, and the position in the class's
// allocation order at which it was found, below which the class's next renaming looks first.
struct FreeRegisters {
  Renaming Renamed;
  const TargetRegisterClass* Class;
  unsigned Position;
};
// The renaming that a search found for a group.
struct FoundRenaming {
  unsigned Group;
  FreeRegisters Free;
};

// An implicit operand whose register the instruction also names implicitly the other way: its value passes through.
bool isImplicitDefinitionAndUse(const MachineInstr& MI, const MachineOperand& MO) {
  if (!MO.isReg() || !MO.isImplicit() || !MO.getReg()) return false;
  const MachineOperand* Other =
      MO.isDef() ? MI.findRegisterUseOperand(MO.getReg(), /*isKill=*/true) : MI.findRegisterDefOperand(MO.getReg());
  return Other && Other->isImplicit();
}

// The anti- and output dependences of a unit on the units above it, the first of each register.
SmallVector<const SDep*, 8> getBreakableEdges(const SUnit& Unit) {
  SmallVector<const SDep*, 8> Edges;
  SmallSet<unsigned, 4> Registers;
  for (const SDep& Edge : Unit.Preds) {
    if ((Edge.getKind() == SDep::Anti || Edge.getKind() == SDep::Output) && Registers.insert(Edge.getReg()).second)
      Edges.push_back(&Edge);
  }
  return Edges;
}

// For each register unit, the place in a region, counted from its first instruction, of the first instruction that
// names the unit. A definition that shares no unit with an instruction above it in the region ends no anti- or output
// edge from them: the graph, whatever else it holds, has nothing there for the breaker to break. Found when first asked
// of a region, by one walk down it.
class UnitsNamedAbove {
 public:
  void startRegion(MachineBasicBlock::iterator Begin, MachineBasicBlock::iterator End) {
    RegionBegin = Begin;
    RegionEnd = End;
    Found = false;
  }

  // Whether an instruction above the region's `Place`-th names a unit of `Reg`.
  bool sharesUnit(MCRegister Reg, unsigned Place, const TargetRegisterInfo& TRI) {
    if (!Found) find(TRI);
    for (MCRegUnitIterator Unit(Reg, &TRI); Unit.isValid(); ++Unit) {
      if (FirstNamed[*Unit] < Place) return true;
    }
    return false;
  }

 private:
  static constexpr unsigned NotNamed = ~0u;

  // A register mask names every unit.
  void find(const TargetRegisterInfo& TRI) {
    FirstNamed.assign(TRI.getNumRegUnits(), NotNamed);
    unsigned Place = 0;
    for (const MachineInstr& MI : make_range(RegionBegin, RegionEnd)) {
      for (const MachineOperand& MO : const_mi_bundle_ops(MI)) {
        if (MO.isRegMask()) {
          for (unsigned& First : FirstNamed) First = std::min(First, Place);
        } else if (MO.isReg() && MO.getReg()) {
          for (MCRegUnitIterator Unit(MO.getReg().asMCReg(), &TRI); Unit.isValid(); ++Unit)
            FirstNamed[*Unit] = std::min(FirstNamed[*Unit], Place);
        }
      }
      ++Place;
    }
    Found = true;
  }

  MachineBasicBlock::iterator RegionBegin, RegionEnd;
  std::vector<unsigned> FirstNamed;  // by register unit
  bool Found = false;
};

class RenamingBreaker final : public RegionBreaker {
 public:
  RenamingBreaker(MachineFunction& MF, const RegisterClassInfo& Classes)
      : MF(MF),
        MRI(MF.getRegInfo()),
        TII(*MF.getSubtarget().getInstrInfo()),
        TRI(*MF.getSubtarget().getRegisterInfo()),
        Classes(Classes),
        Pristine(MF.getFrameInfo().getPristineRegs(MF)),
        Tables(SharedTables::of(TRI)),
        Edges(MRI, TRI) {}

  void StartBlock(MachineBasicBlock* Block) override;
  unsigned BreakAntiDependencies(const std::vector<SUnit>& Units, MachineBasicBlock::iterator Begin,
                                 MachineBasicBlock::iterator End, unsigned EndIndex,
                                 DbgValueVector& DbgValues) override {
    return breakRegion(Begin, End, EndIndex, {[] {}, [&] { return BreakerRegionGraph{Units, DbgValues}; }});
  }
  unsigned breakRegion(MachineBasicBlock::iterator Begin, MachineBasicBlock::iterator End, unsigned EndIndex,
                       BreakerRegionSource Region) override;
  void Observe(MachineInstr& MI, unsigned Count, unsigned EndIndex) override;
  void FinishBlock() override {}

 private:
  using PassingRegisters = SmallVector<unsigned, 8>;

  const RegisterTables& getTables(unsigned Reg) { return Tables.get(TRI, Reg); }
  const RegisterSet& getAllocatable(const TargetRegisterClass* Class);

  // `Kept`: the registers that keep their names and stay live to the end of the block, as its start finds them.
  bool keepsEveryName(const MachineBasicBlock& Block, RegisterSet Kept);
  PassingRegisters getPassingRegisters(const MachineInstr& MI);
  void endValueAt(unsigned Reg, unsigned Position);
  void scanDefinitions(MachineInstr& MI, unsigned Position, const PassingRegisters& Passing);
  void scanUses(MachineInstr& MI, unsigned Position);
  const TargetRegisterClass* getClassOf(const MachineInstr& MI, unsigned OperandIndex) const {
    return OperandIndex < MI.getDesc().getNumOperands() ? TII.getRegClass(MI.getDesc(), OperandIndex, &TRI, MF)
                                                        : nullptr;
  }

  bool definesRenamable(const MachineInstr& MI);
  std::optional<FoundRenaming> searchBeforeGraph(const MachineInstr& MI, unsigned Place,
                                                 const PassingRegisters& Passing, const RenameOrder& Order);
  bool mayRenameRegister(const MachineInstr& MI, unsigned Reg, const PassingRegisters& Passing);
  bool mayBreak(const SUnit& Unit, const SDep& Edge);
  RegisterSet getRenameRegisters(unsigned Reg);
  bool isFreeFor(unsigned Reg, unsigned NewReg);
  std::optional<FreeRegisters> findFreeRegisters(unsigned Group, const RenameOrder& Order);
  // What the breaker knows of the region that it weighs.
  struct Weighing {
    explicit Weighing(BreakerRegionSource Source) : Source(Source) {}

    BreakerRegionSource Source;
    RenameOrder Order;
    // Made when the edges are first asked for of an instruction whose answers the operands do not give.
    std::optional<BreakerRegionGraph> Graph;
    DenseMap<const MachineInstr*, const SUnit*> UnitOf;
    bool HasStarted = false;
  };
  void startWeighing(Weighing& Region, MachineBasicBlock::iterator Begin, MachineBasicBlock::iterator End);
  void buildGraph(Weighing& Region);
  unsigned breakByOperands(MachineInstr& MI, unsigned Place, const PassingRegisters& Passing, Weighing& Region,
                           std::optional<FoundRenaming>& Found);
  unsigned breakByGraph(MachineInstr& MI, const PassingRegisters& Passing, Weighing& Region,
                        std::optional<FoundRenaming>& Found);
  // Renames the group of `Reg` where a register is free for it, with the renaming found before if it is the group's.
  bool breakEdge(unsigned Reg, Weighing& Region, std::optional<FoundRenaming>& Found);
  void rename(const Renaming& Renamed, unsigned AntiDepReg, const Weighing& Region);

  MachineFunction& MF;
  MachineRegisterInfo& MRI;
  const TargetInstrInfo& TII;
  const TargetRegisterInfo& TRI;
  const RegisterClassInfo& Classes;
  // The callee-saved registers that the function does not save, which every block passes on.
  const BitVector Pristine;
  SharedTables& Tables;
  DenseMap<const TargetRegisterClass*, RegisterSet> Allocatable;
  BlockState State;
  UnitsNamedAbove NamedAbove;
  RegionAntiEdges Edges;
  RegisterSet KeptToTheEnd;                        // the registers that the block's start keeps live to its end
  SmallVector<const RegisterTables*, 64> Defined;  // by `keepsEveryName`: the tables of the block's definitions
  // Whether the walk of the block that has started can rename nothing, and so is left out.
  bool KeepsEveryName = false;
};

const RegisterSet& RenamingBreaker::getAllocatable(const TargetRegisterClass* Class) {
  auto [Found, IsNew] = Allocatable.try_emplace(Class);
  if (IsNew) Found->second = RegisterSet::of(TRI.getAllocatableSet(MF, Class));
  return Found->second;
}

// What the successors take in, and the callee-saved registers that the block passes on, keep their names and are live
// to the end of the block, and so is each register that overlaps one of them. The successors take in many of the same
// registers, whose aliases overlap in turn, so each is marked once.
void RenamingBreaker::StartBlock(MachineBasicBlock* Block) {
  RegisterSet& Kept = KeptToTheEnd;
  Kept.clear();
  for (const MachineBasicBlock* Successor : Block->successors()) {
    for (const MachineBasicBlock::RegisterMaskPair& LiveIn : Successor->liveins())
      Kept |= getTables(LiveIn.PhysReg).AliasesWithSelf;
  }
  const bool IsReturnBlock = Block->isReturnBlock();
  for (const MCPhysReg* Saved = MRI.getCalleeSavedRegs(); *Saved; ++Saved) {
    if (IsReturnBlock || Pristine.test(*Saved)) Kept |= getTables(*Saved).AliasesWithSelf;
  }
  // A block that is left out reads nothing of the walk's state, which is then not made.
  KeepsEveryName = keepsEveryName(*Block, Kept);
  if (KeepsEveryName) return;
  const unsigned Size = Block->size();
  State.start(TRI.getNumRegs(), Size);
  State.keepLiveToTheEnd(Kept, Size);
}

// Whether every definition of the block lies within a register that keeps its name and stays live all through the
// walk: one that the block's end keeps, within which lies every definition of the block that overlaps it. Going up,
// each definition then joins the fixed group through that register, and the walk renames nothing:
//
//   r4 = FMUL r2, r3     a run of r0 to r7 is live out of the block,
//   r5 = FADD r4, r1     so both definitions keep their names
bool RenamingBreaker::keepsEveryName(const MachineBasicBlock& Block, RegisterSet Kept) {
  if (Kept.none()) return false;
  // The block's definitions are met once: each ends what it overlaps, and is then weighed against what stays.
  Defined.clear();
  for (const MachineInstr& MI : Block) {
    if (MI.isDebugInstr()) continue;
    for (const MachineOperand& MO : MI.operands()) {
      if (!MO.isReg() || !MO.isDef() || !MO.getReg()) continue;
      const RegisterTables& Own = getTables(MO.getReg());
      Kept.reset(Own.OthersWithSelf);
      Defined.push_back(&Own);
    }
  }
  return all_of(Defined, [&](const RegisterTables* Own) { return Kept.anyCommon(Own->SuperRegisters); });
}

// A register that a tied or implicit operand both reads and writes, with its sub-registers.
RenamingBreaker::PassingRegisters RenamingBreaker::getPassingRegisters(const MachineInstr& MI) {
  PassingRegisters Passing;
  for (unsigned Index = 0; Index < MI.getNumOperands(); ++Index) {
    const MachineOperand& MO = MI.getOperand(Index);
    if (!MO.isReg()) continue;
    if (!(MO.isDef() && MI.isRegTiedToUseOperand(Index)) && !isImplicitDefinitionAndUse(MI, MO)) continue;
    for (MCSubRegIterator Sub(MO.getReg(), &TRI, /*IncludeSelf=*/true); Sub.isValid(); ++Sub) {
      if (!is_contained(Passing, *Sub)) Passing.push_back(*Sub);
    }
  }
  return Passing;
}

// A read of `Reg` at `Position` that ends its value, going up: a register that was not live becomes live there, in a
// group of its own, with its references forgotten, and so do its sub-registers that were not live. A register within a
// live register stays as it is, for the sake of the value of the live one.
void RenamingBreaker::endValueAt(unsigned Reg, unsigned Position) {
  const RegisterTables& Own = getTables(Reg);
  if (State.getLive().anyCommon(Own.SuperRegisters) || State.isLive(Reg)) return;
  auto Begin = [&](unsigned Each) {
    State.setValue(Each, Position, NoPosition);
    State.forgetReferences(Each);
    State.leaveGroup(Each);
  };
  Begin(Reg);
  for (MCPhysReg Sub : Own.SubRegisters) {
    if (!State.isLive(Sub)) Begin(Sub);
  }
}

// A definition ends the value of its register, and any live register that overlaps it joins its group. A dead one
// stands for a read just below it.
void RenamingBreaker::scanDefinitions(MachineInstr& MI, unsigned Position, const PassingRegisters& Passing) {
  // The definitions are found once, and met three times in their order.
  SmallVector<unsigned, 4> Definitions;
  for (unsigned Index = 0; Index < MI.getNumOperands(); ++Index) {
    const MachineOperand& MO = MI.getOperand(Index);
    if (!MO.isReg() || !MO.isDef() || !MO.getReg()) continue;
    Definitions.push_back(Index);
    endValueAt(MO.getReg(), Position + 1);
  }
  const bool KeepsNames = MI.isCall() || MI.hasExtraDefRegAllocReq() || TII.isPredicated(MI) || MI.isInlineAsm();
  for (unsigned Index : Definitions) {
    MachineOperand& MO = MI.getOperand(Index);
    const unsigned Reg = MO.getReg();
    if (KeepsNames) State.fix(Reg);
    const RegisterTables& Own = getTables(Reg);
    // The groups that the live aliases join form the same group in any order, so the aliases are met a word of the
    // live set at a time rather than one by one, which for a run of eight words is over a hundred tests.
    if (State.getLive().anyCommon(Own.Aliases)) {
      unsigned Group = State.getGroup(Reg);
      State.getLive().forEachCommon(Own.Aliases, [&](unsigned Alias) { Group = State.joinGroup(Group, Alias); });
    }
    State.addReference(Reg, {&MO, getClassOf(MI, Index)});
  }
  if (MI.isKill()) return;
  for (unsigned Index : Definitions) {
    const unsigned Reg = MI.getOperand(Index).getReg();
    if (is_contained(Passing, Reg)) continue;
    // A live super-register is only partly defined here: its earlier parts stay in its group.
    State.defineWithin(getTables(Reg), Position);
  }
}

// Each read ends a value going up. The operands of a KILL form one group, so that they are renamed together.
void RenamingBreaker::scanUses(MachineInstr& MI, unsigned Position) {
  const bool KeepsNames = MI.isCall() || MI.hasExtraSrcRegAllocReq() || TII.isPredicated(MI) || MI.isInlineAsm();
  for (unsigned Index = 0; Index < MI.getNumOperands(); ++Index) {
    MachineOperand& MO = MI.getOperand(Index);
    if (!MO.isReg() || !MO.isUse() || !MO.getReg()) continue;
    const unsigned Reg = MO.getReg();
    endValueAt(Reg, Position);
    if (KeepsNames) State.fix(Reg);
    State.addReference(Reg, {&MO, getClassOf(MI, Index)});
  }
  if (!MI.isKill()) return;
  unsigned First = 0;
  for (const MachineOperand& MO : MI.operands()) {
    if (!MO.isReg() || !MO.getReg()) continue;
    if (First)
      State.unionGroups(First, MO.getReg());
    else
      First = MO.getReg();
  }
}

// An instruction that is not scheduled: what is live across it keeps its name, as the extent of its value is no longer
// known, and what the region below defined counts as defined at the instruction.
void RenamingBreaker::Observe(MachineInstr& MI, unsigned Count, unsigned EndIndex) {
  assert(Count < EndIndex && "the observed instruction lies above the region");
  if (KeepsEveryName) return;
  scanDefinitions(MI, Count, getPassingRegisters(MI));
  scanUses(MI, Count);
  State.getLive().forEach([&](unsigned Reg) { State.fix(Reg); });
  // Only a definition set since the last observed instruction lies within the region below it.
  State.getRedefined().forEach([&](unsigned Reg) {
    if (!State.isLive(Reg) && State.getDefinition(Reg) < EndIndex && State.getDefinition(Reg) >= Count)
      State.setDefinition(Reg, Count);
  });
  State.forgetRedefined();
}

// Whether the instruction defines an allocatable register that a renaming may take with its group: without, none of
// its anti-dependences is broken, whatever the graph holds.
bool RenamingBreaker::definesRenamable(const MachineInstr& MI) {
  return any_of(MI.operands(), [&](const MachineOperand& MO) {
    return MO.isReg() && MO.isDef() && MO.getReg() && MRI.isAllocatable(MO.getReg()) &&
           State.getGroup(MO.getReg()) != FixedGroup;
  });
}

// A renaming that a search at an instruction, the region's `Place`-th, found for one of the groups that the
// instruction may rename, before the region is weighed: without one, none of the instruction's anti-dependences is
// broken, whatever the graph holds. An edge that the breaker may break names a register that the instruction defines
// explicitly, which an instruction above it overlaps. A search moves nothing on, so searching before the region is
// weighed leaves every later decision as it was, and the first search of the same group at the instruction, before
// anything is renamed, finds the same.
std::optional<FoundRenaming> RenamingBreaker::searchBeforeGraph(const MachineInstr& MI, unsigned Place,
                                                                const PassingRegisters& Passing,
                                                                const RenameOrder& Order) {
  for (const MachineOperand& MO : MI.operands()) {
    if (!MO.isReg() || !MO.isDef() || MO.isImplicit() || !MO.getReg()) continue;
    const unsigned Reg = MO.getReg();
    if (!MRI.isAllocatable(Reg) || is_contained(Passing, Reg)) continue;
    const unsigned Group = State.getGroup(Reg);
    if (Group == FixedGroup || !NamedAbove.sharesUnit(Reg, Place, TRI)) continue;
    if (std::optional<FreeRegisters> Free = findFreeRegisters(Group, Order)) return FoundRenaming{Group, *Free};
  }
  return std::nullopt;
}

// An anti-dependence is broken only where it alone orders the two instructions, on an allocatable register that the
// instruction defines explicitly and whole. This is what the instruction and the walk tell; the graph tells the rest.
bool RenamingBreaker::mayRenameRegister(const MachineInstr& MI, unsigned Reg, const PassingRegisters& Passing) {
  if (!MRI.isAllocatable(Reg) || is_contained(Passing, Reg)) return false;
  const MachineOperand* Definition = MI.findRegisterDefOperand(Reg);
  if (!Definition || Definition->isImplicit()) return false;
  return State.getGroup(Reg) != FixedGroup;
}

// What the graph tells: the edge alone orders the two, no data edge of the register reaches the unit, and the
// definition begins a value of its own, not define a part of a larger register that lives across it.
bool RenamingBreaker::mayBreak(const SUnit& Unit, const SDep& Edge) {
  const Register Reg = Edge.getReg();
  const SUnit* Above = Edge.getSUnit();
  for (const SDep& Pred : Unit.Preds) {
    bool Orders = Pred.getSUnit() == Above ? Pred.getKind() != SDep::Anti || Pred.getReg() != Reg
                                           : Pred.getKind() == SDep::Data && Pred.getReg() == Reg;
    if (Orders) return false;
  }
  const RegisterTables& Own = getTables(Reg);
  for (const SDep& Succ : Unit.Succs) {
    const SDep::Kind Kind = Succ.getKind();
    if (Kind != SDep::Data && Kind != SDep::Output && Kind != SDep::Anti) continue;
    const unsigned Other = Succ.getReg();
    if (none_of(Own.AliasesAndSelf, [&](const RegisterTables::Alias& Alias) { return Alias.Reg == Other; })) continue;
    if (Other == Reg || TRI.isSubRegister(Reg, Other)) continue;
    return false;
  }
  return true;
}

// The registers that every reference of `Reg` allows.
RegisterSet RenamingBreaker::getRenameRegisters(unsigned Reg) {
  RegisterSet Allowed;
  bool IsFirst = true;
  for (const Reference& Each : State.getReferences(Reg)) {
    if (!Each.Class) continue;
    if (std::exchange(IsFirst, false))
      Allowed |= getAllocatable(Each.Class);
    else
      Allowed &= getAllocatable(Each.Class);
  }
  return Allowed;
}

// `NewReg` and each register that overlaps it hold no value from the definition of `Reg` to its last read, and no
// reference of `Reg` sits in an instruction that names `NewReg` early-clobbered.
bool RenamingBreaker::isFreeFor(unsigned Reg, unsigned NewReg) {
  const RegisterTables& New = getTables(NewReg);
  if (State.getLive().anyCommon(New.AliasesWithSelf)) return false;
  for (const RegisterTables::Alias& Alias : New.AliasesAndSelf) {
    if (State.getLastRead(Reg) > State.getDefinition(Alias.Reg)) return false;
  }
  for (const Reference& Each : State.getReferences(Reg)) {
    const MachineInstr& User = *Each.Operand->getParent();
    int Index = User.findRegisterDefOperandIdx(NewReg, /*isDead=*/false, /*Overlap=*/true, &TRI);
    if (Index != -1 && User.getOperand(Index).isEarlyClobber()) return false;
  }
  for (const Reference& Each : State.getReferences(Reg)) {
    if (!Each.Operand->isDef() || !Each.Operand->isEarlyClobber()) continue;
    if (Each.Operand->getParent()->readsRegister(NewReg, &TRI)) return false;
  }
  return true;
}

// The group is renamed through its widest register, to the next register of that register's class, in the class's
// allocation order, going down from where the last renaming of the class stopped, round to the start, whose
// corresponding registers are free and allowed for every register of the group.
std::optional<FreeRegisters> RenamingBreaker::findFreeRegisters(unsigned Group, const RenameOrder& Order) {
  const SmallVector<unsigned, 8> Registers = State.getGroupRegisters(Group);
  if (Registers.empty()) return std::nullopt;
  unsigned SuperReg = 0;
  for (unsigned Reg : Registers) {
    if (!SuperReg || TRI.isSuperRegister(SuperReg, Reg)) SuperReg = Reg;
  }
  SmallVector<RegisterSet, 8> Allowed;  // by position in `Registers`
  for (unsigned Reg : Registers) Allowed.push_back(getRenameRegisters(Reg));
  for (unsigned Reg : Registers) {
    if (Reg != SuperReg && !TRI.isSubRegister(SuperReg, Reg)) return std::nullopt;
  }

  const TargetRegisterClass* SuperClass = TRI.getMinimalPhysRegClass(SuperReg, MVT::Other);
  ArrayRef<MCPhysReg> Candidates = Classes.getOrder(SuperClass);
  if (Candidates.empty()) return std::nullopt;
  const auto Stopped = Order.find(SuperClass);
  const unsigned Start = Stopped == Order.end() ? Candidates.size() : Stopped->second;
  const unsigned Stop = Start == Candidates.size() ? 0 : Start;
  unsigned Next = Start;
  do {
    if (Next == 0) Next = Candidates.size();
    --Next;
    const unsigned NewSuperReg = Candidates[Next];
    if (!MRI.isAllocatable(NewSuperReg) || NewSuperReg == SuperReg) continue;
    Renaming Renamed;
    bool Fits = true;
    for (auto [Reg, AllowedForReg] : zip(Registers, Allowed)) {
      unsigned NewReg = NewSuperReg;
      if (Reg != SuperReg) {
        unsigned Index = TRI.getSubRegIndex(SuperReg, Reg);
        NewReg = Index ? TRI.getSubReg(NewSuperReg, Index).id() : 0;
      }
      if (!AllowedForReg.test(NewReg) || !isFreeFor(Reg, NewReg)) {
        Fits = false;
        break;
      }
      Renamed.emplace_back(Reg, NewReg);
    }
    if (!Fits) continue;
    return FreeRegisters{std::move(Renamed), SuperClass, Next};
  } while (Next != Stop);
  return std::nullopt;
}

// The references move to their new registers, with the debug values of their instructions. What the walk knew of the
// registers is then no longer true: both keep their names, the new register takes the extent of the old, and the old
// one counts as dead.
void RenamingBreaker::rename(const Renaming& Renamed, unsigned AntiDepReg, const Weighing& Region) {
  for (auto [Reg, NewReg] : Renamed) {
    for (const Reference& Each : State.getReferences(Reg)) {
      Each.Operand->setReg(NewReg);
      MachineInstr* Parent = Each.Operand->getParent();
      if (Region.Graph && Region.UnitOf.lookup(Parent))
        UpdateDbgValues(Region.Graph->DbgValues, Parent, AntiDepReg, NewReg);
    }
    State.fix(NewReg);
    State.forgetReferences(NewReg);
    State.setValue(NewReg, State.getLastRead(Reg), State.getDefinition(Reg));
    State.fix(Reg);
    State.forgetReferences(Reg);
    State.setValue(Reg, NoPosition, State.getLastRead(Reg));
  }
}

// The registers are kept, and the region's operands taken, at the first instruction that may be renamed and whose
// definitions have registers to go to; nothing was renamed before it. A region whose graph only the framework builds
// is weighed by its graph from there, and any other from the instruction whose edges its operands do not tell.
void RenamingBreaker::startWeighing(Weighing& Region, MachineBasicBlock::iterator Begin,
                                    MachineBasicBlock::iterator End) {
  Region.HasStarted = true;
  Region.Source.KeepRegisters();
  if (!Edges.start(*Begin->getParent(), Begin, End)) buildGraph(Region);
}

void RenamingBreaker::buildGraph(Weighing& Region) {
  Region.Graph.emplace(Region.Source.BuildGraph());
  for (const SUnit& Unit : Region.Graph->Units) Region.UnitOf.try_emplace(Unit.getInstr(), &Unit);
}

bool RenamingBreaker::breakEdge(unsigned Reg, Weighing& Region, std::optional<FoundRenaming>& Found) {
  const unsigned Group = State.getGroup(Reg);
  std::optional<FreeRegisters> Free =
      Found && Found->Group == Group ? std::optional(std::move(Found->Free)) : findFreeRegisters(Group, Region.Order);
  Found.reset();
  if (!Free) return false;
  Region.Order[Free->Class] = Free->Position;
  rename(Free->Renamed, Reg, Region);
  return true;
}

// The answers of the operands are found, before anything is renamed, for the edges of the registers that may be
// renamed as the instruction is reached: a renaming leaves the graph as it was, and takes a register out of the groups
// that may be renamed, never into them.
unsigned RenamingBreaker::breakByOperands(MachineInstr& MI, unsigned Place, const PassingRegisters& Passing,
                                          Weighing& Region, std::optional<FoundRenaming>& Found) {
  SmallVector<unsigned, 4> Registers;
  for (const MachineOperand& MO : MI.operands()) {
    if (MO.isReg() && MO.isDef() && MO.getReg() && !is_contained(Registers, MO.getReg()) &&
        mayRenameRegister(MI, MO.getReg(), Passing))
      Registers.push_back(MO.getReg());
  }
  if (Registers.empty()) return 0;
  std::optional<SmallVector<AntiEdge, 4>> Breakable = Edges.getBreakableEdges(Place, Registers);
  SmallVector<bool, 4> MayBreak;
  bool Known = Breakable.has_value();
  for (unsigned Index = 0; Known && Index < Breakable->size(); ++Index) {
    const std::optional<bool> Answer = Edges.mayBreak(Place, (*Breakable)[Index]);
    Known = Answer.has_value();
    MayBreak.push_back(Answer.value_or(false));
  }
  if (!Known) {
    buildGraph(Region);
    return breakByGraph(MI, Passing, Region, Found);
  }
  unsigned Broken = 0;
  for (auto [Edge, Breaks] : zip(*Breakable, MayBreak)) {
    if (Breaks && mayRenameRegister(MI, Edge.Reg, Passing)) Broken += breakEdge(Edge.Reg, Region, Found);
  }
  return Broken;
}

unsigned RenamingBreaker::breakByGraph(MachineInstr& MI, const PassingRegisters& Passing, Weighing& Region,
                                       std::optional<FoundRenaming>& Found) {
  const SUnit* Unit = Region.UnitOf.lookup(&MI);
  if (!Unit) return 0;
  unsigned Broken = 0;
  for (const SDep* Edge : getBreakableEdges(*Unit)) {
    if (mayRenameRegister(MI, Edge->getReg(), Passing) && mayBreak(*Unit, *Edge))
      Broken += breakEdge(Edge->getReg(), Region, Found);
  }
  return Broken;
}

unsigned RenamingBreaker::breakRegion(MachineBasicBlock::iterator Begin, MachineBasicBlock::iterator End,
                                      unsigned EndIndex, BreakerRegionSource Source) {
  if (KeepsEveryName) return 0;
  Weighing Region(Source);
  unsigned Broken = 0;
  unsigned Position = EndIndex - 1;
  NamedAbove.startRegion(Begin, End);
  unsigned Place = std::distance(Begin, End);
  for (MachineBasicBlock::iterator I = End; I != Begin; --Position) {
    MachineInstr& MI = *--I;
    --Place;
    if (MI.isDebugInstr()) continue;
    const PassingRegisters Passing = getPassingRegisters(MI);
    scanDefinitions(MI, Position, Passing);
    std::optional<FoundRenaming> Found;
    if (!MI.isKill() && definesRenamable(MI) &&
        (Region.HasStarted || (Found = searchBeforeGraph(MI, Place, Passing, Region.Order)))) {
      if (!Region.HasStarted) startWeighing(Region, Begin, End);
      Broken +=
          Region.Graph ? breakByGraph(MI, Passing, Region, Found) : breakByOperands(MI, Place, Passing, Region, Found);
    }
    scanUses(MI, Position);
  }
  return Broken;
}

}  // namespace

std::unique_ptr<RegionBreaker> createRenamingBreaker(MachineFunction& MF, const RegisterClassInfo& Classes) {
  return std::make_unique<RenamingBreaker>(MF, Classes);
}

}  // namespace llvm::Vestrel
