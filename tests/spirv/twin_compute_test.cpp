// The compute shaders of the built-in, memory and atomic tests, each run three ways on the simulated GPU: as GLSL ES
// through GLES, and as glslang's SPIR-V, also after `spirv-opt -O`, through Vulkan. Every way leaves the same bytes.
#include <gtest/gtest.h>

#include <bit>
#include <numeric>
#include <random>

#include "examples/headless.h"
#include "tests/spirv/runner.h"

namespace quor::test {
namespace {

// One texel format under its name in each API. The two must describe the same layout, or the runs
// would not load and store alike. A zero `gl`, the default, stands for a case without an image.
struct ImageFormat {
  GLenum gl;
  VkFormat vulkan;
};

// Shaders that run one after the other on the storage buffers of bindings 0, 1, ... as they start, with an image if
// it has a format.
struct TwinCase {
  std::vector<std::string> sources;  // GLSL ES 3.20, without the #version line.
  // The index is the binding and the words are the starting contents. Buffers for results are
  // passed too, as zeros of the wanted size. None may be empty, since run_glsl maps each one and
  // GLES rejects a mapping of length zero.
  std::vector<Words> buffers;
  uint32_t groups = 1;
  ImageFormat image{};
};

// Goes in front of each source, because `#version` has to come first. The newline at its end lets
// a source open with a `#define`.
constexpr char kVersion[] = "#version 320 es\nprecision highp float;\nprecision highp int;\n";

// The buffers after GLES ran the case's GLSL ES.
std::vector<Words> run_glsl(const TwinCase& test) {
  // Kept in binding order, so that names[i] can be read back into buffers[i] below.
  std::vector<GLuint> names;
  for (uint32_t i = 0; i < test.buffers.size(); ++i) {
    names.push_back(headless::make_buffer(GL_SHADER_STORAGE_BUFFER, test.buffers[i], GL_DYNAMIC_COPY));
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, i, names.back());
  }
  // Stays 0 without an image, and glDeleteTextures ignores that name.
  GLuint texture = 0;
  if (test.image.gl) {
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    // Immutable storage is required here: GLES refuses to bind a texture to an image unit without
    // it.
    glTexStorage2D(GL_TEXTURE_2D, 1, test.image.gl, kImageSide, kImageSide);
    glBindImageTexture(kImageBinding, texture, 0, GL_FALSE, 0, GL_READ_WRITE, test.image.gl);
  }
  for (const std::string& source : test.sources) {
    // Deleting a program that is in use only marks it, so the dispatch still runs it and it goes
    // once another program takes its place.
    glDeleteProgram(headless::use_program({{GL_COMPUTE_SHADER, kVersion + source}}));
    glDispatchCompute(test.groups, 1, 1);
    // Makes what this shader wrote visible to the next one, as when one stores texels and the next
    // loads them, and to the mapping after the loop.
    glMemoryBarrier(GL_ALL_BARRIER_BITS);
  }
  glDeleteTextures(1, &texture);
  // The copy supplies the sizes. If a mapping fails, its entry keeps the starting contents, and
  // the GL error left behind stops expect_twins at its glGetError check.
  std::vector<Words> buffers = test.buffers;
  for (uint32_t i = 0; i < buffers.size(); ++i) {
    glBindBuffer(GL_SHADER_STORAGE_BUFFER, names[i]);
    const size_t bytes = buffers[i].size() * sizeof(uint32_t);
    if (const void* data = glMapBufferRange(GL_SHADER_STORAGE_BUFFER, 0, bytes, GL_MAP_READ_BIT)) {
      std::memcpy(buffers[i].data(), data, bytes);
      glUnmapBuffer(GL_SHADER_STORAGE_BUFFER);
    }
  }
  glDeleteBuffers(GLsizei(names.size()), names.data());
  return buffers;
}

// GoogleTest builds a new fixture for each test, so the context, the runners and the random
// sequence start afresh and no test's operands depend on which tests ran before.
class TwinComputeTest : public testing::Test {
 protected:
  // Runs the case every way and compares the buffers of each SPIR-V run with those of the GLSL ES run.
  void expect_twins(const TwinCase& test) {
    // Every later comparison is against this result. Words are compared as integers, with no
    // tolerance: floats have to agree to the last bit, including the sign of a zero and the bits
    // of a NaN.
    const std::vector<Words> expected = run_glsl(test);
    const std::string sources =
        std::accumulate(test.sources.begin(), test.sources.end(), std::string(),
                        [](std::string all, const std::string& one) { return all + one + '\n'; });
    // A fatal failure returns from this function only, so the loop of the calling test goes on to
    // its next case.
    ASSERT_EQ(glGetError(), GLenum{GL_NO_ERROR}) << sources;
    std::vector<Words> plain, optimised;
    // Both lists keep the order of the sources, since a later shader may depend on what an earlier
    // one wrote.
    for (const std::string& source : test.sources) {
      auto [one, optimised_one] = tools_.spirv(kVersion + source);
      plain.push_back(std::move(one));
      optimised.push_back(std::move(optimised_one));
    }
    // Starts from test.buffers again, not from the results of the GLES run, as does the optimised
    // run below.
    EXPECT_EQ(vulkan_.dispatch(plain, test.buffers, test.groups, test.image.vulkan), expected) << "SPIR-V of\n"
                                                                                               << sources;
    EXPECT_EQ(vulkan_.dispatch(optimised, test.buffers, test.groups, test.image.vulkan), expected)
        << "optimised SPIR-V of\n"
        << sources;
  }

  // Words of floats that are multiples of 1/64 in [-4, 4], and some words of every kind.
  Words operands(size_t count, bool are_floats) {
    // 8 / 512 is the step of 1/64. The remainder is taken by 513 so that both ends occur: 0 gives
    // -4, 256 gives 0 and 512 gives 4.
    constexpr int kSteps = 512;
    Words words(count);
    for (uint32_t& word : words) {
      const float value = -4.0f + 8.0f * float(random_() % (kSteps + 1)) / kSteps;
      // The arithmetic shift by 0 to 31 spreads the integers over all magnitudes and both signs; a
      // shift by 31 leaves 0 or -1. The left operand of `>>` is evaluated first, so the order of
      // the two draws is fixed. `value` is drawn for integers as well, which makes three draws a
      // word.
      word = are_floats ? std::bit_cast<uint32_t>(value) : uint32_t(int32_t(random_()) >> random_() % 32);
    }
    return words;
  }

  // run_glsl makes no context of its own, so this has to outlive every GL call of a test.
  headless::Context egl_{8, 8};
  Tools tools_;
  VulkanRunner vulkan_;
  // Default seed: each run of a test sees the same operands. Adding or moving a case changes the
  // operands of those after it in the same test.
  std::mt19937 random_;
};

// kLanes is the number of components of a vec4 or uvec4, and kSamples both the local size and the
// number of results. A case therefore takes 3 * 16 * 4 = 192 operand words and gives 64 result
// words.
constexpr uint32_t kLanes = 4, kSamples = 16;

// `code` sets `r` from `a`, `b` and `c`, each of the one type, as the built-in tests do, one sample an invocation.
std::string builtin_shader(const std::string& type, const std::string& code) {
  // `type` needs four 32-bit components to match the buffer sizes of the callers; std430 packs
  // such arrays without gaps. Invocation 2 reads operands[6] to operands[8], words 24 to 35, and
  // writes results[2], words 8 to 11. `code` may hold several statements but leaves out the last
  // semicolon, which is added here.
  return "layout(local_size_x = " + std::to_string(kSamples) + ") in;" +
         "layout(std430, binding = 0) buffer In { highp " + type + " operands[]; };" +
         "layout(std430, binding = 1) buffer Out { highp " + type + " results[]; };" +
         "void main() { highp uint id = gl_GlobalInvocationID.x; " + type +
         " a = operands[3u * id], b = operands[3u * id + 1u], c = operands[3u * id + 2u], r; " + code +
         "; results[id] = r; }";
}

TEST_F(TwinComputeTest, FloatFunctionsOfTheBuiltInTests) {
  // Operands lie in [-4, 4], and many codes shift or scale them into a function's domain: a / 4.0
  // suits asin, b + 4.5 is at least 0.5 as a divisor, and b * b + 1.0 is at least 1 for acosh. The
  // matrix to invert has a diagonal of at least 2.5 and three other entries of at most 0.5 in each
  // row, so it cannot be singular.
  const char* const kCodes[] = {
      "r = a / (b + 4.5)", "r = radians(a) + degrees(b)", "r = sin(a) + cos(b) + tan(c)",
      "r = asin(a / 4.0) + acos(b / 4.0) + atan(c)", "r = atan(a + 0.0625, b)",
      "r = sinh(a) + cosh(b) + tanh(c * c * c)", "r = asinh(a * a * a) + acosh(b * b + 1.0) + atanh(c / 8.0)",
      "r = pow(abs(a) + 0.5, b / 2.0)", "r = exp(a) + exp2(b) + log(abs(c) + 0.25) + log2(abs(a) + 0.25)",
      "r = sqrt(abs(a)) + inversesqrt(abs(b) + 0.25)", "r = sign(a) + abs(b) + floor(c) + 8.0 * ceil(a) + trunc(b)",
      "r = round(a) + roundEven(b) + fract(c)", "r = mod(a, 0.5) + mod(b, vec4(-2))", "r = modf(a, b); r += 2.0 * b",
      "r = min(a, b.x) + max(a, c) + clamp(b, -1.0, 1.0)",
      "r = mix(a, b, c.y) + mix(a, b, lessThan(b, c)) + step(a, b)", "r = smoothstep(vec4(-1), b + 4.5, a)",
      "r = fma(a, b, c)", "highp ivec4 e; r = frexp(a, e); r += vec4(e)", "r = ldexp(a, ivec4(b))",
      "r = vec4(isnan(a / b)) + vec4(isinf(1.0 / floor(c)))",
      "r = vec4(length(a), distance(a.xy, b.xy), dot(a, b), 0) + normalize(c + 8.0)",
      "r = cross(a.xyz, b.xyz).xyzx + faceforward(c, a, b)",
      "r = reflect(a, b) + refract(normalize(a), normalize(b), 0.5)",
      "r = outerProduct(a, b) * c + transpose(mat2x4(a, b))[1].xyxy",
      "r = vec4(determinant(mat2(a)), determinant(mat3(a, b, c.x)), determinant(mat4(a, b, c, a.wzyx)), 0)",
      "mat4 m = mat4(3) + mat4(a, b, c, a.wzyx) / 8.0; r = inverse(m) * c",
      "r = vec4(unpackHalf2x16(packHalf2x16(a.xy)), unpackSnorm2x16(packSnorm2x16(a.zw / 4.0)))",
      // Unpacking gives mediump values, which SPIR-V marks as relaxed: the sum of two may be taken at 16 bits.
      "r = unpackUnorm4x8(packUnorm4x8(a / 4.0 + 0.5))", "r = unpackSnorm4x8(packSnorm4x8(b / 4.0))",
      "r = unpackUnorm4x8(floatBitsToUint(a.x)) * unpackSnorm4x8(floatBitsToUint(b.x)).x",
      "r = uintBitsToFloat(floatBitsToUint(a) ^ 0x80000000u) + intBitsToFloat(floatBitsToInt(b))"};
  for (const char* code : kCodes) {
    SCOPED_TRACE(code);
    expect_twins({{builtin_shader("vec4", code)}, {operands(3 * kSamples * kLanes, true), Words(kSamples * kLanes)}});
  }
}

TEST_F(TwinComputeTest, IntegerFunctionsOfTheBuiltInTests) {
  // Masks keep the operands where results are defined: `| 1u` avoids a zero divisor, `& 31u`
  // bounds shift counts, and bitfield offsets and sizes of at most 15 stay within 32 bits. The
  // unsigned `>> 1` clears the sign bit before the signed remainder. `& 0x3fffffffu` leaves
  // non-negative floats below 2.0, so packHalf2x16 gets no NaN or infinity.
  const char* const kCodes[] = {
      "r = a + b * c - a / (b | 1u) + a % (c | 1u)",
      // The remainder of a negative operand is left open, and the SPIR-V takes the sign of the divisor.
      "r = uvec4(ivec4(a) / (ivec4(b) | 1) + ivec4(c >> 1) % (ivec4(a >> 1) | 1))",
      "r = a << (b & 31u) | c >> (a & 31u); r ^= uvec4(ivec4(b) >> (c & 31u))",
      "r = uvec4(min(a, b) + max(b, c) + clamp(a, c & 0xffu, (c & 0xffu) + 9u))",
      "r = uvec4(abs(ivec4(a)) + sign(ivec4(b)) + min(ivec4(c), ivec4(a)))",
      "r = bitfieldExtract(a, int(b & 15u), int(c & 15u)) + uvec4(bitfieldExtract(ivec4(a), 3, int(b.x & 15u)))",
      "r = bitfieldInsert(a, b, int(c.x & 15u), int(c.y & 15u))",
      "r = bitfieldReverse(a) + uvec4(bitCount(b) + findLSB(c) + findMSB(a) + findMSB(ivec4(b)))",
      "highp uvec4 carry; r = uaddCarry(a, b, carry) + carry; r += usubBorrow(b, c, carry) * carry",
      "highp uvec4 high; umulExtended(a, b, high, r); r ^= high",
      "highp ivec4 high, low; imulExtended(ivec4(a), ivec4(b), high, low); r = uvec4(high + low)",
      "r = uvec4(equal(a, b)) + uvec4(lessThan(ivec4(a), ivec4(c))) * 2u + uvec4(greaterThanEqual(b, c)) * 4u",
      "r = uvec4(packHalf2x16(uintBitsToFloat(a.xy & 0x3fffffffu)), packSnorm2x16(vec2(ivec2(b.xy)) / 65536.0), "
      "unpackHalf2x16(c.z).x, 0)"};
  for (const char* code : kCodes) {
    SCOPED_TRACE(code);
    expect_twins({{builtin_shader("uvec4", code)}, {operands(3 * kSamples * kLanes, false), Words(kSamples * kLanes)}});
  }
}

// Several shader bodies have this number written into them, as in `row[11u - id]`, arrays of 12
// and the 3 by 4 grid, so it cannot change alone.
constexpr uint32_t kInvocations = 12;

// As the memory tests run it: `body` once for each `id`, with `words` and the `cells` of binding 1.
std::string memory_shader(const std::string& declarations, const std::string& body) {
  // `id` is the index within the group, so a case has to run one group: a second would write the
  // same words. `declarations` lands in the middle of a line, which is why a `#define` in it needs
  // a newline before it.
  return "layout(local_size_x = " + std::to_string(kInvocations) + ") in;" + declarations +
         "layout(std430, binding = 0) buffer Words { uint words[]; };"
         "void main() { uint id = gl_LocalInvocationIndex;" +
         body + "}";
}
// Words start at 0 and cells at 5. With no cells binding 1 is left free, and a buffer appended by
// the caller takes it.
TwinCase memory_case(const std::string& declarations, const std::string& body, size_t words, size_t cells) {
  return {{memory_shader(declarations, body)},
          cells ? std::vector<Words>{Words(words), Words(cells, 5)} : std::vector<Words>{Words(words)}};
}

TEST_F(TwinComputeTest, AtomicsOfTheMemoryTests) {
  // `@` is replaced by the cell and T by the tested type. CompSwap stores only where the cell
  // holds 3: with a cell of its own that is invocation 7, where `first` is 7 - 4.
  const char* const kCalls[] = {"Add(@, value)", "Min(@, value)", "Max(@, value)",      "And(@, value)",
                                "Or(@, value)",  "Xor(@, value)", "Exchange(@, value)", "CompSwap(@, T(3), value)"};
  // In turn: a buffer cell for each invocation, a shared cell for each, and three buffer cells
  // with four invocations on each. Shared memory starts undefined, so it must be stored to first;
  // the contended cells have no store and start from the 5 of memory_case.
  const struct {
    const char *declaration, *place, *store;
  } kMemories[] = {{"layout(std430, binding = 1) buffer Cells { T cells[]; };", "cells[id]", "cells[id] = first"},
                   {"shared T pad[3], cells[12];", "cells[id]", "pad[id % 3u] = first; cells[id] = first"},
                   {"layout(std430, binding = 1) buffer Cells { T cells[]; };", "cells[id % 3u]", ""}};
  // Signedness matters because `first` wraps below zero for the first four invocations. For id 0
  // it is -4 and `value` is 6: Min leaves -4 as int, but 6 as uint, where -4 reads as 4294967292.
  for (const char* type : {"\n#define T uint\n", "\n#define T int\n"}) {
    for (const auto& memory : kMemories) {
      for (std::string call : kCalls) {
        call.replace(call.find('@'), 1, memory.place);
        SCOPED_TRACE(type + call);
        // The last memory is shared by several invocations: only what is left is known.
        const bool is_contended = std::string_view(memory.place).find('%') != std::string_view::npos;
        // Opens a parenthesis that the `);` after the call closes. On a contended cell the old
        // value depends on which invocation came first, so it is dropped and words[2 * id] stays
        // 0. The sum does not: Add on cell 0 gives 5 + 6 + 0 - 6 - 12 = -7 in any order.
        const std::string old_value = is_contended ? "" : "words[2u * id] = uint(";
        expect_twins(memory_case(std::string(type) + memory.declaration,
                                 "T first = T(id - 4u), value = T(6u - 2u * id);" + std::string(memory.store) + ";" +
                                     (is_contended ? "atomic" + call + ";" : old_value + "atomic" + call + ");") +
                                     "barrier(); memoryBarrierShared(); words[2u * id + 1u] = uint(" + memory.place +
                                     ");",
                                 2 * kInvocations, kInvocations));
      }
    }
  }
}

TEST_F(TwinComputeTest, PrivateArraysSharedMemoryAndBarriersOfTheMemoryTests) {
  // Each body leaves one word per invocation. In the `row` case id 0 gets row[11] + row[1] = 33 +
  // 3 = 36, which needs the barrier, as other invocations write both. In the loop id 3 takes 7
  // steps, while id 0 would never reach 1 and breaks after one. In the switch id 1 falls through
  // from 7 to 9, and id 2 adds 2 to the initial 0.
  const std::pair<const char*, const char*> kCases[] = {
      {"", "uint a[12]; for (uint i = 0u; i < 12u; ++i) a[i] = i * i + id; words[id] = a[(id * 7u) % 12u] + a[id];"},
      {"struct S { uint x; uvec2 y[3]; };",
       "S s[4]; for (int i = 0; i < 4; ++i) { s[i].x = id + uint(i); s[i].y[i % 3] = uvec2(i); }"
       "s[id % 4u].y[id % 3u].y += 9u; words[id] = s[id % 4u].x + s[(id + 1u) % 4u].y[id % 3u].y;"},
      {"shared uint row[12];", "row[id] = id * 3u; barrier(); words[id] = row[11u - id] + row[(id + 1u) % 12u];"},
      {"shared uvec4 grid[3][4];",
       "grid[id / 4u][id % 4u] = uvec4(id); memoryBarrierShared(); barrier();"
       "words[id] = grid[2u - id / 4u][3u - id % 4u].x * 16u + uint(id < 6u);"},
      {"",
       "uint n = id; uint steps = 0u; while (n != 1u && steps < 100u) { n = (n % 2u == 0u) ? n / 2u : 3u * n + 1u;"
       "++steps; if (id == 0u) break; } words[id] = steps;"},
      {"",
       "switch (id % 4u) { case 0u: words[id] = 1u; break; case 1u: words[id] = 7u;"
       "case 2u: words[id] += 2u; break; default: words[id] = id; }"}};
  for (const auto& [declarations, body] : kCases) {
    SCOPED_TRACE(body);
    expect_twins(memory_case(declarations, body, kInvocations, 0));
  }
}

// Matrices of a std140 block, whose column and row strides only the block's members declare, read, written and
// read again through an access chain each.
TEST_F(TwinComputeTest, MatricesLaidOutByTheirBlock) {
  // The block takes 32 + 32 + 64 = 128 bytes, or 32 words, as std140 puts each column or row 16
  // bytes from the last. The padding and the spare words are random and compared as well, so a
  // store with a wrong stride shows up.
  constexpr uint32_t kBlockWords = 64;
  // All three matrices are loaded before the first store, so the new values derive from the old
  // block alone.
  const std::string body =
      "mat2 m = block.column_major; mat3x2 n = block.row_major; mat2 p = block.matrices[1];"
      "block.column_major = mat2(n[2], m[1]); block.row_major = mat3x2(m[0], p[1], n[1]); block.matrices[0] = m * p;"
      "memoryBarrierBuffer(); words[id] = floatBitsToUint(block.column_major[id % 2u][id / 2u % 2u] +"
      " block.row_major[id % 3u][id % 2u] + block.matrices[0][1][id % 2u]);";
  const std::string declarations =
      "layout(std140, binding = 1) buffer Block { mat2 column_major; layout(row_major) mat3x2 row_major;"
      " mat2 matrices[2]; } block;";
  // Only invocation 0 runs the body, since twelve of them rewriting one block would race. The
  // other eleven words stay 0.
  TwinCase test = memory_case(declarations, "if (id == 0u) {" + body + "}", kInvocations, 0);
  // Takes binding 1, as memory_case was given no cells.
  test.buffers.push_back(operands(kBlockWords, true));
  expect_twins(test);
}

// Each invocation stores its own texels before it reads them, so that nothing depends on what the image held.
TEST_F(TwinComputeTest, ImagesOfTheMemoryTests) {
  // `layout` and `format` have to name the same format. `prefix` selects vec4, ivec4 or uvec4 and
  // the matching image type.
  const struct {
    ImageFormat format;
    const char *layout, *prefix, *precision;
  } kFormats[] = {{{GL_RGBA32F, VK_FORMAT_R32G32B32A32_SFLOAT}, "rgba32f", "", "highp"},
                  {{GL_RGBA16F, VK_FORMAT_R16G16B16A16_SFLOAT}, "rgba16f", "", "mediump"},
                  {{GL_RGBA8, VK_FORMAT_R8G8B8A8_UNORM}, "rgba8", "", "highp"},
                  // Relaxed, yet read at 32 bits: a 16-bit float does not hold k / 255.
                  {{GL_RGBA8, VK_FORMAT_R8G8B8A8_UNORM}, "rgba8", "", "mediump"},
                  {{GL_RGBA32I, VK_FORMAT_R32G32B32A32_SINT}, "rgba32i", "i", "highp"},
                  {{GL_RGBA16UI, VK_FORMAT_R16G16B16A16_UINT}, "rgba16ui", "u", "mediump"},
                  {{GL_RGBA8I, VK_FORMAT_R8G8B8A8_SINT}, "rgba8i", "i", "lowp"}};
  for (const auto& [format, layout, prefix, precision] : kFormats) {
    SCOPED_TRACE(layout);
    const std::string vector = std::string(prefix) + "vec4", is_float = *prefix ? "" : "1";
    // GLSL ES allows an image to be both read and written only in the single-channel 32-bit
    // formats, so these formats need one shader that writes and another that reads.
    auto declare = [&](const std::string& access) {
      return "layout(" + std::string(layout) + ", binding = " + std::to_string(kImageBinding) + ") " + access +
             " uniform " + precision + " " + prefix + "image2D image;";
    };
    // Each invocation has a texel of its own on a diagonal, which needs an image side of at least
    // 12. For floats the last component is divided by 128, giving rgba8 a fraction to round: id 4
    // stores 96 / 128 = 0.75, or 191.25 of 255. The integers stay small enough for a signed byte.
    const std::string writer = memory_shader(declare("writeonly"), "imageStore(image, ivec2(id, 11u - id), " + vector +
                                                                       "(id, 2u * id, 3, 100u - id) / " + vector +
                                                                       "(1, 1, 1, " + (*prefix ? "1" : "128") + "));");
    // Words 0 to 47 take four components for each texel, floats as their bits, and words 48 to 59
    // the image's width: 5 * 12 in all.
    const std::string reader =
        memory_shader(declare("readonly"), "highp " + vector + " texel = imageLoad(image, ivec2(id, 11u - id));" +
                                               "for (int i = 0; i < 4; ++i) words[4u * id + uint(i)] = " +
                                               (*prefix ? "uint(texel[i])" : "floatBitsToUint(texel[i])") +
                                               "; words[48u + id] = uint(imageSize(image).x);");
    expect_twins({{writer, reader}, {Words(5 * kInvocations)}, 1, format});
  }
  // T is the texel's type, $ the prefix of its image and @ the end of its format.
  const std::string atomics = R"(
    layout(r32@, binding = 4) uniform highp $image2D image;
    layout(std430, binding = 0) buffer Words { uint words[]; };
    layout(local_size_x = 12) in;
    void main() {
      uint id = gl_LocalInvocationIndex;
      ivec2 at = ivec2(id, 3);
      imageStore(image, at, $vec4(id));
      memoryBarrierImage();
      words[6u * id] = uint(imageAtomicAdd(image, at, T(5)));
      words[6u * id + 1u] = uint(imageAtomicMin(image, at, T(id) - T(6)));
      words[6u * id + 2u] = uint(imageAtomicMax(image, at, T(2)));
      words[6u * id + 3u] = uint(imageAtomicXor(image, at, T(0x55)));
      words[6u * id + 4u] = uint(imageAtomicCompSwap(image, at, T(id) ^ T(0x55), T(id)));
      words[6u * id + 5u] = uint(imageLoad(image, at).x);
    })";
  // The raw string spells out the binding and the local size as numbers, and this stops the build
  // if the constants move away from them.
  static_assert(kImageBinding == 4 && kInvocations == 12);
  for (bool is_signed : {false, true}) {
    SCOPED_TRACE(is_signed);
    // The atomics build on one another. For id 2 as int the texel goes 2, 7, -4, 2, 0x57, and the
    // CompSwap matches and puts 2 back. As uint, 2 - 6 wraps to a huge number, so Min and Max keep
    // 7, Xor gives 0x52 and the CompSwap fails.
    std::string source = (is_signed ? "#define T int\n" : "#define T uint\n") + atomics;
    // The format's ending and the type's prefix differ for unsigned, r32ui but uimage2D, hence two
    // placeholders. `@` occurs once, `$` more than once.
    source.replace(source.find('@'), 1, is_signed ? "i" : "ui");
    for (size_t at = source.find('$'); at != std::string::npos; at = source.find('$'))
      source.replace(at, 1, is_signed ? "i" : "u");
    // Single-channel 32-bit integers, on which GLSL ES allows both the integer atomics and the
    // load and store in one shader.
    const ImageFormat format =
        is_signed ? ImageFormat{GL_R32I, VK_FORMAT_R32_SINT} : ImageFormat{GL_R32UI, VK_FORMAT_R32_UINT};
    expect_twins({{source}, {Words(6 * kInvocations)}, 1, format});
  }
}

}  // namespace
}  // namespace quor::test
