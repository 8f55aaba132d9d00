#include "compiler/shader/to_llvm/code_weight.h"

#include <algorithm>
#include <unordered_map>
#include <utility>
#include <vector>

#include "compiler/shader/lir/function.h"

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

// Where each node of a function stands when its blocks are laid out in their order, as the code generator numbers
// its instructions: a value is held from its node to the last that uses it, wherever that is.
class NodePositions {
 public:
  explicit NodePositions(const Function& function) {
    for (const Block* block : function.blocks) {
      const size_t start = orders_.size();
      for (const Node* node : block->nodes()) orders_.push_back(node->order);
      spans_.emplace(block, std::pair{start, orders_.size()});
    }
  }

  size_t size() const { return orders_.size(); }
  // The end for a node of no block of the function.
  size_t of(const Node* node) const {
    const auto span = spans_.find(node->block);
    if (span == spans_.end()) return size();
    const auto first = orders_.begin() + static_cast<ptrdiff_t>(span->second.first);
    const auto last = orders_.begin() + static_cast<ptrdiff_t>(span->second.second);
    return static_cast<size_t>(std::lower_bound(first, last, node->order) - orders_.begin());
  }

 private:
  std::vector<uint64_t> orders_;  // Of each block's nodes in turn, growing along each block.
  std::unordered_map<const Block*, std::pair<size_t, size_t>> spans_;  // Of each block's nodes in `orders_`.
};

// Where a value is last needed. A block's terminator stands behind its nodes.
size_t last_use(const Node* node, size_t defined, const NodePositions& positions) {
  size_t last = defined;
  for (const Node* user : node->users()) last = std::max(last, positions.of(user));
  return last;
}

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

uint64_t cmpbep_function_pressure_weight(const Function& function) {
  const NodePositions positions(function);
  // How many lanes start and stop being held at each position, up to the one past the end where a terminator of the
  // last block reads its operands. Constants and other free operations are made again where they are used.
  std::vector<int64_t> changes(positions.size() + 2, 0);
  size_t position = 0;
  for (const Block* block : function.blocks) {
    for (const Node* node : block->nodes()) {
      const size_t defined = position++;
      if (cmpbep_lane_weight(node->op) == kFree || node->type.lanes == 0) continue;
      changes[defined + 1] += node->type.lanes;
      changes[last_use(node, defined, positions) + 1] -= node->type.lanes;
    }
  }
  int64_t most_held = 0;
  int64_t held = 0;
  for (const int64_t change : changes) most_held = std::max(most_held, held += change);
  const uint64_t spilled = static_cast<uint64_t>(std::max<int64_t>(most_held - int64_t{kRegisterLanes}, 0));
  return spilled * spilled / kHeldLanePairsPerUnit;
}

uint64_t cmpbep_module_code_weight(const cmpbep_context& context) {
  uint64_t weight = 0;
  for (const Function* function : context.module->functions) {
    if (!function->is_entry_point) continue;
    for (const Block* block : function->blocks) {
      for (const Node* node : block->nodes()) {
        const uint32_t lanes = cmpbep_opcode_is_lane_separable(node->op) ? std::max<uint32_t>(node->type.lanes, 1) : 1;
        weight += uint64_t{cmpbep_lane_weight(node->op)} * lanes;
      }
    }
    weight += cmpbep_function_pressure_weight(*function);
  }
  return weight;
}

}  // namespace quor
