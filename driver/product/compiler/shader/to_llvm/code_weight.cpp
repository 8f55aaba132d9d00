#include "compiler/shader/to_llvm/code_weight.h"

#include <algorithm>

#include "compiler/shader/lir/function.h"

namespace quor {

using namespace lir;

namespace {

// Operations that make no instruction of their own.
constexpr uint32_t kFree = 0;
// A move, an add or a compare.
constexpr uint32_t kSimple = 1;
// A reciprocal, square root or division of floats: an estimate and a refining step or two.
constexpr uint32_t kRefined = 3;
// The exponentials and logarithms: a table step and a few corrections.
constexpr uint32_t kExponential = 6;
// A power: a logarithm, a product and an exponential, with the cases of a negative or zero base.
constexpr uint32_t kPower = 16;
// The inverse tangent: a reduction of the argument and a polynomial.
constexpr uint32_t kArcTangent = 24;
// The inverse sine and cosine: a square root, a polynomial and the fixing of the quadrant.
constexpr uint32_t kArcSine = 36;
// An integer division: a float reciprocal refined by multiplications, and the fix of the quotient and its sign.
constexpr uint32_t kIntegerDivision = 45;
// A sine or cosine: the reduction of the argument to a quarter turn, and a polynomial for each half.
constexpr uint32_t kSine = 80;
// A tangent: a sine, a cosine and their quotient, sharing the reduction.
constexpr uint32_t kTangent = 90;
// A texture or image access: its coordinates, descriptors and message.
constexpr uint32_t kTexture = 6;
// The geometric functions over a vector: a product of each lane, a sum, and for some a square root.
constexpr uint32_t kGeometric = 8;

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
  }
  return weight;
}

}  // namespace quor
