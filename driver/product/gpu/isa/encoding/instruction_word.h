#pragma once

#include <array>
#include <optional>

#include "gpu/isa/encoding/clause_layout.h"

// An instruction word is its opcode's first word, plus the number of its combination of modifiers, immediates and null
// sources, shifted past the selectors, plus one selector for each source that has one.
namespace quor::gpu::isa {

// By source; only those of sources that need a selector count.
using Selectors = std::array<Selector, kMaxSources>;

// False for staging registers, immediates, and zeros that the word itself can express.
bool needsSelector(const Instruction& instruction, unsigned source);

// The encoding word's modifier fields of `instruction`, with the condition fields derived; nothing if its modifiers
// cannot be encoded together.
std::optional<uint64_t> encodeInstructionModifiers(const Instruction& instruction);

// Nothing if a list of modifiers is not legal. Immediates must be in range.
std::optional<uint32_t> encodeInstructionWord(const Instruction& instruction, const Selectors& selectors);

struct DecodedWord {
  Instruction instruction;  // With modifiers and immediates. The sources that have a selector are register 0.
  Selectors selectors;
};
std::optional<DecodedWord> decodeInstructionWord(uint32_t word, Pipe pipe, bool is64);

}  // namespace quor::gpu::isa
