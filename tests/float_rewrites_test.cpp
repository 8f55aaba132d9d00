// Random float expressions, full of the constants and repetitions that the compiler rewrites, against the host.
// A result counts only if the host finds that rounding errors hardly move it.

#include <algorithm>
#include <cmath>
#include <functional>

#include "tests/shader_builtins_test.h"

namespace quor::test {
namespace {

using std::string;
using Vector = std::array<double, kLanes>;

// Writes random expressions as shader text and, alongside, as a host function that computes the
// same value in doubles, then compares the shader's result with the host's lane by lane.
// ExpressionMaker builds both forms from one seeded generator, so a seed reproduces its
// expression. The host function rounds through a callback in Run: the test passes one that merely
// drops large values to get the expected result, and one that adds noise to get the trials. A lane
// without a defined value becomes NAN and stays NAN up to the comparison, which then skips it.
struct Run {
  const Operands<float>& inputs;
  std::function<double(double)> round;
};

struct Expression {
  string text;
  std::function<Vector(const Run&)> evaluate;
};

struct Lane {
  double x, y, z;
  double dot;  // Of the whole of x and y.
};

// The lambda captures nothing, so it converts to the plain function pointer that the table holds;
// the declared return type turns comparisons and integer results into doubles.
#define HOST(expression) [](Lane in) -> double { return expression; }
// The capitals X, Y and Z stand for operands and are replaced wherever they occur, so a pattern
// can use them for nothing else. NAN marks arguments for which no result is compared, such as a
// zero divisor.
const std::pair<const char*, double (*)(Lane)> kOperations[] = {
    {"(X + Y)", HOST(in.x + in.y)},
    {"(X - Y)", HOST(in.x - in.y)},
    {"(X * Y)", HOST(in.x* in.y)},
    {"(-X)", HOST(-in.x)},
    {"(X / Y)", HOST(in.y ? in.x / in.y : NAN)},
    {"(1.0 / X)", HOST(in.x ? 1 / in.x : NAN)},
    {"abs(X)", HOST(std::abs(in.x))},
    {"min(X, Y)", HOST(std::min(in.x, in.y))},
    {"max(X, Y)", HOST(std::max(in.x, in.y))},
    {"clamp(X, 0.0, 1.0)", HOST(std::clamp(in.x, 0.0, 1.0))},
    {"mix(X, Y, lessThan(Z, X))", HOST(in.z < in.x ? in.y : in.x)},
    {"vec4(greaterThanEqual(X, Y))", HOST(in.x >= in.y)},
    {"vec4(dot(X, Y))", HOST(in.dot)},
    {"sqrt(abs(X))", HOST(std::sqrt(std::abs(in.x)))},
    {"inversesqrt(X)", HOST(in.x > 0 ? 1 / std::sqrt(in.x) : NAN)},
    {"pow(X, Y)", HOST(in.x > 0 ? std::pow(in.x, in.y) : NAN)},
    {"exp2(X)", HOST(std::exp2(in.x))},
    {"exp(X)", HOST(std::exp(in.x))},
    {"log2(X)", HOST(in.x > 0 ? std::log2(in.x) : NAN)},
    {"log(X)", HOST(in.x > 0 ? std::log(in.x) : NAN)},
    {"cos(X)", HOST(std::cos(in.x))},
    {"floor(X)", HOST(std::floor(in.x))},
    {"sign(X)", HOST((in.x > 0) - (in.x < 0))},
    {"vec4(ivec4(X))", HOST(std::trunc(in.x))},
    {"high(X)", HOST(in.x)},
};
#undef HOST
// Half of the draws come from these four alone, so each has a chance of 1/8 + 1/50, about 15%,
// against 2% for each of the other 21. Reordering the table changes which are favoured.
constexpr unsigned kArithmetic = 4;  // The first operations, which are chosen more often.

class ExpressionMaker {
 public:
  explicit ExpressionMaker(unsigned seed) : random_(seed) {}

  // One call in five repeats an earlier expression, which may be deeper than `depth`. Otherwise
  // the depth falls with each level and 0 gives a leaf, so the recursion ends.
  Expression make(unsigned depth) {
    if (!made_.empty() && !below(5)) return made_[below(made_.size())];
    return made_.emplace_back(!depth || !below(6) ? leaf() : below(5) ? operation(depth - 1) : lanes(depth - 1));
  }

 private:
  unsigned below(unsigned count) { return random_() % count; }

  Expression leaf() {
    if (const unsigned input = below(5); input < 3) {
      return {string(1, "abc"[input]), [=](const Run& run) {
                const auto lanes = std::array{run.inputs.a, run.inputs.b, run.inputs.c}[input];
                return Vector{lanes[0], lanes[1], lanes[2], lanes[3]};
              }};
    }
    // The repeated 1 is drawn twice as often as the others.
    constexpr double kConstants[] = {0, 1, 1, -1, 2, 0.5, -0.5, 3, 4, 0.25};
    const bool is_splat = below(3);
    Vector value;
    string text;
    for (int i = 0; i < kLanes; ++i) {
      value[i] = i && is_splat ? value[0] : kConstants[below(std::size(kConstants))];
      // to_string writes six decimals, as in 0.250000, which is exact for these constants and
      // reads as a float literal in the shader.
      text += (i ? ", " : "vec4(") + std::to_string(value[i]);
    }
    return {text + ")", [=](const Run&) { return value; }};
  }

  // Two lanes of one expression and two of another, or a swizzle of one.
  Expression lanes(unsigned depth) {
    const Expression low = make(depth), high = below(2) ? low : make(depth);
    const std::array from = {below(kLanes), below(kLanes), below(kLanes), below(kLanes)};
    const auto names = [&](int first) { return string{'.', "xyzw"[from[first]], "xyzw"[from[first + 1]]}; };
    return {"vec4(" + low.text + names(0) + ", " + high.text + names(2) + ")", [=](const Run& run) {
              const Vector x = low.evaluate(run), y = high.evaluate(run);
              return Vector{x[from[0]], x[from[1]], y[from[2]], y[from[3]]};
            }};
  }

  Expression operation(unsigned depth) {
    const auto [pattern, host] = kOperations[below(below(2) ? kArithmetic : std::size(kOperations))];
    // An operand that the pattern lacks still gets a leaf. Leaves are finite, so it cannot turn
    // the result into NAN.
    const auto operand = [&, pattern = string(pattern)](char name) {
      return pattern.find(name) == string::npos ? leaf() : make(depth);
    };
    const std::array operands = {operand('X'), operand('Y'), operand('Z')};
    string text;
    for (char letter : string(pattern))
      text += letter >= 'X' && letter <= 'Z' ? operands[letter - 'X'].text : string(1, letter);
    return {text, [=, host = host](const Run& run) {
              const Vector x = operands[0].evaluate(run), y = operands[1].evaluate(run), z = operands[2].evaluate(run);
              double dot = 0;
              // The dot product needs all lanes, so it is summed before the host function sees
              // them singly.
              for (int i = 0; i < kLanes; ++i) dot += run.round(x[i] * y[i]);
              Vector result;
              for (int i = 0; i < kLanes; ++i)
                result[i] = std::isnan(x[i] + y[i] + z[i]) ? NAN : run.round(host({x[i], y[i], z[i], dot}));
              return result;
            }};
  }

  std::mt19937 random_;
  std::vector<Expression> made_;
};

using FloatRewritesTest = ShaderBuiltinsTest;

// --gtest_random_seed chooses other expressions.
TEST_F(FloatRewritesTest, KeepTheValue) {
  constexpr unsigned kExpressions = 150, kTrials = 12;
  constexpr double kLargest = 200;
  // Each value of the flag has its own block of seeds: 2 gives 300 to 449.
  const unsigned first_seed = testing::GTEST_FLAG(random_seed) * kExpressions;
  unsigned compared = 0;
  for (unsigned seed = first_seed; seed < first_seed + kExpressions; ++seed) {
    const auto [precision, error, tolerance] =
        seed % 3 ? std::tuple{"highp", 2e-5, 2e-3} : std::tuple{"mediump", 2e-3, 5e-2};
    // Dividing by 3 first gives each depth from 2 to 4 both precisions.
    const Expression expression = ExpressionMaker(seed).make(2 + seed / 3 % 3);
    std::uniform_real_distribution<double> noise(-1, 1);
    std::vector<Operands<float>> inputs(4);
    for (Operands<float>& in : inputs) {
      for (auto* vector : {&in.a, &in.b, &in.c})
        std::ranges::generate(*vector, [&] { return std::round(noise(random_) * 512 + 128) / 256; });
    }
    const auto results = compute(
        precision, "vec4", "highp vec4 zero = vec4(0);\n#define high(x) ((x) + zero)\nr = " + expression.text, inputs);
    const auto in_range = [](double value) { return std::abs(value) < kLargest ? value : NAN; };
    // The added 0.1 disturbs zeros too.
    const auto disturbed = [&, error = error](double value) {
      return in_range(value + (std::abs(value) + 0.1) * error * noise(random_));
    };
    for (size_t i = 0; i < inputs.size(); ++i) {
      const Vector expected = expression.evaluate({inputs[i], in_range});
      std::vector<Vector> trials(kTrials);
      std::ranges::generate(trials, [&] { return expression.evaluate({inputs[i], disturbed}); });
      for (int lane = 0; lane < kLanes; ++lane) {
        // The tolerance is absolute up to 1 and relative beyond: for 50 in highp it is 0.1, and
        // the trials must stay within 0.025. NAN fails that comparison, and so does a floor that
        // jumps.
        const double allowed = tolerance * std::max(1.0, std::abs(expected[lane]));
        if (!std::ranges::all_of(
                trials, [&](const Vector& trial) { return std::abs(trial[lane] - expected[lane]) < allowed / 4; }))
          continue;
        ++compared;
        ASSERT_NEAR(results[i][lane], expected[lane], allowed)
            << "seed " << seed << ", " << precision << ", lane " << lane << ": " << expression.text
            << testing::PrintToString(std::array{inputs[i].a, inputs[i].b, inputs[i].c});
      }
    }
  }
  // At most 150 * 4 * 4 = 2400 lanes can be compared, so more than half must be.
  EXPECT_GT(compared, 8 * kExpressions);
}

}  // namespace
}  // namespace quor::test
