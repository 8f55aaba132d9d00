// Sorts what is done with a local allocation, through any number of pointer additions.
#include "compiler/shader/passes/memory/address_uses.h"

#include <algorithm>
#include <unordered_set>

namespace quor {

using namespace lir;

namespace {

// Sorts the uses of an address, and of the sums built on it, into loads, stores and copies at their offsets from the
// base, where those are known. Any other use lets the address escape.
void cmpbep_classify_address_uses(cmpbep_address_uses& uses, Node* address, std::optional<int64_t> offset) {
  std::unordered_set<const Node*> seen_copies;
  for (Node* user : address->users()) {
    const bool is_first = cmpbep_node_get_operand(user, 0) == address;
    if (user->op == CMPBE_OP_LOAD) {
      uses.loads.push_back({user, 0, offset});
    } else if (user->op == CMPBE_OP_STORE && cmpbep_node_get_operand(user, 1) != address) {
      uses.stores.push_back({user, 0, offset});
    } else if (user->op == CMPBE_OP_MEMCPY) {
      // A copy onto itself is listed among the users twice.
      uses.copies.push_back({user, is_first && seen_copies.insert(user).second ? 0u : 1u, offset});
    } else if (user->op == CMPBE_OP_IADD && is_first) {
      const Node* step = cmpbep_node_get_operand(user, 1);
      cmpbep_classify_address_uses(
          uses, user,
          offset && step->is_constant() ? std::optional(*offset + cmpbep_const_get_lane_sint(step)) : std::nullopt);
    } else {
      uses.escapes = true;
    }
  }
}

}  // namespace

cmpbep_address_uses cmpbep_alloca_collect_uses(Node* base) {
  cmpbep_address_uses uses;
  cmpbep_classify_address_uses(uses, base, 0);
  return uses;
}

void cmpbep_retype_address_chain(Node* address, Type type) {
  cmpbep_node_set_type(address, type);
  for (Node* user : address->users()) {
    if (user->op != CMPBE_OP_IADD) continue;
    cmpbep_node_replace_operand(user, 1,
                                Builder::before(user).resize(cmpbep_node_get_operand(user, 1), Size::B64, true));
    cmpbep_retype_address_chain(user, type);
  }
}

std::vector<Node*> local_allocations(Function* function) {
  constexpr Opcode kAllocation[] = {CMPBE_OP_ALLOCA};
  return cmpbep_function_nodes_of(function, kAllocation);
}

}  // namespace quor
