#include "compiler/target/scheduling/pressure_scheduler.h"

#include <llvm/ADT/Sequence.h>

namespace llvm::Vestrel {
namespace {

constexpr unsigned MaxGroupMembers = 16;
constexpr unsigned MaxGroupWords = 6;  // that flow into a group, and that flow out of it

template <typename Registers>
unsigned countWords(const PressureRegion& Region, const Registers& All) {
  unsigned Words = 0;
  for (unsigned Reg : All) Words += Region.WordsOfRegister.lookup(Reg);
  return Words;
}

// The live registers during a walk from the end of a region to its start.
class PressureTracker {
 public:
  explicit PressureTracker(const PressureRegion& Region) : Region(Region), Live(Region.LiveOut) {}

  int getDelta(const PressureNode& Node) const {
    int Delta = 0;
    for (unsigned Reg : Node.Defines)
      Delta -= Live.contains(Reg) && !Node.Uses.contains(Reg) ? Region.WordsOfRegister.lookup(Reg) : 0;
    for (unsigned Reg : Node.Uses) Delta += Live.contains(Reg) ? 0 : Region.WordsOfRegister.lookup(Reg);
    return Delta;
  }

  void stepOver(const PressureNode& Node) {
    for (unsigned Reg : Node.Defines) Live.erase(Reg);
    Live.insert(Node.Uses.begin(), Node.Uses.end());
  }

 private:
  const PressureRegion& Region;
  DenseSet<unsigned> Live;
};

// From the last node to the first. Among the ready nodes, those of the lowest `Turn` go first.
std::vector<unsigned> scheduleBottomUp(const PressureRegion& Region, ArrayRef<PressureNode> Nodes,
                                       ArrayRef<unsigned> Present, function_ref<unsigned(unsigned)> Turn) {
  std::vector<unsigned> Depth(Nodes.size()), Waiting(Nodes.size()), Ready, Order;
  for (unsigned Id : Present) {
    for (unsigned Before : Nodes[Id].Predecessors) Depth[Id] = std::max(Depth[Id], Depth[Before] + 1);
    Waiting[Id] = Nodes[Id].Successors.size();
    if (!Waiting[Id]) Ready.push_back(Id);
  }

  PressureTracker Tracker(Region);
  auto getCost = [&](unsigned Id) {
    return std::tuple(Turn(Id), Nodes[Id].IsSpecial, Tracker.getDelta(Nodes[Id]), -int(Depth[Id]), -int(Id));
  };
  while (!Ready.empty()) {
    auto Best = std::ranges::min_element(Ready, {}, getCost);
    const PressureNode& Node = Nodes[Order.emplace_back(*Best)];
    Ready.erase(Best);
    Tracker.stepOver(Node);
    copy_if(Node.Predecessors, std::back_inserter(Ready), [&](unsigned Before) { return --Waiting[Before] == 0; });
  }
  return Order;
}

// A group takes the place of its last member.
class VestrelGroupGraph {
 public:
  explicit VestrelGroupGraph(const PressureRegion& Region)
      : Region(Region), Groups(Region.Nodes), Members(Groups.size()) {
    for (unsigned Id = 0; Id < Groups.size(); ++Id) {
      Members[Id] = {Id};
      for (unsigned Reg : Groups[Id].Uses) Readers[Reg].insert(Id);
    }
    for (unsigned Id = 0; Id < Groups.size(); ++Id) tryMergeIntoSuccessor(Id);
  }

  // For each instruction, the place of its group, counted from the end of the region.
  std::vector<unsigned> computeGroupOrder() const {
    std::vector<unsigned> Present, TurnOf(Groups.size());
    copy_if(seq<unsigned>(0, Groups.size()), std::back_inserter(Present),
            [&](unsigned Id) { return !Members[Id].empty(); });
    for (auto Group : enumerate(scheduleBottomUp(Region, Groups, Present, [](unsigned) { return 0; }))) {
      for (unsigned Member : Members[Group.value()]) TurnOf[Member] = Group.index();
    }
    return TurnOf;
  }

 private:
  void tryMergeIntoSuccessor(unsigned Id) {
    const PressureNode& First = Groups[Id];
    if (First.Successors.size() != 1) return;
    unsigned Next = First.Successors.front();
    PressureNode Both = Groups[Next];
    if (First.IsSpecial || Both.IsSpecial || Members[Id].size() + Members[Next].size() > MaxGroupMembers) return;
    if (!Both.Uses.remove_if([&](unsigned Reg) { return First.Defines.contains(Reg); })) return;

    Both.Uses.set_union(First.Uses);
    auto IsMember = [&](unsigned Reader) {
      return is_contained(Members[Id], Reader) || is_contained(Members[Next], Reader);
    };
    for (unsigned Reg : First.Defines) {
      if (Region.LiveOut.contains(Reg) || !all_of(Readers[Reg], IsMember)) Both.Defines.insert(Reg);
    }
    if (std::max(countWords(Region, Both.Uses), countWords(Region, Both.Defines)) > MaxGroupWords) return;

    Both.Predecessors.remove(Id);
    Both.Predecessors.set_union(First.Predecessors);
    for (unsigned Before : First.Predecessors) {
      Groups[Before].Successors.remove(Id);
      Groups[Before].Successors.insert(Next);
    }
    Groups[Next] = std::move(Both);
    Members[Next].append(std::exchange(Members[Id], {}));
  }

  const PressureRegion& Region;
  std::vector<PressureNode> Groups;
  std::vector<SmallVector<unsigned, 4>> Members;
  DenseMap<unsigned, PressureNode::Set> Readers;
};

}  // namespace

unsigned PressureRegion::getPeakPressure(ArrayRef<unsigned> Order) const {
  PressureTracker Tracker(*this);
  int Current = countWords(*this, LiveOut), Peak = Current;
  for (unsigned Id : reverse(Order)) {
    Peak = std::max(Peak, Current += Tracker.getDelta(Nodes[Id]));
    Tracker.stepOver(Nodes[Id]);
  }
  return Peak;
}

std::vector<unsigned> PressureRegion::schedule() const {
  std::vector<unsigned> TurnOf = VestrelGroupGraph(*this).computeGroupOrder();
  std::vector<unsigned> Order = scheduleBottomUp(*this, Nodes, to_vector(seq<unsigned>(0, Nodes.size())),
                                                 [&](unsigned Id) { return TurnOf[Id]; });
  std::ranges::reverse(Order);
  return Order;
}

}  // namespace llvm::Vestrel
