/*
 * Chooses the routines for integer arithmetic, comparisons, shifts, bitwise operations and moves.
 * Most are written once for an element type T, and `packed` applies them to the one, two or four
 * elements in a lane; the signedness of T decides how elements are extended, ordered and shifted.
 * The selectors form a chain: select_integer passes what it does not know to select_bitwise, which
 * passes it to select_move, and that returns null for an unknown operation.
 */
#include <algorithm>
#include <limits>

#include "gpu/arith/primitives.h"
#include "simulator/core/routines/lanewise.h"
#include "simulator/core/routines/routines.h"

namespace quor::sim {
namespace {

template <typename T>
constexpr unsigned kBits = 8 * sizeof(T);

// The value must have been computed in 64 bits, since one that had already wrapped could not be
// clamped any more.
template <typename T>
T saturate(int64_t value) {
  return std::clamp<int64_t>(value, std::numeric_limits<T>::min(), std::numeric_limits<T>::max());
}

// Applies an operation on two elements of type T to all elements of the first two sources.
template <typename T, auto kOperation>
Routine elementwise() {
  return lanewise<[](Inputs in) { return packed<T>(kOperation, in.a, in.b); }>();
}

template <typename T>
Routine add(const Step& step) {
  // For int8_t, 100 + 100 gives 127; for uint8_t, 200 + 100 gives 255.
  if (step.modifiers.has(ModId::sat)) return elementwise<T, [](T a, T b) { return saturate<T>(int64_t{a} + b); }>();
  // Wrapping works on unsigned values, where overflow is defined, and packing cuts the sum to the
  // element.
  return elementwise<std::make_unsigned_t<T>, [](uint32_t a, uint32_t b) { return a + b; }>();
}

template <typename T>
Routine subtract(const Step& step) {
  // For an unsigned T the difference can be negative in 64 bits, and clamps to 0: 5 - 9 gives 0.
  if (step.modifiers.has(ModId::sat)) return elementwise<T, [](T a, T b) { return saturate<T>(int64_t{a} - b); }>();
  return elementwise<std::make_unsigned_t<T>, [](uint32_t a, uint32_t b) { return a - b; }>();
}

template <typename T>
Routine halving_add(const Step& step) {
  // Averages without a wider type, as a + b is 2(a | b) - (a ^ b) and also 2(a & b) + (a ^ b). For
  // 3 and 6, this form gives 7 - 2 = 5 and the one below 2 + 2 = 4. With a signed T the shift is
  // arithmetic, so the directions are up and down, not away from and towards zero.
  if (step.modifiers.has(ModId::round_up)) return elementwise<T, [](T a, T b) { return (a | b) - ((a ^ b) >> 1); }>();
  return elementwise<T, [](T a, T b) { return (a & b) + ((a ^ b) >> 1); }>();
}

template <typename T>
Routine multiply() {
  // The parameters are uint32_t because a uint16_t would be promoted to int, and 65535 * 65535
  // overflows that. The low bits of a product are the same for signed and unsigned elements.
  return elementwise<T, [](uint32_t a, uint32_t b) { return a * b; }>();
}

template <typename T>
Routine multiply_high() {
  return elementwise<T, [](T a, T b) {
    // Going through int64_t extends each operand by the sign of T, and the unsigned product then
    // holds all 64 bits without signed overflow. 0xffffffff times 1 gives a high word of
    // 0xffffffff as int32_t and of 0 as uint32_t.
    return (static_cast<uint64_t>(int64_t{a}) * static_cast<uint64_t>(int64_t{b}) >> 32);
  }>();
}

template <typename T>
int64_t dot_product(Inputs in) {
  // The accumulator is extended like the elements. The 64-bit sum has room for all products, so
  // nothing is lost before the caller narrows it.
  int64_t sum = std::is_signed_v<T> ? int64_t{static_cast<int32_t>(in.c)} : int64_t{in.c};
  for (unsigned shift = 0; shift < 32; shift += kBits<T>)
    sum += int64_t{static_cast<T>(in.a >> shift)} * static_cast<T>(in.b >> shift);
  return sum;
}

template <typename T>
Routine dot(const Step& step) {
  using Sum = std::conditional_t<std::is_signed_v<T>, int32_t, uint32_t>;
  // Saturates the final sum once; sums on the way may pass the 32-bit range and come back.
  if (step.modifiers.has(ModId::sat))
    return lane_by_lane<[](Inputs in) -> uint32_t { return saturate<Sum>(dot_product<T>(in)); }>;
  return lane_by_lane<[](Inputs in) -> uint32_t { return dot_product<T>(in); }>;
}

template <typename T>
Routine absolute() {
  // Negates in unsigned arithmetic, so the smallest value maps to its own bits without overflow:
  // -128 as int8_t gives 0x80.
  return elementwise<T, [](T a, T) { return a < 0 ? 0u - a : 0u + a; }>();
}

template <typename T>
Routine minimum() {
  return elementwise<T, [](T a, T b) { return std::min(a, b); }>();
}

template <typename T>
Routine maximum() {
  return elementwise<T, [](T a, T b) { return std::max(a, b); }>();
}

template <typename T>
uint32_t compare_elements(Inputs in) {
  return packed<T>([&](T a, T b) { return compare(in.mode, a, b); }, in.a, in.b);
}

uint32_t blend_bits(uint32_t mask, uint32_t where_set, uint32_t elsewhere) {
  return (where_set & mask) | (elsewhere & ~mask);
}

template <typename T>
uint32_t select_by_comparison(Inputs in) {
  // The result of the comparison serves as a bit mask: the third source where it is set, the
  // fourth elsewhere.
  return blend_bits(compare_elements<T>(in), in.c, in.e);
}

// The first source is chosen where the condition's bits in `Mode::keep` equal `Mode::flip`.
template <typename T>
Routine multiplex(Step& step) {
  // With `bit` each bit of the third source chooses for itself, and the mode is not used.
  if (step.modifiers.has(ModId::bit)) return lanewise<[](Inputs in) { return blend_bits(in.c, in.a, in.b); }>();
  constexpr uint32_t kSign = 1u << (kBits<T> - 1);
  // Chooses the first source where the sign bit of the selector is set.
  if (step.modifiers.has(ModId::neg)) step.mode.keep = step.mode.flip = kSign;
  // Leaves the sign out of the test, so that with `flip` at 0 both zeros of a float choose the
  // first source: 0x8000 & ~0x8000 is 0.
  if (step.modifiers.has(ModId::fp_zero)) step.mode.keep = ~kSign;
  return lanewise<[](Inputs in) {
    return packed<T>([&](T a, T b, T c) { return (c & in.mode.keep) == in.mode.flip ? a : b; }, in.a, in.b, in.c);
  }>();
}

template <typename T>
Routine shift_left() {
  // The count wraps at the width of the element: shifting a byte by 9 shifts it by 1. Bits pushed
  // above the element are dropped by packing.
  return elementwise<T, [](uint32_t a, uint32_t n) { return a << n % kBits<T>; }>();
}

template <typename T>
Routine shift_right() {
  // Arithmetic for a signed T and logical for an unsigned one. The count is masked because the
  // remainder of a negative count would be negative: -1 & 7 is 7.
  return elementwise<T, [](T a, T n) { return (a >> (n & (kBits<T> - 1))); }>();
}

template <typename T>
Routine leading_zeros(const Step& step) {
  // With `mask`, a zero element gives all ones instead of its width. T must be unsigned for
  // countl_zero.
  if (step.modifiers.has(ModId::mask)) return elementwise<T, [](T a, T) { return a ? std::countl_zero(a) : -1; }>();
  return elementwise<T, [](T a, T) { return std::countl_zero(a); }>();
}

uint32_t reverse_bits(Inputs in) {
  uint32_t reversed = 0;
  for (unsigned bit = 0; bit < 32; ++bit) reversed |= (in.a >> bit & 1) << (31 - bit);
  return reversed;
}

uint32_t permute_bytes(Inputs in) {
  // Each byte of the third source picks one of the eight bytes in the first two, modulo 8, so
  // selector 9 picks the same byte as 1. Packing keeps the low 8 bits of the shifted pair.
  return packed<uint8_t>(
      [&](uint8_t selector) { return gpu::join_words(in.a, in.b) >> 8 * (selector % sizeof(uint64_t)); }, in.c);
}

Routine select_move(Opcode operation, Step& step) {
  switch (operation) {
    case Opcode::MOV_I32:
    case Opcode::SWZ_V2I16:
    case Opcode::SWZ_V4I8: return copy_routine();
    // The shift pushes out the upper half of the second source, so only the first needs a mask.
    case Opcode::MKVEC_V2I16: return lanewise<[](Inputs in) { return (in.a & 0xffff) | in.b << 16; }>();
    case Opcode::MKVEC_V4I8:
      return lanewise<[](Inputs in) {
        return (in.a & 0xff) | (in.b & 0xff) << 8 | (in.c & 0xff) << 16 | in.e << 24;
      }>();
    case Opcode::PERMUTE_V4I8: return lane_by_lane<permute_bytes>;
    case Opcode::MUX_I32: return multiplex<uint32_t>(step);
    case Opcode::MUX_V2I16: return multiplex<uint16_t>(step);
    case Opcode::CSEL_S32: return lanewise<select_by_comparison<int32_t>>();
    case Opcode::CSEL_U32: return lanewise<select_by_comparison<uint32_t>>();
    case Opcode::CSEL_V2S16: return lanewise<select_by_comparison<int16_t>>();
    case Opcode::CSEL_V2U16: return lanewise<select_by_comparison<uint16_t>>();
    default: return nullptr;
  }
}

Routine select_bitwise(Opcode operation, Step& step) {
  switch (operation) {
    case Opcode::AND_I32: return lanewise<[](Inputs in) { return in.a & in.b; }>();
    case Opcode::OR_I32: return lanewise<[](Inputs in) { return in.a | in.b; }>();
    case Opcode::XOR_I32: return lanewise<[](Inputs in) { return in.a ^ in.b; }>();
    case Opcode::LSHIFT_I32: return shift_left<uint32_t>();
    case Opcode::LSHIFT_V2I16: return shift_left<uint16_t>();
    case Opcode::LSHIFT_V4I8: return shift_left<uint8_t>();
    case Opcode::RSHIFT_I32: return shift_right<uint32_t>();
    case Opcode::RSHIFT_V2I16: return shift_right<uint16_t>();
    case Opcode::RSHIFT_V4I8: return shift_right<uint8_t>();
    case Opcode::ARSHIFT_I32: return shift_right<int32_t>();
    case Opcode::ARSHIFT_V2I16: return shift_right<int16_t>();
    case Opcode::ARSHIFT_V4I8: return shift_right<int8_t>();
    case Opcode::LSHIFT_DOUBLE_I32:
      // The upper word of the shifted pair. The count stays below 32, so at 0 it is the pair's
      // upper word unchanged.
      return lanewise<[](Inputs in) -> uint32_t { return (gpu::join_words(in.a, in.b) << in.c % 32 >> 32); }>();
    case Opcode::RSHIFT_DOUBLE_I32:
      // The lower word of the pair, shifted right by up to 31, with bits of the upper word moving
      // in.
      return lanewise<[](Inputs in) -> uint32_t { return (gpu::join_words(in.a, in.b) >> in.c % 32); }>();
    case Opcode::CLZ_U32: return leading_zeros<uint32_t>(step);
    case Opcode::CLZ_V2U16: return leading_zeros<uint16_t>(step);
    case Opcode::CLZ_V4U8: return leading_zeros<uint8_t>(step);
    case Opcode::POPCOUNT_I32: return lanewise<[](Inputs in) -> uint32_t { return std::popcount(in.a); }>();
    case Opcode::BITREV_I32: return lane_by_lane<reverse_bits>;
    default: return select_move(operation, step);
  }
}

}  // namespace

// The cases of an operation that exists for all six types of element.
#define QUOR_FOR_EACH_ELEMENT_TYPE(OPERATION, routine, ...)              \
  case Opcode::OPERATION##_S32: return routine<int32_t>(__VA_ARGS__);    \
  case Opcode::OPERATION##_U32: return routine<uint32_t>(__VA_ARGS__);   \
  case Opcode::OPERATION##_V2S16: return routine<int16_t>(__VA_ARGS__);  \
  case Opcode::OPERATION##_V2U16: return routine<uint16_t>(__VA_ARGS__); \
  case Opcode::OPERATION##_V4S8: return routine<int8_t>(__VA_ARGS__);    \
  case Opcode::OPERATION##_V4U8: return routine<uint8_t>(__VA_ARGS__)

// Gives the comparison a form without arguments, as the macro's list of cases calls it.
template <typename T>
static Routine comparison() {
  return lanewise<compare_elements<T>>();
}

// Takes the step by reference because multiplex, at the end of the chain, may write to its mode.
Routine select_integer(Opcode operation, Step& step) {
  switch (operation) {
    QUOR_FOR_EACH_ELEMENT_TYPE(IADD, add, step);
    QUOR_FOR_EACH_ELEMENT_TYPE(ISUB, subtract, step);
    QUOR_FOR_EACH_ELEMENT_TYPE(HADD, halving_add, step);
    QUOR_FOR_EACH_ELEMENT_TYPE(IMIN, minimum);
    QUOR_FOR_EACH_ELEMENT_TYPE(IMAX, maximum);
    QUOR_FOR_EACH_ELEMENT_TYPE(ICMP, comparison);
    // The form without a sign goes as unsigned. When wrapping, the bits are the same either way.
    case Opcode::IADD_I32: return add<uint32_t>(step);
    case Opcode::ISUB_I32: return subtract<uint32_t>(step);
    // Only the lowest bit of the third source is the carry, so 1 and all ones both add one.
    case Opcode::IADDC_I32: return lanewise<[](Inputs in) { return in.a + in.b + (in.c & 1); }>();
    // Likewise for the borrow: 5 - 3 with a borrow of 1 gives 1.
    case Opcode::ISUBB_I32: return lanewise<[](Inputs in) { return in.a - in.b - (in.c & 1); }>();
    case Opcode::IMUL_I32: return multiply<uint32_t>();
    case Opcode::IMUL_V2I16: return multiply<uint16_t>();
    case Opcode::IMUL_V4I8: return multiply<uint8_t>();
    case Opcode::IMUL_HIGH_U32: return multiply_high<uint32_t>();
    case Opcode::IMUL_HIGH_S32: return multiply_high<int32_t>();
    case Opcode::IDP_V4S8: return dot<int8_t>(step);
    case Opcode::IDP_V4U8: return dot<uint8_t>(step);
    case Opcode::IDP_V2S16: return dot<int16_t>(step);
    case Opcode::IDP_V2U16: return dot<uint16_t>(step);
    case Opcode::IABS_S32: return absolute<int32_t>();
    case Opcode::IABS_V2S16: return absolute<int16_t>();
    case Opcode::IABS_V4S8: return absolute<int8_t>();
    default: return select_bitwise(operation, step);
  }
}

}  // namespace quor::sim
