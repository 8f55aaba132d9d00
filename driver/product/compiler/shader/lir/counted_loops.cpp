// Loops whose trip count can be read off the shape of their counter and exit test.

#include <limits>

#include "compiler/shader/lir/constant.h"
#include "compiler/shader/lir/dominance.h"
#include "compiler/shader/lir/loops.h"

namespace quor {

using namespace lir;

namespace {

// The counted form is taken only for limits below this.
constexpr int64_t kMaxCountedLimit = 128;
// Wider counters are not matched, so that the sums below cannot overflow.
constexpr unsigned kMaxCounterBits = 32;

bool is_compare(const Node* node, std::initializer_list<Condition> conditions) {
  if (!node || node->op != CMPBE_OP_ICMP) return false;
  for (Condition condition : conditions) {
    if (node->payload.condition == condition) return true;
  }
  return false;
}

// The constant operand of `counter + constant`, in either order.
const Node* step_of(const Node* add, const Node* counter) {
  if (!add || add->op != CMPBE_OP_IADD) return nullptr;
  if (cmpbep_node_get_operand(add, 0) == counter && cmpbep_node_get_operand(add, 1)->is_constant())
    return cmpbep_node_get_operand(add, 1);
  if (cmpbep_node_get_operand(add, 1) == counter && cmpbep_node_get_operand(add, 0)->is_constant())
    return cmpbep_node_get_operand(add, 0);
  return nullptr;
}

// A phi of the header that `add` counts up.
Node* counter_of(const Node* add, const Block* header) {
  if (!add || add->op != CMPBE_OP_IADD) return nullptr;
  for (Node* operand : add->operands) {
    if (operand->is_phi() && operand->block == header && step_of(add, operand)) return operand;
  }
  return nullptr;
}

// A constant's lane 0, read as the comparison reads it.
int64_t read_as(const Node* constant, bool is_signed) {
  return is_signed ? cmpbep_const_get_lane_sint(constant) : static_cast<int64_t>(cmpbep_const_get_lane_int(constant));
}

// How often a header that leaves once `counter >= bound` runs, when the counter starts at `start` and grows by `step`.
// Nothing when the counter would wrap around first, or never reaches the bound.
std::optional<uint32_t> runs_until_bound(int64_t start, int64_t step, int64_t bound, int64_t largest) {
  if (start >= bound) return 1;
  if (step <= 0) return std::nullopt;
  const int64_t body_runs = (bound - start + step - 1) / step;
  const int64_t last = start + body_runs * step;  // The value that leaves; below bound + step.
  if (last > largest || body_runs >= std::numeric_limits<uint32_t>::max()) return std::nullopt;
  return static_cast<uint32_t>(body_runs + 1);
}

}  // namespace

std::optional<cmpbep_loop_exit> cmpbep_loop_single_exit(const cmpbep_loop& loop) {
  const std::vector<cmpbep_loop_exit> exits = cmpbep_loop_exits(loop);
  if (exits.size() != 1) return std::nullopt;
  return exits.front();
}

std::optional<cmpbep_counted_loop> cmpbep_loop_match_counted(const cmpbep_loop& loop, const Block* exiting) {
  if (!exiting->is_conditional() || !loop.contains(exiting)) return std::nullopt;
  cmpbep_function_compute_dominators(loop.header->function);
  const Block* from_outside = cmpbep_block_get_idom(loop.header);
  const Node* test = cmpbep_block_get_terminator_node(exiting);
  const bool leads_back = exiting->if_true() == loop.header;
  // Counting to the limit leaves through the false edge of `<`, or the true edge of `==`.
  const bool matches = leads_back ? is_compare(test, {Condition::SignedLt, Condition::UnsignedLt})
                                  : is_compare(test, {Condition::Equal}) && !loop.contains(exiting->if_true());
  if (!matches || !from_outside || !cmpbep_node_get_operand(test, 1)->is_constant()) return std::nullopt;
  const Node* add = cmpbep_node_get_operand(test, 0);
  Node* counter = counter_of(add, loop.header);
  if (!counter || cmpbep_phi_incoming_value(counter, exiting) != add) return std::nullopt;
  const Node* start = cmpbep_phi_incoming_value(counter, from_outside);
  if (!start || !start->is_constant()) return std::nullopt;

  const bool is_signed = test->payload.condition == Condition::SignedLt;
  const int64_t first = read_as(start, is_signed);
  const int64_t limit = read_as(cmpbep_node_get_operand(test, 1), is_signed);
  if (cmpbep_const_get_lane_sint(step_of(add, counter)) != 1 || first < 0 || limit >= kMaxCountedLimit) {
    return std::nullopt;
  }
  // A `<` test leaves after one run when the start is already at the limit; `==` would count past it and wrap.
  if (leads_back ? limit < first : limit <= first) return std::nullopt;
  return cmpbep_counted_loop{counter, first, limit, static_cast<uint32_t>(std::max<int64_t>(limit - first, 1))};
}

std::optional<cmpbep_header_count> cmpbep_loop_match_header_count(const cmpbep_loop& loop) {
  const Block* header = loop.header;
  if (!header->is_conditional() || loop.contains(header->if_true())) return std::nullopt;
  const Node* test = cmpbep_block_get_terminator_node(header);
  if (!is_compare(test, {Condition::SignedGe, Condition::UnsignedGe})) return std::nullopt;
  Node* counter = cmpbep_node_get_operand(test, 0);
  const Node* bound = cmpbep_node_get_operand(test, 1);
  if (!counter->is_phi() || counter->block != header || !bound->is_constant()) return std::nullopt;

  const Node* start = nullptr;
  const Node* back = nullptr;
  for (size_t i = 0; i < counter->operands.size(); ++i) {
    const Node*& slot = loop.contains(counter->incoming[i]) ? back : start;
    if (slot && slot != cmpbep_node_get_operand(counter, i)) return std::nullopt;
    slot = cmpbep_node_get_operand(counter, i);
  }
  const Node* step = step_of(back, counter);
  if (!start || !start->is_constant() || !step) return std::nullopt;

  const bool is_signed = test->payload.condition == Condition::SignedGe;
  const Type type = counter->type;
  if (type.lane_bits() > kMaxCounterBits) return std::nullopt;
  const int64_t largest = static_cast<int64_t>(is_signed ? type.lane_ones() >> 1 : type.lane_ones());
  // The step wraps like the counter, so it is read as signed either way.
  const std::optional<uint32_t> runs =
      runs_until_bound(read_as(start, is_signed), cmpbep_const_get_lane_sint(step), read_as(bound, is_signed), largest);
  if (!runs) return std::nullopt;
  return cmpbep_header_count{counter, *runs};
}

}  // namespace quor
