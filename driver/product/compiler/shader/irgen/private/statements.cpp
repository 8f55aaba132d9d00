// Statements and conditions become blocks and branches. What follows a jump goes into a block that nothing reaches,
// and is deleted with it when the function is complete.

#include "compiler/shader/irgen/private/translator.h"
#include "compiler/shader/lowering/stage_outputs.h"
#include "cutils/scoped_value.h"

namespace quor::irgen {

using lir::Block;

// Falls through into the block and goes on there. The current block must still be open.
void essl_lir_translator::enter(Block* block) {
  b_.jump(block);
  b_ = block;
}

// The fresh block takes whatever is translated next. The callers end the current block themselves
// after a statement, and without it they would end the block that this jump has just ended.
void essl_lir_translator::leave_to(Block* target) {
  b_.jump(target);
  b_ = b_.new_block();
}

void essl_lir_translator::_essl_lir_statement(const essl_node* node) {
  // Optional parts, such as a missing initializer or increment of a loop, arrive as null.
  if (!node) return;
  essl_lir_check_size(context_);
  // Nothing in values_ outlives the start of another statement, nested ones included.
  values_.forget_all();
  switch (node->kind) {
    case NodeKind::Block:
    case NodeKind::List:
      for (const essl_node* child : node->children) _essl_lir_statement(child);
      return;
    case NodeKind::Declaration:
      // A constant that needs no storage gets no store. Without an initializer nothing is emitted,
      // and the slot of a local is made at its first mention.
      if (node->child(0) && (node->symbol->needs_storage || !node->symbol->has_storage(Storage::Const))) {
        _essl_lir_assign({place_of(*node->symbol)}, node->child(0));
      }
      return;
    // The target is translated before the right side, so code for its indices comes first.
    case NodeKind::Assign: return _essl_lir_assign(lvalue_of(node->child(0)), node->child(1));
    case NodeKind::Continue: return leave_to(targets_.on_continue);
    case NodeKind::Break: return leave_to(targets_.on_break);
    case NodeKind::Return:
      // All returns share one slot and one exit block; the store must precede the jump.
      if (node->child(0)) store(*return_slot_, _essl_lir_expr(node->child(0)));
      return leave_to(exit_block_);
    case NodeKind::Discard:
      // The thread may run on as a helper, so it must get out of loops that only the discard ends.
      cmpbep_lower_discard(b_);
      // on_continue is null outside loops, even within a switch, which passes on the value around
      // it. There the code after the discard simply follows.
      if (targets_.on_continue) leave_to(exit_block_);
      return;
    case NodeKind::If: return if_statement(node);
    case NodeKind::Switch: return switch_statement(node);
    case NodeKind::While: return top_tested_loop(node->child(0), node->child(1), nullptr);
    case NodeKind::Do: return loop(nullptr, node->child(0), nullptr, node->child(1));
    case NodeKind::For:
      _essl_lir_statement(node->child(0));
      // The children are initializer, test, increment and body, so the body is child 3. The test
      // must be present, as _essl_lir_condition does not check for null.
      return top_tested_loop(node->child(1), node->child(3), node->child(2));
    case NodeKind::GuardedLoop:
      _essl_lir_statement(node->child(0));
      return loop(node->child(1), node->child(2), node->child(3), node->child(4));
    default:
      if (node->is_expression()) _essl_lir_expr(node);
  }
}

// Ends the current block.
void essl_lir_translator::_essl_lir_condition(const essl_node* node, Block* if_true, Block* if_false) {
  // Exchanging the targets does the negation, so no instruction is needed.
  if (node->is_unary(Op::Not)) return _essl_lir_condition(node->child(0), if_false, if_true);
  if (node->is(NodeKind::Conversion)) return _essl_lir_condition(node->child(0), if_true, if_false);
  if (node->op == Op::LogicalAnd || node->op == Op::LogicalOr) {
    // The right operand gets a block of its own, reached only if the left one has not settled the
    // result. For a && b a false a goes straight to if_false; for a || b a true a goes straight to
    // if_true. Side effects of b thus happen only when b is evaluated.
    Block* undecided = b_.new_block();
    bool is_and = node->op == Op::LogicalAnd;
    _essl_lir_condition(node->child(0), is_and ? undecided : if_true, is_and ? if_false : undecided);
    b_ = undecided;
    return _essl_lir_condition(node->child(1), if_true, if_false);
  }
  bool declares = node->is(NodeKind::Declaration);
  Node* truth = _essl_lir_expr(declares ? node->child(0) : node).node;
  // The variable declared in a condition is stored before the branch, because the body may read
  // it.
  if (declares) store(place_of(*node->symbol), truth);
  b_.branch(truth, if_true, if_false);
}

void essl_lir_translator::if_statement(const essl_node* node) {
  Block* then_block = b_.new_block();
  Block* else_block = node->child(2) ? b_.new_block() : nullptr;
  Block* join = b_.new_block();
  // Without an else part a false condition goes directly to the join.
  _essl_lir_condition(node->child(0), then_block, else_block ? else_block : join);
  b_ = then_block;
  _essl_lir_statement(node->child(1));
  if (else_block) {
    b_.jump(join);
    b_ = else_block;
    _essl_lir_statement(node->child(2));
  }
  enter(join);
}

// Tests at the bottom. The entry test is null for a do loop, whose body runs at least once; a
// guarded loop may skip the body altogether.
void essl_lir_translator::loop(const essl_node* entry_test, const essl_node* body, const essl_node* increment,
                               const essl_node* bottom_test) {
  Block* top = b_.new_block();
  // Restores the targets of the enclosing loop or switch on return.
  ScopedValue enclosing(targets_, {b_.new_block(), b_.new_block()});
  entry_test ? _essl_lir_condition(entry_test, top, targets_.on_break) : b_.jump(top);
  b_ = top;
  _essl_lir_statement(body);
  // A continue lands before the increment and the bottom test, so it skips neither.
  enter(targets_.on_continue);
  _essl_lir_statement(increment);
  _essl_lir_condition(bottom_test, top, targets_.on_break);
  // No jump is needed here, as the condition has ended the block before.
  b_ = targets_.on_break;
}

void essl_lir_translator::top_tested_loop(const essl_node* test, const essl_node* body, const essl_node* increment) {
  Block* head = b_.new_block();
  Block* top = b_.new_block();
  ScopedValue enclosing(targets_, {b_.new_block(), b_.new_block()});
  // The test has a block of its own because it is evaluated again on each round, after the
  // increment.
  enter(head);
  _essl_lir_condition(test, top, targets_.on_break);
  b_ = top;
  _essl_lir_statement(body);
  enter(targets_.on_continue);
  _essl_lir_statement(increment);
  b_.jump(head);
  b_ = targets_.on_break;
}

// The cases, each falling into the next. The comparisons that choose among them follow when the function is
// complete, from the switch's record.
void essl_lir_translator::switch_statement(const essl_node* node) {
  // Translated even when the switch has no labels, so that the side effects of the selector
  // remain.
  Node* selector = index_operand(node->child(0));
  std::span<essl_node* const> labels = node->child(1)->children;
  if (labels.empty()) return;
  // A break leaves the switch, but a continue still belongs to the loop around it.
  ScopedValue enclosing(targets_, {targets_.on_continue, b_.new_block()});
  // Kept as an index, not a reference: a nested switch appends to switches_ and may move the
  // records.
  const size_t record = switches_.size();
  // Without a default label, a selector that matches no case goes to the end of the switch.
  switches_.push_back({.selector = selector, .start = b_.block(), .otherwise = targets_.on_break});
  // Nothing reaches this block: the start block is ended by the comparisons.
  b_ = b_.new_block();
  for (const essl_node* label : labels) {
    enter(b_.new_block());
    if (label->is(NodeKind::Default)) {
      switches_[record].otherwise = b_.block();
    } else {
      // A label of -1 becomes 0xFFFFFFFF, the same 32 bits that index_operand gives a selector of
      // -1.
      switches_[record].cases.push_back({static_cast<uint32_t>(label->child(0)->constant_int()), b_.block()});
    }
    // The first child of a case is its value and not a statement; a default has no value to skip.
    for (const essl_node* child : std::span(label->children).subspan(label->is(NodeKind::Case)))
      _essl_lir_statement(child);
  }
  enter(targets_.on_break);
}

// Ends the start block of each switch in a chain of comparisons, one for each case, and then a jump to the default.
void essl_lir_translator::_essl_lir_lower_switches() {
  for (const SwitchRecord& record : switches_) {
    // The start block was left open by switch_statement, which moved the builder away from it.
    lir::Builder chain(record.start);
    for (const SwitchRecord::Case& label : record.cases) {
      Block* next = chain.new_block();
      chain.branch(chain.compare(lir::Condition::Equal, record.selector, cmpbep_const_int(chain, label.value)),
                   label.block, next);
      chain = next;
    }
    // Reached after all comparisons have failed, so the default may stand anywhere among the
    // cases. With no cases this jump is all there is.
    chain.jump(record.otherwise);
  }
  // The records point to blocks of this function and must not be seen when the next one is
  // completed.
  switches_.clear();
}

}  // namespace quor::irgen
