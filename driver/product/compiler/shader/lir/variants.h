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
class cmpbep_variant_split {
 public:
  cmpbep_variant_split(cmpbep_context& context, uint32_t bit);

  // Null marks them all.
  void mark_changed(const cmpbep_function* function);
  void end();

 private:
  struct Entry {
    cmpbep_function* base;
    cmpbep_function* working = nullptr;  // Null when the function does not take part.
    std::vector<uint32_t> variants;      // Before the split.
    bool changed = false;
  };

  cmpbep_context& context_;
  uint32_t bit_;
  std::vector<Entry> entries_;
};

}  // namespace quor
