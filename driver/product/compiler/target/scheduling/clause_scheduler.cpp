// A list scheduler that fills the slots of a clause in order, FMA then ADD, each with the most urgent instruction that
// is ready and fits. The encoder decides what fits, so the limits on ports, constants and messages are written down
// once.
//
//   FMUL r4, r0, r1            { *FMUL _:t0, r0, r1     +FADD r5:t1, t0, r2
//   FADD r5, r4, r2     =>       *FMA  r6, t1, t1, r3   +LD_VAR r8, ...     }
//   FMA  r6, r5, r5, r3
//   LD_VAR r8, ...

#include <llvm/ADT/STLExtras.h>

#include "compiler/target/scheduling/clause_ready_queue.h"
#include "compiler/target/scheduling/dependence_graph.h"
#include "gpu/isa/encoder.h"

namespace llvm::Vestrel {
namespace {

using ISA::Pipe;

// How far down the ready queue a slot looks, and how many of those it asks the encoder about.
constexpr unsigned MostCandidates = 24;
constexpr unsigned MostAttempts = 4;

// The clause that is being filled. Its instructions still name registers only.
struct VestrelSchedClause {
  struct Member {
    unsigned Unit;
    unsigned Tuple;
    Pipe Slot;
  };

  ISA::VestrelClause Code;
  SmallVector<Member, 2 * ISA::maxClauseTuples> Members;
  std::optional<unsigned> Message;
  bool Is64 = false;
  bool IsClosed = false;

  const Member* find(unsigned Unit) const {
    auto* Found = find_if(Members, [&](const Member& Each) { return Each.Unit == Unit; });
    return Found == Members.end() ? nullptr : Found;
  }
  unsigned getTupleCount() const { return Code.tuples.size(); }

  // Fills the clause with tuples of no-operations up to `Tuple`, which it then holds. Returns the tuple count.
  unsigned padToPosition(unsigned Tuple) {
    if (getTupleCount() <= Tuple) Code.tuples.resize(Tuple + 1, ISA::initTupleNops(Is64));
    return getTupleCount();
  }
  // Puts the unit's instruction, in the form that the slot takes, in place of the no-operation there.
  void placeInClause(unsigned Unit, ISA::Instruction Instruction, unsigned Tuple, Pipe Slot) {
    padToPosition(Tuple);
    Code.tuples[Tuple][Slot] = std::move(Instruction);
    Members.push_back({Unit, Tuple, Slot});
  }
  // Takes back the last placement, and the tuples that it added beyond `TupleCount`.
  void removeLast(unsigned TupleCount) {
    const Member& Last = Members.back();
    Code.tuples[Last.Tuple][Last.Slot] = ISA::initTupleNops(Is64)[Last.Slot];
    Code.tuples.resize(TupleCount);
    Members.pop_back();
  }
};

class ClauseScheduler {
 public:
  ClauseScheduler(const BlockToSchedule& Block, std::vector<SUnit>& Units, ISA::Features Features)
      : Instructions(Block.Instructions), Features(Features), Graph(completeDependenceGraph(Block, Units)) {
    Queue.initNodes(Graph.Units);
    while (NextBranch < Instructions.size() && !Instructions[NextBranch].record().isBranch()) ++NextBranch;
    FirstBranch = NextBranch;
    for (unsigned Unit = 0; Unit < Instructions.size(); ++Unit) {
      Forms.push_back({findForm(Unit, Pipe::Fma), findForm(Unit, Pipe::Add)});
      if (Unit < FirstBranch && Graph.Units[Unit].NumPredsLeft == 0) makeReady(Unit);
    }
    releaseBranch();
  }

  std::vector<FormedClause> run() {
    std::vector<FormedClause> Clauses;
    while (!Queue.empty()) {
      fillClause();
      Clauses.push_back({std::move(Encodable), Clause.Message});
    }
    return Clauses;
  }

 private:
  // Smaller is more urgent: messages, then the longest path, then the original order.
  using Rank = std::tuple<bool, int, unsigned>;

  Rank getRank(unsigned Unit) const {
    const ISA::VestrelOpcodeRecord& Record = Instructions[Unit].record();
    bool StartsEarly = Record.isMessage() && !ISA::mustBeInLastTuple(Instructions[Unit].opcode);
    return {!StartsEarly, -int(Queue.getPathLength(Graph.Units[Unit])), Unit};
  }
  void makeReady(unsigned Unit) { Queue.push(&Graph.Units[Unit]); }
  void releaseBranch() {
    if (Queue.empty() && NextBranch < Instructions.size()) makeReady(NextBranch++);
  }

  // The most urgent of the available units, at most `Count` of them, the most urgent first.
  SmallVector<unsigned, MostCandidates> getMostUrgent(unsigned Count) const {
    SmallVector<Rank, 32> Ranks;
    for (const SUnit* Unit : Queue.available()) Ranks.push_back(getRank(Unit->NodeNum));
    auto End = Ranks.begin() + std::min<size_t>(Count, Ranks.size());
    std::partial_sort(Ranks.begin(), End, Ranks.end());
    SmallVector<unsigned, MostCandidates> Units;
    for (const Rank& Each : make_range(Ranks.begin(), End)) Units.push_back(std::get<unsigned>(Each));
    return Units;
  }

  std::optional<ISA::Opcode> findForm(unsigned Unit, Pipe Slot) const {
    std::optional<ISA::Opcode> Form = ISA::formOnPipe(Instructions[Unit].opcode, Slot, Features);
    return Form && Instructions[Unit].modifiersFit(*Form) ? Form : std::nullopt;
  }
  std::optional<ISA::Opcode> getForm(unsigned Unit, Pipe Slot) const { return Forms[Unit][quor::to_underlying(Slot)]; }
  bool runsOnBothPipes(unsigned Unit) const { return getForm(Unit, Pipe::Fma) && getForm(Unit, Pipe::Add); }
  bool isWide(unsigned Unit) const { return Instructions[Unit].record().traits.has(ISA::Trait::Wide); }

  void fillClause() {
    unsigned First = getMostUrgent(1).front();
    Clause = {.Is64 = isWide(First)};
    for (unsigned Tuple = 0; Tuple < ISA::maxClauseTuples && !Clause.IsClosed; ++Tuple) {
      bool Filled = fillSlot(Tuple, Pipe::Fma);
      Filled |= !Clause.IsClosed && fillSlot(Tuple, Pipe::Add);
      if (Filled) continue;
      if (Tuple != 0) return;
      Tuple = openWithMoves(First);
    }
  }

  // An instruction that could also take the other pipe leaves the slot to one that cannot.
  bool fillSlot(unsigned Tuple, Pipe Slot) {
    SmallVector<unsigned, MostCandidates> Candidates;
    for (unsigned Unit : getMostUrgent(MostCandidates)) {
      if (mayJoin(Unit, Slot)) Candidates.push_back(Unit);
    }
    std::stable_partition(Candidates.begin(), Candidates.end(), [&](unsigned Unit) { return !runsOnBothPipes(Unit); });
    std::stable_partition(Candidates.begin(), Candidates.end(),
                          [&](unsigned Unit) { return !ISA::mustBeInLastTuple(Instructions[Unit].opcode); });
    return any_of(ArrayRef<unsigned>(Candidates).take_front(MostAttempts),
                  [&](unsigned Unit) { return tryToPlace(Unit, Tuple, Slot); });
  }

  // What can be told without the encoder.
  bool mayJoin(unsigned Unit, Pipe Slot) const {
    if (!getForm(Unit, Slot) || isWide(Unit) != Clause.Is64) return false;
    if (!Clause.Message) return true;
    const ISA::Instruction& Instruction = Instructions[Unit];
    uint64_t Pending = Instructions[*Clause.Message].registersWritten();
    return !Instruction.record().isMessage() &&
           !((Instruction.registersRead() | Instruction.registersWritten()) & Pending);
  }

  bool tryToPlace(unsigned Unit, unsigned Tuple, Pipe Slot) {
    unsigned TupleCount = Clause.getTupleCount();
    ISA::Instruction Placed = Instructions[Unit];
    Placed.opcode = *getForm(Unit, Slot);
    Clause.placeInClause(Unit, std::move(Placed), Tuple, Slot);

    ISA::VestrelClause Candidate = finishClause();
    if (ISA::isEncodable(Candidate, Features)) {
      Encodable = std::move(Candidate);
      commit(Unit);
      return true;
    }
    Clause.removeLast(TupleCount);
    return false;
  }

  // For an instruction that reads more than one tuple can. Returns its tuple. If it cannot be encoded at all, the
  // object writer says why.
  unsigned openWithMoves(unsigned Unit) {
    Encodable = Clause.Code = ISA::clauseOfInstruction(Instructions[Unit], Features);
    unsigned Tuple = Clause.getTupleCount() - 1;
    Pipe Slot = ISA::isNop(Clause.Code.tuples[Tuple][Pipe::Add].opcode) ? Pipe::Fma : Pipe::Add;
    Clause.Members.push_back({Unit, Tuple, Slot});
    commit(Unit);
    if (Slot == Pipe::Fma) fillSlot(Tuple, Pipe::Add);
    return Tuple;
  }

  void commit(unsigned Unit) {
    if (Instructions[Unit].record().isMessage()) Clause.Message = Unit;
    Clause.IsClosed = ISA::mustBeInLastTuple(Instructions[Unit].opcode);
    Queue.remove(&Graph.Units[Unit]);
    for (const SDep& Edge : Graph.Units[Unit].Succs) {
      SUnit& Successor = *Edge.getSUnit();
      if (--Successor.NumPredsLeft == 0 && Successor.NodeNum < FirstBranch) makeReady(Successor.NodeNum);
    }
    releaseBranch();
  }

  bool reachesAllReadersAsTemporary(const VestrelSchedClause::Member& Writer) const {
    return !Graph.NeedsRegister[Writer.Unit] && all_of(Graph.Units[Writer.Unit].Succs, [&](const SDep& Edge) {
      if (Edge.getKind() != SDep::Data) return true;
      const VestrelSchedClause::Member* Reader = Clause.find(Edge.getSUnit()->NodeNum);
      return Reader && Reader->Tuple <= Writer.Tuple + 1;
    });
  }

  // The clause as it would be encoded if it ended here.
  ISA::VestrelClause finishClause() const {
    ISA::VestrelClause Code = Clause.Code;
    ISA::forwardResults(Code);
    for (const VestrelSchedClause::Member& Each : Clause.Members) {
      ISA::Instruction& Instruction = Code.tuples[Each.Tuple][Each.Slot];
      if (Instruction.record().result == ISA::ResultKind::Register && reachesAllReadersAsTemporary(Each))
        Instruction.result = {};
    }
    // The last tuple can write only one register.
    auto WritesRegister = [](const ISA::Instruction& Instruction) {
      return Instruction.record().result == ISA::ResultKind::Register &&
             Instruction.result.is(ISA::OperandKind::Register);
    };
    if (all_of(Code.tuples.back().slots, WritesRegister)) Code.tuples.push_back(ISA::initTupleNops(Clause.Is64));
    return Code;
  }

  ArrayRef<ISA::Instruction> Instructions;
  ISA::Features Features;
  DependenceGraph Graph;
  VestrelClauseReadyQueue Queue;
  std::vector<std::array<std::optional<ISA::Opcode>, 2>> Forms;  // by pipe
  unsigned FirstBranch = 0;
  unsigned NextBranch = 0;
  VestrelSchedClause Clause;
  ISA::VestrelClause Encodable;  // `Clause`, finished
};

}  // namespace

std::vector<FormedClause> formClauses(const BlockToSchedule& Block, std::vector<SUnit>& Units, ISA::Features Features) {
  return ClauseScheduler(Block, Units, Features).run();
}

}  // namespace llvm::Vestrel
