// Whether two memory accesses can touch the same bytes, from their addresses split into base, index and offset.
#pragma once

#include <cstdint>
#include <optional>

#include "compiler/shader/lir/node.h"

namespace quor {

// base + index + offset, as the memory dependence test splits an access's address.
struct cmpbep_split_address {
  const cmpbep_node* base;        // Never null.
  const cmpbep_node* index;       // Null when there is none.
  std::optional<int64_t> offset;  // In bytes; none when it is not known.
};

// The slot of an address loaded from the driver's internal uniform buffer at a constant offset, if it is one.
std::optional<uint64_t> cmpbep_match_builtin_buffer_slot(const cmpbep_node* node);

// False only when the two accesses, a node and the type of the other one, are certainly apart: their bases are
// distinct symbols (other than two image variables, neither of them `restrict`, which may name one image) or
// allocations, or different slots of the internal uniform buffer, or equal bases, equal indexes and known offsets leave
// their bytes apart.
bool cmpbep_mem_access_may_overlap(const cmpbep_node* first, const cmpbep_split_address& first_address,
                                   cmpbep_type second_type, const cmpbep_split_address& second_address);

}  // namespace quor
