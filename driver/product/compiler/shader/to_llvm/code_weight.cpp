#include "compiler/shader/to_llvm/code_weight.h"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "compiler/shader/lir/function.h"
#include "compiler/shader/lir/node_prefetch.h"

namespace quor {

using namespace lir;

namespace {

// Calibrated on the memory that compiles take, a unit for some 350 bytes.
constexpr uint32_t quarters(uint32_t instructions) { return instructions * kWeightPerInstruction; }

// Operations that make no instruction of their own.
constexpr uint32_t kFree = 0;
// A move, an add or a compare. A sine's instructions fall in short blocks, while these come in long ones, which take a
// quarter more memory an instruction to schedule and allocate.
constexpr uint32_t kSimple = quarters(1) + 1;
// A reciprocal, square root or division of floats: an estimate and a refining step or two.
constexpr uint32_t kRefined = quarters(3);
// The exponentials and logarithms: a table step and a few corrections.
constexpr uint32_t kExponential = quarters(6);
// A power: a logarithm, a product and an exponential, with the cases of a negative or zero base.
constexpr uint32_t kPower = quarters(16);
// The inverse tangent: a reduction of the argument and a polynomial.
constexpr uint32_t kArcTangent = quarters(24);
// The inverse sine and cosine: a square root, a polynomial and the fixing of the quadrant.
constexpr uint32_t kArcSine = quarters(36);
// An integer division: a float reciprocal refined by multiplications, and the fix of the quotient and its sign.
constexpr uint32_t kIntegerDivision = quarters(45);
// A sine or cosine: the reduction of the argument to a quarter turn, and a polynomial for each half.
constexpr uint32_t kSine = quarters(80);
// A tangent: a sine, a cosine and their quotient, sharing the reduction.
constexpr uint32_t kTangent = quarters(90);
// A texture or image access: its coordinates, descriptors and message.
constexpr uint32_t kTexture = quarters(8);
// The geometric functions over a vector: a product of each lane, a sum, and for some a square root.
constexpr uint32_t kGeometric = quarters(8);

// The lanes that a function holds live without spilling: about the registers of a thread.
constexpr uint64_t kRegisterLanes = 64;
// Spilling takes about 60 bytes for each pair of the lanes held at once past the registers, the square of their
// number. A unit for every four pairs leaves a margin.
constexpr uint64_t kHeldLanePairsPerUnit = 4;
// Up to the registers, each lane held costs the scheduler and the allocator at each position that it spans: a long
// block of products of a `mat4` and a uniform one takes some 2.3 kB an instruction, where the sines of a `float` take
// 1.4 kB. A unit for every three positions of a lane.
constexpr uint64_t kHeldLanePositionsPerUnit = 3;

bool is_held(const Node* node) { return cmpbep_lane_weight(node->op) != kFree && node->type.lanes != 0; }

// What the code generator makes of one node, not counting what it holds live.
uint64_t node_weight(const Node* node) {
  const uint32_t lanes = cmpbep_opcode_is_lane_separable(node->op) ? std::max<uint32_t>(node->type.lanes, 1) : 1;
  return uint64_t{cmpbep_lane_weight(node->op)} * lanes;
}

// Where each node of a function stands when its blocks are laid out in their order, as the code generator numbers
// its instructions, with what the weights need of each: they read no node's record again but for its uses.
class NodePositions {
 public:
  explicit NodePositions(const Function& function) : function_(function) {
    size_t total = 0;
    for (const Block* block : function.blocks) total += block->node_count;
    orders_.reserve(total);
    held_lanes_.reserve(total);
    // The lists of many blocks are followed at once: a walk of one list after another waits on memory at each node.
    cmpbep_block_iter blocks{{function.blocks.begin(), function.blocks.end()}, 0};
    nodes_ = cmpbep_block_iter_node_array(blocks);
    for (const Node* node : prefetched(nodes_)) {
      orders_.push_back(node->order);
      node_weights_ += node_weight(node);
      held_lanes_.push_back(is_held(node) ? node->type.lanes : 0);
      all_held_lanes_ += held_lanes_.back();
    }
  }

  // Finds where each block's nodes stand, which `of` needs: only the exact weight does, so a small shader that the
  // bound passes takes no table as large as the module's block numbers.
  void place_blocks() {
    uint32_t last_number = 0;
    for (const Block* block : function_.blocks) last_number = std::max(last_number, block->number);
    spans_.assign(size_t{last_number} + 1, kNoSpan);
    size_t start = 0;
    for (const Block* block : function_.blocks) {
      spans_[block->number] = {start, start + block->node_count};
      start += block->node_count;
    }
  }

  size_t size() const { return orders_.size(); }
  const Node* at(size_t position) const { return nodes_[position]; }
  // The lanes of the value at the position if it is held, else none.
  uint32_t held_lanes(size_t position) const { return held_lanes_[position]; }
  // The weight of the nodes themselves.
  uint64_t node_weights() const { return node_weights_; }

  // The most that the weight of the function can be: no position holds more lanes than all the held nodes have
  // together, and a range of them spans at most every position. A small shader is known to be under the bound from
  // this alone, without finding where each value is held.
  uint64_t weight_at_most() const {
    const uint64_t spilled = all_held_lanes_ > kRegisterLanes ? all_held_lanes_ - kRegisterLanes : 0;
    // The pressure weight's walk covers two places more than the positions.
    const uint64_t held_positions = (size() + 2) * std::min(all_held_lanes_, kRegisterLanes);
    return node_weights_ + spilled * spilled / kHeldLanePairsPerUnit + held_positions / kHeldLanePositionsPerUnit;
  }
  // A block's terminator stands behind its nodes; a node of no block of the function at the end. The search starts
  // from `near`, where the node is likely to stand close behind: in a block of hundreds of thousands of nodes, a search
  // of the whole block would wait on memory at most of its steps.
  size_t of(const Node* node, size_t near) const {
    const uint32_t number = node->block->number;
    if (number >= spans_.size() || spans_[number] == kNoSpan) return size();
    const auto [first, last] = spans_[number];
    if (near < first || near >= last) return lower_bound(first, last, node->order);
    if (orders_[near] >= node->order) return lower_bound(first, near + 1, node->order);
    // Every node in front of `low` stands in front of this one; the steps grow until one passes it.
    size_t low = near + 1;
    size_t step = 1;
    while (low + step < last && orders_[low + step - 1] < node->order) {
      low += step;
      step *= 2;
    }
    return lower_bound(low, std::min(low + step, last), node->order);
  }

 private:
  size_t lower_bound(size_t first, size_t last, uint64_t order) const {
    const auto begin = orders_.begin();
    return static_cast<size_t>(
        std::lower_bound(begin + static_cast<ptrdiff_t>(first), begin + static_cast<ptrdiff_t>(last), order) - begin);
  }

  // Of a block of another function. Block numbers are the module's: a map from the blocks would wait on memory at
  // each use that is looked up.
  static constexpr std::pair<size_t, size_t> kNoSpan{SIZE_MAX, SIZE_MAX};

  const Function& function_;
  std::vector<uint64_t> orders_;  // Of each block's nodes in turn, growing along each block.
  std::vector<Node*> nodes_;
  std::vector<uint32_t> held_lanes_;
  uint64_t node_weights_ = 0;
  uint64_t all_held_lanes_ = 0;
  // Of each block's nodes in `orders_`, by the block's number, once the blocks are placed.
  std::vector<std::pair<size_t, size_t>> spans_;
};

// How long the values of a function are held when the code generator computes each just before its first use, which
// holds its operands up to there instead:
//
//   a = u * 2.0; b = u * 3.0; store(a); store(b)   =>   store(u * 2.0); store(u * 3.0)
//
// A node moves to the position of its first user once that has moved, in front of it; those that move to one position
// keep their order.
class HeldRanges {
 public:
  explicit HeldRanges(const NodePositions& positions)
      : positions_(positions),
        targets_(positions_.size()),
        orders_(positions_.size()),
        later_uses_end_(positions_.size()) {
    // From the last node: each node's users stand behind it, so their records were read just before.
    for (size_t position = positions_.size(); position-- > 0;) {
      if (position >= kPrefetchDistance) prefetch_node_record(positions_.at(position - kPrefetchDistance));
      const Node* node = positions_.at(position);
      size_t first = position;
      bool used = false;
      for (const Node* user : node->users()) {
        const Use found = use(user, position);
        first = used ? std::min(first, target_of(found)) : target_of(found);
        used = true;
        if (found.kind != UseKind::Earlier) later_uses_.push_back(found);
      }
      targets_[position] = first;
      later_uses_end_[position] = later_uses_.size();
    }
    order_by_target();
  }

  size_t size() const { return positions_.size(); }

  // Calls `hold(from, to, lanes)` for each value, held behind the place `from` in the moved order up to `to`.
  template <typename Hold>
  void for_each(Hold hold) const {
    for (size_t position = 0; position < positions_.size(); ++position) {
      const uint32_t lanes = positions_.held_lanes(position);
      if (lanes == 0) continue;
      const size_t from = orders_[position];
      size_t to = from;
      const size_t uses_begin = position + 1 < positions_.size() ? later_uses_end_[position + 1] : 0;
      for (size_t index = uses_begin; index < later_uses_end_[position]; ++index)
        to = std::max(to, order_of(later_uses_[index]));
      hold(from, to, lanes);
    }
  }

 private:
  // Where a user stands: a later one where it has moved to; an unlisted one, a terminator, in front of what follows
  // its block; an earlier one, a phi that a back edge feeds, where the value is written.
  enum class UseKind { Earlier, Listed, Unlisted };
  struct Use {
    UseKind kind;
    size_t position;
  };
  Use use(const Node* user, size_t defined) const {
    const size_t used = positions_.of(user, defined);
    if (used <= defined) return {UseKind::Earlier, defined};
    if (used < positions_.size() && positions_.at(used) == user) return {UseKind::Listed, used};
    return {UseKind::Unlisted, used};
  }

  // Of a later use, whose user has been given its target.
  size_t target_of(const Use& found) const {
    return found.kind == UseKind::Listed ? targets_[found.position] : found.position;
  }

  // The value of an earlier use is held from where it is written, which the ranges start from anyway.
  size_t order_of(const Use& found) const {
    return found.kind == UseKind::Unlisted ? firsts_at_[found.position] : orders_[found.position];
  }

  // Sorts the nodes by their targets, each target's in their own order, by counting.
  void order_by_target() {
    firsts_at_.assign(positions_.size() + 2, 0);
    for (const size_t target : targets_) ++firsts_at_[target + 1];
    for (size_t target = 1; target < firsts_at_.size(); ++target) firsts_at_[target] += firsts_at_[target - 1];
    std::vector<size_t> next(firsts_at_);
    for (size_t position = 0; position < positions_.size(); ++position) orders_[position] = next[targets_[position]]++;
  }

  const NodePositions& positions_;
  std::vector<size_t> targets_;    // By position: where the node moves to.
  std::vector<size_t> orders_;     // By position: where the node stands in the moved order.
  std::vector<size_t> firsts_at_;  // By target: where the first node that moves to it or later stands.
  // The uses by a later user, found once as the users are walked: those of each position follow those of the
  // positions behind it, and end where `later_uses_end_` says.
  std::vector<Use> later_uses_;
  std::vector<size_t> later_uses_end_;
};

}  // namespace

uint32_t cmpbep_lane_weight(Opcode op) {
  switch (op) {
    case CMPBE_OP_CONSTANT:
    case CMPBE_OP_UNDEFINED:
    case CMPBE_OP_PARAMETER:
    case CMPBE_OP_PHI:
    case CMPBE_OP_SWIZZLE:
    case CMPBE_OP_COMBINE:
    case CMPBE_OP_BITCAST:
    case CMPBE_OP_IDENTITY:
    case CMPBE_OP_SYMBOL_REF:
    case CMPBE_OP_SYMBOL_BASE:
    case CMPBE_OP_ALLOCA:
    case CMPBE_OP_TERMINATOR: return kFree;
    case CMPBE_OP_FRCP:
    case CMPBE_OP_FRSQ:
    case CMPBE_OP_FSQRT:
    case CMPBE_OP_FDIV:
    case CMPBE_OP_FDIV_RCP:
    case CMPBE_OP_FMOD: return kRefined;
    case CMPBE_OP_FEXP:
    case CMPBE_OP_FEXP2:
    case CMPBE_OP_FEXPE:
    case CMPBE_OP_FLOG:
    case CMPBE_OP_FLOG2: return kExponential;
    case CMPBE_OP_FPOW: return kPower;
    case CMPBE_OP_FATAN:
    case CMPBE_OP_FATAN2: return kArcTangent;
    case CMPBE_OP_FASIN:
    case CMPBE_OP_FACOS: return kArcSine;
    case CMPBE_OP_SDIV:
    case CMPBE_OP_UDIV: return kIntegerDivision;
    case CMPBE_OP_FSIN:
    case CMPBE_OP_FCOS: return kSine;
    case CMPBE_OP_FTAN: return kTangent;
    case CMPBE_OP_CROSS:
    case CMPBE_OP_DISTANCE:
    case CMPBE_OP_FDOT:
    case CMPBE_OP_FDOT_RTZ:
    case CMPBE_OP_FACEFORWARD:
    case CMPBE_OP_LENGTH:
    case CMPBE_OP_NORMALIZE:
    case CMPBE_OP_REFLECT:
    case CMPBE_OP_REFRACT: return kGeometric;
    default: return cmpbep_opcode_is_texture(op) ? kTexture : kSimple;
  }
}

namespace {

struct Weight {
  uint64_t nodes;
  uint64_t pressure;
};

Weight weigh(NodePositions& positions) {
  positions.place_blocks();
  const HeldRanges ranges(positions);
  // How many lanes start and stop being held at each position, up to the one past the end where a terminator of the
  // last block reads its operands. Constants and other free operations are made again where they are used.
  std::vector<int64_t> changes(ranges.size() + 2, 0);
  ranges.for_each([&](size_t from, size_t to, uint32_t lanes) {
    changes[from + 1] += lanes;
    changes[to + 1] -= lanes;
  });
  int64_t most_held = 0;
  int64_t held = 0;
  uint64_t held_positions = 0;
  for (const int64_t change : changes) {
    most_held = std::max(most_held, held += change);
    held_positions += static_cast<uint64_t>(std::min<int64_t>(held, int64_t{kRegisterLanes}));
  }
  const uint64_t spilled = static_cast<uint64_t>(std::max<int64_t>(most_held - int64_t{kRegisterLanes}, 0));
  return {positions.node_weights(),
          spilled * spilled / kHeldLanePairsPerUnit + held_positions / kHeldLanePositionsPerUnit};
}

}  // namespace

uint64_t cmpbep_function_pressure_weight(const Function& function) {
  NodePositions positions(function);
  return weigh(positions).pressure;
}

uint64_t cmpbep_module_code_weight(const cmpbep_context& context) {
  uint64_t weight = 0;
  for (const Function* function : context.module->functions) {
    if (!function->is_entry_point) continue;
    // The nodes are listed once for both weights, and read once: a walk of a large function's nodes waits on memory.
    NodePositions positions(*function);
    const Weight parts = weigh(positions);
    weight += parts.nodes + parts.pressure;
  }
  return weight;
}

std::optional<uint64_t> cmpbep_module_code_weight_over(const cmpbep_context& context, uint64_t limit) {
  std::vector<NodePositions> entry_points;
  uint64_t bound = 0;
  for (const Function* function : context.module->functions) {
    if (function->is_entry_point) bound += entry_points.emplace_back(*function).weight_at_most();
  }
  if (bound <= limit) return std::nullopt;
  uint64_t weight = 0;
  for (NodePositions& positions : entry_points) {
    const Weight parts = weigh(positions);
    weight += parts.nodes + parts.pressure;
  }
  return weight > limit ? std::optional(weight) : std::nullopt;
}

}  // namespace quor
