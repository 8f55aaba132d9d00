// optimize_precision lets a texture operation or an attribute read give 16-bit lanes when nothing needs more:
//
//   narrow(sample.f32(...))   =>   sample.f16(...)
//
// varying_precision computes texture coordinates that come from 16-bit varyings at 32 bits from the start, since half
// precision does not reach every texel of a large texture.

#include <algorithm>
#include <span>
#include <unordered_map>
#include <vector>

#include "compiler/shader/lir/builder.h"
#include "compiler/shader/lir/node_prefetch.h"
#include "compiler/shader/passes/passes.h"

namespace quor {

using namespace lir;

namespace {

// The narrowing to 16 bits that a user is, or that is the only user of this swizzle.
Node* narrowing_behind(Node* user) {
  if (user->op == CMPBE_OP_SWIZZLE && user->has_one_use()) user = user->users()[0];
  const bool narrows =
      user->op == CMPBE_OP_TRUNC || (user->op == CMPBE_OP_FNARROW && user->payload.rounding == Rounding::Nearest);
  return narrows && user->type.size == Size::B16 ? user : nullptr;
}

bool can_give_16_bits(const Node* node) {
  const bool is_lookup = node->op >= CMPBE_OP_TEX_SAMPLE && node->op <= CMPBE_OP_TEX_FETCH;
  return (is_lookup || node->op == CMPBE_OP_INPUT_LOAD_F) && node->type.size == Size::B32;
}

class FullPrecision {
 public:
  // The 32-bit form of a value, or the value itself when no 16-bit varying goes into it. The forms of its inputs are
  // found first, without recursion: a chain of operations can be as long as the shader.
  Node* cmpbep_varying_full_precision(Node* node) {
    std::vector<Node*> pending{node};
    while (!pending.empty()) {
      Node* next = pending.back();
      if (forms_.contains(next)) {
        pending.pop_back();
        continue;
      }
      const std::span<Node* const> needed = inputs(next);
      const auto missing = std::ranges::find_if(needed, [&](Node* input) { return !forms_.contains(input); });
      if (missing != needed.end()) {
        pending.push_back(*missing);
        continue;
      }
      forms_.emplace(next, compute(next));
      pending.pop_back();
    }
    return forms_.at(node);
  }

  // All other users get the precise values too, so that nothing is computed twice.
  void replace_originals() const {
    for (const auto& [original, clone] : clones_) {
      cmpbep_node_replace_uses(original, Builder::after(clone).resize(clone, original->type.size));
    }
  }

 private:
  // How the form of a value is found.
  enum class Derivation {
    Itself,       // No 16-bit varying goes into it.
    Load,         // The varying itself, loaded again at 32 bits if it was not.
    Narrowing,    // That of a 32-bit operand, else the value itself.
    Widening,     // That of its operand where it has the same type.
    Recomputing,  // The operation again, on the forms of its operands.
  };

  static Derivation derivation(const Node* node) {
    if (!node->type.is_float()) return Derivation::Itself;
    switch (node->op) {
      case CMPBE_OP_VARYING_LOAD_F: return Derivation::Load;
      case CMPBE_OP_FNARROW:
        return cmpbep_node_get_operand(node, 0)->type.size == Size::B32 ? Derivation::Narrowing : Derivation::Itself;
      case CMPBE_OP_FWIDEN: return Derivation::Widening;
      case CMPBE_OP_FADD:
      case CMPBE_OP_FMUL:
      case CMPBE_OP_FNEG:
      case CMPBE_OP_FRCP:
      case CMPBE_OP_SWIZZLE:
      case CMPBE_OP_COMBINE:
      case CMPBE_OP_FCOS:
      case CMPBE_OP_FSIN:
      case CMPBE_OP_FTAN:
      case CMPBE_OP_FMOD:
      case CMPBE_OP_PROJECT_Z:
      case CMPBE_OP_PROJECT_W: return Derivation::Recomputing;
      default: return Derivation::Itself;
    }
  }

  // The values whose forms that of `node` is made of.
  static std::span<Node* const> inputs(const Node* node) {
    switch (derivation(node)) {
      case Derivation::Itself:
      case Derivation::Load: return {};
      case Derivation::Narrowing:
      case Derivation::Widening: return {node->operands.data(), 1};
      case Derivation::Recomputing: return {node->operands.data(), node->operands.size()};
    }
    return {};
  }

  // Once the forms of its inputs are known.
  Node* compute(Node* node) {
    switch (derivation(node)) {
      case Derivation::Itself: return node;
      case Derivation::Load: return node->type.size == Size::B32 ? node : clone(node, node->operands);
      case Derivation::Narrowing: return forms_.at(cmpbep_node_get_operand(node, 0));
      case Derivation::Widening: {
        Node* form = forms_.at(cmpbep_node_get_operand(node, 0));
        return form->type == node->type ? form : node;
      }
      case Derivation::Recomputing: return recompute(node);
    }
    return node;
  }

  Node* recompute(Node* node) {
    std::vector<Node*> operands;
    for (Node* operand : node->operands) operands.push_back(forms_.at(operand));
    if (std::ranges::equal(operands, node->operands)) return node;
    for (Node*& operand : operands) operand = Builder::before(node).resize(operand, Size::B32);
    return clone(node, operands);
  }

  Node* clone(Node* node, Nodes operands) {
    Node* copy = Builder::before(node).node(node->op, cmpbep_type_with_size_class(node->type, Size::B32), operands,
                                            node->payload);
    return clones_.emplace_back(node, copy).second;
  }

  std::unordered_map<Node*, Node*> forms_;
  std::vector<std::pair<Node*, Node*>> clones_;
};

// The derivative of the coordinate at its own precision, in front of the one that it stands for.
Node* cmpbep_node_new_coord_op(Node* derivative, Node* coordinate) {
  return Builder::before(derivative).node(derivative->op, coordinate->type, {coordinate}, derivative->payload);
}

// Hands a texture operation, or a derivative that one uses, its coordinate at 32 bits.
void use_precise_coordinate(FullPrecision& precise, Node* node) {
  constexpr unsigned kCoordinate = 2;
  if (node->op == CMPBE_OP_DERIVATIVE) {
    Node* value = precise.cmpbep_varying_full_precision(cmpbep_node_get_operand(node, 0));
    if (value == cmpbep_node_get_operand(node, 0)) return;
    Node* precise_derivative = cmpbep_node_new_coord_op(node, value);
    cmpbep_node_replace(node, Builder::before(node).resize(precise_derivative, node->type.size));
  } else if (node->op == CMPBE_OP_TEX_LOD_QUERY || node->op == CMPBE_OP_TEX_SAMPLE ||
             node->op == CMPBE_OP_TEX_SAMPLE_EXPLICIT) {
    if (node->payload.texture.coord_mode == CoordMode::Cube) return;
    Node* coordinate = cmpbep_node_get_operand(node, kCoordinate);
    Node* value = precise.cmpbep_varying_full_precision(coordinate);
    // A coordinate that is already precise stays, which leaves the function unchanged for a later pass to see.
    if (value != coordinate) cmpbep_node_replace_operand(node, kCoordinate, value);
  }
}

Type with_16_bits(Type type) {
  type.size = Size::B16;
  return type;
}

}  // namespace

bool optimize_precision(cmpbep_pass_context& pass) {
  for (Node* node : prefetched(cmpbep_function_node_array(pass.function))) {
    if (!node->block || !can_give_16_bits(node) || !std::ranges::all_of(node->users(), narrowing_behind)) continue;
    cmpbep_node_set_type(node, with_16_bits(node->type));
    for (Node* user : std::vector<Node*>(node->users().begin(), node->users().end())) {
      Node* narrowing = narrowing_behind(user);
      cmpbep_node_set_type(user, with_16_bits(user->type));
      cmpbep_node_replace(narrowing, cmpbep_node_get_operand(narrowing, 0));
    }
  }
  return true;
}

bool varying_precision(cmpbep_pass_context& pass) {
  constexpr Opcode kReadersOfCoordinates[] = {CMPBE_OP_DERIVATIVE, CMPBE_OP_TEX_LOD_QUERY, CMPBE_OP_TEX_SAMPLE,
                                              CMPBE_OP_TEX_SAMPLE_EXPLICIT};
  if (std::ranges::none_of(kReadersOfCoordinates, [&](Opcode op) { return cmpbep_function_holds(pass.function, op); }))
    return true;
  FullPrecision precise;
  cmpbep_block_iter blocks;
  cmpbep_block_iter_init(pass.function, blocks);
  cmpbep_block_node_arrays arrays(blocks);
  while (cmpbep_block_iter_next(blocks)) {
    for (Node* node : prefetched(arrays.of(blocks))) use_precise_coordinate(precise, node);
  }
  precise.replace_originals();
  return true;
}

}  // namespace quor
