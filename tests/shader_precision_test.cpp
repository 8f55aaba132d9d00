// The built-in functions must stay within the errors that the shading language allows, over the whole range of a
// precision. A function that is defined by a formula may have the error that interval arithmetic gives that formula.

#include <algorithm>
#include <cmath>

#include "tests/shader_builtins_test.h"

namespace quor::test {
namespace {

// A format of floating point, or, for lowp, of fixed point with `fraction_bits` below the point.
struct Format {
  // The exponents are powers of two: magnitudes below 2^min_exponent count as tiny, and from
  // 2^max_exponent on as out of range.
  const char* name;
  int min_exponent, max_exponent, fraction_bits;
  bool is_fixed = false;

  // The distance between neighbouring values around `value`. For mediump and 5 it is 2^(2 - 9), or
  // 1/128. Zero and tiny values take the spacing of the smallest exponent, which also keeps zero
  // away from `ilogb`. A fixed format has the same step everywhere.
  double ulp(double value) const {
    if (is_fixed) return std::ldexp(1, -fraction_bits);
    return std::ldexp(1, std::max(value ? std::ilogb(value) : min_exponent, min_exponent) - fraction_bits);
  }
  // Below this magnitude a value may be flushed to zero.
  double tiny() const { return is_fixed ? 0 : std::ldexp(1, min_exponent); }
};
// Lowp counts in steps of 1/256 between -2 and 2. Its smallest exponent is not used, as `ulp` and
// `tiny` answer earlier for a fixed format.
constexpr Format kHigh{"highp", -126, 127, 23}, kMedium{"mediump", -13, 13, 9}, kLow{"lowp", -8, 1, 8, true};
// The format in which all intervals below are worked out. It has to be set before the first
// `Interval` is made, and an interval must not be carried over to another format.
const Format* format;

bool is_high() { return format == &kHigh; }

struct Interval {
  // Widened to what the format can hold. An undefined result, or one out of range, may be anything.
  Interval(double exact) : Interval(exact, exact) {}
  // Moves both ends outwards to values of the format: for mediump, 1/3 becomes 682/2048 to
  // 683/2048. An end that is tiny is moved to zero, as it may be flushed.
  Interval(double from, double to) {
    const double tiny = format->tiny(), huge = std::ldexp(1, format->max_exponent);
    // Written as a negation so that a NaN at either end returns here too, with both ends left as
    // NaN.
    if (!(from > -huge && to < huge)) return;
    low = from > 0 && from < tiny ? 0 : std::floor(from / format->ulp(from)) * format->ulp(from);
    high = to < 0 && to > -tiny ? 0 : std::ceil(to / format->ulp(to)) * format->ulp(to);
  }

  // Testing one end is enough, since the constructor sets both or neither.
  bool is_anything() const { return std::isnan(low); }
  // A NaN from the shader fails both comparisons, so it passes only where anything is allowed.
  bool holds(double value) const { return is_anything() || (low <= value && value <= high); }

  double low = NAN, high = NAN;
};

// For a function that is monotonic in each operand. `error` takes an operand and the result.
template <typename Function, typename Error>
Interval apply(Interval a, Interval b, Function function, Error error) {
  // Once a part of a formula is undefined, so is all that is made from it.
  if (a.is_anything() || b.is_anything()) return NAN;
  double low = INFINITY, high = -INFINITY;
  // A monotonic function has its extremes at the corners, so four results are enough. For the many
  // operands that are a single point, the four are the same.
  for (double x : {a.low, a.high}) {
    for (double y : {b.low, b.high}) {
      const double result = function(x, y);
      // Catches results such as the logarithm of 0 or the root of a negative number.
      if (!std::isfinite(result)) return NAN;
      low = std::min(low, result - error(x, result));
      high = std::max(high, result + error(x, result));
    }
  }
  // The constructor widens once more to values of the format, which allows for the rounding of the
  // result itself.
  return {low, high};
}
template <typename Error>
Interval apply(Interval a, double (*function)(double), Error error) {
  return apply(
      a, 0, [=](double x, double) { return function(x); }, error);
}

// The format is looked up when the error is worked out, not when `ulps` is called.
auto ulps(double count) {
  return [=](double, double result) { return count * format->ulp(result); };
}

// No error beyond the rounding: an exact result must come out exact, another as one of its two
// neighbours.
Interval operator+(Interval a, Interval b) { return apply(a, b, std::plus(), ulps(0)); }
Interval operator-(Interval a, Interval b) { return apply(a, b, std::minus(), ulps(0)); }
Interval operator*(Interval a, Interval b) { return apply(a, b, std::multiplies(), ulps(0)); }
// A divisor that may be zero makes the quotient undefined.
Interval operator/(Interval a, Interval b) { return b.holds(0) ? NAN : apply(a, b, std::divides(), ulps(2.5)); }

// The error grows with the operand: for highp and x = 2 it is 3 + 4 = 7 ulps.
Interval exponential(Interval a, double (*function)(double) = std::exp) {
  return apply(a, function,
               [](double x, double result) { return ((is_high() ? 3 : 2) + 2 * std::abs(x)) * format->ulp(result); });
}
// Near 1 the logarithm goes to zero and its ulp shrinks with it, so there the error is an absolute
// one.
Interval logarithm(Interval a, double (*function)(double) = std::log) {
  return apply(a, function, [](double x, double result) {
    return x >= 0.5 && x <= 2 ? std::ldexp(1, is_high() ? -21 : -7) : (is_high() ? 3 : 2) * format->ulp(result);
  });
}
Interval circular(Interval a, double (*function)(double)) {
  const Interval near = apply(a, function, [](double x, double result) {
    if (std::abs(x) > M_PI) return std::ldexp(std::abs(x), is_high() ? -12 : -10);
    return is_high() ? 0x1p-11 : 2 * format->ulp(result);
  });
  // No sine or cosine lies beyond 1. The order of the arguments matters: `max` and `min` return
  // the first one when it is NaN, so an undefined interval stays undefined.
  return {std::max(near.low, -1.0), std::min(near.high, 1.0)};
}
// A function rather than a constant, because the count depends on the format being tested.
auto arc_error() { return ulps(is_high() ? 4096 : 2); }
Interval inverse_root(Interval a) {
  return apply(
      a, [](double x) { return 1 / std::sqrt(x); }, ulps(2));
}
// Goes through the inverse root, so a root of 0 divides by zero on the way and may be anything.
Interval root(Interval a) { return 1 / inverse_root(a); }
Interval floor(Interval a) { return apply(a, std::floor, ulps(0)); }

Interval smoothstep(Interval edge, Interval x) {
  const Interval t = apply(
      x / edge, [](double ratio) { return std::clamp(ratio, 0.0, 1.0); }, ulps(0));
  // The lower edge is 0 in the call, so the result is defined only if the upper one lies above it.
  return edge.low > 0 ? t * t * (3 - 2 * t) : NAN;
}

// Where either of two forms of a formula may be taken.
Interval hull(Interval a, Interval b) {
  if (a.is_anything() || b.is_anything()) return NAN;
  return {std::min(a.low, b.low), std::max(a.high, b.high)};
}
double sign(double x) { return (x > 0) - (x < 0); }
double least(double x, double y) { return std::min(x, y); }
double greatest(double x, double y) { return std::max(x, y); }
double within_magnitude(double x, double bound) { return std::clamp(x, -std::abs(bound), std::abs(bound)); }
double step(double edge, double x) { return x >= edge; }
// Either whole number next to a half.
Interval round(Interval a) {
  const Interval down = apply(a, std::floor, ulps(0)), up = apply(a, std::ceil, ulps(0)),
                 nearest = apply(a, std::round, ulps(0));
  // Has to come before the test for a half, which means nothing for NaN. For 2.5 both 2 and 3 are
  // then accepted.
  if (a.is_anything()) return a;
  const bool is_half = a.low - std::floor(a.low) == 0.5 || a.high - std::floor(a.high) == 0.5;
  return is_half ? Interval(down.low, up.high) : nearest;
}

// The operators in the expression are those of `Interval`, so a formula written as usual gathers
// the error of each step. The lambda captures nothing and can therefore become a plain function
// pointer.
#define ALLOWED(expression) [](Interval a, [[maybe_unused]] Interval b) -> Interval { return expression; }
// The shader code on the left, and on the right the results allowed for it. The two have to
// describe the same formula.
const std::pair<const char*, Interval (*)(Interval, Interval)> kFunctions[] = {
    {"a - b", ALLOWED(a - b)},
    {"a * b", ALLOWED(a* b)},
    {"a / b", ALLOWED(a / b)},
    {"radians(a)", ALLOWED(a*(M_PI / 180))},
    {"degrees(a)", ALLOWED(a*(180 / M_PI))},
    {"sin(a)", ALLOWED(circular(a, std::sin))},
    {"cos(a)", ALLOWED(circular(a, std::cos))},
    {"tan(a)", ALLOWED(circular(a, std::sin) * (1 / circular(a, std::cos)))},
    {"asin(a)", ALLOWED(apply(a, std::asin, arc_error()))},
    {"acos(a)", ALLOWED(apply(a, std::acos, arc_error()))},
    {"atan(a)", ALLOWED(apply(a, std::atan, arc_error()))},
    {"atan(a, b)",
     ALLOWED(a.holds(0) && b.low <= 0 ? NAN
                                      : apply(
                                            a, b, [](double y, double x) { return std::atan2(y, x); }, arc_error()))},
    {"sinh(a)", ALLOWED((exponential(a) - exponential(0 - a)) / 2)},
    {"cosh(a)", ALLOWED((exponential(a) + exponential(0 - a)) / 2)},
    {"tanh(a)", ALLOWED(((exponential(a) - exponential(0 - a)) / 2) / ((exponential(a) + exponential(0 - a)) / 2))},
    {"asinh(a)", ALLOWED(logarithm(a + root(a * a + 1)))},
    {"acosh(a)", ALLOWED(logarithm(a + root((a + 1) * (a - 1))))},
    {"atanh(a)", ALLOWED(0.5 * logarithm((1 + a) / (1 - a)))},
    {"pow(a, b)", ALLOWED(exponential(b* logarithm(a, std::log2), std::exp2))},
    {"exp(a)", ALLOWED(exponential(a))},
    {"exp2(a)", ALLOWED(exponential(a, std::exp2))},
    {"log(a)", ALLOWED(logarithm(a))},
    {"log2(a)", ALLOWED(logarithm(a, std::log2))},
    {"sqrt(a)", ALLOWED(root(a))},
    {"inversesqrt(a)", ALLOWED(inverse_root(a))},
    {"fract(a)", ALLOWED(a - floor(a))},
    {"mod(a, b)", ALLOWED(a - b * floor(a / b))},
    {"smoothstep(vec4(0), a, b)", ALLOWED(smoothstep(a, b))},
    {"a + b", ALLOWED(a + b)},
    {"abs(a) - sign(b)", ALLOWED(apply(a, std::fabs, ulps(0)) - apply(b, sign, ulps(0)))},
    {"floor(a) + ceil(b)", ALLOWED(floor(a) + apply(b, std::ceil, ulps(0)))},
    {"trunc(a) + roundEven(b)", ALLOWED(apply(a, std::trunc, ulps(0)) + apply(b, std::nearbyint, ulps(0)))},
    {"round(a)", ALLOWED(round(a))},
    {"modf(a, b)", ALLOWED(a - apply(a, std::trunc, ulps(0)))},
    {"min(a, b) + max(a, -b)", ALLOWED(apply(a, b, least, ulps(0)) + apply(a, 0 - b, greatest, ulps(0)))},
    {"clamp(a, -abs(b), abs(b))", ALLOWED(apply(a, b, within_magnitude, ulps(0)))},
    {"mix(a, b, 0.25)", ALLOWED(hull(a * 0.75 + b * 0.25, a + (b - a) * 0.25))},
    {"step(a, b)", ALLOWED(apply(a, b, step, ulps(0)))},
    {"fma(a, b, a)", ALLOWED(a* b + a)},
};
#undef ALLOWED

using ShaderPrecisionTest = ShaderBuiltinsTest;

TEST_F(ShaderPrecisionTest, ErrorsStayWithinTheirBounds) {
  constexpr size_t kSamples = 512;
  constexpr int kModestExponent = 4;
  for (const Format* tested : {&kHigh, &kMedium, &kLow}) {
    // Comes first, because `random_value` and the bounds already depend on it.
    format = tested;
    // Half of the values are of a modest size; some of those lie close to 1, or to a multiple of half of pi. A fixed
    // format holds only modest values, of every exponent down to its last bit.
    const auto random_value = [&] {
      const bool is_modest = format->is_fixed || random_() % 2;
      // For mediump the exponents run from -4 to 4, or from -11 to 11 for the wide half. For lowp
      // they run from -8 to 0.
      const int lowest =
          format->is_fixed ? -format->fraction_bits : -(is_modest ? kModestExponent : format->max_exponent - 2);
      const int highest = std::min(-lowest, format->max_exponent - 1);
      double value = std::ldexp(1 + std::generate_canonical<double, 32>(random_),
                                static_cast<int>(random_() % (highest - lowest + 1)) + lowest);
      value *= random_() % 2 ? 1 : -1;
      // An anchor is used only where it lies well inside the range: mediump takes all four, lowp
      // none.
      const double anchor = std::array{1.0, -1.0, M_PI_2, M_PI}[random_() % 4];
      if (is_modest && random_() % 2 && std::abs(anchor) < std::ldexp(1, format->max_exponent - 1))
        value = value / 256 + anchor;
      // The lowest value of a fixed format, -2, lies outside its range.
      if (format->is_fixed) value = std::max(value, format->ulp(0) - std::ldexp(1, format->max_exponent));
      // Rounded down to a value of the format, so that the shader gets exactly the operand from
      // which the bounds are worked out.
      return Interval(value).low;
    };
    for (const auto& [code, allowed] : kFunctions) {
      std::vector<Operands<float>> operands(kSamples);
      for (Operands<float>& in : operands)
        std::ranges::generate(in.a, random_value), std::ranges::generate(in.b, random_value);
      const auto results = compute(format->name, "vec4", std::string("r = ") + code, operands);
      // Every lane is a sample of its own. After three failures the rest of this function is
      // skipped, to keep the output short.
      for (size_t i = 0, failures = 0; i < kSamples * kLanes && failures < 3; ++i) {
        const float a = operands[i / kLanes].a[i % kLanes], b = operands[i / kLanes].b[i % kLanes],
                    actual = results[i / kLanes][i % kLanes];
        const Interval bounds = allowed(a, b);
        if (bounds.holds(actual)) continue;
        ++failures;
        ADD_FAILURE() << format->name << ' ' << code << " of " << a << ", " << b << ": " << actual << ", not in "
                      << bounds.low << " to " << bounds.high;
      }
    }
  }
}

}  // namespace
}  // namespace quor::test
