// The arithmetic of blending: factors, equations, logic operations and the advanced equations.
#include "compiler/shader/api/blend/equations.h"

namespace quor {

using namespace lir;

namespace {

// Builds the LIR nodes that compute a blend; nothing is blended here, and each C++ operator on
// colours adds nodes to the shader. build_blend_equation unpacks the equation word and hands it
// either to StandardBlender, which works on whole four-lane pixels with factors, or to
// blend_advanced, which divides out alpha, mixes three-lane colours and weights the result by
// coverage. build_logic_op stands apart and combines the bits of the operands. Lane 3 holds alpha
// throughout.
constexpr unsigned kAlpha = 3;
constexpr unsigned kRgb = 3;

// The selector names an operand for each lane, and the lane keeps its place: 0, 1 and 2 come from
// `colour`, 3 from `alpha`. So `alpha` must have its value in lane 3.
Node* with_alpha_of(const Builder& b, Node* colour, Node* alpha) {
  return cmpbe_build_combine(b, colour->type, {0, 0, 0, 1}, {colour, alpha});
}

// A factor is the value of its source, or one minus it when inverted. A factor of one is therefore
// Zero inverted.
struct Factor {
  BlendSource source;
  bool inverted;

  bool operator==(const Factor&) const = default;
};

struct StandardEquation {
  BlendEquation equation;
  Factor source_factor;
  Factor destination_factor;

  bool operator==(const StandardEquation&) const = default;
};

// Evaluates an equation on all four lanes at once, alpha included; the caller picks the lanes it
// wants. It keeps a reference to the builder, which must outlive it.
class StandardBlender {
 public:
  StandardBlender(const Builder& b, Node* source, Node* destination, Node* constant)
      : b_(b), source_(source), destination_(destination), constant_(constant) {}

  Node* evaluate(StandardEquation function) const {
    // Minimum and maximum take the raw operands; the factors play no part. Any equation from Max
    // on counts as Max.
    if (function.equation == BlendEquation::Min) return b_.op(CMPBE_OP_FMIN_NUM, source_, destination_);
    if (function.equation >= BlendEquation::Max) return b_.op(CMPBE_OP_FMAX_NUM, source_, destination_);
    Node* source = term(source_, function.source_factor);
    Node* destination = term(destination_, function.destination_factor);
    if (function.equation == BlendEquation::Add) return b_.fadd(source, destination);
    return function.equation == BlendEquation::Subtract ? b_.fsub(source, destination) : b_.fsub(destination, source);
  }

 private:
  Node* one() const { return cmpbep_const_float(b_, source_->type, 1); }
  Node* alpha_of(Node* colour) const { return cmpbep_node_new_splat_lane(b_, colour, kAlpha, colour->type.lanes); }

  Node* value_of(BlendSource which) const {
    switch (which) {
      case BlendSource::SourceColor: return source_;
      case BlendSource::DestinationColor: return destination_;
      case BlendSource::SourceAlpha: return alpha_of(source_);
      case BlendSource::DestinationAlpha: return alpha_of(destination_);
      case BlendSource::ConstantColor: return constant_;
      case BlendSource::ConstantAlpha: return alpha_of(constant_);
      default:
        // The saturating factor: source alpha 0.75 over destination alpha 0.5 gives 0.5 in the
        // colour lanes, and the alpha lane gets 1.
        return with_alpha_of(b_, b_.op(CMPBE_OP_FMIN_NUM, alpha_of(source_), b_.fsub(one(), alpha_of(destination_))),
                             one());
    }
  }

  Node* term(Node* colour, Factor factor) const {
    // Settled without a multiplication, and before value_of, whose default case would take Zero
    // for the saturating factor.
    if (factor.source == BlendSource::Zero) return factor.inverted ? colour : cmpbep_const_zero_like(b_, colour);
    Node* value = value_of(factor.source);
    // An inverted SourceAlpha with alpha 0.25 scales the colour by 0.75.
    return b_.fmul(colour, factor.inverted ? b_.fsub(one(), value) : value);
  }

  const Builder& b_;
  Node* source_;
  Node* destination_;
  Node* constant_;
};

// Three floats, with the operators that let the advanced equations be written as KHR_blend_equation_advanced gives
// them.
struct Rgb {
  const Builder& b;
  Node* node;

  Rgb like(Node* other) const { return {b, other}; }
  Rgb like(double value) const { return like(cmpbep_const_float(b, node->type, value)); }
  // Spreads one lane over all three, so that scalars such as a luminosity combine with colours
  // lane by lane.
  Rgb lane(unsigned index) const { return like(cmpbep_node_new_splat_lane(b, node, index, kRgb)); }

  Rgb operator+(Rgb other) const { return like(b.fadd(node, other.node)); }
  Rgb operator-(Rgb other) const { return like(b.fsub(node, other.node)); }
  Rgb operator*(Rgb other) const { return like(b.fmul(node, other.node)); }
  Rgb operator/(Rgb other) const { return like(b.fdiv(node, other.node)); }
  Rgb operator+(double value) const { return *this + like(value); }
  Rgb operator-(double value) const { return *this - like(value); }
  friend Rgb operator-(double value, Rgb x) { return x.like(value) - x; }
  friend Rgb operator*(double value, Rgb x) { return x.like(value) * x; }

  // The comparisons yield a node with a condition for each lane, for use with `choose`. In a C++
  // `if` they would merely test a pointer.
  Node* operator<=(double value) const { return b.compare(Condition::FloatLe, node, like(value).node); }
  Node* operator<(double value) const { return b.compare(Condition::FloatLt, node, like(value).node); }
};

// Both values are computed and the select picks one lane by lane. A division by zero on one side
// is thus harmless as long as the condition picks the other side there.
Rgb choose(Node* condition, Rgb if_true, Rgb if_false) {
  return if_true.like(if_true.b.select(condition, if_true.node, if_false.node));
}
Rgb min(Rgb x, Rgb y) { return x.like(x.b.op(CMPBE_OP_FMIN_NUM, x.node, y.node)); }
Rgb max(Rgb x, Rgb y) { return x.like(x.b.op(CMPBE_OP_FMAX_NUM, x.node, y.node)); }
Rgb least(Rgb x) { return min(min(x.lane(0), x.lane(1)), x.lane(2)); }
Rgb greatest(Rgb x) { return max(max(x.lane(0), x.lane(1)), x.lane(2)); }
Rgb saturation(Rgb x) { return greatest(x) - least(x); }
Rgb luminosity(Rgb x) { return x.like(x.b.dot(x.node, x.b.floats(x.node->type, {0.30, 0.59, 0.11}))).lane(0); }

// Shifts `base` to the luminosity of `model`, then pulls lanes outside 0 to 1 back towards that
// level, which keeps the luminosity. Red (1, 0, 0) at level 0.1 shifts to (0.8, -0.2, -0.2) and is
// pulled in to about (0.33, 0, 0).
Rgb with_luminosity(Rgb base, Rgb model) {
  const Rgb level = luminosity(model);
  const Rgb colour = base + (level - luminosity(base));
  const Rgb low = least(colour);
  // Taken from the shifted colour, like `low`, and not from `raised`.
  const Rgb high = greatest(colour);
  const Rgb raised = choose(low < 0, level + (colour - level) * level / (level - low), colour);
  return choose(high <= 1, raised, level + (raised - level) * (1 - level) / (high - level));
}

// Stretches `base` so that its smallest lane becomes 0 and its largest the saturation of `model`:
// (0.5, 0.3, 0.1) with saturation 0.8 becomes (0.8, 0.4, 0). A grey base has no range to divide by
// and gives black.
Rgb with_saturation(Rgb base, Rgb model) {
  const Rgb range = saturation(base);
  return choose(range <= 0, base.like(0.0), (base - least(base)) * saturation(model) / range);
}

// The first argument decides between multiplying and screening, so the order matters: over a base
// of 0.5, light 0.25 gives 0.25 and light 0.75 gives 0.75.
Rgb hard_light(Rgb light, Rgb base) { return choose(light <= 0.5, 2 * light * base, 1 - 2 * (1 - light) * (1 - base)); }

Rgb soft_light(Rgb s, Rgb d) {
  // Both curves give 0.25 at d = 0.25, so they join without a step.
  const Rgb lift = choose(d <= 0.25, d * ((16 * d - 12) * d + 3), d.like(d.b.op(CMPBE_OP_FSQRT, d.node)) - d);
  // The factor 2s - 1 is negative below s = 0.5 and darkens there; at 0.5 the destination stays as
  // it is.
  return d + (2 * s - 1) * choose(s <= 0.5, d * (1 - d), lift);
}

Rgb mix_colours(BlendEquation equation, Rgb s, Rgb d) {
  const Rgb zero = s.like(0.0);
  const Rgb one = s.like(1.0);
  switch (equation) {
    case BlendEquation::Multiply: return s * d;
    case BlendEquation::Screen: return s + d - s * d;
    // Hard light with the operands swapped: here the destination decides.
    case BlendEquation::Overlay: return hard_light(d, s);
    case BlendEquation::Darken: return min(s, d);
    case BlendEquation::Lighten: return max(s, d);
    // The test of `d` is outermost, so a black destination stays black even under a full source.
    // Otherwise s = 0.5 and d = 0.25 give 0.5.
    case BlendEquation::ColorDodge: return choose(d <= 0, zero, choose(s < 1, min(one, d / (1 - s)), one));
    // Likewise a full destination stays 1 even where the source is 0; s = 0.5 and d = 0.75 give
    // 0.5.
    case BlendEquation::ColorBurn: return choose(d < 1, choose(s <= 0, zero, 1 - min(one, (1 - d) / s)), one);
    case BlendEquation::HardLight: return hard_light(s, d);
    case BlendEquation::SoftLight: return soft_light(s, d);
    case BlendEquation::Difference: return s.like(s.b.fabs((d - s).node));
    case BlendEquation::Exclusion: return s + d - 2 * s * d;
    // In with_luminosity and with_saturation the first argument is the colour that is changed and
    // the second supplies the measure. Here the hue is that of the source, and saturation and
    // luminosity are those of the destination.
    case BlendEquation::HslHue: return with_luminosity(with_saturation(s, d), d);
    case BlendEquation::HslSaturation: return with_luminosity(with_saturation(d, s), d);
    case BlendEquation::HslColor: return with_luminosity(s, d);
    default: return with_luminosity(d, s);
  }
}

// In floats whatever the target, since the divisions magnify the errors of halves.
Node* blend_advanced(const Builder& b, BlendEquation equation, Node* source, Node* destination) {
  const auto colour_of = [&](Node* pixel) { return Rgb{b, b.take_lanes(b.resize(pixel, Size::B32), kRgb)}; };
  const auto alpha_of = [&](Node* pixel) {
    return Rgb{b, cmpbep_node_new_splat_lane(b, b.resize(pixel, Size::B32), kAlpha, kRgb)};
  };
  const auto unmultiplied = [&](Node* pixel) {
    const Rgb alpha = alpha_of(pixel);
    const Rgb colour = colour_of(pixel);
    // The division is not exact, and some equations jump at 1.
    const Rgb quotient =
        choose(b.compare(Condition::FloatEq, colour.node, alpha.node), alpha.like(1.0), colour / alpha);
    // Has to be the outer choice: at alpha 0 a colour of 0 equals its alpha, and the inner one
    // would make it 1.
    return choose(b.compare(Condition::FloatEq, alpha.node, cmpbep_const_zero(b, alpha.node->type)), alpha.like(0.0),
                  quotient);
  };
  const Rgb s = unmultiplied(source);
  const Rgb d = unmultiplied(destination);
  // The pixel is split into the part both cover and the parts that only one covers. Alphas of 0.5
  // and 0.5 give 0.25 for each of the three, and a resulting alpha of 0.75.
  const Rgb both = alpha_of(source) * alpha_of(destination);
  const Rgb source_only = alpha_of(source) - both;
  const Rgb destination_only = alpha_of(destination) - both;
  // The weights contain the alphas, so the sum is premultiplied again.
  const Rgb colour = mix_colours(equation, s, d) * both + s * source_only + d * destination_only;
  // The alpha sum is the same in all three lanes, so lane 0 will do. The pixel returns to the size
  // of the source.
  return b.resize(b.vector({colour.node, b.lane((both + source_only + destination_only).node, 0)}), source->type.size);
}

}  // namespace

Node* build_blend_equation(const Builder& b, BlendEquationWord word, Node* source, Node* destination, Node* constant) {
  using Word = BlendEquationWord;
  const StandardEquation rgb{word.get(Word::kRgbEquation),
                             {word.get(Word::kRgbSource), word.get(Word::kRgbSourceInverted)},
                             {word.get(Word::kRgbDestination), word.get(Word::kRgbDestinationInverted)}};
  const StandardEquation alpha{word.get(Word::kAlphaEquation),
                               {word.get(Word::kAlphaSource), word.get(Word::kAlphaSourceInverted)},
                               {word.get(Word::kAlphaDestination), word.get(Word::kAlphaDestinationInverted)}};
  // The colour equation alone selects this path; the alpha half of the word, the factors and the
  // constant are then ignored.
  if (is_advanced(rgb.equation) && rgb.equation <= BlendEquation::HslLuminosity)
    return blend_advanced(b, rgb.equation, source, destination);
  const StandardBlender blender(b, source, destination, constant);
  Node* colour = blender.evaluate(rgb);
  // Equal halves need one evaluation. Otherwise the alpha equation is evaluated on all lanes too,
  // and only its lane 3 is kept.
  return alpha == rgb ? colour : with_alpha_of(b, colour, blender.evaluate(alpha));
}

// Joins with OR one AND term for each set bit of the code. Code 6 has rows 1 and 2: source with
// destination clear, and destination with source clear, which is exclusive or. Code 0 leaves the
// initial zero.
Node* build_logic_op(const Builder& b, LogicOp operation, Node* source, Node* destination) {
  // The code is the truth table: bit 0 for both operands set, then for the source, for the destination and for neither.
  // So a row's number says which operands are clear.
  constexpr unsigned kRows = 4;
  constexpr unsigned kDestinationClear = 1;
  constexpr unsigned kSourceClear = 2;
  Node* result = cmpbep_const_zero_like(b, source);
  for (unsigned row = 0; row < kRows; ++row) {
    if (!(static_cast<unsigned>(operation) >> row & 1)) continue;
    Node* source_part = row & kSourceClear ? b.bit_not(source) : source;
    result = b.bit_or(result, b.bit_and(source_part, row & kDestinationClear ? b.bit_not(destination) : destination));
  }
  return result;
}

}  // namespace quor
