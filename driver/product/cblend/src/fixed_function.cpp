// Fits a blend state to the fixed-function unit, which computes A + B * C with one constant:
//
//   src * a + dst * (1 - a)   =>   dst + (src - dst) * a

#include <algorithm>

#include "cblend/src/factors.h"

namespace quor {
namespace {

using gpu::BlendFunction;
using A = BlendFunction::A;
using B = BlendFunction::B;
using C = BlendFunction::C;

// A sum of the form ±A ± B * C, where invert_c puts 1 - C in place of C. The multiplier itself is
// picked apart from this, by factor group.
struct Terms {
  A a;
  bool negate_a;
  B b;
  bool negate_b;
  bool invert_c;
};

// Indexed by FactorGroup from Plain to ConstantAlpha. ConstantColor and Saturate have no entry, so
// encode() must turn them down before it looks here.
constexpr C kMultipliers[] = {C::Zero, C::Source, C::Destination, C::SourceAlpha, C::DestinationAlpha, C::Constant};

BlendFunction encode(Terms terms, C c) {
  return BlendFunction::make(terms.a, terms.b, c)
      .set(BlendFunction::kNegateA, terms.negate_a)
      .set(BlendFunction::kNegateB, terms.negate_b)
      .set(BlendFunction::kInvertC, terms.invert_c);
}

// For two factors that are plain or of one group.
Terms terms_of(const cblend_function& function) {
  // Subtract is src - dst and ReverseSubtract dst - src, so each negates one side's term wherever
  // that term ends up.
  bool minus_source = function.equation == BlendEquation::ReverseSubtract;
  bool minus_destination = function.equation == BlendEquation::Subtract;
  bool source_inverted = is_inverted(function.source);
  bool destination_inverted = is_inverted(function.destination);

  // A plain factor says whether its colour is A; the other colour is B.
  if (group_of(function.source) == FactorGroup::Plain) {
    // One and OneMinusSrcAlpha give A = src, B = dst and C = source alpha inverted: src + dst * (1
    // - a). With One and One the multiplier is Zero, which inverts to 1: src + dst * 1.
    A a = source_inverted ? A::Source : A::Zero;
    if (function.destination == BlendFactor::Zero) return {a, minus_source, B::Source, minus_destination, false};
    return {a, minus_source, B::Destination, minus_destination, destination_inverted};
  }
  if (group_of(function.destination) == FactorGroup::Plain) {
    // The mirror case: SrcAlpha and One give dst + src * a.
    return {destination_inverted ? A::Destination : A::Zero, minus_destination, B::Source, minus_source,
            source_inverted};
  }

  bool is_sum = function.equation == BlendEquation::Add;
  if (source_inverted == destination_inverted) {
    // Equal factors are taken out of the sum: (src + dst) * c, or (src - dst) * c. ReverseSubtract
    // negates the latter to get (dst - src) * c.
    return {A::Zero, false, is_sum ? B::SourcePlusDestination : B::SourceMinusDestination, minus_source,
            source_inverted};
  }
  // The colour with the inverted factor is A, and is taken back in B.
  B b = is_sum ? B::SourceMinusDestination : B::SourcePlusDestination;
  // For Subtract, src * a - dst * (1 - a) becomes -dst + (src + dst) * a, which is why a
  // difference needs the sum in B.
  if (destination_inverted) return {A::Destination, minus_destination, b, minus_source, false};
  // Here src * (1 - a) + dst * a becomes src - (src - dst) * a, so B takes the opposite sign to
  // the source's.
  return {A::Source, minus_source, b, !minus_source, false};
}

// src * dst and dst * src, or dst * (1 - src), are the only unlike factors that fit: together they are dst * 2 src.
std::optional<BlendFunction> encode_doubled_product(const cblend_function& function) {
  if (function.source != BlendFactor::DstColor) return std::nullopt;
  if (function.equation == BlendEquation::Add) {
    if (function.destination != BlendFactor::SrcColor) return std::nullopt;
    return BlendFunction::make(A::Zero, B::Destination, C::TwiceSource);
  }
  if (function.destination != BlendFactor::OneMinusSrcColor) return std::nullopt;
  bool subtracts = function.equation == BlendEquation::Subtract;
  // Subtract turns src * dst - dst * (1 - src) into -dst + dst * 2 src. With src 0.25 and dst 0.5
  // both give -0.25. ReverseSubtract flips both signs.
  return encode({A::Destination, subtracts, B::Destination, !subtracts, false}, C::TwiceSource);
}

std::optional<BlendFunction> encode(const cblend_function& function, bool has_constant) {
  FactorGroup source = group_of(function.source);
  FactorGroup destination = group_of(function.destination);
  // Plain is the lowest group, so the maximum is the one group that needs a multiplier, or Plain
  // if neither does.
  FactorGroup group = std::max(source, destination);
  if (function.equation >= BlendEquation::Min) return std::nullopt;
  // Besides refusing the constant when it can't be used, this keeps the index into kMultipliers in
  // range.
  if (group > (has_constant ? FactorGroup::ConstantAlpha : FactorGroup::DstAlpha)) return std::nullopt;
  if (source != destination && std::min(source, destination) != FactorGroup::Plain)
    return encode_doubled_product(function);
  return encode(terms_of(function), kMultipliers[to_underlying(group)]);
}

// The factor when its group's value is known to be 0 or 1.
BlendFactor known(BlendFactor factor, bool is_one) {
  // A value of 1 turns DstAlpha into One and OneMinusDstAlpha into Zero; a value of 0 does the
  // reverse.
  return is_one != is_inverted(factor) ? BlendFactor::One : BlendFactor::Zero;
}

BlendFactor simplify_constant_color(const cblend_state& state, BlendFactor factor, bool is_alpha) {
  auto [red, green, blue, alpha] = state.constant;
  bool is_grey = red == green && green == blue;
  // The unit has a single constant, so a colour fits if it equals its alpha. All 0.5 becomes
  // ConstantAlpha; 1, 1, 1 with alpha 0.5 becomes One; 0.5, 0.5, 0.5 with alpha 1 stays and leads
  // to a shader.
  if (is_alpha || (is_grey && red == alpha))
    return is_inverted(factor) ? BlendFactor::OneMinusConstantAlpha : BlendFactor::ConstantAlpha;
  return is_grey && (red == 0 || red == 1) ? known(factor, red == 1) : factor;
}

BlendFactor simplify(const cblend_state& state, BlendFactor factor, bool is_alpha) {
  bool knows_alpha = state.source_alpha == SourceAlphaKind::Zero || state.source_alpha == SourceAlphaKind::One;
  switch (group_of(factor)) {
    // A target without alpha reads as alpha 1.
    case FactorGroup::DstAlpha: return state.target.has_alpha ? factor : known(factor, true);
    case FactorGroup::SrcAlpha: return knows_alpha ? known(factor, state.source_alpha == SourceAlphaKind::One) : factor;
    case FactorGroup::ConstantColor: return simplify_constant_color(state, factor, is_alpha);
    default: return factor;
  }
}

cblend_function simplify(const cblend_state& state, const cblend_function& function, bool is_alpha) {
  return {function.equation, simplify(state, function.source, is_alpha),
          simplify(state, function.destination, is_alpha)};
}

bool encode_blending(cblend_state& state) {
  cblend_function rgb = simplify(state, state.rgb, false);
  cblend_function alpha = simplify(state, state.alpha, true);
  // All targets share the one constant register.
  bool has_constant = state.target_count <= 1;
  std::optional<BlendFunction> rgb_encoding = encode(rgb, has_constant);
  std::optional<BlendFunction> alpha_encoding = encode(alpha, has_constant);
  // Nothing is stored until both halves fit, so a refusal leaves the state's encodings and
  // reads_destination alone.
  if (!rgb_encoding || !alpha_encoding) return false;
  state.rgb_encoding = *rgb_encoding;
  state.alpha_encoding = *alpha_encoding;
  // The alpha is enough, since simplify() has turned each constant factor that fits into a
  // ConstantAlpha one.
  state.fixed_constant = clamp_constant(state.target, state.constant[3]);
  // Asks the simplified functions: DstAlpha with Zero on a target without alpha has become One
  // with Zero and reads nothing.
  state.reads_destination |= reads_destination(rgb) || reads_destination(alpha);
  return true;
}

bool cblend_state_choose_fixed(cblend_state& state) {
  auto both_are = [&](BlendFunction function) {
    return state.rgb_encoding == function && state.alpha_encoding == function;
  };
  state.keep_only = both_are(BlendFunction::keep());
  state.write_only = both_are(BlendFunction::replace()) && state.write_mask == kWriteAllChannels;
  // A format that needs a shader can still do without one if all channels are simply overwritten.
  return state.write_only || !state.target.needs_shader;
}

}  // namespace

bool cblend_state_try_fixed(cblend_state& state) {
  // Replace is the starting point and stays for disabled blending and for the Copy logic op, which
  // both just write the source.
  state.rgb_encoding = state.alpha_encoding = BlendFunction::replace();
  state.fixed_constant = 0;
  if (!state.format)
    state.reads_destination = false;
  else if (state.alpha_to_one)
    return false;
  else if (state.logic_op_enabled ? state.logic_op != LogicOp::Copy : state.blend_enabled && !encode_blending(state))
    return false;
  return cblend_state_choose_fixed(state);
}

uint16_t cblend_state_pack_fixed(const cblend_state& state) {
  auto uses_constant = [](BlendFunction function) { return function.get(BlendFunction::kC) == C::Constant; };
  // Gives 0 when the constant is unused, so a change to it does not alter the descriptor.
  if (!uses_constant(state.rgb_encoding) && !uses_constant(state.alpha_encoding)) return 0;
  unsigned bits = gpu::blend_constant_bits(cobj_pixel_format::from_bits(state.target.internal_format).index());
  // The constant sits in the top bits of its field. For 8 bits in a field of 16 the largest value
  // is 255 << 8 = 65280, and a constant of 0.5 is stored as 32640.
  float largest = low_mask(bits) << (gpu::BlendDescriptor::kConstant.width - bits);
  return static_cast<uint16_t>(largest * state.fixed_constant + 0.5f);
}

}  // namespace quor
