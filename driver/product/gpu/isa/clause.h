#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <type_traits>
#include <vector>

#include "gpu/isa/clause_header.h"
#include "gpu/isa/fau.h"
#include "gpu/isa/header_flags.h"
#include "gpu/isa/modifier_state.h"
#include "gpu/isa/opcodes.h"
#include "gpu/isa/registers.h"

// Machine code before it is encoded and after it is decoded. A clause is a header and up to eight tuples; a tuple is
// one instruction for each pipe. docs/gpu/machine_code.md has the rules.
namespace quor::gpu::isa {

inline constexpr unsigned maxClauseTuples = 8;
inline constexpr unsigned maxClauseQuadwords = 8;
inline constexpr unsigned numTemporaries = 8;
// The temporaries of two consecutive tuples are alive at once, so results take four of them in rotation.
inline constexpr unsigned numRotatingTemporaries = 2 * std::size(kPipes);
inline constexpr unsigned kQuadwordBytes = 16;
// The GPU fetches this far beyond the last clause, so a program ends in as many zero bytes.
inline constexpr unsigned kPrefetchPaddingBytes = 7 * kQuadwordBytes;

// A label, function or variable, numbered by whoever lays the code out.
using SymbolId = uint32_t;

enum class OperandKind : uint8_t {
  Null,       // No result; as a source, zero.
  Register,   // In a 64-bit clause, the even register of a pair.
  Temporary,  // A result of the same tuple's FMA pipe or of the previous tuple.
  Constant,
  Fau,
  Address,   // Of a symbol that is linked with the code. The GPU adds the clause's address to a stored distance.
  External,  // Of a symbol that the loader fills in.
};

struct Operand {
  OperandKind kind = OperandKind::Null;
  bool high = false;  // Fau, Address, External: the upper word of the 64-bit value.
  uint8_t words = 1;  // Staging registers: how many. The decoder cannot know, and gives 1.
  // Fills the room before `index`, so that every byte of an operand is one of its fields: operands compare as their
  // bytes, which the check of a clause and the memos of its encodings do for every source they look at.
  uint8_t spare = 0;
  uint32_t index = 0;  // The register, temporary, FAU slot or symbol.
  uint64_t value = 0;  // The constant, or the symbol's addend. A decoded Address has only this: its distance.
  PackedModifierList modifiers;

  static Operand reg(unsigned number, unsigned words = 1) {
    return {.kind = OperandKind::Register, .words = static_cast<uint8_t>(words), .index = number};
  }
  static Operand temporary(unsigned number) { return {.kind = OperandKind::Temporary, .index = number}; }
  static Operand constant(uint64_t bits) { return {.kind = OperandKind::Constant, .value = bits}; }
  static Operand fau(FauSlot slot, bool high) {
    return {.kind = OperandKind::Fau, .high = high, .index = static_cast<uint32_t>(slot)};
  }
  static Operand address(SymbolId symbol, bool high = false, int64_t addend = 0) {
    return {.kind = OperandKind::Address, .high = high, .index = symbol, .value = static_cast<uint64_t>(addend)};
  }
  static Operand external(SymbolId symbol, bool high = false, int64_t addend = 0) {
    return {.kind = OperandKind::External, .high = high, .index = symbol, .value = static_cast<uint64_t>(addend)};
  }

  Operand with(PackedModifierList list) const {
    Operand copy = *this;
    copy.modifiers = list;
    return copy;
  }

  bool is(OperandKind other) const { return kind == other; }
  bool isZero() const { return kind == OperandKind::Null || (kind == OperandKind::Constant && value == 0); }
  // One bit for each register that the operand covers.
  uint64_t registerMask() const { return kind == OperandKind::Register ? low_mask(words) << index : 0; }

  bool operator==(const Operand& other) const { return std::memcmp(this, &other, sizeof(Operand)) == 0; }
};
static_assert(std::has_unique_object_representations_v<Operand>, "an operand compares as its bytes");

struct Instruction {
  Opcode opcode = Opcode::NOP;
  Operand result;  // A register or null.
  std::array<Operand, kMaxSources> sources;
  PackedModifierList modifiers;
  std::optional<uint8_t> temporary;  // The temporary that also receives the result.

  const VestrelOpcodeRecord& record() const { return getOpcodeRecord(opcode); }
  std::span<Operand> usedSources() { return {sources.data(), record().sourceDescCount}; }
  std::span<const Operand> usedSources() const { return {sources.data(), record().sourceDescCount}; }

  // Its modifiers, as `form` (its opcode or that opcode's twin) would hold them.
  VestrelModifierState modifierState(Opcode form) const;
  // Whether `form` can encode its modifiers.
  bool modifiersFit(Opcode form) const;
  uint64_t registersRead() const;
  uint64_t registersWritten() const;
  // The staging registers that a message reads at a time of its own, after it has issued; none when it reads none.
  uint64_t stagingRegistersRead() const;

  bool operator==(const Instruction&) const = default;
};

struct VestrelTuple {
  std::array<Instruction, 2> slots = {{{Opcode::NOP}, {Opcode::NOP_ON_ADD}}};

  Instruction& operator[](Pipe pipe) { return slots[to_underlying(pipe)]; }
  const Instruction& operator[](Pipe pipe) const { return slots[to_underlying(pipe)]; }

  // Whether the instruction on `pipe` reads zero without the FAU byte: the FMA pipe has its own zero, and the ADD pipe
  // takes the result of a no-operation beside it.
  bool zeroIsFree(Pipe pipe) const { return pipe == Pipe::Fma || isNopOpcode((*this)[Pipe::Fma].opcode); }

  bool operator==(const VestrelTuple&) const = default;
};

// A tuple of two no-operations, made once for each width.
const VestrelTuple& initTupleNops(bool is64);

// The class of a tuple, which the clause header announces: the message that one of its slots sends, else none.
MessageKind getTupleClassCode(const VestrelTuple& tuple);
// Of a run of tuples: the class of the first that sends a message.
MessageKind getListClassCode(std::span<const VestrelTuple> tuples);

struct VestrelClause {
  ClauseHeader header = initialClauseHeader();
  std::vector<VestrelTuple> tuples;

  bool isClause64() const { return !tuples.empty() && tuples[0][Pipe::Fma].record().traits.has(Trait::Wide); }
  // Null if the clause has none.
  const Instruction* findClauseMessage() const;
  // The branch that ends the clause, in the ADD slot of its last tuple.
  const Instruction* getClauseBranch() const;
  // Whether the clause ends in a jump, which never goes on to the next clause.
  bool nextBranchIsBarrier() const;

  // Adds `slots` to the dependency slots waited for after the clause: field 40 of the header, `HeaderFlag::Wait`.
  void orHeaderField40(unsigned slots) {
    header.set(ClauseHeader::kWaitMask, header.get(ClauseHeader::kWaitMask) | slots);
  }
  // Applies the header flag `field` with `values`, as `setHeaderFlag` does. A value or combination that the header
  // cannot hold is a fault of the code generator, which stops there.
  void setHeaderFieldValues(HeaderFlag field, std::span<const uint32_t> values = {});

  bool operator==(const VestrelClause&) const = default;
};

// Takes a clause whose instructions, read in order, name only registers. Results reach the register file too late for
// the same tuple and the next, so this makes those readers take them from temporaries. It also drops a register write
// that the same tuple's ADD pipe overwrites.
void forwardResults(VestrelClause& clause);
// As forwardResults, for a clause whose tuples before `first` are forwarded already and whose tuples from `first` on
// are those of `named`, which holds every tuple of the clause as it was before any was forwarded. The tuple before
// `first` takes the temporaries that the tuples after it read.
void forwardResults(VestrelClause& clause, std::span<const VestrelTuple> named, size_t first);

// The temporary that receives the result of the instruction in `pipe` of tuple `tuple` when a later one reads it: the
// next of the rotating temporaries.
unsigned temporaryOf(size_t tuple, Pipe pipe);

// Makes `move`, a no-operation of tuple `moveTuple`, fetch the value of source `index` of `instruction`, which lies in
// the next tuple, into a temporary; every source of `instruction` that reads that value then reads the temporary.
void fetchEarlier(Instruction& instruction, unsigned index, Instruction& move, size_t moveTuple);

class CombinationMemo;

// The shortest clause that runs `instruction` on a pipe that `features` offer, ready to be encoded. What one tuple
// cannot read (a fourth register, a second FAU slot, a third constant) is fetched by up to two moves in the tuple
// before, which need no spare register. That is not enough for sources from three different FAU slots (constants count
// as one): then the result does not encode. A memo, when given, keeps what the modifiers encode to, as for isEncodable.
VestrelClause clauseOfInstruction(Instruction instruction, Features features, CombinationMemo* memo = nullptr);

}  // namespace quor::gpu::isa
