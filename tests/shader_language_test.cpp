// The meaning of the shading language's harder corners, with values that the compiler cannot know.

#include <GLES3/gl32.h>

#include <GLES2/gl2ext.h>
#include <numeric>

#include "tests/render_target.h"

namespace quor::test {
namespace {

using testing::Each;
using testing::ElementsAre;
using ShaderLanguageTest = GlTest;

// `one` and `two` hold their values. Returns what `body` returns.
bool holds(const std::string& declarations, const std::string& body) {
  // The body becomes a function of a compute shader with one invocation. `one` and `two` come from
  // a buffer, so the compiler cannot fold what is computed from them. The declarations stand after
  // the block and may use it, but must leave storage binding 0 to it.
  use_program(
      {{GL_COMPUTE_SHADER, "layout(local_size_x = 1) in; layout(binding = 0) buffer Io { int one, two, result; };" +
                               declarations + "bool test() {" + body + "} void main() { result = int(test()); }"}});
  // The result starts as 0, so a dispatch that writes nothing counts as false.
  glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 0, make_buffer(GL_SHADER_STORAGE_BUFFER, std::vector{1, 2, 0}));
  glDispatchCompute(1, 1, 1);
  // Without the barrier the shader's write need not be visible to the read that follows.
  glMemoryBarrier(GL_ALL_BARRIER_BITS);
  return read_buffer<int>(GL_SHADER_STORAGE_BUFFER, 3).back();
}

// Binding 1 of `target` gets the floats 0, 1, 2...
GLuint bind_counting_floats(GLenum target, size_t count) {
  std::vector<float> values(count);
  std::iota(values.begin(), values.end(), 0);
  const GLuint buffer = make_buffer(target, values);
  // The binding is 1 because `holds` puts its own storage buffer at 0. Callers have to bind before
  // they call `holds`, which dispatches at once.
  glBindBufferBase(target, 1, buffer);
  return buffer;
}

TEST_F(ShaderLanguageTest, SideEffectsHappenOnceAndInOrder) {
  // `next` counts its own calls, so a body can tell from `calls` how often an operand was
  // evaluated and from the values in which order. `calls` starts at 0 again for each body, as each
  // one is a new dispatch.
  const std::string declarations = R"(
    int calls = 0;
    int next() { return ++calls; }
    int[2] pair() { return int[2](next(), next()); }
    mat2 matrix() { return mat2(next()); }
    void swap(inout int a, inout int b) { int kept = a; a = b; b = kept; }
    void fill(out vec2 v, int unused) { v = vec2(7, 8); })";
  // In `a[next()] += two` the index must be evaluated once: element 1 gets 2, then element 2 gets
  // 1, and `calls` is 2. In `fill(v[i].wy, i = one)` the target is fixed while i is still 0, so
  // v[0] changes and not v[1]. The swizzle of a swizzle `v.zyx.xz = v.xy` sets z to 1 and x to 2,
  // and `v.wzy[two]` is y.
  for (const char* body : {
           "int i = one; return i++ == 1 && ++i == 3 && i-- == 3 && --i == 1;",
           "int i = one; return i + (i = 5) == 6;",
           "int a[4] = int[4](0, 0, 0, 0); a[next()] += two; a[next()]++; return calls == 2 && a == int[4](0, 2, 1, "
           "0);",
           "ivec3 v = ivec3(0); v[next()] -= two; return calls == 1 && v == ivec3(0, -2, 0);",
           "return pair() == int[2](1, 2) && calls == 2 && pair()[one] == 4 && calls == 4;",
           "mat2 m = matrix() * matrix() + float(next()); return calls == 3 && m == mat2(5, 3, 3, 5);",
           "mat2 m[2]; m[1] = mat2(1, 2, 3, 4); m[next()] *= m[1]; return calls == 1 && m[1] == mat2(7, 10, 15, 22);",
           "mat2 m = mat2(one); mat2 old = m++; return old == mat2(1) && m == mat2(2, 1, 1, 2);",
           "bool b = (one > 1 && next() > 0) || (two > 1 || next() > 0); return b && calls == 0;",
           "return (one > 0 ? next() : next() + 10) == 1 && (one > 1 ? pair() : pair())[0] == 2 && calls == 3;",
           "int a[3] = int[3](5, 6, 7); swap(a[next()], a[next()]); return calls == 2 && a == int[3](5, 7, 6);",
           "vec4 v[2]; v[0] = v[1] = vec4(0); int i = 0; fill(v[i].wy, i = one); return v[0] == vec4(0, 8, 0, 7);",
           "int a[2] = int[2](one, two); a = int[2](a[1], a[0]); return a == int[2](2, 1);",
           "vec4 v = vec4(one, two, 3, 4); v.zyx.xz = v.xy; v.wzy[two] = 9.0; return v == vec4(2, 9, 1, 4);",
       }) {
    EXPECT_TRUE(holds(declarations, body)) << body;
  }
  // `next()` gives 1 here. This shows that `holds` can also report false, without which the
  // expectations above would prove little.
  EXPECT_FALSE(holds(declarations, "return next() == two;"));
}

TEST_F(ShaderLanguageTest, AggregatesAndControlFlow) {
  // `changed` writes to its parameter, which is a copy, so the caller's struct must stay as it
  // was. The inner loop of `find` has no condition and its `break` leaves only that loop: a
  // product of 6 is found at i = 3, j = 2, which returns 32, and 5 is not found.
  const std::string declarations = R"(
    struct Inner { bool flag; mediump vec3 v[2]; };
    struct Outer { lowp int n; Inner inner[2]; mat3x2 m; };
    const Inner kInners[2] = Inner[](Inner(false, vec3[](vec3(1), vec3(2))), Inner(true, vec3[](vec3(3), vec3(4, 5, 6))));
    Outer make(int n) { return Outer(n, kInners, mat3x2(n)); }
    float changed(Outer o) { o.m[0][0] = 9.0; return o.m[0].x; }
    int find(int wanted) {
      for (int i = 0; i < 4; ++i) for (int j = 0; ; ++j) { if (j > i) break; if (i * j == wanted) return 10 * i + j; }
      return -1;
    })";
  // The switch with `default` in the middle adds 1 + 10 + 100 for i = 0, 110 for 1 and 100 for 3,
  // each followed by 1000, while i = 2 continues the loop and adds nothing: 1111 + 1110 + 1100 =
  // 3321. In the do loop `continue` goes on to the condition, not to the top. The last body
  // converts a value too large for a signed integer.
  for (const char* body : {
           "return kInners[one].v[one][two] == 6.0 && kInners[one].flag && !kInners[one - 1].flag;",
           "return make(two).inner[one].v[one].y == 5.0 && make(two).m[one][one] == 2.0;",
           "Outer a = make(one), b = a; b.inner[one].v[one].z = 0.0; return a == make(1) && a != b;",
           "Outer o = make(one); return changed(o) == 9.0 && o.m[0].x == 1.0;",
           "int a[2][3]; for (int i = 0; i < 6; ++i) a[i / 3][i % 3] = i; int row[3] = a[one]; return row[two] == 5;",
           "return find(two * 3) == 32 && find(5 * one) == -1;",
           "int n = 0; for (int i = 0; i < 2 * two; ++i) { switch (i) { case 0: n += 1; default: n += 10; case 3: n += "
           "100; "
           "break; case 2: continue; } n += 1000; } return n == 3321;",
           "int n = 0; do { if (++n < two) continue; n += 10; } while (n < two); return n == 12;",
           "int n = 0; while (bool more = n < two) n += int(more); return n == 2;",
           "vec2 whole; ivec2 e; vec2 f = modf(vec2(1.5, -2.25) * float(one), whole.yx); frexp(vec2(4 * two, one), e);"
           "return f == vec2(0.5, -0.25) && whole == vec2(-2, 1) && e == ivec2(4, 1);",
           "return uint(1.5e9 * float(two)) == 3000000000u;",
       }) {
    EXPECT_TRUE(holds(declarations, body)) << body;
  }
}

// Switches of many cases over the values from kLargeSwitchLow to kLargeSwitchHigh but every fifth, which the compiler
// checks against the range first. `returning` returns from its cases, `breaking` leaves the switch, and `loading` too
// after it reads its value from a buffer of kLargeSwitchChoices counting floats at binding 1; `expected` gives what
// they choose, -5 for the values that are no case. `partly` sets the first component of a vector in each of its
// kLargeSwitchPartlyCases cases from 0, and only its default the second.
constexpr int kLargeSwitchLow = -20;
// This value is itself no case: it is 399 above the low end, and 399 % 5 is 4. The largest case is
// 378, and the range of 400 values has 320 cases.
constexpr int kLargeSwitchHigh = 379;
// Of each five values the last is left out, the first of them being -16.
constexpr int kLargeSwitchStride = 5;
// Also the number of floats that `loading` needs at binding 1, since its indices are taken modulo
// this.
constexpr int kLargeSwitchChoices = 97;
constexpr int kLargeSwitchPartlyCases = 300;

// Writes the functions as GLSL text, together with the block that `loading` reads. Any program
// that calls `loading` therefore needs the buffer of counting floats bound.
std::string large_switches() {
  // The formula that the switches are checked against, as GLSL for the name `value`. For n = -5 it
  // gives 15 * 7 % 97 = 8. It fits only values inside the range: below it the left side of % would
  // be negative, for which GLSL defines no result.
  auto result = [](const std::string& value) {
    return "(" + value + " - " + std::to_string(kLargeSwitchLow) + ") % " + std::to_string(kLargeSwitchStride) +
           " == " + std::to_string(kLargeSwitchStride - 1) + " ? -5 : (" + value + " - " +
           std::to_string(kLargeSwitchLow) + ") * 7 % " + std::to_string(kLargeSwitchChoices);
  };
  std::string returning = "int returning(int n) { switch (n) {";
  std::string breaking = "int breaking(int n) { int r = -5; switch (n) {";
  std::string loading =
      "layout(binding = 1) buffer Choices { float choices[]; };\n"
      "int loading(int n) { int r = -5; switch (n) {";
  for (int value = kLargeSwitchLow; value <= kLargeSwitchHigh; ++value) {
    if ((value - kLargeSwitchLow) % kLargeSwitchStride == kLargeSwitchStride - 1) continue;
    // The same arithmetic as in `result`, but done on the host, so the shader compares constants
    // in the cases with a computed value. Element k of the buffer holds k, hence `loading` must
    // arrive at the same number as the others.
    const std::string chosen = std::to_string((value - kLargeSwitchLow) * 7 % kLargeSwitchChoices);
    returning += " case " + std::to_string(value) + ": return " + chosen + ";";
    breaking += " case " + std::to_string(value) + ": r = " + chosen + "; break;";
    loading += " case " + std::to_string(value) + ": r = int(choices[" + chosen + "]); break;";
  }
  // The vector starts as (-1, 5). A case changes only x, so case 2 gives (6, 5), and the default
  // changes only y, which gives (-1, -5). A component that is not set must keep its start value on
  // either path.
  std::string partly = "vec2 partly(int n) { vec2 v = vec2(-1.0, 5.0); switch (n) {";
  for (int value = 0; value < kLargeSwitchPartlyCases; ++value)
    partly += " case " + std::to_string(value) + ": v.x = " + std::to_string(value * 3) + ".0; break;";
  return returning + " default: return -5; } }\n" + breaking + " } return r; }\n" + loading +
         " } return r; }\nint expected(int n) { return " + result("n") + "; }\n" + partly +
         " default: v.y = -5.0; } return v; }\n";
}

// Each switch chooses among its cases by a value the compiler cannot know.
TEST_F(ShaderLanguageTest, SwitchesChooseTheirCase) {
  // `pick` falls through: 1 gives 1 + 10, 3 gives 100 + 1000, and values without a case give 10.
  // In `nested` the inner `break` leaves only the inner switch and so reaches `return 12`. `none`
  // has a case beyond the signed range and no default, so other values keep the 5.
  const std::string declarations = large_switches() + R"(
    int pick(int n) {
      int r = 0;
      switch (n) { case 1: r += 1; default: r += 10; break; case 3: r += 100; case 4: r += 1000; }
      return r;
    }
    int nested(int a, int b) {
      switch (a) {
        case 1: switch (b) { case 1: return 11; case 2: break; default: return 19; } return 12;
        case 2: switch (b) { default: return 29; } 
      }
      return 0;
    }
    int none(uint u) { int r = 5; switch (u) { case 0u: r = 0; break; case 4000000000u: r = 4; } return r; }
    int after_return(int n) { return n; switch (n) { case 1: return 100; } })";
  const std::string low = std::to_string(kLargeSwitchLow), high = std::to_string(kLargeSwitchHigh);
  bind_counting_floats(GL_SHADER_STORAGE_BUFFER, kLargeSwitchChoices);
  // Multiplying by `one` keeps the bounds and values unknown to the compiler. In the loop with i %
  // two, `continue` belongs to the loop and skips the 10, while `break` leaves only the switch: i
  // = 1 adds 1 + 10 and i = 3 adds 10, which makes 21. The last body tries the neighbours of the
  // range and the extreme integers, where subtracting the low end could wrap around.
  for (const std::string& body : std::initializer_list<std::string>{
           "return pick(one) == 11 && pick(two) == 10 && pick(3 * one) == 1100 && pick(4 * one) == 1000 && "
           "pick(-one) == 10;",
           "return nested(one, one) == 11 && nested(one, two) == 12 && nested(one, 3 * one) == 19 && "
           "nested(two, one) == 29 && nested(3 * one, one) == 0;",
           "return none(uint(one)) == 5 && none(uint(one - 1)) == 0 && none(4000000000u * uint(one)) == 4;",
           "return after_return(two) == 2;",
           "int n = 0; switch (two) { } for (int i = 0; i < 4 * one; ++i) { switch (i % two) { case 0: continue; "
           "default: if (i == 3) break; n += i; } n += 10; } return n == 21;",
           "for (int i = " + low + " * one; i <= " + high +
               " * one; ++i) if (returning(i) != expected(i) || "
               "breaking(i) != expected(i) || loading(i) != expected(i)) return false; return true;",
           "for (int i = -2 * one; i < " + std::to_string(kLargeSwitchPartlyCases + 2) +
               " * one; ++i) if (partly(i) != (i >= 0 && i < " + std::to_string(kLargeSwitchPartlyCases) +
               " ? vec2(float(i * 3), 5.0) : vec2(-1.0, -5.0))) return false; return true;",
           // Each value outside the range, uniform as the values inside were (an array would be per lane).
           "for (int i = 0; i < 6 * one; ++i) { int n = i == 0 ? " + low + " - one : i == 1 ? " + high +
               " + one : i == 2 ? -1000 * one : i == 3 ? 1000 * one : i == 4 ? -2147483647 - one : 2147483647 * one;"
               "if (returning(n) != -5 || breaking(n) != -5 || loading(n) != -5) return false; } return true;",
       }) {
    EXPECT_TRUE(holds(declarations, body)) << body;
  }
}

// A switch of thousands of cases, each of which finds one of its branches dead once the reads of `u` are merged.
TEST_F(ShaderLanguageTest, ASwitchWhoseCasesFindABranchDeadChoosesItsCase) {
  constexpr int kCases = 2'000;
  // `x` is a copy of `u`, so `x > u` is false in every case and only the halving can run. That
  // shows only when both reads of `u` are known to be equal.
  std::string source =
      "uniform float u; uniform int k; out vec4 color;\nvoid main() {\n  float x = u;\n  switch (k) {\n";
  for (int value = 0; value < kCases; ++value)
    source += "    case " + std::to_string(value) + ": if (x > u) x -= cos(x); else x *= 0.5; break;\n";
  // `x` goes to all four components, so a half, 0.5 * 255, is 0x80 in each byte and a quarter is
  // 0x40. The tolerance of 1 allows for either way of rounding.
  const GLuint program = use_fragment_shader(source + "  }\n  color = vec4(x);\n}\n");
  glUniform1f(glGetUniformLocation(program, "u"), 0.5f);
  constexpr uint32_t kHalved = 0x40404040, kKept = 0x80808080;
  // The first, a middle and the last case, then the values just outside on both sides. The switch
  // has no default, so those two leave `x` at 0.5.
  for (auto [chosen, expected] :
       {std::pair{0, kHalved}, {kCases / 2, kHalved}, {kCases - 1, kHalved}, {kCases, kKept}, {-1, kKept}}) {
    glUniform1i(glGetUniformLocation(program, "k"), chosen);
    EXPECT_THAT(render(cover), Each(IsColorNear(expected, 1))) << chosen;
  }
}

TEST_F(ShaderLanguageTest, BlocksAreReadByTheirLayout) {
  // In std140 each array element and each matrix row or column starts at a multiple of four
  // floats, so a[1] is float 4. `rows` is stored as three rows at 8, 12 and 16, which makes its
  // second column (9, 13, 17). `columns` starts at 20 and `s` at 28, so s[1].v is (32, 33), and
  // its bool is true because the bits of 34.0 are not zero.
  const std::string members = "{ float a[2]; layout(row_major) mat2x3 rows; mediump mat2 columns; S s[2]; ";
  const std::string type = "struct S { vec2 v; bool b; };";
  bind_counting_floats(GL_UNIFORM_BUFFER, 36);
  EXPECT_TRUE(holds(type + "layout(std140, binding = 1) uniform U" + members + "} u;",
                    "return u.a[one] == 4.0 && u.rows == mat2x3(8, 12, 16, 9, 13, 17) && u.rows[one][two] == 17.0 &&"
                    "u.columns[one] == vec2(24, 25) && u.s[one] == S(vec2(32, 33), true);"));

  // In std430 the same members are packed: `a` takes floats 0 and 1, `rows` 2 to 7, `columns` 8 to
  // 11, and the structs start at 12 and 16. The vec3 array is aligned to four floats and starts at
  // 20, so the 32 floats leave room for exactly three elements.
  const std::string storage = type + "layout(std430, binding = 1) buffer B" + members + "vec3 rest[]; };";
  bind_counting_floats(GL_SHADER_STORAGE_BUFFER, 32);
  EXPECT_TRUE(holds(storage,
                    "return a[one] == 1.0 && rows[one] == vec3(3, 5, 7) && columns == mat2(8, 9, 10, 11) &&"
                    "s[one].v.y == 17.0 && rest.length() == 3 && rest[two].zx == vec2(30, 28);"));
}

TEST_F(ShaderLanguageTest, LargeArraysAreCopiedBetweenLayoutsAndPrecisions) {
  // An std140 array of floats uses four floats per element, so table[i][j] holds 4 * (300 * i +
  // j), up to 4 * 599 = 2396. The struct in the shader has no such gaps, so the assignment has to
  // convert. Only row 0 passes through the mediump parameter, and its multiples of 4 up to 1196
  // are exact even with 16 bits. `s` must not see the change that is made to `t`.
  bind_counting_floats(GL_UNIFORM_BUFFER, 4 * 600);
  EXPECT_TRUE(holds(R"(
    layout(std140, binding = 1) uniform U { float table[2][300]; };
    struct S { int n; float a[2][300]; };
    float[300] changed(inout mediump float a[300]) { a[one] = -a[299]; return a; })",
                    R"(
    S s, t; s.n = two; s.a = table; t = s;
    float row[300] = changed(t.a[one - 1]);
    return t.n == 2 && s.a[0][one] == 4.0 && t.a[0][one] == -1196.0 && t.a[one][299] == 2396.0 && row[two] == 8.0;)"));
}

TEST_F(ShaderLanguageTest, AStoreTouchesOnlyWhatItNames) {
  const GLuint buffer = bind_counting_floats(GL_SHADER_STORAGE_BUFFER, 12);
  // As the matrix is stored by rows, its second column is floats 1 and 3, and the store has to
  // step over float 2. `after` shares the last four bytes of the vec3's sixteen and must stay 7.
  // The swizzled store writes w and x, at 11 and 8, and leaves 9 as it was.
  EXPECT_TRUE(
      holds("layout(std430, binding = 1) buffer B { layout(row_major) mat2 m; vec3 v; float after; mediump vec4 w; };",
            "m[one] = vec2(20, 21); v = vec3(22); w.wx = vec2(23, 24); w[two] += 0.5; return true;"));
  // `holds` made and bound a storage buffer of its own, so this one has to be bound again before
  // it is read.
  glBindBuffer(GL_SHADER_STORAGE_BUFFER, buffer);
  EXPECT_THAT(read_buffer<float>(GL_SHADER_STORAGE_BUFFER, 12),
              ElementsAre(0, 20, 2, 21, 22, 22, 22, 7, 24, 9, 10.5, 23));
}

// Brings its own version line, because the #extension has to follow it and precede the precision
// statements. It only draws and does not clear, so that several calls can build on each other.
void draw_with(const std::string& extension, const std::string& source) {
  use_program({kCoveringVertexShader,
               {GL_FRAGMENT_SHADER, "#version 320 es\n#extension " + extension +
                                        " : require\nprecision highp float; precision highp int;" + source}});
  glDrawArrays(GL_TRIANGLES, 0, 3);
}

TEST_F(ShaderLanguageTest, PixelLocalStorageCarriesEveryFormatFromDrawToDraw) {
  // The formats hold these values exactly, normalized ones being only 0 or 1, because the last
  // shader compares with ==.
  const std::pair<std::string, std::string> kMembers[] = {
      {"layout(r32ui) uint", "0xdeadbeefu"},
      {"layout(r32f) float", "-1.25e9"},
      {"layout(rg16ui) uvec2", "uvec2(65535, 2)"},
      {"layout(rg16i) ivec2", "ivec2(-32768, 3)"},
      {"layout(rg16f) vec2", "vec2(-0.5, 1024)"},
      {"layout(rg16) vec2", "vec2(1, 0)"},
      {"layout(rgba8ui) uvec4", "uvec4(255, 1, 2, 3)"},
      {"layout(rgba8i) ivec4", "ivec4(-128, 127, -1, 3)"},
      {"layout(rgba8) vec4", "vec4(1, 0, 0, 1)"},
      {"layout(rgb10_a2ui) uvec4", "uvec4(1023, 1, 2, 3)"},
      {"layout(rgb10_a2) vec4", "vec4(0, 1, 0, 1)"},
      {"layout(r11f_g11f_b10f) vec3", "vec3(0.5, 2, 96)"},
  };
  const std::string extension = "GL_EXT_shader_pixel_local_storage";
  for (const auto& [member, value] : kMembers) {
    const std::string block = " Storage { layout(r32ui) uint count; " + member + " m; } s;";
    // The three draws must run in this order and with the storage enabled throughout, as its
    // contents last only that long. The first sets the count to 4, the second raises it to 5
    // without naming `m`, which has to survive, and the third turns both comparisons into a color.
    const auto draws = [&] {
      glEnable(GL_SHADER_PIXEL_LOCAL_STORAGE_EXT);
      draw_with(extension, "__pixel_local_outEXT" + block + "void main() { s.count = 4u; s.m = " + value + "; }");
      draw_with(extension, "__pixel_localEXT" + block + "void main() { s.count++; }");
      draw_with(extension, "__pixel_local_inEXT" + block + "out vec4 color;" +
                               "void main() { color = vec4(s.count == 5u, s.m == " + value + ", 1, 1); }");
      glDisable(GL_SHADER_PIXEL_LOCAL_STORAGE_EXT);
    };
    EXPECT_THAT(render(draws), Each(kWhite)) << member;
  }
}

TEST_F(ShaderLanguageTest, AnInoutOutputStartsAsTheColorUnderIt) {
  // Red is the color under the draw. The shader exchanges red and blue, so the result is blue only
  // if the output started with the cleared color.
  glClearColor(1, 0, 0, 1);
  const auto draw = [] {
    draw_with("GL_OXU_shader_framebuffer_fetch_v2", "inout vec4 color; void main() { color.rb = color.br; }");
  };
  EXPECT_THAT(render(draw), Each(kBlue));
}

TEST_F(ShaderLanguageTest, AShaderReadsTheDepthAndStencilUnderIt) {
  // Both values differ from the defaults of 1 and 0, so a shader that got those would not give
  // white. Depth is compared with a tolerance because the buffer may round it; the stencil value
  // is an integer and must match exactly.
  glClearDepthf(0.25f);
  glClearStencil(77);
  const auto draw = [] {
    draw_with("GL_OXU_shader_framebuffer_fetch_depth_stencil",
              "out vec4 color; void main() { color = vec4(abs(gl_LastFragDepthOXU - 0.25) < 1e-3, "
              "gl_LastFragStencilOXU == 77, 1, 1); }");
  };
  EXPECT_THAT(render(draw), Each(kWhite));
}

}  // namespace
}  // namespace quor::test
