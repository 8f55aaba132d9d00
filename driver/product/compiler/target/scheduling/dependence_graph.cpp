#include "compiler/target/scheduling/dependence_graph.h"

#include <llvm/ADT/STLExtras.h>

#include "compiler/target/machine/register_info.h"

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
  explicit GraphBuilder(const BlockToSchedule& Block) : Block(Block) {
    unsigned Count = Block.Instructions.size();
    Graph.Units.reserve(Count);
    for (unsigned Position = 0; Position < Count; ++Position) {
      SUnit& Unit = Graph.Units.emplace_back(static_cast<MachineInstr*>(nullptr), Position);
      Unit.Latency = getRecord(Position).isMessage() ? MessageLatency : 1;
    }
    Graph.NeedsRegister.assign(Count, false);
  }

  DependenceGraph build() {
    for (unsigned Position = 0; Position < Graph.Units.size(); ++Position) {
      addRegisterEdges(Position);
      addOrderEdges(Position);
    }
    for (unsigned Register : set_bits(Block.LiveOut)) {
      if (Writers[Register]) Graph.NeedsRegister[*Writers[Register]] = true;
    }
    return std::move(Graph);
  }

 private:
  const ISA::VestrelOpcodeRecord& getRecord(unsigned Position) const { return Block.Instructions[Position].record(); }

  void addEdge(unsigned From, unsigned To, SDep::Kind Kind, unsigned Register) {
    if (From != To) Graph.Units[To].addPred(SDep(&Graph.Units[From], Kind, getGeneralReg(Register)));
  }
  void addOrderEdge(unsigned From, unsigned To) { Graph.Units[To].addPred(SDep(&Graph.Units[From], SDep::Barrier)); }

  void addRegisterEdges(unsigned Position) {
    const ISA::Instruction& Instruction = Block.Instructions[Position];
    uint64_t Staged = Instruction.record().readsStaging() ? Instruction.sources[0].registerMask() : 0;
    for (unsigned Register : set_bits(Instruction.registersRead())) {
      ReadersSinceWrite[Register].push_back(Position);
      if (!Writers[Register]) continue;
      addEdge(*Writers[Register], Position, SDep::Data, Register);
      if (Staged >> Register & 1) Graph.NeedsRegister[*Writers[Register]] = true;
    }
    for (unsigned Register : set_bits(Instruction.registersWritten())) {
      if (Writers[Register]) addEdge(*Writers[Register], Position, SDep::Output, Register);
      for (unsigned Reader : ReadersSinceWrite[Register]) addEdge(Reader, Position, SDep::Anti, Register);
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
      if (mustStayInOrder(Earlier, Position)) addOrderEdge(Earlier, Position);
    }
    Ordered.push_back(Position);
  }

  const BlockToSchedule& Block;
  DependenceGraph Graph;
  std::array<std::optional<unsigned>, ISA::kRegisterCount> Writers;
  std::array<SmallVector<unsigned, 4>, ISA::kRegisterCount> ReadersSinceWrite;
  std::vector<unsigned> Ordered;  // the messages and discards so far
};

}  // namespace

DependenceGraph buildDependenceGraph(const BlockToSchedule& Block) { return GraphBuilder(Block).build(); }

}  // namespace llvm::Vestrel
