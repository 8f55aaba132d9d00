// Two-way branches and switches. A switch becomes a chain of two-way branches; phis in its targets take their inputs
// from the test block that really branches to them.

#include "compiler/shader/spirv/branches.h"

#include <algorithm>

namespace quor {

using namespace lir;

spirv_switch_sources cmpbep_spirv_build_switch(Block* block, Node* selector, std::span<const spirv_switch_case> cases,
                                               Block* fallback) {
  spirv_switch_sources sources;
  for (const spirv_switch_case& entry : cases) {
    if (entry.target == fallback) continue;
    const Type type = selector->type;
    if (Block* source = cmpbep_spirv_switch_source(sources, entry.target)) {
      const Builder b(source);
      Node* test = b.compare(Condition::Equal, selector, cmpbep_const_int(b, entry.literal, type.lanes, type.size));
      cmpbep_block_set_terminator_node(source, b.bit_or(cmpbep_block_get_terminator_node(source), test));
      continue;
    }
    const Builder b(block);
    Block* next = b.new_block();
    Node* test = b.compare(Condition::Equal, selector, cmpbep_const_int(b, entry.literal, type.lanes, type.size));
    sources.emplace_back(entry.target, block);
    b.branch(test, entry.target, next);
    block = next;
  }
  sources.emplace_back(fallback, block);
  Builder(block).jump(fallback);
  return sources;
}

Block* cmpbep_spirv_switch_source(const spirv_switch_sources& sources, const Block* target) {
  const auto found = std::ranges::find(sources, target, &std::pair<Block*, Block*>::first);
  return found == sources.end() ? nullptr : found->second;
}

}  // namespace quor
