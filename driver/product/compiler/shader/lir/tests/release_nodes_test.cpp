// Giving back the memory of a module's nodes once it is in LLVM: the records go back to the allocator, and what stays
// of the module points at none of them.

#include <unordered_map>

#include "compiler/shader/lir/builder.h"
#include "compiler/shader/lir/constant.h"
#include "compiler/shader/lir/symbol.h"
#include "compiler/shader/lir/tests/lir_test.h"

namespace quor::lir {
namespace {

// The bytes that the allocator has handed out and not had back.
struct Outstanding {
  static void* allocate(uint32_t bytes) {
    void* memory = contextPoolMalloc(bytes);
    sizes()[memory] = bytes;
    total() += bytes;
    return memory;
  }
  static void release(void* memory) {
    total() -= sizes()[memory];
    sizes().erase(memory);
    contextPoolFree(memory);
  }
  static std::unordered_map<void*, size_t>& sizes() {
    static std::unordered_map<void*, size_t> held;
    return held;
  }
  static size_t& total() {
    static size_t bytes = 0;
    return bytes;
  }
};

TEST(ReleaseNodes, TheRecordsGoBackAndNoBlockOrSymbolKeepsANode) {
  cmpbe_options options;
  _essl_init_compiler_options(&options, 0, nullptr);
  const ContextPtr context =
      cmpbep_context_create({.alloc = Outstanding::allocate, .free = Outstanding::release, .options = &options});
  Function* function = cmpbe_function_create(*context, {}, "main", true, {});
  Block* entry = cmpbep_block_new(function);
  Block* exit = cmpbep_block_new(function);
  const Builder b(entry);
  constexpr unsigned kNodes = 20'000;
  Node* sum = cmpbep_const_int(b, 0);
  for (unsigned index = 1; index < kNodes; ++index) sum = b.iadd(sum, cmpbep_const_int(b, index));
  b.jump(exit);
  cmpbep_node_new_return(Builder(exit));
  Node* element = cmpbep_const_int(Builder(context->init_block), 7);
  Symbol* table = cmpbep_symbol_create_with_values(*context, "table", Space::Private, 4, 4, {&element, 1});

  const size_t listed = entry->node_count;
  ASSERT_GT(listed, kNodes);
  const size_t before = Outstanding::total();
  cmpbep_context_release_nodes(*context);
  EXPECT_GE(before - Outstanding::total(), listed * sizeof(Node));
  for (const Block* block : {entry, exit, context->init_block}) {
    EXPECT_EQ(block->first, nullptr);
    EXPECT_EQ(block->node_count, 0u);
  }
  EXPECT_EQ(function->first_orphan, nullptr);
  EXPECT_TRUE(table->values.empty());
  EXPECT_EQ(context->module->free_nodes, nullptr);
}

}  // namespace
}  // namespace quor::lir
