// Packs the instructions of a basic block into tuples and clauses.

#pragma once

#include <llvm/ADT/ArrayRef.h>
#include <llvm/ADT/STLFunctionalExtras.h>
#include <llvm/CodeGen/ScheduleDAG.h>

#include <memory>

#include "gpu/isa/clause.h"
#include "gpu/isa/encoder.h"
#include "gpu/isa/encoding/clause_read_tracker.h"
#include "gpu/isa/encoding/instruction_word.h"

namespace llvm::Vestrel {

namespace ISA = quor::gpu::isa;

struct FormedClause {
  ISA::VestrelClause Code;          // ready to be encoded
  std::optional<unsigned> Message;  // the position of its message among the block's instructions
};

// What the clause former works out again and again, for one region and the next of a function: which modifiers each
// form of an instruction takes, how the constants of a clause are laid out, and what the check of the clauses found of
// the tuples that it was asked about last. The check asks the two before it, so the memo stays where it is once a
// clause former has used it.
// What the clause former of a region leaves to that of the next, which fills it again: the room of its lists, and the
// tracker of its clauses' constants, which is reset for each clause.
struct ClauseFormerRoom;

struct ClauseFormingMemo {
  ClauseFormingMemo();
  ~ClauseFormingMemo();

  ISA::CombinationMemo Combinations;
  ISA::VestrelClauseReadSolutions Solutions;
  std::optional<ISA::ClauseCheck> Check;   // Made by the first region, for the features of the function.
  std::unique_ptr<ClauseFormerRoom> Room;  // Made by the first region.
};

struct BlockToSchedule {
  // In an order in which they are right. They name registers, not temporaries; branches come last.
  ArrayRef<ISA::Instruction> Instructions;
  // The registers that are read after the block.
  uint64_t LiveOut;
  // Of two messages, by their positions: whether they must stay in order for more than the registers that they name.
  function_ref<bool(unsigned Earlier, unsigned Later)> MessagesConflict;
  // By position, or empty: the form in which the pipe that lacks an instruction's opcode runs it, for those that may
  // run on either pipe.
  ArrayRef<std::optional<ISA::Instruction>> OtherPipeForms = {};
  // Kept for the regions of a function, when given; else the clause former keeps one of its own.
  ClauseFormingMemo* Memo = nullptr;
};

// One clause for each instruction, in their order.
std::vector<FormedClause> formSimpleClauses(const BlockToSchedule& Block, ISA::Features Features);

// As few and as short clauses as the dependences allow. Nothing that follows a message in its clause reads or writes
// the staging registers that it writes, or writes those that it reads. `Units` has one unit for each instruction, by
// its position, with the edges of the registers that the instructions name; the clause former adds the rest and
// uses them up.
std::vector<FormedClause> formClauses(const BlockToSchedule& Block, std::vector<SUnit>& Units, ISA::Features Features);

}  // namespace llvm::Vestrel
