// Turns the machine instructions of a function into its FunctionCode.

#include <llvm/Analysis/AliasAnalysis.h>

#include <deque>

#include "compiler/target/machine/diagnostics.h"
#include "compiler/target/machine/either_pipe.h"
#include "compiler/target/machine/function_info.h"
#include "compiler/target/machine/options.h"
#include "compiler/target/machine/prebuilt_code.h"
#include "compiler/target/machine/subtarget.h"
#include "compiler/target/passes/passes.h"
#include "compiler/target/scheduling/anti_dependencies.h"
#include "compiler/target/scheduling/clause_former.h"
#include "compiler/target/scheduling/other_pipe_forms.h"
#include "compiler/target/scheduling/post_ra_sched_dag.h"

namespace llvm::Vestrel {
namespace {

// How an instruction names the hidden register: found once for each instruction rather than for each pair.
struct HiddenRegUse {
  bool Defines;
  bool Reads;

  static HiddenRegUse of(const MachineInstr& MI) {
    return {MI.definesRegister(HiddenReg), MI.readsRegister(HiddenReg)};
  }
};

bool messagesConflict(const MachineInstr& Earlier, HiddenRegUse EarlierUse, const MachineInstr& Later,
                      HiddenRegUse LaterUse, AAResults* Aliases) {
  if ((EarlierUse.Defines && LaterUse.Reads) || (LaterUse.Defines && EarlierUse.Reads)) return true;
  if (EarlierUse.Defines && LaterUse.Defines) return true;

  auto IsOrdered = [](const MachineInstr& MI) {
    return MI.hasUnmodeledSideEffects() || MI.mayStore() ||
           (MI.mayLoad() && !MI.isDereferenceableInvariantLoad(nullptr));
  };
  if (!IsOrdered(Earlier) || !IsOrdered(Later)) return false;
  if (Earlier.hasUnmodeledSideEffects() || Later.hasUnmodeledSideEffects()) return true;
  if (!Earlier.mayStore() && !Later.mayStore()) return Earlier.hasOrderedMemoryRef() && Later.hasOrderedMemoryRef();
  return !memAccessesTriviallyDisjoint(Earlier, Later, Aliases);
}

// The clauses of a pseudo that stands for finished code, and the registers that they read and write. A register that
// they write and then read counts as read, which keeps it live for longer than it is.
struct FinishedCode {
  std::vector<ISA::VestrelClause> Clauses;
  uint64_t Read = 0;
  uint64_t Written = 0;

  static FinishedCode of(const MachineInstr& MI) {
    FinishedCode Result{expandPrebuiltCode(MI)};
    for (const ISA::VestrelClause& Each : Result.Clauses) {
      for (const ISA::VestrelTuple& Tuple : Each.tuples) {
        for (const ISA::Instruction& Instruction : Tuple.slots) {
          Result.Read |= Instruction.registersRead();
          Result.Written |= Instruction.registersWritten();
        }
      }
    }
    return Result;
  }
};

// What code does to the registers live after it: it ends those that it writes, then begins those that it reads.
struct RegisterEffect {
  uint64_t Written = 0;
  uint64_t Read = 0;

  uint64_t liveBefore(uint64_t Live) const { return (Live & ~Written) | Read; }
  // Makes this the effect of `Earlier` followed by the code that this was.
  void precedeBy(const RegisterEffect& Earlier) {
    Read = (Read & ~Earlier.Written) | Earlier.Read;
    Written |= Earlier.Written;
  }
};

class FunctionScheduler {
 public:
  FunctionScheduler(MachineFunction& MF, AAResults* Aliases)
      : MF(MF),
        Code(getFunctionCode(MF)),
        Features(getSubtarget(MF).getIsaFeatures()),
        Aliases(Aliases),
        Dag(MF, Features) {}

  void run() {
    MF.RenumberBlocks();
    Labels.assign(MF.getNumBlockIDs(), std::nullopt);
    Instructions.resize(MF.size());
    OtherPipeForms.resize(MF.size());
    Effects.resize(MF.size());
    ClausesOfBlock.resize(MF.size());
    // The breaker hands on each block after the blocks below it. A block whose every successor has its clauses formed
    // already knows what is live after it, as those are final: its clauses are formed at once, while its instructions
    // are still near in memory. What is live after a block in a loop, or above one, takes the whole function: such a
    // block waits for the end of the walk.
    std::vector<uint64_t> LiveIn(MF.size());
    std::vector<bool> Formed(MF.size());
    auto Finish = [&](MachineBasicBlock& Block) {
      lowerBlock(Block);
      const bool SuccessorsFormed = all_of(Block.successors(), [&](const MachineBasicBlock* Successor) {
        return Successor != &Block && Formed[Successor->getNumber()];
      });
      if (!SuccessorsFormed) return;
      const unsigned Number = Block.getNumber();
      const uint64_t LiveOut = findLiveOut(Block, LiveIn);
      LiveIn[Number] = Effects[Number].liveBefore(LiveOut);
      schedule(Block, LiveOut);
      Formed[Number] = true;
    };
    if (Options::RunAntiDepBreaker && getShaderKind(MF) != ShaderKind::VertexPiece)
      breakAntiDependencies(MF, Aliases, createRenamingBreaker, Finish);
    else
      for (MachineBasicBlock& Block : reverse(MF)) Finish(Block);
    // The blocks formed already have what is live after them from blocks that are formed, none of which reaches a
    // loop: the rounds over the whole function find the same for them.
    if (!all_of(Formed, [](bool Each) { return Each; })) {
      std::vector<uint64_t> LiveOut = computeLiveOut();
      for (MachineBasicBlock& Block : MF) {
        if (!Formed[Block.getNumber()]) schedule(Block, LiveOut[Block.getNumber()]);
      }
    }
    placeClauses();
    linkClauses();
    Code.Combinations = std::move(Memo.Combinations);
  }

 private:
  // Named once for each block: the names of a function share its name, and the table finds one by comparing them.
  ISA::SymbolId getLabel(const MachineBasicBlock& Block) {
    std::optional<ISA::SymbolId>& Label = Labels[Block.getNumber()];
    if (!Label) Label = Code.Symbols.insert((MF.getName() + ".bb" + Twine(Block.getNumber())).str());
    return *Label;
  }

  ISA::Operand lower(const MachineOperand& Operand) {
    bool IsHigh = Operand.getTargetFlags() == MO_HighWord;
    if (Operand.isReg()) {
      uint64_t Mask = getGeneralRegMask(Operand.getReg());
      return Mask ? ISA::Operand::reg(countTrailingZeros(Mask), countPopulation(Mask)) : ISA::Operand();
    }
    if (Operand.isImm()) return ISA::Operand::constant(uint32_t(Operand.getImm()));
    if (std::optional<FauWord> Word = FauWord::fromOperand(Operand)) return ISA::Operand::fau(Word->Slot, Word->IsHigh);
    if (Operand.isMBB()) return ISA::Operand::address(getLabel(*Operand.getMBB()));
    if (Operand.isSymbol()) return ISA::Operand::external(Code.Symbols.insert(Operand.getSymbolName()), IsHigh);
    if (!Operand.isGlobal()) {
      std::string Text;
      raw_string_ostream(Text) << "no machine operand stands for " << Operand << " of " << *Operand.getParent();
      reportError(MF, Text);
      return ISA::Operand();
    }

    ISA::SymbolId Symbol = Code.Symbols.insert(Operand.getGlobal()->getName().str());
    auto Make = Operand.getGlobal()->isDeclaration() ? ISA::Operand::external : ISA::Operand::address;
    return Make(Symbol, IsHigh, Operand.getOffset());
  }

  // An instruction of a 64-bit clause names a register pair by its first register.
  static void namePairsByFirstRegister(ISA::Instruction& Instruction) {
    Instruction.result.words = 1;
    for (ISA::Operand& Source : Instruction.sources) Source.words = 1;
  }

  // Fills `Forms`, by position, with the forms of the other pipe when the block has an instruction that may run on
  // either pipe, and leaves it empty otherwise.
  std::vector<ISA::Instruction> lower(const MachineBasicBlock& Block,
                                      std::vector<std::optional<ISA::Instruction>>& Forms) {
    std::vector<ISA::Instruction> Instructions;
    Instructions.reserve(Block.size());
    for (const MachineInstr& MI : Block) {
      if (MI.getOpcode() == RETURN_ENTRY) break;
      if (isPrebuilt(MI.getOpcode())) {
        // A no-operation holds its place; its clauses join the block's when it is scheduled.
        Prebuilt[{Block.getNumber(), Instructions.size()}] = FinishedCode::of(MI);
        Instructions.emplace_back();
        continue;
      }
      // An instruction that may run on either pipe is lowered as its base, with the form of the other pipe beside it.
      std::optional<unsigned> EitherPipeBase = getEitherPipeBase(MI.getOpcode());
      const MCInstrDesc& Description = getSubtarget(MF).getInstrInfo()->get(EitherPipeBase.value_or(MI.getOpcode()));
      std::optional<ISA::Opcode> Opcode = toIsaOpcode(Description.getOpcode());
      if (!Opcode) {
        reportError(MF,
                    "no machine instruction stands for " + getSubtarget(MF).getInstrInfo()->getName(MI.getOpcode()));
        break;
      }
      ISA::Instruction& Lowered =
          Instructions.emplace_back(ISA::Instruction{.opcode = *Opcode, .modifiers = getModifiers(MI)});
      if (Description.getNumDefs()) Lowered.result = lower(MI.getOperand(0));
      for (VestrelOperandCursor Cursor(Description, VestrelRoleGroup::Sources); !Cursor.atEnd(); Cursor.next()) {
        unsigned Number = Cursor.getSourceNumber();
        Lowered.sources[Number] = lower(MI.getOperand(Cursor.OperandIndex)).with(getSourceModifiers(MI, Number));
      }
      if (Lowered.record().traits.has(ISA::Trait::Wide)) namePairsByFirstRegister(Lowered);
      if (EitherPipeBase) {
        Forms.resize(Instructions.size());
        Forms.back() = getOtherPipeForm(Lowered);
      }
    }
    Forms.resize(Forms.empty() ? 0 : Instructions.size());
    return Instructions;
  }

  // Lowers the block, and finds what it does to the registers.
  void lowerBlock(MachineBasicBlock& Block) {
    const unsigned Number = Block.getNumber();
    Instructions[Number] = lower(Block, OtherPipeForms[Number]);
    for (unsigned Position = Instructions[Number].size(); Position-- > 0;)
      Effects[Number].precedeBy(getEffect(Number, Position, Instructions[Number][Position]));
  }

  // The registers live after the block, from those live into each block (by block number). Other functions may read
  // any register.
  static uint64_t findLiveOut(const MachineBasicBlock& Block, ArrayRef<uint64_t> LiveIn) {
    constexpr uint64_t AllRegisters = ~uint64_t(0);
    uint64_t Live = passesRegistersOut(Block) ? AllRegisters : 0;
    for (const MachineBasicBlock* Successor : Block.successors()) Live |= LiveIn[Successor->getNumber()];
    return Live;
  }

  // By block number, from what each block as a whole writes and reads.
  std::vector<uint64_t> computeLiveOut() const {
    std::vector<uint64_t> LiveIn(MF.size()), LiveOut(MF.size());
    for (bool Changed = true; std::exchange(Changed, false);) {
      for (const MachineBasicBlock& Block : reverse(MF)) {
        uint64_t Live = findLiveOut(Block, LiveIn);
        LiveOut[Block.getNumber()] = Live;
        Live = Effects[Block.getNumber()].liveBefore(Live);
        Changed |= std::exchange(LiveIn[Block.getNumber()], Live) != Live;
      }
    }
    return LiveOut;
  }

  // The instructions from `First` on, as many as `Region` holds lowered.
  std::vector<FormedClause> scheduleRegion(MachineBasicBlock& Block, MachineInstr& First,
                                           const BlockToSchedule& Region) {
    if (Options::SimpleClauses) return formSimpleClauses(Region, Features);
    MachineBasicBlock::iterator Begin = First.getIterator();
    unsigned Count = Region.Instructions.size();
    Dag.enterRegion(&Block, Begin, std::next(Begin, Count), Count);
    Dag.setLoweredRegion(Region);
    Dag.schedule();
    Dag.exitRegion();
    return Dag.takeClauses();
  }

  // Forms the clauses of the lowered block, then gives up its lowered instructions: the clauses hold copies of what
  // they took, and the blocks scheduled after it take this room again.
  void schedule(MachineBasicBlock& Block, uint64_t LiveOut) {
    const unsigned Number = Block.getNumber();
    Dag.startBlock(&Block);
    ClausesOfBlock[Number].First = Scheduled.size();
    formBlockClauses(Block, Instructions[Number], LiveOut);
    ClausesOfBlock[Number].Count = Scheduled.size() - ClausesOfBlock[Number].First;
    Dag.finishBlock();
    std::vector<ISA::Instruction>().swap(Instructions[Number]);
    std::vector<std::optional<ISA::Instruction>>().swap(OtherPipeForms[Number]);
  }

  void formBlockClauses(MachineBasicBlock& Block, ArrayRef<ISA::Instruction> Instructions, uint64_t LiveOut) {
    SmallVector<MachineInstr*, 32> Origins(make_pointer_range(Block));
    // Found for the instructions that are weighed, the messages, when they first are.
    SmallVector<std::optional<HiddenRegUse>, 32> HiddenUses(Origins.size());
    auto HiddenUseOf = [&](unsigned Position) {
      if (!HiddenUses[Position]) HiddenUses[Position] = HiddenRegUse::of(*Origins[Position]);
      return *HiddenUses[Position];
    };
    auto Conflict = [&](unsigned Earlier, unsigned Later) {
      return messagesConflict(*Origins[Earlier], HiddenUseOf(Earlier), *Origins[Later], HiddenUseOf(Later), Aliases);
    };

    // Finished code divides the block: the instructions on either side are scheduled apart.
    std::vector<uint64_t> LiveAfter(Instructions.size());
    uint64_t Live = LiveOut;
    for (unsigned Position = Instructions.size(); Position-- > 0;) {
      LiveAfter[Position] = Live;
      Live = liveBefore(Block.getNumber(), Position, Instructions[Position], Live);
    }
    auto FormRegion = [&](unsigned Start, unsigned End) {
      if (Start == End) return;
      auto ConflictInPart = [&](unsigned Earlier, unsigned Later) { return Conflict(Start + Earlier, Start + Later); };
      ArrayRef<std::optional<ISA::Instruction>> Forms = OtherPipeForms[Block.getNumber()];
      BlockToSchedule Region{Instructions.slice(Start, End - Start), LiveAfter[End - 1], ConflictInPart,
                             Forms.empty() ? Forms : Forms.slice(Start, End - Start), &Memo};
      for (FormedClause& Formed : scheduleRegion(Block, *Origins[Start], Region)) {
        const MachineInstr* Message = Formed.Message ? Origins[Start + *Formed.Message] : nullptr;
        Scheduled.push_back({std::move(Formed.Code), &Block, Message});
      }
    };

    // Within a region every message is weighed against every other, and every candidate against the clause so far:
    // a long block is cut into regions of a bounded length. The branches at the end of a block stay with what
    // precedes them.
    unsigned Branches = 0;
    while (Branches < Instructions.size() && Instructions[Instructions.size() - 1 - Branches].record().isBranch())
      ++Branches;
    auto FormPart = [&](unsigned Start, unsigned End) {
      const unsigned LastCut = std::max<unsigned>(Start, Instructions.size() - Branches);
      for (; End - Start > MaxRegionInstructions && Start + MaxRegionInstructions < LastCut;
           Start += MaxRegionInstructions)
        FormRegion(Start, Start + MaxRegionInstructions);
      FormRegion(Start, End);
    };

    const size_t First = Scheduled.size();
    unsigned Start = 0;
    for (unsigned Position = 0; Position < Instructions.size(); ++Position) {
      auto Finished = Prebuilt.find({Block.getNumber(), Position});
      if (Finished == Prebuilt.end()) continue;
      FormPart(Start, Position);
      Start = Position + 1;
      for (ISA::VestrelClause& Each : Finished->second.Clauses) {
        bool HasMessage = Each.findClauseMessage();
        Scheduled.push_back({std::move(Each), &Block, HasMessage ? Origins[Position] : nullptr});
      }
    }
    FormPart(Start, Instructions.size());

    // Waits and the end of the thread need a clause to stand in.
    bool EndsThread = !Block.empty() && Block.back().getOpcode() == RETURN_ENTRY;
    if (Scheduled.size() == First || (EndsThread && Scheduled.back().getClauseBranch()))
      Scheduled.push_back({{.tuples = {ISA::initTupleNops(/*is64=*/false)}}, &Block});
    if (EndsThread) Scheduled.back().header.setEnds();
  }

  // Moves the clauses of the blocks into the function's, in the order of the blocks, and labels the first of each.
  // Each clause is moved, not copied: its tuples are not held twice.
  void placeClauses() {
    Code.Clauses.reserve(Code.Clauses.size() + Scheduled.size());
    for (MachineBasicBlock& Block : MF) {
      const BlockClauses Range = ClausesOfBlock[Block.getNumber()];
      const size_t First = Code.Clauses.size();
      for (size_t Index = Range.First; Index < Range.First + Range.Count; ++Index)
        Code.Clauses.push_back(std::move(Scheduled[Index]));
      Code.Clauses[First].Labels.push_back(getLabel(Block));
      Code.BlockLabels[&Block] = getLabel(Block);
      PositionOfLabel[getLabel(Block)] = First;
    }
    std::deque<Clause>().swap(Scheduled);
  }

  void linkClauses() {
    for (unsigned Position = 0; Position < Code.Clauses.size(); ++Position) {
      Clause& Current = Code.Clauses[Position];
      bool GoesOn = !Current.header.ends();
      if (const ISA::Instruction* Branch = Current.getClauseBranch()) {
        const ISA::Operand& Target = Branch->usedSources().back();
        auto Found = Target.is(ISA::OperandKind::Address) ? PositionOfLabel.find(Target.index) : PositionOfLabel.end();
        if (Found != PositionOfLabel.end()) Current.Successors.push_back(Found->second);
        bool IsJump = Current.nextBranchIsBarrier();
        if (IsJump && !endsInIndirectBranch(*Current.Block)) {
          Current.LeavesFunction = Current.Successors.empty();
          GoesOn = Current.LeavesFunction && !Current.Block->succ_empty();
        } else if (Current.Successors.empty()) {
          // The target is fetched by an earlier tuple, or each lane has chosen its own.
          GoesOn &= !IsJump;
          for (const MachineBasicBlock* Successor : Current.Block->successors())
            Current.Successors.push_back(PositionOfLabel[getLabel(*Successor)]);
        }
      }
      if (GoesOn && Position + 1 < Code.Clauses.size() && !is_contained(Current.Successors, Position + 1))
        Current.Successors.push_back(Position + 1);
      for (unsigned Successor : Current.Successors) Code.Clauses[Successor].Predecessors.push_back(Position);
    }
  }

  // What the instruction at `Position` of a block writes and reads.
  RegisterEffect getEffect(unsigned Block, unsigned Position, const ISA::Instruction& Instruction) const {
    auto Finished = Prebuilt.find({Block, Position});
    if (Finished != Prebuilt.end()) return {Finished->second.Written, Finished->second.Read};
    return {Instruction.registersWritten(), Instruction.registersRead()};
  }

  // The registers live before the instruction at `Position` of a block, from those live after it.
  uint64_t liveBefore(unsigned Block, unsigned Position, const ISA::Instruction& Instruction, uint64_t Live) const {
    return getEffect(Block, Position, Instruction).liveBefore(Live);
  }

  MachineFunction& MF;
  FunctionCode& Code;
  ISA::Features Features;
  AAResults* Aliases;
  VestrelPostRASchedDAG Dag;
  DenseMap<ISA::SymbolId, unsigned> PositionOfLabel;
  std::vector<std::optional<ISA::SymbolId>> Labels;  // By block number.
  // By block number and position among its instructions.
  std::map<std::pair<unsigned, size_t>, FinishedCode> Prebuilt;
  // By block number, from its lowering until its clauses are formed.
  std::vector<std::vector<ISA::Instruction>> Instructions;
  // By block number, as `BlockToSchedule::OtherPipeForms`.
  std::vector<std::vector<std::optional<ISA::Instruction>>> OtherPipeForms;
  std::vector<RegisterEffect> Effects;  // By block number.
  // The clauses of the blocks in the order in which they are formed, and where each block's lie among them, by block
  // number. A block has at least one.
  struct BlockClauses {
    size_t First = 0;
    size_t Count = 0;
  };
  std::deque<Clause> Scheduled;
  std::vector<BlockClauses> ClausesOfBlock;
  ClauseFormingMemo Memo;
};

class VestrelPostRAScheduler : public CFGPreservingPass {
 public:
  VestrelPostRAScheduler() : CFGPreservingPass(VestrelPostRASchedulerID, "Vestrel Custom Post-RA Scheduler") {}

  void getAnalysisUsage(AnalysisUsage& Usage) const override {
    Usage.addRequired<AAResultsWrapperPass>();
    CFGPreservingPass::getAnalysisUsage(Usage);
  }

  bool runOnMachineFunction(MachineFunction& MF) override {
    FunctionScheduler(MF, &getAnalysis<AAResultsWrapperPass>().getAAResults()).run();
    return true;
  }
};

}  // namespace

char VestrelPostRASchedulerID;
Pass* createVestrelPostRASchedulerPass() { return new VestrelPostRAScheduler(); }

}  // namespace llvm::Vestrel
