#pragma once

#include <array>
#include <optional>
#include <unordered_map>

#include "gpu/isa/encoding/clause_layout.h"

// An instruction word is its opcode's first word, plus the number of its combination of modifiers, immediates and null
// sources, shifted past the selectors, plus one selector for each source that has one.
namespace quor::gpu::isa {

// By source; only those of sources that need a selector count.
using Selectors = std::array<Selector, kMaxSources>;

// False for staging registers, immediates, and zeros that the word itself can express. Asked for every source of every
// check of a clause, so it is inline.
inline bool needsSelector(const VestrelSourceOperandDesc& description, const Operand& source) {
  return description.kind == SourceKind::Selector && !(description.nullable && source.isZero());
}
inline bool needsSelector(const Instruction& instruction, unsigned source) {
  return needsSelector(instruction.record().sources()[source], instruction.sources[source]);
}

// The encoding word's modifier fields of `instruction`, with the condition fields derived; nothing if its modifiers
// cannot be encoded together.
std::optional<uint64_t> encodeInstructionModifiers(const Instruction& instruction);

// The number of an instruction's combination of modifiers, immediates and null sources, which its word holds above the
// selectors; nothing if a list of modifiers is not legal. Immediates must be in range.
std::optional<uint32_t> numberCombination(const Instruction& instruction);

// The combination numbers of the instructions that it was asked about, by all that a number depends on. A clause former
// asks about a clause again and again, one instruction longer each time: with a memo, each of its instructions has its
// modifiers encoded once, not once for each time that it is asked. What a memo does not hold it asks of the numbers
// that every memo of the process has worked out, and works out only those that no memo has: a small shader holds few
// instructions, and the shaders compiled before it held most of them.
class CombinationMemo {
 public:
  std::optional<uint32_t> numberOf(const Instruction& instruction);
  // The numbers that it has worked out rather than found, in itself or among those of the process.
  size_t computedCount() const { return computed_; }
  // As `instruction.modifiersFit(form)`.
  bool modifiersFit(const Instruction& instruction, Opcode form);

 private:
  struct Key {
    // Of the fields below, worked out as they are filled in, and first so that keys that differ mostly differ there.
    uint64_t hash;
    Opcode opcode;
    uint64_t modifiers;
    std::array<uint64_t, kMaxSources> sourceModifiers;
    std::array<uint64_t, kMaxSources> immediates;
    uint8_t zeroSources;  // One bit for each nullable source that is zero.

    bool operator==(const Key&) const = default;
  };
  struct KeyHash {
    size_t operator()(const Key& key) const;
  };
  static Key keyOf(const Instruction& instruction);
  // The answers of every memo of the process, by key: one for each combination of an opcode, its modifiers and its
  // immediates that a compile has met. Compiles run on several threads at once, which share them under a lock.
  struct Shared;
  static Shared& shared();
  // What the memo does not hold. Out of line, so that the lookups that find their answer in the memo stay short.
  [[gnu::noinline]] std::optional<uint32_t> findNumber(const Key& key, const Instruction& instruction);
  [[gnu::noinline]] bool findFit(const Key& key, const Instruction& instruction, Opcode form);

  std::unordered_map<Key, std::optional<uint32_t>, KeyHash> numbers_;
  // By the form and the modifiers alone.
  std::unordered_map<Key, bool, KeyHash> fits_;
  size_t computed_ = 0;
};

// Nothing if a list of modifiers is not legal. Immediates must be in range. A memo, when given, supplies the
// combination number.
std::optional<uint32_t> encodeInstructionWord(const Instruction& instruction, const Selectors& selectors,
                                              CombinationMemo* memo = nullptr);

struct DecodedWord {
  Instruction instruction;  // With modifiers and immediates. The sources that have a selector are register 0.
  Selectors selectors;
};
std::optional<DecodedWord> decodeInstructionWord(uint32_t word, Pipe pipe, bool is64);

}  // namespace quor::gpu::isa
