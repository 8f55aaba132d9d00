// The GPU's code emitter: encodes the instruction record of a clause into its bytes, and the fixups that its symbolic
// constants leave for the assembler back-end.

#pragma once

#include <llvm/ADT/UniqueVector.h>
#include <llvm/MC/MCCodeEmitter.h>
#include <llvm/MC/MCInst.h>
#include <llvm/MC/SubtargetFeature.h>

#include <functional>
#include <optional>
#include <string>

#include "gpu/isa/clause.h"
#include "gpu/isa/encoding/clause_constants.h"
#include "gpu/isa/encoding/clause_encodings.h"
#include "gpu/isa/encoding/instruction_word.h"

namespace llvm {

class MCContext;
class MCInstrInfo;
class MCRegisterInfo;

// The instruction record of a whole clause: an MCInst that its flags mark as one, and that holds the clause and the
// names that its operands refer to by number. The clause and the names must outlive the record.
class VestrelClauseInst : public MCInst {
 public:
  // What an MCInst of the GPU stands for, in its flags.
  enum class RecordKind : unsigned { Instruction = 0, Tuple = 1, Clause = 2 };

  // `Combinations`, when given, is what is known of the modifiers of the clause's instructions, and outlives the
  // record too.
  VestrelClauseInst(const quor::gpu::isa::VestrelClause& Clause, const UniqueVector<std::string>& SymbolNames,
                    quor::gpu::isa::CombinationMemo* Combinations = nullptr)
      : Clause(Clause), SymbolNames(SymbolNames), Combinations(Combinations) {
    setFlags(quor::to_underlying(RecordKind::Clause));
  }

  // Null unless `Inst` is the record of a clause.
  static const VestrelClauseInst* of(const MCInst& Inst) {
    return Inst.getFlags() == quor::to_underlying(RecordKind::Clause) ? static_cast<const VestrelClauseInst*>(&Inst)
                                                                      : nullptr;
  }

  const quor::gpu::isa::VestrelClause& getClause() const { return Clause; }
  StringRef getSymbolName(quor::gpu::isa::SymbolId Symbol) const { return SymbolNames[Symbol]; }
  quor::gpu::isa::CombinationMemo* getCombinations() const { return Combinations; }

 private:
  const quor::gpu::isa::VestrelClause& Clause;
  const UniqueVector<std::string>& SymbolNames;
  quor::gpu::isa::CombinationMemo* Combinations;
};

class VestrelCodeEmitter final : public MCCodeEmitter {
 public:
  using ErrorHandler = std::function<void(SMLoc, const Twine&)>;

  VestrelCodeEmitter(const MCInstrInfo& InstrInfo, MCContext& Context) : InstrInfo(InstrInfo), Context(Context) {}

  // A clause that cannot be encoded contributes no bytes and no fixups, and is reported.
  void encodeInstruction(const MCInst& Inst, raw_ostream& OS, SmallVectorImpl<MCFixup>& Fixups,
                         const MCSubtargetInfo& Subtarget) const override;
  // True when the clause failed.
  bool encodeClause(const VestrelClauseInst& Record, const MCSubtargetInfo& Subtarget, raw_ostream& OS,
                    SmallVectorImpl<MCFixup>& Fixups) const;

  // Where errors go: to `Handler` once one is set, otherwise to the context's source manager when it has one.
  void setErrorHandler(ErrorHandler Handler) { OnError = std::move(Handler); }
  // Always true.
  bool reportError(SMLoc Location, const Twine& Message) const;
  // Between modules: the next starts with what a new emitter knows, but for the packings and the encodings.
  void reset() override;

 private:
  // The instruction set's features of `Subtarget`, found again only when its feature bits change.
  quor::gpu::isa::Features getIsaFeatures(const MCSubtargetInfo& Subtarget) const;

  const MCInstrInfo& InstrInfo;
  MCContext& Context;
  ErrorHandler OnError;
  mutable std::optional<std::pair<FeatureBitset, quor::gpu::isa::Features>> LastFeatures;
  // The clauses of a program repeat few combinations of modifiers; each is worked out once a module. Used for the
  // records that bring none of their own.
  mutable quor::gpu::isa::CombinationMemo Combinations;
  // Code that repeats packs the same constants into the same entries, from what its tuples read. A packing follows
  // from those reads and the clause's width alone, which are its key, so the packings kept serve every module that
  // the emitter encodes, whatever came before; there are at most a few thousand.
  mutable quor::gpu::isa::VestrelPackings Packings;
  // Code that repeats encodes the same clauses, and an encoding follows from its clause and the features alone, so the
  // encodings kept serve every module too.
  mutable quor::gpu::isa::VestrelClauseEncodings Encodings;
};

MCCodeEmitter* createVestrelMCCodeEmitter(const MCInstrInfo& InstrInfo, const MCRegisterInfo& RegisterInfo,
                                          MCContext& Context);

}  // namespace llvm
