// Whether two memory accesses can touch the same bytes, from their addresses split into base, index and offset.
#include "compiler/shader/lir/memory_overlap.h"

#include "compiler/shader/lir/constant.h"
#include "compiler/shader/lir/equivalence.h"
#include "compiler/shader/lir/symbol.h"

namespace quor {

using namespace lir;

namespace {

// How deep two bases or indexes are compared.
constexpr unsigned kEquivalenceDepth = 5;

bool is_distinct_object(const Node* node) { return node->op == CMPBE_OP_SYMBOL_REF || node->op == CMPBE_OP_ALLOCA; }

// Two image variables may be bound to the same image, unless one of them is declared `restrict`.
bool images_may_be_shared(const Node* a, const Node* b) {
  if (a->type.space != Space::Image || b->type.space != Space::Image) return false;
  return !cmpbep_metadata_get_bool(a->payload.symbol->metadata, key::kSymRestrict) &&
         !cmpbep_metadata_get_bool(b->payload.symbol->metadata, key::kSymRestrict);
}

// Whether bases that are not equivalent may still address the same memory. Nothing when that depends on the rest
// of the addresses, because they name the same symbol.
std::optional<bool> bases_may_meet(const Node* a, const Node* b) {
  const std::optional<uint64_t> slot_a = cmpbep_match_builtin_buffer_slot(a);
  const std::optional<uint64_t> slot_b = cmpbep_match_builtin_buffer_slot(b);
  if (slot_a && slot_b) return *slot_a == *slot_b;
  if (!is_distinct_object(a) || !is_distinct_object(b)) return true;
  // Every allocation is an object of its own.
  if (a->op != b->op || a->op == CMPBE_OP_ALLOCA) return false;
  if (a->payload.symbol != b->payload.symbol) return images_may_be_shared(a, b);
  return std::nullopt;
}

bool indexes_may_differ(const Node* a, const Node* b) {
  if (!a || !b) return a != b;
  return !cmpbep_node_equivalent(a, b, kEquivalenceDepth);
}

}  // namespace

std::optional<uint64_t> cmpbep_match_builtin_buffer_slot(const Node* node) {
  if (node->op != CMPBE_OP_UNIFORM_LOAD) return std::nullopt;
  const Node* buffer = cmpbep_node_get_operand(node, 0);
  const Node* slot = cmpbep_node_get_operand(node, 1);
  if (buffer->op != CMPBE_OP_SYMBOL_BASE || !slot->is_constant()) return std::nullopt;
  if (buffer->payload.symbol->builtin != BuiltinId::NonRmuBuffer) return std::nullopt;
  return cmpbep_const_get_lane_int(slot);
}

bool cmpbep_mem_access_may_overlap(const Node* first, const cmpbep_split_address& first_address, Type second_type,
                                   const cmpbep_split_address& second_address) {
  if (!cmpbep_node_equivalent(first_address.base, second_address.base, kEquivalenceDepth)) {
    if (const std::optional<bool> meet = bases_may_meet(first_address.base, second_address.base)) return *meet;
  }
  if (indexes_may_differ(first_address.index, second_address.index)) return true;
  if (!first_address.offset || !second_address.offset) return true;
  // Every space is addressed in bytes, so each access covers the bytes of its type; one without a type covers
  // an unknown number.
  const int64_t first_bytes = cmpbep_type_size_bytes(first->type);
  const int64_t second_bytes = cmpbep_type_size_bytes(second_type);
  if (!first_bytes || !second_bytes) return true;
  const int64_t first_offset = *first_address.offset;
  const int64_t second_offset = *second_address.offset;
  if (second_offset <= first_offset) return first_offset < second_offset + second_bytes;
  return second_offset < first_offset + first_bytes;
}

}  // namespace quor
