// A list scheduler that fills the slots of a clause in order, FMA then ADD, each with the most urgent instruction that
// is ready and fits. The tuple fitting weighs each candidate by the tuple that it would form; the encoder then has
// the last word on the few most urgent that fit.
//
//   FMUL r4, r0, r1            { *FMUL _:t0, r0, r1     +FADD r5:t1, t0, r2
//   FADD r5, r4, r2     =>       *FMA  r6, t1, t1, r3   +LD_VAR r8, ...     }
//   FMA  r6, r5, r5, r3
//   LD_VAR r8, ...

#include <llvm/ADT/STLExtras.h>

#include "compiler/target/scheduling/clause_ready_queue.h"
#include "compiler/target/scheduling/tuple_fitting.h"
#include "gpu/isa/encoder.h"
#include "gpu/isa/encoding/instruction_word.h"

namespace llvm::Vestrel {
namespace {

using ISA::Pipe;

// How far down the ready queue a slot looks, and how many of those it asks the encoder about.
constexpr unsigned MostCandidates = 24;
constexpr unsigned MostAttempts = 4;
// The precedences that getPrecedence gives.
constexpr uint8_t PrecedenceLevels = 4;

// Smaller is more urgent: the units to be scheduled high, then the longest path, then the original order.
using Rank = std::tuple<bool, int, unsigned>;

}  // namespace

struct ClauseFormerRoom {
  std::array<std::vector<ISA::VestrelTuple>, 3> Tuples;
  std::optional<ISA::VestrelClauseReadTracker> Constants;
  std::vector<Rank> Ready;
  std::vector<PerSlot<std::optional<ISA::Opcode>>> Forms;
  std::vector<uint8_t> Precedence;
  std::vector<PerSlot<std::optional<bool>>> CombinationFits;
};

ClauseFormingMemo::ClauseFormingMemo() = default;
ClauseFormingMemo::~ClauseFormingMemo() = default;

namespace {

class ClauseScheduler {
 public:
  ClauseScheduler(const BlockToSchedule& Block, std::vector<SUnit>& Units, ISA::Features Features)
      : Instructions(Block.Instructions),
        OtherPipeForms(Block.OtherPipeForms),
        Features(Features),
        Graph(completeDependenceGraph(Block, Units)),
        Memo(Block.Memo ? *Block.Memo : OwnMemo.emplace()),
        Check(Memo.Check ? *Memo.Check : Memo.Check.emplace(Features, &Memo.Combinations, &Memo.Solutions)),
        Clause{.FauState = takeConstants()} {
    exchangeRoom();
    for (std::vector<ISA::VestrelTuple>* Tuples : getClauseTuples()) {
      Tuples->clear();
      Tuples->reserve(ISA::maxClauseTuples + 1);
    }
    Ready.clear();
    Forms.clear();
    Precedence.clear();
    CombinationFits.clear();
    Queue.initNodes(Graph.Units);
    while (NextBranch < Instructions.size() && !Instructions[NextBranch].record().isBranch()) ++NextBranch;
    FirstBranch = NextBranch;
    CombinationFits.resize(Instructions.size());
    Forms.reserve(Instructions.size());
    Precedence.reserve(Instructions.size());
    Ready.reserve(Instructions.size());
    for (unsigned Unit = 0; Unit < Instructions.size(); ++Unit) {
      Forms.push_back({findForm(Unit, Pipe::Fma), findForm(Unit, Pipe::Add)});
      Precedence.push_back(getPrecedence(Unit));
      Graph.Units[Unit].isScheduleHigh = startsEarly(Unit);
      if (Unit < FirstBranch && Graph.Units[Unit].NumPredsLeft == 0) makeReady(Unit);
    }
    releaseBranch();
  }

  ~ClauseScheduler() {
    exchangeRoom();
    getRoom().Constants = std::move(Clause.FauState);
  }

  std::vector<FormedClause> run() {
    std::vector<FormedClause> Clauses;
    while (!Queue.empty()) {
      fillClause();
      // A formed clause keeps only the room that its tuples take, and the next clause reuses the room that the
      // placements tried grew.
      Clauses.push_back({Encodable, Clause.Message});
    }
    return Clauses;
  }

 private:
  ClauseFormerRoom& getRoom() {
    if (!Memo.Room) Memo.Room = std::make_unique<ClauseFormerRoom>();
    return *Memo.Room;
  }
  // The tracker that the last region left, or a new one. Each clause resets it.
  ISA::VestrelClauseReadTracker takeConstants() {
    std::optional<ISA::VestrelClauseReadTracker>& Constants = getRoom().Constants;
    if (!Constants) return ISA::VestrelClauseReadTracker(/*is64=*/false, &Memo.Solutions);
    return *std::exchange(Constants, std::nullopt);
  }
  // The tuples of the clauses that the region fills, which have room for the longest clause, finished with a tuple of
  // no-operations.
  std::array<std::vector<ISA::VestrelTuple>*, 3> getClauseTuples() {
    return {&Clause.Code.tuples, &Encodable.tuples, &Finished.tuples};
  }
  // Takes the lists of the room for its own, and leaves its own there: the region's lists are made in the room that
  // the last region's took, and the next region's in that of this one.
  void exchangeRoom() {
    ClauseFormerRoom& Room = getRoom();
    for (auto [Tuples, Kept] : zip(getClauseTuples(), Room.Tuples)) Tuples->swap(Kept);
    Ready.swap(Room.Ready);
    Forms.swap(Room.Forms);
    Precedence.swap(Room.Precedence);
    CombinationFits.swap(Room.CombinationFits);
  }

  // A message that need not end its clause is placed as early as it can, so that it is under way while the clauses
  // after it run.
  bool startsEarly(unsigned Unit) const {
    return Instructions[Unit].record().isMessage() && !ISA::mustBeInLastTuple(Instructions[Unit].opcode);
  }

  Rank getRank(unsigned Unit) const {
    const SUnit& Node = Graph.Units[Unit];
    return {!Node.isScheduleHigh, -int(Queue.getPathLength(Node)), Unit};
  }
  void makeReady(unsigned Unit) {
    Queue.push(&Graph.Units[Unit]);
    Rank Ranked = getRank(Unit);
    Ready.insert(lower_bound(Ready, Ranked), Ranked);
  }
  void releaseBranch() {
    if (Queue.empty() && NextBranch < Instructions.size()) makeReady(NextBranch++);
  }

  // The most urgent of the available units, at most `Count` of them, the most urgent first.
  SmallVector<unsigned, MostCandidates> getMostUrgent(unsigned Count) const {
    SmallVector<unsigned, MostCandidates> Units;
    for (const Rank& Each : ArrayRef<Rank>(Ready).take_front(Count)) Units.push_back(std::get<unsigned>(Each));
    return Units;
  }

  // The slot's form of the instruction, or else of the form that the other pipe runs it in.
  std::optional<ISA::Opcode> findForm(unsigned Unit, Pipe Slot) const {
    auto FormOf = [&](const ISA::Instruction& Instruction) -> std::optional<ISA::Opcode> {
      std::optional<ISA::Opcode> Form = ISA::formOnPipe(Instruction.opcode, Slot, Features);
      return Form && Memo.Combinations.modifiersFit(Instruction, *Form) ? Form : std::nullopt;
    };
    std::optional<ISA::Opcode> Form = FormOf(Instructions[Unit]);
    if (Form || OtherPipeForms.empty() || !OtherPipeForms[Unit]) return Form;
    return FormOf(*OtherPipeForms[Unit]);
  }
  ClauseFillState getFillState() const {
    return {Instructions, Graph, Forms, Clause, OtherPipeForms, &Weighings[quor::to_underlying(Pipe::Fma)]};
  }
  bool runsOnBothPipes(unsigned Unit) const {
    ClauseFillState State = getFillState();
    return State.getForm(Unit, Pipe::Fma) && State.getForm(Unit, Pipe::Add);
  }
  // A slot weighs the units that need not end the clause before those that must, and of each, those that run on one
  // pipe only before those that could take the other: in the order of these numbers, and by rank within each.
  uint8_t getPrecedence(unsigned Unit) const {
    return 2 * ISA::mustBeInLastTuple(Instructions[Unit].opcode) + runsOnBothPipes(Unit);
  }
  bool isWide(unsigned Unit) const { return Instructions[Unit].record().traits.has(ISA::Trait::Wide); }

  void fillClause() {
    unsigned First = getMostUrgent(1).front();
    bool Is64 = isWide(First);
    // The room of the last clause's tuples and constants, which this one fills again.
    std::vector<ISA::VestrelTuple> Room = std::move(Clause.Code.tuples);
    Room.clear();
    ISA::VestrelClauseReadTracker Constants = std::move(Clause.FauState);
    Constants.reset(Is64);
    uint32_t Version = Clause.Version;
    Clause = {.Is64 = Is64, .FauState = std::move(Constants)};
    // What was weighed in the last clause holds nothing of this one.
    Clause.Version = Version + 1;
    Clause.Code.tuples = std::move(Room);
    KnownCombinations.fill(getNopCombinations());
    FinishedAsEncodable = 0;
    AskedAsEncodable = 0;
    for (unsigned Tuple = 0; Tuple < ISA::maxClauseTuples && !Clause.IsClosed; ++Tuple) {
      bool Filled = fillSlot(Tuple, Pipe::Fma);
      Filled |= !Clause.IsClosed && fillSlot(Tuple, Pipe::Add);
      if (Filled) continue;
      if (Tuple != 0) return;
      Tuple = openWithMoves(First);
    }
  }

  // An instruction that could also take the other pipe leaves the slot to one that cannot. The units are weighed in
  // the order in which those that fit are tried, and no further than the first that takes the slot: a placement that
  // fails leaves the clause as it was, so those weighed after it fit as they would have before it. The most urgent
  // units are walked once for each precedence, which weighs them in that order without sorting them first.
  bool fillSlot(unsigned Tuple, Pipe Slot) {
    ClauseFillState State = getFillState();
    ArrayRef<Rank> MostUrgent = ArrayRef<Rank>(Ready).take_front(MostCandidates);
    unsigned Attempts = 0;
    for (uint8_t Level = 0; Level < PrecedenceLevels; ++Level) {
      for (const Rank& Ranked : MostUrgent) {
        unsigned Unit = std::get<unsigned>(Ranked);
        // A unit that the slot cannot run fits only a later slot, which the weighing would tell.
        if (Precedence[Unit] != Level || !State.getForm(Unit, Slot)) continue;
        // The weighing of the FMA slot stays for the ADD slot beside it, once its unit is placed.
        VestrelSchedCandidate& Candidate = Weighings[quor::to_underlying(Slot)];
        Candidate.reset(Unit, getPosition(Tuple, Slot));
        if (evaluateCandidate(State, Candidate) != TupleFit::Fits) continue;
        if (tryToPlace(Candidate, Tuple, Slot)) return true;
        if (++Attempts == MostAttempts) return false;
      }
    }
    return false;
  }

  bool tryToPlace(const VestrelSchedCandidate& Candidate, unsigned Tuple, Pipe Slot) {
    unsigned Unit = Candidate.Unit;
    unsigned TupleCount = Clause.getTupleCount();
    Clause.placeInClause(Unit, getFillState().switchToAlternativeOpcode(Unit, Slot), Tuple, Slot);
    setKnownCombination(Tuple, Slot, combinationFits(Unit, Slot, Clause.Code.tuples[Tuple][Slot]));
    recordInClauseReads(Clause, Candidate.ForwardedReads);
    unsigned FirstChanged = std::min(Tuple, TupleCount);
    if (!Candidate.RelievedReads.empty()) {
      SmallVector<unsigned, 2> Registers;
      for (const TrafficEntry& Read : Candidate.RelievedReads) Registers.push_back(Read.Register);
      Clause.convertNopsToMoves(Tuple, Slot, Registers);
      for (const VestrelSchedClause::FetchMove& Move : Clause.Moves) setKnownCombination(Move.Tuple, Move.Slot, false);
      FirstChanged = std::min(FirstChanged, Tuple - 1);
    }

    // The tuple before the first that changed takes temporaries for the readers after it, and its results may then
    // need no register.
    unsigned From = std::min(FirstChanged == 0 ? 0 : FirstChanged - 1, FinishAgainFrom);
    bool KeepsTupleBefore = finishClause(From);
    unsigned Unchanged = From == 0 || KeepsTupleBefore ? From : From - 1;
    // The candidate's trial laid out the constants of the clause with its tuple. The check takes that layout where the
    // tracker holds what the finished clause reads, which moves that fetch reads may change by what a zero costs.
    ISA::ClauseCheck::Known Known = {
        .constants = &Clause.FauState,
        .change = Candidate.FauSnapshot ? &*Candidate.FauSnapshot : nullptr,
        .combinations =
            std::span(KnownCombinations).first(std::min<size_t>(Finished.tuples.size(), KnownCombinations.size())),
    };
    bool Fits = Check.isEncodable(Finished, std::min(Unchanged, AskedAsEncodable), Known);
    FinishedAsEncodable = Unchanged;
    AskedAsEncodable = Fits ? Finished.tuples.size() : Unchanged;
    if (Fits) {
      std::swap(Encodable, Finished);
      FinishAgainFrom = ISA::maxClauseTuples;
      // Moves in the tuple before change what its zeros cost.
      if (!Candidate.RelievedReads.empty()) {
        retrackFauState(Clause);
      } else if (Candidate.FauSnapshot) {
        Clause.FauState.redo(*Candidate.FauSnapshot);
      }
      commit(Unit);
      dropRelievedEdges(Candidate, Tuple);
      return true;
    }
    uint8_t Nops = getNopCombinations();
    setKnownCombination(Tuple, Slot, Nops >> quor::to_underlying(Slot) & 1);
    for (const VestrelSchedClause::FetchMove& Move : Clause.Moves)
      setKnownCombination(Move.Tuple, Move.Slot, Nops >> quor::to_underlying(Move.Slot) & 1);
    Clause.removeLast(TupleCount);
    return false;
  }

  // Whether the modifiers of the unit's instruction, `Placed` in the slot in the form that tryToPlace gives it, encode:
  // found once for each unit and slot. Forwarding and fetching reads earlier turn registers into temporaries and keep
  // their modifiers, so what the instruction encodes to stays as it was placed.
  bool combinationFits(unsigned Unit, Pipe Slot, const ISA::Instruction& Placed) {
    std::optional<bool>& Fits = CombinationFits[Unit][quor::to_underlying(Slot)];
    if (!Fits) Fits = Memo.Combinations.numberOf(Placed).has_value();
    return *Fits;
  }
  // The slots whose no-operation encodes, one bit each, for the clause's width.
  uint8_t getNopCombinations() {
    std::optional<uint8_t>& Known = NopCombinations[Clause.Is64];
    if (Known) return *Known;
    Known = 0;
    for (Pipe Slot : ISA::kPipes) {
      if (Memo.Combinations.numberOf(ISA::initTupleNops(Clause.Is64)[Slot])) *Known |= 1u << quor::to_underlying(Slot);
    }
    return *Known;
  }
  void setKnownCombination(unsigned Tuple, Pipe Slot, bool Fits) {
    uint8_t Bit = 1u << quor::to_underlying(Slot);
    KnownCombinations[Tuple] = Fits ? KnownCombinations[Tuple] | Bit : KnownCombinations[Tuple] & ~Bit;
  }

  // For an instruction that reads more than one tuple can. Returns its tuple. If it cannot be encoded at all, the
  // object writer says why.
  unsigned openWithMoves(unsigned Unit) {
    Encodable = Clause.Code = ISA::clauseOfInstruction(Instructions[Unit], Features, &Memo.Combinations);
    // Its code is made otherwise than by placements.
    ++Clause.Version;
    // Its form and its moves are the clause's own, which the check finds.
    std::fill_n(KnownCombinations.begin(), Clause.getTupleCount(), 0);
    // It is finished otherwise than a placement finishes the clause; the next placement that fits finishes it whole.
    FinishAgainFrom = 0;
    FinishedAsEncodable = 0;
    AskedAsEncodable = 0;
    unsigned Tuple = Clause.getTupleCount() - 1;
    Pipe Slot = ISA::isNopOpcode(Clause.Code.tuples[Tuple][Pipe::Add].opcode) ? Pipe::Fma : Pipe::Add;
    Clause.addMember({Unit, Tuple, Slot});
    retrackFauState(Clause);
    commit(Unit);
    if (Slot == Pipe::Fma) fillSlot(Tuple, Pipe::Add);
    return Tuple;
  }

  // A move that fetches a read for the unit takes the temporary of a producer two tuples back: the producer's result
  // then need not reach a register for the unit, and may need none at all, so its tuple is finished anew.
  void dropRelievedEdges(const VestrelSchedCandidate& Candidate, unsigned Tuple) {
    for (const TrafficEntry& Read : Candidate.RelievedReads) {
      if (!Read.Unit || getTupleOf(Read.Position) + 2 != Tuple) continue;
      dropProducerEdge(Graph.Units[Candidate.Unit], Instructions[Candidate.Unit], Graph.Units[*Read.Unit],
                       Read.Register);
      FinishAgainFrom = std::min(FinishAgainFrom, getTupleOf(Read.Position));
    }
  }

  void commit(unsigned Unit) {
    Graph.Units[Unit].isScheduled = true;
    if (Instructions[Unit].record().isMessage()) Clause.Message = Unit;
    Clause.IsClosed = ISA::mustBeInLastTuple(Instructions[Unit].opcode);
    Queue.remove(&Graph.Units[Unit]);
    if (auto Ranked = lower_bound(Ready, getRank(Unit)); Ranked != Ready.end() && *Ranked == getRank(Unit))
      Ready.erase(Ranked);
    for (const SDep& Edge : Graph.Units[Unit].Succs) {
      SUnit& Successor = *Edge.getSUnit();
      if (--Successor.NumPredsLeft == 0 && Successor.NodeNum < FirstBranch) makeReady(Successor.NodeNum);
    }
    releaseBranch();
  }

  bool reachesAllReadersAsTemporary(const VestrelSchedClause::Member& Writer) const {
    unsigned Position = getPosition(Writer.Tuple, Writer.Slot);
    return !Graph.NeedsRegister[Writer.Unit] && all_of(Graph.Units[Writer.Unit].Succs, [&](const SDep& Edge) {
      if (Edge.getKind() != SDep::Data) return true;
      const VestrelSchedClause::Member* Reader = Clause.find(Edge.getSUnit()->NodeNum);
      return Reader && is_contained(Reader->InClauseReads, Position);
    });
  }

  // Makes `Finished` the clause as it would be encoded if it ended here, where its tuples before `From` are those of
  // `Encodable`: a placement changes what the tuples of the clause forward, and which results need a register, only
  // from the tuple before those that it changes. Returns whether the tuple before `From` stays as `Encodable` has it:
  // forwarding changes no more of it than the temporaries that its instructions write.
  bool finishClause(unsigned From) {
    ISA::VestrelClause& Code = Finished;
    Code.header = Clause.Code.header;
    Code.tuples.resize(std::max(From, FinishedAsEncodable));
    std::copy(Encodable.tuples.begin() + std::min(FinishedAsEncodable, From), Encodable.tuples.begin() + From,
              Code.tuples.begin() + std::min(FinishedAsEncodable, From));
    Code.tuples.resize(From);
    Code.tuples.insert(Code.tuples.end(), Clause.Code.tuples.begin() + From, Clause.Code.tuples.end());
    auto TemporariesBefore = [&] {
      PerSlot<std::optional<uint8_t>> Temporaries;
      if (From != 0)
        for (Pipe Slot : ISA::kPipes) Temporaries[quor::to_underlying(Slot)] = Code.tuples[From - 1][Slot].temporary;
      return Temporaries;
    };
    PerSlot<std::optional<uint8_t>> Written = TemporariesBefore();
    ISA::forwardResults(Code, Clause.Code.tuples, From);
    bool KeepsTupleBefore = Written == TemporariesBefore();
    // Members are placed in the order of their positions.
    for (const VestrelSchedClause::Member& Each : reverse(Clause.Members)) {
      if (Each.Tuple < From) break;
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
    return KeepsTupleBefore;
  }

  ArrayRef<ISA::Instruction> Instructions;
  ArrayRef<std::optional<ISA::Instruction>> OtherPipeForms;
  ISA::Features Features;
  DependenceGraph Graph;
  VestrelClauseReadyQueue Queue;
  // The ranks of the units in `Queue`, the most urgent first. A unit's rank stays as it is while the region is formed.
  std::vector<Rank> Ready;
  std::vector<PerSlot<std::optional<ISA::Opcode>>> Forms;
  // By unit, as getPrecedence finds it.
  std::vector<uint8_t> Precedence;
  unsigned FirstBranch = 0;
  unsigned NextBranch = 0;
  ISA::VestrelClause Encodable;  // `Clause`, finished
  // The clause of the placement being tried, finished. Kept, and `Encodable` swapped with it, so that each placement
  // copies into tuples that are already there, and only those from the tuple before the first that it changes.
  ISA::VestrelClause Finished;
  // The first tuples of `Finished` that are those of `Encodable`.
  unsigned FinishedAsEncodable = 0;
  // The first tuples of `Encodable` that are those of the clause that `Check` was asked about last.
  unsigned AskedAsEncodable = 0;
  // The first tuple that the next placement finishes anew, whatever it changes.
  unsigned FinishAgainFrom = 0;
  std::optional<ClauseFormingMemo> OwnMemo;
  // The trials of candidates and the check of the one placed ask about the same constants.
  ClauseFormingMemo& Memo;
  // Each placement asks whether the clause so far encodes. What the check keeps of the tuples that it was asked about
  // last serves the clauses of the next region too, as it compares them with those.
  ISA::ClauseCheck& Check;
  // Made after `Memo`, whose tracker it takes.
  VestrelSchedClause Clause;
  // By unit and slot, as combinationFits finds it.
  std::vector<PerSlot<std::optional<bool>>> CombinationFits;
  // By slot, the last candidate weighed there. See `ClauseFillState::Mate`.
  PerSlot<VestrelSchedCandidate> Weighings;
  // By width, as getNopCombinations finds it.
  std::array<std::optional<uint8_t>, 2> NopCombinations;
  // By tuple of the clause and the one of no-operations that may end it when finished, one bit for each slot whose
  // instruction's modifiers are known to encode: its no-operations, and the units that tryToPlace placed. The tuples
  // after the clause's hold no-operations.
  std::array<uint8_t, ISA::maxClauseTuples + 1> KnownCombinations = {};
};

}  // namespace

std::vector<FormedClause> formClauses(const BlockToSchedule& Block, std::vector<SUnit>& Units, ISA::Features Features) {
  return ClauseScheduler(Block, Units, Features).run();
}

}  // namespace llvm::Vestrel
