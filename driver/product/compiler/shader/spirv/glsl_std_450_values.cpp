// The value instructions of GLSL.std.450, one row each: the operation or the builder, and which values it flushes.

#include <algorithm>

#include "compiler/shader/lowering/builtin_functions.h"
#include "compiler/shader/spirv/glsl_std_450.h"

namespace quor {

using namespace lir;

namespace {

using Operands = std::array<Node*, 3>;
using Build = Node* (*)(const Builder& b, Type type, const Operands& x);

// Builds the single-valued instructions from a table that pairs each number with either a plain
// opcode or a builder function, and with the values to flush. The build function finds the row,
// flushes operands if the row and the float controls both ask for it, emits the operation, then
// flushes the result. Ldexp and UnpackHalf2x16 bypass the table, because they need the float
// controls and a row's builder is not given them. A second, smaller table gives flush forms to
// instructions without a row, so that the translator can tell them from unsupported ones.
struct Row {
  uint32_t instruction;
  spirv_glsl450_flush flush;
  Opcode op;    // One node of the result type over the operands, when `build` is null.
  Build build;  // Otherwise.
};

using enum spirv_glsl450_flush;
// Fills the opcode field of rows that have a builder. It is not emitted, since a builder that is
// not null takes precedence.
constexpr Opcode kBuilt = CMPBE_OP_UNDEFINED;

// The default suits float functions of one operand. Integer rows such as SAbs must pass None,
// because the controls are looked up by width alone and would otherwise put a float flush on an
// integer.
constexpr Row op(uint32_t instruction, Opcode opcode, spirv_glsl450_flush flush = OneOperand) {
  return {instruction, flush, opcode, nullptr};
}
constexpr Row built(uint32_t instruction, spirv_glsl450_flush flush, Build build) {
  return {instruction, flush, kBuilt, build};
}

// The opcode's own description says how many slots of `x` to pass, so an opcode of two operands
// gets x[0] and x[1] and the unused third stays out. It must not ask for more than three.
Node* operand_count_op(const Builder& b, Opcode opcode, Type type, const Operands& x) {
  const unsigned count = info(opcode).operands;
  return b.node(opcode, type, Nodes(x.data(), count));
}

// FMin and UMin use the same instantiation, as do FMax and UMax, so the lowering has to tell
// floats from unsigned integers by the types of the operands.
template <bool is_max, bool is_signed>
Node* min_max(const Builder& b, Type, const Operands& x) {
  return cmpbep_lower_min_max(b, is_max, is_signed, x[0], x[1]);
}
// Operands are the value, the lower bound and the upper bound, in the order of the set. Floats use
// the unsigned instantiation, as in min_max.
template <bool is_signed>
Node* clamp(const Builder& b, Type, const Operands& x) {
  return cmpbep_lower_clamp(b, is_signed, x[0], x[1], x[2]);
}
// Serves both the 4x8 and the 2x16 forms: the field width is not passed, so it has to follow from
// the operand, which has four lanes or two.
template <bool is_snorm>
Node* pack_norm(const Builder& b, Type, const Operands& x) {
  return cmpbep_pack_norm(b, x[0], is_snorm);
}
// Either form reads one 32-bit word, so the operand cannot tell them apart and the lane count is a
// template argument: four lanes of 8 bits or two of 16.
template <bool is_snorm, unsigned lanes>
Node* unpack_norm(const Builder& b, Type, const Operands& x) {
  return cmpbep_unpack_norm(b, x[0], is_snorm, cmpbep_type_with_lanes(lanes == 4 ? kI8 : kI16, lanes));
}
// Signedness changes the answer for the same bits: in 0xFFFFFFFE the unsigned search finds bit 31,
// while the signed one reads -2 and finds its highest zero, bit 0.
template <bool is_signed>
Node* find_msb(const Builder& b, Type, const Operands& x) {
  return cmpbep_lower_find_msb(b, is_signed, x[0], false);
}

// The whole computation at 32 bits at least, so that a half keeps its one rounding and a double its precision.
Node* fma(const Builder& b, Type type, const Operands& x) {
  // Relies on Size being ordered by width: a half is computed at B32, a single stays there, and a
  // double stays at B64.
  const Size size = std::max(type.size, Size::B32);
  Node* result = cmpbep_lower_fma(b, b.resize(x[0], size), b.resize(x[1], size), b.resize(x[2], size));
  return b.resize(result, type.size);
}

// Narrowing each of the two lanes to 16 bits leaves exactly 32 bits for the cast to an integer.
Node* pack_half(const Builder& b, Type, const Operands& x) {
  return cmpbep_bitcast_to_i32(b, b.resize(x[0], Size::B16));
}

// Two halves in, two singles out; the halves lose their subnormals under the 16-bit control.
Node* unpack_half(const Builder& b, Type type, const Operands& x, bool flush_halves) {
  Node* halves = cmpbep_bitcast_to_f16x2(b, x[0]);
  // Must come before the widening. The half 0x0001 is 2^-24, a subnormal at 16 bits but an
  // ordinary number at 32, so a flush after the resize would no longer catch it.
  if (flush_halves) halves = cmpbep_spirv_flush(b, halves);
  return b.resize(halves, type.size);
}

const Row kRows[] = {
    op(GLSLstd450Round, CMPBE_OP_FROUNDEVEN),
    op(GLSLstd450RoundEven, CMPBE_OP_FROUNDEVEN),
    op(GLSLstd450Trunc, CMPBE_OP_FTRUNC),
    op(GLSLstd450FAbs, CMPBE_OP_FABS),
    op(GLSLstd450SAbs, CMPBE_OP_IABS, None),
    op(GLSLstd450FSign, CMPBE_OP_SIGN, None),
    op(GLSLstd450SSign, CMPBE_OP_SIGN, None),
    op(GLSLstd450Floor, CMPBE_OP_FFLOOR),
    op(GLSLstd450Ceil, CMPBE_OP_FCEIL),
    op(GLSLstd450Fract, CMPBE_OP_FFRACT),
    op(GLSLstd450Radians, CMPBE_OP_RADIANS),
    op(GLSLstd450Degrees, CMPBE_OP_DEGREES),
    op(GLSLstd450Sin, CMPBE_OP_FSIN),
    op(GLSLstd450Cos, CMPBE_OP_FCOS),
    op(GLSLstd450Tan, CMPBE_OP_FTAN),
    built(GLSLstd450Asin, Post, [](const Builder& b, Type, const Operands& x) { return cmpbep_expand_asin(b, x[0]); }),
    built(GLSLstd450Acos, Post, [](const Builder& b, Type, const Operands& x) { return cmpbep_expand_acos(b, x[0]); }),
    op(GLSLstd450Atan, CMPBE_OP_FATAN),
    built(GLSLstd450Sinh, Post, [](const Builder& b, Type, const Operands& x) { return cmpbep_expand_sinh(b, x[0]); }),
    built(GLSLstd450Cosh, Post, [](const Builder& b, Type, const Operands& x) { return cmpbep_expand_cosh(b, x[0]); }),
    built(GLSLstd450Tanh, Post, [](const Builder& b, Type, const Operands& x) { return cmpbep_expand_tanh(b, x[0]); }),
    built(GLSLstd450Asinh, Post,
          [](const Builder& b, Type, const Operands& x) { return cmpbep_expand_asinh(b, x[0]); }),
    built(GLSLstd450Acosh, Post,
          [](const Builder& b, Type, const Operands& x) { return cmpbep_expand_acosh(b, x[0]); }),
    built(GLSLstd450Atanh, Post,
          [](const Builder& b, Type, const Operands& x) { return cmpbep_expand_atanh(b, x[0]); }),
    op(GLSLstd450Atan2, CMPBE_OP_FATAN2, TwoOperand),
    built(GLSLstd450Pow, Post,
          [](const Builder& b, Type, const Operands& x) { return cmpbep_lower_pow(b, x[0], x[1]); }),
    op(GLSLstd450Exp, CMPBE_OP_FEXPE),
    op(GLSLstd450Log, CMPBE_OP_FLOG),
    op(GLSLstd450Exp2, CMPBE_OP_FEXP2),
    op(GLSLstd450Log2, CMPBE_OP_FLOG2),
    built(GLSLstd450Sqrt, OneOperand,
          [](const Builder& b, Type, const Operands& x) { return cmpbep_lower_sqrt(b, x[0]); }),
    op(GLSLstd450InverseSqrt, CMPBE_OP_FRSQ),
    built(GLSLstd450FMin, Post, min_max<false, false>),
    built(GLSLstd450UMin, None, min_max<false, false>),
    built(GLSLstd450SMin, None, min_max<false, true>),
    built(GLSLstd450FMax, Post, min_max<true, false>),
    built(GLSLstd450UMax, None, min_max<true, false>),
    built(GLSLstd450SMax, None, min_max<true, true>),
    built(GLSLstd450FClamp, Post, clamp<false>),
    built(GLSLstd450UClamp, None, clamp<false>),
    built(GLSLstd450SClamp, None, clamp<true>),
    built(GLSLstd450FMix, Post,
          [](const Builder& b, Type, const Operands& x) { return cmpbep_lower_mix(b, x[0], x[1], x[2]); }),
    op(GLSLstd450Step, CMPBE_OP_STEP, TwoOperand),
    built(GLSLstd450SmoothStep, Post,
          [](const Builder& b, Type, const Operands& x) { return cmpbep_lower_smoothstep(b, x[0], x[1], x[2]); }),
    built(GLSLstd450Fma, Post, fma),
    built(GLSLstd450PackSnorm4x8, None, pack_norm<true>),
    built(GLSLstd450PackUnorm4x8, None, pack_norm<false>),
    built(GLSLstd450PackSnorm2x16, None, pack_norm<true>),
    built(GLSLstd450PackUnorm2x16, None, pack_norm<false>),
    built(GLSLstd450PackHalf2x16, None, pack_half),
    built(GLSLstd450PackDouble2x32, None,
          [](const Builder& b, Type type, const Operands& x) { return b.bitcast(type, x[0]); }),
    built(GLSLstd450UnpackSnorm2x16, None, unpack_norm<true, 2>),
    built(GLSLstd450UnpackUnorm2x16, None, unpack_norm<false, 2>),
    built(GLSLstd450UnpackSnorm4x8, None, unpack_norm<true, 4>),
    built(GLSLstd450UnpackUnorm4x8, None, unpack_norm<false, 4>),
    built(GLSLstd450UnpackDouble2x32, None,
          [](const Builder& b, Type type, const Operands& x) { return b.bitcast(type, x[0]); }),
    op(GLSLstd450Length, CMPBE_OP_LENGTH),
    op(GLSLstd450Distance, CMPBE_OP_DISTANCE, TwoOperand),
    op(GLSLstd450Cross, CMPBE_OP_CROSS, TwoOperand),
    op(GLSLstd450Normalize, CMPBE_OP_NORMALIZE),
    op(GLSLstd450FaceForward, CMPBE_OP_FACEFORWARD, Post),
    op(GLSLstd450Reflect, CMPBE_OP_REFLECT, TwoOperand),
    op(GLSLstd450Refract, CMPBE_OP_REFRACT, Post),
    built(GLSLstd450FindILsb, None,
          [](const Builder& b, Type, const Operands& x) { return cmpbep_lower_find_lsb(b, x[0], false); }),
    built(GLSLstd450FindSMsb, None, find_msb<true>),
    built(GLSLstd450FindUMsb, None, find_msb<false>),
    built(GLSLstd450NMin, Post, min_max<false, false>),
    built(GLSLstd450NMax, Post, min_max<true, false>),
    built(GLSLstd450NClamp, Post, clamp<false>),
};

// Those that the module may name but that are built elsewhere: the memory, struct, matrix and interpolation forms.
constexpr std::array<std::pair<uint32_t, spirv_glsl450_flush>, 9> kOtherForms = {{
    {GLSLstd450Determinant, Post},
    {GLSLstd450MatrixInverse, Post},
    {GLSLstd450Modf, Post},
    {GLSLstd450ModfStruct, None},
    {GLSLstd450Frexp, None},
    {GLSLstd450FrexpStruct, None},
    {GLSLstd450Ldexp, None},
    {GLSLstd450UnpackHalf2x16, None},
    {GLSLstd450InterpolateAtCentroid, None},
}};

// Linear search by instruction number; null for those built elsewhere as well as for those not
// supported, so callers must tell the two apart themselves.
const Row* row_of(uint32_t instruction) {
  const Row* row = std::ranges::find(kRows, instruction, &Row::instruction);
  return row == std::end(kRows) ? nullptr : row;
}

Node* flush_if(const Builder& b, Node* value, bool flush) { return flush ? cmpbep_spirv_flush(b, value) : value; }

}  // namespace

// Looks in the rows first, then among the forms built elsewhere. IMix is in neither place and
// gives nothing, which is how the translator comes to refuse it.
std::optional<spirv_glsl450_flush> cmpbep_spirv_glsl450_flush_form(uint32_t instruction) {
  if (const Row* row = row_of(instruction)) return row->flush;
  if (instruction == GLSLstd450InterpolateAtSample || instruction == GLSLstd450InterpolateAtOffset) return None;
  for (const auto& [other, flush] : kOtherForms) {
    if (other == instruction) return flush;
  }
  return std::nullopt;
}

// Depends on the set numbering these instructions without a gap. The range takes in the unpacking
// ones too, from PackSnorm4x8 at 54 to UnpackDouble2x32 at 65.
bool cmpbep_spirv_glsl450_is_pack(uint32_t instruction) {
  return instruction >= GLSLstd450PackSnorm4x8 && instruction <= GLSLstd450UnpackDouble2x32;
}

// Expects the operands the instruction needs to be present and at their working width, as the
// translator checks beforehand. Two instructions are handled ahead of the table; a number with no
// row gives null.
Node* cmpbep_spirv_glsl450_build(const Builder& b, uint32_t instruction, Type type,
                                 const spirv_float_controls& controls, std::array<Node*, 3> x) {
  const bool flush_result = cmpbep_spirv_float_mode(controls, type.size).flush_denormals;
  if (instruction == GLSLstd450Ldexp)
    return cmpbep_lower_ldexp(b, x[0], x[1], cmpbep_spirv_float_mode(controls, type.size).round_to_zero);
  if (instruction == GLSLstd450UnpackHalf2x16)
    return unpack_half(b, type, x, cmpbep_spirv_float_mode(controls, Size::B16).flush_denormals);
  const Row* row = row_of(instruction);
  if (!row) return nullptr;
  // The width of x[0] decides for both operands, which is enough because the two share one width.
  // A Post row such as FMix leaves its operands alone even with the control on.
  const bool flush_operands = x[0] && cmpbep_spirv_float_mode(controls, x[0]->type.size).flush_denormals &&
                              (row->flush == OneOperand || row->flush == TwoOperand);
  if (flush_operands) {
    x[0] = cmpbep_spirv_flush(b, x[0]);
    // Operands are flushed before the operation sees them: for Distance, a subnormal coordinate
    // has to count as zero in the difference itself.
    if (row->flush == TwoOperand) x[1] = cmpbep_spirv_flush(b, x[1]);
  }
  Node* result = row->build ? row->build(b, type, x) : operand_count_op(b, row->op, type, x);
  // The mode depends on width alone, so a 32-bit integer from UMax sees the same control as a
  // single; None in the row is what keeps the flush off it.
  return flush_if(b, result, flush_result && row->flush != None);
}

// Neither part is flushed here; that is left to the caller.
spirv_glsl450_modf cmpbep_spirv_glsl450_modf(const Builder& b, Node* x) {
  // Truncation goes toward zero, so the fraction keeps the sign of a value that is not whole:
  // -2.25 splits into -2 and -0.25, where a floor would give -3 and 0.75.
  Node* whole = b.op(CMPBE_OP_FTRUNC, x);
  return {whole, b.fsub(x, whole)};
}

}  // namespace quor
