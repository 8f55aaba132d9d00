// Builds the post-allocation dependence graph of a block: data, anti and output edges of registers with latencies in
// issue slots, and barriers, among them those between the varying loads that hand on the interpolation position.

#include "compiler/target/scheduling/dependence_graph.h"

#include <llvm/ADT/STLExtras.h>

namespace llvm::Vestrel {
namespace {

using ISA::Trait;
using quor::set_bits;

// In issue slots. It only has to make what feeds a message urgent.
constexpr unsigned MessageLatency = 16;

// Varying loads pass the position at which they interpolate from one to the next.
bool usesInterpolationState(ISA::Opcode Opcode) {
  ISA::VestrelModifierRef Slot;
  ISA::initModifierRef(Slot, Opcode, ISA::kInstructionSlot);
  return Slot.accepts(ISA::FamId::update) || ISA::getOpcodeRecord(Opcode).message == ISA::MessageKind::VaryingTexture;
}

class GraphBuilder {
 public:
  GraphBuilder(const BlockToSchedule& Block, std::vector<SUnit>& Units) : Block(Block), Graph{Units} {
    unsigned Count = Block.Instructions.size();
    for (unsigned Position = 0; Position < Count; ++Position)
      Units[Position].Latency = getRecord(Position).isMessage() ? MessageLatency : 1;
    Graph.NeedsRegister.assign(Count, false);
  }

  DependenceGraph build() {
    for (unsigned Position = 0; Position < Graph.Units.size(); ++Position) {
      findWriters(Position);
      addOrderEdges(Position);
    }
    for (unsigned Register : set_bits(Block.LiveOut)) {
      if (Writers[Register]) Graph.NeedsRegister[*Writers[Register]] = true;
    }
    return std::move(Graph);
  }

 private:
  const ISA::VestrelOpcodeRecord& getRecord(unsigned Position) const { return Block.Instructions[Position].record(); }

  void addOrderEdge(unsigned From, unsigned To) { Graph.Units[To].addPred(SDep(&Graph.Units[From], SDep::Barrier)); }

  // A message reads its staging registers from the register file.
  void findWriters(unsigned Position) {
    const ISA::Instruction& Instruction = Block.Instructions[Position];
    for (unsigned Register : set_bits(Instruction.stagingRegistersRead())) {
      if (Writers[Register]) Graph.NeedsRegister[*Writers[Register]] = true;
    }
    for (unsigned Register : set_bits(Instruction.registersWritten())) Writers[Register] = Position;
  }

  bool mustStayInOrder(unsigned Earlier, unsigned Later) const {
    const ISA::VestrelOpcodeRecord &First = getRecord(Earlier), &Second = getRecord(Later);
    // A discard decides which lanes leave a trace.
    if (!First.isMessage() || !Second.isMessage())
      return First.traits.has_any(Trait::Store | Trait::SideEffects) &&
             Second.traits.has_any(Trait::Store | Trait::SideEffects);
    return (usesInterpolationState(Block.Instructions[Earlier].opcode) &&
            usesInterpolationState(Block.Instructions[Later].opcode)) ||
           Block.MessagesConflict(Earlier, Later);
  }

  // Each message or discard is weighed against fewer than MaxComparedMessages before it. The older half of a full
  // window is folded into a barrier, the latest of them, which comes after the others; all that follow come after it:
  //
  //   m0 ... m14 -> m15 -> m16 ... m31, and each later message or discard
  void addOrderEdges(unsigned Position) {
    if (!getRecord(Position).isMessage() && !getRecord(Position).traits.has(Trait::SideEffects)) return;
    if (Barrier) addOrderEdge(*Barrier, Position);
    for (unsigned Earlier : Ordered) {
      if (mustStayInOrder(Earlier, Position)) addOrderEdge(Earlier, Position);
    }
    Ordered.push_back(Position);
    if (Ordered.size() == MaxComparedMessages) foldIntoBarrier();
  }

  void foldIntoBarrier() {
    const unsigned Folded = MaxComparedMessages / 2;
    Barrier = Ordered[Folded - 1];
    for (unsigned Earlier : ArrayRef<unsigned>(Ordered).take_front(Folded - 1)) addOrderEdge(Earlier, *Barrier);
    Ordered.erase(Ordered.begin(), Ordered.begin() + Folded);
  }

  const BlockToSchedule& Block;
  DependenceGraph Graph;
  std::array<std::optional<unsigned>, ISA::kRegisterCount> Writers;
  std::vector<unsigned> Ordered;  // the messages and discards since the barrier
  std::optional<unsigned> Barrier;
};

}  // namespace

DependenceGraph completeDependenceGraph(const BlockToSchedule& Block, std::vector<SUnit>& Units) {
  return GraphBuilder(Block, Units).build();
}

}  // namespace llvm::Vestrel
