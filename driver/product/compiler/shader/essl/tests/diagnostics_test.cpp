/*
 * Compiles small shaders and compares their diagnostics with the expected text. Most tests hand a
 * table of cases to expect(), which adds the version line and, where needed, a main, then checks
 * both the first error and whether a unit came out. Tests that need several strings, a chosen GPU,
 * their own allocator or the whole log build a CheckedShader directly. Many refused cases stand
 * beside accepted ones, so a rule that grows too strict fails as well as one that grows too lax.
 * Cases run in order in one process, which lets some look for state left by earlier compiles.
 */
#include <gmock/gmock.h>

#include "compiler/shader/essl/tests/checked_shader.h"

namespace quor::essl {
namespace {

using enum ShaderKind;
using testing::HasSubstr;

// The text of a case starts on line 2, and is followed by an empty main unless it has its own.
struct Case {
  ShaderKind stage;
  // Also decides the form of the version line: 100 is written bare, while the others get the
  // suffix "es".
  int version;
  std::string text;
  std::string message;  // The first error; none for a shader that is accepted.
};

// Checks each case twice over: the first error must equal the message in full, position included,
// and a unit must exist exactly when the message is empty. Warnings do not count, since
// first_error() passes over them.
void expect(std::initializer_list<Case> cases) {
  for (const Case& test : cases) {
    std::string source =
        "#version " + std::to_string(test.version) + (test.version == 100 ? "\n" : " es\n") + test.text;
    // Any "main" in the text counts, even in a comment: the case "// no main" relies on this to
    // get no main at all. The line break in front ends a directive or a line comment that closes
    // the text, which would otherwise swallow the added function.
    if (test.text.find("main") == std::string::npos) source += "\nvoid main() {}\n";
    CheckedShader shader(test.stage, source);
    // The source is cut to 200 characters in the failure output because some cases are generated
    // and run to thousands.
    EXPECT_EQ(shader.first_error(), test.message) << source.substr(0, 200);
    EXPECT_EQ(shader.unit() != nullptr, test.message.empty()) << source.substr(0, 200);
  }
}

std::string in_main(const std::string& statements) { return "void main() { " + statements + " }"; }

// S0 to S{count - 1}, each structure holding the one before.
std::string nested_structures(int count) {
  std::string text = "struct S0 { float v; };";
  for (int index = 1; index < count; ++index)
    text += " struct S" + std::to_string(index) + " { S" + std::to_string(index - 1) + " s; };";
  return text;
}

// D0 to D{count - 1}, each expanding to the one before, and D0 to the last: a use of the last comes back to its own
// name, which stays hidden and so a plain name.
std::string macro_ring(int count) {
  std::string text = "#define D0 D" + std::to_string(count - 1) + "\n";
  for (int index = 1; index < count; ++index)
    text += "#define D" + std::to_string(index) + " D" + std::to_string(index - 1) + "\n";
  return text;
}

// The order of the last cases matters: one tries to undefine a macro of version 310, and those
// after it check that 310 still has it and that 300 does not. In the case with F and G, F(1) gives
// 1 + 1 = 2 and F(2) gives 2 + 2 = 4, so y has 4 - 3 = 1 element; a wrong expansion that gave 3 or
// less would make the size illegal. There, "#define x x" must also leave x a plain name.
TEST(Diagnostics, Preprocessor) {
  expect({
      {Vertex, 100, "#error stop here", "0:2: P0002: #error: stop here"},
      {Vertex, 100, "#if 0\n#error unseen\n#elif defined(GL_ES) && __VERSION__ == 100\n#else\n#error\n#endif", ""},
      {Vertex, 100, "\n#version 100", "0:3: P0005: #version must be the first directive/statement in a program"},
      {Vertex, 300, "#extension all : require",
       "0:2: P0003: Required extensions need to be listed explicitly, 'all' is not allowed"},
      {Vertex, 300, "#extension GL_no_such : require", "0:2: P0003: Extension 'GL_no_such' not supported"},
      {Vertex, 300, "#line x", "0:2: P0006: Wrong #line parameters"},
      {Vertex, 300, "#define A 1\n#define A 2", "0:3: P0001: Macro 'A' redefined"},
      {Vertex, 300, "#define GL_A 1", "0:2: P0001: Macro name 'GL_A' reserved"},
      {Vertex, 300, "#define F(a, b) a\nint x = F(1);", "0:3: P0001: Unexpected end of macro invocation"},
      {Vertex, 300, "#if 1 / 0\n#endif", "0:2: P0001: Error parsing constant expression"},
      {Vertex, 300, "#if UNKNOWN\n#endif",
       "0:2: P0008: Error parsing constant expression, unknown identifier 'UNKNOWN'"},
      {Vertex, 300, "#if 1 || UNKNOWN\n#endif", ""},
      {Vertex, 300, "#if 1\n#else\n#else\n#endif", "0:4: P0001: Illegal use of else"},
      {Vertex, 300, "#endif", "0:2: P0001: #endif directive found outside if-section"},
      {Vertex, 300, "#nonsense", "0:2: P0001: Unknown preprocessing directive 'nonsense'"},
      {Vertex, 300, "#define x x\n#define F(a) (a + G(a))\n#define G(a) a\nconst int x = F(F(1));\nint y[x - 3];", ""},
      {Vertex, 300, macro_ring(300) + "int D299;\nint y = D150;", "0:303: L0002: Undeclared variable 'D150'"},
      // Each compile starts from the predefined macros of its own version, whatever the compiles before it undefined.
      {Vertex, 310, "#undef GL_OXU_jump", "0:2: P0001: Macro name 'GL_OXU_jump' reserved"},
      {Vertex, 310, "#ifndef GL_OXU_jump\n#error undefined by another shader\n#endif", ""},
      {Vertex, 300, "#ifdef GL_OXU_jump\n#error defined before 310\n#endif", ""},
      {Vertex, 300, "#if __VERSION__ != 300\n#error wrong version\n#endif", ""},
      {Vertex, 310, "#if __VERSION__ != 310 || !defined(GL_OXU_jump)\n#error wrong version\n#endif", ""},
  });
}

// Each compile starts from the predefined macros of its own GPU, whatever the compiles before it were.
TEST(Diagnostics, PredefinedMacrosFollowTheGpu) {
  // Asks for the defaults first, because the test needs the real number behind the `gpu_id` of 0
  // to work out the expected macro value.
  cmpbe_options defaults;
  _essl_init_compiler_options(&defaults, 0, nullptr);
  constexpr uint32_t kRevisionFieldBits = 16;
  // The first GPU comes again at the end, so that macros kept from the compile for the second one
  // would show.
  for (const uint32_t gpu_id : {defaults.gpu_id, defaults.gpu_id + 1, defaults.gpu_id}) {
    // The expected value is the low 16 bits of the id, as the mask is 65536 - 1 = 65535.
    const std::string minor = std::to_string(gpu_id & ((1u << kRevisionFieldBits) - 1));
    // The shader does the comparison itself: its #error line is reached only when the macro
    // differs from the expected number, so an empty first error means that they agree.
    CheckedShader shader(Vertex,
                         {"#version 300 es\n#if __OXU_QUOR_HW_REV_MINOR__ != " + minor +
                          "\n#error wrong revision\n#endif\nvoid main() {}\n"},
                         {}, gpu_id);
    EXPECT_EQ(shader.first_error(), "") << gpu_id;
  }
}

// A letter beyond ASCII is reported by its first byte, 0xC3 or 195, yet the same bytes pass inside
// comments and skipped groups. In the case on number bases, 0x75BCD14 is 123456788 and 0x3B9AC9FF
// is 999999999, so a is 1 + 1 + 1 = 3. The array sizes a - 2 and 4 - a are then both 1, and no
// other value of a keeps both above zero. The two long literals stand on either side of the
// largest 32-bit value.
TEST(Diagnostics, Lexer) {
  expect({
      {Vertex, 100, "int a$;", "0:2: L0001: Unknown character '$'(36)"},
      // Letters beyond ASCII lie outside the character set of every version, in names too.
      {Vertex, 100, "uniform float f\xC3\xB6\xC3\xB6;", "0:2: L0001: Unknown character '\xC3'(195)"},
      {Fragment, 300, "uniform float \xC3\xB6;", "0:2: L0001: Unknown character '\xC3'(195)"},
      {Fragment, 300, "// f\xC3\xB6\n/* \xC3\xB6 */\n#if 0\nfloat f\xC3\xB6;\n#endif", ""},
      {Vertex, 100, "void main() {} /* open", "0:2: L0001: Unterminated comment"},
      {Vertex, 100, "int switch;", "0:2: L0003: Keyword 'switch' is reserved"},
      {Vertex, 100, "int uvec2, layout;", ""},
      {Vertex, 300, "attribute vec4 a;", "0:2: L0003: Keyword 'attribute' is reserved"},
      {Vertex, 300, "uint a = 4294967295u;", ""},
      // Both sizes are positive only where the decimal literals read as the hexadecimal and octal ones do.
      {Vertex, 300,
       "const int a = 123456789 - 0x75BCD14 + 1000000000 - 0x3B9AC9FF + int(7u - 06u + 0u);\n"
       "int above[a - 2]; int below[4 - a];",
       ""},
      {Vertex, 300, "uint a = 4294967296u;", "0:2: L0005: Integer literal '4294967296u' is too long"},
      {Vertex, 300, "int gl_mine;", "0:2: L0006: Illegal identifier name 'gl_mine'"},
  });
}

TEST(Diagnostics, LinesFollowDirectivesAndSplices) {
  const std::string undeclared = ": L0002: Undeclared variable 'b'";
  expect({
      {Vertex, 300, "#line 40\nint a = b;", "0:40" + undeclared},
      {Vertex, 300, "#line 40 7\n\nint a = b;", "7:41" + undeclared},
      {Vertex, 300, "/* one\ntwo */\r\nint a =\nb;", "0:5" + undeclared},
      {Vertex, 300, "in\\\nt a \\\n= 1;\nint c = b;", "0:5" + undeclared},
      {Vertex, 300, "#define A \\\n 1\n#if __LINE__ != 4\n#error\n#endif", ""},
  });
  // Three strings without a version line. The empty one in the middle still takes number 1, so the
  // last is string 2, and its lines start again from 1: the use of b is on 2:2.
  CheckedShader shader(Vertex, {"int a;\n\n", "", "int c;\nint d = b;\n"}, {});
  EXPECT_EQ(shader.first_error(), "2:2" + undeclared);
}

TEST(Diagnostics, Expressions) {
  expect({
      {Vertex, 300, in_main("float f = 1;"), "0:2: S0001: Type mismatch, cannot convert from 'int' to 'float'"},
      {Vertex, 300, in_main("1.0 % 2.0;"), "0:2: S0004: Remainder operands must be of signed/unsigned integer types."},
      {Vertex, 300, in_main("1 & 2u;"), "0:2: S0001: Bitwise operations operands signs must match."},
      {Vertex, 300, in_main("ivec2(1) << ivec3(1);"),
       "0:2: S0001: Shift operation operands cannot be vectors of different sizes."},
      {Vertex, 300, in_main("vec2 v; v.z;"), "0:2: S0026: Swizzle field selector out of range"},
      {Vertex, 300, in_main("vec2 v; v.xx = v;"), "0:2: S0037: L-value swizzle contains duplicate components."},
      {Vertex, 300, in_main("int a[2]; a[2];"), "0:2: S0020: Array subscript too big"},
      {Vertex, 300, in_main("vec2(1, 2, 3);"), "0:2: S0008: Argument unused in constructor"},
      {Vertex, 300, in_main("sin(1);"), "0:2: S0001: No matching overload for function 'sin' found"},
      {Vertex, 300, in_main("dFdx(1.0);"), "0:2: L0002: No matching function for call to 'dFdx'"},
      {Vertex, 300, "uniform sampler2D s;" + in_main("texture2D(s, vec2(0));"),
       "0:2: L0002: No matching function for call to 'texture2D'"},
      {Vertex, 100, "uniform sampler2D s;" + in_main("texture(s, vec2(0));"),
       "0:2: L0002: No matching function for call to 'texture'"},
      {Vertex, 100, "uniform sampler2D s;" + in_main("texture2D(s, vec2(0)); sin(1.0);"), ""},
      {Vertex, 300, "uniform int u;" + in_main("u++;"), "0:2: S0027: Cannot modify a uniform variable"},
      {Vertex, 300, "uniform sampler2D s[2]; uniform int i;" + in_main("texture(s[i], vec2(0));"),
       "0:2: S0015: Arrays of samplers may only be indexed by a constant integral expression."},
      {Vertex, 320, "uniform sampler2D s[2]; uniform int i;" + in_main("texture(s[i], vec2(0));"), ""},
      {Vertex, 300, "struct S { int length; };" + in_main("S s; int a[2]; s.length = a.length();"), ""},
      {Vertex, 300, "uniform float u; const float a[2] = float[2](1.0, u);",
       "0:2: S0013: Initializer for const variable 'a' must be a constant expression."},
  });
}

// A compute shader reaches any element of its inputs and outputs; the other stages only those of their inputs, as they
// write their outputs once, when they end.
TEST(Diagnostics, ExplicitAttributeAccess) {
  const std::string fragment =
      "#extension GL_OXU_explicit_attribute_access : require\n"
      "precision highp float; layout(location = 0) in vec4 v; layout(location = 0) out vec4 c;";
  // Builds the whole expected line. Only the function name varies, because in every refused case
  // it is the first argument that is wrong.
  auto refusal = [](const std::string& function) {
    return "0:3: L0001: Parameter 1 in function '" + function +
           "' must be a user defined variable or array element qualified with 'in'.";
  };
  expect({
      {Fragment, 310, fragment + in_main("c = loadExplicitOXU(v, 1u); storeExplicitOXU(v, 0u, c);"), ""},
      {Fragment, 310, fragment + in_main("c = v; storeExplicitOXU(c, 0u, v);"), refusal("storeExplicitOXU")},
      {Fragment, 310, fragment + in_main("c = loadExplicitOXU(c, 1u);"), refusal("loadExplicitOXU")},
      {Vertex, 310,
       "#extension GL_OXU_explicit_attribute_access : require\n"
       "layout(location = 0) in vec4 a; out vec4 o;" +
           in_main("o = loadExplicitOXU(o, 1u) + a; gl_Position = a;"),
       refusal("loadExplicitOXU")},
      {Compute, 310,
       "#extension GL_OXU_explicit_attribute_access : require\n"
       "layout(local_size_x = 1) in; layout(location = 0) in vec4 a; layout(location = 1) out vec4 o;" +
           in_main("storeExplicitOXU(o, 1u, loadExplicitOXU(o, 2u) + loadExplicitOXU(a, 0u));"),
       ""},
  });
}

// Errors about the shader as a whole, such as a missing main or recursion, are reported at 0:1 and
// not where a function stands. Recursion is tried through a prototype, directly and through main
// itself. The accepted case, where f is called twice from g and once from main, shows that
// reaching a function by several paths is not taken for a cycle.
TEST(Diagnostics, StatementsAndFunctions) {
  expect({
      {Vertex, 100, in_main("if (1) ;"), "0:2: S0003: if() condition must be of boolean type."},
      {Vertex, 100, in_main("break;"), "0:2: L0001: break statement not within loop or switch"},
      {Vertex, 100, in_main("discard;"), "0:2: L0001: 'discard' can only be used in fragment shaders."},
      {Vertex, 300, in_main("switch (1) { case 1: case 1: break; }"), "0:2: L0001: Duplicate case label"},
      {Vertex, 100, "// no main", "0:1: L0009: Missing main() function for shader"},
      {Vertex, 100, "void f(); void g() { f(); } void f() { g(); }" + in_main("f();"),
       "0:1: S0053: Shader contains static recursion"},
      {Vertex, 100, "void f() { f(); }" + in_main("f();"), "0:1: S0053: Shader contains static recursion"},
      {Vertex, 100, "void f(); void main() { f(); } void f() { main(); }",
       "0:1: S0053: Shader contains static recursion"},
      {Vertex, 100, "void f() {} void g() { f(); f(); }" + in_main("g(); f();"), ""},
      {Vertex, 100, "void f() {}\nvoid f() {}", "0:3: S0023: Function 'f' redefined"},
      {Vertex, 300, "float sin(int a) { return 0.0; }", "0:2: S0054: Overloading built-in function 'sin' not allowed"},
      // The overloads of a built-in function that a call is checked against are made as it reaches them, and a
      // prototype is checked against all of them, also behind those that a call has reached.
      {Fragment, 300,
       "precision mediump float; uniform samplerCube c; uniform sampler2D s; out vec4 o;" +
           in_main("o = texture(s, vec2(0)) + texture(c, vec3(0)) + texture(s, vec2(0), 0.5);"),
       ""},
      {Vertex, 300, in_main("float x = sin(1);"), "0:2: S0001: No matching overload for function 'sin' found"},
      {Vertex, 100, "float f() { return sin(1.0); } vec2 sin(vec2 a) { return a; }",
       "0:2: S0023: Function 'sin' redefined"},
      {Vertex, 300, "const int f() { return 1; }", "0:2: S0042: Const qualifier used on return type"},
      {Vertex, 300, "void f(out sampler2D s) {}", "0:2: L0001: Samplers cannot have out or inout parameter qualifier."},
      {TessControl, 320, "layout(vertices = 3) out;" + in_main("if (true) barrier();"),
       "0:2: S0001: barrier() call within control flow"},
  });
}

TEST(Diagnostics, Declarations) {
  expect({
      {Fragment, 100, "float f;", "0:2: S0032: no default precision defined for variable 'f'"},
      {Fragment, 300, "in int i;",
       "0:2: S0056: Integer fragment input variable 'i' must be qualified with 'flat' qualifier."},
      {Vertex, 300, "out uint u;",
       "0:2: S0056: Integer vertex output variable 'u' must be qualified with 'flat' qualifier."},
      {Vertex, 300, "out highp ivec2 v[2];",
       "0:2: S0056: Integer vertex output variable 'v' must be qualified with 'flat' qualifier."},
      {Vertex, 300, "struct S { int i; }; out S s;",
       "0:2: L0001: Integer member 'i' of struct variable 's' must be qualified with 'flat' qualifier"},
      {Vertex, 300, "flat out uint u; struct S { int i; }; flat out S s;", ""},
      {Vertex, 310, "out uint u;", ""},
      {Vertex, 300, "centroid out highp uvec4 u;",
       "0:2: S0056: Integer vertex output variable 'u' must be qualified with 'flat' qualifier."},
      {Vertex, 300, "smooth out int i;",
       "0:2: S0056: Integer vertex output variable 'i' must be qualified with 'flat' qualifier."},
      {Vertex, 320, "struct S { int i; }; out S s; out ivec2 v[2];", ""},
      {Fragment, 300, "out highp ivec4 o;", ""},
      {Vertex, 300, "out bool b;", "0:2: S0048: Illegal type for vertex output variable 'b'"},
      {Vertex, 300, "struct S { int a; int a; };", "0:2: S0024: Duplicate struct member 'a'"},
      {Vertex, 300, "int a[0];", "0:2: S0017: Array size must be greater than zero."},
      {Vertex, 300, "int a[2][2];", "0:2: L0001: Arrays of arrays are prohibited."},
      {Vertex, 300, nested_structures(127), ""},
      {Vertex, 300, nested_structures(128), "0:2: L0001: Nesting is too deep (allowed 128 levels)"},
      {Vertex, 310, "int a[2][2];", ""},
      {Vertex, 300, "sampler2D s;", "0:2: P0001: Sampler variable 's' declared without uniform qualifier"},
      {Vertex, 310, "uniform highp image2D i;", "0:2: S0001: Image must specify a format layout qualifier."},
      {Fragment, 310, "layout(early_fragment_tests) in;" + in_main("gl_FragDepth = 0.0;"),
       "0:1: S0001: gl_FragDepth used in the same shader as early_fragment_tests layout qualifier"},
      {Fragment, 300, "layout(location = 1) out lowp vec4 a;\nlayout(location = 1) out lowp vec4 b;",
       "0:3: S0059: Invalid layout qualifier ('location = 1') for variable 'b'. Same location value was used earlier"},
  });
}

// A message whose text names no variable still ends its line, and with nothing after its text.
TEST(Diagnostics, AnAttributeOutsideAVertexShaderIsRefusedOnALineOfItsOwn) {
  CheckedShader shader(Fragment, "#version 100\nattribute mediump float a;\nvoid main() {}\n");
  // Compares the whole log and not first_error(), which would drop the line break and hide any
  // text after the first line.
  EXPECT_EQ(shader.log(), "0:2: S0044: Attribute qualifier only allowed in vertex shaders\n");
}

TEST(Diagnostics, Qualifiers) {
  // Two counters on one binding, at offsets 0 and 4, so that their four bytes each do not overlap
  // and the comparison of a with b is the only error.
  const std::string counters =
      "layout(binding = 0) uniform atomic_uint a; layout(binding = 0, offset = 4) uniform atomic_uint b;";
  expect({
      {Vertex, 300, "void f(centroid in float x) {}",
       "0:2: L0001: Qualifier 'centroid' not allowed in parameter declaration"},
      {Vertex, 300, "void f(invariant in float x) {}",
       "0:2: L0001: Qualifier 'invariant' not allowed in parameter declaration"},
      {Vertex, 100, "void f(varying float x) {}", "0:2: S0045: Varying qualifier used on function parameter"},
      {Vertex, 300, "void f(const in float x, out float y) { y = x; }", ""},
      {Vertex, 300, in_main("uniform float u;"), "0:2: S0046: Uniform variable declared inside a function"},
      {Vertex, 300, in_main("out float u;"), "0:2: S0047: Output variable declared inside a function"},
      {Vertex, 300, "flat smooth out float x;", "0:2: L0001: Interpolation qualifier specified twice"},
      {Vertex, 300, "centroid centroid out float x;", "0:2: L0001: Storage qualifier specified twice"},
      {Vertex, 300, "out float f() { return 1.0; }", "0:2: S0042: Output qualifier used on return type"},
      {Vertex, 300, "flat float f() { return 1.0; }", "0:2: S0042: Interpolation qualifier used on return type"},
      {Vertex, 310, "void f(out atomic_uint c) {}",
       "0:2: L0001: Type atomic_uint cannot have out or inout parameter qualifier."},
      {Vertex, 300, "invariant x;", "0:2: S0034: Non-variable 'x' declared invariant"},
      {Vertex, 320, "in gl_PerVertex { vec4 gl_Position; };", "0:2: L0006: Illegal identifier name 'gl_PerVertex'"},
      {Geometry, 320, "layout(points) in; layout(points, max_vertices = 1) out; in gl_PerVertex { vec4 gl_Position; };",
       "0:2: L0006: Illegal interface block type for redeclaration of 'gl_PerVertex'"},
      {TessEvaluation, 320, "layout(isolines) in; in gl_PerVertex { vec4 gl_Position; };",
       "0:2: L0006: Illegal interface block type for redeclaration of 'gl_PerVertex'"},
      {Geometry, 320,
       "layout(points) in; layout(points, max_vertices = 1) out; in gl_PerVertex { vec4 gl_Position; } gl_in[];", ""},
      {Fragment, 320, "in gl_PerVertex { vec4 gl_Position; };", "0:2: L0006: Illegal identifier name 'gl_PerVertex'"},
      {Vertex, 310, "uniform B { float x; } b[2]; uniform int i;" + in_main("b[i];"),
       "0:2: S0015: Arrays of uniform blocks may only be indexed by a constant integral expression."},
      {Vertex, 310, counters + in_main("a == b;"), "0:2: S0004: Cannot compare atomic_uint variables"},
      {Vertex, 300, "uniform sampler2D s, t; uniform bool c;" + in_main("c ? s : t;"),
       "0:2: S0027: Sampler can't be an l-value."},
      {Vertex, 300, in_main("1u << 1.0;"), "0:2: S0004: Shift operands must be of signed/unsigned integer types."},
      {Vertex, 300, "int i; uint u;" + in_main("i % u;"), "0:2: S0001: Remainder operands signs must match."},
      {Vertex, 310, "image2D i;", "0:2: P0001: Image variable 'i' declared without uniform qualifier"},
      {Vertex, 300, "#extension all : enable",
       "0:2: P0003: Enabled extensions need to be listed explicitly, 'all' is not allowed"},
  });
  // The letter m in front of 1024 more makes a name of 1025 characters, one over the limit. Only a
  // part of the log is compared, since the message goes on after the closing bracket.
  EXPECT_THAT(
      CheckedShader(Vertex, "#version 300 es\n#define m" + std::string(1024, 'm') + " 1\n").log(),
      HasSubstr("P0009: Macro name 'm" + std::string(1024, 'm') + "' is too long (1025 characters, allowed 1024) "));
}

// A struct member may carry a precision and, for an opaque member, its binding or image format; interpolation,
// invariance and storage come from the variable that holds the struct. The struct itself takes no precision.
TEST(Diagnostics, StructMembersTakeOnlyPrecision) {
  // Each text is a single line, so both shared messages can carry the position 0:2.
  const std::string only_precision = "0:2: L0001: Only precision qualifiers are allowed on struct members";
  const std::string no_struct_precision = "0:2: S0028: Structure can't have a precision qualifier";
  // The precision on a struct is tried in three places: on its definition, on a variable of it and
  // on an array of it. The last case shows the accepted way, with invariant and flat on the
  // variable that holds the struct.
  expect({
      {Vertex, 100, "struct S { invariant float a; };", only_precision},
      {Vertex, 300, "struct S { invariant float a; };", only_precision},
      {Fragment, 300, "struct S { flat mediump float a; };", only_precision},
      {Vertex, 310, "struct S { smooth float a; };", only_precision},
      {Vertex, 320, "struct S { precise float a; };", only_precision},
      {Vertex, 320, "struct S { noperspective float a; };", "0:2: L0003: Keyword 'noperspective' is reserved"},
      {Vertex, 300, "struct S { in float a; };", "0:2: L0001: Unexpected storage qualifier for struct member"},
      {Vertex, 300, "struct S { out float a; };", "0:2: L0001: Unexpected storage qualifier for struct member"},
      {Vertex, 300, "struct S { uniform float a; };", "0:2: L0001: Unexpected storage qualifier for struct member"},
      {Vertex, 300, "struct S { centroid float a; };",
       "0:2: L0001: 'centroid' qualifier can be used only with 'in' and 'out' qualifiers"},
      {Fragment, 300, "struct S { lowp float a; highp int b; mediump sampler2D s; };", ""},
      {Vertex, 100, "lowp struct S { float a; };", no_struct_precision},
      {Vertex, 300, "struct S { float a; }; mediump S s;", no_struct_precision},
      {Vertex, 310, "struct S { float a; }; uniform highp S s[2];", no_struct_precision},
      {Vertex, 300, "struct S { float a; }; invariant flat out S s;", ""},
  });
}

TEST(Diagnostics, ExtensionUsesAreNoticedWhenAsked) {
  CheckedShader shader(Fragment,
                       "#version 310 es\n#extension GL_EXT_shader_io_blocks : warn\n"
                       "in B { mediump float x; } b;\nvoid main() {}\n");
  EXPECT_TRUE(shader.unit());
  EXPECT_THAT(
      shader.log(),
      HasSubstr("0:3: Warning: Extension 'GL_OES_shader_io_blocks' or 'GL_EXT_shader_io_blocks' used, 'in' interface "
                "block declared\n"));
}

TEST(Diagnostics, WarningsDoNotRefuse) {
  CheckedShader shader(Vertex, "void main() {}");
  EXPECT_TRUE(shader.unit());
  EXPECT_EQ(shader.log(), "0:1: Warning: Vertex shader where gl_Position isn't written\n");
}

// Pairs a value at a limit with the next one above it. 8192 elements of four bytes fill 32768
// bytes of shared memory, and one more is too many. The value 65540 is 65536 + 4: cut to 16 bits
// it would read as 4 and pass, so the check must see the full number. An array s[2][3] takes six
// units: from binding 90 it ends at 95, the last one allowed, and from 91 it would need 96.
TEST(Limits, HoldOnBothSides) {
  const std::string compute = "layout(local_size_x = 1) in; ";
  const std::string geometry = "layout(points) in; layout(points) out; ";
  const std::string too_many_vertices =
      "0:2: L0001: Value of 'max_vertices' layout qualifier not allowed to exceed gl_MaxGeometryOutputVertices";
  // Exactly at the limit, so the table accepts it as a name; the check after the table puts one
  // more n in front and expects a refusal.
  const std::string longest_name(1024, 'n');
  expect({
      {Compute, 310, compute + "shared uint s[8192];" + in_main("s[0] = 1u;"), ""},
      {Compute, 310, compute + "shared uint s[8193];" + in_main("s[0] = 1u;"),
       "0:2: L0001: Too many shared variables declared"},
      {Compute, 310, "layout(local_size_x = 128) in;", ""},
      {Compute, 310, "layout(local_size_x = 129) in;",
       "0:2: S0059: 'local_size_x' qualifier value (129) exceeds the maximum supported size (128)."},
      {Geometry, 320, geometry + "layout(max_vertices = 256) out;", ""},
      {Geometry, 320, geometry + "layout(max_vertices = 257) out;", too_many_vertices},
      {Geometry, 320, geometry + "layout(max_vertices = 65540) out;", too_many_vertices},
      {Geometry, 320, geometry + "layout(max_vertices = 1) out; layout(invocations = 65540) in;",
       "0:2: S0060: 'invocations' qualifier value (65540) exceeds the maximum supported size (32)."},
      {Vertex, 310, "layout(binding = 90) uniform sampler2D s[2][3];", ""},
      {Vertex, 310, "layout(binding = 91) uniform sampler2D s[2][3];",
       "0:2: S0059: Binding point for variable 's' (binding = 91) exceeds the number of texture image units "
       "(maximum allowed is 95)."},
      {Vertex, 300, "int " + longest_name + ";", ""},
  });
  // Matches a part of the log only, because this source has no main and nothing is claimed about
  // other messages.
  EXPECT_THAT(CheckedShader(Vertex, "#version 300 es\nint n" + longest_name + ";").log(),
              HasSubstr("is too long (1025 characters, allowed 1024"));
}

// Each source goes deep by another route: blocks, brackets, if statements, a chain of additions,
// unary operators, a preprocessor condition and macro arguments. The chain has no brackets, but
// each + takes the whole sum before it as its left operand, so its tree is as deep as the chain is
// long. The spaces between the minus signs keep them from being read as "--".
TEST(Limits, DeepNestingIsRefused) {
  constexpr size_t kDepth = 100'000;
  // The sources have no version line and some have no main, so the test looks for "too deep"
  // anywhere in the log and not for an exact first error.
  for (const std::string& source : {
           in_main(repeat("{", kDepth) + repeat("}", kDepth)),
           in_main(repeat("(", kDepth) + "1" + repeat(")", kDepth) + ";"),
           in_main(repeat("if (true) ", kDepth) + ";"),
           in_main("int a; a" + repeat(" + a", kDepth) + ";"),
           in_main(repeat("- ", kDepth) + "1;"),
           "#if " + repeat("(", kDepth) + "1" + repeat(")", kDepth) + "\n#endif",
           "#define F(a) a\n" + repeat("F(", 600) + repeat(")", 600),
       }) {
    CheckedShader shader(Vertex, source);
    EXPECT_FALSE(shader.unit());
    EXPECT_THAT(shader.log(), HasSubstr("too deep")) << source.substr(0, 40);
  }
}

// Compiles one shader again and again, allowing no allocation at first and one more each time,
// until it is accepted. Each failure on the way must end in a refusal and not in a crash.
TEST(Limits, EveryFailedAllocationEndsTheCompile) {
  // Static because the lambda has no captures and can still reach a variable of static storage.
  static int allocations_left;
  // The count is lowered even when the request is refused, so it falls below zero as soon as one
  // allocation has failed. With 2 allowed, the third request finds 0, gets null and leaves -1.
  const essl_mempool_tracker failing{
      .alloc = [](uint32_t bytes) { return allocations_left-- > 0 ? contextPoolMalloc(bytes) : nullptr; }};
  // Fifty statements make the compile ask for memory many times, so that failures fall at
  // different stages of it.
  const std::string source = "uniform mat4 m; attribute vec4 p;" + in_main(repeat("gl_Position = m * sin(p);", 50));
  int allowed = 0;
  for (allocations_left = 0; !CheckedShader(Vertex, {source}, failing).unit(); allocations_left = ++allowed) {
    // A count of zero or more here means that the shader was refused although no request had
    // failed. This also ends the loop if the shader is never accepted: once the allowance exceeds
    // what a compile asks for, the count stays at zero or above.
    ASSERT_LT(allocations_left, 0) << "refused with memory to spare";
  }
  // Guards the test itself: if the compile needed only a few allocations, the loop would have
  // tried hardly any points of failure.
  EXPECT_GT(allowed, 5);
}

}  // namespace
}  // namespace quor::essl
