/*
 * Prepares clauses for encoding, chiefly by routing values through temporaries where registers or
 * the tuple's read limits would not do. `forwardResults` walks a clause in order and redirects
 * reads of results that have not yet reached the register file. `clauseOfInstruction` wraps a
 * single instruction and, if it does not encode alone, uses `fetchEarlier` to load sources one
 * tuple ahead. Both number temporaries with `temporaryOf`, so a producer and its reader agree. The
 * remaining functions answer questions about instructions and clauses from the opcode records.
 */
#include "gpu/isa/clause.h"

#include "cutils/assert.h"
#include "gpu/isa/encoder.h"

namespace quor::gpu::isa {
namespace {

// `reg` must be a register, since only its index is compared. A register in `result` is not
// enough: the opcode's record must also class its result as one.
bool writesRegister(const Instruction& producer, const Operand& reg) {
  return producer.result.is(OperandKind::Register) && producer.result.index == reg.index &&
         producer.record().result == ResultKind::Register;
}

// Links both ends: the producer is told to fill the temporary and the source to read it. The
// source keeps its modifiers, so r1.neg becomes the negated temporary.
void readFrom(Operand& source, Instruction& producer, unsigned temporary) {
  producer.temporary = temporary;
  source = Operand::temporary(temporary).with(source.modifiers);
}

// The register that each pipe's instruction of a tuple writes, by pipe, found once for all the sources that may take
// the result from a temporary instead.
using WrittenRegisters = std::array<std::optional<uint32_t>, std::size(kPipes)>;

// A pipe that writes no register leaves its entry empty, and an empty entry equals no index, so
// readers compare without checking first.
WrittenRegisters registersWrittenBy(const VestrelTuple& tuple) {
  WrittenRegisters written;
  for (Pipe pipe : kPipes) {
    const Instruction& producer = tuple[pipe];
    if (producer.result.is(OperandKind::Register) && producer.record().result == ResultKind::Register)
      written[to_underlying(pipe)] = producer.result.index;
  }
  return written;
}

// The writers are judged as `named` holds them, in `own` for the reader's tuple and in `before` for the tuple before
// it: a result that an earlier tuple of `clause` no longer writes to its register reaches the temporary all the same.
void forwardSource(VestrelClause& clause, const WrittenRegisters& own, const WrittenRegisters* before, size_t tuple,
                   Pipe pipe, Operand& source) {
  // From the latest writer back.
  if (pipe == Pipe::Add && own[to_underlying(Pipe::Fma)] == source.index)
    return readFrom(source, clause.tuples[tuple][Pipe::Fma], temporaryOf(tuple, Pipe::Fma));
  // The first tuple of a clause has no predecessor to take a result from, so its source stays a
  // register.
  if (!before) return;
  // ADD comes first because its write wins when both pipes name one register: if both write r3,
  // the next tuple must see ADD's value.
  for (Pipe writer : {Pipe::Add, Pipe::Fma}) {
    if ((*before)[to_underlying(writer)] == source.index)
      return readFrom(source, clause.tuples[tuple - 1][writer], temporaryOf(tuple - 1, writer));
  }
}

// Modifiers are left out, so r1 and r1.neg count as one value and can share a fetch.
bool sameValue(const Operand& a, const Operand& b) { return a.with({}) == b.with({}); }

}  // namespace

// With two pipes and four temporaries, the ADD pipe of tuple 3 gets (3 * 2 + 1) % 4 = 3, the same
// as in tuple 1. A temporary is thus reused two tuples later, when its last possible reader has
// passed.
unsigned temporaryOf(size_t tuple, Pipe pipe) {
  return (tuple * std::size(kPipes) + to_underlying(pipe)) % numRotatingTemporaries;
}

void fetchEarlier(Instruction& instruction, unsigned index, Instruction& move, size_t moveTuple) {
  // Read before `move` is overwritten below, as its no-operation is what tells which pipe the slot
  // belongs to.
  Pipe pipe = move.record().pipe;
  Opcode opcode = instruction.record().traits.has(Trait::Wide) ? Opcode::MOV_I64 : Opcode::MOV_I32;
  // The value is fetched without modifiers, which stay on the reader, and the null result means no
  // register is written.
  move = {pipe == Pipe::Fma ? opcode : getOpcodeRecord(opcode).related, {}, {instruction.sources[index].with({})}};
  for (unsigned each = 0; each < instruction.usedSources().size(); ++each) {
    if (instruction.record().sources()[each].kind != SourceKind::Selector) continue;
    // Compares with the move's own copy, which stays unchanged while the reader's sources,
    // including source `index`, are replaced.
    if (sameValue(instruction.sources[each], move.sources[0])) {
      readFrom(instruction.sources[each], move, temporaryOf(moveTuple, pipe));
    }
  }
}

VestrelModifierState Instruction::modifierState(Opcode form) const {
  std::array<PackedModifierList, kMaxSources> of_sources;
  for (unsigned index = 0; index < kMaxSources; ++index) of_sources[index] = sources[index].modifiers;
  VestrelModifierState state;
  state.initFromLists(form, of_sources, modifiers);
  return state;
}

bool Instruction::modifiersFit(Opcode form) const {
  return modifierState(form).checkCombination() == CombinationCheck::Valid;
}

uint64_t Instruction::registersRead() const {
  uint64_t mask = 0;
  for (const Operand& source : usedSources()) mask |= source.registerMask();
  // A wide operand names the even register of a pair, so r4 gives 0x10 and then 0x30.
  return record().traits.has(Trait::Wide) ? mask | mask << 1 : mask;
}

uint64_t Instruction::registersWritten() const {
  uint64_t mask = result.registerMask();
  return record().traits.has(Trait::Wide) ? mask | mask << 1 : mask;
}

uint64_t Instruction::stagingRegistersRead() const { return record().readsStaging() ? sources[0].registerMask() : 0; }

// The width matters because `isClause64` judges a clause by the FMA slot of its first tuple, even
// if that holds a no-operation. Callers share these objects and must copy them to edit.
const VestrelTuple& initTupleNops(bool is64) {
  static const VestrelTuple nops32;
  static const VestrelTuple nops64{{{{Opcode::NOP_I64}, {Opcode::NOP_I64_ON_ADD}}}};
  return is64 ? nops64 : nops32;
}

MessageKind getTupleClassCode(const VestrelTuple& tuple) {
  for (const Instruction& instruction : tuple.slots) {
    if (instruction.record().isMessage()) return instruction.record().message;
  }
  return MessageKind::None;
}

MessageKind getListClassCode(std::span<const VestrelTuple> tuples) {
  for (const VestrelTuple& tuple : tuples) {
    if (MessageKind kind = getTupleClassCode(tuple); kind != MessageKind::None) return kind;
  }
  return MessageKind::None;
}

// Returns the ADD slot whichever slot gave the class, so it relies on messages sitting there. The
// pointer goes into `tuples` and lasts only until that vector is changed.
const Instruction* VestrelClause::findClauseMessage() const {
  for (const VestrelTuple& tuple : tuples) {
    if (getTupleClassCode(tuple) != MessageKind::None) return &tuple[Pipe::Add];
  }
  return nullptr;
}

const Instruction* VestrelClause::getClauseBranch() const {
  return !tuples.empty() && tuples.back()[Pipe::Add].record().isBranch() ? &tuples.back()[Pipe::Add] : nullptr;
}

bool VestrelClause::nextBranchIsBarrier() const {
  const Instruction* branch = getClauseBranch();
  return branch && branch->record().traits.has(Trait::Jump);
}

void VestrelClause::setHeaderFieldValues(HeaderFlag field, std::span<const uint32_t> values) {
  std::string error;
  // The new bits go to a local first, so the header is written only once the flag has been
  // accepted.
  uint64_t changed = setHeaderFlag(header.bits, field, values, error);
  if (!error.empty()) QUOR_UNREACHABLE(error.c_str());
  header.bits = changed;
}

void forwardResults(VestrelClause& clause) { forwardResults(clause, clause.tuples, 0); }

void forwardResults(VestrelClause& clause, std::span<const VestrelTuple> named, size_t first) {
  QUOR_ASSERT(named.size() == clause.tuples.size());
  WrittenRegisters before = first == 0 ? WrittenRegisters{} : registersWrittenBy(named[first - 1]);
  for (size_t tuple = first; tuple < clause.tuples.size(); ++tuple) {
    const WrittenRegisters own = registersWrittenBy(named[tuple]);
    for (Pipe pipe : kPipes) {
      Instruction& instruction = clause.tuples[tuple][pipe];
      std::span<const VestrelSourceOperandDesc> descriptions = instruction.record().sources();
      for (size_t index = 0; index < descriptions.size(); ++index) {
        Operand& source = instruction.sources[index];
        // A source that is not a selector keeps its register, even when a nearby tuple writes it.
        if (source.is(OperandKind::Register) && descriptions[index].kind == SourceKind::Selector) {
          forwardSource(clause, own, tuple == 0 ? nullptr : &before, tuple, pipe, source);
        }
      }
    }
    before = own;
  }
  for (VestrelTuple& tuple : std::span(clause.tuples).subspan(first)) {
    // Where both pipes write r0, only ADD's value would survive, so FMA's write is dropped. Its
    // `temporary` stays set, so an ADD instruction that reads the old r0 still gets it.
    Operand& first_result = tuple[Pipe::Fma].result;
    if (first_result.is(OperandKind::Register) && writesRegister(tuple[Pipe::Add], first_result)) first_result = {};
  }
}

VestrelClause clauseOfInstruction(Instruction instruction, Features features, CombinationMemo* memo) {
  // FMA is tried last and so wins when both forms fit. If neither does, the opcode stays as given.
  for (Pipe pipe : {Pipe::Add, Pipe::Fma}) {
    std::optional<Opcode> form = formOnPipe(instruction.opcode, pipe, features);
    if (form && instruction.modifiersFit(*form)) instruction.opcode = *form;
  }
  const VestrelOpcodeRecord& record = instruction.record();
  VestrelTuple nops = initTupleNops(record.traits.has(Trait::Wide));
  VestrelClause alone{.tuples = {nops}};
  alone.tuples[0][record.pipe] = instruction;
  if (isEncodable(alone, features, memo)) return alone;

  // Tries each set of one or two sources.
  unsigned selectors = 0;
  for (size_t index = 0; index < record.sourceDescCount; ++index) {
    selectors |= unsigned{record.sources()[index].kind == SourceKind::Selector} << index;
  }
  // One move is tried before two, so the first clause that encodes has the fewest. Two is the
  // limit, as the earlier tuple has one slot for each pipe.
  for (int count = 1; count <= static_cast<int>(std::size(kPipes)); ++count) {
    for (unsigned moved = 1; moved <= selectors; ++moved) {
      // Keeps subsets of the selectors with `count` members: for selectors 0b101, the sets are 1
      // and 4, then 5.
      if ((moved & ~selectors) || std::popcount(moved) != count) continue;
      VestrelClause clause{.tuples = {nops, nops}};
      // Each try starts from a new copy, because `fetchEarlier` rewrites the reader's sources.
      Instruction& reader = clause.tuples[1][record.pipe] = instruction;
      auto move = clause.tuples[0].slots.begin();
      for (unsigned index : set_bits(moved)) fetchEarlier(reader, index, *move++, 0);
      if (isEncodable(clause, features, memo)) return clause;
    }
  }
  // Nothing encoded, so the caller gets the one-tuple clause, which has already failed
  // `isEncodable`.
  return alone;
}

}  // namespace quor::gpu::isa
