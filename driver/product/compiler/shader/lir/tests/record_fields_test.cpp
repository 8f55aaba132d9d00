// Node and edge records are made over arena memory that is not cleared first, as their initialisers write every field.
// A module built over memory that holds a pattern reads, field for field, as the same module built over zeroes.

#include <cstring>
#include <sstream>
#include <string>

#include "compiler/shader/lir/clone.h"
#include "compiler/shader/lir/tests/lir_test.h"
#include "compiler/shader/lir/verifier.h"

namespace quor::lir {
namespace {

void* patterned(uint32_t bytes) {
  constexpr int kPattern = 0xA5;
  void* memory = contextPoolMalloc(bytes);
  return memory ? std::memset(memory, kPattern, bytes) : nullptr;
}

void* zeroed(uint32_t bytes) {
  void* memory = contextPoolMalloc(bytes);
  return memory ? std::memset(memory, 0, bytes) : nullptr;
}

// Every field of the function's nodes and of their use and ordering records but the addresses, which name records by
// number instead.
std::string fields(const Function* function) {
  std::ostringstream out;
  const auto number = [](const cmpbep_graph_node* node) { return node ? node->number : 0; };
  const auto edges = [&](const Node* node, unsigned kind, GraphDirection direction) {
    for (const cmpbep_edge* edge = node->first_edge(kind, direction); edge; edge = edge->next_in(direction)) {
      out << " [" << edge->number << ' ' << edge->flags << ' ' << unsigned{edge->kind} << ' ' << number(edge->source)
          << ' ' << number(edge->target) << ' ' << (edge->partner != nullptr) << ' '
          << cmpbep_edge_data<UseSlot>(const_cast<cmpbep_edge*>(edge)) << ']';
    }
  };
  for (const Block* block : function->blocks) {
    for (const Node* node : block->nodes()) {
      out << node->number << " marks " << node->marks[0] << node->marks[1] << node->marks[2] << " op " << node->op
          << " pinned " << node->pinned << " lanes " << node->live_lanes << " type " << cmpbep_type_to_u32(node->type)
          << " order " << node->order << " stamps " << node->stamps[0] << node->stamps[1] << node->stamps[2]
          << " orphan " << unsigned(node->orphan_state) << " walk " << (node->walk_result != nullptr) << " incoming "
          << node->incoming.size() << " operands " << node->operands.size();
      const PayloadKind payload = info(node->op).payload;
      if (payload != PayloadKind::Symbol && payload != PayloadKind::Callee && payload != PayloadKind::Constant)
        out << " payload " << node->payload.words[0] << ' ' << node->payload.words[1];
      for (unsigned kind = 0; kind < kNodeEdgeKinds; ++kind) {
        edges(node, kind, GraphDirection::Incoming);
        edges(node, kind, GraphDirection::Outgoing);
      }
      out << '\n';
    }
  }
  return out.str();
}

// Sums and compares, stores and loads that are ordered, a phi, and a copy of the function, whose edges are copied
// record for record.
std::string build(essl_alloc_function allocate) {
  cmpbe_options options;
  _essl_init_compiler_options(&options, 0, nullptr);
  const ContextPtr context = cmpbep_context_create({.alloc = allocate, .options = &options});
  Function* function = cmpbe_function_create(*context, {}, "main", true, {});
  Block* entry = cmpbep_block_new(function);
  Block* left = cmpbep_block_new(function);
  Block* right = cmpbep_block_new(function);
  Block* join = cmpbep_block_new(function);
  const Builder b(entry);
  Node* address = cmpbep_node_new0(b, CMPBE_OP_UNDEFINED, cmpbep_type_make_pointer(Size::B32, Space::Shared));
  Node* sum = cmpbep_const_int(b, 1);
  for (unsigned index = 0; index < 40; ++index) {
    sum = b.iadd(sum, cmpbep_const_int(b, index));
    b.store(address, sum, 4);
  }
  Node* loaded = b.load(kI32, address, 4);
  cmpbep_block_set_terminator(entry, CMPBE_TERM_KIND_BRND, b.compare(Condition::Equal, loaded, sum), left, right);
  Builder(left).jump(join);
  Builder(right).jump(join);
  Node* merged = Builder(join).phi(kI32);
  cmpbe_build_phi_operand(merged, sum, left);
  cmpbe_build_phi_operand(merged, loaded, right);
  Builder(join).store(address, merged, 4);
  cmpbep_node_new_return(Builder(join));
  cmpbep_function_compute_dominators(function);
  EXPECT_EQ(cmpbep_function_verify(function), "");
  const Function* copy = cmpbep_function_clone("copy", function);
  return fields(function) + fields(copy);
}

TEST(RecordFields, AreTheSameOverMemoryThatHoldsAPattern) {
  const std::string over_zeroes = build(zeroed);
  ASSERT_NE(over_zeroes, "");
  EXPECT_EQ(build(patterned), over_zeroes);
}

}  // namespace
}  // namespace quor::lir
