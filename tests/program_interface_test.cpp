// What a program reports about itself, and how varyings of every shape pass between stages and into buffers.

#include "tests/gl_test.h"

namespace quor::test {
namespace {

using testing::Each;
using testing::ElementsAre;
using testing::UnorderedElementsAre;

// Links small programs and compares what GL's introspection reports with values worked out by
// hand, then runs other programs to see that varyings, positions and primitive numbers arrive in
// the next stage or in a capture buffer. The introspection tests store a program in program_ and
// query it through names and describe, so it has to be set before either is called. Tests of
// single stages build their programs with separable, whose open interfaces list inputs and outputs
// that another program could supply or take.
class ProgramInterfaceTest : public GlTest {
 protected:
  // The separable flag and the captured varyings take effect only at a link, so both are set
  // before it. A failed link is reported, but the program is returned all the same.
  static GLuint separable(const Shader& shader, const std::vector<const char*>& captured = {}) {
    const GLuint program = compile_program({shader});
    glProgramParameteri(program, GL_PROGRAM_SEPARABLE, GL_TRUE);
    glTransformFeedbackVaryings(program, captured.size(), captured.data(), GL_INTERLEAVED_ATTRIBS);
    glLinkProgram(program);
    EXPECT_TRUE(is_linked(program)) << info_log(program, glGetProgramInfoLog);
    return program;
  }

  // Keeps the order of the resource indices, so a test can check the order with ElementsAre or
  // ignore it with UnorderedElementsAre. Names of 64 characters or more would be cut.
  std::vector<std::string> names(GLenum interface) const {
    GLint count = 0;
    glGetProgramInterfaceiv(program_, interface, GL_ACTIVE_RESOURCES, &count);
    std::vector<std::string> all;
    for (GLint i = 0; i < count; ++i) {
      char name[64] = "";
      glGetProgramResourceName(program_, interface, i, sizeof name, nullptr, name);
      all.push_back(name);
    }
    return all;
  }

  // Gives one value for each property, in the order asked, so it suits only properties that yield
  // a single value. The name is resolved by GL, so an array may be named with or without "[0]".
  // Where the name isn't found the values stay 0.
  std::vector<GLint> describe(GLenum interface, const char* name, const std::vector<GLenum>& properties) const {
    std::vector<GLint> values(properties.size());
    glGetProgramResourceiv(program_, interface, glGetProgramResourceIndex(program_, interface, name), properties.size(),
                           properties.data(), values.size(), nullptr, values.data());
    return values;
  }

  GLuint program_ = 0;
};

TEST_F(ProgramInterfaceTest, AggregatesAreListedMemberByMember) {
  program_ = use_program({{GL_COMPUTE_SHADER, R"(
    layout(local_size_x = 1) in;
    struct Inner { float value[2]; highp sampler2D image; };
    layout(location = 3) uniform Inner inner[2];
    uniform vec2 grid[2][3];
    layout(binding = 2, offset = 8) uniform atomic_uint counters[2];
    struct Item { vec3 at; float weights[2]; };
    layout(std430, binding = 1) buffer Store { mat2 first; Item items[]; } store;
    layout(std140, binding = 4) uniform Shared { Item item; } blocks[2];
    void main() {
      int i = int(atomicCounterIncrement(counters[1]));
      store.items[i].weights[i] = inner[i].value[i] + textureLod(inner[0].image, grid[i][i], 0.0).x + textureLod(inner[1].image, vec2(0), 0.0).x +
                                  blocks[0].item.at.x + blocks[1].item.weights[1] + store.first[0][0] + store.items[0].at.x;
    })"}});
  // Structs are split into members, while an array of plain values is one entry ending in "[0]".
  // Of `grid` only the innermost dimension is folded, so each row has its own entry. Members of
  // the block array appear once, under the block's name and not its instance name.
  EXPECT_THAT(names(GL_UNIFORM), UnorderedElementsAre("inner[0].value[0]", "inner[0].image", "inner[1].value[0]",
                                                      "inner[1].image", "grid[0][0]", "grid[1][0]", "counters[0]",
                                                      "Shared.item.at", "Shared.item.weights[0]"));
  EXPECT_THAT(names(GL_UNIFORM_BLOCK), UnorderedElementsAre("Shared[0]", "Shared[1]"));
  EXPECT_THAT(names(GL_BUFFER_VARIABLE),
              UnorderedElementsAre("Store.first", "Store.items[0].at", "Store.items[0].weights[0]"));
  // `first` takes 16 bytes in std430, and `weights` starts 12 bytes into an item, hence 28. An
  // item's 20 bytes are padded to 32, the top-level stride. The top-level size is 0 because
  // `items` has no fixed length. The name "Store.items[0].weights[0]" has 25 characters, and its
  // length counts the terminator.
  EXPECT_THAT(describe(GL_BUFFER_VARIABLE, "Store.items[0].weights",
                       {GL_OFFSET, GL_ARRAY_SIZE, GL_ARRAY_STRIDE, GL_TOP_LEVEL_ARRAY_SIZE, GL_TOP_LEVEL_ARRAY_STRIDE,
                        GL_TYPE, GL_NAME_LENGTH}),
              ElementsAre(28, 2, 4, 0, 32, GL_FLOAT, 26));
  // The data size counts one element of the unsized array: 16 + 32 = 48.
  EXPECT_THAT(
      describe(GL_SHADER_STORAGE_BLOCK, "Store", {GL_BUFFER_BINDING, GL_BUFFER_DATA_SIZE, GL_NUM_ACTIVE_VARIABLES}),
      ElementsAre(1, 48, 3));
  // Elements of a block array take consecutive bindings, so the second has 4 + 1. In std140 the
  // floats of `weights` lie 16 bytes apart, so an item takes 16 + 2 * 16 = 48 bytes.
  EXPECT_THAT(describe(GL_UNIFORM_BLOCK, "Shared[1]",
                       {GL_BUFFER_BINDING, GL_BUFFER_DATA_SIZE, GL_REFERENCED_BY_COMPUTE_SHADER}),
              ElementsAre(5, 48, 1));
  // Counters have an offset in their buffer but neither a location nor a uniform block, which both
  // read as -1.
  EXPECT_THAT(describe(GL_UNIFORM, "counters",
                       {GL_OFFSET, GL_ARRAY_STRIDE, GL_ATOMIC_COUNTER_BUFFER_INDEX, GL_LOCATION, GL_BLOCK_INDEX}),
              ElementsAre(8, 4, 0, -1, -1));
  // Locations run on through the members from 3: inner[0] takes 3 and 4 for `value` and 5 for
  // `image`, then inner[1] takes 6, 7 and 8.
  EXPECT_THAT(describe(GL_UNIFORM, "inner[1].image", {GL_LOCATION, GL_TYPE, GL_OFFSET}),
              ElementsAre(8, GL_SAMPLER_2D, -1));
  EXPECT_EQ(glGetUniformLocation(program_, "inner[1].value[1]"), 7);
  // "grid[1]" means the first element of that row. An index past the row's end finds nothing
  // rather than running into what follows.
  EXPECT_EQ(glGetUniformLocation(program_, "grid[1][2]"), glGetUniformLocation(program_, "grid[1]") + 2);
  EXPECT_EQ(glGetUniformLocation(program_, "grid[1][3]"), -1);

  // A buffer variable's top-level array is listed with its first element, the levels below it with all of theirs.
  program_ = use_program({{GL_COMPUTE_SHADER, R"(
    layout(local_size_x = 1) in;
    struct Pair { float x; float y; };
    layout(std430, binding = 0) buffer Table { float rows[2][3]; Pair pairs[3][2]; };
    void main() { rows[1][2] = pairs[2][1].y; })"}});
  // The innermost array of floats folds into one entry, but an array of structs below the top
  // level is written out element by element. So `pairs` gives 2 elements with 2 members each.
  EXPECT_THAT(names(GL_BUFFER_VARIABLE),
              ElementsAre("rows[0][0]", "pairs[0][0].x", "pairs[0][0].y", "pairs[0][1].x", "pairs[0][1].y"));
  // `pairs` follows the 24 bytes of `rows`; its element [0][1] lies 8 bytes on, and `y` 4 more.
  EXPECT_THAT(describe(GL_BUFFER_VARIABLE, "pairs[0][1].y",
                       {GL_OFFSET, GL_TOP_LEVEL_ARRAY_SIZE, GL_TOP_LEVEL_ARRAY_STRIDE, GL_NAME_LENGTH}),
              ElementsAre(24 + 8 + 4, 3, 16, 14));
  // The array size is that of the inner dimension, 3, while the outer 2 is reported as the
  // top-level size.
  EXPECT_THAT(describe(GL_BUFFER_VARIABLE, "rows[0]", {GL_OFFSET, GL_ARRAY_SIZE, GL_TOP_LEVEL_ARRAY_SIZE}),
              ElementsAre(0, 3, 2));
  EXPECT_THAT(describe(GL_SHADER_STORAGE_BLOCK, "Table", {GL_NUM_ACTIVE_VARIABLES}), ElementsAre(5));
}

// An array is found by its name with or without "[0]"; its other elements have locations but no index, and a name that
// only looks like an element (a sign, a leading zero, a space, an index past 32 bits) names nothing.
TEST_F(ProgramInterfaceTest, ANameFindsAResourceOrItsFirstElementAndNothingElse) {
  program_ = use_program({kCoveringVertexShader, {GL_FRAGMENT_SHADER, R"(
    precision highp float;
    uniform vec4 tints[3];
    uniform float level;
    layout(std140) uniform Light { vec4 colour; } lights[2];
    layout(std430, binding = 0) buffer Weights { float weights[4]; };
    out vec4 color;
    void main() { color = tints[0] + tints[2] + vec4(level) + lights[1].colour + weights[1]; })"}});
  struct Alias {
    GLenum interface;
    const char* name;
    const char* listed;
  };
  for (const auto& [interface, name, listed] :
       {Alias{GL_UNIFORM, "tints", "tints[0]"}, Alias{GL_UNIFORM_BLOCK, "Light", "Light[0]"},
        Alias{GL_BUFFER_VARIABLE, "weights", "weights[0]"}}) {
    // Without this check, two names that are both unknown would give equal indices, and the
    // comparison below would pass.
    EXPECT_NE(glGetProgramResourceIndex(program_, interface, listed), GL_INVALID_INDEX) << listed;
    EXPECT_EQ(glGetProgramResourceIndex(program_, interface, name),
              glGetProgramResourceIndex(program_, interface, listed))
        << name;
  }
  struct Missing {
    GLenum interface;
    std::vector<const char*> names;
  };
  // 4294967297 is 2^32 + 1 and would become the valid index 1 if cut to 32 bits; 4294967296 would
  // become 0, the very element that is listed. `lights` is an instance name, which the interface
  // doesn't use, and members of a block without an instance name are listed without a prefix.
  const Missing missing[] = {
      {GL_UNIFORM,
       {"level[0]", "tints[4294967297]", "tints[-1]", "tints[]", "tints[01]", "tints[ 1]", "tints[1]x", "tints[1][0]",
        "tints[1", "tints.x", "", "[0]"}},
      {GL_UNIFORM_BLOCK, {"Light[2]", "Light[4294967297]", "Light[-1]", "Light[01]", "lights[1]"}},
      {GL_BUFFER_VARIABLE, {"weights[1]", "Weights.weights[0]", "weights[4294967296]"}},
  };
  for (const auto& [interface, names] : missing) {
    for (const char* name : names)
      EXPECT_EQ(glGetProgramResourceIndex(program_, interface, name), GL_INVALID_INDEX) << name;
  }
  const GLint first = glGetProgramResourceLocation(program_, GL_UNIFORM, "tints");
  EXPECT_EQ(glGetProgramResourceLocation(program_, GL_UNIFORM, "tints[2]"), first + 2);
  // A later element has a location but no resource index, because only the first one is listed.
  EXPECT_EQ(glGetProgramResourceIndex(program_, GL_UNIFORM, "tints[2]"), GL_INVALID_INDEX);
  // The uniform names must stay first in `missing`, as this loop takes them by position.
  for (const char* name : missing[0].names) {
    EXPECT_EQ(glGetProgramResourceLocation(program_, GL_UNIFORM, name), -1) << name;
    EXPECT_EQ(glGetUniformLocation(program_, name), -1) << name;
  }

  // The length of a name leaves out its terminator, also when the name is cut to fit.
  const GLuint tints = glGetProgramResourceIndex(program_, GL_UNIFORM, "tints");
  char name[4] = "???";
  GLsizei length = -1;
  // The size of 3 includes the terminator, which leaves room for two characters.
  glGetProgramResourceName(program_, GL_UNIFORM, tints, 3, &length, name);
  EXPECT_STREQ(name, "ti");
  EXPECT_EQ(length, 2);
  // With a size of 0 nothing is written, so the name may be null.
  glGetProgramResourceName(program_, GL_UNIFORM, tints, 0, &length, nullptr);
  EXPECT_EQ(length, 0);
  EXPECT_THAT(describe(GL_UNIFORM, "tints", {GL_NAME_LENGTH, GL_ARRAY_SIZE, GL_LOCATION}), ElementsAre(9, 3, first));
}

TEST_F(ProgramInterfaceTest, CounterBuffersFollowTheOrderOfTheirBindingsAndBlockArraysNameEachElement) {
  program_ = use_program({{GL_COMPUTE_SHADER, R"(
    layout(local_size_x = 1) in;
    layout(binding = 2) uniform atomic_uint late;
    layout(binding = 0, offset = 8) uniform atomic_uint early[4];
    layout(binding = 0, offset = 0) uniform atomic_uint first;
    layout(std140, binding = 1) uniform Triple { float f; } triple[3];
    layout(std430, binding = 3) buffer Out { uint values[]; };
    void main() {
      values[0] = atomicCounterIncrement(late) + atomicCounterIncrement(early[3]) + atomicCounter(first) +
                  uint(triple[2].f);
    })"}});
  // Counter buffers have no names, so describe can't find them and they are queried by index.
  auto buffer = [this](GLuint index, const std::vector<GLenum>& properties) {
    std::vector<GLint> values(properties.size());
    glGetProgramResourceiv(program_, GL_ATOMIC_COUNTER_BUFFER, index, properties.size(), properties.data(),
                           values.size(), nullptr, values.data());
    return values;
  };
  const std::vector<GLenum> properties = {GL_BUFFER_BINDING, GL_BUFFER_DATA_SIZE, GL_NUM_ACTIVE_VARIABLES};
  // Index 0 belongs to binding 2, so a buffer's index must not be taken for its binding. Its one
  // counter takes 4 bytes.
  EXPECT_THAT(buffer(0, properties), ElementsAre(2, 4, 1));
  // `early` runs from offset 8 for four counters of 4 bytes, which ends at 24. The unused gap
  // after `first` counts towards the size.
  EXPECT_THAT(buffer(1, properties), ElementsAre(0, 24, 2));

  GLint most = 0;
  glGetProgramInterfaceiv(program_, GL_ATOMIC_COUNTER_BUFFER, GL_MAX_NUM_ACTIVE_VARIABLES, &most);
  EXPECT_EQ(most, 2);

  // All three elements are listed, though the shader reads only the last.
  EXPECT_THAT(names(GL_UNIFORM_BLOCK), ElementsAre("Triple[0]", "Triple[1]", "Triple[2]"));
  // "Triple[2]" has 9 characters and a terminator, and its binding is 1 + 2.
  EXPECT_THAT(describe(GL_UNIFORM_BLOCK, "Triple[2]", {GL_NAME_LENGTH, GL_BUFFER_BINDING, GL_NUM_ACTIVE_VARIABLES}),
              ElementsAre(10, 3, 1));
  GLint longest = 0;
  glGetProgramInterfaceiv(program_, GL_UNIFORM_BLOCK, GL_MAX_NAME_LENGTH, &longest);
  EXPECT_EQ(longest, 10);
  glGetProgramiv(program_, GL_ACTIVE_UNIFORM_BLOCK_MAX_NAME_LENGTH, &longest);
  EXPECT_EQ(longest, 10);

  // Each row of an array of arrays of counters is a resource of its own.
  program_ = use_program({{GL_COMPUTE_SHADER, R"(
    layout(local_size_x = 1) in;
    layout(binding = 0, offset = 4) uniform atomic_uint grid[2][3];
    layout(std430, binding = 3) buffer Out { uint values[]; };
    void main() { values[0] = atomicCounter(grid[1][2]); })"}});
  EXPECT_THAT(names(GL_UNIFORM), ElementsAre("grid[0][0]", "grid[1][0]"));
  // The second row starts after the first one's three counters, at 4 + 3 * 4 = 16.
  EXPECT_THAT(describe(GL_UNIFORM, "grid[1]", {GL_OFFSET, GL_ARRAY_SIZE, GL_NAME_LENGTH}), ElementsAre(16, 3, 11));
  // Both rows share one buffer, which ends at 4 + 6 * 4 = 28.
  EXPECT_THAT(buffer(0, {GL_BUFFER_DATA_SIZE, GL_NUM_ACTIVE_VARIABLES}), ElementsAre(28, 2));
}

TEST_F(ProgramInterfaceTest, ASeparableStageListsItsInputsAndOutputs) {
  program_ = separable({GL_TESS_CONTROL_SHADER, R"(
    layout(vertices = 2) out;
    struct Pair { float a; vec2 b; };
    in Block { vec4 member; } blocks[];
    layout(location = 2) in vec3 plain[];
    patch out Pair pair;
    out float each[];
    void main() {
      gl_out[gl_InvocationID].gl_Position = gl_in[0].gl_Position + blocks[1].member;
      pair = Pair(plain[0].x, vec2(1));
      each[gl_InvocationID] = gl_TessLevelOuter[0] = 1.0;
    })"});
  // Only a subset is asked for, since other built-in members of gl_PerVertex may be listed too.
  EXPECT_THAT(names(GL_PROGRAM_INPUT),
              testing::IsSupersetOf({"Block.member", "plain[0]", "gl_PerVertex.gl_Position", "gl_InvocationID"}));
  EXPECT_THAT(names(GL_PROGRAM_OUTPUT), testing::IsSupersetOf({"pair.a", "pair.b", "each[0]",
                                                               "gl_PerVertex.gl_Position", "gl_TessLevelOuter[0]"}));
  // The shader gives `plain` no size, so it gets that of the largest patch, 32 vertices.
  EXPECT_THAT(describe(GL_PROGRAM_INPUT, "plain", {GL_LOCATION, GL_ARRAY_SIZE, GL_IS_PER_PATCH, GL_TYPE}),
              ElementsAre(2, 32, 0, GL_FLOAT_VEC3));
  // The `patch` qualifier of the whole struct carries over to each of its members.
  EXPECT_THAT(
      describe(GL_PROGRAM_OUTPUT, "pair.b", {GL_ARRAY_SIZE, GL_IS_PER_PATCH, GL_REFERENCED_BY_TESS_CONTROL_SHADER}),
      ElementsAre(1, 1, 1));
}

// Another program may precede this one: its inputs are listed by location, then by name, then the built-in ones.
TEST_F(ProgramInterfaceTest, AnOpenInterfaceListsLocationsFirstAndNamesInOrder) {
  program_ = separable({GL_FRAGMENT_SHADER, R"(
    layout(location = 2) in vec4 b;
    layout(location = 0) in vec4 z;
    in vec4 c;
    in vec4 a;
    out vec4 color;
    void main() { color = b + z + c + a + gl_FragCoord; })"});
  // The declarations are in neither of these orders, so listing them as declared would fail: z has
  // location 0 and b location 2, then a and c follow by name.
  EXPECT_THAT(names(GL_PROGRAM_INPUT), ElementsAre("z", "b", "a", "c", "gl_FragCoord"));
}

TEST_F(ProgramInterfaceTest, AWrittenDepthIsAnOutput) {
  program_ = separable({GL_FRAGMENT_SHADER, "out vec4 color; void main() { color = vec4(1); gl_FragDepth = 0.5; }"});
  EXPECT_THAT(names(GL_PROGRAM_OUTPUT), UnorderedElementsAre("color", "gl_FragDepth"));
  // A built-in output is described like any other, except that its location is -1.
  EXPECT_THAT(describe(GL_PROGRAM_OUTPUT, "gl_FragDepth",
                       {GL_TYPE, GL_ARRAY_SIZE, GL_LOCATION, GL_REFERENCED_BY_FRAGMENT_SHADER}),
              ElementsAre(GL_FLOAT, 1, -1, 1));
}

TEST_F(ProgramInterfaceTest, SystemValuesAreInputsWhenTheyAreRead) {
  program_ = separable({GL_VERTEX_SHADER, "void main() { gl_Position = vec4(gl_VertexID); }"});
  // gl_Position is only written here, so it must not turn up among the inputs.
  EXPECT_THAT(names(GL_PROGRAM_INPUT), ElementsAre("gl_VertexID"));
  program_ =
      separable({GL_FRAGMENT_SHADER,
                 "out vec4 color; void main() { color = gl_FrontFacing ? gl_FragCoord : vec4(gl_PrimitiveID); }"});
  EXPECT_THAT(names(GL_PROGRAM_INPUT), UnorderedElementsAre("gl_FrontFacing", "gl_FragCoord", "gl_PrimitiveID"));
  EXPECT_THAT(describe(GL_PROGRAM_INPUT, "gl_FrontFacing", {GL_TYPE, GL_LOCATION}), ElementsAre(GL_BOOL, -1));
  program_ = separable({GL_TESS_EVALUATION_SHADER,
                        "layout(quads) in; void main() { gl_Position = vec4(gl_TessCoord, gl_PatchVerticesIn); }"});
  EXPECT_THAT(names(GL_PROGRAM_INPUT), UnorderedElementsAre("gl_TessCoord", "gl_PatchVerticesIn"));
  program_ = separable({GL_COMPUTE_SHADER,
                        "layout(local_size_x = 1) in; buffer Out { uvec3 id; }; void main() { id = gl_WorkGroupID; }"});
  // The workgroup size is declared but not read as a variable, and only the ID that is read is
  // listed.
  EXPECT_THAT(names(GL_PROGRAM_INPUT), ElementsAre("gl_WorkGroupID"));
}

TEST_F(ProgramInterfaceTest, CaptureTakesElementsMatricesAndBuiltInsOfAnyPrecision) {
  // Captures one array element, a whole matrix, an integer and two built-ins, in an order unlike
  // that of the declarations. The fragment shader gives green only if the same varyings also reach
  // it intact: red is list[0].x = 0, green is 2 - 1, and blue is 6 - 6.
  program_ = use_program({{GL_VERTEX_SHADER, R"(
                             out lowp vec2 list[3];
                             out mediump mat2x3 matrix;
                             flat out mediump int number;
                             void main() {
                               for (int i = 0; i < 3; ++i) list[i] = vec2(i, -i);
                               matrix = mat2x3(1, 2, 3, 4, 5, 6);
                               number = 0;
                               gl_PointSize = 8.0;
                               gl_Position = vec4(0, 0, 0.5, 1);
                             })"},
                          {GL_FRAGMENT_SHADER,
                           "in lowp vec2 list[3]; in mediump mat2x3 matrix; out vec4 color;"
                           "void main() { color = vec4(list[0].x, list[2].x - list[1].x, matrix[1][2] - 6.0, 1); }"}},
                         {"list[2]", "gl_PointSize", "matrix", "number", "gl_Position"});
  EXPECT_THAT(describe(GL_TRANSFORM_FEEDBACK_VARYING, "list[2]", {GL_ARRAY_SIZE, GL_TYPE}),
              ElementsAre(1, GL_FLOAT_VEC2));
  // Fails before anything is captured, so the captures below start from a clean state.
  glBeginTransformFeedback(GL_POINTS);
  EXPECT_EQ(glGetError(), GL_INVALID_OPERATION) << "no buffer is bound";
  using Record = std::array<float, 14>;
  for (GLsizei instances : {1, 2}) {
    glClear(GL_COLOR_BUFFER_BIT);
    // There is room for two records, but a single instance must fill only one.
    EXPECT_EQ(capture<Record>(GL_POINTS, 2, [=] { glDrawArraysInstanced(GL_POINTS, 0, 1, instances); }),
              std::vector(instances, Record{2, -2, 8, 1, 2, 3, 4, 5, 6, 0, 0, 0, 0.5, 1}));
    // The point is 8 pixels wide, so it covers 8 * 8 = 64 of them. Both instances draw it in the
    // same place, so the count doesn't change.
    EXPECT_EQ(std::ranges::count(pixels(), kGreen), 64);
  }
  glScissor(0, 0, 0, 0);
  glEnable(GL_SCISSOR_TEST);
  // Capture comes before rasterization, so an empty scissor that drops every fragment must not
  // drop the records.
  EXPECT_EQ(capture<Record>(GL_POINTS, 2, [] { glDrawArrays(GL_POINTS, 0, 2); }).size(), 2u);
}

TEST_F(ProgramInterfaceTest, SeparableStagesPassPositionsAndBlocksInAnyCombination) {
  // The corners are (-1, -1), (3, -1) and (-1, 3), one triangle that covers the whole target. The
  // tint (0, 1) shows as green.
  const GLuint vertex = separable({GL_VERTEX_SHADER, R"(
    out Block { vec2 tint; } block;
    void main() {
      block.tint = vec2(0, 1);
      gl_Position = vec4(vec2(gl_VertexID & 1, gl_VertexID >> 1) * 4.0 - 1.0, 0.0, 1.0);
    })"});
  // Blocks are matched between programs by block name, so the instance names may differ from stage
  // to stage.
  const GLuint control = separable({GL_TESS_CONTROL_SHADER, R"(
    layout(vertices = 3) out;
    in Block { vec2 tint; } inputs[];
    out Block { vec2 tint; } outputs[];
    void main() {
      outputs[gl_InvocationID].tint = inputs[gl_PatchVerticesIn - 1].tint;
      gl_out[gl_InvocationID].gl_Position = gl_in[gl_InvocationID].gl_Position;
      gl_TessLevelOuter[gl_InvocationID] = gl_TessLevelInner[0] = 3.0;
    })"});
  // The inner level is 3, so the factor 3 - 2 = 1 leaves the tint alone; a level that didn't
  // arrive would change the colour. The position mixes the corners by gl_TessCoord, which keeps
  // the large triangle's shape.
  const GLuint evaluation = separable({GL_TESS_EVALUATION_SHADER, R"(
    layout(triangles) in;
    in Block { vec2 tint; } inputs[];
    out Block { vec2 tint; } block;
    void main() {
      block.tint = inputs[gl_PatchVerticesIn - 1].tint * (gl_TessLevelInner[0] - 2.0);
      gl_Position = mat3x4(gl_in[0].gl_Position, gl_in[1].gl_Position, gl_in[2].gl_Position) * gl_TessCoord;
    })"});
  // Swaps the two parts of the tint, so a pass through this stage turns green into red.
  const GLuint geometry = separable({GL_GEOMETRY_SHADER, R"(
    layout(triangles) in;
    layout(triangle_strip, max_vertices = 3) out;
    in Block { vec2 tint; } inputs[];
    out Block { vec2 tint; } block;
    void main() {
      for (int i = 0; i < gl_in.length(); ++i) {
        block.tint = inputs[i].tint.yx;
        gl_Position = gl_in[i].gl_Position;
        EmitVertex();
      }
    })"});
  GLuint pipeline;
  glGenProgramPipelines(1, &pipeline);
  glBindProgramPipeline(pipeline);
  glUseProgramStages(pipeline, GL_VERTEX_SHADER_BIT, vertex);
  glUseProgramStages(pipeline, GL_FRAGMENT_SHADER_BIT,
                     separable({GL_FRAGMENT_SHADER,
                                "in Block { vec2 tint; }; out vec4 color; void main() { color = vec4(tint, 0, 1); }"}));
  for (bool tessellates : {false, true}) {
    for (bool swaps : {false, true}) {
      // Program 0 takes a stage out of the pipeline again, so one pipeline serves all four
      // combinations without leftovers from the one before.
      glUseProgramStages(pipeline, GL_TESS_CONTROL_SHADER_BIT, tessellates ? control : 0);
      glUseProgramStages(pipeline, GL_TESS_EVALUATION_SHADER_BIT, tessellates ? evaluation : 0);
      glUseProgramStages(pipeline, GL_GEOMETRY_SHADER_BIT, swaps ? geometry : 0);
      // With tessellation stages present only GL_PATCHES can be drawn. The three vertices make one
      // patch under GL's default patch size of 3.
      EXPECT_THAT(render([=] { glDrawArrays(tessellates ? GL_PATCHES : GL_TRIANGLES, 0, 3); }),
                  Each(swaps ? kRed : kGreen))
          << tessellates << swaps;
    }
  }
}

TEST_F(ProgramInterfaceTest, FragmentsKnowTheirPrimitiveAfterEveryStage) {
  const Shader fragment = {GL_FRAGMENT_SHADER,
                           "out vec4 color; void main() { color = vec4(float(gl_PrimitiveID) / 255.0, 0, 0, 0); }"};
  const Shader vertex = {GL_VERTEX_SHADER, "void main() { gl_Position = vec4(0, 0, 0, 1); gl_PointSize = 2.0; }"};
  // The primitives land on the same spot, so the last one drawn decides the pixel. The shader
  // writes the ID divided by 255 into red and 0 elsewhere, so the pixel's value is the ID itself.
  auto last_id = [](GLenum mode) {
    glDrawArraysInstanced(mode, 0, 6, 2);
    return pixel(kSize / 2, kSize / 2);
  };
  use_program({vertex, fragment});
  // Six points are numbered 0 to 5, and the second instance starts again from 0 instead of going
  // on to 11.
  EXPECT_EQ(last_id(GL_POINTS), 5u);
  use_program({vertex, fragment, {GL_GEOMETRY_SHADER, R"(
    layout(lines) in;
    layout(points, max_vertices = 1) out;
    void main() { gl_PrimitiveID = 10 * gl_PrimitiveIDIn; gl_Position = vec4(0.01, 0.01, 0, 1); EmitVertex(); })"}});
  // Six vertices make three lines, the last with ID 2, and the geometry shader passes on 10 * 2.
  EXPECT_EQ(last_id(GL_LINES), 20u);
  use_program({vertex,
               fragment,
               {GL_TESS_CONTROL_SHADER,
                "layout(vertices = 1) out; void main() { gl_TessLevelOuter = float[4](4.0, 4.0, 4.0, 4.0); }"},
               {GL_TESS_EVALUATION_SHADER,
                "layout(isolines, point_mode) in; void main() { gl_Position = vec4(0.01, 0.01, 0, 1); }"}});
  // Six vertices make two patches of 3, the default size. Every point generated from a patch
  // carries that patch's number, so the last is 1 however many points there are.
  EXPECT_EQ(last_id(GL_PATCHES), 1u);
}

// A pipeline whose stages were changed while the capture was paused, or that was made anew under the same name, is
// not the one that the capture began with.
TEST_F(ProgramInterfaceTest, ACaptureResumesOnlyWithThePipelineItBeganWith) {
  const GLuint vertex =
      separable({GL_VERTEX_SHADER, "out float f; void main() { f = 1.0; gl_Position = vec4(0); }"}, {"f"});
  const Shader fragment = {GL_FRAGMENT_SHADER, "out vec4 color; void main() { color = vec4(1); }"};
  // The active program is separate from the stages, so that a case can change it while all stages
  // stay the same.
  const GLuint fragments[] = {separable(fragment), separable(fragment)}, active = separable(fragment);
  const GLuint buffer = make_buffer(GL_TRANSFORM_FEEDBACK_BUFFER, std::vector<float>(8));
  glBindBufferBase(GL_TRANSFORM_FEEDBACK_BUFFER, 0, buffer);
  // Each call makes and binds a new pipeline with the same vertex and active programs. The loop
  // calls it for every case, so a changed stage doesn't carry over to the next one.
  auto bind_pipeline = [&](GLuint fragment_program) {
    GLuint pipeline;
    glGenProgramPipelines(1, &pipeline);
    glBindProgramPipeline(pipeline);
    glUseProgramStages(pipeline, GL_VERTEX_SHADER_BIT, vertex);
    glUseProgramStages(pipeline, GL_FRAGMENT_SHADER_BIT, fragment_program);
    glActiveShaderProgram(pipeline, active);
    return pipeline;
  };
  struct Case {
    const char* name;
    GLenum error;
    std::function<void(GLuint)> change;
  };
  const Case cases[] = {
      {"unchanged", GL_NO_ERROR, [](GLuint) {}},
      {"another fragment program", GL_INVALID_OPERATION,
       [&](GLuint pipeline) { glUseProgramStages(pipeline, GL_FRAGMENT_SHADER_BIT, fragments[1]); }},
      {"its fragment program relinked", GL_INVALID_OPERATION, [&](GLuint) { glLinkProgram(fragments[0]); }},
      {"its active program relinked", GL_INVALID_OPERATION, [&](GLuint) { glLinkProgram(active); }},
      {"another active program", GL_INVALID_OPERATION,
       [&](GLuint pipeline) { glActiveShaderProgram(pipeline, fragments[1]); }},
      {"made anew", GL_INVALID_OPERATION,
       [&](GLuint pipeline) {
         // Deleting frees the name, which the next generated pipeline may get. Name and stages can
         // then equal the old ones, and the resume must still fail.
         glDeleteProgramPipelines(1, &pipeline);
         bind_pipeline(fragments[0]);
       }},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    const GLuint pipeline = bind_pipeline(fragments[0]);
    glBeginTransformFeedback(GL_POINTS);
    // The pause has to come before the change, because binding another pipeline is an error while
    // a capture is active and not paused.
    glPauseTransformFeedback();
    test.change(pipeline);
    glResumeTransformFeedback();
    EXPECT_EQ(glGetError(), test.error);
    // After a refused resume the capture is still active, only paused, and must be ended before
    // the next case can begin its own.
    glEndTransformFeedback();
    glBindProgramPipeline(0);
    // Also shows that ending a capture raises no error when it was never resumed.
    EXPECT_EQ(glGetError(), GLenum{GL_NO_ERROR});
  }
}

}  // namespace
}  // namespace quor::test
