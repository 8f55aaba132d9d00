#include "gpu/isa/encoder.h"

#include <algorithm>
#include <utility>

#include "gpu/isa/encoding/clause_constants.h"
#include "gpu/isa/encoding/instruction_word.h"
#include "gpu/isa/encoding/register_block.h"

namespace quor::gpu::isa {
namespace {

constexpr std::string_view kInvalidCombination = "Invalid combination of modifiers and source operands";

struct Writer {
  unsigned tuple;
  Pipe pipe;
};

// What the check of a tuple hands on to the tuples after it.
struct CarriedState {
  std::array<std::optional<Writer>, numTemporaries> writers;  // By temporary.
  bool hasMessage = false;
  uint64_t stagingRead = 0;
  uint64_t stagingWritten = 0;
};

// What the check of one tuple found, beside what the encoder keeps of it: all that a later check of a clause that
// begins with the same tuples needs of it.
struct CheckedTuple {
  VestrelTuple tuple;
  CarriedState carried;     // After the tuple.
  bool endsClause = false;  // It holds an instruction that must be in the last tuple.
  // Whether its modifiers are known to encode. They are worked out last, as the encoder does, for a clause that passes
  // every other check.
  bool combinationsFit = false;
};

// Encodes one clause. Each phase returns false after it has set the error.
class ClauseEncoder {
 public:
  ClauseEncoder(const VestrelClause& clause, Features features, CombinationMemo* memo = nullptr)
      : clause_(&clause),
        memo_(memo),
        count_(clause.tuples.size()),
        features_(features),
        is64_(clause.isClause64()),
        header_(clause.header),
        constants_(count_, is64_) {}

  // Makes the encoder that of `clause`, whose first `kept` tuples are those of the clause that it checked last, for
  // the check of the tuples after them: what it found of those it keeps, and what they hand on is `carried`. The
  // first tuple's block must be given again, since checking the clause gave it the write of the last tuple.
  void keepFirst(const VestrelClause& clause, unsigned kept, const CarriedState& carried) {
    clause_ = &clause;
    count_ = clause.tuples.size();
    is64_ = clause.isClause64();
    header_ = clause.header;
    constants_.keepFirst(kept, count_, is64_);
    for (unsigned tuple = kept; tuple < count_; ++tuple) {
      blocks_[tuple] = {};
      fauSlots_[tuple].reset();
    }
    carried_ = carried;
  }
  RegisterBlock& blockOf(unsigned tuple) { return blocks_[tuple]; }

  // The packings of the constants come from `packings` where it has them, as arrange() tells.
  bool assignFields(VestrelPackings* packings) {
    if (!collectFields() || !succeeds(constants_.arrange(packings))) return false;
    for (unsigned tuple = 0; tuple < count_; ++tuple) {
      if (!encodeTuple(tuple)) return false;
    }
    return true;
  }

  // Whether assignFields() would succeed. Which port, FAU word or constant each source reads does not decide that, so
  // no tuple is encoded and no constant entry is made; with a memo, no modifiers are encoded that it was asked about
  // before.
  bool check() {
    if (!collectFields() || !succeeds(constants_.check())) return false;
    for (unsigned tuple = 0; tuple < count_; ++tuple) {
      if (!combinationsFit(tuple)) return false;
    }
    return true;
  }

  // Checks each tuple and collects what its sources read.
  bool collectFields() {
    if (!checkLength()) return false;
    header_.set(ClauseHeader::kMessageType, is64_ ? MessageType::Clause64 : MessageType::None);
    header_.set(ClauseHeader::kStagingRegister, 0);
    for (unsigned tuple = 0; tuple < count_; ++tuple) {
      if (!collectTuple(tuple) || !assignTuplePorts(tuple)) return false;
    }
    return true;
  }

  bool checkLength() { return count_ <= maxClauseTuples || fail("Too many tuples in Clause"); }

  // Checks the tuple's instructions and collects what their sources read, all that needs nothing of the tuples after
  // it. Its ports come after that.
  bool collectTuple(unsigned tuple) {
    for (Pipe pipe : kPipes) {
      if (!checkInstruction(tuple, pipe) || !checkStaging(tuple, pipe) || !collectRegisterAccesses(tuple, pipe))
        return false;
    }
    return true;
  }

  // The ports of a tuple other than the first read what its sources read and take the writes of the tuple before; the
  // first tuple takes those of the last.
  bool assignTuplePorts(unsigned tuple) {
    RegisterBlock& block = blocks_[tuple];
    const VestrelTuple& previous = clause_->tuples[(tuple + count_ - 1) % count_];
    for (Pipe pipe : kPipes) {
      const Instruction& producer = previous[pipe];
      if (producer.record().result != ResultKind::Register || !producer.result.is(OperandKind::Register)) continue;
      block.writes[to_underlying(pipe)] = producer.result.index;
      if (tuple != 0 && portOf(block, producer.result.index) < block.readCount) {
        return fail("Cannot read register from previous Tuple: use temporary");
      }
    }
    if (block.writeCount() == 2) {
      if (tuple == 0) return fail("Too many destination registers in last Tuple: max 1");
      if (block.writes[0] == block.writes[1])
        return fail("Multiple destinations to the same register or register component");
    }
    if (block.readCount + block.writeCount() > RegisterBlock::kMaxAccesses)
      return fail("Too many register slots in Tuple");
    if (block.readCount >= 2 && block.reads[1] < block.reads[0]) std::swap(block.reads[0], block.reads[1]);
    return !(fauSlots_[tuple] && constants_.isUsedBy(tuple)) || fail(kFauConflict);
  }

  // `known` holds a bit for each pipe whose instruction's modifiers are known to encode.
  bool combinationsFit(unsigned tuple, uint8_t known = 0) {
    for (Pipe pipe : kPipes) {
      if (known >> to_underlying(pipe) & 1) continue;
      const Instruction& instruction = clause_->tuples[tuple][pipe];
      if (!(memo_ ? memo_->numberOf(instruction) : numberCombination(instruction))) return fail(kInvalidCombination);
    }
    return true;
  }

  // What the check has found of the tuple so far that the encoder does not keep, and what it hands on to the tuples
  // after it.
  void record(unsigned tuple, CheckedTuple& checked) const {
    checked.tuple = clause_->tuples[tuple];
    checked.carried = carried_;
    checked.endsClause = endsClause(clause_->tuples[tuple]);
    checked.combinationsFit = false;
  }

  static bool endsClause(const VestrelTuple& tuple) {
    return std::ranges::any_of(tuple.slots, [](const Instruction& each) { return mustBeInLastTuple(each.opcode); });
  }

  const ClauseConstants& constants() const { return constants_; }

  EncodedClause pack() const {
    EncodedClause encoded;
    ClauseBits bits;
    bits.insertBits(kHeaderPosition, ClauseHeader::kWidth, header_.bits);
    bits.packTuples(std::span(fields_).first(count_));
    encoded.bytes.resize(constants_.write(bits, encoded.fixups) * kQuadwordBytes);
    std::memcpy(encoded.bytes.data(), bits.words.data(), encoded.bytes.size());
    return encoded;
  }

  const std::string& error() const { return error_; }

 private:
  bool fail(std::string_view message) {
    error_ = message;
    return false;
  }
  bool succeeds(std::string_view error) { return error.empty() || fail(error); }

  bool checkInstruction(unsigned tuple, Pipe pipe) {
    const Instruction& instruction = clause_->tuples[tuple][pipe];
    const VestrelOpcodeRecord& record = instruction.record();
    if (record.pipe != pipe || record.traits.has(Trait::Wide) != is64_ || !features_.has(record.features)) {
      return fail("Instruction not valid on this target");
    }
    if (tuple + 1 != count_ && mustBeInLastTuple(instruction.opcode)) {
      return fail("Instruction must be in last tuple of clause");
    }
    std::span<const VestrelSourceOperandDesc> descriptions = record.sources();
    for (size_t index = 0; index < descriptions.size(); ++index) {
      const VestrelSourceOperandDesc& description = descriptions[index];
      if (description.kind != SourceKind::Immediate) continue;
      const Operand& source = instruction.sources[index];
      if (!source.is(OperandKind::Constant)) return fail("Operand must be a simple immediate constant");
      if (source.value >= description.immediateLimit) return fail("Constant out of range");
    }
    return true;
  }

  // A message reads and writes its staging registers at a time of its own, so the rest of the clause must keep off
  // them.
  bool checkStaging(unsigned tuple, Pipe pipe) {
    const Instruction& instruction = clause_->tuples[tuple][pipe];
    if (carried_.stagingWritten | carried_.stagingRead) {
      if ((instruction.registersRead() & carried_.stagingWritten) ||
          (instruction.registersWritten() & (carried_.stagingWritten | carried_.stagingRead))) {
        return fail("Staging register is used before its message has completed");
      }
    }
    const VestrelOpcodeRecord& record = instruction.record();
    if (!record.isMessage()) return true;
    if (std::exchange(carried_.hasMessage, true)) return fail("Too many messages in Clause");
    header_.set(ClauseHeader::kMessageType, mapClassNumber(record.message));
    if (!record.readsStaging() && !record.writesStaging()) return true;

    const Operand& staging = record.writesStaging() ? instruction.result : instruction.sources[0];
    carried_.stagingWritten = instruction.result.registerMask();
    carried_.stagingRead = instruction.stagingRegistersRead();
    bool tiedApart = record.readsStaging() && (!carried_.stagingRead || instruction.sources[0].index != staging.index);
    bool writtenAlongside =
        clause_->tuples[tuple][Pipe::Fma].registersWritten() & (carried_.stagingRead | carried_.stagingWritten);
    if (!staging.is(OperandKind::Register) || tiedApart || writtenAlongside) return fail("Invalid staging register");
    header_.set(ClauseHeader::kStagingRegister, staging.index);
    return true;
  }

  // Notes what the sources read: registers in the tuple's block, FAU entries, constants and temporaries.
  bool collectRegisterAccesses(unsigned tuple, Pipe pipe) {
    const Instruction& instruction = clause_->tuples[tuple][pipe];
    // Taken once: the stores of selectors below may alias anything, so what is read through the clause would be read
    // again for each source.
    const std::span<const VestrelSourceOperandDesc> descriptions = instruction.record().sources();
    const bool zeroIsFree = clause_->tuples[tuple].zeroIsFree(pipe);
    Selectors& selectors = selectors_[tuple][to_underlying(pipe)];
    for (size_t index = 0; index < descriptions.size(); ++index) {
      const Operand& source = instruction.sources[index];
      if (!needsSelector(descriptions[index], source)) continue;
      Selector& selector = selectors[index] = Selector::FmaResult;
      if (zeroIsFree && source.isZero()) continue;
      bool collected = source.is(OperandKind::Register)    ? addRead(blocks_[tuple], source.index)
                       : source.is(OperandKind::Temporary) ? selectTemporary(tuple, source.index, selector)
                       : source.is(OperandKind::Fau)       ? addFauRead(tuple, source)
                                                           : succeeds(constants_.add(tuple, source));
      if (!collected) return false;
    }
    if (!instruction.temporary) return true;
    if (*instruction.temporary >= numTemporaries) {
      return fail("Invalid use of temporary: temporary number too high: t" + std::to_string(*instruction.temporary));
    }
    carried_.writers[*instruction.temporary] = {tuple, pipe};
    return true;
  }

  bool selectTemporary(unsigned tuple, unsigned temporary, Selector& selector) {
    std::optional<Writer> writer = temporary < numTemporaries ? carried_.writers[temporary] : std::nullopt;
    if (!writer || writer->tuple + 1 < tuple) return fail("Invalid use of temporary t" + std::to_string(temporary));
    if (writer->tuple != tuple) selector = writer->pipe == Pipe::Fma ? Selector::PreviousFma : Selector::PreviousAdd;
    return true;
  }

  bool addRead(RegisterBlock& block, unsigned number) {
    if (number >= kRegisterCount || (is64_ && number % 2 != 0)) return fail("Invalid operand type");
    if (portOf(block, number) < block.readCount) return true;
    if (block.readCount == RegisterBlock::kMaxReads) return fail("Too many source registers in Tuple");
    block.reads[block.readCount++] = number;
    return true;
  }

  static unsigned portOf(const RegisterBlock& block, unsigned number) {
    return std::find(block.reads.begin(), block.reads.begin() + block.readCount, number) - block.reads.begin();
  }

  bool addFauRead(unsigned tuple, const Operand& source) {
    if (is64_ && source.high) return fail("Cannot use .w0/.w1 modifiers on special symbols in clause 64");
    if (fauSlots_[tuple].value_or(source.index) != source.index) return fail(kFauConflict);
    fauSlots_[tuple] = source.index;
    return true;
  }

  bool encodeTuple(unsigned tuple) {
    TupleFields& fields = fields_[tuple];
    fields.fau = fauSlots_[tuple].value_or(constants_.fauByteOf(tuple));
    fields.registerBlock = encodeRegisterBlock(blocks_[tuple], tuple == 0, is64_);
    for (Pipe pipe : kPipes) {
      assignSourceSelectors(tuple, pipe);
      std::optional<uint32_t> word =
          encodeInstructionWord(clause_->tuples[tuple][pipe], selectors_[tuple][to_underlying(pipe)], memo_);
      if (!word) return fail(kInvalidCombination);
      fields.words[to_underlying(pipe)] = *word;
    }
    return true;
  }

  // Points each source at the port, FAU word or constant that holds it. Temporaries and free zeros were pointed at
  // while the accesses were collected.
  void assignSourceSelectors(unsigned tuple, Pipe pipe) {
    const Instruction& instruction = clause_->tuples[tuple][pipe];
    Selectors& selectors = selectors_[tuple][to_underlying(pipe)];
    const std::span<const VestrelSourceOperandDesc> descriptions = instruction.record().sources();
    const bool zeroIsFree = clause_->tuples[tuple].zeroIsFree(pipe);
    for (size_t index = 0; index < descriptions.size(); ++index) {
      const Operand& source = instruction.sources[index];
      if (!needsSelector(descriptions[index], source) || source.is(OperandKind::Temporary) ||
          (zeroIsFree && source.isZero()))
        continue;
      selectors[index] = source.is(OperandKind::Register) ? Selector(portOf(blocks_[tuple], source.index))
                         : source.is(OperandKind::Fau)    ? (source.high ? Selector::FauHigh : Selector::FauLow)
                                                          : constants_.selectorOf(tuple, source);
    }
  }

  template <typename T>
  using PerTuple = std::array<T, maxClauseTuples>;

  const VestrelClause* clause_;
  CombinationMemo* memo_;
  unsigned count_;
  const Features features_;
  bool is64_;
  ClauseHeader header_;
  ClauseConstants constants_;
  PerTuple<RegisterBlock> blocks_;
  PerTuple<std::optional<uint8_t>> fauSlots_;
  PerTuple<std::array<Selectors, 2>> selectors_{};
  PerTuple<TupleFields> fields_;
  CarriedState carried_;
  std::string error_;
};

}  // namespace

EncodedClause encodeClause(const VestrelClause& clause, Features features, CombinationMemo* memo,
                           VestrelPackings* packings) {
  if (clause.tuples.empty()) return {.bytes = std::vector<uint8_t>(kQuadwordBytes)};
  ClauseEncoder encoder(clause, features, memo);
  return encoder.assignFields(packings) ? encoder.pack() : EncodedClause{.error = encoder.error()};
}

bool isEncodable(const VestrelClause& clause, Features features, CombinationMemo* memo) {
  return clause.tuples.empty() || ClauseEncoder(clause, features, memo).check();
}

struct ClauseCheck::State {
  Features features;
  std::optional<CombinationMemo> ownCombinations;
  CombinationMemo* combinations;
  // Made for the first clause asked about, and kept for those after it: what it found of the tuples of `checked` it
  // holds still.
  std::optional<ClauseEncoder> encoder;
  // The tuples that began the clause asked about before, up to the first that failed.
  std::array<CheckedTuple, maxClauseTuples> checked;
  unsigned checkedCount = 0;
  // The block of the first of them, before the last tuple's write joined it.
  RegisterBlock firstBlock;
  GrowingConstantsCheck constants;
};

ClauseCheck::ClauseCheck(Features features, CombinationMemo* combinations, VestrelClauseReadSolutions* solutions)
    // Not value-initialised: that would clear the room of the encoder, which is made for the first clause.
    : state_(new State) {
  state_->features = features;
  state_->combinations = combinations ? combinations : &state_->ownCombinations.emplace();
  state_->constants = GrowingConstantsCheck(solutions);
}
ClauseCheck::~ClauseCheck() = default;
ClauseCheck::ClauseCheck(ClauseCheck&&) noexcept = default;
ClauseCheck& ClauseCheck::operator=(ClauseCheck&&) noexcept = default;

bool ClauseCheck::isEncodable(const VestrelClause& clause) { return isEncodable(clause, 0); }

bool ClauseCheck::isEncodable(const VestrelClause& clause, unsigned unchanged) {
  return isEncodable(clause, unchanged, Known{});
}

namespace {

// How a tuple of the clause asked about differs from the one found in its place before.
enum class TupleChange : uint8_t {
  None,
  // As forwarding it again changes it, for a reader in the tuple after it: its instructions gain temporaries that
  // readers take their results from, and lose registers that those readers no longer need.
  Forwarded,
  Other,
};

// Forwarding changes no message, since what a message hands on follows from its staging registers. The check reads
// only the sources that the opcode has.
TupleChange changeOf(const Instruction& checked, const Instruction& now) {
  if (now.opcode != checked.opcode || now.modifiers != checked.modifiers ||
      !std::ranges::equal(now.usedSources(), checked.usedSources()))
    return TupleChange::Other;
  bool sameTemporary = now.temporary == checked.temporary;
  bool sameResult = now.result == checked.result;
  if (sameTemporary && sameResult) return TupleChange::None;
  bool gainsTemporary = sameTemporary || (!checked.temporary && now.temporary && *now.temporary < numTemporaries);
  bool losesRegister = sameResult || now.result == Operand{};
  return gainsTemporary && losesRegister && !checked.record().isMessage() ? TupleChange::Forwarded : TupleChange::Other;
}

TupleChange changeOf(const VestrelTuple& checked, const VestrelTuple& now) {
  return std::max(changeOf(checked[Pipe::Fma], now[Pipe::Fma]), changeOf(checked[Pipe::Add], now[Pipe::Add]));
}

// A forwarded tuple reads what it read, and passes every check that it passed: a register that it no longer writes
// counts only in the ports of the tuple after it, and the memo's combinations depend on neither change. So it stays as
// it was found, and hands on the writers of its new temporaries as well.
void takeForwarding(CheckedTuple& checked, const VestrelTuple& now, unsigned tuple) {
  for (Pipe pipe : kPipes) {
    Instruction& instruction = checked.tuple[pipe];
    instruction.result = now[pipe].result;
    instruction.temporary = now[pipe].temporary;
    if (instruction.temporary) checked.carried.writers[*instruction.temporary] = {tuple, pipe};
  }
}

}  // namespace

// The checks that a tuple passed when it was the last stay to be made when it no longer is: an instruction that must
// be in the last tuple, and the write of the last tuple, which the first tuple's ports take.
bool ClauseCheck::isEncodable(const VestrelClause& clause, unsigned unchanged, const Known& known) {
  if (clause.tuples.empty()) return true;
  if (clause.tuples.size() > maxClauseTuples) return false;
  State& state = *state_;
  if (!state.encoder) state.encoder.emplace(clause, state.features, state.combinations);
  ClauseEncoder& encoder = *state.encoder;
  const unsigned count = clause.tuples.size();
  const unsigned found = std::min(state.checkedCount, count);
  unsigned kept = std::min({unchanged, state.checkedCount, count});
  // What the tuples after a forwarded one were found to hand on lacks its new temporaries: they are checked again.
  for (; kept < found; ++kept) {
    TupleChange change = changeOf(state.checked[kept].tuple, clause.tuples[kept]);
    if (change == TupleChange::Other) break;
    if (change == TupleChange::None) continue;
    takeForwarding(state.checked[kept], clause.tuples[kept], kept);
    ++kept;
    break;
  }
  // The encoder holds what it found of the tuples up to the first that failed, and of no other.
  encoder.keepFirst(clause, kept, kept == 0 ? CarriedState{} : state.checked[kept - 1].carried);
  state.checkedCount = kept;
  for (unsigned tuple = kept; tuple < count; ++tuple) {
    if (!encoder.collectTuple(tuple) || (tuple != 0 && !encoder.assignTuplePorts(tuple))) return false;
    encoder.record(tuple, state.checked[state.checkedCount++]);
    if (tuple == 0) state.firstBlock = encoder.blockOf(0);
  }
  std::span<CheckedTuple> checked = std::span(state.checked).first(count);
  auto endsEarly = [](const CheckedTuple& each) { return each.endsClause; };
  encoder.blockOf(0) = state.firstBlock;
  if (std::ranges::any_of(checked.first(count - 1), endsEarly) || !encoder.assignTuplePorts(0)) return false;
  std::span<const VestrelReadGroup> reads = encoder.constants().reads();
  std::optional<VestrelClauseReadSolution> layout;
  if (known.constants) layout = known.constants->solutionOf(reads, clause.isClause64(), known.change);
  if (!state.constants.check(reads, clause.isClause64(), layout ? &*layout : nullptr).empty()) return false;
  for (unsigned tuple = 0; tuple < count; ++tuple) {
    if (checked[tuple].combinationsFit) continue;
    if (!encoder.combinationsFit(tuple, tuple < known.combinations.size() ? known.combinations[tuple] : 0)) {
      state.checkedCount = tuple;
      return false;
    }
    checked[tuple].combinationsFit = true;
  }
  return true;
}

}  // namespace quor::gpu::isa
