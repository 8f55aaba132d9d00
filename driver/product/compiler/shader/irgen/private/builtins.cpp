// The built-in functions that only compute.

#include <string>

#include "compiler/shader/irgen/private/translator.h"
#include "compiler/shader/lowering/builtin_functions.h"
#include "compiler/shader/lowering/geometry.h"
#include "compiler/shader/support/color_space.h"
#include "cutils/assert.h"
#include "cutils/bits.h"

namespace quor::irgen {
namespace {

using lir::Size;

// Those that are one operation on their arguments.
constexpr std::pair<Op, lir::Opcode> kDirect[] = {
    {Op::Radians, CMPBE_OP_RADIANS},
    {Op::Degrees, CMPBE_OP_DEGREES},
    {Op::Sin, CMPBE_OP_FSIN},
    {Op::Cos, CMPBE_OP_FCOS},
    {Op::Tan, CMPBE_OP_FTAN},
    {Op::Atan, CMPBE_OP_FATAN},
    {Op::Atan2, CMPBE_OP_FATAN2},
    {Op::Exp, CMPBE_OP_FEXPE},
    {Op::Log, CMPBE_OP_FLOG},
    {Op::Exp2, CMPBE_OP_FEXP2},
    {Op::Log2, CMPBE_OP_FLOG2},
    {Op::InverseSqrt, CMPBE_OP_FRSQ},
    {Op::Sign, CMPBE_OP_SIGN},
    {Op::Floor, CMPBE_OP_FFLOOR},
    {Op::Ceil, CMPBE_OP_FCEIL},
    {Op::Trunc, CMPBE_OP_FTRUNC},
    {Op::Round, CMPBE_OP_FROUND},
    {Op::RoundEven, CMPBE_OP_FROUNDEVEN},
    {Op::Fract, CMPBE_OP_FFRACT},
    {Op::Mod, CMPBE_OP_FMOD},
    {Op::Step, CMPBE_OP_STEP},
    {Op::VectorLength, CMPBE_OP_LENGTH},
    {Op::Distance, CMPBE_OP_DISTANCE},
    {Op::Dot, CMPBE_OP_FDOT},
    {Op::Cross, CMPBE_OP_CROSS},
    {Op::Normalize, CMPBE_OP_NORMALIZE},
    {Op::FaceForward, CMPBE_OP_FACEFORWARD},
    {Op::Reflect, CMPBE_OP_REFLECT},
    {Op::Refract, CMPBE_OP_REFRACT},
    {Op::Any, CMPBE_OP_ANY},
    {Op::All, CMPBE_OP_ALL},
    {Op::Jump, CMPBE_OP_JUMP_INDIRECT},
};

// The expansions get the first argument and no result type, so only functions of one argument
// whose result type follows from it can be listed here.
constexpr std::pair<Op, Node* (*)(const lir::Builder&, Node*)> kExpanded[] = {
    {Op::Asin, cmpbep_expand_asin},
    {Op::Acos, cmpbep_expand_acos},
    {Op::Sinh, cmpbep_expand_sinh},
    {Op::Cosh, cmpbep_expand_cosh},
    {Op::Tanh, cmpbep_expand_tanh},
    {Op::Asinh, cmpbep_expand_asinh},
    {Op::Acosh, cmpbep_expand_acosh},
    {Op::Atanh, cmpbep_expand_atanh},
    {Op::IsNan, cmpbep_lower_isnan},
    {Op::Sqrt, cmpbep_lower_sqrt},
    {Op::BitfieldReverse, cmpbep_lower_bitfield_reverse},
};

constexpr lir::Type kFourBytes = cmpbep_type_with_lanes(lir::kI8, 4);
constexpr lir::Type kTwoHalves = cmpbep_type_with_lanes(lir::kI16, 2);

// Gives two lanes for each word, so lanes 2n and 2n + 1 belong to word n.
Node* as_halves(const lir::Builder& b, Node* words) {
  return b.bitcast(cmpbep_type_with_lanes(lir::kI16, 2 * words->type.lanes), words);
}

// Each group of four bits of the selector names the half that one half of every word takes.
Node* swizzle_halves(const lir::Builder& b, Node* words, uint64_t selector) {
  constexpr unsigned kSelectorBits = 4;
  Node* halves = as_halves(b, words);
  lir::Lanes lanes;
  for (unsigned lane = 0; lane < halves->type.lanes; ++lane) {
    // A group that is not zero picks the second half of the same word. Selector 0x01 swaps the
    // halves: lane 0 reads group 1 and takes lane 1, and lane 1 reads group 0 and takes lane 0.
    // Selector 0x10 leaves them in place.
    lanes[lane] = lane / 2 * 2 + (extract_bits(selector, lane % 2 * kSelectorBits, kSelectorBits) != 0);
  }
  return cmpbe_build_swizzle(b, halves->type, lanes, halves);
}

}  // namespace

// Sorts the call by the way its arguments must be handled. The groups tested first go to methods
// that evaluate their own arguments, because some are written to or are not single nodes; the rest
// share one evaluation and then a table lookup or a switch.
Value essl_lir_translator::builtin(const essl_node* node) {
  Op op = node->op;
  if (_essl_node_is_texture_call(*node)) return texture_builtin(node);
  if (is_interpolation(op)) return interpolate(node);
  if (op == Op::EmitVertex) return cmpbep_geom_call_emit_vertex(b_);
  if (op == Op::EndPrimitive) return cmpbep_geom_call_end_primitive(b_);
  if (op == Op::Determinant || op == Op::Inverse) return matrix_builtin(node);
  // The range tests rely on the order of Op: a new operation placed between the two ends is sent
  // to the same method.
  if (is_between(op, Op::Frexp, Op::MulExtended)) return builtin_with_results(node);
  if (is_tile_read(op) || op == Op::AllSamplesEqual || op == Op::StoreLoadConvert) return tile_builtin(node);
  if (is_between(op, Op::Barrier, Op::StoreMemory)) return memory_builtin(node);

  // Must stay below the returns above, or the arguments of those calls would be evaluated twice.
  std::vector<Node*> arguments = _essl_lir_operands(node);
  for (auto [direct, opcode] : kDirect) {
    // The result type comes from the call, not from an argument: a dot product takes vectors and
    // gives a scalar.
    if (direct == op) return b_.node(opcode, cmpbep_lir_type_from_essl_type(*node->type), arguments);
  }
  for (auto [expanded, expand] : kExpanded) {
    if (expanded == op) return expand(b_, arguments[0]);
  }
  return numeric_builtin(node, arguments);
}

Node* essl_lir_translator::numeric_builtin(const essl_node* node, std::span<Node* const> arguments) {
  Node* x = arguments[0];
  // Read from the shader type of the first argument and passed on to the lowerings that depend on
  // it. Floats count as signed.
  bool is_signed = !node->child(0)->type->is_unsigned;
  switch (node->op) {
    case Op::Abs: return b_.op(x->type.is_float() ? CMPBE_OP_FABS : CMPBE_OP_IABS, x);
    case Op::Min:
    case Op::Max: return cmpbep_lower_min_max(b_, node->op == Op::Max, is_signed, x, arguments[1]);
    case Op::Clamp: return cmpbep_lower_clamp(b_, is_signed, x, arguments[1], arguments[2]);
    case Op::Mix: return cmpbep_lower_mix(b_, x, arguments[1], arguments[2]);
    case Op::SmoothStep: return cmpbep_lower_smoothstep(b_, x, arguments[1], arguments[2]);
    case Op::Pow: return cmpbep_lower_pow(b_, x, arguments[1]);
    case Op::Fma: return cmpbep_lower_fma(b_, x, arguments[1], arguments[2]);
    case Op::DFdx:
    case Op::DFdy: return derivative(x, node->op == Op::DFdx);
    // Taking the absolute value lets one comparison cover both infinities. A NaN compares equal to
    // nothing and gives false.
    case Op::IsInf: return b_.compare(lir::Condition::FloatEq, b_.fabs(x), cmpbep_const_float_inf(b_, x->type));
    case Op::FloatBitsToInt: return b_.bitcast(cmpbep_type_with_kind(x->type, lir::Kind::Int), x);
    case Op::IntBitsToFloat: return b_.bitcast(cmpbep_type_with_kind(x->type, lir::Kind::Float), x);
    case Op::Ldexp: return cmpbep_lower_ldexp(b_, x, arguments[1]);
    case Op::BitfieldExtract: return cmpbep_lower_bitfield_extract(b_, is_signed, x, arguments[1], arguments[2]);
    case Op::BitfieldInsert: return cmpbep_lower_bitfield_insert(b_, x, arguments[1], arguments[2], arguments[3]);
    case Op::BitCount: return b_.op(CMPBE_OP_POPCOUNT, x);
    case Op::FindLsb: return cmpbep_lower_find_lsb(b_, x, true);
    case Op::FindMsb: return cmpbep_lower_find_msb(b_, is_signed, x, true);
    case Op::RgbToYuv:
    case Op::YuvToRgb: return convert_color(node, x, arguments[1]);
    default: return packing_builtin(node, arguments);
  }
}

Node* essl_lir_translator::packing_builtin(const essl_node* node, std::span<Node* const> arguments) {
  Node* x = arguments[0];
  lir::Type type = cmpbep_lir_type_from_essl_type(*node->type);
  switch (node->op) {
    case Op::PackSnorm2x16:
    // One call serves both forms, as the number of lanes in x tells them apart. The unpacking
    // calls start from a single word and must be told the layout.
    case Op::PackSnorm4x8: return cmpbep_pack_norm(b_, x, true);
    case Op::PackUnorm2x16:
    case Op::PackUnorm4x8: return cmpbep_pack_norm(b_, x, false);
    case Op::UnpackSnorm2x16: return cmpbep_unpack_norm(b_, x, true, kTwoHalves);
    case Op::UnpackUnorm2x16: return cmpbep_unpack_norm(b_, x, false, kTwoHalves);
    case Op::UnpackSnorm4x8: return cmpbep_unpack_norm(b_, x, true, kFourBytes);
    case Op::UnpackUnorm4x8: return cmpbep_unpack_norm(b_, x, false, kFourBytes);
    // This rounding must happen even when the halves are widened again, so it is hidden from the optimisers.
    case Op::PackHalf2x16: return b_.op(CMPBE_OP_IDENTITY, cmpbep_bitcast_to_i32(b_, b_.resize(x, Size::B16)));
    // Narrowing keeps the low bits of each component, and the bitcast then joins them: 0x00012345
    // leaves the half 0x2345.
    case Op::PackedNarrow32To16: return b_.bitcast(type, b_.resize(x, Size::B16));
    case Op::PackedNarrow32To8: return b_.bitcast(type, b_.resize(x, Size::B8));
    case Op::UnpackHalf2x16: return cmpbep_bitcast_to_f16x2(b_, x);
    // The word is split first and widened afterwards, so each half gets a 32-bit lane of its own.
    case Op::PackedZeroExtend16To32: return b_.resize(as_halves(b_, x), Size::B32);
    case Op::PackedZeroExtend8To32: return b_.resize(b_.bitcast(kFourBytes, x), Size::B32);
    // The selector is read while translating, so it must be a constant expression.
    case Op::PackedSwizzle2x16: return b_.bitcast(type, swizzle_halves(b_, x, node->child(1)->constant_int()));
    case Op::PackedSub2x16:
    case Op::PackedFma2x16: {
      // Working on halves keeps a borrow or carry from crossing between them. 0x00050000 minus
      // 0x00000001 gives 0x0005FFFF here, where a subtraction of whole words would give
      // 0x0004FFFF.
      Node* left = as_halves(b_, x);
      Node* right = as_halves(b_, arguments[1]);
      if (node->op == Op::PackedSub2x16) return b_.bitcast(type, b_.isub(left, right));
      Node* product = b_.imul(left, right);
      return b_.bitcast(type, b_.iadd(product, as_halves(b_, arguments[2])));
    }
    default: QUOR_UNREACHABLE("a built-in that the front-end should have lowered");
  }
}

// Those with `out` parameters, which follow the others.
Node* essl_lir_translator::builtin_with_results(const essl_node* node) {
  Node* x = operand(node, 0);
  // Frexp has a single input. The null also tells the loop below that the results start at child 1
  // instead of child 2.
  Node* y = node->op == Op::Frexp ? nullptr : operand(node, 1);
  std::vector<LValue> targets;
  // The targets are resolved before the operation and before any store, so writing one result
  // cannot change which place the next one names.
  for (const essl_node* target : std::span(node->children).subspan(y ? 2 : 1)) targets.push_back(lvalue_of(target));

  // Filled in the order of the out parameters. Only the extended multiplication sets the second,
  // and only it has a second target.
  Node* results[2] = {};
  Node* returned = nullptr;
  switch (node->op) {
    case Op::Frexp: returned = cmpbep_lower_frexp(b_, x, results[0]); break;
    case Op::UaddCarry: returned = cmpbep_lower_uadd_carry(b_, x, y, results[0]); break;
    case Op::UsubBorrow: returned = cmpbep_lower_usub_borrow(b_, x, y, results[0]); break;
    default: cmpbep_lower_mul_extended(b_, !node->child(0)->type->is_unsigned, x, y, results[0], results[1]);
  }
  // Stores in parameter order, so if both targets name the same variable the last one stays. An
  // extended multiplication returns null, as it has no value of its own.
  for (size_t index = 0; index < targets.size(); ++index) store(targets[index], results[index]);
  return returned;
}

Value essl_lir_translator::matrix_builtin(const essl_node* node) {
  std::vector<Node*> columns;
  // A matrix value has one part per column, and each part is a plain vector node.
  for (const Value& column : _essl_lir_expr(node->child(0)).parts) columns.push_back(column.node);
  if (node->op == Op::Determinant) return cmpbep_matrix_determinant(b_, columns);
  // Sized beforehand, because the call writes into the existing elements.
  std::vector<Node*> inverse(columns.size());
  cmpbep_matrix_inverse(b_, columns, inverse);
  return aggregate(*node->type, [&](uint32_t column) { return inverse[column]; });
}

// A standard that is not a constant picks its matrix from a table of all three.
Node* essl_lir_translator::convert_color(const essl_node* node, Node* color, Node* standard) {
  constexpr unsigned kBitDepth = 8;
  // Relies on Bt709Narrow being the last standard and on the values starting at 0.
  constexpr uint32_t kStandards = to_underlying(ColorStandard::Bt709Narrow) + 1;
  bool to_yuv = node->op == Op::RgbToYuv;
  lir::Type type = color->type;
  // With a known standard the columns become constants in place, and neither a table nor a load is
  // needed.
  if (standard->is_constant()) {
    return cmpbep_yuv_apply_matrix(
        b_, cmpbep_yuv_matrix_constants(b_, type, cmpbep_const_get_lane_int(standard), to_yuv, kBitDepth), color);
  }

  std::array<Node*, 4> columns;
  // The direction and the component width are both part of the name, so each combination has its
  // own table, such as $$rgb2yuv_16 and $$yuv2rgb_32. Later calls find the table by this name and
  // reuse it.
  std::string name = std::string(to_yuv ? "$$rgb2yuv_" : "$$yuv2rgb_") + std::to_string(type.lane_bits());
  lir::Symbol* table = cmpbep_symbol_find(context_, name, lir::Space::Constant);
  if (!table) {
    std::vector<Node*> values;
    for (uint32_t each = 0; each < kStandards; ++each) {
      // Built in the init block rather than the current one, since these nodes are the initial
      // values of a symbol and not code of the function.
      columns = cmpbep_yuv_matrix_constants(context_.init_block, type, each, to_yuv, kBitDepth);
      // The four columns of a standard lie next to each other, standard after standard, which
      // makes 12 entries. The offset below depends on this order.
      values.insert(values.end(), columns.begin(), columns.end());
    }
    table = cmpbep_symbol_create_with_values(context_, name, lir::Space::Constant,
                                             values.size() * cmpbep_type_size_bytes(type), type.lane_bytes(), values);
  }
  // With columns of S bytes, standard 2 starts at 2 * 4 * S = 8S, and its third column is loaded
  // from 10S.
  Node* offset =
      b_.int_op(CMPBE_OP_IMUL, b_.resize(standard, Size::B32), columns.size() * cmpbep_type_size_bytes(type));
  Node* start = cmpbe_build_symbol_ref(b_, cmpbe_make_pointer_type(Size::B64, lir::Space::Constant), table);
  start = b_.iadd(start, b_.resize(offset, Size::B64));
  for (size_t column = 0; column < columns.size(); ++column) {
    // The alignment is that of one component, the same that the table was created with. The
    // columns follow each other at their plain size, so a greater alignment could not be promised.
    columns[column] =
        b_.load(type, b_.iadd(start, cmpbep_const_splat(b_, lir::kI64, column * cmpbep_type_size_bytes(type))),
                type.lane_bytes());
  }
  return cmpbep_yuv_apply_matrix(b_, columns, color);
}

}  // namespace quor::irgen
