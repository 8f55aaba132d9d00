/*
 * Makes random GLSL together with a C++ function that computes the same result. Each grammar
 * method returns the text of a fragment and a closure that does to a Machine what the text does in
 * the shader; larger fragments join the texts and call the closures of smaller ones. Variables are
 * known by slot, the same index in variables_ and in Machine. Functions are made first, then the
 * body, and the seeds last, because these depend on which variables the code writes. The same seed
 * and size give the same code again.
 */
#include "tests/shader_generator.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <numeric>
#include <random>
#include <set>
#include <utility>
#include <vector>

namespace quor::test {
namespace {

using std::string;
using std::to_string;

// Small and Float values are whole numbers within ±kSmallLimit, so that medium precision computes them exactly.
enum Kind { Word, Signed, Small, Float, Bool };
constexpr int kSmallLimit = 16;
constexpr unsigned kWidth = 4, kArrayLength = 4;
constexpr uint32_t kMixer = 0x9E3779B1;

using Vector = std::array<int32_t, kWidth>;

// All kinds share int32_t lanes: a Word as its bits, a Float as the whole number it equals, a Bool
// as 0 or 1. A variable that is no array uses element 0 alone.
struct Machine {
  std::vector<std::array<Vector, kArrayLength>> variables;
  bool discarded = false;
};

// `evaluate` returns four lanes, but those past the expression's width may hold leftovers, so a
// caller must read no further than the width it asked for.
struct Expression {
  string text;
  std::function<Vector(Machine&)> evaluate;
};

// The order matters: jump() uses the value as an index into its texts, where Next stands for a
// discard.
enum class Flow { Next, Break, Continue, Return };

struct Statement {
  string text;
  std::function<Flow(Machine&)> execute;
};

string type_name(Kind kind, unsigned width) {
  constexpr const char* kScalars[] = {"uint", "int", "int", "float", "bool"};
  constexpr const char* kVectors[] = {"uvec", "ivec", "ivec", "vec", "bvec"};
  return width == 1 ? kScalars[kind] : kVectors[kind] + to_string(width);
}

int32_t limit(int32_t value) { return std::clamp(value, -kSmallLimit, kSmallLimit); }

// Makes any word a value of `kind`; `from_word` is the same in GLSL.
int32_t from_word(Kind kind, uint32_t word) {
  // Shifting right by 27 keeps the top five bits with their sign, which gives -16 to 15:
  // 0x7FFFFFFF becomes 15, 0x80000000 becomes -16 and 0xFFFFFFFF becomes -1.
  return kind == Bool ? word >> 31 : kind == Small || kind == Float ? int32_t(word) >> 27 : word;
}
string from_word(Kind kind, const string& word) {
  if (kind == Bool) return "bvec4((" + word + ") >> 31)";
  return type_name(kind, kWidth) + (kind == Small || kind == Float ? "(ivec4(" + word + ") >> 27)" : "(" + word + ")");
}

// The operands of one lane, signed and unsigned.
struct Lane {
  int32_t a, b, c;
  // The same bits as unsigned. Signed sums and products go through these, because unsigned
  // arithmetic wraps in C++ as GLSL integers do, while signed overflow would be undefined.
  uint32_t x = a, y = b, z = c;
};

// In a pattern, 0 to 2 after a $ are the operands, and U, I and F the types of the operation's width.
struct Operation {
  Kind result;
  std::vector<Kind> operands;
  const char* pattern;
  int64_t (*compute)(Lane);
  const char* scalar_pattern = nullptr;
};

#define OF_LANE(value) [](Lane in) -> int64_t { return value; }
// A row must give the same value in GLSL and in C++, and each kind needs a row, or operation()
// would search for ever. Small and Float rows have to return whole numbers within ±16. `| 1` keeps
// divisors from being zero, and `>> 1` before a division or abs keeps out the lowest integer,
// whose negation overflows. floatBitsToUint takes abs because a shader float can be -0.0, whose
// bits differ from the model's 0. For example, floor($0 * $1 * 0.0625) of 3 and -1 is
// floor(-0.1875) = -1, and so is -3 >> 4.
const Operation kOperations[] = {
    {Word, {Word, Word}, "($0 + $1)", OF_LANE(in.x + in.y)},
    {Word, {Word, Word}, "($0 - $1)", OF_LANE(in.x - in.y)},
    {Word, {Word, Word}, "($0 * $1)", OF_LANE(in.x* in.y)},
    {Word, {Word, Word}, "($0 / ($1 | 1u))", OF_LANE(in.x / (in.y | 1))},
    {Word, {Word, Word}, "($0 % ($1 >> 20 | 1u))", OF_LANE(in.x % (in.y >> 20 | 1))},
    {Word, {Word, Word}, "($0 & $1)", OF_LANE(in.x& in.y)},
    {Word, {Word, Word}, "($0 | ~$1)", OF_LANE(in.x | ~in.y)},
    {Word, {Word, Word}, "($0 ^ $1)", OF_LANE(in.x ^ in.y)},
    {Word, {Word, Word}, "($0 << ($1 & 31u))", OF_LANE(in.x << (in.y & 31))},
    {Word, {Word, Word}, "($0 >> ($1 & 31u))", OF_LANE(in.x >> (in.y & 31))},
    {Word, {Word, Word}, "min($0, $1)", OF_LANE(std::min(in.x, in.y))},
    {Word, {Word}, "bitfieldExtract($0, 5, 11)", OF_LANE(in.x >> 5 & 0x7FF)},
    {Word, {Word, Word}, "bitfieldInsert($0, $1, 8, 16)", OF_LANE((in.x & 0xFF0000FF) | (in.y & 0xFFFF) << 8)},
    {Word, {Word, Word, Bool}, "mix($0, $1, $2)", OF_LANE(in.c ? in.y : in.x)},
    {Word, {Signed}, "$U($0)", OF_LANE(in.x)},
    {Word, {Bool}, "(U * $U($0))", OF_LANE(in.x)},
    {Word, {Float}, "floatBitsToUint(F * abs($0))", OF_LANE(std::bit_cast<uint32_t>(float(std::abs(in.a))))},
    {Signed, {Word}, "$I($0)", OF_LANE(in.a)},
    {Signed, {Small}, "(I * $0)", OF_LANE(in.a)},
    {Signed, {Signed, Small, Signed}, "($0 * $1 + $2)", OF_LANE(in.x* in.y + in.z)},
    {Signed, {Signed, Signed}, "($0 - $1)", OF_LANE(in.x - in.y)},
    {Signed, {Signed, Small}, "($0 >> ($1 & 31))", OF_LANE(in.a >> (in.b & 31))},
    {Signed, {Signed, Small}, "(($0 >> 1) / ($1 | 1))", OF_LANE((in.a >> 1) / (in.b | 1))},
    {Signed, {Signed, Signed}, "max($0, $1)", OF_LANE(std::max(in.a, in.b))},
    {Signed, {Signed}, "abs($0 >> 1)", OF_LANE(std::abs(in.a >> 1))},
    {Signed, {Signed}, "bitfieldExtract($0, 8, 8)", OF_LANE(int8_t(in.a >> 8))},
    {Small, {Small, Small}, "clamp($0 + $1, -16, 16)", OF_LANE(limit(in.a + in.b))},
    {Small, {Small, Small}, "(($0 * $1 & 31) - 16)", OF_LANE((in.a * in.b & 31) - 16)},
    {Small, {Small, Small}, "($0 / ($1 | 1))", OF_LANE(in.a / (in.b | 1))},
    {Small, {Small, Small}, "(abs($0) % (abs($1) + 1))", OF_LANE(std::abs(in.a) % (std::abs(in.b) + 1))},
    {Small, {Small, Small, Bool}, "mix($0, $1, $2)", OF_LANE(in.c ? in.b : in.a)},
    {Small, {Small}, "(-$0 >> 1)", OF_LANE(-in.a >> 1)},
    {Small, {Small}, "sign($0)", OF_LANE((in.a > 0) - (in.a < 0))},
    {Small, {Signed}, "($0 >> 27)", OF_LANE(in.a >> 27)},
    {Small, {Word}, "(bitCount($0) - 16)", OF_LANE(std::popcount(in.x) - 16)},
    {Small, {Word}, "(findMSB($0) - 15)", OF_LANE(int(std::bit_width(in.x)) - 16)},
    {Small, {Float}, "$I($0 * 0.75)", OF_LANE(in.a * 3 / 4)},
    {Small, {Bool}, "$I($0)", OF_LANE(in.a)},
    {Float, {Float, Float}, "clamp($0 - $1, -16.0, 16.0)", OF_LANE(limit(in.a - in.b))},
    {Float, {Float, Float, Float}, "clamp($0 * $1 + $2, -16.0, 16.0)", OF_LANE(limit(in.a* in.b + in.c))},
    {Float, {Float, Float}, "floor($0 * $1 * 0.0625)", OF_LANE(in.a* in.b >> 4)},
    {Float, {Float, Float}, "ceil(($0 + $1) * 0.5)", OF_LANE((in.a + in.b + 1) >> 1)},
    {Float, {Float}, "(fract($0 * 0.125) * 8.0)", OF_LANE(in.a & 7)},
    {Float, {Float}, "(clamp($0 * 0.125, 0.0, 1.0) * 8.0)", OF_LANE(std::clamp(in.a, 0, 8))},
    {Float, {Float, Float}, "min($0, -abs($1))", OF_LANE(std::min(in.a, -std::abs(in.b)))},
    {Float, {Float, Float}, "max(-$0, $1)", OF_LANE(std::max(-in.a, in.b))},
    {Float, {Float, Float}, "step($0, $1)", OF_LANE(in.b >= in.a)},
    {Float, {Float, Float, Bool}, "mix($0, $1, $2)", OF_LANE(in.c ? in.b : in.a)},
    {Float, {Float, Float, Bool}, "mix($0, $1, $F($2))", OF_LANE(in.c ? in.b : in.a)},
    {Float, {Float}, "sign($0)", OF_LANE((in.a > 0) - (in.a < 0))},
    {Float, {Float}, "round(sqrt(abs($0)))", OF_LANE(std::lround(std::sqrt(std::abs(in.a))))},
    {Float, {Small}, "$F($0)", OF_LANE(in.a)},
    {Float, {Word}, "$F($0 & 15u)", OF_LANE(in.x & 15)},
    {Float, {Bool}, "$F($0)", OF_LANE(in.a)},
    {Bool, {Word, Word}, "lessThan($0, $1)", OF_LANE(in.x < in.y), "($0 < $1)"},
    {Bool, {Signed, Signed}, "greaterThanEqual($0, $1)", OF_LANE(in.a >= in.b), "($0 >= $1)"},
    {Bool, {Small, Small}, "greaterThan($0, $1)", OF_LANE(in.a > in.b), "($0 > $1)"},
    {Bool, {Float, Float}, "lessThanEqual($0, $1)", OF_LANE(in.a <= in.b), "($0 <= $1)"},
    {Bool, {Float, Float}, "notEqual($0, $1)", OF_LANE(in.a != in.b), "($0 != $1)"},
    {Bool, {Bool, Bool}, "notEqual($0, $1)", OF_LANE(in.a != in.b), "($0 ^^ $1)"},
    {Bool, {Bool, Bool}, "mix($0, $1, $0)", OF_LANE(in.a&& in.b), "($0 && $1)"},
    {Bool, {Bool, Bool}, "mix($1, $0, $0)", OF_LANE(in.a || in.b), "($0 || $1)"},
    {Bool, {Bool}, "not($0)", OF_LANE(!in.a), "(!$0)"},
};
#undef OF_LANE

// Each is a vector of four, or an array of four of those.
struct Variable {
  string name;
  Kind kind;
  bool is_array = false;
  bool is_writable = true;
  const char* brackets = "[]";
};

constexpr const char* kDeclarations = R"(
const highp uint U = 1u; const highp int I = 1; const highp float F = 1.0;
uniform uvec4 inputs[4];
layout(binding = 0, std140) uniform Block { ivec4 block[4]; };
layout(binding = 0) uniform highp usampler2D table;
#define TEXEL(x) texelFetch(table, ivec2(x, 0), 0)
#define SAMPLE(x) textureLod(table, vec2(x, 0) * 0.25 + 0.125, 0.0)
struct Record { mediump ivec4 small; uvec4 word; mediump vec4 halves[4]; } record;
uvec4 word0, word1, words[4];
ivec4 signed0, signed1;
mediump ivec4 small0;
mediump vec4 half0, half1;
vec4 single0, single1;
mat4 matrix;
bvec4 flags;
bool discarded = false;
uint self;
)";
// Those that hold the inputs come first, then the one in memory.
const Variable kGlobals[] = {{"inputs", Word, true, false},
                             {"block", Signed, true, false},
                             {"TEXEL", Word, true, false, "()"},
                             {"SAMPLE", Word, true, false, "()"},
                             {"MEMORY", Word, true},
                             {"record.small", Small},
                             {"record.word", Word},
                             {"record.halves", Float, true},
                             {"word0", Word},
                             {"word1", Word},
                             {"words", Word, true},
                             {"signed0", Signed},
                             {"signed1", Signed},
                             {"small0", Small},
                             {"half0", Float},
                             {"half1", Float},
                             {"single0", Float},
                             {"single1", Float},
                             {"matrix", Float, true},
                             {"flags", Bool}};
// Must equal the number of input entries at the head of kGlobals; the next slot is then MEMORY,
// which atomic_addition() addresses directly.
constexpr unsigned kInputVariables = 4, kMemorySlot = kInputVariables;

class Generator {
 public:
  explicit Generator(uint32_t seed) : random_(seed), variables_(std::begin(kGlobals), std::end(kGlobals)) {
    for (unsigned slot = 0; slot < variables_.size(); ++slot) visible_.push_back(slot);
  }

  GeneratedCode generate(unsigned size) {
    string source = kDeclarations;
    for (unsigned count = below(3); count > 0; --count) source += define_function(size / 4 + 1);
    Statement body = block(size, {});
    std::vector<Seed> seeds = choose_seeds();
    source += "void work() " + body.text + "uint run(uint id) {\nself = id;\n";
    for (const Seed& seed : seeds) source += seed.initialiser();
    source += "work();\nuvec4 sum = uvec4(0);\n";
    // The shader keeps one running sum per lane and weights the lanes 1, 3, 5 and 7 at the end,
    // whereas the closure weights them at each step. Modulo 2^32 both agree: lane y with 2 and
    // then 5 gives (2 * 31 + 5) * 3 = 201 here and 6 * 31 + 15 = 201 there.
    for (const Seed& seed : seeds)
      source += seed.is_summed ? "sum = sum * 31u + uvec4(I * ivec4(" + seed.name + "));\n" : "";
    source += "return discarded ? 0u : sum.x + 3u * sum.y + 5u * sum.z + 7u * sum.w;\n}\n";

    // The closure outlives the Generator, so it and the closures within it hold copies and must
    // not touch members. `count` includes the slots of parameters and loop counters, which also
    // live in the Machine.
    return {source, [=, count = variables_.size()](uint32_t id, const GeneratorInputs& inputs) -> uint32_t {
              Machine machine{decltype(Machine::variables)(count)};
              // The four input variables are views of the same sixteen words. They must be in
              // place before the seeds, which may read slot 0.
              for (unsigned slot = 0; slot < kInputVariables; ++slot)
                machine.variables[slot] = std::bit_cast<std::array<Vector, kArrayLength>>(inputs);
              for (const Seed& seed : seeds) seed.initialise(machine, id);
              body.execute(machine);
              uint32_t total = 0;
              for (const Seed& seed : seeds) {
                const Vector& value = machine.variables[seed.slot][seed.element];
                if (seed.is_summed) total = total * 31 + value[0] + 3u * value[1] + 5u * value[2] + 7u * value[3];
              }
              // A discard does not end the run in the model: the statements after it still
              // execute, and the result is replaced by 0 here, as in the last line of the shader's
              // run().
              return machine.discarded ? 0 : total;
            }};
  }

 private:
  // How one vector gets its first value: from the invocation, or from the inputs alone.
  struct Seed {
    string name;
    Kind kind;
    unsigned slot, element;
    uint32_t salt;
    bool is_uniform, is_summed;

    string initialiser() const {
      // Invocation 2 starts from 8, 9, 10 and 11 and invocation 3 from 12 to 15, while the uniform
      // form is equal in all invocations. initialise() must follow this text step by step.
      string base = is_uniform ? "inputs[0]" : "(uvec4(0, 1, 2, 3) + id * 4u)";
      return name + " = " + from_word(kind, "(" + base + " ^ " + to_string(salt) + "u) * " + to_string(kMixer) + "u") +
             ";\n";
    }
    void initialise(Machine& machine, uint32_t id) const {
      for (unsigned lane = 0; lane < kWidth; ++lane) {
        uint32_t base = is_uniform ? machine.variables[0][0][lane] : lane + id * kWidth;
        machine.variables[slot][element][lane] = from_word(kind, (base ^ salt) * kMixer);
      }
    }
  };

  // A variable, or an element of one.
  struct Place {
    string text;
    // The reference points into machine.variables, which keeps its size throughout a run, so it
    // stays valid.
    std::function<Vector&(Machine&)> find;
  };

  struct Surroundings {
    unsigned depth = 0;
    bool in_loop = false;
  };

  // `count` must not be 0. The remainder gives the same numbers with any standard library, since
  // mt19937 is fully specified and the standard distributions are not. Two draws must not share a
  // function's argument list, as C++ leaves its order open.
  unsigned below(size_t count) { return random_() % count; }
  bool one_in(unsigned count) { return below(count) == 0; }
  Kind any_kind() { return Kind(below(Bool + 1)); }

  std::vector<Seed> choose_seeds() {
    std::vector<Seed> seeds;
    for (unsigned slot = kInputVariables; slot < std::size(kGlobals); ++slot) {
      const Variable& variable = variables_[slot];
      // Variables that no statement writes are still initialised, as the code may read them, but
      // they stay out of the sum.
      const bool is_uniform = one_in(4), is_summed = written_.contains(slot);
      for (unsigned element = 0; element < (variable.is_array ? kArrayLength : 1); ++element) {
        string name = variable.is_array ? variable.name + "[" + to_string(element) + "]" : variable.name;
        seeds.push_back({name, variable.kind, slot, element, uint32_t(random_()), is_uniform, is_summed});
      }
    }
    return seeds;
  }

  // ---- Expressions

  Expression literal(Kind kind, unsigned width) {
    // For Small and Float the last two become 1 and 2 after the shift by 27, while those up to
    // 0x10000 become 0.
    constexpr uint32_t kEdges[] = {0,          1,          2,          0xFF,    0xFFFF, 0x10000,
                                   0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, 1 << 27, 2 << 27};
    Vector value{};
    string text;
    for (unsigned lane = 0; lane < width; ++lane) {
      value[lane] =
          lane && one_in(2) ? value[0] : from_word(kind, one_in(2) ? kEdges[below(std::size(kEdges))] : random_());
      // Words and signed values are written unsigned and converted by the constructor, since the
      // lowest int has no literal of its own: -1 becomes int(U * 4294967295u).
      text += (lane ? ", " : "") +
              (kind <= Signed ? "U * " + to_string(uint32_t(value[lane])) + "u" : to_string(value[lane]));
    }
    return {type_name(kind, width) + "(" + text + ")", [=](Machine&) { return value; }};
  }

  // Below 4.
  Expression index(unsigned depth) {
    const int32_t constant = below(kWidth);
    if (depth == 0 || one_in(2)) return {to_string(constant), [=](Machine&) { return Vector{constant}; }};
    Expression any = expression(one_in(2) ? Small : Signed, 1, depth - 1);
    // The mask brings negative numbers into range too: -1 & 3 is 3.
    return {"(" + any.text + " & 3)", [=](Machine& machine) { return Vector{any.evaluate(machine)[0] & 3}; }};
  }

  Place place(Kind kind, unsigned depth, bool to_write) {
    unsigned slot;
    // Ends because each kind has a writable global, and globals never leave visible_.
    do slot = visible_[below(visible_.size())];
    while (variables_[slot].kind != kind || (to_write && !variables_[slot].is_writable));
    if (to_write) written_.insert(slot);
    return place_in(slot, depth);
  }

  Place place_in(unsigned slot, unsigned depth) {
    if (!variables_[slot].is_array)
      return {variables_[slot].name, [=](Machine& machine) -> Vector& { return machine.variables[slot][0]; }};
    Expression element = index(depth);
    return {variables_[slot].name + variables_[slot].brackets[0] + element.text + variables_[slot].brackets[1],
            [=](Machine& machine) -> Vector& { return machine.variables[slot][element.evaluate(machine)[0]]; }};
  }

  // Which lanes to take: by a swizzle, or one by an index.
  Expression selection(unsigned width, unsigned depth, bool distinct) {
    if (width == 1 && one_in(4)) {
      Expression lane = index(depth);
      return {"[" + lane.text + "]", lane.evaluate};
    }
    // The lanes start in order and some are replaced, so plain swizzles such as .xyz are common.
    // GLSL forbids a target that names a lane twice; swapping keeps the four a permutation, as
    // when lanes 0 and 2 change places and give zyxw.
    Vector lanes = {0, 1, 2, 3};
    for (unsigned lane = 0; lane < width && !one_in(3); ++lane) {
      if (distinct)
        std::swap(lanes[lane], lanes[below(kWidth)]);
      else
        lanes[lane] = below(kWidth);
    }
    string text = ".";
    for (unsigned lane = 0; lane < width; ++lane) text += "xyzw"[lanes[lane]];
    return {text, [=](Machine&) { return lanes; }};
  }

  Expression select_from(const Expression& whole, unsigned width, unsigned depth) {
    Expression lanes = selection(width, depth, false);
    return {whole.text + lanes.text, [=](Machine& machine) {
              Vector from = whole.evaluate(machine), value = lanes.evaluate(machine);
              for (int32_t& lane : value) lane = from[lane];
              return value;
            }};
  }

  Expression operation(Kind kind, unsigned width, unsigned depth) {
    const Operation* chosen;
    do chosen = &kOperations[below(std::size(kOperations))];
    while (chosen->result != kind);
    std::vector<Expression> operands;
    // Needs a depth of at least 1, or the unsigned `depth - 1` would wrap; expression() turns
    // depth 0 into a leaf first.
    for (Kind operand : chosen->operands) operands.push_back(expression(operand, width, depth - 1));

    string text;
    // At width 3, "$U($0)" becomes uvec3(...) around the text of the first operand; at width 1 it
    // becomes uint(...).
    for (const char* next = width == 1 && chosen->scalar_pattern ? chosen->scalar_pattern : chosen->pattern; *next;
         ++next) {
      if (*next != '$')
        text += *next;
      else if (std::isdigit(*++next))
        text += operands[*next - '0'].text;
      else
        text += type_name(*next == 'U' ? Word : *next == 'I' ? Signed : Float, width);
    }
    return {text, [=](Machine& machine) {
              // Operands are evaluated once each, though mix($1, $0, $0) has one of them twice in
              // its text. This works because expressions have no side effects. Operands that a row
              // does not use stay 0.
              std::array<Vector, 3> in{};
              for (size_t number = 0; number < operands.size(); ++number)
                in[number] = operands[number].evaluate(machine);
              Vector value{};
              for (unsigned lane = 0; lane < width; ++lane)
                value[lane] = chosen->compute({in[0][lane], in[1][lane], in[2][lane]});
              return value;
            }};
  }

  Expression conditional(Kind kind, unsigned width, unsigned depth) {
    Expression test = expression(Bool, 1, depth - 1), yes = expression(kind, width, depth - 1),
               no = expression(kind, width, depth - 1);
    return {"(" + test.text + " ? " + yes.text + " : " + no.text + ")",
            [=](Machine& machine) { return (test.evaluate(machine)[0] ? yes : no).evaluate(machine); }};
  }

  Expression concatenation(Kind kind, unsigned width, unsigned depth) {
    // `width` must be at least 2, or below() would divide by zero. A width of 4 splits into 1 + 3,
    // 2 + 2 or 3 + 1.
    const unsigned split = 1 + below(width - 1);
    Expression first = expression(kind, split, depth - 1), second = expression(kind, width - split, depth - 1);
    return {type_name(kind, width) + "(" + first.text + ", " + second.text + ")", [=](Machine& machine) {
              Vector value = first.evaluate(machine);
              std::copy_n(second.evaluate(machine).begin(), width - split, value.begin() + split);
              return value;
            }};
  }

  // A dot product, or whether two vectors differ.
  Expression reduction(Kind kind, unsigned depth) {
    const unsigned width = 1 + below(kWidth);
    const Kind from = kind == Float ? Float : any_kind();
    Expression a = expression(from, width, depth - 1), b = expression(from, width, depth - 1);
    return {kind == Float ? "clamp(dot(" + a.text + ", " + b.text + "), -16.0, 16.0)"
                          : "(" + a.text + " != " + b.text + ")",
            [=](Machine& machine) {
              Vector x = a.evaluate(machine), y = b.evaluate(machine);
              if (kind == Bool) return Vector{!std::equal(x.begin(), x.begin() + width, y.begin())};
              // Four products of at most 256 add up to at most 1024, which a mediump float still
              // holds exactly before the clamp.
              return Vector{limit(std::inner_product(x.begin(), x.begin() + width, y.begin(), 0))};
            }};
  }

  Expression expression(Kind kind, unsigned width, unsigned depth) {
    if (depth == 0 || one_in(5)) {
      if (one_in(5)) return literal(kind, width);
      Place from = place(kind, depth, false);
      return select_from({from.text, from.find}, width, depth);
    }
    if (one_in(10)) return conditional(kind, width, depth);
    if (one_in(12)) return select_from(operation(kind, kWidth, depth), width, depth - 1);
    if (width > 1 && one_in(8)) return concatenation(kind, width, depth);
    if (width == 1 && kind >= Float && one_in(6)) return reduction(kind, depth);
    return operation(kind, width, depth);
  }

  // ---- Statements

  Statement assignment() {
    const Kind kind = any_kind();
    const unsigned width = 1 + below(kWidth);
    Place target = place(kind, 1, true);
    Expression lanes = selection(width, 1, true), value = expression(kind, width, 1 + below(3));
    return {target.text + lanes.text + " = " + value.text + ";\n", [=](Machine& machine) {
              // The value is copied out before the first write, so a target may also be its own
              // source: word0.yx = word0.xy swaps the two lanes.
              Vector from = value.evaluate(machine), to = lanes.evaluate(machine), &whole = target.find(machine);
              for (unsigned lane = 0; lane < width; ++lane) whole[to[lane]] = from[lane];
              return Flow::Next;
            }};
  }

  Statement atomic_addition() {
    written_.insert(kMemorySlot);
    // `old` may fall in MEMORY too, even in the same element; it takes lane x and the sum lane y,
    // so the two do not overlap. place_in() does not record a write, hence the insertion above.
    Place sum = place_in(kMemorySlot, 1), old = place(Word, 0, true);
    Expression value = expression(Word, 1, 1);
    return {old.text + ".x = FETCH_AND_ADD(" + sum.text + ".y, " + value.text + ");\n", [=](Machine& machine) {
              int32_t& target = sum.find(machine)[1];
              old.find(machine)[0] = std::exchange(target, uint32_t(target) + value.evaluate(machine)[0]);
              return Flow::Next;
            }};
  }

  Statement choice(unsigned size, Surroundings around) {
    Expression test = expression(Bool, 1, 2);
    const unsigned share = one_in(2) ? 0 : below(size);
    Statement yes = block(size - share, around), no = block(share, around);
    return {"if (" + test.text + ") " + yes.text + (share ? "else " + no.text : ""),
            [=](Machine& machine) { return (test.evaluate(machine)[0] ? yes : no).execute(machine); }};
  }

  Statement jump(Surroundings around) {
    constexpr const char* kTexts[] = {"DISCARD", "break", "continue", "return"};
    // Break and Continue are drawn only inside a loop, where GLSL allows both. In a switch within
    // that loop, Break leaves just the switch, in the text and in switch_statement() alike.
    const Flow flow = one_in(8)                      ? Flow::Next
                      : !around.in_loop || one_in(4) ? Flow::Return
                      : one_in(2)                    ? Flow::Break
                                                     : Flow::Continue;
    Expression test = expression(Bool, 1, 2), rare = index(1);
    return {"if (" + test.text + " && " + rare.text + " != 0) " + kTexts[unsigned(flow)] + ";\n",
            [=](Machine& machine) {
              if (!test.evaluate(machine)[0] || !rare.evaluate(machine)[0]) return Flow::Next;
              machine.discarded |= flow == Flow::Next;
              return flow;
            }};
  }

  // The bound is evaluated on each round, and is at most 4.
  Statement loop(unsigned size, Surroundings around) {
    Expression last = index(2);
    const string counter = "i" + to_string(variables_.size());
    // The counter is read through ivec4(...) and is not writable, so the body cannot keep the loop
    // from ending. The bound was made before this and cannot name the counter.
    const unsigned slot = declare({"ivec4(" + counter + ")", Small, false, false});
    Statement body = block(size, {around.depth, true});
    // The slot stays reserved in variables_, but code after the loop can no longer name the
    // counter, which is out of scope there.
    visible_.pop_back();
    return {"for (int " + counter + " = 0; " + counter + " <= " + last.text + "; ++" + counter + ") " + body.text,
            [=](Machine& machine) {
              for (int32_t round = 0; round <= last.evaluate(machine)[0]; ++round) {
                machine.variables[slot][0].fill(round);
                const Flow flow = body.execute(machine);
                if (flow == Flow::Return) return flow;
                if (flow == Flow::Break) break;
              }
              return Flow::Next;
            }};
  }

  Statement switch_statement(unsigned size, Surroundings around) {
    // The position of a label is the selector that reaches it: selectors run from 0 to 3 and 1 has
    // no case of its own, so default takes just that one.
    constexpr const char* kLabels[] = {"case 0: ", "default: ", "case 2: ", "case 3: "};
    Expression selector = index(2);
    std::vector<std::pair<Statement, bool>> cases;
    string text = "switch (" + selector.text + ") {\n";
    for (const char* label : kLabels) {
      Statement body = block(below(size / 2 + 1), around);
      const bool breaks = !one_in(3);
      text += label + body.text + (breaks ? "break;\n" : "");
      cases.emplace_back(body, breaks);
    }
    return {text + "}\n", [=](Machine& machine) {
              // Starts at the chosen label and falls through those without a break. Break is used
              // up here, while Continue and Return belong to the loop or function outside.
              for (size_t next = selector.evaluate(machine)[0]; next < cases.size(); ++next) {
                const Flow flow = cases[next].first.execute(machine);
                if (flow == Flow::Continue || flow == Flow::Return) return flow;
                if (flow == Flow::Break || cases[next].second) break;
              }
              return Flow::Next;
            }};
  }

  Statement call() {
    const auto [slot, body] = functions_[below(functions_.size())];
    Place argument = place(variables_[slot].kind, 1, true);
    return {"function" + to_string(slot) + "(" + argument.text + ");\n", [=](Machine& machine) {
              // Follows GLSL's inout: copy in, run, copy back. The target is found once, before
              // the body, which may change the index. If the body writes the passed global itself,
              // the copy back overwrites that. A Return from the body ends the function alone, so
              // its flow is dropped.
              Vector& passed = argument.find(machine);
              machine.variables[slot][0] = passed;
              body.execute(machine);
              passed = machine.variables[slot][0];
              return Flow::Next;
            }};
  }

  Statement statement(unsigned size, Surroundings around) {
    ++around.depth;
    // Size 1 gives a simple statement and larger sizes one that nests blocks of a smaller size, so
    // the recursion ends.
    if (size > 1)
      return one_in(2) ? choice(size - 1, around) : one_in(3) ? switch_statement(size, around) : loop(size - 1, around);
    if (one_in(8)) return jump(around);
    if (one_in(16)) return atomic_addition();
    return !functions_.empty() && one_in(6) ? call() : assignment();
  }

  Statement block(unsigned size, Surroundings around) {
    constexpr unsigned kMaxDepth = 3;
    std::vector<Statement> statements;
    string text = "{\n";
    while (size > 0) {
      // The shares add up to `size`. At depth 3 each share is 1, which stops further nesting.
      const unsigned share = around.depth < kMaxDepth && one_in(3) ? 1 + below(size) : 1;
      text += statements.emplace_back(statement(share, around)).text;
      size -= share;
    }
    return {text + "}\n", [=](Machine& machine) {
              for (const Statement& next : statements) {
                if (const Flow flow = next.execute(machine); flow != Flow::Next) return flow;
              }
              return Flow::Next;
            }};
  }

  unsigned declare(Variable variable) {
    // Slots are handed out once and never reused, since closures made earlier keep them. A caller
    // with a local name must pop visible_ when its scope ends.
    variables_.push_back(std::move(variable));
    return visible_.emplace_back(variables_.size() - 1);
  }

  string define_function(unsigned size) {
    const Kind kind = any_kind();
    const unsigned slot = declare({"parameter", kind});
    Statement body = block(size, {});
    visible_.pop_back();
    // Listed after its body is made, so a function can call earlier ones but not itself. GLSL
    // forbids recursion, and having a single slot for the parameter relies on that too.
    functions_.emplace_back(slot, body);
    return "void function" + to_string(slot) + "(inout " + type_name(kind, kWidth) + " parameter) " + body.text;
  }

  std::mt19937 random_;
  std::vector<Variable> variables_;
  std::vector<unsigned> visible_;
  std::set<unsigned> written_;
  std::vector<std::pair<unsigned, Statement>> functions_;  // With the slot of the parameter.
};

}  // namespace

GeneratedCode generate_code(uint32_t seed, unsigned size) { return Generator(seed).generate(size); }

}  // namespace quor::test
