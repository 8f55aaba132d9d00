// The translators of two-way branches and switches, which end the block of the current label.

#include <vector>

#include "compiler/shader/spirv/branches.h"
#include "compiler/shader/spirv/instructions.h"

namespace quor {

using namespace lir;

namespace {

// Neither instruction has a result, so the operands start at 0 with no type or result id before
// them.
enum ConditionalWord : unsigned { kCondition = 0, kTrueLabel = 1, kFalseLabel = 2 };
enum SwitchWord : unsigned { kSelector = 0, kDefault = 1, kFirstCase = 2 };
constexpr unsigned kLiteralBits = 32;

// Reports the error itself, so callers that get null just return false.
Block* block_of(spirv_translator& t, uint32_t label) {
  if (!t.id_in_bounds(label) || t.value(label).kind != spirv_value_kind::Label) {
    cmpbep_spirv_invalid(t, "Id %u is no label\n", label);
    return nullptr;
  }
  return t.value(label).block;
}

}  // namespace

bool spirv_translator::cmpbep_spirv_translate_branch_conditional(std::span<const uint32_t> operands) {
  if (operands.size() <= kFalseLabel) return cmpbep_spirv_invalid(*this, "OpBranchConditional without its labels\n");
  Block* block = block_of(*this, current_label);
  Block* if_true = block_of(*this, operands[kTrueLabel]);
  Block* if_false = block_of(*this, operands[kFalseLabel]);
  if (!block || !if_true || !if_false) return false;
  Node* condition = cmpbep_spirv_operand_node(*this, operands[kCondition], block);
  if (!condition) return cmpbep_spirv_invalid(*this, "Branch condition %u has no value\n", operands[kCondition]);
  Builder(block).branch(condition, if_true, if_false);
  return true;
}

bool spirv_translator::cmpbep_spirv_translate_switch(std::span<const uint32_t> operands) {
  if (operands.size() <= kDefault) return cmpbep_spirv_invalid(*this, "OpSwitch without its default\n");
  Block* block = block_of(*this, current_label);
  Block* fallback = block_of(*this, operands[kDefault]);
  if (!block || !fallback) return false;
  Node* selector = cmpbep_spirv_operand_node(*this, operands[kSelector], block);
  if (!selector) return cmpbep_spirv_invalid(*this, "Switch selector %u has no value\n", operands[kSelector]);
  // Narrow selectors are compared at 32 bits, as their literals are given.
  if (cmpbep_type_size_bytes(selector->type) * 8 < kLiteralBits)
    selector = cmpbep_spirv_convert_size(selector, Size::B32, cmpbep_spirv_value_is_signed(*this, operands[kSelector]));
  // A case takes its literal plus one label: two words for a 32-bit selector, three for a 64-bit
  // one.
  const unsigned literal_words = selector->type.size == Size::B64 ? 2 : 1;
  std::vector<spirv_switch_case> cases;
  // The bound makes sure that the label is there too, and a cut-off last group is left out. Six
  // operands with a 32-bit selector give cases at 2 and 4.
  for (size_t at = kFirstCase; at + literal_words < operands.size(); at += literal_words + 1) {
    uint64_t literal = operands[at];
    // The low word comes first: the words 1 and 2 make 0x200000001.
    if (literal_words == 2) literal |= uint64_t{operands[at + 1]} << kLiteralBits;
    Block* target = block_of(*this, operands[at + literal_words]);
    if (!target) return false;
    cases.push_back({literal, target});
  }
  // Kept under the label of the switch, where cmpbep_spirv_switch_predecessor looks up which test
  // block reaches a target.
  switch_sources[current_label] = cmpbep_spirv_build_switch(block, selector, cases, fallback);
  // Also true when every case goes to the default, although no test is built then.
  value(current_label).switch_has_cases = !cases.empty();
  return true;
}

// Null has two meanings: the label ends in no recorded switch, or its switch does not go to the
// target.
Block* cmpbep_spirv_switch_predecessor(spirv_translator& translator, uint32_t switch_label, Block* target) {
  const auto found = translator.switch_sources.find(switch_label);
  return found == translator.switch_sources.end() ? nullptr : cmpbep_spirv_switch_source(found->second, target);
}

}  // namespace quor
