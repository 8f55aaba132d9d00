// One function may stand for several variants of a shader, until a pass makes them differ.
//
// Its metadata lists the variants that are still to come from it, and holds the variant bits that it has already.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "compiler/shader/lir/context.h"

namespace quor {

std::vector<uint32_t> cmpbep_function_get_target_variants(const cmpbep_function* function);
// An empty list changes nothing.
void cmpbep_function_set_target_variants(cmpbep_function* function, std::span<const uint32_t> variants);

// Whether the function lacks the bit and one of its variants has it.
bool cmpbep_function_needs_variant(const cmpbep_function* function, uint32_t bit);

// Frames a pass that makes one variant bit. In between, the module lists only functions all of whose variants have the
// bit, copied from the others where need be. A copy that is not marked as changed is thrown away at the end.
struct cmpbep_variant_split {
  struct Entry {
    cmpbep_function* base;
    cmpbep_function* working = nullptr;  // Null when the function does not take part.
    std::vector<uint32_t> variants;      // Before the split.
    bool changed = false;
  };

  cmpbep_context* context;
  uint32_t bit;
  std::vector<Entry> entries;
};

cmpbep_variant_split cmpbep_variant_split_begin(cmpbep_context& context, uint32_t bit);
// False when the function takes no part in the split.
bool cmpbep_variant_mark_changed(cmpbep_variant_split& split, const cmpbep_function* function);
void cmpbep_variant_mark_all_changed(cmpbep_variant_split& split);
// Gives the module back its functions, and the marked copies as functions of their own.
void cmpbep_variant_split_end(cmpbep_variant_split& split);

}  // namespace quor
