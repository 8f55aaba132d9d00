// Atomics, images and private arrays, and what the lanes of a quad see of each other.

#include <algorithm>
#include <bit>
#include <cmath>
#include <numeric>
#include <regex>

#include "tests/gl_test.h"

namespace quor::test {
namespace {

using testing::Each;
using ShaderMemoryTest = GlTest;

// The shader strings repeat this size as a bare 12, in `cells[12]`, `ring[12]` and `% 12u`, and
// `kSide` below equals it so that an `id` can serve as a coordinate or a layer. Change them
// together.
constexpr uint32_t kInvocations = 12;

// Runs `body` once for each `id`, with `uint words[]` in a buffer, and returns these.
std::vector<uint32_t> dispatch(const std::string& declarations, const std::string& body,
                               const std::vector<uint32_t>& words) {
  // `declarations` come first, so macros defined there hold in `body` as well. Binding 0 among the
  // storage buffers is taken by `words`; a test's own blocks start at binding 1. With a single
  // group, `id` runs from 0 to 11.
  use_program({{GL_COMPUTE_SHADER, "layout(local_size_x = " + std::to_string(kInvocations) + ") in;" + declarations +
                                       "layout(std430, binding = 0) buffer Words { uint words[]; };"
                                       "void main() { uint id = gl_LocalInvocationIndex;" +
                                       body + "}"}});
  // Binding to an indexed point also binds the buffer to the general target, which is the one that
  // `read_buffer` is given below.
  glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 0, make_buffer(GL_SHADER_STORAGE_BUFFER, words));
  glDispatchCompute(1, 1, 1);
  // Makes the shader's writes visible to the read below, and image stores visible to the next
  // dispatch. Tests that store in one program and load in another rely on this.
  glMemoryBarrier(GL_ALL_BARRIER_BITS);
  return read_buffer<uint32_t>(GL_SHADER_STORAGE_BUFFER, words.size());
}

// Leaves the texture in image unit 0 with all its layers, and also bound to `target`, where a
// later upload can reach it. The name is not returned; a test that needs it asks the unit for it.
// Except for a buffer texture, which starts as zeros, the contents are undefined until something
// is stored.
void bind_new_image(GLenum target, GLenum format) {
  constexpr GLsizei kSide = 12;
  GLuint texture;
  glGenTextures(1, &texture);
  glBindTexture(target, texture);
  if (target == GL_TEXTURE_BUFFER) {
    // 48 words are 192 bytes, enough for 12 texels of 16 bytes, the widest format used here.
    // Narrower formats get more texels than they need.
    glTexBuffer(target, format, make_buffer(target, std::vector<uint32_t>(4 * kSide)));
  } else if (target == GL_TEXTURE_2D || target == GL_TEXTURE_CUBE_MAP) {
    glTexStorage2D(target, 1, format, kSide, kSide);
  } else {
    // For an array of cubes the depth counts faces, and has to be a multiple of six: 12 gives two
    // cubes.
    glTexStorage3D(target, 1, format, kSide, kSide, kSide);
  }
  glBindImageTexture(0, texture, 0, GL_TRUE, 0, GL_READ_WRITE, format);
}

// Each invocation has a cell of its own, so that the old value and the new one are both known.
TEST_F(ShaderMemoryTest, AtomicsReturnTheOldValueAndLeaveTheNew) {
  // What one invocation works with, as raw bits. Only Min and Max depend on the sign; the other
  // operations give the same bits for `int` and `uint`.
  struct Operands {
    uint32_t cell, value;
    bool is_signed;
    // For id 0 the cell is 0xFFFFFFFC and the value 6: as signed numbers -4 is less than 6, as
    // unsigned ones the cell is the greater.
    bool cell_is_less() const { return is_signed ? int32_t(cell) < int32_t(value) : cell < value; }
  };
  // The text is the call without its prefix, with `@` for the memory operand; the function gives
  // what the cell must hold afterwards. CompSwap finds its 3 only in invocation 7, whose cell is 7
  // - 4, so that one cell changes and the eleven others must stay.
  const std::pair<std::string, uint32_t (*)(Operands)> kOperations[] = {
      {"Add(@, value)", [](Operands x) { return x.cell + x.value; }},
      {"Min(@, value)", [](Operands x) { return x.cell_is_less() ? x.cell : x.value; }},
      {"Max(@, value)", [](Operands x) { return x.cell_is_less() ? x.value : x.cell; }},
      {"And(@, value)", [](Operands x) { return x.cell & x.value; }},
      {"Or(@, value)", [](Operands x) { return x.cell | x.value; }},
      {"Xor(@, value)", [](Operands x) { return x.cell ^ x.value; }},
      {"Exchange(@, value)", [](Operands x) { return x.value; }},
      {"CompSwap(@, T(3), value)", [](Operands x) { return x.cell == 3 ? x.value : x.cell; }}};
  // `function` is the prefix of the call, `place` replaces the `@`, `store` sets the cell to
  // `first` and `load` reads it back. In shared memory, the writes to `pad` must leave `cells`
  // untouched.
  const struct {
    std::string declaration, function, place, store, load;
  } kMemories[] = {
      {"layout(std430, binding = 1) buffer Cells { T cells[]; };", "atomic", "cells[id]", "cells[id] = first",
       "cells[id]"},
      {"shared T pad[3], cells[12];", "atomic", "cells[id]", "pad[id % 3u] = first; cells[id] = first", "cells[id]"},
      {"layout(FORMAT, binding = 0) uniform highp IMAGE image;", "imageAtomic", "image, ivec3(id, 1, 2)",
       "imageStore(image, ivec3(id, 1, 2), VECTOR(first))", "imageLoad(image, ivec3(id, 1, 2)).x"}};
  // Only the first kind of memory uses this buffer. It can stay bound for all the runs, because
  // each shader stores `first` in its cell before the atomic.
  glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 1,
                   make_buffer(GL_SHADER_STORAGE_BUFFER, std::vector<uint32_t>(kInvocations)));

  for (bool is_signed : {false, true}) {
    // The macros let one shader text serve both signs. A directive needs a line of its own, hence
    // the line breaks at the start and the end.
    const std::string types =
        is_signed ? "\n#define T int\n#define VECTOR ivec4\n#define FORMAT r32i\n#define IMAGE iimage3D\n"
                  : "\n#define T uint\n#define VECTOR uvec4\n#define FORMAT r32ui\n#define IMAGE uimage3D\n";
    // The image is made anew for each sign, so that the texture, the unit and the layout in the
    // shader all name the same format.
    bind_new_image(GL_TEXTURE_3D, is_signed ? GL_R32I : GL_R32UI);
    for (const auto& memory : kMemories) {
      for (const auto& [call, apply] : kOperations) {
        std::vector<uint32_t> expected;
        // Two words for each invocation: the old value, then the new. Both operands pass through
        // zero and wrap as unsigned numbers. For id 5 the cell is 1 and the value -4, so that Min
        // leaves 1 for `uint` but 0xFFFFFFFC for `int`.
        for (uint32_t id = 0; id < kInvocations; ++id)
          expected.insert(expected.end(), {id - 4, apply({id - 4, 6 - 2 * id, is_signed})});
        // Gives, for example, `imageAtomicAdd(image, ivec3(id, 1, 2), value)`: the place of an
        // image fills two arguments.
        const std::string atomic = memory.function + std::regex_replace(call, std::regex("@"), memory.place);
        // The load after the atomic needs no barrier, since an invocation sees its own earlier
        // writes and no other one touches its cell.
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

// Each shape is tried with each format in two dispatches, one that stores and one that loads.
// Texel `id` gets the components 4 * id to 4 * id + 3, so a mixed-up texel or component shows as a
// wrong number.
TEST_F(ShaderMemoryTest, ImagesOfEveryShapeAndTypeGiveBackWhatWasStored) {
  // The places must differ for all twelve ids, or stores would overwrite each other. In the cube,
  // ids 0 and 6 share face 0 but differ in x. In the array of cubes the last coordinate is a face
  // counted through both cubes.
  const std::tuple<GLenum, std::string, std::string> kShapes[] = {
      {GL_TEXTURE_2D, "2D", "ivec2(id, 5)"},
      {GL_TEXTURE_2D_ARRAY, "2DArray", "ivec3(3, 4, id)"},
      {GL_TEXTURE_3D, "3D", "ivec3(1, id, 11u - id)"},
      {GL_TEXTURE_CUBE_MAP, "Cube", "ivec3(id, 2, id % 6u)"},
      {GL_TEXTURE_CUBE_MAP_ARRAY, "CubeArray", "ivec3(2, 7, id)"},
      {GL_TEXTURE_BUFFER, "Buffer", "int(id)"}};
  // The prefix makes both the image type and the vector type, as in `iimage2D` and `ivec4`. The
  // largest value stored is 47, which even `rgba8i` and half floats hold exactly, so one expected
  // list serves all the formats.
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
      // The language allows an image to be both read and written only in the formats r32f, r32i
      // and r32ui. These formats need `readonly` or `writeonly`, and therefore a program for each
      // direction.
      auto declare = [&](const std::string& access) {
        return "layout(" + layout + ", binding = 0) " + access + " uniform " + precision + " " + prefix + "image" +
               shape + " image;";
      };
      // This shader leaves `words` alone; the single zero only gives the block a buffer.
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

// A layered unit shows every layer of its level; a single-layer one shows one layer (a face of a cube) as a 2D image,
// and a store through it changes that layer alone.
TEST_F(ShaderMemoryTest, AUnitShowsTheLevelAndTheLayerItWasBoundTo) {
  // `side` and `depth` describe level 0, while `layers` and `size` describe level 1, which is the
  // one bound. The 3D texture halves its depth from 6 to 3; an array keeps its 6 layers. For an
  // array of cubes `layers` counts 12 faces, but `size` gives 2 cubes.
  const struct {
    GLenum target;
    std::string shape;
    GLsizei side, depth;
    uint32_t layers;
    std::vector<uint32_t> size;
  } kTargets[] = {{GL_TEXTURE_2D, "2D", 12, 1, 1, {6, 4}},
                  {GL_TEXTURE_2D_ARRAY, "2DArray", 12, 6, 6, {6, 4, 6}},
                  {GL_TEXTURE_3D, "3D", 12, 6, 3, {6, 4, 3}},
                  {GL_TEXTURE_CUBE_MAP, "Cube", 8, 1, 6, {4, 4}},
                  {GL_TEXTURE_CUBE_MAP_ARRAY, "CubeArray", 8, 12, 12, {4, 4, 2}}};
  // A unit that wrongly showed level 0 would report 12 by 8 instead of 6 by 4.
  constexpr GLint kLevel = 1;
  const std::string kReadSize = "words[0] = uint(imageSize(image).x); words[1] = uint(imageSize(image).y);";
  for (const auto& [target, shape, side, depth, layers, size] : kTargets) {
    GLuint texture;
    glGenTextures(1, &texture);
    glBindTexture(target, texture);
    // A height other than the width shows up swapped axes. The faces of a cube have to be square.
    const GLsizei height =
        target == GL_TEXTURE_2D || target == GL_TEXTURE_2D_ARRAY || target == GL_TEXTURE_3D ? 8 : side;
    if (target == GL_TEXTURE_2D || target == GL_TEXTURE_CUBE_MAP) {
      glTexStorage2D(target, 2, GL_R32UI, side, height);
    } else {
      glTexStorage3D(target, 2, GL_R32UI, side, height, depth);
    }
    const std::string layered = "layout(r32ui, binding = 0) uniform highp uimage" + shape + " image;";
    // A 2D image has no coordinate for the layer. Its `layers` is 1, so only invocation 0 gets to
    // store.
    const std::string place = shape == "2D" ? "ivec2(1, 2)" : "ivec3(1, 2, id)";
    const std::string third = size.size() > 2 ? "words[2] = uint(imageSize(image).z);" : "";
    glBindImageTexture(0, texture, kLevel, GL_TRUE, 0, GL_READ_WRITE, GL_R32UI);
    // All invocations write the same size to the same words, which does no harm. The bound on `id`
    // keeps the stores inside the image and gives each layer one writer: layer n gets 100 + n.
    EXPECT_EQ(dispatch(layered,
                       kReadSize + third + "if (id < " + std::to_string(layers) + "u) imageStore(image, " + place +
                           ", uvec4(100u + id));",
                       std::vector<uint32_t>(size.size())),
              size)
        << shape;

    // The last layer, so that a unit which ignored the number and showed layer 0 would be found
    // out wherever there is more than one.
    const GLint layer = layers - 1;
    glBindImageTexture(0, texture, kLevel, GL_FALSE, layer, GL_READ_WRITE, GL_R32UI);
    // The shader declares a plain 2D image whatever the shape of the texture, and `imageSize` then
    // has just two components. All invocations store the same 7, so their order does not matter.
    EXPECT_EQ(dispatch("layout(r32ui, binding = 0) uniform highp uimage2D image;",
                       kReadSize + "imageStore(image, ivec2(1, 2), uvec4(7));", {0, 0}),
              std::vector(size.begin(), size.begin() + 2))
        << shape << " layer " << layer;
    // For the 3D texture this gives 100, 101, 7: the first two layers keep what the layered store
    // left there.
    std::vector<uint32_t> expected(layers);
    std::iota(expected.begin(), expected.end(), 100);
    expected[layer] = 7;
    glBindImageTexture(0, texture, kLevel, GL_TRUE, 0, GL_READ_ONLY, GL_R32UI);
    EXPECT_EQ(
        dispatch(layered, "if (id < " + std::to_string(layers) + "u) words[id] = imageLoad(image, " + place + ").x;",
                 std::vector<uint32_t>(layers)),
        expected)
        << shape;
    glDeleteTextures(1, &texture);
  }
}

// A unit of another format of the same size reads and writes the same bits; one whose image does not fit reads zeros,
// and its stores and atomics do nothing.
TEST_F(ShaderMemoryTest, AUnitSeesTheBitsOfItsTextureOnlyWhereItsBindingFits) {
  // Four different bytes, so that channels in the wrong order would show. Read as a float it is an
  // ordinary small number, neither a NaN nor a denormal, and adding 5 to the word keeps it so.
  constexpr uint32_t kStored = 0x04030201;
  // `format` is that of the texture and `unit_format` that of the unit; `base_level` is set on the
  // texture before it is bound.
  const struct {
    std::string binding;
    GLenum format;
    GLint level, layer, base_level;
    GLenum unit_format;
    bool fits;
  } kBindings[] = {{"its own format", GL_R32UI, 1, 2, 0, GL_R32UI, true},
                   {"bytes as a word", GL_RGBA8, 0, 0, 0, GL_R32UI, true},
                   {"a float as a word", GL_R32F, 0, 1, 0, GL_R32UI, true},
                   {"a level past the storage", GL_R32UI, 2, 0, 0, GL_R32UI, false},
                   {"a level below the base", GL_R32UI, 0, 0, 1, GL_R32UI, false},
                   {"a layer past the last", GL_R32UI, 0, 3, 0, GL_R32UI, false},
                   {"a texel of another size", GL_RGBA16UI, 0, 0, 0, GL_R32UI, false}};
  for (const auto& [binding, format, level, layer, base_level, unit_format, fits] : kBindings) {
    GLuint texture;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D_ARRAY, texture);
    // Levels 0 and 1 and layers 0 to 2 exist, which makes level 2 and layer 3 the first ones
    // outside.
    glTexStorage3D(GL_TEXTURE_2D_ARRAY, 2, format, 4, 4, 3);
    glTexParameteri(GL_TEXTURE_2D_ARRAY, GL_TEXTURE_BASE_LEVEL, base_level);
    glBindImageTexture(0, texture, level, GL_FALSE, layer, GL_READ_WRITE, unit_format);
    // The words are a load after the store, the old value that the atomic returns, and a load
    // after the atomic. Where the binding does not fit, all three must be zero.
    const std::vector<uint32_t> expected = fits ? std::vector{kStored, kStored, kStored + 5} : std::vector<uint32_t>(3);
    // A single invocation does the work, as all twelve would add to the same texel. It can mix
    // stores, loads and atomics because the shader's format is r32ui.
    EXPECT_EQ(
        dispatch("layout(r32ui, binding = 0) uniform highp uimage2D image;",
                 "if (id == 0u) { imageStore(image, ivec2(1, 0), uvec4(" + std::to_string(kStored) +
                     "u)); words[0] = imageLoad(image, ivec2(1, 0)).x;"
                     "words[1] = imageAtomicAdd(image, ivec2(1, 0), 5u); words[2] = imageLoad(image, ivec2(1, 0)).x; }",
                 std::vector<uint32_t>(3)),
        expected)
        << binding;
    glDeleteTextures(1, &texture);
  }
}

// A float image exchanges whole words, which a unit of words then reads.
TEST_F(ShaderMemoryTest, AFloatImageExchangesItsValue) {
  bind_new_image(GL_TEXTURE_2D, GL_R32F);
  // Each invocation stores id + 0.5 and swaps in -id - 0.25, so that invocation 5 must get back
  // 5.5. The comparison is of bits, not of nearly equal floats.
  EXPECT_EQ(dispatch("layout(r32f, binding = 0) uniform highp image2D image;",
                     "ivec2 at = ivec2(id, 3); imageStore(image, at, vec4(float(id) + 0.5));"
                     "words[id] = floatBitsToUint(imageAtomicExchange(image, at, -float(id) - 0.25));",
                     std::vector<uint32_t>(kInvocations))[5],
            std::bit_cast<uint32_t>(5.5f));
  // `bind_new_image` keeps the name to itself, so it is taken from the unit. R32F and R32UI both
  // have 32 bits for a texel, which lets the same texture be bound again as words.
  GLint texture = 0;
  glGetIntegeri_v(GL_IMAGE_BINDING_NAME, 0, &texture);
  glBindImageTexture(0, texture, 0, GL_FALSE, 0, GL_READ_ONLY, GL_R32UI);
  EXPECT_EQ(dispatch("layout(r32ui, binding = 0) readonly uniform highp uimage2D image;",
                     "words[id] = imageLoad(image, ivec2(id, 3)).x;", std::vector<uint32_t>(kInvocations))[7],
            std::bit_cast<uint32_t>(-7.25f));
}

// Two variables that are not `restrict` may name the same memory: a read through one after a write through the other
// sees the write, also where the write lies in a loop that the compiler unrolls into the block around it.
TEST_F(ShaderMemoryTest, AReadThroughOneVariableSeesAWriteThroughAnotherBoundToTheSameMemory) {
  // There are no braces, so just the one statement that follows is in the loop. The last turn has
  // i = 1 and writes 1 + 5 = 6; a read that saw only the first turn would find 5.
  const std::string loop = "int n = 2; for (int i = 0; i < n; i++) ";
  bind_new_image(GL_TEXTURE_2D, GL_R32F);
  // New storage holds whatever its memory held last, perhaps what this test wrote there before. From zeros, the value
  // written is what the read sees beyond the one before it, and a read that missed the write sees nothing more.
  const std::vector<float> zeros(kInvocations);
  // Fills row 0 alone, the row that the shader uses. This works because `bind_new_image` left the
  // texture bound to GL_TEXTURE_2D.
  glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, kInvocations, 1, GL_RED, GL_FLOAT, zeros.data());
  GLint texture = 0;
  glGetIntegeri_v(GL_IMAGE_BINDING_NAME, 0, &texture);
  // Units 0 and 1 now show the same level of the same texture, the first as `written` and the
  // second as `read`.
  glBindImageTexture(1, texture, 0, GL_TRUE, 0, GL_READ_WRITE, GL_R32F);
  // The load into `before` matters: it gives the compiler a value that it could wrongly use again
  // for the second load, and the difference would then be 0.
  EXPECT_THAT(dispatch("layout(r32f, binding = 0) uniform highp image2D written;"
                       "layout(r32f, binding = 1) uniform highp image2D read;",
                       "ivec2 at = ivec2(id, 0); float before = imageLoad(read, at).x;" + loop +
                           "imageStore(written, at, vec4(float(i) + 5.0));"
                           "words[id] = floatBitsToUint(imageLoad(read, at).x - before);",
                       std::vector<uint32_t>(kInvocations)),
              Each(std::bit_cast<uint32_t>(6.0f)));

  // The same check for storage blocks. This buffer is filled with zeros when it is made, so it
  // needs no upload of its own.
  const GLuint shared = make_buffer(GL_SHADER_STORAGE_BUFFER, std::vector<uint32_t>(kInvocations));
  glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 1, shared);
  glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 2, shared);
  EXPECT_THAT(dispatch("layout(std430, binding = 1) buffer Written { uint written[]; };"
                       "layout(std430, binding = 2) buffer Read { uint read[]; };",
                       "uint before = read[id];" + loop +
                           "written[id] = uint(i) + 5u;"
                           "words[id] = read[id] - before;",
                       std::vector<uint32_t>(kInvocations)),
              Each(6u));
}

// Normalised formats clamp and round a stored value to their steps.
TEST_F(ShaderMemoryTest, AStoreClampsAndRoundsToTheStepsOfItsFormat) {
  // The shader below spells out the same four numbers; change both together.
  constexpr std::array<float, 4> kValues = {0.5f, 2.0f, -1.0f, -0.3f};
  // `steps` is the whole number that stands for 1.0, and `lowest` the bottom of the range.
  const struct {
    GLenum format;
    std::string layout;
    float lowest, steps;
  } kFormats[] = {{GL_RGBA8, "rgba8", 0, 255}, {GL_RGBA8_SNORM, "rgba8_snorm", -1, 127}};
  for (const auto& [format, layout, lowest, steps] : kFormats) {
    bind_new_image(GL_TEXTURE_2D, format);
    std::vector<uint32_t> expected;
    // In rgba8, 0.5 becomes 127.5 steps and rounds to 128, 2.0 clamps to 1, and both negative
    // values clamp to 0. In rgba8_snorm, 0.5 becomes 63.5 steps and rounds to 64, and -0.3 becomes
    // -38.1 and rounds to -38. The results are compared bit for bit.
    for (float value : kValues)
      expected.push_back(std::bit_cast<uint32_t>(std::round(std::clamp(value, lowest, 1.0f) * steps) / steps));
    // All invocations store the same colour along the diagonal. The read looks at the texel (3, 3)
    // only and uses `id` to pick the component, hence its bound of 4.
    dispatch("layout(" + layout + ", binding = 0) writeonly uniform highp image2D image;",
             "imageStore(image, ivec2(id), vec4(0.5, 2.0, -1.0, -0.3));", {0});
    EXPECT_EQ(
        dispatch("layout(" + layout + ", binding = 0) readonly uniform highp image2D image;",
                 "if (id < 4u) words[id] = floatBitsToUint(imageLoad(image, ivec2(3))[id]);", std::vector<uint32_t>(4)),
        expected)
        << layout;
  }
}

// Each invocation starts with its own id and in each of five rounds takes the value of its
// right-hand neighbour. It ends with (id + 5) % 12: invocation 9, for example, ends with 2.
TEST_F(ShaderMemoryTest, SharedValuesOfEverySizeCrossBarriersInALoop) {
  for (std::string type : {"mediump vec3", "highp vec3", "mediump ivec2", "lowp uvec4", "highp mat3", "bvec3"}) {
    // Cuts off the precision. `bvec3` has no space, so `find` gives `npos`, and adding 1 wraps to
    // 0 and keeps the whole name. A matrix made from one number has it on the diagonal only, hence
    // `[2][2]`.
    const std::string name = type.substr(type.find(' ') + 1), first = name == "mat3" ? "[2][2]" : "[1]";
    std::vector<uint32_t> expected;
    // A bool keeps only whether the number was zero, so for `bvec3` the one false result is that
    // of invocation 7.
    for (uint32_t id = 0; id < kInvocations; ++id)
      expected.push_back(name == "bvec3" ? (id + 5) % kInvocations != 0 : (id + 5) % kInvocations);
    // The first barrier lets all values be written before a neighbour reads them, the second lets
    // all reads finish before they are overwritten. The number of rounds comes from the buffer,
    // where the compiler cannot know it. As it is 5, the branch that sets `flag` is never taken.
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
    // Column x of row y yields v = (2x, x + 3y, -y), which gives the three derivatives compared in
    // the shader. The filling loop runs x + 1 times, so neighbouring lanes leave it at different
    // turns. The second loop runs on even rows only and adds nothing, as `zero` keeps its default
    // of 0. The table has 40 entries, which pixel.x must not reach.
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
    // `Each` is satisfied by an empty list, so this makes sure that something was drawn. The
    // triangle has sides of 1.7 in a square of side 2, and covers about 36 percent of it.
    EXPECT_GT(drawn.size(), kSize * kSize / 4u);
    EXPECT_THAT(drawn, Each(kWhite)) << precision;
  }
}

// Every invocation of three groups works on the same shared words at once; each group then hands its words on to a
// buffer. A compare-and-swap loop gives each invocation a ticket of its own.
TEST_F(ShaderMemoryTest, SharedAtomicsOfAWholeGroupAddUp) {
  constexpr uint32_t kGroups = 3, kSize = 100;
  // Shared variables start undefined, so invocation 0 sets them and the barrier holds back the
  // others until it has. After the second barrier it alone adds its group's results to the buffer,
  // with atomics again, because the groups may run at the same time. A ticket is retried until no
  // other invocation has moved `next_ticket` in between.
  use_program({{GL_COMPUTE_SHADER, "layout(local_size_x = " + std::to_string(kSize) + R"() in;
    layout(std430, binding = 0) buffer Totals { uint totals[8]; int signed_totals[2]; uint tickets[]; };
    shared uint sum, least, most, every_bit, some_bit, parity, last, next_ticket;
    shared int signed_least, signed_most;
    void main() {
      uint id = gl_LocalInvocationIndex;
      if (id == 0u) {
        sum = 0u; least = ~0u; most = 0u; every_bit = ~0u; some_bit = 0u; parity = 0u; last = ~0u; next_ticket = 0u;
        signed_least = 0; signed_most = -1000;
      }
      barrier();
      atomicAdd(sum, id + 1u);
      atomicMin(least, id + 7u);
      atomicMax(most, id * 2u);
      atomicAnd(every_bit, ~(1u << (id % 32u)));
      atomicOr(some_bit, 1u << (id % 20u));
      atomicXor(parity, id);
      atomicExchange(last, id);
      atomicMin(signed_least, -int(id));
      atomicMax(signed_most, int(id) - 500);
      uint ticket;
      for (;;) {
        ticket = next_ticket;
        if (atomicCompSwap(next_ticket, ticket, ticket + 1u) == ticket) break;
      }
      atomicAdd(tickets[gl_WorkGroupID.x * gl_WorkGroupSize.x + ticket], 1u);
      barrier();
      if (id != 0u) return;
      atomicAdd(totals[0], sum);
      atomicMin(totals[1], least);
      atomicMax(totals[2], most);
      atomicAnd(totals[3], every_bit);
      atomicOr(totals[4], some_bit);
      atomicXor(totals[5], parity);
      atomicAdd(totals[6], last < gl_WorkGroupSize.x ? 1u : 0u);
      atomicAdd(totals[7], next_ticket);
      atomicMin(signed_totals[0], signed_least);
      atomicMax(signed_totals[1], signed_most);
    })"}});
  // Eight totals and two signed ones come before the tickets, which therefore start at word 10,
  // with 100 for each group.
  std::vector<uint32_t> words(10 + kGroups * kSize);
  // Minimum and And have to start from all ones, and the signed maximum below any value that a
  // group can bring. Zero suits the others.
  words[1] = words[3] = ~0u;
  words[9] = uint32_t(-1000);
  glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 0, make_buffer(GL_SHADER_STORAGE_BUFFER, words));
  glDispatchCompute(kGroups, 1, 1);
  glMemoryBarrier(GL_BUFFER_UPDATE_BARRIER_BIT);
  words = read_buffer<uint32_t>(GL_SHADER_STORAGE_BUFFER, words.size());

  uint32_t parity = 0;
  for (uint32_t id = 0; id < kSize; ++id) parity ^= id;
  // In the order of the block. The sum is 3 * 5050 = 15150. Ids 0 to 31 clear every bit of the
  // And, and the Or fills the low 20 bits. The signed extremes are -99 and 99 - 500 = -401,
  // compared as unsigned words.
  EXPECT_THAT(std::vector(words.begin(), words.begin() + 10),
              testing::ElementsAre(kGroups * kSize * (kSize + 1) / 2, 7, 2 * (kSize - 1), 0, (1u << 20) - 1,
                                   kGroups % 2 ? parity : 0, kGroups, kGroups * kSize, uint32_t(1 - int32_t(kSize)),
                                   kSize - 1 - 500));
  // A ticket given out twice would leave a 2 in one place and a 0 in another.
  EXPECT_THAT(std::vector(words.begin() + 10, words.end()), Each(1u));
}

}  // namespace
}  // namespace quor::test
