// Gives the symbols that a module uses their addresses: slots for stage variables and resources, and for uniforms a
// buffer in the high half and a byte offset in the low one.
#pragma once

#include <array>
#include <vector>

#include "compiler/shader/lir/context.h"

namespace quor {

struct cutils_strdict;

// In the order in which the symbols were first met.
using SymbolSet = std::vector<cmpbep_symbol*>;

struct cmpbep_addr_allocator {
  SymbolSet& operator[](lir::Space space) { return sets[static_cast<size_t>(space)]; }

  cmpbep_context& context;
  std::array<SymbolSet, static_cast<size_t>(lir::Space::Buffer) + 1> sets{};  // By space, without the uniform blocks.
  SymbolSet blocks{};
};

// Finds the symbols that the code refers to or that are to be kept, and marks them as used.
cmpbep_addr_allocator cmpbep_addr_collect(cmpbep_context& context);

// Places those without an address one behind the other, the largest first. Returns the end.
uint64_t cmpbep_addr_assign_sequential(uint64_t start, SymbolSet symbols);

// Places vertex attributes at their declared locations, else at those in `bindings` (which may be null), else in the
// first free slots.
void cmpbep_addr_assign_locations(uint64_t start, const SymbolSet& symbols, const cutils_strdict* bindings);

// Places everything but the stage variables. Uniforms, samplers and images are left to the program's linker unless the
// option gfx_hal is on or `place_uniforms` is set.
void cmpbep_addr_assign_all(cmpbep_addr_allocator& allocator, bool place_uniforms);

// The uniform buffer that gl_quor_non_rmu_buffer takes under the option gfx_hal.
uint32_t cmpbep_internal_buffer_region(const cmpbep_context& context);

// Sizes the internal uniforms that have an entry for each storage buffer, sampler or image.
void cmpbep_builtin_uniforms_set_array_sizes(cmpbep_context& context, uint32_t buffers, uint32_t samplers,
                                             uint32_t images);

// The product of a symbol's array dimensions.
uint32_t element_count(const cmpbep_symbol* symbol);

}  // namespace quor
