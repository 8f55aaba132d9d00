// Atomics, images and private arrays, and what the lanes of a quad see of each other.

#include <algorithm>
#include <numeric>
#include <regex>

#include "tests/gl_test.h"

namespace quor::test {
namespace {

using testing::Each;
using ShaderMemoryTest = GlTest;

constexpr uint32_t kInvocations = 12;

// Runs `body` once for each `id`, with `uint words[]` in a buffer, and returns these.
std::vector<uint32_t> dispatch(const std::string& declarations, const std::string& body,
                               const std::vector<uint32_t>& words) {
  use_program({{GL_COMPUTE_SHADER, "layout(local_size_x = " + std::to_string(kInvocations) + ") in;" + declarations +
                                       "layout(std430, binding = 0) buffer Words { uint words[]; };"
                                       "void main() { uint id = gl_LocalInvocationIndex;" +
                                       body + "}"}});
  glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 0, make_buffer(GL_SHADER_STORAGE_BUFFER, words));
  glDispatchCompute(1, 1, 1);
  glMemoryBarrier(GL_ALL_BARRIER_BITS);
  return read_buffer<uint32_t>(GL_SHADER_STORAGE_BUFFER, words.size());
}

void bind_new_image(GLenum target, GLenum format) {
  constexpr GLsizei kSide = 12;
  GLuint texture;
  glGenTextures(1, &texture);
  glBindTexture(target, texture);
  if (target == GL_TEXTURE_BUFFER) {
    glTexBuffer(target, format, make_buffer(target, std::vector<uint32_t>(4 * kSide)));
  } else if (target == GL_TEXTURE_2D || target == GL_TEXTURE_CUBE_MAP) {
    glTexStorage2D(target, 1, format, kSide, kSide);
  } else {
    glTexStorage3D(target, 1, format, kSide, kSide, kSide);
  }
  glBindImageTexture(0, texture, 0, GL_TRUE, 0, GL_READ_WRITE, format);
}

// Each invocation has a cell of its own, so that the old value and the new one are both known.
TEST_F(ShaderMemoryTest, AtomicsReturnTheOldValueAndLeaveTheNew) {
  struct Operands {
    uint32_t cell, value;
    bool is_signed;
    bool cell_is_less() const { return is_signed ? int32_t(cell) < int32_t(value) : cell < value; }
  };
  const std::pair<std::string, uint32_t (*)(Operands)> kOperations[] = {
      {"Add(@, value)", [](Operands x) { return x.cell + x.value; }},
      {"Min(@, value)", [](Operands x) { return x.cell_is_less() ? x.cell : x.value; }},
      {"Max(@, value)", [](Operands x) { return x.cell_is_less() ? x.value : x.cell; }},
      {"And(@, value)", [](Operands x) { return x.cell & x.value; }},
      {"Or(@, value)", [](Operands x) { return x.cell | x.value; }},
      {"Xor(@, value)", [](Operands x) { return x.cell ^ x.value; }},
      {"Exchange(@, value)", [](Operands x) { return x.value; }},
      {"CompSwap(@, T(3), value)", [](Operands x) { return x.cell == 3 ? x.value : x.cell; }}};
  const struct {
    std::string declaration, function, place, store, load;
  } kMemories[] = {
      {"layout(std430, binding = 1) buffer Cells { T cells[]; };", "atomic", "cells[id]", "cells[id] = first",
       "cells[id]"},
      {"shared T pad[3], cells[12];", "atomic", "cells[id]", "pad[id % 3u] = first; cells[id] = first", "cells[id]"},
      {"layout(FORMAT, binding = 0) uniform highp IMAGE image;", "imageAtomic", "image, ivec3(id, 1, 2)",
       "imageStore(image, ivec3(id, 1, 2), VECTOR(first))", "imageLoad(image, ivec3(id, 1, 2)).x"}};
  glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 1,
                   make_buffer(GL_SHADER_STORAGE_BUFFER, std::vector<uint32_t>(kInvocations)));

  for (bool is_signed : {false, true}) {
    const std::string types =
        is_signed ? "\n#define T int\n#define VECTOR ivec4\n#define FORMAT r32i\n#define IMAGE iimage3D\n"
                  : "\n#define T uint\n#define VECTOR uvec4\n#define FORMAT r32ui\n#define IMAGE uimage3D\n";
    bind_new_image(GL_TEXTURE_3D, is_signed ? GL_R32I : GL_R32UI);
    for (const auto& memory : kMemories) {
      for (const auto& [call, apply] : kOperations) {
        std::vector<uint32_t> expected;
        for (uint32_t id = 0; id < kInvocations; ++id)
          expected.insert(expected.end(), {id - 4, apply({id - 4, 6 - 2 * id, is_signed})});
        const std::string atomic = memory.function + std::regex_replace(call, std::regex("@"), memory.place);
        EXPECT_EQ(
            dispatch(types + memory.declaration,
                     "T first = T(id - 4u), value = T(6u - 2u * id);" + memory.store + "; words[2u * id] = uint(" +
                         atomic + "); words[2u * id + 1u] = uint(" + memory.load + ");",
                     std::vector<uint32_t>(expected.size())),
            expected)
            << atomic << types;
      }
    }
  }
}

TEST_F(ShaderMemoryTest, ImagesOfEveryShapeAndTypeGiveBackWhatWasStored) {
  const std::tuple<GLenum, std::string, std::string> kShapes[] = {
      {GL_TEXTURE_2D, "2D", "ivec2(id, 5)"},
      {GL_TEXTURE_2D_ARRAY, "2DArray", "ivec3(3, 4, id)"},
      {GL_TEXTURE_3D, "3D", "ivec3(1, id, 11u - id)"},
      {GL_TEXTURE_CUBE_MAP, "Cube", "ivec3(id, 2, id % 6u)"},
      {GL_TEXTURE_CUBE_MAP_ARRAY, "CubeArray", "ivec3(2, 7, id)"},
      {GL_TEXTURE_BUFFER, "Buffer", "int(id)"}};
  const std::tuple<GLenum, std::string, std::string, std::string> kFormats[] = {
      {GL_RGBA32F, "rgba32f", "", "highp"},
      {GL_RGBA16F, "rgba16f", "", "mediump"},
      {GL_RGBA32I, "rgba32i", "i", "highp"},
      {GL_RGBA16UI, "rgba16ui", "u", "mediump"},
      {GL_RGBA8I, "rgba8i", "i", "lowp"}};
  std::vector<uint32_t> expected(4 * kInvocations);
  std::iota(expected.begin(), expected.end(), 0);
  for (const auto& [target, shape, place] : kShapes) {
    for (const auto& [format, layout, prefix, precision] : kFormats) {
      bind_new_image(target, format);
      auto declare = [&](const std::string& access) {
        return "layout(" + layout + ", binding = 0) " + access + " uniform " + precision + " " + prefix + "image" +
               shape + " image;";
      };
      dispatch(declare("writeonly"),
               "imageStore(image, " + place + ", " + prefix + "vec4(4u * id + uvec4(0, 1, 2, 3)));", {0});
      EXPECT_EQ(
          dispatch(declare("readonly"),
                   "for (uint i = 0u; i < 4u; ++i) words[4u * id + i] = uint(imageLoad(image, " + place + ")[i]);",
                   std::vector<uint32_t>(expected.size())),
          expected)
          << layout << ' ' << shape;
    }
  }
}

TEST_F(ShaderMemoryTest, SharedValuesOfEverySizeCrossBarriersInALoop) {
  for (std::string type : {"mediump vec3", "highp vec3", "mediump ivec2", "lowp uvec4", "highp mat3", "bvec3"}) {
    const std::string name = type.substr(type.find(' ') + 1), first = name == "mat3" ? "[2][2]" : "[1]";
    std::vector<uint32_t> expected;
    for (uint32_t id = 0; id < kInvocations; ++id)
      expected.push_back(name == "bvec3" ? (id + 5) % kInvocations != 0 : (id + 5) % kInvocations);
    EXPECT_EQ(dispatch("shared struct { bool flag; " + type + " value; } ring[12];",
                       "ring[id].value = " + name +
                           "(id); uint rounds = words[id];"
                           "for (uint i = 0u; i < 5u; ++i) { barrier();" +
                           type +
                           " next = ring[(id + 1u) % 12u].value; barrier();"
                           "  if (i < rounds) ring[id].value = next; else ring[id].flag = true; }"
                           "words[id] = uint(ring[id].value" +
                           first + ");",
                       std::vector<uint32_t>(kInvocations, 5)),
              expected)
        << type;
  }
}

// The triangle's edges leave quads with helper lanes, which have to fill their arrays too.
TEST_F(ShaderMemoryTest, DerivativesSeePrivateArraysOfHelpersAfterDivergence) {
  for (std::string precision : {"highp", "mediump"}) {
    use_program({{GL_VERTEX_SHADER,
                  "void main() { gl_Position = vec4(vec2(gl_VertexID & 1, gl_VertexID >> 1) * 1.7 - 0.9, 0, 1); }"},
                 {GL_FRAGMENT_SHADER, "precision " + precision + R"( float; uniform int zero; out vec4 color;
      void main() {
        ivec2 pixel = ivec2(gl_FragCoord.xy);
        vec3 table[40];
        for (int i = zero; i <= pixel.x; ++i) table[i] = vec3(2 * i, i + 3 * pixel.y, -pixel.y);
        vec3 v = table[pixel.x];
        if (pixel.y % 2 == 0) for (int i = zero; i < pixel.x % 3; ++i) v += table[i] * float(zero);
        color = vec4(dFdx(v) == vec3(2, 1, 0), dFdy(v) == vec3(0, 3, -1), fwidth(v) == vec3(2, 4, 1), 1);
      })"}});
    std::vector<uint32_t> drawn = render(cover);
    std::erase(drawn, kClear);
    EXPECT_GT(drawn.size(), kSize * kSize / 4u);
    EXPECT_THAT(drawn, Each(kWhite)) << precision;
  }
}

}  // namespace
}  // namespace quor::test
