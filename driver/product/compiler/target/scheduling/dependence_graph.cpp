#include "compiler/target/scheduling/dependence_graph.h"

#include <llvm/ADT/STLExtras.h>

namespace llvm::Vestrel {
namespace {

using ISA::Trait;
using quor::set_bits;

// In issue slots. It only has to make what feeds a message urgent.
constexpr unsigned MessageLatency = 16;

// Varying loads pass the position at which they interpolate from one to the next.
bool usesInterpolationState(const ISA::VestrelOpcodeRecord& Record) {
  return Record.modifiers.accepts(ISA::FamId::update) || Record.message == ISA::MessageKind::VaryingTexture;
}

class GraphBuilder {
 public:
  explicit GraphBuilder(const BlockToSchedule& Block) : Block(Block), Nodes(Block.Instructions.size()) {}

  std::vector<DependenceNode> build() {
    for (unsigned Position = 0; Position < Nodes.size(); ++Position) {
      addRegisterEdges(Position);
      addOrderEdges(Position);
    }
    for (unsigned Register : set_bits(Block.LiveOut)) {
      if (Writers[Register]) Nodes[*Writers[Register]].NeedsRegister = true;
    }
    computePathLengths();
    return std::move(Nodes);
  }

 private:
  const ISA::VestrelOpcodeRecord& getRecord(unsigned Position) const { return Block.Instructions[Position].record(); }

  // All edges to an instruction are added in one go, so a repeated one is the last of its list.
  void addEdge(unsigned From, unsigned To) {
    SmallVectorImpl<unsigned>& Successors = Nodes[From].Successors;
    if (From == To || (!Successors.empty() && Successors.back() == To)) return;
    Successors.push_back(To);
    ++Nodes[To].PredecessorCount;
  }

  void addRegisterEdges(unsigned Position) {
    const ISA::Instruction& Instruction = Block.Instructions[Position];
    uint64_t Staged = Instruction.record().readsStaging() ? Instruction.sources[0].registerMask() : 0;
    for (unsigned Register : set_bits(Instruction.registersRead())) {
      ReadersSinceWrite[Register].push_back(Position);
      if (!Writers[Register]) continue;
      addEdge(*Writers[Register], Position);
      DependenceNode& Writer = Nodes[*Writers[Register]];
      Writer.Readers.push_back(Position);
      Writer.NeedsRegister |= Staged >> Register & 1;
    }
    for (unsigned Register : set_bits(Instruction.registersWritten())) {
      if (Writers[Register]) addEdge(*Writers[Register], Position);
      for (unsigned Reader : ReadersSinceWrite[Register]) addEdge(Reader, Position);
      ReadersSinceWrite[Register].clear();
      Writers[Register] = Position;
    }
  }

  bool mustStayInOrder(unsigned Earlier, unsigned Later) const {
    const ISA::VestrelOpcodeRecord &First = getRecord(Earlier), &Second = getRecord(Later);
    // A discard decides which lanes leave a trace.
    if (!First.isMessage() || !Second.isMessage())
      return First.traits.has_any(Trait::Store | Trait::SideEffects) &&
             Second.traits.has_any(Trait::Store | Trait::SideEffects);
    return (usesInterpolationState(First) && usesInterpolationState(Second)) || Block.MessagesConflict(Earlier, Later);
  }

  void addOrderEdges(unsigned Position) {
    if (!getRecord(Position).isMessage() && !getRecord(Position).traits.has(Trait::SideEffects)) return;
    for (unsigned Earlier : Ordered) {
      if (mustStayInOrder(Earlier, Position)) addEdge(Earlier, Position);
    }
    Ordered.push_back(Position);
  }

  void computePathLengths() {
    for (unsigned Position = Nodes.size(); Position-- > 0;) {
      DependenceNode& Node = Nodes[Position];
      for (unsigned Successor : Node.Successors)
        Node.PathLength = std::max(Node.PathLength, Nodes[Successor].PathLength);
      Node.PathLength += getRecord(Position).isMessage() ? MessageLatency : 1;
    }
  }

  const BlockToSchedule& Block;
  std::vector<DependenceNode> Nodes;
  std::array<std::optional<unsigned>, ISA::kRegisterCount> Writers;
  std::array<SmallVector<unsigned, 4>, ISA::kRegisterCount> ReadersSinceWrite;
  std::vector<unsigned> Ordered;  // the messages and discards so far
};

}  // namespace

std::vector<DependenceNode> buildDependenceGraph(const BlockToSchedule& Block) { return GraphBuilder(Block).build(); }

}  // namespace llvm::Vestrel
