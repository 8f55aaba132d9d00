// Gives a four-tap blur along a vector, which is itself read from the texture, a short cut for pixels that stand still.
//
// The taps then run in divergent control flow, where no level of detail can be computed. So the result is a variant of
// its own, for textures that need none.

#include <algorithm>
#include <optional>
#include <unordered_set>

#include "compiler/shader/lir/builder.h"
#include "compiler/shader/lir/clone.h"
#include "compiler/shader/lir/equivalence.h"
#include "compiler/shader/passes/control_flow/block_edits.h"
#include "compiler/shader/passes/passes.h"

namespace quor {

using namespace lir;

namespace {

constexpr size_t kTaps = 4;
constexpr unsigned kCoordinate = 2;
constexpr unsigned kEquivalenceDepth = 12;

bool motion_blur_equivalent(const Node* a, const Node* b) { return cmpbep_node_equivalent(a, b, kEquivalenceDepth); }

bool is_sample(const Node* node) { return node->op >= CMPBE_OP_TEX_SAMPLE && node->op <= CMPBE_OP_TEX_FETCH; }

// Looks through the operations that keep a zero what it is.
Node* strip(Node* node) {
  while (node->op == CMPBE_OP_SWIZZLE || node->op == CMPBE_OP_FWIDEN || node->op == CMPBE_OP_FNARROW ||
         node->op == CMPBE_OP_FNEG) {
    node = cmpbep_node_get_operand(node, 0);
  }
  return node;
}

// The sample of an addend that is one, as it is or times a constant; else null.
Node* sample_of(Node* term) {
  Node* core = strip(term);
  if (core->op == CMPBE_OP_FMUL && core->has_one_use()) {
    const bool weight_is_first = cmpbep_node_get_operand(core, 0)->is_constant();
    if (cmpbep_node_get_operand(core, weight_is_first ? 0 : 1)->is_constant())
      core = strip(cmpbep_node_get_operand(core, weight_is_first ? 1 : 0));
  }
  return is_sample(core) ? core : nullptr;
}

// Whether two addends do the same to samples that differ in nothing but their coordinates.
bool motion_blur_match_sample(const Node* a, const Node* b) {
  if (a->is_constant()) return cmpbep_const_lanes_equal(a, b);
  if (a->op != b->op || a->type != b->type || a->payload != b->payload) return false;
  for (unsigned i = 0; i < a->operands.size(); ++i) {
    const bool matches =
        is_sample(a)
            ? i == kCoordinate || motion_blur_equivalent(cmpbep_node_get_operand(a, i), cmpbep_node_get_operand(b, i))
            : motion_blur_match_sample(cmpbep_node_get_operand(a, i), cmpbep_node_get_operand(b, i));
    if (!matches) return false;
  }
  return true;
}

// The float multiply under the operations that keep a zero what it is; else null.
Node* motion_blur_find_product(Node* node) {
  Node* core = strip(node);
  return core->op == CMPBE_OP_FMUL ? core : nullptr;
}

// The factor of an offset that is some lanes of a sample like `tap`; else null.
Node* motion_blur_match_vector_sample(Node* offset, const Node* tap, bool is_factor = false) {
  Node* product = motion_blur_find_product(offset);
  if (!product) {
    const Node* core = strip(offset);
    return is_factor && is_sample(core) && motion_blur_match_sample(core, tap) ? offset : nullptr;
  }
  Node* vector = motion_blur_match_vector_sample(cmpbep_node_get_operand(product, 0), tap, true);
  return vector ? vector : motion_blur_match_vector_sample(cmpbep_node_get_operand(product, 1), tap, true);
}

bool motion_blur_has_factor(const Node* vector, Node* offset) {
  if (motion_blur_equivalent(vector, offset)) return true;
  const bool keeps_zero = offset->op == CMPBE_OP_FMUL || strip(offset) != offset;
  return keeps_zero &&
         std::ranges::any_of(offset->operands, [&](Node* operand) { return motion_blur_has_factor(vector, operand); });
}

// Whether the coordinate is `centre` as long as the vector is zero.
bool motion_blur_match_coordinate(const Node* coordinate, const Node* centre, const Node* vector) {
  if (motion_blur_equivalent(coordinate, centre)) return true;
  if (coordinate->op == CMPBE_OP_SWIZZLE) {
    return centre->op == coordinate->op && centre->type == coordinate->type && centre->payload == coordinate->payload &&
           motion_blur_match_coordinate(cmpbep_node_get_operand(coordinate, 0), cmpbep_node_get_operand(centre, 0),
                                        vector);
  }
  const auto is_offset = [&](unsigned offset) {
    return motion_blur_equivalent(cmpbep_node_get_operand(coordinate, 1 - offset), centre) &&
           motion_blur_has_factor(vector, cmpbep_node_get_operand(coordinate, offset));
  };
  return coordinate->op == CMPBE_OP_FADD && (is_offset(0) || is_offset(1));
}

struct Blur {
  Node* sum = nullptr;
  std::vector<Node*> terms;
  std::vector<Node*> others;  // The addends that are no samples.
  Node* vector = nullptr;
};

void motion_blur_match_chain(Blur& blur, const Node* add) {
  for (Node* addend : add->operands) {
    if (addend->op == CMPBE_OP_FADD && addend->has_one_use()) {
      motion_blur_match_chain(blur, addend);
    } else {
      (sample_of(addend) ? blur.terms : blur.others).push_back(addend);
    }
  }
}

Node* find_vector(std::span<Node* const> terms) {
  for (Node* term : terms) {
    const Node* tap = sample_of(term);
    const Node* coordinate = strip(cmpbep_node_get_operand(tap, kCoordinate));
    if (coordinate->op != CMPBE_OP_FADD) continue;
    for (Node* offset : coordinate->operands) {
      if (Node* vector = motion_blur_match_vector_sample(offset, tap)) return vector;
    }
  }
  return nullptr;
}

std::optional<Blur> match_blur(Node* sum) {
  if (sum->op != CMPBE_OP_FADD || (sum->has_one_use() && sum->users()[0]->op == CMPBE_OP_FADD)) return std::nullopt;
  Blur blur{sum};
  motion_blur_match_chain(blur, sum);
  if (blur.terms.size() != kTaps || blur.others.size() > 1 || !(blur.vector = find_vector(blur.terms)))
    return std::nullopt;
  const Node* centre = cmpbep_node_get_operand(strip(blur.vector), kCoordinate);
  const auto is_tap = [&](Node* term) {
    return motion_blur_match_sample(term, blur.terms[0]) &&
           motion_blur_match_coordinate(cmpbep_node_get_operand(sample_of(term), kCoordinate), centre, blur.vector);
  };
  return std::ranges::all_of(blur.terms, is_tap) ? std::optional(blur) : std::nullopt;
}

void motion_blur_make_variant(Function* function) {
  Context& context = *function->context;
  context.module->functions.insert(context.module->functions.begin(), cmpbep_function_clone(function->name, function));
  function->name = _essl_string_dup(context.arena, std::string(function->name) + "_nolod");
  cmpbep_metadata_set_bool(function->metadata, key::kIsNoLod, true);
}

void motion_blur_unorder_textures(Function* function) {
  for (Node* node : cmpbep_function_node_array(function)) {
    if (!is_sample(node) && node->op != CMPBE_OP_TEX_GRAD_DESC) continue;
    Payload payload = node->payload;
    payload.texture.needs_quad = false;
    cmpbep_node_set_payload(node, payload);
    cmpbep_node_unpin(node);
  }
}

Node* motion_blur_clone_chain(const Builder& b, Node* term, Node* sample) {
  if (term->is_constant() || is_sample(term)) return term->is_constant() ? term : sample;
  std::vector<Node*> operands;
  for (Node* operand : term->operands) operands.push_back(motion_blur_clone_chain(b, operand, sample));
  return b.clone(term, operands);
}

// Sinks what nothing but the target block uses.
void motion_blur_move_pattern(Block* block, Block* target) {
  std::vector<Node*> nodes = cmpbep_block_node_array(block);
  std::ranges::reverse(nodes);
  for (Node* node : nodes) {
    const auto is_in_target = [&](const Node* user) { return user->block == target; };
    if (node->pinned || node->is_phi() || node->op == CMPBE_OP_ALLOCA ||
        !std::ranges::all_of(node->users(), is_in_target))
      continue;
    cmpbep_node_move_before(target->first, node);
  }
}

// Moves to the end of the target, in their order, the nodes of the block that have to wait for `node`: those that use
// it or a node moved before them, and those that must come after a moved side effect. A phi of the block stays: it
// uses such a node only along a loop's back edge, which now leaves from the target.
void motion_blur_move_users(const Node* node, Block* block, Block* target) {
  std::unordered_set<const Node*> moved{node};
  const auto is_moved = [&](const Node* other) { return moved.contains(other); };
  for (Node* later : cmpbep_block_node_array(block)) {
    if (later->is_phi() || (!std::ranges::any_of(later->operands, is_moved) &&
                            !std::ranges::any_of(later->order_predecessors(), is_moved)))
      continue;
    cmpbep_node_move_to_block_end(later, target);
    moved.insert(later);
  }
}

// The sum goes into a block of its own, which the test passes by for a vector of zero; what waits for the sum goes to
// the block where the two paths meet.
void add_short_cut(const Blur& blur) {
  const Builder test(blur.sum->block);
  Block* moving = test.new_block();
  Block* join = test.new_block();
  cmpbep_node_move_to_block_end(blur.sum, moving);
  cmpbep_block_move_terminator(test.block(), join);
  motion_blur_move_users(blur.sum, test.block(), join);
  Builder(moving).jump(join);

  const Builder still(test.new_block());
  Node* value = still.float_op(CMPBE_OP_FMUL, motion_blur_clone_chain(still, blur.terms[0], strip(blur.vector)), kTaps);
  for (Node* other : blur.others) value = still.fadd(value, other);
  still.jump(join);

  Node* is_zero = test.compare(Condition::FloatEq, blur.vector, cmpbep_const_zero(test, blur.vector->type));
  test.branch(cmpbep_bool_reduce(test, is_zero, false), still.block(), moving);

  Node* phi = Builder(join).phi(blur.sum->type);
  cmpbep_node_replace_uses(blur.sum, phi);
  cmpbep_phi_add_incoming(phi, blur.sum, moving);
  cmpbep_phi_add_incoming(phi, value, still.block());
  motion_blur_move_pattern(test.block(), moving);
}

// Gives the first blur that the function's nodes hold its short cut, in a variant of its own.
bool motion_blur_run(Function* function) {
  if (cmpbep_metadata_get_int(function->metadata, key::kMrtt) ||
      cmpbep_metadata_get_bool(function->metadata, key::kIsNoLod))
    return true;
  for (Node* node : cmpbep_function_node_array(function)) {
    const std::optional<Blur> blur = match_blur(node);
    if (!blur) continue;
    motion_blur_make_variant(function);
    motion_blur_unorder_textures(function);
    add_short_cut(*blur);
    break;
  }
  return true;
}

}  // namespace

bool motion_blur_opt(cmpbep_pass_context& pass) { return motion_blur_run(pass.function); }

}  // namespace quor
