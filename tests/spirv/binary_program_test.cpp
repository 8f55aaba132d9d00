// Programs of SPIR-V modules, assembled here, compiled to shader binaries and given to glShaderBinary. Their names are
// only for debugging, and where a module has none the compiler makes them from ids, so the link must know stage
// variables by location and built-in number, and blocks by binding, whatever the modules call them. And what such
// programs compute, where GLSL ES has no twin to compare with.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <span>

#include "examples/headless.h"
#include "tests/spirv/runner.h"

namespace quor::test {
namespace {

constexpr GLenum GL_SHADER_BINARY_QUOR = 0x8F60;
constexpr GLsizei kSide = 8;
constexpr uint32_t kChannelTolerance = 1;

// The types and constants that the modules share, after their decorations.
constexpr char kCommonTypes[] = R"(
  %void = OpTypeVoid
  %function = OpTypeFunction %void
  %float = OpTypeFloat 32
  %vec4 = OpTypeVector %float 4
  %int = OpTypeInt 32 1
  %uint = OpTypeInt 32 0
  %int_0 = OpConstant %int 0
  %int_1 = OpConstant %int 1
  %int_2 = OpConstant %int 2
  %float_0 = OpConstant %float 0
  %float_1 = OpConstant %float 1
  %float_4 = OpConstant %float 4
  %in_vec4 = OpTypePointer Input %vec4
  %out_vec4 = OpTypePointer Output %vec4
  %in_int = OpTypePointer Input %int
)";

// Where a vertex shader puts the corners of a triangle that covers the viewport: x from bit 0 of the vertex index, y
// from bit 1. Leaves the position in %position.
constexpr char kCoveringCorner[] = R"(
  %i = OpLoad %int %index
  %x_bit = OpBitwiseAnd %int %i %int_1
  %y_bit = OpShiftRightArithmetic %int %i %int_1
  %x_float = OpConvertSToF %float %x_bit
  %y_float = OpConvertSToF %float %y_bit
  %x_wide = OpFMul %float %x_float %float_4
  %y_wide = OpFMul %float %y_float %float_4
  %x = OpFSub %float %x_wide %float_1
  %y = OpFSub %float %y_wide %float_1
  %position = OpCompositeConstruct %vec4 %x %y %float_0 %float_1
)";

struct Stage {
  const char* extension;  // Of the module's file, which names its stage for the compiler.
  GLenum type;
  std::string assembly;
  Words words = {};  // The module, where it is not assembled.
};

class BinaryProgramTest : public testing::Test {
 protected:
  // The program of the stages, linked or not.
  GLuint program_of(const std::vector<Stage>& stages) {
    const GLuint program = glCreateProgram();
    for (const Stage& stage : stages) {
      const std::vector<uint8_t> binary = shader_binary(stage);
      const GLuint shader = glCreateShader(stage.type);
      glShaderBinary(1, &shader, GL_SHADER_BINARY_QUOR, binary.data(), GLsizei(binary.size()));
      EXPECT_EQ(glGetError(), GLenum{GL_NO_ERROR}) << stage.extension;
      glAttachShader(program, shader);
      glDeleteShader(shader);
    }
    glLinkProgram(program);
    return program;
  }

  static bool is_linked(GLuint program) {
    GLint status = GL_FALSE;
    glGetProgramiv(program, GL_LINK_STATUS, &status);
    return status == GL_TRUE;
  }

  static std::string log_of(GLuint program) {
    GLint length = 0;
    glGetProgramiv(program, GL_INFO_LOG_LENGTH, &length);
    std::string log(std::max(length, 1), '\0');
    glGetProgramInfoLog(program, GLsizei(log.size()), nullptr, log.data());
    return log.c_str();
  }

  // The colour of the middle of a covering triangle that the program draws, with each uniform buffer of `buffers`
  // bound at its binding.
  static uint32_t draw(GLuint program, const std::map<GLuint, std::vector<float>>& buffers = {}) {
    std::vector<GLuint> names;
    for (const auto& [binding, values] : buffers) {
      names.push_back(headless::make_buffer(GL_UNIFORM_BUFFER, values, GL_STATIC_DRAW));
      glBindBufferBase(GL_UNIFORM_BUFFER, binding, names.back());
    }
    glUseProgram(program);
    glClear(GL_COLOR_BUFFER_BIT);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    const uint32_t middle = headless::read_pixels(kSide, kSide)[kSide / 2 * kSide + kSide / 2];
    glUseProgram(0);
    glDeleteBuffers(GLsizei(names.size()), names.data());
    return middle;
  }

  static void expect_colour(uint32_t found, uint32_t expected) {
    for (unsigned shift = 0; shift < 32; shift += 8) {
      const int difference = int(found >> shift & 0xFF) - int(expected >> shift & 0xFF);
      EXPECT_LE(uint32_t(std::abs(difference)), kChannelTolerance) << std::hex << found << " is not " << expected;
    }
  }

  void TearDown() override { EXPECT_EQ(glGetError(), GLenum{GL_NO_ERROR}); }

  const Tools& tools() const { return tools_; }

 private:
  // The stage's module compiled to a shader binary; a geometry shader also gets the variant that counts its output.
  std::vector<uint8_t> shader_binary(const Stage& stage) {
    const Words words = stage.words.empty() ? tools_.assemble(stage.assembly) : stage.words;
    const std::filesystem::path module = folder_ / (std::string("stage.") + stage.extension + ".spv");
    const std::filesystem::path binary = folder_ / "stage.qbs";
    std::ofstream(module, std::ios::binary)
        .write(reinterpret_cast<const char*>(words.data()), std::streamsize(words.size() * sizeof(uint32_t)));
    const std::string variants = stage.type == GL_GEOMETRY_SHADER ? " --variants" : "";
    const std::string command =
        std::string(QUOR_QUORC) + variants + " -o '" + binary.string() + "' '" + module.string() + "'";
    EXPECT_EQ(std::system(command.c_str()), 0) << stage.assembly;
    std::ifstream file(binary, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), {}};
  }

  headless::Context egl_{kSide, kSide};
  Tools tools_;
  const std::filesystem::path& folder_ = tools_.folder();
};

// A fragment shader that writes the input at `location` to colour 0. Its input variable is %15.
std::string passing_fragment(int location, const std::string& name) {
  return R"(
    OpCapability Shader
    OpMemoryModel Logical GLSL450
    OpEntryPoint Fragment %main "main" %colour %15
    OpExecutionMode %main OriginUpperLeft
    OpName %15 ")" +
         name + R"("
    OpDecorate %colour Location 0
    OpDecorate %15 Location )" +
         std::to_string(location) + kCommonTypes + R"(
    %colour = OpVariable %out_vec4 Output
    %15 = OpVariable %in_vec4 Input
    %main = OpFunction %void None %function
    %entry = OpLabel
    %value = OpLoad %vec4 %15
    OpStore %colour %value
    OpReturn
    OpFunctionEnd)";
}

// The vertex shader writes its position into a block of built-in variables that it calls "vertex_out", and a colour at
// location 1 that it calls "b"; the geometry shader reads the position from a block that it calls "arriving", and the
// colour at location 1 as "a"; the fragment shader reads at location 3 what the geometry shader calls "b". Neither
// block has a "gl_" name, and the names of the colours pair wrongly.
TEST_F(BinaryProgramTest, PairsStageVariablesByLocationAndBuiltInBlocksByTheirMembers) {
  const std::string vertex = std::string(R"(
    OpCapability Shader
    OpMemoryModel Logical GLSL450
    OpEntryPoint Vertex %main "main" %vertex_out %index %15
    OpName %vertex_out "vertex_out"
    OpName %15 "b"
    OpMemberDecorate %per_vertex 0 BuiltIn Position
    OpDecorate %per_vertex Block
    OpDecorate %index BuiltIn VertexIndex
    OpDecorate %15 Location 1)") +
                             kCommonTypes + R"(
    %per_vertex = OpTypeStruct %vec4
    %out_per_vertex = OpTypePointer Output %per_vertex
    %vertex_out = OpVariable %out_per_vertex Output
    %index = OpVariable %in_int Input
    %15 = OpVariable %out_vec4 Output
    %float_02 = OpConstant %float 0.2
    %float_06 = OpConstant %float 0.6
    %green = OpConstantComposite %vec4 %float_02 %float_06 %float_0 %float_1
    %main = OpFunction %void None %function
    %entry = OpLabel)" + kCoveringCorner +
                             R"(
    %where = OpAccessChain %out_vec4 %vertex_out %int_0
    OpStore %where %position
    OpStore %15 %green
    OpReturn
    OpFunctionEnd)";
  std::string geometry = std::string(R"(
    OpCapability Geometry
    OpMemoryModel Logical GLSL450
    OpEntryPoint Geometry %main "main" %leaving %arriving %15 %colours
    OpExecutionMode %main Triangles
    OpExecutionMode %main Invocations 1
    OpExecutionMode %main OutputTriangleStrip
    OpExecutionMode %main OutputVertices 3
    OpName %arriving "arriving"
    OpName %colours "a"
    OpName %15 "b"
    OpMemberDecorate %per_vertex_in 0 BuiltIn Position
    OpDecorate %per_vertex_in Block
    OpMemberDecorate %per_vertex_out 0 BuiltIn Position
    OpDecorate %per_vertex_out Block
    OpDecorate %colours Location 1
    OpDecorate %15 Location 3)") +
                         kCommonTypes + R"(
    %uint_3 = OpConstant %uint 3
    %per_vertex_in = OpTypeStruct %vec4
    %per_vertex_out = OpTypeStruct %vec4
    %blocks = OpTypeArray %per_vertex_in %uint_3
    %in_blocks = OpTypePointer Input %blocks
    %arriving = OpVariable %in_blocks Input
    %out_per_vertex = OpTypePointer Output %per_vertex_out
    %leaving = OpVariable %out_per_vertex Output
    %vec4s = OpTypeArray %vec4 %uint_3
    %in_vec4s = OpTypePointer Input %vec4s
    %colours = OpVariable %in_vec4s Input
    %15 = OpVariable %out_vec4 Output
    %main = OpFunction %void None %function
    %entry = OpLabel
    %position_to = OpAccessChain %out_vec4 %leaving %int_0)";
  for (const char* corner : {"int_0", "int_1", "int_2"}) {
    const std::string n = corner;
    geometry += "\n%position_at_" + n + " = OpAccessChain %in_vec4 %arriving %" + n + " %int_0" +  //
                "\n%position_" + n + " = OpLoad %vec4 %position_at_" + n +                         //
                "\nOpStore %position_to %position_" + n +                                          //
                "\n%colour_at_" + n + " = OpAccessChain %in_vec4 %colours %" + n +                 //
                "\n%colour_" + n + " = OpLoad %vec4 %colour_at_" + n +                             //
                "\nOpStore %15 %colour_" + n + "\nOpEmitVertex";
  }
  geometry += "\nOpEndPrimitive\nOpReturn\nOpFunctionEnd";

  const GLuint program = program_of({{"vert", GL_VERTEX_SHADER, vertex},
                                     {"geom", GL_GEOMETRY_SHADER, geometry},
                                     {"frag", GL_FRAGMENT_SHADER, passing_fragment(3, "a")}});
  ASSERT_TRUE(is_linked(program)) << log_of(program);
  expect_colour(draw(program), 0xFF009933);
  glDeleteProgram(program);
}

// A vertex shader whose output at `location` is the sum of the vec4 members of its uniform blocks. Each row of
// `blocks` is a binding, the block's type name, and its member's name; the first block has the id 9, and its type's
// name.
std::string summing_vertex(int location, const std::vector<std::tuple<int, std::string, std::string>>& blocks) {
  std::string interface, names, decorations, types, loads;
  for (size_t i = 0; i < blocks.size(); ++i) {
    const auto& [binding, type_name, member] = blocks[i];
    const std::string n = std::to_string(i), variable = i == 0 ? "%9" : "%block_" + n;
    interface += ' ' + variable;
    if (i == 0) names += "\nOpName %9 \"" + type_name + "\"";
    names += "\nOpName %type_" + n + " \"" + type_name + "\"\nOpMemberName %type_" + n + " 0 \"" + member + "\"";
    decorations += "\nOpDecorate %type_" + n + " Block\nOpMemberDecorate %type_" + n + " 0 Offset 0\nOpDecorate " +
                   variable + " DescriptorSet 0\nOpDecorate " + variable + " Binding " + std::to_string(binding);
    types += "\n%type_" + n + " = OpTypeStruct %vec4\n%pointer_" + n + " = OpTypePointer Uniform %type_" + n + "\n" +
             variable + " = OpVariable %pointer_" + n + " Uniform";
    const std::string before = i == 0 ? "%zero" : "%sum_" + std::to_string(i - 1);
    loads += "\n%member_" + n + " = OpAccessChain %uniform_vec4 " + variable + " %int_0\n%value_" + n +
             " = OpLoad %vec4 %member_" + n + "\n%sum_" + n + " = OpFAdd %vec4 " + before + " %value_" + n;
  }
  return std::string(R"(
    OpCapability Shader
    OpMemoryModel Logical GLSL450
    OpEntryPoint Vertex %main "main" %out_position %index %out)") +
         interface + names + R"(
    OpDecorate %out_position BuiltIn Position
    OpDecorate %index BuiltIn VertexIndex
    OpDecorate %out Location )" +
         std::to_string(location) + decorations + kCommonTypes + R"(
    %uniform_vec4 = OpTypePointer Uniform %vec4
    %zero = OpConstantComposite %vec4 %float_0 %float_0 %float_0 %float_0
    %out_position = OpVariable %out_vec4 Output
    %index = OpVariable %in_int Input
    %out = OpVariable %out_vec4 Output)" +
         types + R"(
    %main = OpFunction %void None %function
    %entry = OpLabel)" +
         kCoveringCorner + R"(
    OpStore %out_position %position)" +
         loads + "\nOpStore %out %sum_" + std::to_string(blocks.size() - 1) + R"(
    OpReturn
    OpFunctionEnd)";
}

// The fragment shader adds the vec4 of its uniform block at `binding`, whose variable has the id 9 and the name
// "Block", and whose member has `member_type`, to its input at location 0.
std::string adding_fragment(int binding, const std::string& member_type) {
  return std::string(R"(
    OpCapability Shader
    OpMemoryModel Logical GLSL450
    OpEntryPoint Fragment %main "main" %colour %in %9
    OpExecutionMode %main OriginUpperLeft
    OpName %9 "Block"
    OpName %block "Block"
    OpMemberName %block 0 "value"
    OpDecorate %colour Location 0
    OpDecorate %in Location 0
    OpDecorate %block Block
    OpMemberDecorate %block 0 Offset 0
    OpDecorate %9 DescriptorSet 0
    OpDecorate %9 Binding )") +
         std::to_string(binding) + kCommonTypes + R"(
    %vec2 = OpTypeVector %float 2
    %block = OpTypeStruct %)" +
         member_type + R"(
    %uniform_block = OpTypePointer Uniform %block
    %uniform_member = OpTypePointer Uniform %)" +
         member_type + R"(
    %9 = OpVariable %uniform_block Uniform
    %colour = OpVariable %out_vec4 Output
    %in = OpVariable %in_vec4 Input
    %main = OpFunction %void None %function
    %entry = OpLabel
    %member = OpAccessChain %uniform_member %9 %int_0
    %loaded = OpLoad %)" +
         member_type + R"( %member
    %added = OpVectorShuffle %vec4 %loaded %loaded 0 1 1 1
    %mask = OpCompositeConstruct %vec4 %float_1 %float_1 %float_0 %float_0
    %masked = OpFMul %vec4 %added %mask
    %passed = OpLoad %vec4 %in
    %sum = OpFAdd %vec4 %passed %masked
    OpStore %colour %sum
    OpReturn
    OpFunctionEnd)";
}

// Both stages have a block with the id 9 named "Block", at bindings 0 and 2, of other types; both have a block at
// binding 5 whose names differ. Three blocks, each read from the buffer of its binding; the one at binding 0 sits
// beside the vertex shader's own uniforms.
TEST_F(BinaryProgramTest, KnowsUniformBlocksByTheirBindings) {
  const GLuint program =
      program_of({{"vert", GL_VERTEX_SHADER, summing_vertex(0, {{0, "Block", "value"}, {5, "Shared", "first"}})},
                  {"frag", GL_FRAGMENT_SHADER, adding_fragment(2, "vec2")}});
  ASSERT_TRUE(is_linked(program)) << log_of(program);
  GLint blocks = 0;
  glGetProgramiv(program, GL_ACTIVE_UNIFORM_BLOCKS, &blocks);
  EXPECT_EQ(blocks, 3);
  const std::map<GLuint, std::vector<float>> buffers = {
      {0, {0.2f, 0, 0, 0}}, {2, {0, 0.4f, 0, 0}}, {5, {0, 0, 0.6f, 1}}};
  expect_colour(draw(program, buffers), 0xFF996633);
  glDeleteProgram(program);

  // The fragment shader's block at binding 5 has another name than the vertex shader's, and is the same block.
  const GLuint shared = program_of({{"vert", GL_VERTEX_SHADER, summing_vertex(0, {{5, "Shared", "first"}})},
                                    {"frag", GL_FRAGMENT_SHADER, adding_fragment(5, "vec4")}});
  ASSERT_TRUE(is_linked(shared)) << log_of(shared);
  glGetProgramiv(shared, GL_ACTIVE_UNIFORM_BLOCKS, &blocks);
  EXPECT_EQ(blocks, 1);
  expect_colour(draw(shared, {{5, {0.2f, 0.4f, 0, 1}}}), 0xFF00CC66);
  glDeleteProgram(shared);
}

// One binding holds one block, so its types must agree, though their names may differ.
TEST_F(BinaryProgramTest, RefusesBlocksOfOneBindingWhoseTypesDiffer) {
  const GLuint program = program_of({{"vert", GL_VERTEX_SHADER, summing_vertex(0, {{5, "Shared", "value"}})},
                                     {"frag", GL_FRAGMENT_SHADER, adding_fragment(5, "vec2")}});
  EXPECT_FALSE(is_linked(program));
  EXPECT_NE(log_of(program).find("L0001"), std::string::npos) << log_of(program);
  glDeleteProgram(program);
}

// The vertex shader declares an output at location 2 that it never writes: it still feeds the fragment shader's input
// there, whose value is then undefined.
TEST_F(BinaryProgramTest, LinksAnInputToAnOutputThatIsDeclaredButNeverWritten) {
  const std::string vertex = std::string(R"(
    OpCapability Shader
    OpMemoryModel Logical GLSL450
    OpEntryPoint Vertex %main "main" %out_position %index %unwritten
    OpDecorate %out_position BuiltIn Position
    OpDecorate %index BuiltIn VertexIndex
    OpDecorate %unwritten Location 2)") +
                             kCommonTypes + R"(
    %out_position = OpVariable %out_vec4 Output
    %index = OpVariable %in_int Input
    %unwritten = OpVariable %out_vec4 Output
    %main = OpFunction %void None %function
    %entry = OpLabel)" + kCoveringCorner +
                             R"(
    OpStore %out_position %position
    OpReturn
    OpFunctionEnd)";
  const GLuint program =
      program_of({{"vert", GL_VERTEX_SHADER, vertex}, {"frag", GL_FRAGMENT_SHADER, passing_fragment(2, "a")}});
  EXPECT_TRUE(is_linked(program)) << log_of(program);
  glDeleteProgram(program);
}

// The level of detail of a square texture of kLodTextureSide texels with kLodTextureLevels levels, sampled at
// `texels_per_pixel` along both axes, as the graphics interfaces define it: the level that a lookup reads, by the
// mipmap filter, and the level of detail itself.
constexpr GLsizei kLodTextureSide = 16, kLodTextureLevels = 5;

std::array<float, 2> modelled_lod(float texels_per_pixel, GLenum min_filter) {
  const float lod = std::log2(texels_per_pixel);
  const float clamped = std::clamp(lod, 0.0f, float(kLodTextureLevels - 1));
  const bool nearest = min_filter == GL_NEAREST_MIPMAP_NEAREST || min_filter == GL_LINEAR_MIPMAP_NEAREST;
  const bool linear = min_filter == GL_NEAREST_MIPMAP_LINEAR || min_filter == GL_LINEAR_MIPMAP_LINEAR;
  return {nearest ? std::ceil(clamped - 0.5f) : linear ? clamped : 0.0f, lod};
}

// A fragment shader that writes the two lanes of OpImageQueryLod of the 2D texture at binding 0 to red and green, as
// x / 8 and (y + 2) / 8, with the coordinate gl_FragCoord.xy * `scale`.
std::string lod_query_fragment(float scale) {
  return std::string(R"(
    OpCapability Shader
    OpCapability ImageQuery
    OpMemoryModel Logical GLSL450
    OpEntryPoint Fragment %main "main" %colour %frag_coord %texture
    OpExecutionMode %main OriginUpperLeft
    OpDecorate %colour Location 0
    OpDecorate %frag_coord BuiltIn FragCoord
    OpDecorate %texture DescriptorSet 0
    OpDecorate %texture Binding 0)") +
         kCommonTypes + R"(
    %vec2 = OpTypeVector %float 2
    %image = OpTypeImage %float 2D 0 0 0 1 Unknown
    %sampled = OpTypeSampledImage %image
    %sampled_pointer = OpTypePointer UniformConstant %sampled
    %texture = OpVariable %sampled_pointer UniformConstant
    %colour = OpVariable %out_vec4 Output
    %frag_coord = OpVariable %in_vec4 Input
    %scale = OpConstant %float )" +
         std::to_string(scale) + R"(
    %eighth = OpConstant %float 0.125
    %two = OpConstant %float 2
    %main = OpFunction %void None %function
    %entry = OpLabel
    %position = OpLoad %vec4 %frag_coord
    %pixel = OpVectorShuffle %vec2 %position %position 0 1
    %coordinate = OpVectorTimesScalar %vec2 %pixel %scale
    %loaded = OpLoad %sampled %texture
    %lod = OpImageQueryLod %vec2 %loaded %coordinate
    %read = OpCompositeExtract %float %lod 0
    %computed = OpCompositeExtract %float %lod 1
    %red = OpFMul %float %read %eighth
    %raised = OpFAdd %float %computed %two
    %green = OpFMul %float %raised %eighth
    %out = OpCompositeConstruct %vec4 %red %green %float_0 %float_1
    OpStore %colour %out
    OpReturn
    OpFunctionEnd)";
}

TEST_F(BinaryProgramTest, QueriesTheLevelOfDetailAsTheModelDoes) {
  constexpr float kLodTolerance = 1.0f / 16;
  GLuint texture;
  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_2D, texture);
  glTexStorage2D(GL_TEXTURE_2D, kLodTextureLevels, GL_RGBA8, kLodTextureSide, kLodTextureSide);
  for (float texels_per_pixel : {0.5f, 1.0f, 2.0f, 2.9f, 4.9f, 12.0f, 45.0f}) {
    const GLuint program =
        program_of({{"vert", GL_VERTEX_SHADER, summing_vertex(0, {{5, "Shared", "value"}})},
                    {"frag", GL_FRAGMENT_SHADER, lod_query_fragment(texels_per_pixel / kLodTextureSide)}});
    ASSERT_TRUE(is_linked(program)) << log_of(program);
    for (GLenum filter : {GL_LINEAR, GL_NEAREST_MIPMAP_NEAREST, GL_LINEAR_MIPMAP_NEAREST, GL_NEAREST_MIPMAP_LINEAR,
                          GL_LINEAR_MIPMAP_LINEAR}) {
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
      const uint32_t found = draw(program, {{5, {0, 0, 0, 0}}});
      const std::array<float, 2> expected = modelled_lod(texels_per_pixel, filter);
      const std::array<float, 2> measured = {float(found & 0xFF) / 255 * 8, float(found >> 8 & 0xFF) / 255 * 8 - 2};
      EXPECT_NEAR(measured[0], expected[0], kLodTolerance) << texels_per_pixel << " texels a pixel, filter " << filter;
      EXPECT_NEAR(measured[1], expected[1], kLodTolerance) << texels_per_pixel << " texels a pixel, filter " << filter;
    }
    glDeleteProgram(program);
  }
  glDeleteTextures(1, &texture);
}

// A sampler of a stage: the unit it is bound to and, unless it is negative, its location.
struct StageSampler {
  int binding;
  int location = -1;
};

// A stage that samples the middle of each 2D texture of `samplers` and adds the texels: a vertex shader passes the sum
// on at location 0, a fragment shader adds it to what it gets there. The first sampler is %3 and named "a", the next
// %4 and "b".
std::string sampling_stage(bool vertex, const std::vector<StageSampler>& samplers) {
  std::string interface, decorations, variables, sums = "\n%sum_0 = OpCopyObject %vec4 %zero";
  for (size_t i = 0; i < samplers.size(); ++i) {
    const std::string id = "%" + std::to_string(3 + i), n = std::to_string(i), next = std::to_string(i + 1);
    interface += ' ' + id;
    decorations += "\nOpName " + id + " \"" + char('a' + i) + "\"\nOpDecorate " + id + " DescriptorSet 0\nOpDecorate " +
                   id + " Binding " + std::to_string(samplers[i].binding);
    if (samplers[i].location >= 0)
      decorations += "\nOpDecorate " + id + " Location " + std::to_string(samplers[i].location);
    variables += '\n' + id + " = OpVariable %sampled_pointer UniformConstant";
    sums += "\n%loaded_" + n + " = OpLoad %sampled " + id + "\n%texel_" + n +
            " = OpImageSampleExplicitLod %vec4 %loaded_" + n + " %middle Lod %float_0\n%sum_" + next +
            " = OpFAdd %vec4 %sum_" + n + " %texel_" + n;
  }
  const std::string head = vertex ? R"(
    OpCapability Shader
    OpMemoryModel Logical GLSL450
    OpEntryPoint Vertex %main "main" %out_position %index %out)" +
                                        interface + R"(
    OpDecorate %out_position BuiltIn Position
    OpDecorate %index BuiltIn VertexIndex
    OpDecorate %out Location 0)"
                                  : R"(
    OpCapability Shader
    OpMemoryModel Logical GLSL450
    OpEntryPoint Fragment %main "main" %out %in)" +
                                        interface + R"(
    OpExecutionMode %main OriginUpperLeft
    OpDecorate %in Location 0
    OpDecorate %out Location 0)";
  const std::string last = "%sum_" + std::to_string(samplers.size());
  return head + decorations + kCommonTypes + R"(
    %vec2 = OpTypeVector %float 2
    %image = OpTypeImage %float 2D 0 0 0 1 Unknown
    %sampled = OpTypeSampledImage %image
    %sampled_pointer = OpTypePointer UniformConstant %sampled)" +
         variables + R"(
    %out = OpVariable %out_vec4 Output)" +
         (vertex ? R"(
    %out_position = OpVariable %out_vec4 Output
    %index = OpVariable %in_int Input)"
                 : R"(
    %in = OpVariable %in_vec4 Input)") +
         R"(
    %float_half = OpConstant %float 0.5
    %middle = OpConstantComposite %vec2 %float_half %float_half
    %zero = OpConstantComposite %vec4 %float_0 %float_0 %float_0 %float_0
    %main = OpFunction %void None %function
    %entry = OpLabel)" +
         (vertex ? std::string(kCoveringCorner) + "\nOpStore %out_position %position" : "") + sums +
         (vertex ? "\nOpStore %out " + last
                 : "\n%passed = OpLoad %vec4 %in\n%result = OpFAdd %vec4 " + last + " %passed\nOpStore %out %result") +
         R"(
    OpReturn
    OpFunctionEnd)";
}

// Textures of one texel, one a unit, with the colours of `texels`, bound from unit 0 on.
class UnitTextures {
 public:
  explicit UnitTextures(std::span<const uint32_t> texels) : names_(texels.size()) {
    glGenTextures(GLsizei(names_.size()), names_.data());
    for (GLuint unit = 0; unit < names_.size(); ++unit) {
      glActiveTexture(GL_TEXTURE0 + unit);
      glBindTexture(GL_TEXTURE_2D, names_[unit]);
      glTexStorage2D(GL_TEXTURE_2D, 1, GL_RGBA8, 1, 1);
      glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, &texels[unit]);
    }
    glActiveTexture(GL_TEXTURE0);
  }
  ~UnitTextures() { glDeleteTextures(GLsizei(names_.size()), names_.data()); }

 private:
  std::vector<GLuint> names_;
};

// The modules' ids and names are their own: two samplers without a location that have one id and one name in two
// stages, and are bound to two units, are two uniforms, each sampling its own unit.
TEST_F(BinaryProgramTest, KnowsSamplersWithoutALocationByTheirUnits) {
  constexpr uint32_t kTexels[] = {0xFF000033, 0x00660000};
  const UnitTextures textures(kTexels);
  const GLuint program = program_of({{"vert", GL_VERTEX_SHADER, sampling_stage(true, {{0}})},
                                     {"frag", GL_FRAGMENT_SHADER, sampling_stage(false, {{1}})}});
  EXPECT_TRUE(is_linked(program)) << log_of(program);
  GLint uniforms = 0;
  glGetProgramiv(program, GL_ACTIVE_UNIFORMS, &uniforms);
  EXPECT_EQ(uniforms, 2);
  expect_colour(draw(program), kTexels[0] | kTexels[1]);
  glDeleteProgram(program);
}

// A sampler's location is the application's name for it, as in GLSL ES: it is where the program reports it, it makes
// one uniform of the samplers of two stages whatever their names, and two samplers of one stage cannot share it.
TEST_F(BinaryProgramTest, KnowsSamplersByTheirLocations) {
  constexpr uint32_t kTexels[] = {0xFF000033, 0x00660000};
  const UnitTextures textures(kTexels);
  // The vertex shader's "a" at location 3 is the fragment shader's "b" there; the fragment shader's "a" is its own.
  const GLuint program = program_of({{"vert", GL_VERTEX_SHADER, sampling_stage(true, {{0, 3}})},
                                     {"frag", GL_FRAGMENT_SHADER, sampling_stage(false, {{1, 5}, {0, 3}})}});
  ASSERT_TRUE(is_linked(program)) << log_of(program);
  GLint uniforms = 0;
  glGetProgramiv(program, GL_ACTIVE_UNIFORMS, &uniforms);
  EXPECT_EQ(uniforms, 2);
  GLint unit = -1;
  glGetUniformiv(program, 3, &unit);
  EXPECT_EQ(unit, 0);
  glGetUniformiv(program, 5, &unit);
  EXPECT_EQ(unit, 1);
  expect_colour(draw(program), 0xFF660066);
  glDeleteProgram(program);

  const GLuint clashing = program_of({{"vert", GL_VERTEX_SHADER, sampling_stage(true, {{0}})},
                                      {"frag", GL_FRAGMENT_SHADER, sampling_stage(false, {{0, 4}, {1, 4}})}});
  EXPECT_FALSE(is_linked(clashing));
  EXPECT_NE(log_of(clashing).find("L0001"), std::string::npos) << log_of(clashing);
  glDeleteProgram(clashing);
}

// A vertex shader for OpenGL that covers the viewport with one triangle.
constexpr char kCoveringVertex[] = R"(#version 320 es
void main() {
  gl_Position = vec4(float(gl_VertexID & 1) * 4.0 - 1.0, float(gl_VertexID >> 1) * 4.0 - 1.0, 0.0, 1.0);
})";

// Samplers in structures, which a module for OpenGL keeps in its default uniform block with the data, or in a
// structure of samplers alone. Each texture unit holds one texel; the colour is modelled from the texels and the data.
// The samplers of the block are known by the names of its members; the pair, which the module names from its id, by
// its location.
constexpr char kSamplersInStructures[] = R"(#version 320 es
precision highp float;
struct Tinted { vec4 tint; sampler2D textures[2]; };
struct Pair { sampler2D first; sampler2D second; };
uniform Tinted tinted[2];
layout(location = 7) uniform Pair pair;
uniform vec4 base;
uniform int chosen;
layout(location = 0) out vec4 colour;
void main() {
  const vec2 middle = vec2(0.5);
  colour = base + texture(tinted[1].textures[0], middle) * tinted[1].tint +
           texture(tinted[chosen].textures[1], middle) * tinted[chosen].tint + texture(pair.second, middle);
})";

TEST_F(BinaryProgramTest, SamplesThroughStructuresAsTheModelDoes) {
  using Colour = std::array<float, 4>;
  constexpr uint32_t kTexels[] = {0xFF0000FF, 0x10203040, 0x30201008, 0x04081020, 0x20100804};
  constexpr Colour kBase = {0.05f, 0.1f, 0.0f, 0.2f};
  constexpr Colour kTints[] = {{0.5f, 1.0f, 0.25f, 1.0f}, {1.0f, 0.5f, 2.0f, 0.75f}};
  // The units of tinted[1].textures[0], tinted[0].textures[1] and tinted[1].textures[1]. glslang binds the pair to
  // unit 1, which its first sampler takes, and the second the next.
  constexpr const char* kNames[] = {"tinted[1].textures[0]", "tinted[0].textures[1]", "tinted[1].textures[1]"};
  constexpr GLint kUnits[] = {3, 4, 0};
  constexpr GLint kPairedUnit = 2, kSecondOfPair = 8;
  const auto texel = [&](GLint unit) {
    Colour channels;
    for (unsigned i = 0; i < 4; ++i) channels[i] = float(kTexels[unit] >> (8 * i) & 0xFF) / 255;
    return channels;
  };

  const UnitTextures textures(kTexels);
  const Tools::RelaxedStage fragment = tools().relaxed_stage(kSamplersInStructures, "frag");
  ASSERT_GE(fragment.block_binding, 0);
  const Words vertex = tools().relaxed_stage(kCoveringVertex, "vert").words;
  for (const Words& module : {fragment.words, tools().optimise(fragment.words, {"-O"})}) {
    const GLuint program =
        program_of({{"vert", GL_VERTEX_SHADER, "", vertex}, {"frag", GL_FRAGMENT_SHADER, "", module}});
    ASSERT_TRUE(is_linked(program)) << log_of(program);
    GLint unit = -1;
    glGetUniformiv(program, kSecondOfPair, &unit);
    EXPECT_EQ(unit, kPairedUnit);
    glUseProgram(program);
    for (size_t i = 0; i < std::size(kNames); ++i) glUniform1i(glGetUniformLocation(program, kNames[i]), kUnits[i]);
    glUseProgram(0);

    for (int chosen : {0, 1}) {
      std::vector<float> block(fragment.offsets.at("chosen") / sizeof(float) + 1);
      const auto put = [&](uint32_t offset, const Colour& value) {
        std::ranges::copy(value, block.begin() + offset / sizeof(float));
      };
      put(fragment.offsets.at("base"), kBase);
      for (uint32_t i = 0; i < std::size(kTints); ++i)
        put(fragment.offsets.at("tinted.tint") + i * fragment.array_strides.at("tinted.tint"), kTints[i]);
      std::memcpy(&block[fragment.offsets.at("chosen") / sizeof(float)], &chosen, sizeof(chosen));

      const Colour first = texel(kUnits[0]), second = texel(kUnits[chosen == 0 ? 1 : 2]), paired = texel(kPairedUnit);
      uint32_t expected = 0;
      for (unsigned i = 0; i < 4; ++i) {
        const float model = kBase[i] + first[i] * kTints[1][i] + second[i] * kTints[chosen][i] + paired[i];
        expected |= uint32_t(std::lround(std::clamp(model, 0.0f, 1.0f) * 255)) << (8 * i);
      }
      expect_colour(draw(program, {{GLuint(fragment.block_binding), block}}), expected);
    }
    glDeleteProgram(program);
  }
}

}  // namespace
}  // namespace quor::test
