// What is done with a local allocation, through any number of pointer additions.
#pragma once

#include <optional>
#include <vector>

#include "compiler/shader/lir/builder.h"

namespace quor {

struct cmpbep_address_uses {
  struct Access {
    lir::Node* node;
    unsigned operand;               // The one that is the address.
    std::optional<int64_t> offset;  // In bytes, when it is a constant.
  };

  std::vector<Access> loads;
  std::vector<Access> stores;
  std::vector<Access> copies;
  bool escapes = false;  // The address is stored, compared or otherwise used.
};

// Follows the allocation, or any other base address, through its additions to the accesses.
cmpbep_address_uses cmpbep_alloca_collect_uses(lir::Node* base);

// Gives a base address and all sums over it another pointer type, with 64-bit offsets.
void cmpbep_retype_address_chain(lir::Node* base, lir::Type type);

std::vector<lir::Node*> local_allocations(lir::Function* function);

}  // namespace quor
