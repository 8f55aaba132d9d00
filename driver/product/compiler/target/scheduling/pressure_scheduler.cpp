// The pre-allocation schedulers for register pressure, over instruction graphs and over group graphs: the change in
// live registers, by weight, that placing each node would make, and the order that keeps the pressure lowest.

#include "compiler/target/scheduling/pressure_scheduler.h"

#include <llvm/ADT/DenseMap.h>
#include <llvm/Support/ErrorHandling.h>

#include <limits>

#include "compiler/target/machine/register_info.h"

namespace llvm::Vestrel {
namespace {

constexpr unsigned MaxGroupMembers = 16;
constexpr unsigned MaxPairLanes = 6;  // that flow into a pair of groups, and that flow out of it
constexpr unsigned RegistersSearchedInPlace = 16;

const VestrelRegEdge& asRegEdge(const VestrelGraphEdge& Edge) { return static_cast<const VestrelRegEdge&>(Edge); }
VestrelGroupEdge& asGroupEdge(VestrelGraphEdge& Edge) { return static_cast<VestrelGroupEdge&>(Edge); }
VestrelGroupNode& asGroup(VestrelGraphNode& Node) { return static_cast<VestrelGroupNode&>(Node); }

unsigned getOppositeDirection(unsigned Direction) { return Direction == 1 ? 0 : Direction == 2 ? 2 : 1; }

}  // namespace

bool isWeightedPhysReg(MCRegister Reg) { return (Reg >= R0 && Reg <= R63) || Reg == RN || Reg == RN1; }

namespace {

// A register's weight as the scheduler counts it.
unsigned weighRegister(const VestrelRegLaneSet& Layout, Register Reg) {
  return Reg.isVirtual() ? Layout.getWords(Reg) : isWeightedPhysReg(Reg.asMCReg());
}

SmallVector<Register, 16> collectNodeRegisters(const VestrelRegLaneSet& Layout, const VestrelGraphNode& Node,
                                               EdgeMode Mode) {
  SmallVector<Register, 16> Registers;
  // The lanes of a register come one after another on an edge, and an instruction names a few registers: a short
  // list is searched, and a set, made only then, takes over for a long one, such as the region's entry and exit have.
  std::optional<SmallDenseSet<Register, 16>> Seen;
  auto isNew = [&](Register Reg) {
    if (!Registers.empty() && Registers.back() == Reg) return false;
    if (Registers.size() < RegistersSearchedInPlace) return !is_contained(Registers, Reg);
    if (!Seen) Seen.emplace(Registers.begin(), Registers.end());
    return Seen->insert(Reg).second;
  };
  for (const VestrelGraphEdge* Edge : edgesOf(Node, Mode)) {
    for (unsigned Lane : asRegEdge(*Edge).getLanes()) {
      Register Reg = Layout.getRegOfLane(Lane);
      if (isNew(Reg)) Registers.push_back(Reg);
    }
  }
  return Registers;
}

}  // namespace

unsigned weighRegisters(const VestrelRegLaneSet& Lanes) {
  unsigned Weight = 0;
  SmallDenseSet<Register, 16> Seen;
  for (LaneRange Entry : Lanes.entries()) {
    Register Reg = Lanes.getRegOfLane(Entry.Begin);
    if (!Seen.insert(Reg).second) continue;
    Weight += weighRegister(Lanes, Reg);
  }
  return Weight;
}

// Why the bound holds. The scheduler walks the region's graph upwards from the exit to the entry and commits one node
// at a time. A commit first ends each register that the node defines, where the node is the last of that register's
// definitions to be committed (every definition of a physical register ends it), then makes live each register that
// the node reads; `Current` moves by the weights of the registers whose liveness changes, and the peak is the
// highest `Current` after any commit. The registers that a node defines and reads are those of the lanes on its edges
// out and in.
//
// 1. A register that a node D defines is live when D ends it, if nothing else ended it since it was read: the
//    targets of D's edges read it and were committed before D, which they follow in the graph. Only the last of its
//    definitions ends a virtual register, so while `Current` counts them it is the weight of the live registers. A
//    physical register could be ended twice, by two nodes whose edges carry it, and take its weight away twice. The
//    edges out of an instruction carry lanes of its own definitions, and of what their targets read only where the
//    instruction has no explicit definition and its graph edge comes from a pending read of one of its lanes, or
//    where a dependence names a register that a definition of it overlaps. So where each register of the budget that
//    the region names is a single unit, each such unit is defined by one instruction at most, and no instruction
//    without explicit definitions defines a lane that is read or live below it, only that instruction and the entry,
//    which is committed last, carry the unit out and end it. There `Current` is, after every commit but the entry's,
//    at least the weight of the live registers.
// 2. The exit is committed first and reads each register with a lane live after the region, from its definition in
//    the region or from the entry: the peak is at least their weight.
// 3. The graph builder carries from the entry every lane read in the region with no definition above the read, and
//    every lane live after the region that the region does not define. Walking the instructions upwards, a set that
//    starts from the lanes live after the region, loses each lane that an instruction defines and gains each that it
//    reads, holds these lanes at the top. The entry is one of the definitions of each register of its lanes, and is
//    committed last: by step 1, where its condition holds, each of their virtual registers is live after every other
//    node has been committed, and the peak is at least their weight.
//
// The walk mirrors the graph builder's over the same instructions, the region's scheduling units. A lane past the
// live set's universe is set and reset as the builder's pending reads take it, and weighs as its register.
namespace {

// Walks a region upwards from the lanes live after it, an instruction at a time, while step 1's condition holds.
class UpwardWalk {
 public:
  explicit UpwardWalk(const VestrelRegLaneSet& LiveAfter) : Lanes(LiveAfter) {}

  // Whether `MI` keeps to the condition; where it does, the lanes become those live above it.
  bool stepUp(const MachineInstr& MI);
  // The lanes live above the instructions walked.
  const VestrelRegLaneSet& lanes() const { return Lanes; }

 private:
  // Whether a physical register's units are a single one, or none of them is of the budget.
  bool isSingleOrUnweighted(LaneRange Range) const {
    return Range.End - Range.Begin == 1 || none_of(seq(Range.Begin, Range.End), [&](unsigned Lane) {
             return isWeightedPhysReg(Lanes.getRegOfLane(Lane).asMCReg());
           });
  }
  // Whether the unit of a physical register is of the budget.
  bool isWeightedUnit(LaneRange Range) const {
    return Range.End - Range.Begin == 1 && isWeightedPhysReg(Lanes.getRegOfLane(Range.Begin).asMCReg());
  }
  // Lanes past the universe too, which the graph's pending reads hold as well.
  bool anyBit(LaneRange Range) const {
    return any_of(seq(Range.Begin, Range.End), [&](unsigned Lane) { return Lanes.bits().test(Lane); });
  }

  VestrelRegLaneSet Lanes;
  SmallDenseSet<unsigned, 8> DefinedBelow;  // units of the budget, by the instructions walked
};

bool UpwardWalk::stepUp(const MachineInstr& MI) {
  SmallVector<unsigned, 4> DefinedHere;
  for (const MachineOperand& Operand : MI.operands()) {
    if (!Operand.isReg() || !Operand.isDef() || !Operand.getReg()) continue;
    LaneRange Range = Lanes.getRange(Operand);
    if (!MI.getNumExplicitDefs() && anyBit(Range)) return false;
    if (Operand.getReg().isPhysical()) {
      if (!isSingleOrUnweighted(Range)) return false;
      if (isWeightedUnit(Range) && !is_contained(DefinedHere, Range.Begin)) {
        if (!DefinedBelow.insert(Range.Begin).second) return false;
        DefinedHere.push_back(Range.Begin);
      }
    }
    Lanes.reset(Range);
  }
  for (const MachineOperand& Operand : readOperands(MI)) {
    LaneRange Range = Lanes.getRange(Operand);
    if (Operand.getReg().isPhysical() && !isSingleOrUnweighted(Range)) return false;
    Lanes.set(Range);
  }
  return true;
}

}  // namespace

unsigned boundRegionPeak(const VestrelRegLaneSet& LiveAfter, MachineBasicBlock::const_iterator Begin,
                         MachineBasicBlock::const_iterator End, unsigned Enough) {
  unsigned Bound = weighRegisters(LiveAfter);
  if (Bound >= Enough) return Bound;
  UpwardWalk Walk(LiveAfter);
  for (const MachineInstr& MI : reverse(make_range(Begin, End))) {
    if (!MI.isDebugOrPseudoInstr() && !Walk.stepUp(MI)) return Bound;
  }
  unsigned LiveInto = 0;
  for (auto [Reg, Words] : Walk.lanes().virtualRegs()) LiveInto += LiveAfter.getWords(Reg);
  return std::max(Bound, LiveInto);
}

// Why the bound of a graph holds. A commit adds a register's weight to `Current` where the node reads it and none of
// its lanes is live, or where the node also ends it, and takes the weight away where the node ends it. The scheduler
// commits the nodes in an order of the graph, from the exit, committed first, to the entry, committed last. For a
// virtual register, the nodes whose edges out carry it are its definitions: only the last of them to be committed ends
// it, once, and the targets of its edges read it before that. Where no physical register of the budget is carried out
// of two nodes other than the entry, each is ended before the entry only by its one definition, and its readers below
// that definition read it first. So from the commit of a register's first reader to the commit that
// ends it, the register has added its weight to `Current` once more than it took it away, no register has taken away
// more than it added, and `Current` is at least the weight of the registers in that span. In every order:
//
// - after the exit's commit, what it reads is in its span, whatever the graph;
// - after the commit of an instruction, a register is in its span where the instruction or a node below it reads it,
//   and, for a virtual register, a definition lies above the instruction, or, for a physical one, each definition
//   but the entry does; what the instruction reads always is;
// - after the commit before an instruction's, likewise where a node below it reads the register and a definition
//   lies above it or is the instruction itself;
// - after the commit of the last instruction, each virtual register that the entry defines is.
//
// "Below" and "above" are the graph's descendants and ancestors. Where the graph is too large to find them all at a
// cost that the bound saves, it takes only the exit as below each instruction and the entry as above it, beside what
// the instruction itself reads and defines.
namespace {

// A node a bit.
constexpr unsigned NodesPerWord = std::numeric_limits<uint64_t>::digits;

// Sets of nodes by id, of one size, in rows of words of `NodesPerWord` nodes.
class NodeSets {
 public:
  NodeSets(unsigned Count, unsigned Size) : Words(divideCeil(Size, NodesPerWord)), Bits(size_t(Count) * Words) {}

  MutableArrayRef<uint64_t> operator[](unsigned Index) { return {&Bits[size_t(Index) * Words], Words}; }
  unsigned getWords() const { return Words; }

 private:
  unsigned Words;
  std::vector<uint64_t> Bits;
};

uint64_t getBitInWord(unsigned Id) { return uint64_t(1) << (Id % NodesPerWord); }
void setBit(MutableArrayRef<uint64_t> Set, unsigned Id) { Set[Id / NodesPerWord] |= getBitInWord(Id); }
// Adds the members of `From`, a set of the same size, to `Into`.
void unite(MutableArrayRef<uint64_t> Into, ArrayRef<uint64_t> From) {
  for (unsigned Word = 0; Word < Into.size(); ++Word) Into[Word] |= From[Word];
}

class GraphPeakBound {
 public:
  GraphPeakBound(const VestrelInstrGraph& Graph, const VestrelRegLaneSet& Layout)
      : Graph(Graph), Layout(Layout), Entry(Graph.getEntry()->getId()), Exit(Graph.getExit()->getId()) {}

  unsigned compute(unsigned MaxClosureNodes);

 private:
  struct RegisterUse {
    Register Reg;
    unsigned Weight;
    SmallVector<unsigned, 4> Readers, Definitions;  // node ids
  };

  void collectRegisters();
  bool isDefinedOnceBeforeTheEntry() const;
  // The bound node by node over the graph's descendants and ancestors, or without them.
  unsigned boundByClosure();
  unsigned boundBesideThrough() const;

  const VestrelInstrGraph& Graph;
  const VestrelRegLaneSet& Layout;
  unsigned Entry, Exit;
  std::vector<RegisterUse> Uses;
};

void GraphPeakBound::collectRegisters() {
  // An instruction names a few registers, most of them once defined and once or twice read.
  DenseMap<Register, unsigned> IndexOf(Graph.nodes().size() * 2);
  Uses.reserve(Graph.nodes().size() * 2);
  auto useOf = [&](Register Reg) -> RegisterUse& {
    auto [Place, New] = IndexOf.try_emplace(Reg, Uses.size());
    if (New) Uses.push_back({Reg, weighRegister(Layout, Reg), {}, {}});
    return Uses[Place->second];
  };
  for (const VestrelGraphNode* Node : Graph.nodes()) {
    if (!Node) continue;
    for (Register Reg : collectNodeRegisters(Layout, *Node, EdgeIn)) useOf(Reg).Readers.push_back(Node->getId());
    for (Register Reg : collectNodeRegisters(Layout, *Node, EdgeOut)) useOf(Reg).Definitions.push_back(Node->getId());
  }
}

bool GraphPeakBound::isDefinedOnceBeforeTheEntry() const {
  return all_of(Uses, [&](const RegisterUse& Use) {
    return !Use.Reg.isPhysical() || !Use.Weight ||
           count_if(Use.Definitions, [&](unsigned Id) { return Id != Entry; }) < 2;
  });
}

unsigned GraphPeakBound::boundByClosure() {
  const unsigned Size = Graph.nodes().size();
  // The nodes in an order of the graph, the entry's first: each node's descendants are found from its successors'
  // in the reverse order, its ancestors from its predecessors' in the order.
  std::vector<unsigned> Order, Unplaced(Size);
  for (const VestrelGraphNode* Node : Graph.nodes()) {
    if (!Node) continue;
    for (const VestrelGraphEdge* Edge : edgesOf(*Node, EdgeOut)) ++Unplaced[Edge->getTarget().getId()];
  }
  Order.push_back(Entry);
  for (unsigned Next = 0; Next < Order.size(); ++Next) {
    for (const VestrelGraphEdge* Edge : edgesOf(*Graph.nodes()[Order[Next]], EdgeOut)) {
      if (!--Unplaced[Edge->getTarget().getId()]) Order.push_back(Edge->getTarget().getId());
    }
  }
  NodeSets Below(Size, Size), Above(Size, Size);
  for (unsigned Id : reverse(Order)) {
    for (const VestrelGraphEdge* Edge : edgesOf(*Graph.nodes()[Id], EdgeOut)) {
      unsigned Target = Edge->getTarget().getId();
      setBit(Below[Id], Target);
      unite(Below[Id], Below[Target]);
    }
  }
  for (unsigned Id : Order) {
    for (const VestrelGraphEdge* Edge : edgesOf(*Graph.nodes()[Id], EdgeIn)) {
      unsigned Source = Edge->getSource().getId();
      setBit(Above[Id], Source);
      unite(Above[Id], Above[Source]);
    }
  }

  // For each register, the instructions around which it is in its span, after their commit and before it.
  std::vector<unsigned> AfterWeight(Size), BeforeWeight(Size);
  NodeSets Spans(4, Size);
  MutableArrayRef<uint64_t> AboveReader = Spans[0], ReadAt = Spans[1], DefinedAbove = Spans[2], DefinedAt = Spans[3];
  for (const RegisterUse& Use : Uses) {
    if (!Use.Weight) continue;
    std::fill(AboveReader.begin(), AboveReader.end(), 0);
    std::fill(ReadAt.begin(), ReadAt.end(), 0);
    for (unsigned Reader : Use.Readers) {
      setBit(ReadAt, Reader);
      unite(AboveReader, Above[Reader]);
    }
    // A virtual register is held by any definition above; a physical one by each but the entry.
    const bool Virtual = Use.Reg.isVirtual();
    std::fill(DefinedAbove.begin(), DefinedAbove.end(), Virtual ? 0 : ~uint64_t(0));
    std::fill(DefinedAt.begin(), DefinedAt.end(), Virtual ? 0 : ~uint64_t(0));
    for (unsigned Definition : Use.Definitions) {
      if (!Virtual && Definition == Entry) continue;
      for (unsigned Word = 0; Word < Spans.getWords(); ++Word) {
        uint64_t Here = Definition / NodesPerWord == Word ? getBitInWord(Definition) : 0;
        if (Virtual) {
          DefinedAbove[Word] |= Below[Definition][Word];
          DefinedAt[Word] |= Below[Definition][Word] | Here;
        } else {
          DefinedAbove[Word] &= Below[Definition][Word];
          DefinedAt[Word] &= Below[Definition][Word] | Here;
        }
      }
    }
    for (unsigned Word = 0; Word < Spans.getWords(); ++Word) {
      uint64_t After = (AboveReader[Word] | ReadAt[Word]) & DefinedAbove[Word];
      if (!Virtual) After |= ReadAt[Word];
      uint64_t Before = AboveReader[Word] & DefinedAt[Word];
      for (; After; After &= After - 1) AfterWeight[Word * NodesPerWord + countTrailingZeros(After)] += Use.Weight;
      for (; Before; Before &= Before - 1) BeforeWeight[Word * NodesPerWord + countTrailingZeros(Before)] += Use.Weight;
    }
  }
  unsigned Bound = 0;
  for (unsigned Id : Order) {
    if (Id != Entry && Id != Exit) Bound = std::max({Bound, AfterWeight[Id], BeforeWeight[Id]});
  }
  return Bound;
}

unsigned GraphPeakBound::boundBesideThrough() const {
  // What the exit reads and the entry defines is live around every instruction.
  unsigned Through = 0;
  std::vector<unsigned> AfterWeight(Graph.nodes().size()), BeforeWeight(Graph.nodes().size());
  for (const RegisterUse& Use : Uses) {
    if (Use.Reg.isVirtual() && is_contained(Use.Readers, Exit) && is_contained(Use.Definitions, Entry)) {
      Through += Use.Weight;
      continue;
    }
    for (unsigned Reader : Use.Readers) AfterWeight[Reader] += Use.Weight;
    for (unsigned Definition : Use.Definitions) BeforeWeight[Definition] += Use.Weight;
  }
  unsigned Bound = 0;
  for (const VestrelGraphNode* Node : Graph.nodes()) {
    if (!Node || Node->getId() == Entry || Node->getId() == Exit) continue;
    Bound = std::max({Bound, AfterWeight[Node->getId()], BeforeWeight[Node->getId()]});
  }
  return Through + Bound;
}

unsigned GraphPeakBound::compute(unsigned MaxClosureNodes) {
  collectRegisters();
  unsigned AfterExit = 0, LiveIn = 0;
  for (const RegisterUse& Use : Uses) {
    if (is_contained(Use.Readers, Exit)) AfterExit += Use.Weight;
    if (Use.Reg.isVirtual() && is_contained(Use.Definitions, Entry)) LiveIn += Use.Weight;
  }
  if (!isDefinedOnceBeforeTheEntry()) return AfterExit;
  unsigned ByNode = Graph.nodes().size() <= MaxClosureNodes ? boundByClosure() : boundBesideThrough();
  return std::max({AfterExit, LiveIn, ByNode});
}

}  // namespace

unsigned boundGraphPeak(const VestrelInstrGraph& Graph, const VestrelRegLaneSet& Layout, unsigned MaxClosureNodes) {
  if (!Graph.getEntry() || !Graph.getExit()) return 0;
  return GraphPeakBound(Graph, Layout).compute(MaxClosureNodes);
}

VestrelPressureScheduler::VestrelPressureScheduler(VestrelGraphRunner& Runner)
    : Runner(Runner), Live(*Runner.getDAG().TRI, Runner.getDAG().MRI) {}

void VestrelPressureScheduler::init(VestrelRootedGraph& NewGraph, unsigned NewDirection) {
  Ready.clear();
  VestrelGraphWalker::reset();
  VestrelTopoWalker::init(NewGraph, NewDirection);
  unsigned Size = Graph->nodes().size();
  ReadySet.clear();
  ReadySet.resize(Size);
  NearSet.clear();
  NearSet.resize(Size);
  NearBy.clear();
  NearBy.resize(Size);
  Depth.assign(Size, 0);
  DefinitionCount.clear();
  UnreadyAround.assign(Size, 0);
  Defined.assign(Size, {});
  Read.assign(Size, {});

  VestrelCriticalPathWalker Path(Depth);
  Path.init(*Graph, getOppositeDirection(Runner.getGraph().Direction));
  Path.runAll();

  EdgeMode Finished = getFinishedMode(Direction);
  for (VestrelGraphNode* Node : Graph->nodes()) {
    if (!Node) continue;
    Defined[Node->getId()] = collectRegisters(*Node, EdgeOut);
    Read[Node->getId()] = collectRegisters(*Node, EdgeIn);
    for (Register Reg : getRegisters(*Node, EdgeOut)) {
      if (Reg.isVirtual()) ++DefinitionCount[Reg.virtRegIndex()];
    }
    UnreadyAround[Node->getId()] = std::distance(edgesOf(*Node, Finished).begin(), edgesOf(*Node, Finished).end());
  }
}

VestrelPressureScheduler::RegisterList VestrelPressureScheduler::collectRegisters(const VestrelGraphNode& Node,
                                                                                  EdgeMode Mode) const {
  return collectNodeRegisters(Live, Node, Mode);
}

unsigned VestrelPressureScheduler::getRegWeight(Register Reg) const { return weighRegister(Live, Reg); }

int VestrelPressureScheduler::computeDelta(const VestrelGraphNode& Node) const {
  int Delta = 0;
  // The registers of a node are distinct, and few but at the region's entry and exit, which have no definitions or
  // no reads: a list serves.
  SmallVector<Register, 8> Dying;
  for (Register Reg : getRegisters(Node, EdgeOut)) {
    if (Reg.isVirtual() && DefinitionCount.lookup(Reg.virtRegIndex()) != 1) continue;
    Dying.push_back(Reg);
    Delta -= getRegWeight(Reg);
  }
  for (Register Reg : getRegisters(Node, EdgeIn)) {
    if (!anyLive(getLanes(Reg)) || is_contained(Dying, Reg)) Delta += getRegWeight(Reg);
  }
  return Delta;
}

// A neighbour, across an edge in the finished mode, all of whose own neighbours that way are ready, is near.
void VestrelPressureScheduler::push(VestrelGraphNode& Node) {
  Ready.push_back(&Node);
  EdgeMode Mode = getFinishedMode(Direction);
  if (!ReadySet.test(Node.getId())) {
    ReadySet.set(Node.getId());
    for (VestrelGraphEdge* Edge : Node.edges()) {
      // The end that counts `Node` as the other end of the edge: the source when `Node` is the target.
      VestrelGraphNode& Counter = getOtherNode(*Edge, Node);
      bool Counts = Mode == EdgeBoth || &(Mode == EdgeOut ? Edge->getSource() : Edge->getTarget()) == &Counter;
      if (Counts) --UnreadyAround[Counter.getId()];
    }
  }
  for (VestrelGraphEdge* Edge : edgesOf(Node, Mode)) {
    VestrelGraphNode& Neighbour = getOtherNode(*Edge, Node);
    if (!UnreadyAround[Neighbour.getId()]) setNear(Neighbour);
  }
}

void VestrelPressureScheduler::setNear(VestrelGraphNode& Node) {
  if (NearSet.test(Node.getId())) return;
  NearSet.set(Node.getId());
  EdgeMode Mode = getWalkMode();
  for (VestrelGraphEdge* Edge : Node.edges()) {
    VestrelGraphNode& Other = getOtherNode(*Edge, Node);
    if (Mode == EdgeBoth || &(Mode == EdgeOut ? Edge->getSource() : Edge->getTarget()) == &Other)
      NearBy.set(Other.getId());
  }
}

bool VestrelPressureScheduler::anyLive(LaneRange Range) const {
  for (unsigned Lane = Range.Begin; Lane < Range.End && Lane < Live.getUniverseSize(); ++Lane) {
    if (LiveLanes.contains(Lane)) return true;
  }
  return false;
}

void VestrelPressureScheduler::setLive(LaneRange Range) {
  for (unsigned Lane = Range.Begin; Lane < Range.End; ++Lane) LiveLanes.insert(Lane);
}

void VestrelPressureScheduler::resetLive(LaneRange Range) {
  for (unsigned Lane = Range.Begin; Lane < Range.End; ++Lane) LiveLanes.erase(Lane);
}

bool VestrelPressureScheduler::compare(Candidate& Best, Candidate& Trial) {
  for (Candidate* Each : {&Best, &Trial}) {
    if (!Each->Delta) Each->Delta = computeDelta(*Each->Node);
    if (!Each->Near) Each->Near = isNear(*Each->Node);
  }
  bool Upwards = Runner.getGraph().Direction != 0;
  bool BestSpecial = isSpecialGroup(*Best.Node), TrialSpecial = isSpecialGroup(*Trial.Node);
  if (BestSpecial != TrialSpecial) return Upwards ? !TrialSpecial : TrialSpecial;
  if (*Best.Delta > 0) {
    if (*Trial.Delta <= 0) return true;
    if (*Best.Near != *Trial.Near) return *Trial.Near;
  }
  if (*Best.Delta != *Trial.Delta) return *Trial.Delta < *Best.Delta;
  for (Candidate* Each : {&Best, &Trial}) {
    if (!Each->Depth) Each->Depth = Depth[Each->Node->getId()];
  }
  if (*Best.Depth != *Trial.Depth) return *Trial.Depth > *Best.Depth;
  return Upwards ? Trial.Node->getId() > Best.Node->getId() : Trial.Node->getId() < Best.Node->getId();
}

void VestrelPressureScheduler::commit(Candidate& Chosen) {
  if (!Chosen.Delta) Chosen.Delta = computeDelta(*Chosen.Node);
  Current += *Chosen.Delta;
  Peak = std::max(Peak, Current);
  for (Register Reg : getRegisters(*Chosen.Node, EdgeOut)) {
    if (Reg.isVirtual()) {
      auto Count = DefinitionCount.find(Reg.virtRegIndex());
      if (Count != DefinitionCount.end() && --Count->second) continue;
      if (Count != DefinitionCount.end()) DefinitionCount.erase(Count);
    }
    resetLive(getLanes(Reg));
  }
  for (Register Reg : getRegisters(*Chosen.Node, EdgeIn)) setLive(getLanes(Reg));
}

void VestrelPressureScheduler::removeFromReady(unsigned Place) {
  Ready[Place] = Ready.back();
  Ready.pop_back();
}

VestrelGraphNode& VestrelPressureScheduler::pop() {
  Candidate Best = makeCandidate(0);
  for (unsigned Place = 1; Place < Ready.size(); ++Place) {
    Candidate Trial = makeCandidate(Place);
    if (compare(Best, Trial)) Best = Trial;
  }
  commit(Best);
  removeFromReady(Best.Place);
  return *Best.Node;
}

std::vector<SUnit*> VestrelPressureScheduler::result() const {
  std::vector<SUnit*> Units;
  for (const VestrelGraphNode* Node : VisitOrder) {
    if (Node->getKind() != NodeKind::Instruction) report_fatal_error("a group node in the order of instructions");
    if (SUnit* Unit = static_cast<const VestrelInstrNode*>(Node)->getUnit()) Units.push_back(Unit);
  }
  return Units;
}

void VestrelGroupScheduler::reset() {
  GroupOrder.clear();
  Groups.reset();
  CurrentMembers.clear();
  CurrentGroup = -1;
  Ready.clear();
  VestrelGraphWalker::reset();
}

void VestrelGroupScheduler::init(VestrelRootedGraph& NewGraph, unsigned NewDirection) {
  reset();
  VestrelPressureScheduler::init(NewGraph, NewDirection);
  computeGroupOrder(*this);
}

VestrelGraphNode& VestrelGroupScheduler::pop() {
  while (CurrentMembers.empty() && CurrentGroup + 1 < int(GroupOrder.size())) {
    for (VestrelGraphNode* Member : asGroup(*GroupOrder[++CurrentGroup]).members()) insertNode(CurrentMembers, *Member);
  }
  auto InGroup = [&](unsigned Place) { return containsNode(CurrentMembers, *Ready[Place]); };
  unsigned First = 0;
  while (First < Ready.size() && !InGroup(First)) ++First;
  // The groups are ordered so that a member of the current one is always ready; should none be, any ready node keeps
  // the order valid.
  if (First == Ready.size()) return VestrelPressureScheduler::pop();
  Candidate Best = makeCandidate(First);
  for (unsigned Place = First + 1; Place < Ready.size(); ++Place) {
    if (!InGroup(Place)) continue;
    Candidate Trial = makeCandidate(Place);
    if (compare(Best, Trial)) Best = Trial;
  }
  eraseNode(CurrentMembers, *Best.Node);
  commit(Best);
  removeFromReady(Best.Place);
  return *Best.Node;
}

std::unique_ptr<VestrelGroupGraph> buildGroupGraph(VestrelGraphRunner& Runner) {
  auto Groups = std::make_unique<VestrelGroupGraph>();
  VestrelInstrGraph& Graph = Runner.getGraph();
  std::vector<VestrelGroupNode*> GroupOf(Graph.nodes().size());  // by node id
  for (VestrelGraphNode* Node : Graph.nodes()) {
    if (!Node) continue;
    auto* Group = &Groups->make<VestrelGroupNode>();
    Group->addMember(*Node);
    GroupOf[Node->getId()] = Group;
  }
  for (VestrelGraphEdge* Edge : Graph.edgeTable()) {
    if (!Edge) continue;
    const VestrelRegEdge& Original = asRegEdge(*Edge);
    auto& Between = Groups->make<VestrelGroupEdge>(*GroupOf[Edge->getSource().getId()],
                                                   *GroupOf[Edge->getTarget().getId()], !Original.getLanes().empty());
    Between.addEdge(Original);
  }
  return Groups;
}

namespace {

// A pair of groups that a sweep may merge: the cost, then the ids of the source and the target.
using MergeCandidate = std::tuple<unsigned, unsigned, unsigned>;

// The one edge that leaves `Group`, or null when none or several do.
VestrelGraphEdge* getOnlyEdgeOut(const VestrelGraphNode& Group) {
  VestrelGraphEdge* Only = nullptr;
  for (VestrelGraphEdge* Edge : edgesOf(Group, EdgeOut)) {
    if (Only) return nullptr;
    Only = Edge;
  }
  return Only;
}

// Step 1 of a sweep for the one edge that leaves its source: a pair joined by registers, small enough together. The
// tests that read no instruction and no lane come first.
std::optional<unsigned> getMergeCost(VestrelGraphEdge& Edge, const VestrelGraphNode& Entry,
                                     const VestrelGraphNode& Exit) {
  VestrelGroupNode &From = asGroup(Edge.getSource()), &To = asGroup(Edge.getTarget());
  if (!asGroupEdge(Edge).carriesRegisters() || &From == &Entry || &To == &Exit) return {};
  if (From.members().size() + To.members().size() > MaxGroupMembers) return {};
  if (isSpecialGroup(From) || isSpecialGroup(To)) return {};
  uint64_t Counts = pairLaneCounts(From, To, MaxPairLanes);
  unsigned Cost = std::max(unsigned(Counts), unsigned(Counts >> 32));
  if (Cost > MaxPairLanes) return {};
  return Cost;
}

// The candidates of a sweep, cheapest first, then by the ids of the pair. The source of a candidate has no other
// edge out, so the candidates are found from the groups with one edge out, no pair comes twice, and the order of the
// sort is the whole order of the list.
bool sweepOnce(VestrelGroupGraph& Groups, const VestrelGraphNode& Entry, const VestrelGraphNode& Exit,
               std::vector<MergeCandidate>& Candidates) {
  Candidates.clear();
  for (VestrelGraphNode* Group : Groups.nodes()) {
    VestrelGraphEdge* Edge = Group ? getOnlyEdgeOut(*Group) : nullptr;
    if (!Edge) continue;
    std::optional<unsigned> PairCost = getMergeCost(*Edge, Entry, Exit);
    if (!PairCost) continue;
    Candidates.push_back({*PairCost, Edge->getSource().getId(), Edge->getTarget().getId()});
  }
  llvm::sort(Candidates);

  ArrayRef<VestrelGraphNode*> Nodes = Groups.nodes();
  BitVector Touched(Nodes.size());
  bool Merged = false;
  for (auto [Cost, From, To] : Candidates) {
    if (From >= Nodes.size() || To >= Nodes.size() || !Nodes[From] || !Nodes[To]) continue;
    if (Touched.test(From) || Touched.test(To)) continue;
    mergeGroupInto(Groups, asGroup(*Nodes[From]), asGroup(*Nodes[To]));
    Touched.set(From);
    Touched.set(To);
    Merged = true;
  }
  return Merged;
}

}  // namespace

void mergeGroups(VestrelGroupGraph& Groups) {
  if (Groups.roots().empty() || Groups.leaves().empty()) return;
  const VestrelGraphNode &Entry = *Groups.roots().front(), &Exit = *Groups.leaves().front();
  std::vector<MergeCandidate> Candidates;
  while (sweepOnce(Groups, Entry, Exit, Candidates)) {
  }
}

void mergeGroupInto(VestrelGroupGraph& Groups, VestrelGroupNode& A, VestrelGroupNode& B) {
  SmallDenseMap<unsigned, VestrelGroupEdge*, 8> Outgoing, Incoming;  // by the id of the other group
  for (VestrelGraphEdge* Edge : edgesOf(A, EdgeBoth)) {
    if (!asGroupEdge(*Edge).carriesRegisters()) continue;
    if (&Edge->getSource() == &A)
      Outgoing[Edge->getTarget().getId()] = &asGroupEdge(*Edge);
    else
      Incoming[Edge->getSource().getId()] = &asGroupEdge(*Edge);
  }
  // B's edges in id order, each moved to A or dropped; the edges made for them join A and B's other neighbours, so
  // B's list stays as it is until B is removed, with its edges.
  for (VestrelGraphEdge* Each : B.edges()) {
    VestrelGroupEdge& Edge = asGroupEdge(*Each);
    VestrelGraphNode& Other = getOtherNode(Edge, B);
    if (&Other == &A) continue;
    bool Leaves = &Edge.getSource() == &B;
    auto& Index = Leaves ? Outgoing : Incoming;
    auto Existing = Index.find(Other.getId());
    VestrelGroupEdge* Into = Edge.carriesRegisters() && Existing != Index.end() ? Existing->second : nullptr;
    if (!Into) Into = &Groups.make<VestrelGroupEdge>(Leaves ? A : Other, Leaves ? Other : A, Edge.carriesRegisters());
    for (const VestrelRegEdge* Member : Edge.getMemberEdges()) Into->addEdge(*Member);
  }
  for (VestrelGraphNode* Member : B.members()) A.addMember(*Member);
  Groups.removeNode(B);
}

void computeGroupOrder(VestrelGroupScheduler& Scheduler) {
  Scheduler.Groups = buildGroupGraph(Scheduler.Runner);
  mergeGroups(*Scheduler.Groups);
  VestrelPressureScheduler Order(Scheduler.Runner);
  Order.init(*Scheduler.Groups, Scheduler.getDirection());
  Order.runAll();
  Scheduler.GroupOrder.assign(Order.getVisitOrder().begin(), Order.getVisitOrder().end());
}

}  // namespace llvm::Vestrel
