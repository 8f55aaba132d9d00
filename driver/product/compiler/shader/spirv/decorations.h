// The decorations of one id or one structure member, as the module gave them.
#pragma once

#include <cstdint>
#include <span>

#include "compiler/shader/support/mempool.h"

namespace quor {

// Decorations without operands below 64 are bits of `mask`; every other is a pointer to its words in the module (the
// decoration number, then its literals or ids). Zero-filled is empty.
struct spirv_decoration_set {
  uint64_t mask;
  uint16_t capacity;
  uint16_t count;
  const uint32_t** words;
};

// The decorations that `mask` holds: RelaxedPrecision, Block, BufferBlock, RowMajor, ColMajor, GLSLShared, GLSLPacked,
// NoPerspective, Flat, Patch, Centroid, Sample, Invariant, Restrict, Aliased, Volatile, Coherent, NonWritable,
// NonReadable, Uniform and NoContraction.
inline constexpr uint64_t kSpirvMaskDecorations = 0x40007BFE33D;

// False when the arena is out of memory. `words` must stay valid as long as the set.
// False when the set is full or the arena is exhausted.
bool spirv_decoration_set_add(spirv_decoration_set& set, const uint32_t* words, essl_mempool& arena);
// Whether the set has room for no more decorations that are not in its mask.
bool spirv_decoration_set_full(const spirv_decoration_set& set);
void spirv_decoration_set_add_mask(spirv_decoration_set& set, uint64_t mask);
bool spirv_decoration_set_has(const spirv_decoration_set& set, uint32_t decoration);
// The first operand of the first such decoration with operands. Mask decorations are never found here.
bool spirv_decoration_set_find(const spirv_decoration_set& set, uint32_t decoration, uint32_t* value);
inline bool spirv_decoration_set_is_empty(const spirv_decoration_set& set) { return set.count == 0 && set.mask == 0; }
inline std::span<const uint32_t* const> spirv_decoration_set_words(const spirv_decoration_set& set) {
  return {set.words, set.count};
}

}  // namespace quor
