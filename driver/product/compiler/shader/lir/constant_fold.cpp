// Folds a node whose operands are all constants into a new constant, by a folder per opcode. Each folder reads its
// lanes through the lane evaluators and builds the result in front of the node:
//
//   %c = sext.i32 %k          (%k = constant.i8 0x80)
//   =>
//   %f = constant.i32 0xffffff80
//
// The folded node is left as it is: replacing its uses is the caller's work.
#include "compiler/shader/lir/constant_fold.h"

#include <algorithm>
#include <array>
#include <span>
#include <vector>

#include "compiler/shader/lir/builder.h"
#include "compiler/shader/lir/lane_eval.h"

namespace quor {

using namespace lir;

namespace {

// Folds a node's lanes one by one, or leaves the node when the evaluator declines a lane's format.
// The operations that fold take a few operands, whose values then need no allocation.
constexpr size_t kOperandsHeld = 4;

Node* fold_lanes(Node* node, eval::LaneFold evaluate) {
  std::array<cmpbep_value, kOperandsHeld> held;
  std::vector<cmpbep_value> more;
  const size_t count = node->operands.size();
  if (count > held.size()) more.resize(count);
  const std::span<cmpbep_value> operands = count > held.size() ? std::span(more) : std::span(held).first(count);
  for (size_t index = 0; index < count; ++index) operands[index] = cmpbep_value::of(node->operands[index]);
  const eval::Frame frame(node, operands);
  std::array<uint64_t, kMaxLanes> lanes{};
  for (unsigned i = 0; i < node->type.lanes; ++i) {
    const eval::Bits bits = evaluate(frame, i);
    if (!bits) return node;
    lanes[i] = *bits & node->type.lane_ones();
  }
  return cmpbep_const_from_lanes64(Builder::before(node), node->type, lanes);
}

// Float operations fold only float lanes.
Node* fold_float_lanes(Node* node, eval::LaneFold evaluate) {
  if (!node->operands[0]->type.is_float()) return node;
  return fold_lanes(node, evaluate);
}

// A folder with no rule of its own but its evaluator.
template <eval::LaneFold kEvaluate>
Node* fold_with(Node* node) {
  return fold_lanes(node, kEvaluate);
}
template <eval::LaneFold kEvaluate>
Node* fold_float_with(Node* node) {
  return fold_float_lanes(node, kEvaluate);
}

// Integer arithmetic: lanes wrap, and a division by zero gives all ones.

Node* cmpbep_fold_iadd(Node* node) { return fold_lanes(node, eval::cmpbep_fold_iadd); }
Node* cmpbep_fold_isub(Node* node) { return fold_lanes(node, eval::cmpbep_fold_isub); }
Node* cmpbep_fold_imul(Node* node) { return fold_lanes(node, eval::cmpbep_fold_imul); }
Node* cmpbep_fold_sdiv(Node* node) { return fold_lanes(node, eval::cmpbep_fold_sdiv); }

// Width conversions of integers and booleans. Each handles the pairs of source and result widths of its kind, and
// leaves the node unfolded for any other pair.

enum class WidthChange : uint8_t { Widens, WidensOrKeeps, Narrows, AnyPair };

bool changes_width(const Node* node, WidthChange change) {
  const unsigned from = node->operands[0]->type.lane_bits();
  const unsigned to = node->type.lane_bits();
  switch (change) {
    case WidthChange::Widens: return from < to;
    case WidthChange::WidensOrKeeps: return from <= to;
    case WidthChange::Narrows: return from > to;
    case WidthChange::AnyPair: break;
  }
  return true;
}

Node* fold_width_change(Node* node, WidthChange change, eval::LaneFold evaluate) {
  return changes_width(node, change) ? fold_lanes(node, evaluate) : node;
}

Node* cmpbep_fold_sext(Node* node) { return fold_width_change(node, WidthChange::Widens, eval::cmpbep_fold_sext); }
// Equal widths copy the lanes.
Node* cmpbep_fold_zext(Node* node) {
  return fold_width_change(node, WidthChange::WidensOrKeeps, eval::cmpbep_fold_zext);
}
Node* cmpbep_fold_snarrow_sat(Node* node) {
  return fold_width_change(node, WidthChange::Narrows, eval::cmpbep_fold_narrow_sat_s);
}
// A source lane with its top bit set is a large unsigned value, and saturates.
Node* cmpbep_fold_unarrow_sat(Node* node) {
  return fold_width_change(node, WidthChange::Narrows, eval::cmpbep_fold_narrow_sat_u);
}
Node* cmpbep_fold_narrow_high(Node* node) {
  return fold_width_change(node, WidthChange::Narrows, eval::cmpbep_fold_narrow_high);
}
Node* cmpbep_fold_widen_high(Node* node) {
  return fold_width_change(node, WidthChange::Widens, eval::cmpbep_fold_widen_high);
}
Node* cmpbep_fold_widen_replicate(Node* node) {
  return fold_width_change(node, WidthChange::Widens, eval::cmpbep_fold_widen_replicate);
}
Node* cmpbep_fold_bwiden(Node* node) {
  return fold_width_change(node, WidthChange::Widens, eval::cmpbep_fold_bool_widen);
}
// The whole source lane is tested, not its low bits.
Node* cmpbep_fold_i2b(Node* node) {
  return fold_width_change(node, WidthChange::AnyPair, eval::cmpbep_fold_cvt_int_to_bool);
}
Node* cmpbep_fold_b2i(Node* node) {
  return fold_width_change(node, WidthChange::AnyPair, eval::cmpbep_fold_cvt_bool_to_int);
}

// Float addition, multiplication, minimum and maximum. The `_num` forms give the other operand for a single NaN; the
// others give the NaN, operand 0 first.

Node* cmpbep_fold_fadd(Node* node) { return fold_float_lanes(node, eval::cmpbep_fold_fadd); }
Node* cmpbep_fold_fmul(Node* node) { return fold_float_lanes(node, eval::cmpbep_fold_fmul); }
Node* cmpbep_fold_fmax_num(Node* node) { return fold_float_lanes(node, eval::cmpbep_fold_fmax); }
Node* cmpbep_fold_fmin_num(Node* node) { return fold_float_lanes(node, eval::cmpbep_fold_fmin); }
Node* cmpbep_fold_fmax(Node* node) { return fold_float_lanes(node, eval::cmpbep_fold_fmax_nan); }
Node* cmpbep_fold_fmin(Node* node) { return fold_float_lanes(node, eval::cmpbep_fold_fmin_nan); }

// Shifts take the count modulo the lane width; the counts read the lane as a pattern of its width.

Node* cmpbep_fold_shl(Node* node) { return fold_lanes(node, eval::cmpbep_fold_shl); }
Node* cmpbep_fold_lsr(Node* node) { return fold_lanes(node, eval::cmpbep_fold_lshr); }
Node* cmpbep_fold_asr(Node* node) { return fold_lanes(node, eval::cmpbep_fold_ashr); }
Node* cmpbep_fold_clz(Node* node) { return fold_lanes(node, eval::cmpbep_fold_clz); }
Node* cmpbep_fold_cls(Node* node) { return fold_lanes(node, eval::cmpbep_fold_count_sign_bits); }
Node* cmpbep_fold_popcount(Node* node) { return fold_lanes(node, eval::cmpbep_fold_popcount); }
Node* cmpbep_fold_bitselect(Node* node) { return fold_lanes(node, eval::cmpbep_fold_select); }
// One lane of a vector, by an index taken modulo the lane count.
Node* cmpbep_fold_extract(Node* node) { return fold_lanes(node, eval::cmpbep_fold_extract_lane); }

// Lane comparisons, by the condition code in the node.

Node* cmpbep_fold_ieq(Node* node) { return fold_lanes(node, eval::cmpbep_fold_cmp_eq); }
Node* cmpbep_fold_icmp(Node* node) { return fold_lanes(node, eval::cmpbep_fold_icmp); }
Node* cmpbep_fold_fcmp(Node* node) { return fold_lanes(node, eval::cmpbep_fold_fcmp); }
Node* cmpbep_fold_icmp_all(Node* node) { return fold_lanes(node, eval::cmpbep_fold_icmp_all); }
Node* cmpbep_fold_icmp_any(Node* node) { return fold_lanes(node, eval::cmpbep_fold_icmp_any); }

// Bitwise logic, on the lanes' bits whatever their kind.

Node* cmpbep_fold_and(Node* node) { return fold_lanes(node, eval::cmpbep_fold_and); }
Node* cmpbep_fold_andn(Node* node) { return fold_lanes(node, eval::cmpbep_fold_and_not); }
Node* cmpbep_fold_nand(Node* node) { return fold_lanes(node, eval::cmpbep_fold_nand); }
Node* cmpbep_fold_nor(Node* node) { return fold_lanes(node, eval::cmpbep_fold_nor); }
Node* cmpbep_fold_or(Node* node) { return fold_lanes(node, eval::cmpbep_fold_or); }
Node* cmpbep_fold_orn(Node* node) { return fold_lanes(node, eval::cmpbep_fold_or_not); }
Node* cmpbep_fold_xnor(Node* node) { return fold_lanes(node, eval::cmpbep_fold_xnor); }
Node* cmpbep_fold_xor(Node* node) { return fold_lanes(node, eval::cmpbep_fold_xor); }

// Conversions between floats, integers and booleans. The float-to-integer ones saturate and give 0 for a NaN; both
// zeros are false.

Node* cmpbep_fold_bitcast(Node* node) { return fold_lanes(node, eval::cmpbep_fold_bitcast); }
Node* cmpbep_fold_b2f(Node* node) { return fold_lanes(node, eval::cmpbep_fold_cvt_bool_to_float); }
Node* cmpbep_fold_bnarrow(Node* node) { return fold_lanes(node, eval::cmpbep_fold_trunc); }
Node* cmpbep_fold_f2b(Node* node) { return fold_lanes(node, eval::cmpbep_fold_cvt_float_to_bool); }
Node* cmpbep_fold_f2s(Node* node) { return fold_lanes(node, eval::cmpbep_fold_cvt_float_to_sint); }
Node* cmpbep_fold_f2u(Node* node) { return fold_lanes(node, eval::cmpbep_fold_cvt_float_to_uint); }
Node* cmpbep_fold_trunc(Node* node) { return fold_lanes(node, eval::cmpbep_fold_trunc); }
Node* cmpbep_fold_s2f(Node* node) { return fold_lanes(node, eval::cmpbep_fold_cvt_sint_to_float); }
Node* cmpbep_fold_u2f(Node* node) { return fold_lanes(node, eval::cmpbep_fold_cvt_uint_to_float); }

// Float clamps and scaling by a power of two. Both ldexp forms share one folder, which takes the rounding from the
// opcode.

Node* cmpbep_fold_ldexp(Node* node) { return fold_float_lanes(node, eval::cmpbep_fold_ldexp); }
Node* cmpbep_fold_fsat(Node* node) { return fold_float_lanes(node, eval::cmpbep_fold_fsaturate); }
Node* cmpbep_fold_fsat_signed(Node* node) { return fold_float_lanes(node, eval::cmpbep_fold_fclamp_snorm); }

// The folder of every opcode that folds; the others have none.
using NodeFolder = Node* (*)(Node* node);

constexpr std::pair<Opcode, NodeFolder> kNodeFolders[] = {
    {CMPBE_OP_IADD, cmpbep_fold_iadd},
    {CMPBE_OP_ISUB, cmpbep_fold_isub},
    {CMPBE_OP_IMUL, cmpbep_fold_imul},
    {CMPBE_OP_SDIV, cmpbep_fold_sdiv},
    {CMPBE_OP_UDIV, fold_with<eval::cmpbep_fold_udiv>},

    {CMPBE_OP_IEQ_ALL, fold_with<eval::cmpbep_fold_cmp_all>},
    {CMPBE_OP_IEQ_ANY, fold_with<eval::cmpbep_fold_cmp_any>},
    {CMPBE_OP_FCMP_ALL, fold_with<eval::cmpbep_fold_cmp_all>},
    {CMPBE_OP_FCMP_ANY, fold_with<eval::cmpbep_fold_cmp_any>},

    {CMPBE_OP_BWIDEN, cmpbep_fold_bwiden},
    {CMPBE_OP_B2I, cmpbep_fold_b2i},
    {CMPBE_OP_WIDEN_HIGH, cmpbep_fold_widen_high},
    {CMPBE_OP_WIDEN_REPLICATE, cmpbep_fold_widen_replicate},
    {CMPBE_OP_I2B, cmpbep_fold_i2b},
    {CMPBE_OP_NARROW_HIGH, cmpbep_fold_narrow_high},
    {CMPBE_OP_SNARROW_SAT, cmpbep_fold_snarrow_sat},
    {CMPBE_OP_UNARROW_SAT, cmpbep_fold_unarrow_sat},
    {CMPBE_OP_SEXT, cmpbep_fold_sext},
    {CMPBE_OP_ZEXT, cmpbep_fold_zext},

    {CMPBE_OP_SWIZZLE, fold_with<eval::cmpbep_fold_swizzle>},
    {CMPBE_OP_COMBINE, fold_with<eval::cmpbep_fold_combine>},

    {CMPBE_OP_FADD, cmpbep_fold_fadd},
    {CMPBE_OP_FMUL, cmpbep_fold_fmul},
    {CMPBE_OP_FMAX_NUM, cmpbep_fold_fmax_num},
    {CMPBE_OP_FMAX, cmpbep_fold_fmax},
    {CMPBE_OP_FMIN_NUM, cmpbep_fold_fmin_num},
    {CMPBE_OP_FMIN, cmpbep_fold_fmin},

    {CMPBE_OP_SCLAMP, fold_with<eval::cmpbep_fold_sclamp>},
    {CMPBE_OP_SMAX, fold_with<eval::cmpbep_fold_smax>},
    {CMPBE_OP_SMIN, fold_with<eval::cmpbep_fold_smin>},
    {CMPBE_OP_UMAX, fold_with<eval::cmpbep_fold_umax>},
    {CMPBE_OP_UMIN, fold_with<eval::cmpbep_fold_umin>},

    {CMPBE_OP_ASR, cmpbep_fold_asr},
    {CMPBE_OP_CLS, cmpbep_fold_cls},
    {CMPBE_OP_CLZ, cmpbep_fold_clz},
    {CMPBE_OP_EXTRACT, cmpbep_fold_extract},
    {CMPBE_OP_LSR, cmpbep_fold_lsr},
    {CMPBE_OP_BITSELECT, cmpbep_fold_bitselect},
    {CMPBE_OP_POPCOUNT, cmpbep_fold_popcount},
    {CMPBE_OP_SHL, cmpbep_fold_shl},

    {CMPBE_OP_FNEG, fold_float_with<eval::cmpbep_fold_fneg>},
    {CMPBE_OP_FWIDEN, fold_with<eval::cmpbep_fold_fconvert>},
    {CMPBE_OP_FNARROW, fold_with<eval::cmpbep_fold_fconvert>},
    {CMPBE_OP_FABS, fold_float_with<eval::cmpbep_fold_fabs>},
    {CMPBE_OP_FMA, fold_with<eval::cmpbep_fold_fma>},
    {CMPBE_OP_FCEIL, fold_float_with<eval::cmpbep_fold_fceil>},
    {CMPBE_OP_FFLOOR, fold_float_with<eval::cmpbep_fold_ffloor>},
    {CMPBE_OP_FROUNDEVEN, fold_float_with<eval::cmpbep_fold_froundeven>},
    {CMPBE_OP_FROUND, fold_float_with<eval::cmpbep_fold_fround>},
    {CMPBE_OP_FTRUNC, fold_float_with<eval::cmpbep_fold_ftrunc>},
    {CMPBE_OP_FDOT, fold_with<eval::cmpbep_fold_fdot>},
    {CMPBE_OP_DERIVATIVE, fold_float_with<eval::cmpbep_fold_derivative>},

    {CMPBE_OP_FRCP, fold_float_with<eval::cmpbep_fold_frcp>},
    {CMPBE_OP_FEXP, fold_float_with<eval::cmpbep_fold_lut_unary>},
    {CMPBE_OP_FEXP2, fold_float_with<eval::cmpbep_fold_lut_unary>},
    {CMPBE_OP_FLOG2, fold_float_with<eval::cmpbep_fold_lut_unary>},
    {CMPBE_OP_FPOW, fold_float_with<eval::cmpbep_fold_fpow>},
    {CMPBE_OP_FRSQ, fold_float_with<eval::cmpbep_fold_frsq>},
    {CMPBE_OP_FSQRT, fold_float_with<eval::cmpbep_fold_lut_unary>},

    {CMPBE_OP_IEQ, cmpbep_fold_ieq},
    {CMPBE_OP_FCMP, cmpbep_fold_fcmp},
    {CMPBE_OP_ICMP, cmpbep_fold_icmp},
    {CMPBE_OP_ICMP_ALL, cmpbep_fold_icmp_all},
    {CMPBE_OP_ICMP_ANY, cmpbep_fold_icmp_any},

    {CMPBE_OP_AND, cmpbep_fold_and},
    {CMPBE_OP_ANDN, cmpbep_fold_andn},
    {CMPBE_OP_NAND, cmpbep_fold_nand},
    {CMPBE_OP_NOR, cmpbep_fold_nor},
    {CMPBE_OP_OR, cmpbep_fold_or},
    {CMPBE_OP_ORN, cmpbep_fold_orn},
    {CMPBE_OP_XNOR, cmpbep_fold_xnor},
    {CMPBE_OP_XOR, cmpbep_fold_xor},

    {CMPBE_OP_BITCAST, cmpbep_fold_bitcast},
    {CMPBE_OP_B2F, cmpbep_fold_b2f},
    {CMPBE_OP_BNARROW, cmpbep_fold_bnarrow},
    {CMPBE_OP_F2B, cmpbep_fold_f2b},
    {CMPBE_OP_F2S, cmpbep_fold_f2s},
    {CMPBE_OP_F2U, cmpbep_fold_f2u},
    {CMPBE_OP_TRUNC, cmpbep_fold_trunc},
    {CMPBE_OP_S2F, cmpbep_fold_s2f},
    {CMPBE_OP_U2F, cmpbep_fold_u2f},

    {CMPBE_OP_LDEXP, cmpbep_fold_ldexp},
    {CMPBE_OP_LDEXP_RTZ, cmpbep_fold_ldexp},
    {CMPBE_OP_FSAT, cmpbep_fold_fsat},
    {CMPBE_OP_FSAT_POS, fold_float_with<eval::cmpbep_fold_fsat_pos>},
    {CMPBE_OP_FSAT_SIGNED, cmpbep_fold_fsat_signed},
};

// One entry an opcode, dense, so that the dispatch is one load.
constexpr std::array<NodeFolder, std::tuple_size_v<decltype(kOpcodeTable)>> kNodeFolderTable = [] {
  std::array<NodeFolder, std::tuple_size_v<decltype(kOpcodeTable)>> table{};
  for (const auto& [op, folder] : kNodeFolders) table[op] = folder;
  return table;
}();

}  // namespace

Node* cmpbep_fold_constant_node(Node* node) {
  if (!std::ranges::all_of(node->operands, &Node::is_constant)) return node;
  const NodeFolder folder = kNodeFolderTable[node->op];
  if (!folder || node->type.is_none() || node->operands.empty()) return node;
  return folder(node);
}

}  // namespace quor
