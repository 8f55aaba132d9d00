// tls2alloca makes a local allocation of each private variable of the module, so that mem2reg can see all its uses.
//
// alloca2const turns a local array that is filled with constants before it is read into a constant array.

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <unordered_map>

#include "compiler/shader/lir/dominance.h"
#include "compiler/shader/passes/memory/address_uses.h"
#include "compiler/shader/passes/passes.h"

namespace quor {

using namespace lir;

namespace {

using Bytes = std::vector<uint8_t>;
using Access = cmpbep_address_uses::Access;

// What the allocation holds at every load, if that is always the same.
std::optional<Bytes> constant_contents(const Node* allocation, cmpbep_address_uses& uses) {
  if (uses.escapes || !uses.copies.empty() || uses.loads.empty() || uses.stores.empty()) return std::nullopt;
  Bytes bytes(allocation->payload.allocation.size);
  for (const auto& [store, operand, offset] : uses.stores) {
    const Node* value = cmpbep_node_get_operand(store, 1);
    if (!value->is_constant() || !offset || *offset < 0 ||
        *offset + cmpbep_type_size_bytes(value->type) > std::ssize(bytes))
      return std::nullopt;
    const auto comes_later = [store](const Access& load) { return cmpbep_node_dominates(store, load.node); };
    if (!std::ranges::all_of(uses.loads, comes_later)) return std::nullopt;
  }
  // All dominate one load, so they dominate one another in turn.
  std::ranges::sort(uses.stores, cmpbep_node_dominates, &Access::node);
  for (const auto& [store, operand, offset] : uses.stores) {
    std::memcpy(&bytes[*offset], cmpbep_node_get_operand(store, 1)->payload.data,
                cmpbep_type_size_bytes(cmpbep_node_get_operand(store, 1)->type));
  }
  return bytes;
}

Symbol* make_constant_array(const Node* allocation, const Bytes& bytes) {
  Context& context = allocation->context();
  std::vector<Node*> pieces;
  for (size_t start = 0; start < bytes.size(); start += kMaxLanes) {
    const Type type = cmpbep_type_with_lanes(kI8, std::min<size_t>(bytes.size() - start, kMaxLanes));
    pieces.push_back(cmpbep_node_new_constant(Builder(context.init_block), type, &bytes[start]));
  }
  return cmpbep_symbol_create_with_values(context, "cnst_alloca_" + std::to_string(allocation->number), Space::Constant,
                                          bytes.size(), kMaxLanes, pieces);
}

}  // namespace

bool tls2alloca(cmpbep_pass_context& pass) {
  // A private address is always of a listed private symbol, as the verifier checks.
  if (pass.context.module->symbols(Space::Private).empty()) return true;
  constexpr Opcode kReference[] = {CMPBE_OP_SYMBOL_REF};
  std::unordered_map<const Symbol*, Node*> allocations;
  for (Node* node : cmpbep_function_nodes_of(pass.function, kReference)) {
    if (node->type.space != Space::Private) continue;
    const Symbol* symbol = node->payload.symbol;
    Node*& allocation = allocations[symbol];
    if (!allocation)
      allocation = cmpbep_node_new_immediate(Builder(node->block), symbol->size, symbol->alignment, node->type);
    cmpbep_node_replace(node, allocation);
  }
  return true;
}

bool alloca2const(cmpbep_pass_context& pass) {
  cmpbep_function_compute_dominators(pass.function);
  std::map<Bytes, Symbol*> arrays;
  for (Node* allocation : local_allocations(pass.function)) {
    cmpbep_address_uses uses = cmpbep_alloca_collect_uses(allocation);
    const std::optional<Bytes> bytes = constant_contents(allocation, uses);
    if (!bytes) continue;
    Symbol*& array = arrays[*bytes];
    if (!array) array = make_constant_array(allocation, *bytes);

    for (const Access& store : uses.stores) cmpbep_node_delete(store.node);
    for (const Access& load : uses.loads) cmpbep_node_unpin(load.node);
    const Type pointer = cmpbep_type_make_pointer(Size::B64, Space::Constant);
    Node* address = cmpbep_node_new_symbol_ref(Builder::before(allocation), pointer, array);
    cmpbep_node_replace(allocation, address);
    cmpbep_retype_address_chain(address, pointer);
  }
  return true;
}

}  // namespace quor
