#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "cutils/flags.h"
#include "gpu/isa/modifiers.h"

// What is known of each instruction. The tables are generated from description/instructions.txt.
namespace quor::gpu::isa {

QUOR_FLAG_ENUM(IsaFeature);
using Features = Flags<IsaFeature>;

// The optional instructions that the default GPU, and so the simulator, has.
inline constexpr Features kDefaultFeatures{IsaFeature::Table2, IsaFeature::Idp};

// The feature that a subtarget feature such as "isa_implements_instructions_table2" stands for, if any.
Features featuresOfName(std::string_view subtarget_feature);

// The two units of a tuple, in the order in which they run.
enum class Pipe : uint8_t { Fma = 0, Add = 1 };
inline constexpr Pipe kPipes[] = {Pipe::Fma, Pipe::Add};

// The unit outside the core that an instruction asks for service. A clause sends at most one message, from the ADD
// pipe.
enum class MessageKind : uint8_t {
  AlphaTest = 0,
  Attribute = 1,
  Blend = 2,
  Barrier = 4,
  Fence = 6,
  Atomic = 8,
  Load = 9,
  Store = 10,
  Texture = 11,
  Tile = 12,
  VaryingTexture = 13,
  Varying = 14,
  DepthStencil = 15,
  None = 16,
};

enum class Trait : uint16_t {
  Wide = 1 << 0,  // For 64-bit clauses.
  Load = 1 << 1,
  Store = 1 << 2,
  SideEffects = 1 << 3,
  CrossLane = 1 << 4,
  Branch = 1 << 5,  // Conditional; its last source is the target.
  Jump = 1 << 6,
  EndsClause = 1 << 7,
  Commutes = 1 << 8,  // Sources 0 and 1 may be exchanged.
};
QUOR_FLAG_ENUM(Trait);

// Staging registers are a run of consecutive registers, named by the clause header, that a message reads or writes.
enum class ResultKind : uint8_t { None, Register, Staging };
enum class SourceKind : uint8_t { Selector, Immediate, Staging };

inline constexpr unsigned kMaxSources = 6;

struct VestrelSourceOperandDesc {
  std::string_view name;
  SourceKind kind;
  bool nullable;            // A zero or null operand is encoded in the instruction word, and needs no port.
  unsigned immediateLimit;  // An immediate lies below this.
  ModifierSlot modifiers;
};

struct VestrelOpcodeRecord {
  std::string_view name;
  uint16_t number;  // The architecture's number, or 0.
  Pipe pipe;
  Opcode operation;  // The FMA form of a pair of twins; else the opcode itself.
  Opcode related;    // The twin on the other pipe; else the opcode itself.
  MessageKind message;
  ResultKind result;
  Flags<Trait> traits;
  Features features;
  uint32_t encoding;  // The instruction owns `wordCount` words from here on.
  uint32_t wordCount;
  // The opcode's run of the table of source descriptors, by source number. A staging source is always the first.
  uint16_t firstSourceDesc;
  uint8_t sourceDescCount;
  ModifierSlot modifiers;

  inline std::span<const VestrelSourceOperandDesc> sources() const;

  bool isMessage() const { return message != MessageKind::None; }
  bool isBranch() const { return traits.has_any(Trait::Branch | Trait::Jump); }
  bool readsStaging() const { return sourceDescCount != 0 && sources()[0].kind == SourceKind::Staging; }
  bool writesStaging() const { return result == ResultKind::Staging; }
};

// The tables behind the two lookups after them, which are inline: a clause former asks them for every candidate of
// every slot.
extern const VestrelOpcodeRecord* const kOpcodeRecordTable;
extern const VestrelSourceOperandDesc* const kSourceOperandDescTable;

inline const VestrelOpcodeRecord& getOpcodeRecord(Opcode opcode) {
  return kOpcodeRecordTable[static_cast<size_t>(opcode)];
}
inline std::span<const VestrelSourceOperandDesc> VestrelOpcodeRecord::sources() const {
  return {kSourceOperandDescTable + firstSourceDesc, sourceDescCount};
}

std::optional<Opcode> lookupMnemonic(std::string_view name);

inline bool isAvailable(Opcode opcode, Features features) { return features.has(getOpcodeRecord(opcode).features); }
inline bool mustBeInLastTuple(Opcode opcode) {
  return getOpcodeRecord(opcode).traits.has_any({Trait::Branch, Trait::Jump, Trait::EndsClause});
}
inline bool isNopOpcode(Opcode opcode) {
  Opcode operation = getOpcodeRecord(opcode).operation;
  return operation == Opcode::NOP || operation == Opcode::NOP_I64;
}

// `opcode` or its twin, whichever runs on `pipe`, if a GPU with `features` has it.
std::optional<Opcode> formOnPipe(Opcode opcode, Pipe pipe, Features features);

}  // namespace quor::gpu::isa
