// Every way to ask for a draw gives the primitives that assembly on the CPU gives.

#include <functional>

#include "tests/gl_objects.h"

#include <GLES2/gl2ext.h>

namespace quor::test {
namespace {

using Indices = std::vector<GLuint>;
using Vertex = std::array<GLuint, 2>;  // Its number, and its instance.

// Compared as a full GLuint on the CPU. Narrowed to a byte or a short it becomes 255 or 65535, the
// largest value of that type, which is the index that GL_PRIMITIVE_RESTART_FIXED_INDEX restarts
// on.
constexpr GLuint kRestart = UINT32_MAX;

// Describes assembly by position, not by vertex number, so one table serves every form: position p
// stands for the p-th vertex of a run. base is the list primitive that the positions are grouped
// into, and so the mode that can redraw them with no strip or adjacency rules.
struct Mode {
  const char* name;
  GLenum mode, base;
  // Its length is a multiple of the vertices of one base primitive, since the tests divide by that
  // to get the primitive count.
  Indices primitives_of_eight;  // What vertices 0 to 7 become.
};

// Vertices that complete no primitive are left out: eight vertices as triangles give 0 to 5, and 6
// and 7 drop. Every second triangle of a strip swaps its first two vertices, as in 2, 1, 3, to
// keep the winding, which the image shows through gl_FrontFacing. Adjacency modes keep just the
// inner vertices: lines from 0, 1, 2, 3 give 1, 2.
const Mode kModes[] = {
    {"Points", GL_POINTS, GL_POINTS, {0, 1, 2, 3, 4, 5, 6, 7}},
    {"Lines", GL_LINES, GL_LINES, {0, 1, 2, 3, 4, 5, 6, 7}},
    {"LineStrip", GL_LINE_STRIP, GL_LINES, {0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7}},
    {"LineLoop", GL_LINE_LOOP, GL_LINES, {0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 0}},
    {"Triangles", GL_TRIANGLES, GL_TRIANGLES, {0, 1, 2, 3, 4, 5}},
    {"TriangleStrip", GL_TRIANGLE_STRIP, GL_TRIANGLES, {0, 1, 2, 2, 1, 3, 2, 3, 4, 4, 3, 5, 4, 5, 6, 6, 5, 7}},
    {"TriangleFan", GL_TRIANGLE_FAN, GL_TRIANGLES, {0, 1, 2, 0, 2, 3, 0, 3, 4, 0, 4, 5, 0, 5, 6, 0, 6, 7}},
    {"LinesAdjacency", GL_LINES_ADJACENCY, GL_LINES, {1, 2, 5, 6}},
    {"LineStripAdjacency", GL_LINE_STRIP_ADJACENCY, GL_LINES, {1, 2, 2, 3, 3, 4, 4, 5, 5, 6}},
    {"TrianglesAdjacency", GL_TRIANGLES_ADJACENCY, GL_TRIANGLES, {0, 2, 4}},
    {"TriangleStripAdjacency", GL_TRIANGLE_STRIP_ADJACENCY, GL_TRIANGLES, {0, 2, 4, 4, 2, 6}},
};

// Draws runs of eight vertices.
struct Form {
  // Goes into the trace of a failure, to tell which form of a mode went wrong.
  const char* name;
  // The gl_VertexID values that the draw must produce, after any offset and base vertex, split
  // where a restart splits them. A run needs eight entries, as assembly indexes it with positions
  // up to 7. No runs at all means that the draw must give nothing.
  std::vector<Indices> runs;
  GLuint instances;
  // Binds what it needs and issues the draw. The tests call it several times per mode, so it must
  // set up its own buffers each time and rely on nothing from the call before.
  std::function<void(GLenum mode)> draw;
};

// Converting from GLuint keeps the low bits, which is what turns kRestart into the restart index
// of the narrower type. Other indices must fit in Index: 201 in kSparse still fits a byte, for
// instance. The buffer goes to the element binding of the vertex array bound at the time.
template <typename Index>
void bind_indices(const Indices& indices) {
  make_buffer(GL_ELEMENT_ARRAY_BUFFER, std::vector<Index>(indices.begin(), indices.end()));
}

// What first = 5 and count = 8 give, and also the second run of kTwoRuns, so draws with and
// without indices can share an expectation.
const Indices kInOrder = {5, 6, 7, 8, 9, 10, 11, 12};
// Neither sorted nor contiguous, with a smallest index of 3 and a largest of 17. The ranges and
// base vertices in the forms below build on those two bounds.
const Indices kShuffled = {9, 4, 17, 3, 12, 8, 15, 6};
// kShuffled with 3 added to each index, the result of drawing it with a base vertex of 3.
const Indices kRebased = {12, 7, 20, 6, 15, 11, 18, 9};
// Eight indices spread over 2 to 201, so the range of vertices is far larger than the number of
// indices.
const Indices kSparse = {2, 100, 3, 101, 200, 4, 201, 102};
// Seventeen indices: kShuffled at 0 to 7, the restart at 8 and kInOrder from 9 on. An offset of
// nine bytes, or a first index of 9, therefore starts right at the second run.
const Indices kTwoRuns = {9, 4, 17, 3, 12, 8, 15, 6, kRestart, 5, 6, 7, 8, 9, 10, 11, 12};
// Restarts at both ends and in pairs end no primitive of their own.
const Indices kPaddedRuns = {kRestart, kRestart, 9, 4, 17, 3, 12, 8,  15, 6,       kRestart,
                             kRestart, 5,        6, 7, 8,  9, 10, 11, 12, kRestart};

// Each entry pairs a draw with the vertices worked out for it by hand, so a change to a count,
// offset or base vertex must be carried over to the runs and instances beside it.
const Form kForms[] = {
    {"arrays", {kInOrder}, 1, [](GLenum mode) { glDrawArrays(mode, 5, 8); }},
    {"instanced arrays", {kInOrder}, 3, [](GLenum mode) { glDrawArraysInstanced(mode, 5, 8, 3); }},
    {"bytes",
     {kShuffled},
     1,
     [](GLenum mode) { bind_indices<GLubyte>(kShuffled), glDrawElements(mode, 8, GL_UNSIGNED_BYTE, nullptr); }},
    {"sparse shorts",
     {kSparse},
     1,
     [](GLenum mode) { bind_indices<GLushort>(kSparse), glDrawElements(mode, 8, GL_UNSIGNED_SHORT, nullptr); }},
    {"bytes at an offset",
     {kInOrder},
     1,
     [](GLenum mode) { bind_indices<GLubyte>(kTwoRuns), glDrawElements(mode, 8, GL_UNSIGNED_BYTE, buffer_offset(9)); }},
    {"range",
     {kShuffled},
     1,
     [](GLenum mode) {
       // The range 2 to 30 is wider than the 3 to 17 in use, which the call allows: it only
       // promises that no index lies outside.
       bind_indices<GLuint>(kShuffled), glDrawRangeElements(mode, 2, 30, 8, GL_UNSIGNED_INT, nullptr);
     }},
    {"base vertex",
     {kRebased},
     2,
     [](GLenum mode) {
       // Two instances and a base vertex of 3: index 9 becomes vertex 12, the first of kRebased.
       bind_indices<GLuint>(kShuffled), glDrawElementsInstancedBaseVertex(mode, 8, GL_UNSIGNED_INT, nullptr, 2, 3);
     }},
    {"restart",
     {kShuffled, kInOrder},
     1,
     [](GLenum mode) {
       // Counts all 17 indices, the restart included. Both runs must come out as if drawn one
       // after the other, with no primitive that joins vertex 6 to vertex 5.
       bind_indices<GLushort>(kTwoRuns), glDrawElements(mode, kTwoRuns.size(), GL_UNSIGNED_SHORT, nullptr);
     }},
    {"instanced bytes with restarts at the ends and in pairs",
     {kShuffled, kInOrder},
     2,
     [](GLenum mode) {
       bind_indices<GLubyte>(kPaddedRuns),
           glDrawElementsInstanced(mode, kPaddedRuns.size(), GL_UNSIGNED_BYTE, nullptr, 2);
     }},
    {"range with restarts at the ends and in pairs",
     {kShuffled, kInOrder},
     1,
     [](GLenum mode) {
       // 3 to 17 is the exact range of the real indices. The restart index lies outside it and
       // does not count as a vertex.
       bind_indices<GLuint>(kPaddedRuns),
           glDrawRangeElements(mode, 3, 17, kPaddedRuns.size(), GL_UNSIGNED_INT, nullptr);
     }},
    {"negative base vertex past a restart",
     {kShuffled, kInOrder},
     1,
     [](GLenum mode) {
       // Raises the indices by as much as the draw's base vertex of -3 lowers them, so the
       // expected runs are the plain ones: 9 is stored as 12 and comes back as 9.
       Indices raised = kTwoRuns;
       // The restart must stay as it is. Raised by 3 it would wrap round to 2 and be drawn as a
       // vertex instead of splitting the runs.
       for (GLuint& index : raised) index = index == kRestart ? index : index + 3;
       bind_indices<GLushort>(raised);
       // The range applies to the indices before the base vertex is added: the largest is 17 + 3 =
       // 20. The restart is recognised in the stored index, so the base vertex does not disturb
       // it.
       glDrawRangeElementsBaseVertex(mode, 0, 20, raised.size(), GL_UNSIGNED_SHORT, nullptr, -3);
     }},
    {"indirect arrays",
     {kInOrder},
     3,
     [](GLenum mode) {
       // The command starts at the second word, four bytes in: 8 vertices, 3 instances, first
       // vertex 5. Read from the front, the leading 0 would be the vertex count and nothing would
       // be drawn.
       make_buffer(GL_DRAW_INDIRECT_BUFFER, Indices{0, 8, 3, 5, 0}), glDrawArraysIndirect(mode, buffer_offset(4));
     }},
    {"indirect base vertex",
     {kRebased},
     1,
     [](GLenum mode) {
       bind_indices<GLubyte>(kTwoRuns);
       // The words are count, instances, first index, base vertex and a zero. Count 8 stops just
       // before the restart, and a base vertex of 3 turns kShuffled into kRebased.
       make_buffer(GL_DRAW_INDIRECT_BUFFER, Indices{8, 1, 0, 3, 0});
       glDrawElementsIndirect(mode, GL_UNSIGNED_BYTE, nullptr);
     }},
    {"indirect restart",
     {kShuffled, kInOrder},
     2,
     [](GLenum mode) {
       bind_indices<GLuint>(kTwoRuns);
       // 17 covers both runs and the restart between them, for two instances.
       make_buffer(GL_DRAW_INDIRECT_BUFFER, Indices{17, 2, 0, 0, 0});
       glDrawElementsIndirect(mode, GL_UNSIGNED_INT, nullptr);
     }},
    {"indirect beyond the indices",
     {},
     1,
     [](GLenum mode) {
       bind_indices<GLuint>(kShuffled);
       // Starting at index 1, eight indices need entries 1 to 8, but the buffer ends at entry 7.
       // The empty expectation asks that the whole draw vanish, not just the primitive that uses
       // the last index.
       make_buffer(GL_DRAW_INDIRECT_BUFFER, Indices{8, 1, 1, 0, 0});
       glDrawElementsIndirect(mode, GL_UNSIGNED_INT, nullptr);
     }},
};

// Scatters the vertices by their numbers. Those that the attribute and the built-in variables give must agree.
const std::vector<Shader> kScatter = {{GL_VERTEX_SHADER, R"(
  layout(location = 0) in uvec2 given;
  uniform bool plain;
  flat out uvec2 vertex;
  void main() {
    vertex = plain ? given : uvec2(given.x == uint(gl_VertexID) ? given.x : 0u, gl_InstanceID);
    gl_Position = vec4(vec2((vertex.x * uvec2(37u, vertex.x * 7u) + vertex.y * 11u) % uvec2(61u, 59u)) / 32.0 - 0.93, 0.0, 1.0);
    gl_PointSize = float(1u + vertex.x % 3u);
  })"},
                                      {GL_FRAGMENT_SHADER, R"(
  flat in uvec2 vertex;
  out vec4 color;
  void main() { color = vec4(vec2(vertex) / 255.0, gl_FrontFacing, 1.0); })"}};

// Runs each test once per mode. A test assembles a form on the CPU, renders that list through
// render_expected, then makes the real draw with the numbered vertices left bound and compares.
// SetUp must have run first, as it makes the program and the vertex array that these steps change.
class DrawModeTest : public GlTest, public testing::WithParamInterface<Mode> {
 protected:
  // Must exceed the largest vertex number in any form that draws, 201 in kSparse. It also bounds a
  // capture, whose longest is 72 vertices: 18 for a triangle strip or fan, times two runs and two
  // instances.
  static constexpr size_t kVertexCount = 256;

  // The attribute pointer takes the buffer bound at the moment of the call, so the buffer comes
  // first. The integer variant hands the shader unconverted numbers, which it compares with
  // gl_VertexID.
  static void bind_vertices(const std::vector<Vertex>& vertices) {
    make_buffer(GL_ARRAY_BUFFER, vertices);
    glVertexAttribIPointer(0, 2, GL_UNSIGNED_INT, 0, nullptr);
    glEnableVertexAttribArray(0);
  }

  // Follows the order in which GL emits primitives: all runs of one instance before the next
  // instance. Each run is assembled alone, so nothing crosses a restart. Lines over kShuffled and
  // kInOrder start 9, 4, then 17, 3, and go on after 15, 6 with 5, 6.
  static std::vector<Vertex> assemble(const Form& form) {
    std::vector<Vertex> vertices;
    for (GLuint instance = 0; instance < form.instances; ++instance) {
      for (const Indices& run : form.runs) {
        for (GLuint position : GetParam().primitives_of_eight) vertices.push_back({run[position], instance});
      }
    }
    return vertices;
  }

  // Uses kScatter in a new vertex array, with restarts on.
  void SetUp() override {
    // The varying is named when the program is made because the first test captures it. The
    // location is kept for render_expected, which switches the shader's source of vertex numbers.
    plain_ = glGetUniformLocation(use_program(kScatter, {"vertex"}), "plain");
    // Indirect draws are refused while the default vertex array is bound, so the forms need one of
    // their own.
    bind_new_vertex_array();
    // Stays on for every form. It changes nothing for draws without indices or whose indices hold
    // no restart.
    glEnable(GL_PRIMITIVE_RESTART_FIXED_INDEX);
  }

  // The image of the vertices that assembly on the CPU gives, drawn as a list of the mode's base primitives. Leaves the
  // numbered vertices bound for the draw that must give the same.
  std::vector<uint32_t> render_expected(const std::vector<Vertex>& expected) const {
    // The list holds assembled vertices, so gl_VertexID is merely the place in the list and
    // gl_InstanceID is 0. With plain set, the shader takes both the number and the instance from
    // the attribute instead.
    bind_vertices(expected);
    glUniform1i(plain_, GL_TRUE);
    const std::vector<uint32_t> image = render([&] { glDrawArrays(GetParam().base, 0, expected.size()); });
    std::vector<Vertex> numbered(kVertexCount);
    // Entry i holds i, so the shader's test of the attribute against gl_VertexID holds just when
    // the right vertex was fetched. Otherwise the number falls to 0 and the vertex lands
    // elsewhere. The instance stays 0 here, since the shader now reads gl_InstanceID.
    for (GLuint i = 0; i < kVertexCount; ++i) numbered[i] = {i, 0};
    bind_vertices(numbered);
    glUniform1i(plain_, GL_FALSE);
    return image;
  }

 private:
  GLint plain_ = -1;
};

// Checks each form three ways: by image, by primitive count and, where the mode allows, by
// captured vertices. The capture also pins the order of the primitives, which an image need not
// reveal.
TEST_P(DrawModeTest, EveryFormDrawsCountsAndCapturesTheAssembledPrimitives) {
  const Mode& mode = GetParam();
  for (const Form& form : kForms) {
    SCOPED_TRACE(form.name);
    const std::vector<Vertex> expected = assemble(form);
    const std::vector<uint32_t> image = render_expected(expected);
    // Keeps the comparison meaningful: a form that should draw something must leave a mark in the
    // expected image, or two blank images would pass as equal.
    ASSERT_EQ(std::ranges::count(image, kClear) == kSize * kSize, expected.empty());
    auto draw = [&] { form.draw(mode.mode); };
    EXPECT_TRUE(render(draw) == image);
    // Triangle strips over two runs give 36 vertices for one instance, so 12 primitives. Restarts
    // and leftover vertices add none.
    EXPECT_EQ(query(GL_PRIMITIVES_GENERATED, draw), expected.size() / vertices_per_primitive(mode.base));
    // The plain modes, GL_POINTS to GL_TRIANGLE_FAN, have the values 0 to 6, and the adjacency
    // modes lie above them, so this captures the plain ones alone.
    if (mode.mode < GL_LINES_ADJACENCY) {
      EXPECT_EQ(capture<Vertex>(mode.base, kVertexCount, draw), expected);
    }
  }
}

// A command that a dispatch writes: only the GPU reads it, and finds the range of its indices.
void bind_command_from_gpu(const Indices& command) {
  // The dispatch needs a program of its own, so the one in use is remembered and put back for the
  // draw. Its uniforms, such as plain, belong to the program and survive the switch.
  GLint drawing = 0;
  glGetIntegerv(GL_CURRENT_PROGRAM, &drawing);
  glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 0, make_buffer(GL_SHADER_STORAGE_BUFFER, command));
  // Starts as zeros, a command that draws nothing. A draw that reads it before the dispatch has
  // written it therefore differs from any expectation that has primitives.
  const GLuint target = make_buffer(GL_DRAW_INDIRECT_BUFFER, Indices(command.size()));
  glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 1, target);
  // The loop runs to the length of the bound buffer, so the same shader copies commands of four
  // words for arrays and of five for elements.
  const GLuint copy = use_program({{GL_COMPUTE_SHADER, R"(
    layout(local_size_x = 1) in;
    layout(std430, binding = 0) readonly buffer Source { uint source[]; };
    layout(std430, binding = 1) writeonly buffer Target { uint target[]; };
    void main() {
      for (int i = 0; i < source.length(); ++i) target[i] = source[i];
    })"}});
  glDispatchCompute(1, 1, 1);
  // Makes the shader's writes visible to the fetch of indirect commands. Without it the draw may
  // still read the zeros.
  glMemoryBarrier(GL_COMMAND_BARRIER_BIT);
  // Comes before the deletion, because a program that is in use is only marked for deletion until
  // another takes its place.
  glUseProgram(drawing);
  glDeleteProgram(copy);
  glBindBuffer(GL_DRAW_INDIRECT_BUFFER, target);
}

// The forms whose command the CPU cannot read.
struct GpuForm {
  // Its draw reads whatever command is bound, so bind_command_from_gpu must be called before it.
  Form form;
  // Four words for arrays: count, instances, first vertex, zero. Five for elements: count,
  // instances, first index, base vertex, zero.
  Indices command;
};

// The same kinds of draw as in kForms, with the command held apart from the draw so that a shader
// can write it. The runs must match the command beside them.
const GpuForm kGpuForms[] = {
    {{"arrays", {kInOrder}, 3, [](GLenum mode) { glDrawArraysIndirect(mode, nullptr); }}, {8, 3, 5, 0}},
    {{"restart",
      {kShuffled, kInOrder},
      2,
      [](GLenum mode) {
        bind_indices<GLuint>(kTwoRuns);
        glDrawElementsIndirect(mode, GL_UNSIGNED_INT, nullptr);
      }},
     {17, 2, 0, 0, 0}},
    {{"base vertex at an offset",
      {{8, 9, 10, 11, 12, 13, 14, 15}},
      1,
      [](GLenum mode) {
        // The command takes eight indices from index 9, the second run, and adds 3: 5 to 12 become
        // 8 to 15.
        bind_indices<GLubyte>(kTwoRuns);
        glDrawElementsIndirect(mode, GL_UNSIGNED_BYTE, nullptr);
      }},
     {8, 1, 9, 3, 0}},
    {{"beyond the indices",
      {},
      1,
      [](GLenum mode) {
        // Entries 1 to 8 are asked of a buffer that ends at entry 7, so nothing may be drawn.
        bind_indices<GLuint>(kShuffled);
        glDrawElementsIndirect(mode, GL_UNSIGNED_INT, nullptr);
      }},
     {8, 1, 1, 0, 0}},
    // Commands whose vertices the vertex job cannot shade draw nothing, and generate no primitives to count.
    {{"below vertex 0",
      {},
      1,
      [](GLenum mode) {
        // With a base vertex of -4 the index 3 becomes vertex -1. The other indices would give
        // valid vertices, yet the whole draw is expected to vanish.
        bind_indices<GLuint>(kShuffled);
        glDrawElementsIndirect(mode, GL_UNSIGNED_INT, nullptr);
      }},
     {8, 1, 0, static_cast<GLuint>(-4), 0}},
    {{"arrays of 2^30 vertices", {}, 1, [](GLenum mode) { glDrawArraysIndirect(mode, nullptr); }},
     {GLuint{1} << 30, 1, 0, 0}},
    {{"arrays from vertex 2^31", {}, 1, [](GLenum mode) { glDrawArraysIndirect(mode, nullptr); }},
     {8, 1, GLuint{1} << 31, 0}},
};

// Compares images and primitive counts as the test above does, but the size of each draw is known
// to the GPU alone when the call is made.
TEST_P(DrawModeTest, ACommandThatOnlyTheGpuReadsDrawsAndCountsTheAssembledPrimitives) {
  const Mode& mode = GetParam();
  for (const auto& [form, command] : kGpuForms) {
    SCOPED_TRACE(form.name);
    const std::vector<Vertex> expected = assemble(form);
    const std::vector<uint32_t> image = render_expected(expected);
    EXPECT_TRUE(render([&] {
                  // Done again for the image and for the query, so that each draw depends on a
                  // command freshly written by its own dispatch.
                  bind_command_from_gpu(command);
                  form.draw(mode.mode);
                }) == image);
    bind_command_from_gpu(command);
    EXPECT_EQ(query(GL_PRIMITIVES_GENERATED, [&] { form.draw(mode.mode); }),
              expected.size() / vertices_per_primitive(mode.base));
  }
}

// The mode's name becomes part of the test's name, so it must be unique and made of letters and
// digits only.
INSTANTIATE_TEST_SUITE_P(Modes, DrawModeTest, testing::ValuesIn(kModes),
                         [](const auto& info) { return info.param.name; });

using DrawTest = GlTest;

// The triangle fills the lower left half of the target. Red grows with x and green with y, so a
// pixel's colour tells where its centre was sampled.
TEST_F(DrawTest, ATriangleCoversItsPixelsWithInterpolatedColours) {
  const GLuint program =
      use_program({{GL_VERTEX_SHADER,
                    "#version 100\nattribute vec2 at; varying vec2 tint; void main() { tint = at * 0.5 + 0.5; "
                    "gl_Position = vec4(at, 0, 1); }"},
                   {GL_FRAGMENT_SHADER,
                    "#version 100\nvarying highp vec2 tint; void main() { gl_FragColor = vec4(tint, 0, 1); }"}});
  const GLfloat corners[] = {-1, -1, 1, -1, -1, 1};
  const GLint at = glGetAttribLocation(program, "at");
  // The pointer refers to client memory, which is read when the draw is made, so corners must
  // outlive the render call.
  glVertexAttribPointer(at, 2, GL_FLOAT, GL_FALSE, 0, corners);
  glEnableVertexAttribArray(at);
  render(cover);
  EXPECT_EQ(pixel(0, 0), 0xFF000404);
  // The values fit a target 32 pixels wide: red is 20.5 / 32 * 255 = 163, or 0xA3, and green is
  // 4.5 / 32 * 255 = 36, or 0x24. Red sits in the lowest byte.
  EXPECT_EQ(pixel(20, 4), 0xFF0024A3);
  // At x = y = 20 the centre lies beyond the diagonal edge, so the clear colour remains.
  EXPECT_EQ(pixel(20, 20), kClear);
}

TEST_F(DrawTest, CaptureAppendsAcrossDrawsAndFramesAndStopsAtTheLastWholePrimitive) {
  use_program({{GL_VERTEX_SHADER, "flat out int number; void main() { number = gl_VertexID; gl_Position = vec4(0); }"},
               kWhiteFragmentShader},
              {"number"});
  // Room for 11 numbers is room for five lines and one number over, which must stay unused.
  const std::vector<GLint> numbers = capture<GLint>(GL_LINES, 11, [] {
    // Three vertices make one line, 10 to 11. The third is dropped and must not begin the next
    // draw's line.
    glDrawArrays(GL_LINES, 10, 3);
    glDrawArrays(GL_LINE_STRIP, 20, 3);
    glPauseTransformFeedback();
    glDrawArrays(GL_LINES, 90, 2);
    // Forces the recorded work to complete in the middle of the capture, after which the draws
    // must still append at the right place.
    glFinish();
    glResumeTransformFeedback();
    glDrawArrays(GL_LINES, 30, 2);
    glDrawArrays(GL_LINES, 40, 4);
  });
  EXPECT_THAT(numbers, testing::ElementsAre(10, 11, 20, 21, 21, 22, 30, 31, 40, 41));
}

// Each object keeps how far its capture has written: another object's capture between a pause and a resume neither
// moves it nor starts where it stopped, and a new capture of the same object starts again at the front.
TEST_F(DrawTest, EachTransformFeedbackObjectKeepsItsOwnPlace) {
  use_program({{GL_VERTEX_SHADER, "flat out int number; void main() { number = gl_VertexID; gl_Position = vec4(0); }"},
               kWhiteFragmentShader},
              {"number"});
  GLuint objects[2];
  glGenTransformFeedbacks(2, objects);
  GLuint buffers[2];
  // The indexed buffer binding is part of the transform feedback object, so each object is bound
  // before its buffer is attached. The fill of -1 shows which entries no capture reached.
  for (int i = 0; i < 2; ++i) {
    buffers[i] = make_buffer(GL_TRANSFORM_FEEDBACK_BUFFER, std::vector<GLint>(6, -1));
    glBindTransformFeedback(GL_TRANSFORM_FEEDBACK, objects[i]);
    glBindBufferBase(GL_TRANSFORM_FEEDBACK_BUFFER, 0, buffers[i]);
  }
  glBindTransformFeedback(GL_TRANSFORM_FEEDBACK, objects[0]);
  glBeginTransformFeedback(GL_POINTS);
  glDrawArrays(GL_POINTS, 10, 2);
  glPauseTransformFeedback();
  // Another object may be bound only while the current capture is paused.
  glBindTransformFeedback(GL_TRANSFORM_FEEDBACK, objects[1]);
  glBeginTransformFeedback(GL_POINTS);
  glDrawArrays(GL_POINTS, 20, 1);
  glEndTransformFeedback();
  // Starts at the front again, so 30 and 31 overwrite the 20 from the capture before.
  glBeginTransformFeedback(GL_POINTS);
  glDrawArrays(GL_POINTS, 30, 2);
  glEndTransformFeedback();
  glBindTransformFeedback(GL_TRANSFORM_FEEDBACK, objects[0]);
  // Resumes the object that is bound, hence the bind just before. It stopped after two numbers, so
  // 40 and 41 land at entries 2 and 3.
  glResumeTransformFeedback();
  glDrawArrays(GL_POINTS, 40, 2);
  glEndTransformFeedback();

  auto contents = [](GLuint buffer) {
    glBindBuffer(GL_TRANSFORM_FEEDBACK_BUFFER, buffer);
    return read_buffer<GLint>(GL_TRANSFORM_FEEDBACK_BUFFER, 6);
  };
  EXPECT_THAT(contents(buffers[0]), testing::ElementsAre(10, 11, 40, 41, -1, -1));
  EXPECT_THAT(contents(buffers[1]), testing::ElementsAre(30, 31, -1, -1, -1, -1));
  glDeleteTransformFeedbacks(2, objects);
}

TEST_F(DrawTest, ACaptureWhoseBufferIsDeletedWhilePausedRefusesItsDrawsOnceResumed) {
  use_program({{GL_VERTEX_SHADER, "flat out int number; void main() { number = gl_VertexID; gl_Position = vec4(0); }"},
               kWhiteFragmentShader},
              {"number"});
  GLuint buffer = make_buffer(GL_TRANSFORM_FEEDBACK_BUFFER, std::vector<GLint>(8));
  glBindBufferBase(GL_TRANSFORM_FEEDBACK_BUFFER, 0, buffer);
  glBeginTransformFeedback(GL_POINTS);
  glDrawArrays(GL_POINTS, 0, 2);
  glPauseTransformFeedback();
  // Deleting the buffer takes it away from the bound, paused object. Resuming is still expected to
  // succeed: the error belongs to the first draw that has something to write.
  glDeleteBuffers(1, &buffer);
  glResumeTransformFeedback();
  EXPECT_EQ(glGetError(), GLenum{GL_NO_ERROR});
  glDrawArrays(GL_POINTS, 0, 0);
  EXPECT_EQ(glGetError(), GLenum{GL_NO_ERROR}) << "a draw of no vertices needs no room";
  const GLushort indices[] = {0, 1};
  glDrawElements(GL_POINTS, 0, GL_UNSIGNED_SHORT, indices);
  glDrawRangeElements(GL_POINTS, 0, 1, 0, GL_UNSIGNED_SHORT, indices);
  EXPECT_EQ(glGetError(), GLenum{GL_NO_ERROR}) << "nor does an indexed draw of no indices";
  glDrawArrays(GL_POINTS, 0, 2);
  EXPECT_EQ(glGetError(), GLenum{GL_INVALID_OPERATION}) << "the captured output has no buffer";
  // An indirect draw with the default vertex array or with no command buffer raises the same
  // error. Setting up both leaves the capture as the only cause.
  bind_new_vertex_array();
  make_buffer(GL_DRAW_INDIRECT_BUFFER, Indices{2, 1, 0, 0});
  glDrawArraysIndirect(GL_POINTS, nullptr);
  EXPECT_EQ(glGetError(), GLenum{GL_INVALID_OPERATION}) << "nor for the vertices of an indirect command";
  // The refused draws do not end the capture, so it has to be closed here.
  glEndTransformFeedback();
}

// One number tells vertex and instance apart: vertex 7 of instance 1 gives 107. base is 0 unless a
// test sets it, as uniforms start at zero.
const Shader kVertexNumberShader = {
    GL_VERTEX_SHADER,
    "uniform int base; flat out int number; void main() { number = gl_VertexID + 100 * gl_InstanceID + base; "
    "gl_Position = vec4(0); }"};

// The vertex job writes the capture of a plain draw, the capture pass that of an indexed or indirect one; whichever
// wrote last, the next draw appends behind it.
TEST_F(DrawTest, EveryKindOfDrawAppendsToOneCapture) {
  use_program({kVertexNumberShader, kWhiteFragmentShader}, {"number"});
  // Belongs to the vertex array bound here, so the indirect draw below, which binds another,
  // leaves it in place for the return to array 0.
  make_buffer(GL_ELEMENT_ARRAY_BUFFER, std::vector<GLushort>{5, 3, 4, 1, 2, 0});
  const std::vector<GLint> numbers = capture<GLint>(GL_POINTS, 32, [] {
    glDrawArrays(GL_POINTS, 10, 2);
    glDrawElements(GL_POINTS, 2, GL_UNSIGNED_SHORT, nullptr);
    glDrawArrays(GL_POINTS, 20, 1);
    glPauseTransformFeedback();
    glDrawArrays(GL_POINTS, 50, 3);
    glResumeTransformFeedback();
    // Two bytes skip one short, so this draws indices 3 and 4, exactly the range given.
    glDrawRangeElements(GL_POINTS, 3, 4, 2, GL_UNSIGNED_SHORT, buffer_offset(2));
    // Starts at the third short: 4 and 1, plus the base vertex of 10, give 14 and 11.
    glDrawElementsBaseVertex(GL_POINTS, 2, GL_UNSIGNED_SHORT, buffer_offset(4), 10);
    const GLuint commands = bind_new_vertex_array();
    // Two vertices from 7 for two instances: 7, 8, 107, 108, the whole first instance before the
    // second.
    make_buffer(GL_DRAW_INDIRECT_BUFFER, std::vector<GLuint>{2, 2, 7, 0});
    glDrawArraysIndirect(GL_POINTS, nullptr);
    glBindVertexArray(0);
    glDeleteVertexArrays(1, &commands);
    glDrawArraysInstanced(GL_POINTS, 30, 1, 2);
    glDrawArrays(GL_POINTS, 40, 1);
  });
  EXPECT_THAT(numbers, testing::ElementsAre(10, 11, 5, 3, 20, 3, 4, 14, 11, 7, 8, 107, 108, 30, 130, 40));
}

// Integers beyond 2^24, infinities and negative zero reach the buffer bit for bit on both paths.
TEST_F(DrawTest, CapturedValuesKeepEveryBit) {
  // The infinity is formed from the uniform: with big at 0xFFFFFFF0 the subtraction cancels and
  // leaves the bit pattern 0x7F800000. Another value for kBig would break that expectation.
  const GLuint program = use_program({{GL_VERTEX_SHADER, R"(
      uniform uint big; uniform int small; uniform highp float f;
      flat out uint u; flat out int i; out highp float g; flat out uvec2 w; out highp vec2 h;
      void main() {
        u = big + uint(gl_VertexID); i = small - gl_VertexID; g = f; w = uvec2(big, 16777217u + uint(gl_VertexID));
        h = vec2(uintBitsToFloat(0x7F800000u + big - 0xFFFFFFF0u), -0.0 * f); gl_Position = vec4(0);
      })"},
                                      kWhiteFragmentShader},
                                     {"u", "i", "g", "w", "h"});
  constexpr GLuint kBig = 0xFFFFFFF0u;
  // One above the lowest int, so subtracting vertex 1 reaches the lowest value without overflow.
  // The expectation does the same in unsigned arithmetic: 0x80000001 - 1 = 0x80000000.
  constexpr GLint kSmall = -2147483647;
  // 2^24 + 2, which a float holds exactly. The integer 16777217 in the shader has no exact float,
  // so it would change if it passed through one.
  constexpr float kOddFloat = 16777218.0f;
  glUniform1ui(glGetUniformLocation(program, "big"), kBig);
  glUniform1i(glGetUniformLocation(program, "small"), kSmall);
  glUniform1f(glGetUniformLocation(program, "f"), kOddFloat);
  using Record = std::array<uint32_t, 7>;
  // The order is reversed so that the indexed path has to follow the indices: record 0 then
  // belongs to vertex 1.
  const GLushort reversed[] = {1, 0};
  for (bool indexed : {false, true}) {
    const std::vector<Record> records = capture<Record>(GL_POINTS, 2, [&] {
      if (indexed)
        glDrawElements(GL_POINTS, 2, GL_UNSIGNED_SHORT, reversed);
      else
        glDrawArrays(GL_POINTS, 0, 2);
    });
    ASSERT_EQ(records.size(), 2u);
    for (uint32_t n = 0; n < 2; ++n) {
      const uint32_t vertex = indexed ? 1 - n : n;
      // One record is seven words in the order the varyings are named: u, i, g, two of w, two of
      // h. Comparing bits rather than floats tells negative zero from zero.
      EXPECT_THAT(records[n], testing::ElementsAre(kBig + vertex, uint32_t(kSmall) - vertex,
                                                   std::bit_cast<uint32_t>(kOddFloat), kBig, 16777217u + vertex,
                                                   std::bit_cast<uint32_t>(INFINITY), std::bit_cast<uint32_t>(-0.0f)))
          << "indexed " << indexed << ", vertex " << vertex;
    }
  }
}

// Each query counts the primitives written while it ran, once the capture pass writes and when the buffer is full.
TEST_F(DrawTest, EachWrittenQueryCountsWhatWasWrittenWhileItRan) {
  use_program({kVertexNumberShader, kWhiteFragmentShader}, {"number"});
  // Seven numbers hold three lines and one number over, so the fourth line has no room.
  const GLuint buffer = make_buffer(GL_TRANSFORM_FEEDBACK_BUFFER, std::vector<GLint>(7, -1));
  glBindBufferBase(GL_TRANSFORM_FEEDBACK_BUFFER, 0, buffer);
  const GLushort indices[] = {5, 4, 3, 2, 1, 0};
  glBeginTransformFeedback(GL_LINES);
  std::vector<GLuint> written;
  // The capture stays open across all four queries. The first writes 5, 4 and the second two lines
  // of a strip, which fills six numbers. The third and fourth find no room for a line and count 0.
  written.push_back(query(GL_TRANSFORM_FEEDBACK_PRIMITIVES_WRITTEN,
                          [&] { glDrawElements(GL_LINES, 2, GL_UNSIGNED_SHORT, indices); }));
  written.push_back(query(GL_TRANSFORM_FEEDBACK_PRIMITIVES_WRITTEN, [] { glDrawArrays(GL_LINE_STRIP, 10, 3); }));
  written.push_back(query(GL_TRANSFORM_FEEDBACK_PRIMITIVES_WRITTEN,
                          [&] { glDrawElements(GL_LINES, 6, GL_UNSIGNED_SHORT, indices); }));
  written.push_back(query(GL_TRANSFORM_FEEDBACK_PRIMITIVES_WRITTEN, [] { glDrawArrays(GL_LINES, 0, 2); }));
  glEndTransformFeedback();
  EXPECT_THAT(written, testing::ElementsAre(1, 2, 0, 0));
  EXPECT_THAT(read_buffer<GLint>(GL_TRANSFORM_FEEDBACK_BUFFER, 7), testing::ElementsAre(5, 4, 10, 11, 11, 12, -1));
  glDeleteBuffers(1, &buffer);
}

// The work after a capture reads what it wrote, and writes to the buffer that come after the capture land after it.
TEST_F(DrawTest, TheWorkAfterACaptureSeesWhatItWrote) {
  const GLuint writer = use_program({kVertexNumberShader, kWhiteFragmentShader}, {"number"});
  const GLint base = glGetUniformLocation(writer, "base");
  const GLuint buffer = make_buffer(GL_TRANSFORM_FEEDBACK_BUFFER, std::vector<GLint>(6, -1));
  glBindBufferBase(GL_TRANSFORM_FEEDBACK_BUFFER, 0, buffer);
  make_buffer(GL_COPY_READ_BUFFER, std::vector<GLint>{7});
  glBindBuffer(GL_COPY_WRITE_BUFFER, buffer);
  const GLint ninety_nine = 99;
  glBeginTransformFeedback(GL_POINTS);
  // Writes 0 to 3. The two buffer writes that follow change entries 0 and 2, so they must land
  // after this draw, and the next draw must append at entry 4.
  glDrawArrays(GL_POINTS, 0, 4);
  glBufferSubData(GL_TRANSFORM_FEEDBACK_BUFFER, 0, sizeof(GLint), &ninety_nine);
  // Puts the 7 at byte 8, entry 2, on the GPU side, while the call before it writes from client
  // memory.
  glCopyBufferSubData(GL_COPY_READ_BUFFER, GL_COPY_WRITE_BUFFER, 0, 2 * sizeof(GLint), sizeof(GLint));
  glDrawArrays(GL_POINTS, 10, 2);
  glEndTransformFeedback();
  EXPECT_THAT(read_buffer<GLint>(GL_TRANSFORM_FEEDBACK_BUFFER, 6), testing::ElementsAre(99, 1, 7, 3, 10, 11));

  // Captured {2, 1, 0, 0}: read as a uniform block, a texture buffer, an indirect command and pixels.
  glBeginTransformFeedback(GL_POINTS);
  // One point per value, with the uniform changed between draws, so each draw must capture the
  // value that was set when it was issued.
  for (GLint value : {2, 1, 0, 0}) {
    glUniform1i(base, value);
    glDrawArrays(GL_POINTS, 0, 1);
  }
  glEndTransformFeedback();
  // Reads the captured numbers twice, as a uniform block and as texels, and adds 1000. Vertex 0
  // gives 2 * 10 + 2 + 1000 = 1022 and vertex 1 gives 1 * 10 + 1 + 1000 = 1011.
  const GLuint reader = use_program({{GL_VERTEX_SHADER, R"(
      layout(std140) uniform Block { ivec4 block; };
      uniform highp isamplerBuffer texels;
      uniform int base;
      flat out int number;
      void main() { number = block[gl_VertexID] * 10 + texelFetch(texels, gl_VertexID).x + base; gl_Position = vec4(0); })"},
                                     kWhiteFragmentShader},
                                    {"number"});
  glBindBufferBase(GL_UNIFORM_BUFFER, 0, buffer);
  bind_new_texture(GL_TEXTURE_BUFFER);
  glTexBuffer(GL_TEXTURE_BUFFER, GL_R32I, buffer);
  const GLuint commands = bind_new_vertex_array();
  glBindBuffer(GL_DRAW_INDIRECT_BUFFER, buffer);
  glUniform1i(glGetUniformLocation(reader, "base"), 1000);
  // As a command, 2, 1, 0, 0 means two vertices, one instance and first vertex 0. Exactly two
  // numbers out of room for four show that the count was read from the buffer too.
  EXPECT_THAT(capture<GLint>(GL_POINTS, 4, [] { glDrawArraysIndirect(GL_POINTS, nullptr); }),
              testing::ElementsAre(1022, 1011));
  glBindVertexArray(0);
  glDeleteVertexArrays(1, &commands);
  // With an unpack buffer bound, the null pointer of the upload is an offset of 0 into it. It is
  // unbound right after, so that later uploads read client memory again.
  glBindBuffer(GL_PIXEL_UNPACK_BUFFER, buffer);
  const GLuint texture = bind_new_texture(GL_TEXTURE_2D);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_R32I, 4, 1, 0, GL_RED_INTEGER, GL_INT, nullptr);
  glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
  GLuint framebuffer;
  glGenFramebuffers(1, &framebuffer);
  glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
  std::array<GLint, 16> texels{};
  glReadPixels(0, 0, 4, 1, GL_RGBA_INTEGER, GL_INT, texels.data());
  // Each pixel holds one captured number in red. The format has no other channels, so green and
  // blue read as 0 and alpha as 1.
  EXPECT_THAT(texels, testing::ElementsAre(2, 0, 0, 1, 1, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1));
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glDeleteFramebuffers(1, &framebuffer);
  glDeleteBuffers(1, &buffer);
}

TEST_F(DrawTest, SeparateCaptureWritesEachVaryingAtItsBuffersOffset) {
  use_program({{GL_VERTEX_SHADER, "out float f; void main() { f = float(gl_VertexID); gl_Position = vec4(f); }"},
               kWhiteFragmentShader},
              {"f", "gl_Position"}, GL_SEPARATE_ATTRIBS);
  // A strip of two vertices is one line, so both modes must write the same.
  for (GLenum mode : {GL_LINES, GL_LINE_STRIP}) {
    const GLuint buffer = make_buffer(GL_TRANSFORM_FEEDBACK_BUFFER, std::vector<float>(12, -1));
    // Both varyings go to one buffer in ranges that do not overlap. Bytes 4 to 11 take two floats
    // at entries 1 and 2, and bytes 16 to 47 take two vec4 at entries 4 to 11. Entries 0 and 3
    // must keep their -1.
    glBindBufferRange(GL_TRANSFORM_FEEDBACK_BUFFER, 0, buffer, 4, 8);
    glBindBufferRange(GL_TRANSFORM_FEEDBACK_BUFFER, 1, buffer, 16, 32);
    glBeginTransformFeedback(GL_LINES);
    glDrawArrays(mode, 1, 2);
    glEndTransformFeedback();
    EXPECT_THAT(read_buffer<float>(GL_TRANSFORM_FEEDBACK_BUFFER, 12),
                testing::ElementsAre(-1, 1, 2, -1, 1, 1, 1, 1, 2, 2, 2, 2));
  }
}

TEST_F(DrawTest, EachViewGetsItsOwnPositionsAndVaryings) {
  constexpr GLsizei kViews = 2;
  const GLuint texture = bind_new_framebuffer_with_layers(kViews);
  const auto attach_views =
      reinterpret_cast<PFNGLFRAMEBUFFERTEXTUREMULTIVIEWOVRPROC>(eglGetProcAddress("glFramebufferTextureMultiviewOVR"));
  const std::string preamble = "#version 300 es\n#extension GL_OVR_multiview2 : require\nprecision highp float;\n";
  // View 0 covers x from -1 to 0 in green and view 1 covers 0 to 1 in red, so a view that used the
  // other's position or varying would show at the corners read below.
  use_program(
      {{GL_VERTEX_SHADER, preamble + R"(
                  layout(num_views = 2) in;
                  out float red;
                  out float alpha;
                  void main() {
                    red = float(gl_ViewID_OVR);
                    alpha = 1.0;
                    gl_Position = vec4(float(gl_VertexID & 1) + red - 1.0, float(gl_VertexID & 2) - 1.0, 0.0, 1.0);
                  })"},
       {GL_FRAGMENT_SHADER,
        preamble +
            "in float red, alpha; out vec4 color; void main() { color = vec4(red, 1u - gl_ViewID_OVR, 0, alpha); }"}});
  bind_new_vertex_array();
  make_buffer(GL_DRAW_INDIRECT_BUFFER, Indices{4, 1, 0, 0});

  for (bool indirect : {false, true}) {
    // Attached again on each pass, because the reads at the end of a pass replace the multiview
    // attachment with a single layer.
    attach_views(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, texture, 0, 0, kViews);
    glClear(GL_COLOR_BUFFER_BIT);
    indirect ? glDrawArraysIndirect(GL_TRIANGLE_STRIP, nullptr) : glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    for (GLint view = 0; view < kViews; ++view) {
      // Pixels cannot be read from a framebuffer with several views, so each layer is attached
      // alone for its check.
      glFramebufferTextureLayer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, texture, 0, view);
      EXPECT_EQ(pixel(0, 0), view ? kClear : kGreen);
      EXPECT_EQ(pixel(kSize - 1, 0), view ? kRed : kClear);
    }
  }
  // The last layer is still attached alone, one view, while the program declares two. A draw with
  // that mismatch must be refused.
  cover();
  EXPECT_EQ(glGetError(), GLenum{GL_INVALID_OPERATION});
}

// The tiler lists each primitive of each instance in the pass's heap. A draw of more than the largest heap holds is
// refused with GL_OUT_OF_MEMORY before it is recorded, and the pass keeps the draws before and after it.
TEST_F(DrawTest, ADrawOfMorePrimitivesThanTheTilerHoldsFailsAlone) {
  // Only instance 0 falls inside the view; the others lie at 3, 3 and are clipped.
  use_program({{GL_VERTEX_SHADER, R"(
                 layout(location = 0) uniform vec2 place;
                 void main() {
                   gl_PointSize = 1.0;
                   gl_Position = gl_InstanceID == 0 ? vec4(place, 0, 1) : vec4(3, 3, 0, 1);
                 })"},
               kWhiteFragmentShader});
  GLenum error = GL_NO_ERROR;
  const std::vector<uint32_t> image = render([&] {
    // A pixel spans 2 / kSize in these coordinates, so half of that from the edge is the centre of
    // the first pixel. The later place is the centre of the last pixel in the same row.
    glUniform2f(0, -1 + 1.0f / kSize, -1 + 1.0f / kSize);
    glDrawArrays(GL_POINTS, 0, 1);
    glDrawArraysInstanced(GL_POINTS, 0, 1, 1 << 23);
    // Read here, between the draws, so that the error is tied to the large draw and not to the
    // small one after it.
    error = glGetError();
    glUniform2f(0, 1 - 1.0f / kSize, -1 + 1.0f / kSize);
    glDrawArrays(GL_POINTS, 0, 1);
  });
  EXPECT_EQ(error, GLenum{GL_OUT_OF_MEMORY});
  EXPECT_EQ(image[0], kWhite);
  EXPECT_EQ(image[kSize - 1], kWhite);
}

TEST_F(DrawTest, BadCallsRaiseTheirErrors) {
  // Names a varying to capture because the last case begins a capture, which a program without one
  // would refuse.
  use_program({kCoveringVertexShader, kWhiteFragmentShader}, {"place"});
  // The smallest index is 3, so a base vertex of -3 still reaches vertex 0 and draws, while -4
  // asks for vertex -1 and must fail.
  const GLushort indices[] = {3, 4, 5};
  // The cases run in order and share state. Those before the first new vertex array use the
  // default one, which is why the first indirect draw fails; the later ones build on the array and
  // buffers that earlier cases leave bound.
  const std::pair<GLenum, std::function<void()>> cases[] = {
      {GL_INVALID_ENUM, [] { glDrawArrays(GL_TRIANGLE_FAN + 1, 0, 3); }},
      {GL_INVALID_VALUE, [] { glDrawArrays(GL_TRIANGLES, -1, 3); }},
      {GL_INVALID_ENUM, [] { glDrawElements(GL_TRIANGLES, -1, GL_FLOAT, nullptr); }},
      {GL_INVALID_OPERATION, [] { glDrawArrays(GL_PATCHES, 0, 3); }},
      {GL_INVALID_VALUE, [&] { glDrawRangeElements(GL_TRIANGLES, 5, 3, 3, GL_UNSIGNED_SHORT, indices); }},
      {GL_INVALID_OPERATION, [&] { glDrawElementsBaseVertex(GL_TRIANGLES, 3, GL_UNSIGNED_SHORT, indices, -4); }},
      {GL_NO_ERROR, [&] { glDrawElementsBaseVertex(GL_TRIANGLES, 3, GL_UNSIGNED_SHORT, indices, -3); }},
      {GL_NO_ERROR, [] { glDrawArraysInstanced(GL_TRIANGLES, 0, 0, 1); }},
      {GL_NO_ERROR, [] { glDrawArraysInstanced(GL_TRIANGLES, 0, 3, 0); }},
      {GL_NO_ERROR, [&] { glDrawRangeElements(GL_TRIANGLES, 3, 3, 0, GL_UNSIGNED_SHORT, indices); }},
      {GL_NO_ERROR, [&] { glDrawRangeElements(GL_TRIANGLES, 0, UINT32_MAX, 3, GL_UNSIGNED_SHORT, indices); }},
      {GL_NO_ERROR, [&] { glDrawRangeElementsBaseVertex(GL_TRIANGLES, 0, 9, 3, GL_UNSIGNED_SHORT, indices, -3); }},
      {GL_INVALID_OPERATION,
       [&] { glDrawRangeElementsBaseVertex(GL_TRIANGLES, 3, 5, 3, GL_UNSIGNED_SHORT, indices, -4); }},
      {GL_NO_ERROR, [&] { glDrawElementsInstanced(GL_TRIANGLES, 3, GL_UNSIGNED_SHORT, indices, 0); }},
      {GL_INVALID_OPERATION, [] { glDrawArraysIndirect(GL_TRIANGLES, nullptr); }},
      {GL_NO_ERROR,
       [] {
         // Indices(4), with round brackets, is four zeros: a valid command for no vertices, which
         // raises no error.
         bind_new_vertex_array(), make_buffer(GL_DRAW_INDIRECT_BUFFER, Indices(4)),
             glDrawArraysIndirect(GL_POINTS, nullptr);
       }},
      {GL_INVALID_VALUE, [] { glDrawArraysIndirect(GL_POINTS, buffer_offset(2)); }},
      {GL_INVALID_OPERATION, [] { glDrawElementsIndirect(GL_POINTS, GL_UNSIGNED_INT, nullptr); }},
      // A command or indices in a buffer that is mapped.
      {GL_INVALID_OPERATION,
       [] {
         glMapBufferRange(GL_DRAW_INDIRECT_BUFFER, 0, 4, GL_MAP_READ_BIT);
         glDrawArraysIndirect(GL_POINTS, nullptr);
         // Must be undone here, as the next indirect draw would otherwise fail for this reason
         // rather than its own.
         glUnmapBuffer(GL_DRAW_INDIRECT_BUFFER);
       }},
      {GL_INVALID_OPERATION,
       [] {
         // A valid command for one index and a buffer that holds it, so the mapping is the only
         // cause of the error.
         make_buffer(GL_DRAW_INDIRECT_BUFFER, Indices{1, 1, 0, 0, 0});
         make_buffer(GL_ELEMENT_ARRAY_BUFFER, Indices{0});
         glMapBufferRange(GL_ELEMENT_ARRAY_BUFFER, 0, 4, GL_MAP_READ_BIT);
         glDrawElementsIndirect(GL_POINTS, GL_UNSIGNED_INT, nullptr);
         glUnmapBuffer(GL_ELEMENT_ARRAY_BUFFER);
       }},
      {GL_INVALID_OPERATION, [] { capture<GLint>(GL_LINES, 8, cover); }},
  };
  // Reading the error also clears it, so each case starts with none pending and is judged by its
  // own calls.
  for (size_t i = 0; i < std::size(cases); ++i) {
    cases[i].second();
    EXPECT_EQ(glGetError(), cases[i].first) << "case " << i;
  }
}

}  // namespace
}  // namespace quor::test
