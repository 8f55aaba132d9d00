/*
 * Makes a random integer shader from a seed, together with a function that computes the same
 * result on the host, so that compiled code can be checked against it. Each piece of the program
 * is a pair of GLSL text and a closure over a State, and larger pieces join the texts and closures
 * of smaller ones. Random numbers are drawn while the pieces are built and never while they run,
 * so the function gives the same result for the same input each time. A text and its closure must
 * change together, and both must avoid whatever GLSL or C++ leaves undefined.
 */
#include "compiler/shader/api/tests/random_program.h"

#include <algorithm>
#include <random>
#include <vector>

namespace quor::test {
namespace {

using std::string;
using std::to_string;

// The shader texts and the closure of call() spell out v0 to v3, so this number cannot change
// alone.
constexpr unsigned kVariables = 4;
// Branches and loops pass on one level less, so at most three loops are open at once and a State
// has a counter for each.
constexpr unsigned kMaxNesting = 3;
// 0 and 1 are listed twice to be drawn twice as often.
constexpr int32_t kConstants[] = {0, 0, 1, 1, -1, 2, 3, 4, 8, 31, 255, -256, 65535, 1 << 30};
// Must hold the same numbers as `table` in the text of make_random_program.
constexpr Ivec4 kTable = {11, -22, 33, 44};
constexpr char kLaneNames[] = "xyzw";

// What one function call can see: its four parameters, its local array and the counters of its
// open loops. A call to the inner function gets a State of its own.
struct State {
  std::array<Ivec4, kVariables> v{};
  Ivec4 array{};
  std::array<int32_t, kMaxNesting + 1> counters{};
};

// jump() draws the last three by number and uses the number to pick the text, so the order
// matters.
enum class Flow { Next, Break, Continue, Return };

template <typename Result>
struct Code {
  string text;
  // Holds copies of all it needs, so it outlives the generator.
  std::function<Result(State&)> run;
};
using Expression = Code<Ivec4>;  // Of the lanes that were asked for.
using Test = Code<bool>;
using Statement = Code<Flow>;

// `$a`, `$b` and `$u` stand for the operands and the unsigned type; `$i` for the signed one.
struct Operator {
  const char* pattern;
  // Works on unsigned values because GLSL integers wrap, while signed overflow is undefined in
  // C++. Where the sign matters, the operation casts back.
  uint32_t (*apply)(uint32_t a, uint32_t b);
};
// The patterns keep their operands in the defined range: shifts are masked to 0..31, divisors are
// 1..8 and so never 0 or -1, and the signed remainder takes a left side of 0..4095, as GLSL ES
// does not define it for negative operands.
constexpr Operator kOperators[] = {
    {"($a + $b)", [](uint32_t a, uint32_t b) { return a + b; }},
    {"($a - $b)", [](uint32_t a, uint32_t b) { return a - b; }},
    {"($a * $b)", [](uint32_t a, uint32_t b) { return a * b; }},
    {"($a & $b)", [](uint32_t a, uint32_t b) { return a & b; }},
    {"($a | $b)", [](uint32_t a, uint32_t b) { return a | b; }},
    {"($a ^ $b)", [](uint32_t a, uint32_t b) { return a ^ b; }},
    {"(~$a)", [](uint32_t a, uint32_t) { return ~a; }},
    {"(-$a)", [](uint32_t a, uint32_t) { return -a; }},
    {"($a << ($b & 31))", [](uint32_t a, uint32_t b) { return a << (b & 31); }},
    {"($a >> ($b & 31))", [](uint32_t a, uint32_t b) -> uint32_t { return static_cast<int32_t>(a) >> (b & 31); }},
    {"$i($u($a) >> ($b & 31))", [](uint32_t a, uint32_t b) { return a >> (b & 31); }},
    {"$i($u($a) / $u(($b & 7) + 1))", [](uint32_t a, uint32_t b) { return a / ((b & 7) + 1); }},
    {"(($a & 4095) % (($b & 7) + 1))", [](uint32_t a, uint32_t b) { return (a & 4095) % ((b & 7) + 1); }},
    {"($a / (($b & 7) + 1))",
     [](uint32_t a, uint32_t b) -> uint32_t { return static_cast<int32_t>(a) / static_cast<int32_t>((b & 7) + 1); }},
    {"min($a, $b)", [](uint32_t a, uint32_t b) -> uint32_t { return std::min<int32_t>(a, b); }},
    {"$i(max($u($a), $u($b)))", [](uint32_t a, uint32_t b) { return std::max(a, b); }},
    {"abs($a)", [](uint32_t a, uint32_t) { return static_cast<int32_t>(a) < 0 ? -a : a; }},
    {"clamp($a, -5, 300)", [](uint32_t a, uint32_t) -> uint32_t { return std::clamp<int32_t>(a, -5, 300); }},
};

constexpr std::pair<const char*, bool (*)(int32_t, int32_t)> kRelations[] = {
    {" < ", [](int32_t a, int32_t b) { return a < b; }},   {" <= ", [](int32_t a, int32_t b) { return a <= b; }},
    {" > ", [](int32_t a, int32_t b) { return a > b; }},   {" >= ", [](int32_t a, int32_t b) { return a >= b; }},
    {" == ", [](int32_t a, int32_t b) { return a == b; }}, {" != ", [](int32_t a, int32_t b) { return a != b; }},
};

// Goes on behind the inserted value, so the value is never searched itself.
string replace(string text, const string& name, const string& value) {
  const size_t at = text.find(name);
  return at == string::npos ? text : text.substr(0, at) + value + replace(text.substr(at + name.size()), name, value);
}

// Three lanes give ivec3, or uvec3 if unsigned; one lane gives int or uint, as there is no vector
// of one.
string type_name(unsigned lanes, bool is_signed = true) {
  return lanes == 1 ? (is_signed ? "int" : "uint") : (is_signed ? "ivec" : "uvec") + to_string(lanes);
}

Ivec4 splat(int32_t value) { return {value, value, value, value}; }

class Generator {
 public:
  explicit Generator(unsigned seed) : random_(seed) {}

  // The body of a function of the variables, with an array of its own.
  Statement body() { return sequence(kMaxNesting); }

  // Null while the inner body is built, which therefore holds no calls; GLSL allows no recursion.
  // It has to stay valid until the outer body is built.
  const Statement* callee = nullptr;

 private:
  // The count must not be 0; callers check that a loop is open, or that there are two lanes to
  // split, before they draw.
  unsigned below(unsigned count) { return random_() % count; }

  // Random lanes, all different if they are to be written.
  std::pair<string, Ivec4> swizzle(unsigned lanes, bool distinct) {
    Ivec4 selectors = {0, 1, 2, 3};
    // How shuffle uses the random numbers is up to the standard library, so a seed may give
    // another program with another library.
    if (below(2)) std::ranges::shuffle(selectors, random_);
    // A repeated lane may be read but not written: GLSL rejects v0.xx on the left of an
    // assignment.
    if (!distinct && below(2)) selectors[below(lanes)] = below(selectors.size());
    string text = ".";
    for (unsigned i = 0; i < lanes; ++i) text += kLaneNames[selectors[i]];
    return {text, selectors};
  }

  Expression leaf(unsigned lanes) {
    if (loops_ && !below(4)) {
      // Picks among the loops open at this place, whose counters are in scope in the text too.
      const unsigned loop = below(loops_);
      return {type_name(lanes) + "(i" + to_string(loop) + ")", [=](State& s) { return splat(s.counters[loop]); }};
    }
    if (!below(3)) {
      const int32_t value = kConstants[below(std::size(kConstants))];
      return {type_name(lanes) + "(" + to_string(value) + ")", [=](State&) { return splat(value); }};
    }
    const unsigned variable = below(kVariables);
    const auto [text, from] = swizzle(lanes, false);
    return {"v" + to_string(variable) + text, [=, from = from](State& s) {
              const Ivec4& v = s.v[variable];
              // Four lanes are returned even if fewer were asked for. The surplus ones mean
              // nothing, and users must look at the first `lanes` only.
              return Ivec4{v[from[0]], v[from[1]], v[from[2]], v[from[3]]};
            }};
  }

  Expression element(unsigned lanes, unsigned depth) {
    const Expression index = expression(1, depth);
    const unsigned source = below(3);
    // The names stand in the same order as the values in the closure.
    const string name = std::array{"array", "table", "v0"}[source];
    return {type_name(lanes) + "(" + name + "[" + index.text + " & 3])", [=](State& s) {
              // The mask keeps every index in 0..3, negative ones too: -1 & 3 is 3.
              return splat(std::array{s.array, kTable, s.v[0]}[source][index.run(s)[0] & 3]);
            }};
  }

  Expression joined(unsigned lanes, unsigned depth) {
    // Leaves at least one lane on either side. Four lanes split at 3 take three from `low`, and
    // the first lane of `high` becomes lane 3.
    const unsigned split = 1 + below(lanes - 1);
    const Expression low = expression(split, depth), high = expression(lanes - split, depth);
    return {type_name(lanes) + "(" + low.text + ", " + high.text + ")", [=](State& s) {
              Ivec4 value = low.run(s);
              std::copy_n(high.run(s).begin(), lanes - split, value.begin() + split);
              return value;
            }};
  }

  Expression expression(unsigned lanes, unsigned depth) {
    // Depth 0 forces a leaf, which ends the recursion; the count wraps then but is not used again.
    // Of the twelve forms, 6 to 11 are operators, as is 3 when a single lane cannot be joined.
    const unsigned form = depth-- ? below(12) : 0;
    if (form <= 1) return leaf(lanes);
    if (form == 2) return element(lanes, depth);
    if (form == 3 && lanes > 1) return joined(lanes, depth);
    if (form == 4) {
      const Test truth = test(depth);
      return {type_name(lanes) + "(" + truth.text + ")", [=](State& s) { return splat(truth.run(s)); }};
    }
    const Expression a = expression(lanes, depth), b = expression(lanes, depth);
    if (form == 5) {
      const Test choice = test(depth);
      // The host runs one side only, which makes no difference: expressions read the State and
      // never change it, so their order does not matter either.
      return {"(" + choice.text + " ? " + a.text + " : " + b.text + ")",
              [=](State& s) { return choice.run(s) ? a.run(s) : b.run(s); }};
    }
    const Operator op = kOperators[below(std::size(kOperators))];
    // The casts need the lane count of the operands, so for two lanes `$i($u($a) ...` starts as
    // ivec2(uvec2(.
    const string pattern = replace(replace(op.pattern, "$u", type_name(lanes, false)), "$i", type_name(lanes));
    return {replace(replace(pattern, "$a", a.text), "$b", b.text), [=](State& s) {
              Ivec4 value;
              std::ranges::transform(a.run(s), b.run(s), value.begin(), op.apply);
              return value;
            }};
  }

  Test test(unsigned depth) {
    if (depth && below(2)) {
      const Test a = test(depth - 1), b = test(depth - 1);
      switch (below(3)) {
        case 0: return {"(" + a.text + " && " + b.text + ")", [=](State& s) { return a.run(s) && b.run(s); }};
        case 1: return {"(!" + a.text + " || " + b.text + ")", [=](State& s) { return !a.run(s) || b.run(s); }};
        default: return {"(" + a.text + " ^^ " + b.text + ")", [=](State& s) { return a.run(s) != b.run(s); }};
      }
    }
    // One lane in three of four cases, otherwise two to four.
    const unsigned lanes = below(4) ? 1 : 2 + below(3);
    const Expression a = expression(lanes, depth), b = expression(lanes, depth);
    if (lanes > 1)
      return {"(" + a.text + " != " + b.text + ")", [=](State& s) {
                // In GLSL, != on vectors is one bool, true if any lane differs. The surplus lanes
                // are left out, as they could differ where the shader has none.
                return !std::ranges::equal(std::span<const int32_t>(a.run(s)).first(lanes),
                                           std::span<const int32_t>(b.run(s)).first(lanes));
              }};
    const auto relation = kRelations[below(std::size(kRelations))];
    return {"(" + a.text + relation.first + b.text + ")",
            [=](State& s) { return relation.second(a.run(s)[0], b.run(s)[0]); }};
  }

  Statement assignment() {
    if (!below(4)) {
      const Expression index = expression(1, 1), value = expression(1, 2);
      const bool to_array = below(2);
      return {(to_array ? "array[" : "v0[") + index.text + " & 3] = " + value.text + ";\n", [=](State& s) {
                const int32_t element = value.run(s)[0];
                (to_array ? s.array : s.v[0])[index.run(s)[0] & 3] = element;
                return Flow::Next;
              }};
    }
    const unsigned lanes = 1 + below(4), variable = below(kVariables);
    const auto [text, to] = swizzle(lanes, true);
    const Expression value = expression(lanes, 1 + below(3));
    const bool adds = below(2);
    return {"v" + to_string(variable) + text + (adds ? " += " : " = ") + value.text + ";\n", [=, to = to](State& s) {
              // The whole value is computed before a lane is written. With v0.xy = v0.yx and (1,
              // 2) this gives (2, 1); lane by lane it would give (2, 2).
              const Ivec4 result = value.run(s);
              for (unsigned i = 0; i < lanes; ++i)
                s.v[variable][to[i]] = static_cast<uint32_t>(adds ? s.v[variable][to[i]] : 0) + result[i];
              return Flow::Next;
            }};
  }

  Statement branch(unsigned nesting) {
    const Test choice = test(1);
    const Statement yes = sequence(nesting),
                    no = below(2) ? sequence(nesting) : Statement{"", [](State&) { return Flow::Next; }};
    return {"if " + choice.text + " {\n" + yes.text + "} else {\n" + no.text + "}\n",
            [=](State& s) { return (choice.run(s) ? yes : no).run(s); }};
  }

  Statement jump() {
    const Test choice = test(0);
    // Outside a loop, break and continue would not compile, so return is the only choice there.
    const Flow flow = loops_ ? static_cast<Flow>(1 + below(3)) : Flow::Return;
    return {"if " + choice.text + std::array{"", " break;\n", " continue;\n", " return;\n"}[static_cast<int>(flow)],
            [=](State& s) { return choice.run(s) ? flow : Flow::Next; }};
  }

  Statement loop(unsigned nesting) {
    // The innermost level may count to 59, the outer ones to 5, which keeps the total work of
    // nested loops small.
    const int32_t start = below(3), step = 1 + below(3), count = below(nesting ? 6 : 60);
    // The second bound is read anew each round, since the body may change v1. Being at most 7, it
    // is still passed in the end, as the counter grows and nothing in the body writes it.
    const Expression bound = below(4) ? Expression{to_string(count), [=](State&) { return splat(count); }}
                                      : Expression{"(v1.x & 7)", [](State& s) { return splat(s.v[1][0] & 7); }};
    const bool tests_first = below(2);
    // Raised after the bound is drawn and before the body, so that the body alone may read this
    // counter. It is lowered again afterwards, and the next loop at this level reuses the name and
    // the slot.
    const unsigned level = loops_++;
    const Statement body = sequence(nesting);
    --loops_;
    // The do form steps inside its condition, so that a continue still advances the counter, as it
    // does in the for loop.
    const string pattern = tests_first ? "for (int $i = $start; $i < $bound; $i += $step) {\n$body}\n"
                                       : "{ int $i = $start; do {\n$body} while (($i += $step) < $bound); }\n";
    const string header = replace(replace(replace(pattern, "$i", "i" + to_string(level)), "$start", to_string(start)),
                                  "$step", to_string(step));
    return {replace(replace(header, "$bound", bound.text), "$body", body.text), [=](State& s) {
              int32_t& counter = s.counters[level] = start;
              // A do loop skips the test in its first round only: starting at 2 with bound 1, it
              // runs once where the for loop does not run at all.
              for (bool skips_test = !tests_first; skips_test || counter < bound.run(s)[0];
                   counter += step, skips_test = false) {
                const Flow flow = body.run(s);
                // A break ends here and the code behind the loop goes on, while a return is handed
                // up through all enclosing pieces. Next and Continue both lead to the step.
                if (flow == Flow::Break || flow == Flow::Return) return flow == Flow::Break ? Flow::Next : flow;
              }
              return Flow::Next;
            }};
  }

  Statement call() const {
    return {"inner(v1, v2, v3, v0);\n", [body = callee->run](State& s) {
              // The arguments are rotated by one, so the callee's v0 is the caller's v1, which
              // also fills its array. The results are rotated back afterwards, as inout parameters
              // are.
              State inner{{s.v[1], s.v[2], s.v[3], s.v[0]}, s.v[1]};
              body(inner);
              s.v = {inner.v[3], inner.v[0], inner.v[1], inner.v[2]};
              // A return in the callee ends the callee alone, so its flow is dropped.
              return Flow::Next;
            }};
  }

  Statement sequence(unsigned nesting) {
    const unsigned form = below(nesting ? 8 : 5);
    const Statement first = form >= 7               ? loop(nesting - 1)
                            : form >= 5             ? (below(2) ? branch(nesting - 1) : loop(nesting - 1))
                            : form == 4 && below(2) ? (callee && below(2) ? call() : jump())
                                                    : assignment();
    // Another statement follows with a chance of 4 in 5 at the outermost level and 1 in 2 below,
    // for about five and two statements on average.
    if (!below(nesting == kMaxNesting ? 5 : 2)) return first;
    const Statement rest = sequence(nesting);
    return {first.text + rest.text, [=](State& s) {
              const Flow flow = first.run(s);
              // Anything but Next skips the rest of the sequence, as a jump does in the shader.
              return flow == Flow::Next ? rest.run(s) : flow;
            }};
  }

  std::mt19937 random_;
  unsigned loops_ = 0;
};

string function_text(const char* name, const Statement& body) {
  // The array takes the values of v0 on entry, so each State must start with its array equal to
  // its first variable.
  return string("void ") + name + "(inout ivec4 v0, inout ivec4 v1, inout ivec4 v2, inout ivec4 v3) {\n" +
         "int array[4] = int[4](v0.x, v0.y, v0.z, v0.w);\n" + body.text + "}\n";
}

}  // namespace

RandomProgram make_random_program(unsigned seed) {
  Generator generator(seed);
  // The inner body is drawn first because the outer one copies its closure and calls it by name.
  const Statement inner = generator.body();
  generator.callee = &inner;
  const Statement outer = generator.body();
  return {"#version 320 es\nin ivec4 a;\nflat out ivec4 r;\nconst int table[4] = int[4](11, -22, 33, 44);\n" +
              function_text("inner", inner) + function_text("outer", outer) +
              "void main() {\nivec4 v0 = a, v1 = a.wzyx, v2 = ivec4(3), v3 = a.yyxx;\nouter(v0, v1, v2, v3);\n"
              "r = v0 + 3 * v1 + 5 * v2 + 7 * v3;\n}\n",
          [run = outer.run](const Ivec4& a) {
            // Repeats the swizzles of main by hand: a.wzyx is {a[3], a[2], a[1], a[0]}.
            State s{{a, {a[3], a[2], a[1], a[0]}, splat(3), {a[1], a[1], a[0], a[0]}}, a};
            run(s);
            Ivec4 result;
            // The factors 1, 3, 5 and 7 are odd, and multiplying by an odd number modulo 2^32
            // loses nothing, so a difference in a single variable always shows in the result.
            for (size_t i = 0; i < result.size(); ++i)
              result[i] = s.v[0][i] + 3u * s.v[1][i] + 5u * s.v[2][i] + 7u * s.v[3][i];
            return result;
          }};
}

}  // namespace quor::test
