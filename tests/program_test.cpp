// Linking, uniforms, pipelines and program binaries.

#include <EGL/egl.h>
#include <EGL/eglext.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <random>
#include <span>

#include "tests/gl_objects.h"
#include "tests/gl_test.h"

// Drives an OpenGL ES driver through its API and checks which programs link, what the logs say,
// what the uniforms hold and what is drawn. A typical test builds Shader values, links them
// through linked_program, separable or the shared use_program, then draws with cover and compares
// pixels. Binary copies a linked program's bytes, so that a test can edit them and load the result
// into a new program. The tests work on the context's current program, bound pipeline and error
// flag, and reading the flag clears it, so the place of a glGetError check decides which calls it
// judges. The cache tests also share one process-wide MemoryBlobCache, which SetUp switches on and
// TearDown empties and switches off.
extern "C" void egl_register_gles_blob_cache_callbacks(EGLDisplay display, EGLSetBlobFuncANDROID set,
                                                       EGLGetBlobFuncANDROID get);

namespace quor::test {
namespace {

using testing::Each;
using testing::ElementsAre;
using ProgramTest = GlTest;

// The declarations go in front of the output and the color is pasted in as an expression, so it
// must have the type vec4 by itself. For example, "in vec2 place;" and "vec4(place, 0, 1)" give a
// main that assigns vec4(place, 0, 1) to color. A declaration named color would clash with the
// output.
Shader coloring(const std::string& declarations, const std::string& color) {
  return {GL_FRAGMENT_SHADER, declarations + "\nout vec4 color; void main() { color = " + color + "; }"};
}

// The link status is left unchecked and the program is not made current, so a test can use this
// for links that must fail and then read the log. A test that wants to draw with the result calls
// glUseProgram itself.
GLuint linked_program(const std::vector<Shader>& shaders) {
  const GLuint program = compile_program(shaders);
  glLinkProgram(program);
  return program;
}

// Gives the verdict alone. The program's name is gone afterwards, so a test that also needs the
// log keeps the result of linked_program instead.
bool links(const std::vector<Shader>& shaders) { return is_linked(linked_program(shaders)); }

// The flag has to be set between the compile and the link, because a link is what takes it into
// the executable. Without it a program of a single vertex or fragment stage does not link, and
// glUseProgramStages would have nothing to install.
GLuint separable(const Shader& shader) {
  const GLuint program = compile_program({shader});
  glProgramParameteri(program, GL_PROGRAM_SEPARABLE, GL_TRUE);
  glLinkProgram(program);
  return program;
}

// GL counts the terminator in the length and reports 0 when there is no log, so the buffer is kept
// at one byte or more and then holds just a terminator. Returning through c_str() ends the string
// at the first terminator: a log "abc" has length 4, fills four characters and comes back as
// three, which lets tests compare it with a literal.
std::string program_log(GLuint program) {
  GLint length = 0;
  glGetProgramiv(program, GL_INFO_LOG_LENGTH, &length);
  std::string log(std::max(length, 1), '\0');
  glGetProgramInfoLog(program, log.size(), nullptr, log.data());
  return log.c_str();
}

GLint shader_parameter(GLuint shader, GLenum pname) { return parameter_of(glGetShaderiv, shader, pname); }
// Meant for parameters of one value. GL_COMPUTE_WORK_GROUP_SIZE writes three integers, so the
// tests that ask for it call glGetProgramiv with an array of their own.
GLint program_parameter(GLuint program, GLenum pname) { return parameter_of(glGetProgramiv, program, pname); }

// The source is passed as it stands, with null lengths, so it must be terminated and bring its own
// #version line. The compile status is not checked, since some callers hand in a source that must
// fail.
GLuint compiled_shader(GLenum type, const char* source) {
  const GLuint shader = glCreateShader(type);
  glShaderSource(shader, 1, &source, nullptr);
  glCompileShader(shader);
  return shader;
}

// A copy of a program's binary at the moment of construction. It owns its bytes and has no tie to
// the program afterwards, so a test can copy an intact one, damage the copy and load both, or
// compare two snapshots of one program byte for byte.
struct Binary {
  GLenum format = GL_NONE;
  std::vector<uint8_t> bytes;

  // The length is asked first so that the buffer fits exactly, which is why no written length is
  // requested. The program must be linked: an unlinked one reports a length of 0 and has no binary
  // to give.
  explicit Binary(GLuint program) {
    GLint length = 0;
    glGetProgramiv(program, GL_PROGRAM_BINARY_LENGTH, &length);
    bytes.resize(length);
    glGetProgramBinary(program, length, nullptr, &format, bytes.data());
  }
  // Each call makes a fresh program, so a refused load cannot be hidden by an earlier success. The
  // size is taken from the bytes as they are now, so a test that shortens or pads them changes
  // what the driver is told. The caller checks is_linked, because a refusal is often the expected
  // result.
  GLuint load() const {
    const GLuint program = glCreateProgram();
    glProgramBinary(program, format, bytes.data(), bytes.size());
    return program;
  }
};

// Where the binary keeps the address of the symbol of that name; null when it has none. The symbol's name, padded to a
// word after its terminator, is followed by its flags, a built-in number, a reserved byte and its address.
uint8_t* symbol_address(Binary& binary, std::string_view name) {
  // Four characters that mark a symbol's chunk. Checking for them in front of a match tells the
  // symbol's own name from the same letters elsewhere in the binary.
  constexpr std::string_view kSymbol = "SYMB";
  constexpr ptrdiff_t kNameAfterTag = 16;
  constexpr size_t kWordSize = sizeof(uint32_t);
  // The flags, the built-in number and the reserved byte fill one word.
  constexpr size_t kFieldsBeforeAddress = kWordSize;
  // The name and its terminator are rounded up to whole words, and a name whose length is a
  // multiple of four gets a whole word for the terminator. For "position", 8 / 4 + 1 = 3 words or
  // 12 bytes, plus 4 for the fields, puts the address 16 bytes after the name; for "second" it is
  // 8 + 4 = 12.
  const size_t address_after_name = (name.size() / kWordSize + 1) * kWordSize + kFieldsBeforeAddress;
  // Each round searches from one byte past the last place, so a rejected match is not found again.
  // The first round therefore skips byte 0, which loses nothing, since a name there could not have
  // a tag 16 bytes before it.
  for (auto found = binary.bytes.begin();;) {
    found = std::search(std::next(found), binary.bytes.end(), name.begin(), name.end());
    // This covers two endings at once. When nothing is found the distance to the end is 0, and
    // when a match lies too near the end its address would run past the buffer. Later matches
    // would lie nearer still, so the search can stop, and std::next is never applied to the end.
    if (binary.bytes.end() - found < static_cast<ptrdiff_t>(address_after_name + sizeof(uint32_t))) return nullptr;
    // The position is tested first, because stepping back 16 bytes from an earlier match would
    // leave the buffer.
    if (found - binary.bytes.begin() >= kNameAfterTag &&
        std::equal(kSymbol.begin(), kSymbol.end(), found - kNameAfterTag))
      return &*(found + address_after_name);
  }
}

// One draw fills the target, then uniforms change and a second draw covers a single pixel. The
// picture then shows both states side by side, so a driver that let the second set of values reach
// the first draw would be found out.
TEST_F(ProgramTest, UniformsOfEveryShapeReachTheShaderAndChangeBetweenDraws) {
  const GLuint program = use_program(
      {kCoveringVertexShader, coloring(R"(
    struct Part { mediump vec2 weights[2]; bool on; };
    uniform Part parts[2];
    uniform mat2x3 matrix;
    layout(location = 40) uniform int chosen;)",
                                       "vec4(parts[chosen].weights[1].y, parts[1].on, matrix[1][2], 1.0)")});
  auto at = [program](const char* name) { return glGetUniformLocation(program, name); };
  // The four floats are weights[0] = (0, 0) and weights[1] = (0, 1). With chosen at 1 the red
  // channel reads parts[1].weights[1].y = 1, while the flag and the matrix are still zero, so the
  // first draw is red.
  glUniform2fv(at("parts[1].weights"), 2, std::array<float, 4>{0, 0, 0, 1}.data());
  glUniform1i(at("chosen"), 1);
  cover();
  glEnable(GL_SCISSOR_TEST);
  // Limits the second draw to pixel (0, 0). Pixel (1, 1) keeps the color of the first draw and can
  // be checked after both.
  glScissor(0, 0, 1, 1);
  // The same uniform as "chosen", this time by the location that the shader gives it. Part 0 was
  // never set, so its weight is zero and the red channel goes out.
  glUniform1i(40, 0);
  // A bool takes a float, and whatever is not zero is true. The query further down must therefore
  // give 1 and not a converted -2.
  glUniform1f(at("parts[1].on"), -2.5);
  // The values are given row by row because transpose is set. A mat2x3 has two columns and three
  // rows, so the sixth value is row 2 of column 1, which the shader reads as matrix[1][2] and
  // paints blue.
  glUniformMatrix2x3fv(at("matrix"), 1, GL_TRUE, std::array<float, 6>{0, 0, 0, 0, 0, 1}.data());
  cover();
  EXPECT_EQ(pixel(0, 0), kGreen | kBlue);
  EXPECT_EQ(pixel(1, 1), kRed);

  GLint on = 0;
  glGetUniformiv(program, at("parts[1].on"), &on);
  EXPECT_EQ(on, 1);
  // An int uniform refuses the float call even for a value that an int could hold.
  glUniform1f(at("chosen"), 0);
  EXPECT_EQ(glGetError(), GLenum{GL_INVALID_OPERATION});
}

// The bounded queries, by each of their names, refuse a buffer too small for the value and then write nothing; a
// buffer just large enough gets the value and nothing past it.
TEST_F(ProgramTest, TheBoundedQueriesOfEveryNameWriteNothingPastTheirRoom) {
  using Words = std::array<uint32_t, 12>;
  // A pattern that none of the values set below produces, so a word that still holds it was not
  // written.
  constexpr uint32_t kGuard = 0xA5A5A5A5;
  const GLuint program = use_program(
      {kCoveringVertexShader, coloring("uniform mat3 m; uniform vec4 v[3]; uniform uvec3 u; uniform bool b;",
                                       "vec4(m[2], v[1].w) + vec4(u, b)")});
  glUniformMatrix3fv(glGetUniformLocation(program, "m"), 1, GL_FALSE,
                     std::array<float, 9>{1, 2, 3, 4, 5, 6, 7, 8, 9}.data());
  glUniform4f(glGetUniformLocation(program, "v[1]"), 1, 2, 3, 4);
  glUniform3ui(glGetUniformLocation(program, "u"), 7, 8, 9);
  glUniform1i(glGetUniformLocation(program, "b"), 1);
  using Query = void (*)(GLuint, GLint, GLsizei, void*);
  // The names are looked up as strings so that the core entry point and its extension aliases are
  // checked separately. They differ in the type of the last pointer alone, which is why one Query
  // type with a void pointer serves for the whole list.
  const char* const kNames[] = {"glGetnUniformfv",  "glGetnUniformfvEXT", "glGetnUniformfvKHR",
                                "glGetnUniformiv",  "glGetnUniformivEXT", "glGetnUniformivKHR",
                                "glGetnUniformuiv", "glGetnUniformuivKHR"};
  const struct {
    const char* uniform;
    // Counted in words of four bytes. An array named without an index stands for its first
    // element, so "v" gives 4 components and not 12, and the largest value, the 9 of the matrix,
    // still leaves three guard words in the buffer of 12.
    size_t components;
  } uniforms[] = {{"m", 9}, {"v[1]", 4}, {"v", 4}, {"u", 3}, {"b", 1}};
  for (const char* name : kNames) {
    const auto query = reinterpret_cast<Query>(eglGetProcAddress(name));
    ASSERT_NE(query, nullptr) << name;
    for (const auto& [uniform, components] : uniforms) {
      SCOPED_TRACE(testing::Message() << name << ' ' << uniform);
      const GLint location = glGetUniformLocation(program, uniform);
      const GLsizei room = components * sizeof(uint32_t);
      Words words;
      words.fill(kGuard);
      // One byte short of the value, so for the bool it is 3 bytes where 4 are needed. The driver
      // must compare bytes and refuse before it writes a part of the value.
      query(program, location, room - 1, words.data());
      EXPECT_EQ(glGetError(), GLenum{GL_INVALID_OPERATION});
      EXPECT_THAT(words, Each(kGuard));
      query(program, location, room, words.data());
      EXPECT_EQ(glGetError(), GLenum{GL_NO_ERROR});
      // Compares two truths, so it fails both when a word inside the value was left alone and when
      // a word after it was touched. For "u" words 0 to 2 must have changed and words 3 to 11 must
      // not.
      for (size_t i = 0; i < words.size(); ++i) EXPECT_EQ(words[i] == kGuard, i >= components) << i;
    }
  }

  using Read = void (*)(GLint, GLint, GLsizei, GLsizei, GLenum, GLenum, GLsizei, void*);
  for (const char* name : {"glReadnPixels", "glReadnPixelsEXT", "glReadnPixelsKHR"}) {
    SCOPED_TRACE(name);
    const auto read = reinterpret_cast<Read>(eglGetProcAddress(name));
    ASSERT_NE(read, nullptr);
    // Four pixels of four bytes are 16 bytes, which is the first 4 of the 12 words. The loop below
    // expects the guard from word 4 on.
    constexpr GLsizei kRoom = 2 * 2 * sizeof(uint32_t);
    Words pixels;
    pixels.fill(kGuard);
    read(0, 0, 2, 2, GL_RGBA, GL_UNSIGNED_BYTE, kRoom - 1, pixels.data());
    EXPECT_EQ(glGetError(), GLenum{GL_INVALID_OPERATION});
    EXPECT_THAT(pixels, Each(kGuard));
    read(0, 0, 2, 2, GL_RGBA, GL_UNSIGNED_BYTE, kRoom, pixels.data());
    EXPECT_EQ(glGetError(), GLenum{GL_NO_ERROR});
    for (size_t i = 0; i < pixels.size(); ++i) EXPECT_EQ(pixels[i] == kGuard, i >= 4) << i;
  }
}

// The first call of a shape at a location is checked; the same call again writes at once.
TEST_F(ProgramTest, ARepeatedUniformCallWritesAgainAndAnotherShapeIsCheckedAgain) {
  // The shader multiplies by weights[1], so the array has to be set before the draw can show tint
  // at all. Both uniforms stay active because the color depends on them.
  const GLuint program = use_program(
      {kCoveringVertexShader, coloring("uniform vec4 tint; uniform float weights[2];", "tint * weights[1]")});
  const GLint tint = glGetUniformLocation(program, "tint");
  const GLint weights = glGetUniformLocation(program, "weights");
  auto read = [program](GLint location) {
    std::array<float, 4> values = {};
    glGetUniformfv(program, location, values.data());
    return values;
  };
  glUniform1fv(weights, 2, std::array<float, 2>{1, 1}.data());
  glUniform4f(tint, 1, 0, 0, 1);
  // Repeats the call above with other values. The draw must be green, so a driver that remembers
  // an accepted call may skip the checks but not the write.
  glUniform4f(tint, 0, 1, 0, 1);
  cover();
  EXPECT_EQ(pixel(0, 0), kGreen);

  // One call for each way to be wrong: too few components, integers for a float vector, two
  // elements for a uniform that is no array, and a location that does not exist. They come after
  // an accepted call at the same location, so a remembered acceptance must not let them through.
  const std::function<void()> refused[] = {
      [&] { glUniform3f(tint, 0, 0, 1); },
      [&] { glUniform4i(tint, 0, 0, 1, 1); },
      [&] { glUniform4fv(tint, 2, std::array<float, 8>{}.data()); },
      [&] { glUniform4f(tint + 100, 0, 0, 1, 1); },
  };
  for (const std::function<void()>& call : refused) {
    call();
    EXPECT_EQ(glGetError(), GLenum{GL_INVALID_OPERATION});
    EXPECT_THAT(read(tint), ElementsAre(0, 1, 0, 1));
  }
  // The refusals must not have spoiled the location for the shape that it does accept.
  glUniform4f(tint, 0, 0, 1, 1);
  EXPECT_EQ(glGetError(), GLenum{GL_NO_ERROR});
  EXPECT_THAT(read(tint), ElementsAre(0, 0, 1, 1));

  // Past the end of the array, nothing is written, however often.
  for (float weight : {0.5f, 0.25f}) {
    // Starts at weights[1] with two values where one element is left. GL drops the surplus without
    // an error, so the 9 goes nowhere and weights[0] keeps its 1. The second round, with 0.25, is
    // the repeated call and must clip in the same way.
    glUniform1fv(weights + 1, 2, std::array<float, 2>{weight, 9}.data());
    EXPECT_EQ(glGetError(), GLenum{GL_NO_ERROR});
    EXPECT_EQ(read(weights + 1)[0], weight);
    EXPECT_EQ(read(weights)[0], 1);
  }

  // A matrix that only one stage reads goes into that stage's storage as it is given.
  const GLint turn = glGetUniformLocation(
      use_program({kCoveringVertexShader, coloring("uniform highp mat2 turn;", "vec4(turn * vec2(1, 0), 0, 1)")}),
      "turn");
  // Multiplying by (1, 0) picks the first column. Of {0, 1, 1, 0} that is (0, 1), which paints
  // green, and of the identity it is (1, 0), which paints red. The second value also shows that a
  // repeated matrix call writes again.
  for (const auto& [matrix, color] :
       {std::pair{std::array<float, 4>{0, 1, 1, 0}, kGreen}, std::pair{std::array<float, 4>{1, 0, 0, 1}, kRed}}) {
    glUniformMatrix2fv(turn, 1, GL_FALSE, matrix.data());
    cover();
    EXPECT_EQ(pixel(0, 0), color);
  }

  // What one link accepted at a location is checked again in another program and after a relink.
  constexpr GLint kTint = 0;
  const GLuint relinked =
      use_program({kCoveringVertexShader, coloring("layout(location = 0) uniform vec4 tint;", "tint")});
  // Called twice so that the shape is known at location 0 of this program before the tests below
  // try the same location elsewhere.
  glUniform4f(kTint, 0, 1, 0, 1);
  glUniform4f(kTint, 0, 1, 0, 1);
  // Here location 0 is an int. The four floats that the other program took must be refused, so
  // nothing remembered about a location may carry over from one program to the next.
  use_program({kCoveringVertexShader, coloring("layout(location = 0) uniform int tint;", "vec4(tint)")});
  glUniform4f(kTint, 1, 0, 0, 1);
  EXPECT_EQ(glGetError(), GLenum{GL_INVALID_OPERATION});
  glUseProgram(relinked);
  GLuint shaders[2];
  GLsizei attached = 0;
  glGetAttachedShaders(relinked, std::size(shaders), &attached, shaders);
  const char* scalar =
      "#version 320 es\nprecision highp float;\nlayout(location = 0) uniform float tint;\n"
      "out vec4 color; void main() { color = vec4(0, tint, 0, 1); }";
  // Replaces the fragment shader's source in place, leaving the vertex shader attached as it is.
  // The order in which the attached shaders come is not relied on, so each is asked for its type.
  for (GLuint shader : std::span(shaders, attached)) {
    GLint type = GL_NONE;
    glGetShaderiv(shader, GL_SHADER_TYPE, &type);
    if (type != GL_FRAGMENT_SHADER) continue;
    glShaderSource(shader, 1, &scalar, nullptr);
    glCompileShader(shader);
  }
  // The program is current while it links again, so the new interface is in force at once.
  // Location 0 is now a float: the four floats that it took before are refused and a single one is
  // accepted.
  glLinkProgram(relinked);
  ASSERT_TRUE(is_linked(relinked));
  glUniform4f(kTint, 1, 0, 0, 1);
  EXPECT_EQ(glGetError(), GLenum{GL_INVALID_OPERATION});
  glUniform1f(kTint, 1);
  cover();
  EXPECT_EQ(pixel(0, 0), kGreen);
}

// Checks the reported std140 layout and then relies on the same numbers to place values in a
// buffer by hand. If the two halves disagreed, the query and the shader would be using different
// layouts.
TEST_F(ProgramTest, ABlockReportsItsLayoutAndReadsTheBoundRange) {
  const GLuint program = use_program(
      {kCoveringVertexShader,
       coloring(
           "layout(std140) uniform Block { float first; layout(row_major) mat3x2 matrix; vec3 last[2]; } blocks[2];",
           "vec4(blocks[1].first, blocks[1].matrix[2][1], blocks[1].last[1].z, 1.0)")});
  // The order here is the order of the numbers expected below: offset, array stride, matrix
  // stride, row-major, array size.
  const GLenum properties[] = {GL_OFFSET, GL_ARRAY_STRIDE, GL_MATRIX_STRIDE, GL_IS_ROW_MAJOR, GL_ARRAY_SIZE};
  auto describe = [&](const char* name) {
    std::array<GLint, std::size(properties)> values = {};
    glGetProgramResourceiv(program, GL_UNIFORM, glGetProgramResourceIndex(program, GL_UNIFORM, name), values.size(),
                           properties, values.size(), nullptr, values.data());
    return values;
  };
  // The uniform's name uses the block's name and no index for the block array. The float fills
  // bytes 0 to 3 and the matrix starts at the next multiple of 16. Being row-major, a mat3x2 is
  // stored as two rows, 16 bytes apart, so it ends at 48, where the array of vec3 begins with a
  // stride of 16 and ends at 80.
  EXPECT_THAT(describe("Block.matrix"), ElementsAre(16, 0, 16, 1, 1));
  EXPECT_THAT(describe("Block.last[0]"), ElementsAre(48, 16, 0, 0, 2));

  // The range begins 64 floats, or 256 bytes, into the buffer; 256 is the largest offset alignment
  // that OpenGL ES lets a driver demand. Its 20 words are the 80 bytes of the block.
  constexpr size_t kStart = 64, kWords = 20;
  std::vector<float> words(kStart + kWords);
  // matrix[2][1] is column 2 of row 1, at 16 + 16 + 8 = 40 bytes, which is word 10. last[1].z is
  // at 48 + 16 + 8 = 72 bytes, which is word 18. With first left at 0 the draw is green and blue
  // without red. Ignoring the range's start would read zeros.
  words[kStart + 10] = words[kStart + 18] = 1;
  glBindBufferRange(GL_UNIFORM_BUFFER, 5, make_buffer(GL_UNIFORM_BUFFER, words), kStart * sizeof(float),
                    kWords * sizeof(float));
  // Binding points are given to the elements of a block array one by one. The shader reads
  // blocks[1] alone, so that is the element that needs the buffer.
  glUniformBlockBinding(program, glGetUniformBlockIndex(program, "Block[1]"), 5);
  EXPECT_THAT(render(cover), Each(kGreen | kBlue));
}

// The vertex shader stays the same and the fragment shader varies, so each failure comes from one
// difference: the size of the varying, its interpolation, its name, the type of a shared uniform,
// or no fragment shader at all.
TEST_F(ProgramTest, StagesThatDisagreeDoNotLink) {
  const Shader vertex = {GL_VERTEX_SHADER,
                         "uniform vec4 both; out vec2 place; void main() { place = both.xy; gl_Position = both; }"};
  EXPECT_TRUE(links({vertex, coloring("in vec2 place; uniform vec4 both;", "both + place.x")}));
  EXPECT_FALSE(links({vertex, coloring("in vec3 place;", "place.xxxx")}));
  EXPECT_FALSE(links({vertex, coloring("flat in vec2 place;", "place.xxxx")}));
  EXPECT_FALSE(links({vertex, coloring("in vec2 other;", "other.xxxx")}));
  EXPECT_FALSE(links({vertex, coloring("uniform vec3 both;", "both.xxxx")}));
  EXPECT_FALSE(links({vertex}));
}

// Compares whole logs with EXPECT_EQ, so an added newline or a second message would fail as well.
TEST_F(ProgramTest, TheLogNamesTheShaderThatIsMissingOrOutOfPlace) {
  const Shader vertex = {GL_VERTEX_SHADER, "void main() { gl_Position = vec4(0.0); }"};
  const Shader fragment = coloring("", "vec4(1.0)");
  const Shader compute = {GL_COMPUTE_SHADER, "layout(local_size_x = 1) in; void main() {}"};
  // The last row has both a vertex and a fragment shader, so nothing is missing there and the mix
  // with compute is what the log must name.
  const struct {
    std::vector<Shader> shaders;
    const char* log;
  } kRows[] = {
      {{}, "Link failed because of missing shader."},
      {{vertex}, "Link failed because of missing fragment shader."},
      {{fragment}, "Link failed because of missing vertex shader."},
      {{vertex, fragment, compute},
       "Link failed because of the mix between a compute shader and a non-compute shader."},
  };
  for (const auto& row : kRows) {
    const GLuint program = linked_program(row.shaders);
    EXPECT_FALSE(is_linked(program));
    EXPECT_EQ(program_log(program), row.log);
  }

  // Of a separable program that makes no vertices, the capture is told first, even when its one shader failed.
  for (const char* body : {"color = vec4(1.0);", "color = undeclared;"}) {
    // The second body does not compile. The log of the link is the same for both, which fixes the
    // order of the checks: captures without a vertex-making stage are reported before the shader's
    // failure.
    const std::string source =
        std::string("#version 320 es\nprecision highp float;\nout vec4 color;\nvoid main() { ") + body + " }";
    const char* text = source.c_str();
    const GLuint shader = glCreateShader(GL_FRAGMENT_SHADER);
    glShaderSource(shader, 1, &text, nullptr);
    glCompileShader(shader);
    const GLuint separable = glCreateProgram();
    glAttachShader(separable, shader);
    glProgramParameteri(separable, GL_PROGRAM_SEPARABLE, GL_TRUE);
    // This is an output that the fragment shader does have. The link must fail because the stage
    // cannot be captured from, and not because the name is unknown.
    const char* const varyings[] = {"color"};
    glTransformFeedbackVaryings(separable, 1, varyings, GL_INTERLEAVED_ATTRIBS);
    glLinkProgram(separable);
    EXPECT_EQ(program_log(separable),
              "Link failed because the number of transform feedback varyings is > 0 and the program does not have a "
              "vertex, tessellation evaluation or geometry shader.")
        << body;
  }

  // Validation writes to the same log as a link. A program that was never linked gets a message,
  // and one that validates ends with an empty log.
  const GLuint unlinked = glCreateProgram();
  glValidateProgram(unlinked);
  EXPECT_EQ(program_log(unlinked), "The program object is incomplete.");
  const GLuint linked = linked_program({vertex, fragment});
  glValidateProgram(linked);
  EXPECT_EQ(program_log(linked), "");
}

// Pairs of shaders that compile on their own and clash when linked. The shared vertex shaders come
// first, because several rows use them against different fragment shaders.
TEST_F(ProgramTest, TheLogSaysWhyStagesDisagree) {
  const Shader uniform_x = {GL_VERTEX_SHADER, "uniform float x; void main() { gl_Position = vec4(x); }"};
  const Shader uniform_x_and_block_s = {
      GL_VERTEX_SHADER, "uniform float x; uniform S { vec4 s; }; void main() { gl_Position = vec4(x) + s; }"};
  const Shader block_y = {GL_VERTEX_SHADER, "uniform A { float y; }; void main() { gl_Position = vec4(y); }"};
  const Shader uniform_a = {GL_VERTEX_SHADER,
                            "layout(location = 3) uniform float a; void main() { gl_Position = vec4(a); }"};
  const Shader sampler_a = {GL_VERTEX_SHADER,
                            "layout(location = 3) uniform highp sampler2D a;"
                            "void main() { gl_Position = textureLod(a, vec2(0), 0.0); }"};
  // A block without an instance name puts its members in the global scope, so a uniform x and a
  // member x of such a block are two meanings of one name. The rows show that this is an error
  // whether the types agree or not, and that two blocks of different names clash over a common
  // member in the same way.
  const struct {
    std::vector<Shader> shaders;
    const char* line;
  } cases[] = {
      {{kCoveringVertexShader, coloring("in vec3 place;", "place.xxxx")},
       "L0008 The fragment floating-point variable place does not match the vertex variable place.\n"
       "\tThe vector size does not match.\n"},
      {{kCoveringVertexShader, coloring("in vec4 missing;", "missing")},
       "L0007 Fragment shader uses a varying missing that has not been declared in the vertex shader.\n"},
      {{uniform_x, coloring("uniform B { float x; };", "vec4(x)")},
       "Validate:  Shaders use a uniform variable x that conflicts with the member of the uniform block B which have "
       "no instance object.\n"},
      {{uniform_x, coloring("uniform B { int x; };", "vec4(x)")},
       "Validate:  Shaders use a uniform variable x that conflicts with the member of the uniform block B which have "
       "no instance object.\n"},
      // Found with the uniforms, before the blocks that disagree.
      {{uniform_x_and_block_s, coloring("uniform B { float x; }; uniform S { vec3 s; };", "vec4(x) + s.xxxx")},
       "Validate:  Shaders use a uniform variable x that conflicts with the member of the uniform block B which have "
       "no instance object.\n"},
      {{block_y, coloring("uniform B { float y; };", "vec4(y)")},
       "Validate:  Shaders use a uniform block with no instance object A that conflicts with the member of the uniform "
       "block B which have no instance object.\n"},
      {{uniform_a, coloring("layout(location = 3) uniform float b;", "vec4(b)")},
       "L0008 The floating-point variable a and the floating-point variable b are both declared with location 3.\n"},
      {{sampler_a, coloring("layout(location = 3) uniform highp sampler2D b;", "texture(b, vec2(0))")},
       "L0008 The sampler variable a and the sampler variable b are both declared with location 3.\n"},
      {{block_y, coloring("uniform B { int y; };", "vec4(y)")},
       "Validate:  Shaders use a uniform block with no instance object A that conflicts with the member of the uniform "
       "block B which have no instance object.\n"},
  };
  for (const auto& row : cases) {
    const GLuint program = linked_program(row.shaders);
    EXPECT_FALSE(is_linked(program)) << row.line;
    // The expected text may be a part of the log, so a row fixes the message that must be there
    // and not what else the link reports.
    EXPECT_THAT(program_log(program), testing::HasSubstr(row.line));
  }
}

// Samplers, images and the default block's uniforms share one set of locations: the claimed ones first, then the
// lowest free ones in that order.
TEST_F(ProgramTest, UniformLocationsAreClaimedAcrossStagesAndTheRestNumberedAroundThem) {
  // An array takes one location per element, so a[2] at 3 fills 3 and 4, and b at 4 falls on a[1].
  // Neither stage is wrong alone; the overlap exists across the two.
  const Shader array_at_3 = {GL_VERTEX_SHADER,
                             "layout(location = 3) uniform vec4 a[2]; void main() { gl_Position = a[0] + a[1]; }"};
  const GLuint overlapping = linked_program({array_at_3, coloring("layout(location = 4) uniform float b;", "vec4(b)")});
  EXPECT_FALSE(is_linked(overlapping));
  EXPECT_THAT(program_log(overlapping),
              testing::HasSubstr("L0001 Explicit location for variables 'b' and 'a' overlap."));

  const GLuint numbered = linked_program(
      {kCoveringVertexShader,
       coloring("in vec2 place; uniform float x; uniform float y; layout(location = 0) uniform highp sampler2D s;",
                "vec4(x, y, 0, 1) + texture(s, place)")});
  ASSERT_TRUE(is_linked(numbered));
  EXPECT_EQ(glGetUniformLocation(numbered, "s"), 0);
  // The sampler claims location 0, so x and y get 1 and 2. Which of them comes first is left open
  // by sorting.
  std::array locations = {glGetUniformLocation(numbered, "x"), glGetUniformLocation(numbered, "y")};
  std::ranges::sort(locations);
  EXPECT_THAT(locations, ElementsAre(1, 2));
}

// A uniform that one stage declares and never reads is the program's as the stage that reads it declares it: in
// GLSL ES 1.00 the unread declaration need not even have the same type, and in GLSL ES 3.x it may differ in
// precision.
TEST_F(ProgramTest, AUniformIsTheOneThatTheReadingStageDeclares) {
  // The version and the declarations are separate so that the same two bodies can be built for
  // both languages. The unread declaration differs from the read one in type, in size or in
  // precision, one way in each row.
  const struct {
    const char* version;
    const char* unread;  // Declared by the vertex shader, which draws without it.
    const char* read;    // Declared by the fragment shader, which paints u[1] with it.
    GLenum type;
    GLint size;
  } cases[] = {
      {"#version 100\nprecision mediump float;\n", "uniform vec2 u;", "uniform vec4 u[3];", GL_FLOAT_VEC4, 3},
      {"#version 100\nprecision mediump float;\n", "uniform vec4 u[5];", "uniform vec4 u[2];", GL_FLOAT_VEC4, 2},
      {"#version 300 es\nprecision highp float;\n", "uniform highp vec4 u[2];", "uniform mediump vec4 u[2];",
       GL_FLOAT_VEC4, 2},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.unread);
    // GLSL ES 1.00 has attribute and gl_FragColor where the later language has in and a declared
    // output. Both shaders take the row's version, since a program cannot mix the two languages.
    const bool essl100 = std::string_view(row.version).starts_with("#version 100");
    const std::string vertex = std::string(row.version) + row.unread +
                               (essl100 ? "\nattribute vec4 corner;" : "\nin vec4 corner;") +
                               "\nvoid main() { gl_Position = corner; }";
    const std::string fragment =
        std::string(row.version) + row.read +
        (essl100 ? "\nvoid main() { gl_FragColor = u[1]; }" : "\nout vec4 color; void main() { color = u[1]; }");
    const GLuint program = linked_program({{GL_VERTEX_SHADER, vertex}, {GL_FRAGMENT_SHADER, fragment}});
    ASSERT_TRUE(is_linked(program)) << program_log(program);
    GLint size = 0;
    GLenum type = GL_NONE;
    GLchar name[8] = {};
    // Index 0 is enough because u is the one uniform of the program. The name comes back with [0]
    // since the reading stage declares an array, even in the row where the vertex shader declares
    // a plain vec2.
    glGetActiveUniform(program, 0, sizeof(name), nullptr, &size, &type, name);
    EXPECT_STREQ(name, "u[0]");
    EXPECT_EQ(type, row.type);
    EXPECT_EQ(size, row.size);
    // The last element of the reading stage's array must have a location: u[2] in the first row,
    // where the other declaration is no array.
    const GLint last = glGetUniformLocation(program, ("u[" + std::to_string(row.size - 1) + "]").c_str());
    EXPECT_NE(last, -1);

    glUseProgram(program);
    glUniform4f(glGetUniformLocation(program, "u[1]"), 0, 1, 0, 1);
    const GLint corner = glGetAttribLocation(program, "corner");
    // Three corners with four components each: (-1, -1), (3, -1) and (-1, 3). That one triangle
    // covers the whole viewport, so the expected picture is a single color.
    const std::array<float, 12> corners = {-1, -1, 0, 1, 3, -1, 0, 1, -1, 3, 0, 1};
    // The pointer leads to the array on the stack, so the draw must come before this round ends.
    // The attribute is disabled after it, so that no later draw reads memory that is gone.
    glVertexAttribPointer(corner, 4, GL_FLOAT, GL_FALSE, 0, corners.data());
    glEnableVertexAttribArray(corner);
    EXPECT_THAT(render(cover), Each(kGreen));
    glDisableVertexAttribArray(corner);
  }
}

// An output feeds an input when both have no location and the same name, or both have the same location whatever
// their names. A located variable never pairs with one that has no location.
TEST_F(ProgramTest, StagesPairTheirVariablesByLocationOrElseByName) {
  constexpr const char* kEssl300 = "#version 300 es\nprecision highp float;\n";
  // Vertices 0, 1 and 2 get the corners (0, 0), (2, 0) and (0, 2), and positions twice that minus
  // 1, which make one triangle over the whole viewport. Across the visible part the varying runs
  // from 0 to 1. The output's declaration and the expression that is written are separate, because
  // a block member is declared in one way and named in another.
  const auto vertex = [](const std::string& header, const std::string& output, const std::string& written) {
    return Shader{GL_VERTEX_SHADER, header + output + R"(;
      void main() {
        vec2 corner = vec2(gl_VertexID & 1, gl_VertexID >> 1) * 2.0;
        )" + written + R"( = corner;
        gl_Position = vec4(corner * 2.0 - 1.0, 0.0, 1.0);
      })"};
  };
  const auto fragment = [](const std::string& header, const std::string& input, const std::string& read) {
    return Shader{GL_FRAGMENT_SHADER,
                  header + input + "; out vec4 color; void main() { color = vec4(" + read + ", 0.0, 1.0); }"};
  };
  // The reference picture: the covering shader's place painted as red and green. A row whose
  // varyings pair correctly must reproduce it pixel for pixel, so a link that succeeds with the
  // wrong pairing still fails the test.
  use_program({kCoveringVertexShader, coloring("in vec2 place;", "vec4(place, 0.0, 1.0)")});
  const std::vector<uint32_t> expected = render(cover);

  constexpr const char* kLocationLine =
      "L0008 The fragment floating-point variable v does not match the vertex variable v.\n"
      "\tThe location does not match.\n";
  // In the third row the vertex shader has both v at location 1 and an unwritten w without one,
  // and the input w has location 1. The picture shows which output fed it: it must be v, so the
  // location wins over the equal name.
  const struct {
    const char* header;
    const char* output;
    const char* written;
    const char* input;
    const char* read;
    const char* line;  // Null where the program links and draws the corners.
  } cases[] = {
      {"", "out vec2 v", "v", "in vec2 v", "v", nullptr},
      {"", "layout(location = 1) out vec2 there", "there", "layout(location = 1) in vec2 here", "here", nullptr},
      {"", "layout(location = 1) out vec2 v; out vec2 w", "v", "layout(location = 1) in vec2 w", "w", nullptr},
      {"", "layout(location = 0) out vec2 v", "v", "in vec2 v", "v", kLocationLine},
      {"", "out vec2 v", "v", "layout(location = 0) in vec2 v", "v", kLocationLine},
      {"", "layout(location = 0) out vec2 v", "v", "layout(location = 1) in vec2 v", "v", kLocationLine},
      {"", "layout(location = 0) out vec2 there", "there", "layout(location = 1) in vec2 here", "here",
       "L0007 Fragment shader uses a varying here that has not been declared in the vertex shader.\n"},
      {"", "out Block { vec2 v; } outputs", "outputs.v", "in Block { vec2 v; } inputs", "inputs.v", nullptr},
      {"", "layout(location = 2) out Block { vec2 v; } outputs", "outputs.v",
       "layout(location = 2) in Block { vec2 v; } inputs", "inputs.v", nullptr},
      {"", "layout(location = 2) out Block { vec2 v; } outputs", "outputs.v", "in Block { vec2 v; } inputs", "inputs.v",
       "\tThe location does not match.\n"},
      {kEssl300, "out vec2 v", "v", "in vec2 v", "v", nullptr},
      {kEssl300, "out vec2 there", "there", "in vec2 here", "here",
       "L0007 Fragment shader uses a varying here that has not been declared in the vertex shader.\n"},
  };
  for (const auto& row : cases) {
    const std::vector<Shader> shaders = {vertex(row.header, row.output, row.written),
                                         fragment(row.header, row.input, row.read)};
    // The two sources are built from pieces, so the trace prints them whole; a row's strings alone
    // would not show what was compiled.
    SCOPED_TRACE(shaders[0].source + "\n" + shaders[1].source);
    const GLuint program = linked_program(shaders);
    if (!row.line) {
      ASSERT_TRUE(is_linked(program)) << program_log(program);
      glUseProgram(program);
      EXPECT_TRUE(render(cover) == expected);
      continue;
    }
    EXPECT_FALSE(is_linked(program));
    EXPECT_THAT(program_log(program), testing::HasSubstr(row.line));
  }
}

// A row gives the name of a limit and a way to build a program that uses a given number of that
// resource. The limit is queried at run time, so the test needs no numbers of its own.
TEST_F(ProgramTest, LimitsHoldAtTheirValueAndFailOnePastIt) {
  // Declares the pattern so many times, with each $ replaced by a number.
  auto repeat = [](std::string_view pattern, int count) {
    // For the pattern "v$ + " and a count of 2 this gives "v0 + v1 + ". The sum is left open at
    // the end, so whoever uses it must add a last operand, such as the vec4(0) below.
    std::string text;
    for (int i = 0; i < count; ++i) {
      for (char c : pattern) text += c == '$' ? std::to_string(i) : std::string(1, c);
    }
    return text;
  };
  auto in_fragment = [&](std::string_view declaration, std::string_view use) {
    // The returned function runs after in_fragment has ended, so it captures by value. The copied
    // string views still point to literals, which last as long as the program.
    return [=](int count) {
      return linked_program(
          {kCoveringVertexShader, coloring(repeat(declaration, count), repeat(use, count) + "vec4(0)")});
    };
  };
  auto message = [](const char* what, GLint limit) {
    // For a limit of 12 the text reads "(13) is greater than the maximum number allowed (12)". It
    // takes the limit and adds the one itself, to match the program built with one more than
    // allowed.
    return "The number of " + std::string(what) + " (" + std::to_string(limit + 1) +
           ") is greater than the maximum number allowed (" + std::to_string(limit) + ").";
  };
  struct Case {
    GLenum name;
    std::function<GLuint(int)> program_with;
    const char* what;  // In the log's line.
  };
  const Case cases[] = {
      {GL_MAX_FRAGMENT_UNIFORM_BLOCKS, in_fragment("uniform B$ { vec4 v$; };", "v$ + "), "fragment uniform blocks"},
      {GL_MAX_FRAGMENT_SHADER_STORAGE_BLOCKS, in_fragment("buffer B$ { vec4 v$; };", "v$ + "),
       "fragment shader storage blocks"},
      {GL_MAX_TEXTURE_IMAGE_UNITS, in_fragment("uniform sampler2D s$;", "texture(s$, vec2(0)) + "),
       "fragment samplers"},
      {GL_MAX_VERTEX_ATTRIBS,
       [&](int count) {
         // The declared attributes are summed in main so that they are active and count towards
         // the limit. The 0.0 closes the open sum, as a vec4 plus a float is allowed.
         return linked_program({{GL_VERTEX_SHADER, repeat("in vec4 a$;", count) + "void main() { gl_Position = " +
                                                       repeat("a$ + ", count) + "0.0; }"},
                                kWhiteFragmentShader});
       },
       nullptr},
  };
  for (const Case& row : cases) {
    // The value at the limit must link; otherwise the failure one past it would prove nothing
    // about where the limit lies.
    EXPECT_TRUE(is_linked(row.program_with(limit(row.name)))) << std::hex << row.name;
    const GLuint past = row.program_with(limit(row.name) + 1);
    EXPECT_FALSE(is_linked(past)) << std::hex << row.name;
    if (row.what) {
      EXPECT_THAT(program_log(past), testing::HasSubstr(message(row.what, limit(row.name))));
    }
  }
}

// A uniform block shared by two stages must be declared alike in both: the block's packing layout and every member's
// matrix layout, whether given on the member, on the block or by default, even where it changes nothing (a vector
// member of a row-major block). `read` is what both stages read of the block.
TEST_F(ProgramTest, AUniformBlockMustHaveOneLayoutInEveryStage) {
  const std::string block = "uniform Block { mat4 m; vec4 v; } b;", matrices = "uniform Block { mat4 m; } b;";
  const std::string row_major_member = "uniform Block { layout(row_major) mat4 m; } b;";
  constexpr const char *kColumn = "b.m[0]", *kVector = "b.v", *kFloat = "vec4(b.f)";
  // Each row holds the vertex shader's declarations, the fragment shader's, the expression that
  // both read, and whether they link. What is not stated counts as given by the defaults, shared
  // and column-major: std140 against nothing fails, while an explicit column_major against nothing
  // links.
  const std::tuple<std::string, std::string, const char*, bool> cases[] = {
      {block, block, kColumn, true},
      {"layout(std140) " + block, block, kColumn, false},
      {"layout(std140) " + block, "layout(std140, column_major) " + block, kColumn, true},
      {"layout(shared) " + block, "layout(packed) " + block, kColumn, false},
      {"layout(row_major) " + block, block, kVector, false},
      {"layout(row_major) uniform Block { vec4 v; } b;", "uniform Block { vec4 v; } b;", kVector, false},
      {"layout(row_major) uniform; uniform Block { float f; } b;", "uniform Block { float f; } b;", kFloat, false},
      {"uniform Block { layout(row_major) mat4 m; vec4 v; } b;", block, kVector, false},
      {"uniform Block { layout(column_major) mat4 m; vec4 v; } b;", block, kColumn, true},
      {row_major_member, "layout(row_major) " + matrices, kColumn, true},
      {row_major_member, "layout(row_major) uniform; " + matrices, kColumn, true},
      {"layout(row_major) uniform; " + matrices, matrices, kColumn, false},
      {"struct S { mat2 a; }; uniform Block { layout(row_major) S s; vec4 v; } b;",
       "struct S { mat2 a; }; uniform Block { S s; vec4 v; } b;", kVector, false},
      {"uniform Block { layout(row_major) mat3 m[2]; vec4 v; } b;", "uniform Block { mat3 m[2]; vec4 v; } b;", kVector,
       false},
  };
  for (const auto& [in_vertex, in_fragment, read, matches] : cases) {
    // Both stages read the same expression, so the block is in use on both sides and its two
    // declarations have to be compared.
    const Shader vertex = {GL_VERTEX_SHADER, in_vertex + " void main() { gl_Position = " + read + "; }"};
    EXPECT_EQ(links({vertex, coloring(in_fragment, read)}), matches) << in_vertex << " | " << in_fragment;
  }
}

// Each attribute that runs past the last slot gets its own line, in the code of the shader's language.
TEST_F(ProgramTest, ABoundAttributeMustEndWithinTheAttributes) {
  // A matrix takes one location per column. At the last slot a vec4 fits exactly, while a mat2
  // needs that slot and one more, which does not exist.
  const GLint last = limit(GL_MAX_VERTEX_ATTRIBS) - 1;
  const Shader old_fragment = {GL_FRAGMENT_SHADER, "#version 100\nvoid main() { gl_FragColor = vec4(1.0); }"};
  const struct {
    Shader vertex, fragment;
    std::vector<const char*> bound;
    std::vector<std::string> lines;  // None when it links.
  } cases[] = {
      {{GL_VERTEX_SHADER, "in vec4 m; void main() { gl_Position = m; }"}, kWhiteFragmentShader, {"m"}, {}},
      {{GL_VERTEX_SHADER, "in mat2 m; void main() { gl_Position = vec4(m[0], m[1]); }"},
       kWhiteFragmentShader,
       {"m"},
       {"L0004 Attribute m exceeded the maximum attribute size"}},
      {{GL_VERTEX_SHADER,
        "#version 100\nattribute mat2 a; attribute mat2 b; void main() { gl_Position = vec4(a[0] + b[0], a[1] + b[1]); "
        "}"},
       old_fragment,
       {"a", "b"},
       {"L0003 Attribute a exceeded the maximum attribute size",
        "L0003 Attribute b exceeded the maximum attribute size"}},
      // Aliasing ends the check before the size is told.
      {{GL_VERTEX_SHADER, "in mat2 a; in vec4 b; void main() { gl_Position = vec4(a[0], a[1]) + b; }"},
       kWhiteFragmentShader,
       {"a", "b"},
       {"Attribute aliasing not permitted"}},
  };
  for (const auto& row : cases) {
    const GLuint program = compile_program({row.vertex, row.fragment});
    // The bindings are given between the compile and the link, as they count from the next link
    // on. In the rows with two names both go to the same location, which the old language accepts
    // and the new one rejects as aliasing.
    for (const char* name : row.bound) glBindAttribLocation(program, last, name);
    glLinkProgram(program);
    EXPECT_EQ(is_linked(program), row.lines.empty()) << row.vertex.source;
    const std::string log = program_log(program);
    for (const std::string& line : row.lines) EXPECT_THAT(log, testing::HasSubstr(line)) << row.vertex.source;
    // Every message ends in one newline, so the number of newlines is the number of messages. A
    // link that reported an attribute twice, or added a general line, would fail here.
    EXPECT_EQ(std::ranges::count(log, '\n'), std::ssize(row.lines)) << log;
    // That wording belongs to an attribute that starts beyond the slots, as a later test makes
    // with an edited binary. Here the start is valid and the end is not.
    EXPECT_THAT(log, testing::Not(testing::HasSubstr("initial offset"))) << row.vertex.source;
  }
}

// The old language lets attributes share a location, as a vector may share one with a column of a matrix: each name
// reads what the location holds.
TEST_F(ProgramTest, AttributesOfTheOldLanguageMayShareALocation) {
  const GLuint program = compile_program({{GL_VERTEX_SHADER, R"(#version 100
    attribute vec2 corner;
    attribute vec4 first;
    attribute vec4 second;
    attribute mat2 turn;
    attribute vec2 column;
    varying vec4 shade;
    void main() {
      shade = vec4((first + second).xy, turn[1] + column);
      gl_Position = vec4(corner, 0.0, 1.0);
    })"},
                                          {GL_FRAGMENT_SHADER, R"(#version 100
    varying mediump vec4 shade;
    void main() { gl_FragColor = shade; })"}});
  const struct {
    // first and second share location 3. turn takes 4 and 5, so its column 1 falls on the location
    // of column. The link must accept both overlaps and report the locations exactly as they were
    // bound.
    GLuint location;
    const char* name;
  } bound[] = {{0, "corner"}, {3, "first"}, {3, "second"}, {4, "turn"}, {5, "column"}};
  for (const auto& [location, name] : bound) glBindAttribLocation(program, location, name);
  glLinkProgram(program);
  ASSERT_TRUE(is_linked(program)) << program_log(program);
  for (const auto& [location, name] : bound) EXPECT_EQ(glGetAttribLocation(program, name), GLint(location)) << name;

  glUseProgram(program);
  const std::vector<float> corners = {-1, -1, 1, -1, -1, 1, 1, 1};
  const GLuint buffer = make_buffer(GL_ARRAY_BUFFER, corners);
  // The null pointer is an offset into the buffer bound just above, so the corners are read from
  // its start. Only location 0 has an array; locations 3 and 5 take the constant values set below.
  glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, nullptr);
  glEnableVertexAttribArray(0);
  glVertexAttrib4f(3, 0.125f, 0.25f, 0, 0);
  glVertexAttrib4f(5, 0.25f, 0.125f, 0, 0);
  // Red and green are twice location 3; blue and alpha are column 1 of the matrix, location 5, added to itself.
  const uint32_t expected = 0x40808040;
  EXPECT_THAT(render([] { glDrawArrays(GL_TRIANGLE_STRIP, 0, 4); }), testing::Each(expected));
  glDisableVertexAttribArray(0);
  glDeleteBuffers(1, &buffer);
}

// First draws with one linked program to get a reference, then builds the same picture from two
// programs in a pipeline. The varying place crosses from one program to the other, so equal
// pictures show that the interface was joined correctly.
TEST_F(ProgramTest, APipelineJoinsSeparablePrograms) {
  const Shader fragment = coloring("in vec2 place; layout(location = 0) uniform float blue;", "vec4(place, blue, 1.0)");
  use_program({kCoveringVertexShader, fragment});
  glUniform1f(0, 0.5);
  const std::vector<uint32_t> expected = render(cover);

  GLuint pipeline;
  // A current program takes precedence over a bound pipeline, so without this the draws below
  // would still use the program above.
  glUseProgram(0);
  glGenProgramPipelines(1, &pipeline);
  glBindProgramPipeline(pipeline);
  const GLuint fragment_program = separable(fragment);
  glUseProgramStages(pipeline, GL_VERTEX_SHADER_BIT, separable(kCoveringVertexShader));
  glUseProgramStages(pipeline, GL_FRAGMENT_SHADER_BIT, fragment_program);
  // Sets the uniform by the program's name, as no program is current and the pipeline has no
  // active one.
  glProgramUniform1f(fragment_program, 0, 0.5);
  EXPECT_TRUE(render(cover) == expected);

  // An installed program that is linked again draws anew from the next draw.
  auto first_shader = [](GLuint program) {
    GLuint shader = 0;
    glGetAttachedShaders(program, 1, nullptr, &shader);
    return shader;
  };
  glDetachShader(fragment_program, first_shader(fragment_program));
  // The new shader is taken from a program made just to compile it. It is then attached to the
  // installed program in place of the one detached above.
  glAttachShader(fragment_program, first_shader(compile_program({coloring("in vec2 place;", "vec4(1, 0, 0, 1)")})));
  glLinkProgram(fragment_program);
  // glUseProgramStages is not called again. The pipeline holds the program itself, and a
  // successful link replaces the executable in the stages where it is installed.
  EXPECT_THAT(render(cover), Each(kRed));

  // Each program links alone, but together they disagree.
  for (const char* input : {"in vec3 place;", "layout(location = 0) in vec2 place;"}) {
    // The vertex program writes a vec2 without a location. The first input differs in size, the
    // second in having a location. Neither can be seen when a program links alone, so the draw is
    // the place where the error must come.
    glUseProgramStages(pipeline, GL_FRAGMENT_SHADER_BIT, separable(coloring(input, "place.xyxy")));
    cover();
    EXPECT_EQ(glGetError(), GLenum{GL_INVALID_OPERATION}) << input;
  }
}

// Between the programs of a pipeline every output must meet an input of its name, or of its location where both sides
// give one, with the same type, precision and interpolation; otherwise the pipeline does not validate and draws
// nothing.
TEST_F(ProgramTest, TheProgramsOfAPipelineMatchTheirVaryingsExactly) {
  // Each row gives the outputs, the left side of an assignment, the inputs and the expression that
  // reads them. The written part is followed by " = vec4(0, 1, 0, 1)", so "unread = shade" becomes
  // a chained assignment that writes both outputs, and the row fails solely because unread has no
  // input.
  const struct {
    std::string outputs, written, inputs, read;
    bool matches;
  } kInterfaces[] = {
      {"out vec4 shade;", "shade", "in vec4 shade;", "shade", true},
      {"layout(location = 1) out vec4 shade;", "shade", "layout(location = 1) in vec4 tint;", "tint", true},
      {"struct S { vec4 a; }; out S shade;", "shade.a", "struct S { vec4 a; }; in S shade;", "shade.a", true},
      {"out vec4 shade;", "shade", "in vec4 tint;", "tint", false},
      {"layout(location = 0) out vec4 shade;", "shade", "in vec4 shade;", "shade", false},
      {"out vec4 shade; out vec4 unread;", "unread = shade", "in vec4 shade;", "shade", false},
      {"out mediump vec4 shade;", "shade", "in highp vec4 shade;", "shade", false},
      {"flat out vec4 shade;", "shade", "in vec4 shade;", "shade", false},
      {"out vec4 shade[2];", "shade[0]", "in vec4 shade[3];", "shade[0]", false}};
  GLuint pipeline;
  glGenProgramPipelines(1, &pipeline);
  glBindProgramPipeline(pipeline);
  for (const auto& [outputs, written, inputs, read, matches] : kInterfaces) {
    const Shader vertex = {GL_VERTEX_SHADER, outputs + "void main() {" + written + R"( = vec4(0, 1, 0, 1);
      gl_Position = vec4(vec2(gl_VertexID & 1, gl_VertexID >> 1) * 4.0 - 1.0, 0, 1); })"};
    glUseProgramStages(pipeline, GL_VERTEX_SHADER_BIT, separable(vertex));
    glUseProgramStages(pipeline, GL_FRAGMENT_SHADER_BIT, separable(coloring(inputs, read)));
    glValidateProgramPipeline(pipeline);
    // Begins at -1, which is neither answer, so that a query that writes nothing does not pass for
    // a failed validation.
    GLint validated = -1;
    glGetProgramPipelineiv(pipeline, GL_VALIDATE_STATUS, &validated);
    EXPECT_EQ(validated, matches) << outputs << " / " << inputs;
    // The error is read after the drawing, so it is the draw that reports a mismatch. The picture
    // is checked too: after a refused draw it must still hold the clear color, and after a good
    // one the green that the vertex program wrote.
    const std::vector<uint32_t> picture = render(cover);
    EXPECT_EQ(glGetError(), matches ? GLenum{GL_NO_ERROR} : GLenum{GL_INVALID_OPERATION}) << outputs << " / " << inputs;
    EXPECT_THAT(picture, Each(matches ? kGreen : kClear)) << outputs << " / " << inputs;
  }
  glDeleteProgramPipelines(1, &pipeline);
}

// A program made current by glUseProgram draws, and takes uniforms, before any bound pipeline; without one, the
// pipeline draws and only its active program takes uniforms.
TEST_F(ProgramTest, TheCurrentProgramComesBeforeTheBoundPipeline) {
  // The pipeline's fragment program has a uniform at location 0, which the test writes with and
  // without an active program. The color of the draw tells which program was used and which values
  // it holds.
  const GLuint vertex = separable(kCoveringVertexShader);
  const GLuint tinted = separable(coloring("in vec2 place; layout(location = 0) uniform vec4 tint;", "tint"));
  GLuint pipeline;
  glGenProgramPipelines(1, &pipeline);
  glUseProgramStages(pipeline, GL_VERTEX_SHADER_BIT, vertex);
  glUseProgramStages(pipeline, GL_FRAGMENT_SHADER_BIT, tinted);
  glBindProgramPipeline(pipeline);
  EXPECT_EQ(limit(GL_CURRENT_PROGRAM), 0);
  // The bound pipeline does have a program with location 0, but plain uniform calls go to the
  // current program or to the pipeline's active one, and there is neither yet.
  glUniform4f(0, 1, 0, 0, 1);
  EXPECT_EQ(glGetError(), GLenum{GL_INVALID_OPERATION}) << "no active program";
  glActiveShaderProgram(pipeline, tinted);
  glUniform4f(0, 0, 0, 1, 1);
  EXPECT_THAT(render(cover), Each(kBlue));

  const GLuint white = use_program({kCoveringVertexShader, kWhiteFragmentShader});
  EXPECT_EQ(limit(GL_CURRENT_PROGRAM), static_cast<GLint>(white));
  EXPECT_THAT(render(cover), Each(kWhite));
  // Taking the current program away brings the pipeline back with its blue tint. Neither the
  // program nor its draw changed what the pipeline holds.
  glUseProgram(0);
  EXPECT_THAT(render(cover), Each(kBlue));
  glDeleteProgramPipelines(1, &pipeline);
}

// glProgramParameteri's flags read back as they were set, while only a link takes them into the executable: a
// fragment shader alone links only once its program is separable, and stays linked when the flag is cleared after.
TEST_F(ProgramTest, AProgramsFlagsReadBackAsSetAndTakeEffectAtTheNextLink) {
  const GLuint program = compile_program({kWhiteFragmentShader});
  auto flag = [&](GLenum pname) {
    GLint value = -1;
    glGetProgramiv(program, pname, &value);
    return value;
  };
  // The flag is still clear, so the lone fragment shader must not link.
  glLinkProgram(program);
  EXPECT_FALSE(is_linked(program));
  for (GLenum pname : {GL_PROGRAM_SEPARABLE, GL_PROGRAM_BINARY_RETRIEVABLE_HINT}) {
    glProgramParameteri(program, pname, GL_TRUE);
    EXPECT_EQ(flag(pname), GL_TRUE) << std::hex << pname;
  }
  // Setting the flags must not change the result of the last link. The program becomes linked at
  // the second glLinkProgram and not before.
  EXPECT_FALSE(is_linked(program));
  glLinkProgram(program);
  EXPECT_TRUE(is_linked(program));

  glProgramParameteri(program, GL_PROGRAM_SEPARABLE, GL_FALSE);
  EXPECT_EQ(flag(GL_PROGRAM_SEPARABLE), GL_FALSE);
  GLuint pipeline = 0;
  glGenProgramPipelines(1, &pipeline);
  // Accepted although the flag now reads GL_FALSE, because what counts is how the executable was
  // linked. The link after it takes the cleared flag and fails.
  glUseProgramStages(pipeline, GL_FRAGMENT_SHADER_BIT, program);
  EXPECT_EQ(glGetError(), GLenum{GL_NO_ERROR});
  glLinkProgram(program);
  EXPECT_FALSE(is_linked(program));
  glDeleteProgramPipelines(1, &pipeline);
}

// Both flags take only GL_FALSE and GL_TRUE, as unsigned values, so that -1 is no boolean either; a refused value, a
// refused name and a name that is a shader each leave the flag as it was set last.
TEST_F(ProgramTest, AProgramFlagKeepsItsValueThroughARefusedCall) {
  const GLuint program = glCreateProgram();
  const GLuint shader = glCreateShader(GL_VERTEX_SHADER);
  struct Refused {
    GLuint name;
    GLint value;
    GLenum error;
  };
  // The name 0x7FFFFF belongs to no object, which is GL_INVALID_VALUE, while a shader's name is an
  // object of the wrong kind and gives GL_INVALID_OPERATION. The last two rows carry a valid flag
  // value, so the error can come from the name alone.
  const Refused refused[] = {
      {program, 2, GL_INVALID_VALUE},
      {program, -1, GL_INVALID_VALUE},
      {program, std::numeric_limits<GLint>::min(), GL_INVALID_VALUE},
      {shader, GL_FALSE, GL_INVALID_OPERATION},
      {0x7FFFFF, GL_FALSE, GL_INVALID_VALUE},
  };
  for (GLenum pname : {GL_PROGRAM_SEPARABLE, GL_PROGRAM_BINARY_RETRIEVABLE_HINT}) {
    // Both values are tried, so that a refused call which resets the flag or sets it is noticed in
    // one of the rounds.
    for (GLint set : {GL_TRUE, GL_FALSE}) {
      glProgramParameteri(program, pname, set);
      ASSERT_EQ(glGetError(), GLenum{GL_NO_ERROR});
      for (const Refused& row : refused) {
        SCOPED_TRACE(testing::Message() << std::hex << pname << " set " << set << " then " << row.value);
        glProgramParameteri(row.name, pname, row.value);
        EXPECT_EQ(glGetError(), row.error);
        EXPECT_EQ(program_parameter(program, pname), set);
      }
    }
  }
  // Both the parameter name and the value are wrong here. The expected error is the one for the
  // name, so the name is judged before the value.
  glProgramParameteri(program, GL_PROGRAM_SEPARABLE + 1, 2);
  EXPECT_EQ(glGetError(), GLenum{GL_INVALID_ENUM});
  glDeleteShader(shader);
  glDeleteProgram(program);
}

// A program of one shader is separable when its shader compiles, and otherwise a program that did not link and holds
// the compile log.
TEST_F(ProgramTest, AProgramOfOneShaderIsSeparableOrKeepsTheCompileLog) {
  const char* sources[] = {"#version 310 es\nvoid main() { gl_Position = vec4(0); }",
                           "#version 310 es\nvoid main() { undeclared = 1; }"};
  const GLuint compiled = glCreateShaderProgramv(GL_VERTEX_SHADER, 1, &sources[0]);
  GLint separable = GL_FALSE;
  glGetProgramiv(compiled, GL_PROGRAM_SEPARABLE, &separable);
  EXPECT_TRUE(is_linked(compiled) && separable);
  // The shader that glCreateShaderProgramv makes for itself is detached again after the link, so
  // none is left attached.
  GLint shaders = -1;
  glGetProgramiv(compiled, GL_ATTACHED_SHADERS, &shaders);
  EXPECT_EQ(shaders, 0);

  const GLuint failed = glCreateShaderProgramv(GL_VERTEX_SHADER, 1, &sources[1]);
  // A shader that fails to compile still gives a program, because that is where the log is kept.
  // Zero is reserved for the refused calls below.
  ASSERT_NE(failed, 0u);
  EXPECT_FALSE(is_linked(failed));
  EXPECT_THAT(program_log(failed), testing::HasSubstr("undeclared"));

  struct Refused {
    GLenum type;
    GLsizei count;
    GLenum error;
  };
  for (const auto& [type, count, error] :
       {Refused{GL_TEXTURE_2D, 1, GL_INVALID_ENUM}, Refused{GL_VERTEX_SHADER, -1, GL_INVALID_VALUE}}) {
    EXPECT_EQ(glCreateShaderProgramv(type, count, sources), 0u);
    EXPECT_EQ(glGetError(), error);
  }
  glDeleteProgram(compiled);
  glDeleteProgram(failed);
}

// A pipeline names the program of each stage and the active one, says why it does not validate, and takes no program
// whose last link failed, even one that linked before.
TEST_F(ProgramTest, APipelineReportsItsProgramsAndWhyItDoesNotValidate) {
  const char* vertex = "#version 310 es\nout vec4 shade; void main() { shade = vec4(1); gl_Position = vec4(0); }";
  const char* fragment =
      "#version 310 es\nprecision highp float; in vec3 shade; out vec4 color;\n"
      "void main() { color = vec4(shade, 1); }";
  const GLuint vertex_program = glCreateShaderProgramv(GL_VERTEX_SHADER, 1, &vertex);
  const GLuint fragment_program = glCreateShaderProgramv(GL_FRAGMENT_SHADER, 1, &fragment);
  GLuint pipeline;
  glGenProgramPipelines(1, &pipeline);
  // The program has a vertex stage alone, but the mask names all stages. Those it has no code for
  // are left empty, which the geometry and compute queries below confirm with 0.
  glUseProgramStages(pipeline, GL_ALL_SHADER_BITS, vertex_program);
  glUseProgramStages(pipeline, GL_FRAGMENT_SHADER_BIT, fragment_program);
  glActiveShaderProgram(pipeline, fragment_program);
  auto pipeline_value = [pipeline](GLenum pname) {
    GLint value = -1;
    glGetProgramPipelineiv(pipeline, pname, &value);
    return value;
  };
  struct Named {
    GLenum pname;
    GLuint program;
  };
  for (const auto& [pname, program] :
       {Named{GL_VERTEX_SHADER, vertex_program}, Named{GL_FRAGMENT_SHADER, fragment_program},
        Named{GL_GEOMETRY_SHADER, 0}, Named{GL_COMPUTE_SHADER, 0}, Named{GL_ACTIVE_PROGRAM, fragment_program}})
    EXPECT_EQ(pipeline_value(pname), static_cast<GLint>(program)) << pname;
  // Validation is a step of its own: before it has run the status is false and there is no log,
  // even though programs are installed.
  EXPECT_EQ(pipeline_value(GL_VALIDATE_STATUS), GL_FALSE) << "not validated yet";
  EXPECT_EQ(pipeline_value(GL_INFO_LOG_LENGTH), 0);

  // The vertex stage writes a vec4 where the fragment stage reads a vec3.
  glValidateProgramPipeline(pipeline);
  EXPECT_EQ(pipeline_value(GL_VALIDATE_STATUS), GL_FALSE);
  std::string log(pipeline_value(GL_INFO_LOG_LENGTH), '\0');
  ASSERT_GT(log.size(), 1u);
  GLsizei length = 0;
  glGetProgramPipelineInfoLog(pipeline, log.size(), &length, log.data());
  // The length in the query counts the terminator and the length returned with the log does not,
  // so they differ by one.
  EXPECT_EQ(static_cast<size_t>(length), log.size() - 1);
  EXPECT_EQ(glGetError(), GLenum{GL_NO_ERROR});

  const GLuint broken = compiled_shader(GL_VERTEX_SHADER, "#version 310 es\nvoid main() { gl_Position = undeclared; }");
  // Adds a second vertex shader that did not compile, so that the link fails on a program that has
  // linked before and is installed in the pipeline.
  glAttachShader(vertex_program, broken);
  glLinkProgram(vertex_program);
  ASSERT_FALSE(is_linked(vertex_program));
  glUseProgramStages(pipeline, GL_VERTEX_SHADER_BIT, vertex_program);
  EXPECT_EQ(glGetError(), GLenum{GL_INVALID_OPERATION});
  glActiveShaderProgram(pipeline, vertex_program);
  EXPECT_EQ(glGetError(), GLenum{GL_INVALID_OPERATION});
  // Both refused calls leave the pipeline alone, so it still names the vertex program by the
  // executable that it got earlier.
  EXPECT_EQ(pipeline_value(GL_VERTEX_SHADER), static_cast<GLint>(vertex_program)) << "the installed one stays";
  glDeleteProgramPipelines(1, &pipeline);
  glDeleteShader(broken);
}

TEST_F(ProgramTest, AReloadedBinaryDrawsAndCapturesAlike) {
  using Place = std::array<float, 2>;
  // The second argument of use_program names the outputs to capture. The capture below therefore
  // needs the reloaded program to have kept them, as no capture names are given to it.
  const Binary binary(use_program({kCoveringVertexShader, coloring("in vec2 place;", "vec4(place, 0, 1)")}, {"place"}));
  const std::vector<uint32_t> expected = render(cover);
  glUseProgram(binary.load());
  EXPECT_TRUE(render(cover) == expected);
  // These are the values of place at the three corners. They reach 2 because the triangle extends
  // beyond the viewport, and capture sees them before clipping.
  EXPECT_THAT(capture<Place>(GL_TRIANGLES, 3, cover), ElementsAre(Place{0, 0}, Place{2, 0}, Place{0, 2}));
}

// The loop has no expectation about linking, as a changed byte may fall where it does not matter.
// It passes if every load and delete returns. The program has a sampler array, a block, an array
// uniform and a capture, so that the binary has tables of several kinds to damage.
TEST_F(ProgramTest, ADamagedBinaryLoadsOrFailsButDoesNoHarm) {
  constexpr int kMutations = 2000;
  const Binary intact(
      use_program({kCoveringVertexShader,
                   coloring("in vec2 place; uniform sampler2D s[2]; uniform B { mat2 m; }; uniform vec4 v[3];",
                            "texture(s[1], m * place) * v[2]")},
                  {"place"}));
  // Seeded by default, so each run makes the same sequence of damage and a failure can be
  // repeated.
  std::mt19937 random;
  for (int i = 0; i < kMutations; ++i) {
    Binary damaged = intact;
    // Odd rounds write some byte, and even rounds write a value from 0 to 3. Small values look
    // like valid counts and indices, so they get past simple range checks more often than random
    // ones do.
    damaged.bytes[random() % damaged.bytes.size()] = i % 2 ? random() : random() % 4;
    glDeleteProgram(damaged.load());
  }
  Binary cut = intact;
  // One byte less than the header's size field promises, so this one must be refused, unlike the
  // random damage above.
  cut.bytes.pop_back();
  while (glGetError() != GL_NO_ERROR) continue;
  EXPECT_FALSE(is_linked(cut.load()));
  // Clears whatever the last load may have raised, so that it is not left in the error flag.
  glGetError();
}

// The header of a binary: magic, build digest, size of the rest, version, separable; then chunks of a tag, a size and
// the bytes.
constexpr size_t kBinarySizeField = 24, kBinaryHeaderEnd = 28, kBinaryVersionField = 28, kBinaryFirstChunk = 36;
// A chunk's header is its tag and a size of one word, and that size leaves out the 8 bytes of the
// header. The largest binary accepted is 1 << 20 = 1048576 bytes.
constexpr size_t kBinaryTagSize = 4, kBinaryChunkHeader = 8, kBinaryLargest = size_t{1} << 20;

// Copies the bytes because a word in the buffer need not be aligned for a direct read. The caller
// must make sure that four bytes are there; nothing is checked here.
uint32_t word_at(const std::vector<uint8_t>& bytes, size_t offset) {
  uint32_t word = 0;
  std::memcpy(&word, &bytes[offset], sizeof word);
  return word;
}

// The counterpart of word_at, with the same condition: the four bytes must already exist, so a
// caller that appends a word resizes first.
void set_word(std::vector<uint8_t>& bytes, size_t offset, uint32_t word) {
  std::memcpy(&bytes[offset], &word, sizeof word);
}

// A chunk of a tag that nothing reads, which brings the binary to `length` bytes.
void pad_to(std::vector<uint8_t>& bytes, size_t length) {
  // The length must be at least 8 more than the present size, or this subtraction wraps. Padding
  // 500 bytes to 1000 gives a chunk of 492 data bytes, and the header's size field becomes 1000 -
  // 28 = 972.
  const size_t data = length - bytes.size() - kBinaryChunkHeader;
  bytes.insert(bytes.end(), {'P', 'A', 'D', 'S'});
  bytes.resize(bytes.size() + sizeof(uint32_t));
  set_word(bytes, bytes.size() - sizeof(uint32_t), data);
  bytes.resize(length);
  // Without the new size in the header the binary would be refused for its length, and the test
  // could not tell whether the unknown chunk was the cause.
  set_word(bytes, kBinarySizeField, length - kBinaryHeaderEnd);
}

// Renames the chunk, so that it is not found.
void hide_chunk(std::vector<uint8_t>& bytes, std::string_view tag) {
  // Steps from one top-level chunk to the next by 8 bytes plus the size in its header, so chunks
  // nested in another are passed over with it.
  for (size_t offset = kBinaryFirstChunk; offset + kBinaryChunkHeader <= bytes.size();
       offset += kBinaryChunkHeader + word_at(bytes, offset + kBinaryTagSize)) {
    if (std::string_view(reinterpret_cast<const char*>(&bytes[offset]), kBinaryTagSize) == tag) {
      // Changes one letter of the tag and leaves the sizes alone, so the chunks after it are still
      // found. "FRAG" becomes "XRAG".
      bytes[offset] = 'X';
      return;
    }
  }
  // Fails the test when the tag is absent, because otherwise a row would go on with an undamaged
  // binary.
  FAIL() << "no chunk " << tag;
}

// Chunks are found by their tags, whatever else lies among them; a binary that is damaged where it is read, too
// large, or of another build or version is refused, and the program is left unlinked without an error.
TEST_F(ProgramTest, ABinaryLoadsOnlyWithAnIntactHeaderAndItsChunks) {
  const Binary intact(use_program({kCoveringVertexShader, coloring("in vec2 place;", "vec4(place, 0, 1)")}, {"place"}));
  const std::vector<uint32_t> expected = render(cover);
  struct Row {
    const char* name;
    std::function<void(std::vector<uint8_t>&)> damage;
    bool loads;
  };
  // The first row damages nothing, and the second shows that an unknown chunk and the largest size
  // are both fine. The padded row one byte larger therefore fails for its size alone. The digest
  // row flips a bit in byte 4, the first one after the magic.
  const Row rows[] = {
      {"intact", [](std::vector<uint8_t>&) {}, true},
      {"a chunk of another tag, up to the largest size", [](auto& bytes) { pad_to(bytes, kBinaryLargest); }, true},
      {"one byte beyond the largest size", [](auto& bytes) { pad_to(bytes, kBinaryLargest + 1); }, false},
      {"shorter than its header", [](auto& bytes) { bytes.resize(kBinaryHeaderEnd - 1); }, false},
      {"a size that is one too large",
       [](auto& bytes) { set_word(bytes, kBinarySizeField, word_at(bytes, kBinarySizeField) + 1); }, false},
      {"a bit of the digest flipped", [](auto& bytes) { bytes[kBinaryTagSize] ^= 1; }, false},
      {"version 1", [](auto& bytes) { set_word(bytes, kBinaryVersionField, 1); }, false},
      {"no attribute bindings", [](auto& bytes) { hide_chunk(bytes, "BATT"); }, false},
      {"no fragment stage", [](auto& bytes) { hide_chunk(bytes, "FRAG"); }, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Binary binary = intact;
    row.damage(binary.bytes);
    const GLuint program = binary.load();
    EXPECT_EQ(glGetError(), GL_NO_ERROR);
    // An assertion rather than an expectation, as the rest of the round depends on which of the
    // two cases holds.
    ASSERT_EQ(is_linked(program), row.loads);
    if (!row.loads) {
      EXPECT_EQ(program_log(program), "Bad program binary.");
      continue;
    }
    glUseProgram(program);
    EXPECT_TRUE(render(cover) == expected);
  }
}

// A separable program of one stage reloads only into a program that is made separable before the load, and the load
// leaves that program separable.
TEST_F(ProgramTest, ABinaryOfOneStageLoadsOnlyIntoASeparableProgram) {
  const GLuint fragment = compile_program({coloring("in vec2 place;", "vec4(place, 0, 1)")});
  glProgramParameteri(fragment, GL_PROGRAM_SEPARABLE, GL_TRUE);
  glLinkProgram(fragment);
  ASSERT_TRUE(is_linked(fragment));
  const Binary binary(fragment);
  for (GLboolean separable : {GL_TRUE, GL_FALSE}) {
    SCOPED_TRACE(separable);
    const GLuint program = glCreateProgram();
    // Set before the load for both values, so the outcome depends on the flag and not on a
    // default. The load must agree with it: linked when it is set, unlinked when it is clear, and
    // the flag itself unchanged either way.
    glProgramParameteri(program, GL_PROGRAM_SEPARABLE, separable);
    glProgramBinary(program, binary.format, binary.bytes.data(), binary.bytes.size());
    EXPECT_EQ(is_linked(program), separable);
    GLint separable_now = GL_FALSE;
    glGetProgramiv(program, GL_PROGRAM_SEPARABLE, &separable_now);
    EXPECT_EQ(separable_now, separable);
  }
}

// A binary may place a bound attribute, as its compiler saw it, beyond every slot; that program does not load.
TEST_F(ProgramTest, ABinaryWhoseBoundAttributeLiesBeyondTheSlotsDoesNotLoad) {
  const GLuint program = compile_program(
      {{GL_VERTEX_SHADER, "in vec4 position; void main() { gl_Position = position; }"}, kWhiteFragmentShader});
  // The binding is in range, so the program links and its binary is a valid one. The edit below
  // changes the symbol's address and not the binding that the program was given.
  glBindAttribLocation(program, 3, "position");
  glLinkProgram(program);
  ASSERT_TRUE(is_linked(program));
  Binary binary(program);
  uint8_t* address = symbol_address(binary, "position");
  ASSERT_NE(address, nullptr);
  const uint32_t beyond = 1000;
  // Copied byte by byte, as the address in the buffer need not be aligned. This overwrites the
  // word in place, so no size in the binary has to change.
  std::memcpy(address, &beyond, sizeof beyond);

  const GLuint loaded = binary.load();
  EXPECT_FALSE(is_linked(loaded));
  EXPECT_THAT(program_log(loaded),
              testing::HasSubstr("L0004 The initial offset for attribute position exceed the maximum attribute size."));
}

// A binary whose code reads an attribute by a number beyond its table of attributes is refused at the load: the GPU
// would read the descriptor of whatever follows the table.
TEST_F(ProgramTest, ABinaryThatReadsAnAttributeBeyondItsTableDoesNotLoad) {
  const GLuint program = compile_program({{GL_VERTEX_SHADER,
                                           "in vec4 first; in vec4 second;"
                                           "void main() { gl_Position = first + second; }"},
                                          kWhiteFragmentShader});
  glBindAttribLocation(program, 0, "first");
  // Leaves a gap at 1 and 2, so the table of attributes must reach to 3 for the second one. Moving
  // its symbol to 1 shortens the table while the code goes on reading number 3.
  glBindAttribLocation(program, 3, "second");
  glLinkProgram(program);
  ASSERT_TRUE(is_linked(program));
  const Binary intact(program);
  // The unedited binary must load, so that the refusal below can be put down to the edit.
  ASSERT_TRUE(is_linked(intact.load()));
  // The second attribute moves from 3 to 1, so that the table ends before the number that the code reads.
  Binary binary = intact;
  uint8_t* address = symbol_address(binary, "second");
  ASSERT_NE(address, nullptr);
  uint32_t moved = 0;
  std::memcpy(&moved, address, sizeof moved);
  // Confirms that symbol_address found the right word before it is changed. If the format moved,
  // the test would stop here and not overwrite something else.
  ASSERT_EQ(moved, 3u);
  moved = 1;
  std::memcpy(address, &moved, sizeof moved);

  const GLuint loaded = binary.load();
  EXPECT_FALSE(is_linked(loaded));
  EXPECT_THAT(program_log(loaded), testing::HasSubstr("Invalid shader type loaded"));
  EXPECT_EQ(glGetError(), GLenum{GL_NO_ERROR});
}

// A binary whose machine code holds a clause that does not decode is refused at the load, in either stage, rather than
// faulting when it draws.
TEST_F(ProgramTest, ABinaryWhoseCodeDoesNotDecodeDoesNotLoad) {
  const Binary intact(use_program({kCoveringVertexShader, coloring("in vec2 place;", "vec4(place, 0, 1)")}, {"place"}));
  constexpr std::string_view kCode = "OBJC";
  // The size of one clause, and the number of bytes that are overwritten at the start of a stage's
  // code.
  constexpr size_t kClauseBytes = 16;
  for (int stage : {0, 1}) {
    SCOPED_TRACE(stage ? "fragment" : "vertex");
    Binary binary = intact;
    auto code = binary.bytes.begin();
    // Finds the tag once for stage 0 and twice for stage 1, so the first machine code in the
    // binary is taken as the vertex stage's and the second as the fragment stage's. Each search
    // starts one byte on, so that it does not find the same tag again.
    for (int skipped = 0; skipped <= stage; ++skipped) {
      code = std::search(std::next(code), binary.bytes.end(), kCode.begin(), kCode.end());
      ASSERT_NE(code, binary.bytes.end());
    }
    // Skips the tag and the size, 8 bytes together, and fills the first clause with ones. The
    // sizes stay right, so the chunk is still found and the refusal must come from decoding the
    // code.
    std::fill_n(code + kBinaryChunkHeader, kClauseBytes, 0xFF);
    const GLuint loaded = binary.load();
    EXPECT_FALSE(is_linked(loaded));
    EXPECT_THAT(program_log(loaded), testing::HasSubstr("Invalid shader type loaded"));
  }
  EXPECT_EQ(glGetError(), GLenum{GL_NO_ERROR});
}

// A stage's code finds the addresses of its storage and counter buffers in uniforms that the driver fills by name; a
// binary that renames one of them, or gives a block a slot beyond its table, is refused rather than reading addresses
// that nobody wrote.
TEST_F(ProgramTest, ABinaryWithoutTheUniformsOfItsBufferAddressesDoesNotLoad) {
  const Shader storing = {GL_COMPUTE_SHADER, R"(layout(local_size_x = 1) in;
    layout(std430, binding = 0) buffer Values { uint values[]; };
    void main() { values[0] = 1u; })"};
  const Shader counting = {GL_COMPUTE_SHADER, R"(layout(local_size_x = 1) in;
    layout(binding = 0) uniform atomic_uint counter;
    void main() { atomicCounterIncrement(counter); })"};
  const Shader fragment_storing =
      coloring("layout(std430, binding = 1) buffer Values { uint values[]; };", "vec4(values[0])");
  // The block's name, with its terminator padded to a word, is followed by its flags, a built-in number, a reserved
  // byte and its slot.
  constexpr std::string_view kBlock = "Values";
  // For "Values" the name and terminator take 8 bytes and the fields another 4, so the slot is 12
  // bytes after the start of the name.
  constexpr size_t kSlotAfterName = (kBlock.size() / 4 + 1) * 4 + 4;
  const struct {
    std::vector<Shader> shaders;
    std::string_view name;
    size_t edited;  // From the name's start.
    uint8_t value;
  } kCases[] = {
      {{storing}, "gl_quor_SSBOCompute", 0, 'X'},
      {{kCoveringVertexShader, fragment_storing}, "gl_quor_SSBOFragment", 0, 'X'},
      {{counting}, "gl_quor_AtomicCounters", 0, 'X'},
      {{kCoveringVertexShader, coloring("uniform vec4 v;", "vec4(dot(v, v.wzyx) * sqrt(v.w))")},
       "gl_quor_rmu_data_area_ptr_frag",
       0,
       'X'},
      {{storing}, kBlock, kSlotAfterName, 1},
  };
  for (const auto& row : kCases) {
    SCOPED_TRACE(row.name);
    const GLuint program = linked_program(row.shaders);
    ASSERT_TRUE(is_linked(program));
    Binary binary(program);
    // The binary loads before the edit, which rules out another reason for the refusal after it.
    ASSERT_TRUE(is_linked(binary.load()));
    const auto name = std::search(binary.bytes.begin(), binary.bytes.end(), row.name.begin(), row.name.end());
    ASSERT_NE(name, binary.bytes.end());
    *(name + row.edited) = row.value;
    const GLuint loaded = binary.load();
    EXPECT_FALSE(is_linked(loaded));
    EXPECT_THAT(program_log(loaded), testing::HasSubstr("Invalid shader type loaded"));
  }
  EXPECT_EQ(glGetError(), GLenum{GL_NO_ERROR});
}

// Whatever the compiler wrote reloads: blocks that the code leaves unused or reaches through an array, counters that
// it declares and never touches, and pilots of one or both stages.
TEST_F(ProgramTest, EveryBinaryThatTheDriverWroteReloads) {
  // Puts the work group size in front of the body, since a compute shader needs one to link.
  auto compute = [](const std::string& body) {
    return Shader{GL_COMPUTE_SHADER, "layout(local_size_x = 1) in;\n" + body};
  };
  // The expression dot(v, v.wzyx) * sqrt(v.w) reads uniforms only, so it has one value for a whole
  // draw; the rows named after pilots are built on it. The others leave a block or a counter
  // unused, which must not make the loader's own checks refuse a binary that the driver itself
  // wrote.
  const struct {
    const char* name;
    std::vector<Shader> shaders;
  } kCases[] = {
      {"a block before the used one is unused",
       {compute(
           "layout(std430, binding = 0) buffer A { uint a[]; }; layout(std430, binding = 1) buffer B { uint b[]; };"
           "void main() { b[0] = 1u; }")}},
      {"an array of blocks used at its last element",
       {compute("layout(std430, binding = 0) buffer B { uint v[]; } blocks[3]; void main() { blocks[2].v[0] = 1u; }")}},
      {"a counter declared and unused", {compute("layout(binding = 0) uniform atomic_uint unused; void main() {}")}},
      {"a counter unused beside storage",
       {compute("layout(binding = 0) uniform atomic_uint unused; layout(std430, binding = 0) buffer B { uint v[]; };"
                "void main() { v[0] = 1u; }")}},
      {"a fragment pilot with storage and a counter",
       {kCoveringVertexShader, coloring("uniform vec4 v; layout(std430, binding = 0) buffer B { uint w[]; };"
                                        "layout(binding = 0) uniform atomic_uint c;",
                                        "vec4(dot(v, v.wzyx) * sqrt(v.w) + float(w[0] + atomicCounter(c)))")}},
      {"pilots in both stages",
       {{GL_VERTEX_SHADER, R"(
          uniform vec4 u; in vec4 p; void main() { gl_Position = p * dot(u, u.wzyx) * sqrt(u.w); })"},
        coloring("uniform vec4 v;", "vec4(dot(v, v.wzyx) * sqrt(v.w))")}},
      {"tessellation and geometry stages",
       {kCoveringVertexShader,
        {GL_TESS_CONTROL_SHADER, R"(layout(vertices = 3) out; in vec2 place[]; out vec2 b[];
          void main() { gl_TessLevelInner[0] = 1.0; gl_TessLevelOuter = float[](1.0, 1.0, 1.0, 1.0);
            gl_out[gl_InvocationID].gl_Position = gl_in[gl_InvocationID].gl_Position; b[gl_InvocationID] = place[0]; })"},
        {GL_TESS_EVALUATION_SHADER, R"(layout(triangles) in; in vec2 b[]; out vec2 c; uniform vec4 e;
          void main() { gl_Position = gl_in[0].gl_Position * gl_TessCoord.x * dot(e, e.wzyx) * sqrt(e.w);
            c = b[1]; })"},
        {GL_GEOMETRY_SHADER, R"(layout(triangles) in; layout(triangle_strip, max_vertices = 3) out; in vec2 c[];
          uniform vec4 g; out vec2 place; void main() { for (int i = 0; i < 3; ++i) {
            gl_Position = gl_in[i].gl_Position * dot(g, g.wzyx) * sqrt(g.w); place = c[i]; EmitVertex(); } })"},
        coloring("in vec2 place; uniform vec4 v;", "vec4(place, dot(v, v.wzyx) * sqrt(v.w), 1)")}},
      {"shared memory, barriers, images and storage",
       {compute("shared uint s[4]; layout(r32ui, binding = 0) uniform highp uimage2D image;"
                "layout(std430, binding = 3) buffer B { uint v[]; };"
                "void main() { s[0] = v[1]; barrier(); imageStore(image, ivec2(0), uvec4(s[0] * v[2]));"
                "atomicAdd(v[0], 1u); }")}},
  };
  for (const auto& row : kCases) {
    SCOPED_TRACE(row.name);
    const GLuint program = linked_program(row.shaders);
    ASSERT_TRUE(is_linked(program)) << program_log(program);
    // The binary is a temporary and is gone after this statement. The loaded program must not
    // depend on it, and its log is printed if it did not link.
    const GLuint loaded = Binary(program).load();
    EXPECT_TRUE(is_linked(loaded)) << program_log(loaded);
  }
  EXPECT_EQ(glGetError(), GLenum{GL_NO_ERROR});
}

// No compiler writes a stage that declares one name twice, but a binary may: each declaration is a uniform of its own.
TEST_F(ProgramTest, ABinaryThatDeclaresANameTwiceInAStageKeepsBoth) {
  Binary binary(use_program(
      {kCoveringVertexShader, coloring("uniform vec4 tintFirst; uniform vec4 tintOther;", "tintFirst + tintOther")}));
  // Both names have nine letters, so one can be written over the other without moving anything or
  // changing a size in the binary.
  constexpr std::string_view kRenamed = "tintOther", kTaken = "tintFirst";
  auto found = std::ranges::search(binary.bytes, kRenamed).begin();
  ASSERT_NE(found, binary.bytes.end());
  std::ranges::copy(kTaken, found);
  // The old name must be gone completely. If it occurred a second time, the binary would disagree
  // with itself and the test would be about something else.
  ASSERT_TRUE(std::ranges::search(binary.bytes, kRenamed).empty());

  const GLuint program = binary.load();
  ASSERT_TRUE(is_linked(program));
  GLint count = 0;
  glGetProgramInterfaceiv(program, GL_UNIFORM, GL_ACTIVE_RESOURCES, &count);
  std::vector<std::pair<std::string, GLint>> uniforms;
  for (GLint i = 0; i < count; ++i) {
    char name[16] = "";
    const GLenum property = GL_LOCATION;
    GLint location = -1;
    glGetProgramResourceName(program, GL_UNIFORM, i, sizeof name, nullptr, name);
    glGetProgramResourceiv(program, GL_UNIFORM, i, 1, &property, 1, nullptr, &location);
    uniforms.emplace_back(name, location);
  }
  // Two entries of the same name with different locations. Looking a location up by name could
  // reach one of them at the most, so the test lists the resources by index and sets the values by
  // number.
  EXPECT_THAT(uniforms, ElementsAre(std::pair("tintFirst", 0), std::pair("tintFirst", 1)));
  glUseProgram(program);
  // Red with an alpha of 1 goes to the first and green with an alpha of 0 to the second. The sum
  // has both colors, so each location feeds a uniform of its own.
  glUniform4f(0, 1, 0, 0, 1);
  glUniform4f(1, 0, 1, 0, 0);
  EXPECT_THAT(render(cover), Each(kRed | kGreen));
}

// Units 32 or 64 apart are different units, whatever the targets of their samplers; one unit has one target.
TEST_F(ProgramTest, SamplersOfTwoTargetsConflictOnlyOnOneUnit) {
  // Unit 65 is used below, so units 0 to 65 must exist, which makes 66.
  ASSERT_GE(limit(GL_MAX_COMBINED_TEXTURE_IMAGE_UNITS), 66);
  const GLuint program =
      use_program({kCoveringVertexShader, coloring("uniform sampler2D flat_map; uniform samplerCube cube;",
                                                   "texture(flat_map, vec2(0)) + texture(cube, vec3(1))")});
  glUniform1i(glGetUniformLocation(program, "flat_map"), 1);
  // The 2D sampler is on unit 1. Units 33 and 65 are 1 + 32 and 1 + 64, which a bit mask of one
  // word would fold onto 1 and report as a conflict. Unit 1 is the real conflict, and unit 2 after
  // it shows that the program recovers as soon as the units differ.
  for (auto [unit, error] :
       {std::pair{33, GL_NO_ERROR}, {65, GL_NO_ERROR}, {1, GL_INVALID_OPERATION}, {2, GL_NO_ERROR}}) {
    SCOPED_TRACE(unit);
    glUniform1i(glGetUniformLocation(program, "cube"), unit);
    cover();
    EXPECT_EQ(glGetError(), GLenum(error));
    glValidateProgram(program);
    // Validation must agree with the draw: where the draw raised an error the status is false and
    // the log has text, and otherwise the log is empty.
    EXPECT_EQ(program_parameter(program, GL_VALIDATE_STATUS), error == GL_NO_ERROR);
    EXPECT_EQ(program_log(program).empty(), error == GL_NO_ERROR);
  }
  const GLuint unlinked = glCreateProgram();
  glValidateProgram(unlinked);
  EXPECT_EQ(program_parameter(unlinked, GL_VALIDATE_STATUS), GL_FALSE);
  EXPECT_EQ(glGetError(), GLenum{GL_NO_ERROR});
}

// A sampler in a structure takes the unit of its own binding in every element of the uniform, and the elements of an
// array member count on from it, in nested structures too. A binary of the program keeps them.
TEST_F(ProgramTest, ASamplerInAStructureTakesItsOwnBinding) {
  const GLuint program =
      use_program({kCoveringVertexShader, coloring(R"(
    struct Layer { layout(binding = 8) highp sampler2D tiles[2]; };
    struct Maps {
      layout(binding = 2) highp sampler2D base; layout(binding = 5) highp sampler2D extra[2]; Layer layers[2];
    };
    uniform Maps maps[2];)",
                                                   "texture(maps[1].base, vec2(0.5)) + "
                                                   "texture(maps[1].extra[1], vec2(0.5)) + "
                                                   "texture(maps[0].extra[0], vec2(0.5)) + "
                                                   "texture(maps[1].layers[1].tiles[1], vec2(0.5))")});
  // The binding counts within the member and not over the outer arrays. maps[1].extra[1] is 5 + 1
  // = 6, and maps[1].layers[1].tiles[1] is 8 + 1 = 9, whatever the indices of maps and layers are.
  // maps[0].extra without an index is its first element, at 5.
  constexpr std::pair<const char*, GLint> kUnits[] = {
      {"maps[1].base", 2}, {"maps[1].extra[1]", 6}, {"maps[0].extra", 5}, {"maps[1].layers[1].tiles[1]", 9}};
  auto expect_units = [&kUnits](GLuint linked) {
    for (auto [name, unit] : kUnits) {
      SCOPED_TRACE(name);
      GLint value = -1;
      glGetUniformiv(linked, glGetUniformLocation(linked, name), &value);
      EXPECT_EQ(value, unit);
    }
  };
  expect_units(program);
  // The units that the shader reads get different colors, and the sum of the samples has red,
  // green and blue. A sampler that used another unit would leave out its color. glUniform1i is not
  // called, so the units come from the bindings alone.
  for (auto [unit, color] : {std::pair{2, kRed}, {6, kGreen}, {5, kBlue}, {9, kClear}}) {
    glActiveTexture(GL_TEXTURE0 + unit);
    bind_solid_texture(color);
  }
  glActiveTexture(GL_TEXTURE0);
  const std::vector<uint32_t> expected = render(cover);
  EXPECT_THAT(expected, Each(kRed | kGreen | kBlue));

  const GLuint loaded = Binary(program).load();
  ASSERT_TRUE(is_linked(loaded));
  // The binary is taken from a program whose units are those of the link, so the loaded one must
  // have the same units and give the same picture from the same textures.
  expect_units(loaded);
  glUseProgram(loaded);
  EXPECT_TRUE(render(cover) == expected);
}

// An application's cache in memory. A display keeps its callbacks for good, so the cache lives as long as the process,
// and answers only while a test of its own runs.
struct MemoryBlobCache {
  // Keys and values are binary data held in strings that own copies, because the pointers that the
  // driver passes are not kept after the callback returns.
  std::map<std::string, std::string> entries;
  // Counts calls of store, also those that replace an entry, so a test sets it to 0 and later asks
  // whether the driver stored anything.
  int stores = 0;
  bool in_use = false;

  // EGL takes plain functions without a user pointer, so the callbacks have no other way to reach
  // the cache than through a static one.
  static MemoryBlobCache& get() {
    static MemoryBlobCache cache;
    return cache;
  }

  static void store(const void* key, EGLsizeiANDROID key_size, const void* value, EGLsizeiANDROID value_size) {
    MemoryBlobCache& cache = get();
    // The callbacks stay registered when other tests run, so without this test an ordinary link
    // would fill the cache and change the counts.
    if (!cache.in_use) return;
    ++cache.stores;
    cache.entries[std::string(static_cast<const char*>(key), key_size)] =
        std::string(static_cast<const char*>(value), value_size);
  }
  // Gives the size of the value, and copies it only when there is room.
  static EGLsizeiANDROID load(const void* key, EGLsizeiANDROID key_size, void* value, EGLsizeiANDROID value_size) {
    MemoryBlobCache& cache = get();
    const auto found = cache.entries.find(std::string(static_cast<const char*>(key), key_size));
    // Zero tells the driver that there is no such entry. The cache says so while it is not in use
    // too, so ordinary tests compile as if there were none.
    if (!cache.in_use || found == cache.entries.end()) return 0;
    const std::string& stored = found->second;
    if (value_size >= static_cast<EGLsizeiANDROID>(stored.size())) std::memcpy(value, stored.data(), stored.size());
    return stored.size();
  }
};

class BlobCacheTest : public ProgramTest {
 protected:
  void SetUp() override {
    // The initializer of a static local runs once, so the callbacks are registered by the first of
    // these tests and the result is kept for the others. EGL accepts them for a display one time
    // only. It needs a current display, and so a context that is already set up.
    static const bool registered = [] {
      egl_register_gles_blob_cache_callbacks(eglGetCurrentDisplay(), MemoryBlobCache::store, MemoryBlobCache::load);
      return eglGetError() == EGL_SUCCESS;
    }();
    ASSERT_TRUE(registered);
    cache.in_use = true;
  }
  void TearDown() override {
    // Assigns a new cache to the shared one, which removes the entries, sets the counter to 0 and
    // switches it off in one step. The next test therefore starts cold.
    cache = {};
    ProgramTest::TearDown();
  }

  MemoryBlobCache& cache = MemoryBlobCache::get();
};

// Three builds of the same program: a cold one that stores, a warm one that must not, and one over
// damaged entries that must store again. The picture is the same each time, so a wrong entry that
// was accepted would show as well.
TEST_F(BlobCacheTest, AWarmCacheLinksWithoutCompilingAndDamagedEntriesAreMisses) {
  const std::vector<Shader> shaders = {kCoveringVertexShader, coloring("in vec2 place;", "vec4(place, 0.25, 1)")};
  use_program(shaders);
  const std::vector<uint32_t> expected = render(cover);
  EXPECT_GT(cache.stores, 0);

  cache.stores = 0;
  use_program(shaders);
  EXPECT_EQ(cache.stores, 0) << "a compile or a link stored what the cache already held";
  EXPECT_TRUE(render(cover) == expected);

  // Changes the last byte of each value and leaves the keys alone. The driver still finds an entry
  // under its key and has to notice from the content that it is bad. An exclusive or with a
  // constant that is not zero is sure to change the byte.
  for (auto& [key, value] : cache.entries) value.back() ^= 0x5A;
  use_program(shaders);
  EXPECT_GT(cache.stores, 0);
  EXPECT_TRUE(render(cover) == expected);
}

// A shader is linked with the source that it was compiled from, and its cache entry must be found by that source.
TEST_F(BlobCacheTest, ACompiledShaderIsKnownByTheSourceItWasCompiledFrom) {
  auto fragment_source = [](const char* color) {
    return std::string("#version 320 es\nprecision highp float;\nout vec4 color; void main() { color = ") + color +
           "; }";
  };
  const std::string red = fragment_source("vec4(1, 0, 0, 1)"), green = fragment_source("vec4(0, 1, 0, 1)");
  const GLuint program = compile_program({kCoveringVertexShader});
  const GLuint shader = glCreateShader(GL_FRAGMENT_SHADER);
  // In two strings, as the programs below have them.
  const char* texts[] = {"", red.c_str()};
  glShaderSource(shader, std::size(texts), texts, nullptr);
  // Compiles red and then gives the shader the green source without compiling it. The link must
  // use the red code and store it under the red source.
  glCompileShader(shader);
  texts[1] = green.c_str();
  glShaderSource(shader, std::size(texts), texts, nullptr);
  glAttachShader(program, shader);
  glLinkProgram(program);
  ASSERT_TRUE(is_linked(program));
  glUseProgram(program);
  EXPECT_THAT(render(cover), Each(kRed));

  cache.stores = 0;
  // Finds the entry that the link above stored, so nothing is stored. If it had been kept under
  // the green source, this program would miss.
  use_program({kCoveringVertexShader, {GL_FRAGMENT_SHADER, red}});
  EXPECT_EQ(cache.stores, 0);
  EXPECT_THAT(render(cover), Each(kRed));
  // The opposite check: green was never compiled, so it has to be a miss. A wrong entry would give
  // a program that draws red.
  use_program({kCoveringVertexShader, {GL_FRAGMENT_SHADER, green}});
  EXPECT_GT(cache.stores, 0);
  EXPECT_THAT(render(cover), Each(kGreen));
  glDeleteShader(shader);
}

// A program that links again while it is in use, alone or in a pipeline, draws as newly linked from the next draw on,
// within the same frame.
TEST_F(ProgramTest, ARelinkedProgramInUseDrawsAnewFromTheNextDraw) {
  const Shader white = coloring("in vec2 place;", "vec4(1)");
  auto relink = [](GLuint program, const Shader& replacement) {
    GLuint attached[2];
    GLsizei count = 0;
    glGetAttachedShaders(program, std::size(attached), &count, attached);
    for (GLsizei i = 0; i < count; ++i) {
      GLint type = 0;
      // The old shader of the same stage must go before the new one is attached, or the stage
      // would have two.
      glGetShaderiv(attached[i], GL_SHADER_TYPE, &type);
      if (GLenum(type) == replacement.type) glDetachShader(program, attached[i]);
    }
    const GLuint holder = compile_program({replacement});
    glGetAttachedShaders(holder, 1, &count, attached);
    glAttachShader(program, attached[0]);
    // The holder can go at once. Its shader is attached to the other program by now, which keeps
    // it alive for the link that follows.
    glDeleteProgram(holder);
    glLinkProgram(program);
    EXPECT_TRUE(is_linked(program));
  };
  auto separable = [](const Shader& shader) {
    const GLuint program = compile_program({shader});
    glProgramParameteri(program, GL_PROGRAM_SEPARABLE, GL_TRUE);
    glLinkProgram(program);
    return program;
  };
  // Both draws and the link between them happen inside one render call. The left half is drawn
  // with the old code and the right half with the new, so the first draw must keep its own code
  // even if it has not been carried out when the program links again.
  auto draw_halves = [&](GLuint program) {
    return render([&] {
      glViewport(0, 0, kSize / 2, kSize);
      cover();
      relink(program, coloring("in vec2 place;", "vec4(1, 0, 0, 1)"));
      glViewport(kSize / 2, 0, kSize / 2, kSize);
      cover();
      glViewport(0, 0, kSize, kSize);
    });
  };
  std::vector<uint32_t> white_then_red;
  // Row by row from x = 0, in the order in which the picture is compared: white in the left half
  // and red in the right.
  for (int y = 0; y < kSize; ++y)
    for (int x = 0; x < kSize; ++x) white_then_red.push_back(x < kSize / 2 ? kWhite : kRed);

  EXPECT_TRUE(draw_halves(use_program({kCoveringVertexShader, white})) == white_then_red);

  glUseProgram(0);
  GLuint pipeline;
  glGenProgramPipelines(1, &pipeline);
  glBindProgramPipeline(pipeline);
  const GLuint fragment = separable(white);
  glUseProgramStages(pipeline, GL_VERTEX_SHADER_BIT, separable(kCoveringVertexShader));
  glUseProgramStages(pipeline, GL_FRAGMENT_SHADER_BIT, fragment);
  // The program that links again is the one in the pipeline's fragment stage. Its separable flag
  // is still set, so the new link is separable too and stays usable there.
  EXPECT_TRUE(draw_halves(fragment) == white_then_red);
}

// Which captured names and sizes a link takes: interleaved captures share 64 components, separate ones have 4 each, and
// a name is a declared output, one of its elements or one member of a structure, captured once.
TEST_F(ProgramTest, TheLinkTakesOnlyTheCapturesThatFitAndNameOneOutputOnce) {
  struct Case {
    const char* what;
    const char* outputs;
    std::vector<const char*> captured;
    GLenum mode;
    bool links;
  };
  // gl_Position has 4 components, so an array of 60 floats brings the sum to the limit of 64 and
  // one of 61 exceeds it. In separate mode the limit holds for each output: a mat3 has 9
  // components and fails, while four vec4 pass with 16 together.
  const Case cases[] = {
      {"64 interleaved components", "out float a[60];", {"gl_Position", "a"}, GL_INTERLEAVED_ATTRIBS, true},
      {"65 interleaved components", "out float a[61];", {"gl_Position", "a"}, GL_INTERLEAVED_ATTRIBS, false},
      {"four separate vectors", "out vec4 a, b, c, d;", {"a", "b", "c", "d"}, GL_SEPARATE_ATTRIBS, true},
      {"a separate array of 4", "out float a[4];", {"a"}, GL_SEPARATE_ATTRIBS, true},
      {"a separate array of 5", "out float a[5];", {"a"}, GL_SEPARATE_ATTRIBS, false},
      {"a separate mat3", "out mat3 a;", {"a"}, GL_SEPARATE_ATTRIBS, false},
      {"an element", "out float a[2];", {"a[1]"}, GL_INTERLEAVED_ATTRIBS, true},
      {"an element past the end", "out float a[2];", {"a[2]"}, GL_INTERLEAVED_ATTRIBS, false},
      {"a negative element", "out float a[2];", {"a[-1]"}, GL_INTERLEAVED_ATTRIBS, false},
      {"an element with a blank", "out float a[2];", {"a [1]"}, GL_INTERLEAVED_ATTRIBS, false},
      {"an element of a scalar", "out float a;", {"a[0]"}, GL_INTERLEAVED_ATTRIBS, false},
      {"a swizzle", "out vec2 a;", {"a.x"}, GL_INTERLEAVED_ATTRIBS, false},
      {"structure members", "struct S { float x; vec2 y; }; out S a;", {"a.y", "a.x"}, GL_INTERLEAVED_ATTRIBS, true},
      {"a whole structure", "struct S { float x; vec2 y; }; out S a;", {"a"}, GL_INTERLEAVED_ATTRIBS, false},
      {"an unknown name", "out float a;", {"b"}, GL_INTERLEAVED_ATTRIBS, false},
      {"an empty name", "out float a;", {""}, GL_INTERLEAVED_ATTRIBS, false},
      {"an input", "in float a; out float b;", {"a"}, GL_INTERLEAVED_ATTRIBS, false},
      {"a uniform", "uniform float a; out float b;", {"a"}, GL_INTERLEAVED_ATTRIBS, false},
      {"an output never written", "out float a; out float b;", {"b"}, GL_INTERLEAVED_ATTRIBS, true},
      {"a built-in never written", "out float a;", {"gl_PointSize"}, GL_INTERLEAVED_ATTRIBS, true},
      {"a name twice", "out float a;", {"a", "a"}, GL_INTERLEAVED_ATTRIBS, false},
      {"a built-in twice", "out float a;", {"gl_Position", "gl_Position"}, GL_INTERLEAVED_ATTRIBS, false},
      {"an element twice", "out float a[2];", {"a[1]", "a[1]"}, GL_INTERLEAVED_ATTRIBS, false},
      {"an array and its element", "out float a[2];", {"a", "a[1]"}, GL_INTERLEAVED_ATTRIBS, false},
  };
  for (const Case& test : cases) {
    // The main function writes gl_Position and none of the declared outputs. The rows that link
    // therefore also show that an output need not be written, or read by the fragment shader, to
    // be captured.
    const GLuint program =
        compile_program({{GL_VERTEX_SHADER, std::string(test.outputs) + " void main() { gl_Position = vec4(0); }"},
                         kWhiteFragmentShader});
    // The captures are recorded here without a check of the names; they are judged by the link
    // that follows, so the call has to come first.
    glTransformFeedbackVaryings(program, test.captured.size(), test.captured.data(), test.mode);
    glLinkProgram(program);
    EXPECT_EQ(is_linked(program), test.links) << test.what;
    glDeleteProgram(program);
  }
}

TEST_F(ProgramTest, AProgramInUseOutlivesAFailedRelinkAndItsDeletion) {
  const GLuint program = use_program({kCoveringVertexShader, kWhiteFragmentShader});
  const char* missing = "missing";
  // No output has this name, which makes the next link fail without a change to the shaders.
  glTransformFeedbackVaryings(program, 1, &missing, GL_INTERLEAVED_ATTRIBS);
  glLinkProgram(program);
  EXPECT_FALSE(is_linked(program));
  // A current program is only marked for deletion. It must still draw with the executable from its
  // first link, although its last one failed, and its name goes when glUseProgram(0) lets go of
  // it.
  glDeleteProgram(program);
  EXPECT_THAT(render(cover), Each(kWhite));
  EXPECT_TRUE(glIsProgram(program));
  glUseProgram(0);
  EXPECT_FALSE(glIsProgram(program));
}

// A shader's source is the concatenation of its strings, each as long as its length says or up to its terminator, and
// the queries count the terminator that the copies end with.
TEST_F(ProgramTest, AShaderKeepsItsSourceAndReportsItsStateBeforeAndAfterCompiling) {
  const GLuint shader = glCreateShader(GL_FRAGMENT_SHADER);
  EXPECT_EQ(shader_parameter(shader, GL_SHADER_SOURCE_LENGTH), 0);
  EXPECT_EQ(shader_parameter(shader, GL_COMPILE_STATUS), GL_FALSE);
  EXPECT_EQ(shader_parameter(shader, GL_INFO_LOG_LENGTH), 0);
  EXPECT_EQ(shader_parameter(shader, GL_DELETE_STATUS), GL_FALSE);
  EXPECT_EQ(shader_parameter(shader, GL_SHADER_TYPE), GL_FRAGMENT_SHADER);

  const char* strings[] = {"#version 300 es\nvoid main() {}\n// cut here", "ignored", "\n/* end */"};
  // The first 30 characters are the version line with its newline, 16, and "void main() {}", 14,
  // so the rest of that string is cut off. A length of 0 adds nothing, and a negative one means up
  // to the terminator.
  const GLint lengths[] = {30, 0, -1};
  glShaderSource(shader, std::size(strings), strings, lengths);
  const std::string expected = "#version 300 es\nvoid main() {}\n/* end */";
  EXPECT_EQ(shader_parameter(shader, GL_SHADER_SOURCE_LENGTH), GLint(expected.size() + 1));
  std::string source(64, 'x');
  GLsizei length = -1;
  glGetShaderSource(shader, source.size(), &length, source.data());
  EXPECT_EQ(length, GLsizei(expected.size()));
  EXPECT_EQ(source.c_str(), expected);
  // The size includes the terminator, so 5 bytes hold four characters and the length that is
  // returned is 4. With a size of 0 there is no room even for the terminator and the length is 0.
  glGetShaderSource(shader, 5, &length, source.data());
  EXPECT_EQ(length, 4);
  EXPECT_STREQ(source.c_str(), "#ver");
  glGetShaderSource(shader, 0, &length, source.data());
  EXPECT_EQ(length, 0);

  glCompileShader(shader);
  EXPECT_EQ(shader_parameter(shader, GL_COMPILE_STATUS), GL_TRUE);
  const GLint log_length = shader_parameter(shader, GL_INFO_LOG_LENGTH);
  glGetShaderInfoLog(shader, source.size(), &length, source.data());
  // An empty log has length 0 and not 1. Whether a successful compile leaves a message is left
  // open, and the two queries must agree in either case.
  EXPECT_EQ(log_length, length ? length + 1 : 0);

  const char* broken = "#version 300 es\nvoid main() { undeclared = 1; }";
  glShaderSource(shader, 1, &broken, nullptr);
  // A new source leaves the last compile's result alone.
  EXPECT_EQ(shader_parameter(shader, GL_COMPILE_STATUS), GL_TRUE);
  glCompileShader(shader);
  EXPECT_EQ(shader_parameter(shader, GL_COMPILE_STATUS), GL_FALSE);
  // Filled with x, so the check of the last character shows that the terminator was written by the
  // call and was not there before.
  std::string log(shader_parameter(shader, GL_INFO_LOG_LENGTH), 'x');
  ASSERT_GT(log.size(), 1u);
  glGetShaderInfoLog(shader, log.size(), &length, log.data());
  EXPECT_EQ(length + 1, GLsizei(log.size()));
  EXPECT_EQ(log.back(), '\0');

  // A shader without a source compiles to nothing.
  const GLuint empty = glCreateShader(GL_VERTEX_SHADER);
  glCompileShader(empty);
  EXPECT_EQ(shader_parameter(empty, GL_COMPILE_STATUS), GL_FALSE);
  EXPECT_GT(shader_parameter(empty, GL_INFO_LOG_LENGTH), 0);
  glDeleteShader(empty);

  // Releasing the compiler is a hint about resources. A compile after it must work as before.
  glReleaseShaderCompiler();
  // With a count of 1 only the first string and its length of 30 are used, which is a complete
  // shader that replaces the broken one.
  glShaderSource(shader, 1, strings, lengths);
  glCompileShader(shader);
  EXPECT_EQ(shader_parameter(shader, GL_COMPILE_STATUS), GL_TRUE);

  const GLuint program = glCreateProgram();
  glAttachShader(program, shader);
  // An attached shader is marked and lives on, so its name and its delete status can still be
  // asked for. Detaching it from its last program is what removes it.
  glDeleteShader(shader);
  EXPECT_TRUE(glIsShader(shader));
  EXPECT_EQ(shader_parameter(shader, GL_DELETE_STATUS), GL_TRUE);
  glDetachShader(program, shader);
  EXPECT_FALSE(glIsShader(shader));
  glDeleteProgram(program);
  EXPECT_EQ(glGetError(), GLenum{GL_NO_ERROR});
}

// Begins with a program that was never linked, where the listed parameters are 0, and goes on to a
// linked one, where the counts and the name lengths can be worked out from its source.
TEST_F(ProgramTest, AProgramReportsEveryParameterOfItsLastLink) {
  const GLuint program = glCreateProgram();
  for (GLenum pname :
       {GL_LINK_STATUS, GL_VALIDATE_STATUS, GL_INFO_LOG_LENGTH, GL_ATTACHED_SHADERS, GL_ACTIVE_UNIFORMS,
        GL_ACTIVE_UNIFORM_MAX_LENGTH, GL_ACTIVE_ATTRIBUTES, GL_ACTIVE_ATTRIBUTE_MAX_LENGTH, GL_ACTIVE_UNIFORM_BLOCKS,
        GL_ACTIVE_UNIFORM_BLOCK_MAX_NAME_LENGTH, GL_TRANSFORM_FEEDBACK_VARYINGS,
        GL_TRANSFORM_FEEDBACK_VARYING_MAX_LENGTH, GL_PROGRAM_BINARY_LENGTH, GL_DELETE_STATUS,
        GL_PROGRAM_BINARY_RETRIEVABLE_HINT, GL_PROGRAM_SEPARABLE, GL_ACTIVE_ATOMIC_COUNTER_BUFFERS})
    EXPECT_EQ(program_parameter(program, pname), 0) << pname;
  EXPECT_EQ(program_parameter(program, GL_TRANSFORM_FEEDBACK_BUFFER_MODE), GL_INTERLEAVED_ATTRIBS);
  EXPECT_EQ(glGetError(), GLenum{GL_NO_ERROR});
  // Starts at -1 so that the refused queries can be shown to write nothing. It is checked after
  // both of them, the one on the unlinked program and the one on the program without a compute
  // stage.
  GLint size[3] = {-1, -1, -1};
  glGetProgramiv(program, GL_COMPUTE_WORK_GROUP_SIZE, size);
  EXPECT_EQ(glGetError(), GLenum{GL_INVALID_OPERATION});

  const Shader vertex = {GL_VERTEX_SHADER, R"(
    in vec4 position;
    in float weight;
    uniform float scale;
    uniform float longer_name[3];
    out float passed;
    void main() { gl_Position = position * scale * longer_name[2]; passed = weight; })"};
  const Shader fragment = coloring("in float passed;", "vec4(passed)");
  const GLuint linked = compile_program({vertex, fragment});
  const char* captured[] = {"passed", "gl_Position"};
  glTransformFeedbackVaryings(linked, std::size(captured), captured, GL_SEPARATE_ATTRIBS);
  glProgramParameteri(linked, GL_PROGRAM_BINARY_RETRIEVABLE_HINT, GL_TRUE);
  glLinkProgram(linked);
  ASSERT_TRUE(is_linked(linked));
  EXPECT_EQ(program_parameter(linked, GL_ATTACHED_SHADERS), 2);
  // An array counts as one uniform, so scale and longer_name make two. The array is listed as
  // longer_name[0], and its 14 characters and the terminator give the longest name, 15.
  EXPECT_EQ(program_parameter(linked, GL_ACTIVE_UNIFORMS), 2);
  EXPECT_EQ(program_parameter(linked, GL_ACTIVE_UNIFORM_MAX_LENGTH), GLint(sizeof("longer_name[0]")));
  EXPECT_EQ(program_parameter(linked, GL_ACTIVE_ATTRIBUTES), 2);
  EXPECT_EQ(program_parameter(linked, GL_ACTIVE_ATTRIBUTE_MAX_LENGTH), GLint(sizeof("position")));
  EXPECT_EQ(program_parameter(linked, GL_TRANSFORM_FEEDBACK_VARYINGS), 2);
  EXPECT_EQ(program_parameter(linked, GL_TRANSFORM_FEEDBACK_VARYING_MAX_LENGTH), GLint(sizeof("gl_Position")));
  EXPECT_EQ(program_parameter(linked, GL_TRANSFORM_FEEDBACK_BUFFER_MODE), GL_SEPARATE_ATTRIBS);
  EXPECT_EQ(program_parameter(linked, GL_PROGRAM_BINARY_RETRIEVABLE_HINT), GL_TRUE);
  glGetProgramiv(linked, GL_COMPUTE_WORK_GROUP_SIZE, size);
  EXPECT_EQ(glGetError(), GLenum{GL_INVALID_OPERATION});
  EXPECT_THAT(size, Each(-1));

  GLuint attached[2] = {};
  GLsizei count = -1;
  // Two shaders are attached and there is room for one, so the count is the number written and not
  // the number attached. The second element must still be 0.
  glGetAttachedShaders(linked, 1, &count, attached);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(attached[1], 0u);
  glGetAttachedShaders(linked, 0, &count, attached);
  EXPECT_EQ(count, 0);

  glUseProgram(linked);
  glDeleteProgram(linked);
  // The program can still be queried after its deletion because it is current. Its name becomes
  // invalid once no use of it is left.
  EXPECT_EQ(program_parameter(linked, GL_DELETE_STATUS), GL_TRUE);
  glUseProgram(0);
  EXPECT_FALSE(glIsProgram(linked));
  glDeleteProgram(program);
  EXPECT_EQ(glGetError(), GLenum{GL_NO_ERROR});
}

// Fragment and vertex shaders need each other in a program that is not separable, while compute
// stands alone and mixes with neither.
TEST_F(ProgramTest, AProgramLinksOnlyWithTheStagesThatMakeAWhole) {
  const Shader compute = {GL_COMPUTE_SHADER, "layout(local_size_x = 2, local_size_y = 3) in; void main() {}"};
  const struct {
    const char* what;
    std::vector<Shader> shaders;
    bool links;
  } cases[] = {
      {"nothing", {}, false},
      {"a vertex shader alone", {kCoveringVertexShader}, false},
      {"a fragment shader alone", {kWhiteFragmentShader}, false},
      {"compute alone", {compute}, true},
      {"compute with a vertex shader", {compute, kCoveringVertexShader}, false},
  };
  for (const auto& row : cases) EXPECT_EQ(links(row.shaders), row.links) << row.what;
  const GLuint program = linked_program({compute});
  GLint size[3] = {};
  glGetProgramiv(program, GL_COMPUTE_WORK_GROUP_SIZE, size);
  // The shader gives x and y; a size that is not given is 1.
  EXPECT_THAT(size, ElementsAre(2, 3, 1));
  EXPECT_EQ(glGetError(), GLenum{GL_NO_ERROR});
}

TEST_F(ProgramTest, AReloadedBinaryHasTheDefaultsLocationsAndCapturesOfTheLink) {
  const GLuint program = compile_program({{GL_VERTEX_SHADER, R"(
    uniform float first;
    uniform vec2 second;
    out vec2 passed;
    void main() { gl_Position = vec4(first); passed = second; })"},
                                          coloring("in vec2 passed; layout(binding = 3) uniform sampler2D image;",
                                                   "vec4(passed, 0, 1) + texture(image, passed)")});
  const char* captured = "passed";
  glTransformFeedbackVaryings(program, 1, &captured, GL_INTERLEAVED_ATTRIBS);
  glLinkProgram(program);
  ASSERT_TRUE(is_linked(program));
  glUseProgram(program);
  const GLint second = glGetUniformLocation(program, "second");
  // Set before the binary is taken. The loaded program must show the defaults of the link, zeros
  // here and unit 3 from the binding for the sampler, and not the 7, 8 and 5 that the running
  // program holds.
  glUniform2f(second, 7, 8);
  const GLint image = glGetUniformLocation(program, "image");
  glUniform1i(image, 5);
  const Binary binary(program);
  GLint length = 0;
  glGetProgramiv(program, GL_PROGRAM_BINARY_LENGTH, &length);
  GLsizei written = -1;
  // Eight bytes more than needed, so the written length has to be that of the binary and not that
  // of the buffer.
  std::vector<uint8_t> bytes(length + 8);
  GLenum format = GL_NONE;
  glGetProgramBinary(program, bytes.size(), &written, &format, bytes.data());
  EXPECT_EQ(written, length);

  const GLuint loaded = binary.load();
  ASSERT_TRUE(is_linked(loaded));
  EXPECT_EQ(glGetUniformLocation(loaded, "second"), second);
  EXPECT_EQ(glGetUniformLocation(loaded, "first"), glGetUniformLocation(program, "first"));
  std::array<GLfloat, 2> values = {};
  glGetUniformfv(loaded, second, values.data());
  EXPECT_THAT(values, ElementsAre(0.0f, 0.0f));
  EXPECT_EQ(glGetUniformLocation(loaded, "image"), image);
  GLint unit = -1;
  glGetUniformiv(loaded, image, &unit);
  EXPECT_EQ(unit, 3);
  EXPECT_EQ(program_parameter(loaded, GL_TRANSFORM_FEEDBACK_VARYINGS), 1);
  char name[16] = {};
  GLsizei size = 0;
  GLenum type = GL_NONE;
  glGetTransformFeedbackVarying(loaded, 0, sizeof(name), nullptr, &size, &type, name);
  EXPECT_STREQ(name, "passed");
  EXPECT_EQ(type, GLenum{GL_FLOAT_VEC2});

  // A load that fails leaves the program as a failed link would, and what was in use draws on.
  glUseProgram(program);
  // No bytes at all, less than the magic, half of the binary, and all but its last byte. Each load
  // goes into the program that is in use. It raises no error but must leave the program unlinked,
  // with a log and without a binary or uniforms.
  for (size_t keep : {size_t{0}, size_t{3}, binary.bytes.size() / 2, binary.bytes.size() - 1}) {
    glProgramBinary(program, binary.format, binary.bytes.data(), keep);
    EXPECT_EQ(glGetError(), GLenum{GL_NO_ERROR}) << keep;
    EXPECT_FALSE(is_linked(program)) << keep;
    EXPECT_GT(program_parameter(program, GL_INFO_LOG_LENGTH), 0) << keep;
    EXPECT_EQ(program_parameter(program, GL_PROGRAM_BINARY_LENGTH), 0) << keep;
    EXPECT_EQ(program_parameter(program, GL_ACTIVE_UNIFORMS), 0) << keep;
  }
  // A format that the driver does not know is a mistake in the call, so it raises an error, unlike
  // bad bytes in a known format.
  glProgramBinary(program, binary.format + 1, binary.bytes.data(), binary.bytes.size());
  EXPECT_EQ(glGetError(), GLenum{GL_INVALID_ENUM});
  const GLuint white = use_program({kCoveringVertexShader, kWhiteFragmentShader});
  const Binary white_binary(white);
  // Damages a program that is current. The link status becomes false, and yet the draw below still
  // uses the executable that was in force before the load.
  glProgramBinary(white, white_binary.format, white_binary.bytes.data(), white_binary.bytes.size() / 2);
  EXPECT_FALSE(is_linked(white));
  EXPECT_THAT(render(cover), Each(kWhite));
  EXPECT_EQ(glGetError(), GLenum{GL_NO_ERROR});
}

// A link takes what the shaders last compiled, not the sources given since.
TEST_F(ProgramTest, ALinkTakesTheLastCompileAndNotALaterSource) {
  const GLuint program = compile_program({kCoveringVertexShader, coloring("", "vec4(1)")});
  GLuint shaders[2];
  glGetAttachedShaders(program, 2, nullptr, shaders);
  // Asks for the type because the order in which the attached shaders are returned is not relied
  // on.
  const GLuint fragment = shader_parameter(shaders[0], GL_SHADER_TYPE) == GL_FRAGMENT_SHADER ? shaders[0] : shaders[1];
  // The first source would not compile, and the second would compile and paint red. Neither may be
  // noticed by the link, as neither has been compiled.
  for (const char* later :
       {"#version 320 es\nnot a shader", "#version 320 es\nout highp vec4 c; void main() { c = vec4(1, 0, 0, 1); }"}) {
    glShaderSource(fragment, 1, &later, nullptr);
    glLinkProgram(program);
    ASSERT_TRUE(is_linked(program)) << later;
    glUseProgram(program);
    EXPECT_THAT(render(cover), Each(kWhite)) << later;
  }
  // Compiles the last source given, the red one. The next link takes it, and since the program is
  // current the draw changes without another glUseProgram.
  glCompileShader(fragment);
  EXPECT_EQ(shader_parameter(fragment, GL_COMPILE_STATUS), GL_TRUE);
  glLinkProgram(program);
  EXPECT_TRUE(is_linked(program)) << program_log(program);
  EXPECT_THAT(render(cover), Each(kRed));
  glDeleteProgram(program);
}

// What happens to a linked program's shaders afterwards leaves the program, its log and its binary as they were.
TEST_F(ProgramTest, ALinkedProgramIsUntouchedByWhatItsShadersGoThrough) {
  const char* red = "#version 320 es\nout highp vec4 c; void main() { c = vec4(1, 0, 0, 1); }";
  const struct {
    const char* what;
    // A plain function pointer, so the lambdas of the rows cannot capture anything. The red source
    // is therefore handed in as a parameter, which the rows that have no use for it leave unnamed.
    void (*change)(GLuint program, GLuint fragment, const char* red);
  } cases[] = {
      {"detached", [](GLuint program, GLuint fragment, const char*) { glDetachShader(program, fragment); }},
      {"deleted", [](GLuint, GLuint fragment, const char*) { glDeleteShader(fragment); }},
      {"detached and deleted",
       [](GLuint program, GLuint fragment, const char*) {
         glDetachShader(program, fragment);
         glDeleteShader(fragment);
       }},
      {"given a source", [](GLuint, GLuint fragment, const char* red) { glShaderSource(fragment, 1, &red, nullptr); }},
      {"compiled again",
       [](GLuint, GLuint fragment, const char* red) {
         glShaderSource(fragment, 1, &red, nullptr);
         glCompileShader(fragment);
       }},
      {"compiled in vain",
       [](GLuint, GLuint fragment, const char*) {
         const char* broken = "#version 320 es\nbroken";
         glShaderSource(fragment, 1, &broken, nullptr);
         glCompileShader(fragment);
       }},
  };
  for (const auto& row : cases) {
    const GLuint program = glCreateProgram();
    const GLuint vertex = compile_program({kCoveringVertexShader});
    GLuint shaders[1];
    glGetAttachedShaders(vertex, 1, nullptr, shaders);
    glAttachShader(program, shaders[0]);
    // The vertex shader is attached to the program under test by now, so it outlives the program
    // that was made to compile it.
    glDeleteProgram(vertex);
    const GLuint fragment =
        compiled_shader(GL_FRAGMENT_SHADER, "#version 320 es\nout highp vec4 c; void main() { c = vec4(1); }");
    glAttachShader(program, fragment);
    glLinkProgram(program);
    ASSERT_TRUE(is_linked(program)) << row.what;
    // The log and the binary are kept from before the change, to be compared with what the program
    // reports after it.
    const std::string log = program_log(program);
    const Binary binary(program);
    glUseProgram(program);

    row.change(program, fragment, red);
    EXPECT_TRUE(is_linked(program)) << row.what;
    EXPECT_EQ(program_log(program), log) << row.what;
    EXPECT_THAT(render(cover), Each(kWhite)) << row.what;
    // Compares the whole binary, so even a change that does not show in the picture, such as new
    // code waiting for the next link, would be found.
    EXPECT_TRUE(Binary(program).bytes == binary.bytes) << row.what;
    const GLuint loaded = binary.load();
    EXPECT_TRUE(is_linked(loaded)) << row.what;
    // The program is released before it is deleted, so that it goes at once and takes its attached
    // shaders' last use with it.
    glUseProgram(0);
    glDeleteProgram(loaded);
    glDeleteProgram(program);
    // Depending on the row the shader is already gone: deleted at once when it had been detached,
    // or together with the program when it was only marked. Deleting an unknown name would raise
    // an error that the next line would report.
    if (glIsShader(fragment)) glDeleteShader(fragment);
    EXPECT_EQ(glGetError(), GLenum{GL_NO_ERROR}) << row.what;
  }
}

// A shader binary is taken whole by every shader it names, or by none of them when one name is wrong; a link then reads
// it, and one that is no shader's code fails the link and nothing else.
TEST_F(ProgramTest, AShaderBinaryLoadsIntoAllTheShadersNamedOrNone) {
  GLint format = GL_NONE;
  glGetIntegerv(GL_SHADER_BINARY_FORMATS, &format);
  const std::array<uint8_t, 8> empty_container = {'Q', 'B', 'S', '2', 0, 0, 0, 0};
  const GLuint vertex = glCreateShader(GL_VERTEX_SHADER);
  const GLuint fragment = glCreateShader(GL_FRAGMENT_SHADER);
  const GLuint second_fragment = glCreateShader(GL_FRAGMENT_SHADER);
  // Each row starts with a vertex shader that could be loaded. Checking that it is still
  // uncompiled afterwards shows that the whole list is judged before the first shader is changed.
  const struct {
    const char* what;
    std::vector<GLuint> names;
    GLenum error;
  } refusals[] = {
      {"two of one stage", {vertex, fragment, second_fragment}, GL_INVALID_OPERATION},
      {"a name of nothing after a good one", {vertex, 0x7FFFFF}, GL_INVALID_VALUE},
      {"a program", {vertex, glCreateProgram()}, GL_INVALID_OPERATION},
  };
  for (const auto& row : refusals) {
    glShaderBinary(row.names.size(), row.names.data(), format, empty_container.data(), empty_container.size());
    EXPECT_EQ(glGetError(), row.error) << row.what;
    EXPECT_EQ(shader_parameter(vertex, GL_COMPILE_STATUS), GL_FALSE) << row.what;
    EXPECT_EQ(shader_parameter(fragment, GL_COMPILE_STATUS), GL_FALSE) << row.what;
  }
  // A count of 0 names no shader, so the one that the pointer leads to must stay as it was.
  glShaderBinary(0, &vertex, format, empty_container.data(), empty_container.size());
  EXPECT_EQ(shader_parameter(vertex, GL_COMPILE_STATUS), GL_FALSE);

  const char* source = "void main() {}";
  // Gives the fragment shader a source first, so that the length of 0 below shows that loading a
  // binary drops the source.
  glShaderSource(fragment, 1, &source, nullptr);
  const GLuint both[] = {fragment, vertex};
  glShaderBinary(std::size(both), both, format, empty_container.data(), empty_container.size());
  EXPECT_EQ(glGetError(), GLenum{GL_NO_ERROR});
  for (GLuint shader : both) {
    // The compile status is true as soon as the binary is accepted. What it contains is read by
    // the link, which is where this one fails.
    EXPECT_EQ(shader_parameter(shader, GL_COMPILE_STATUS), GL_TRUE);
    EXPECT_EQ(shader_parameter(shader, GL_SHADER_SOURCE_LENGTH), 0);
    EXPECT_EQ(shader_parameter(shader, GL_INFO_LOG_LENGTH), 0);
  }
  const GLuint program = glCreateProgram();
  glAttachShader(program, vertex);
  glAttachShader(program, fragment);
  glLinkProgram(program);
  EXPECT_FALSE(is_linked(program));
  EXPECT_GT(program_parameter(program, GL_INFO_LOG_LENGTH), 0);
  EXPECT_EQ(glGetError(), GLenum{GL_NO_ERROR});
  for (GLuint shader : {vertex, fragment, second_fragment}) glDeleteShader(shader);
  glDeleteProgram(program);
}

// A binary keeps what the stages other than vertex and fragment declare of themselves.
TEST_F(ProgramTest, AReloadedBinaryKeepsTheLayoutsOfItsStages) {
  const Shader geometry = {GL_GEOMETRY_SHADER, R"(
    layout(triangles, invocations = 2) in;
    layout(line_strip, max_vertices = 5) out;
    void main() { gl_Position = gl_in[0].gl_Position; EmitVertex(); })"};
  const Shader control = {GL_TESS_CONTROL_SHADER, R"(
    layout(vertices = 3) out;
    void main() { gl_TessLevelOuter[0] = 1.0; gl_out[gl_InvocationID].gl_Position = gl_in[gl_InvocationID].gl_Position; })"};
  const Shader evaluation = {GL_TESS_EVALUATION_SHADER, R"(
    layout(quads, fractional_odd_spacing, cw, point_mode) in;
    void main() { gl_Position = gl_in[0].gl_Position; })"};
  const Shader compute = {GL_COMPUTE_SHADER, "layout(local_size_x = 4, local_size_z = 2) in; void main() {}"};
  using Expected = std::pair<GLenum, GLint>;
  const struct {
    std::vector<Shader> shaders;
    std::vector<Expected> values;
  } cases[] = {
      {{kCoveringVertexShader, geometry, kWhiteFragmentShader},
       {{GL_GEOMETRY_SHADER_INVOCATIONS, 2},
        {GL_GEOMETRY_VERTICES_OUT, 5},
        {GL_GEOMETRY_INPUT_TYPE, GL_TRIANGLES},
        {GL_GEOMETRY_OUTPUT_TYPE, GL_LINE_STRIP}}},
      {{kCoveringVertexShader, control, evaluation, kWhiteFragmentShader},
       {{GL_TESS_CONTROL_OUTPUT_VERTICES, 3},
        {GL_TESS_GEN_MODE, GL_QUADS},
        {GL_TESS_GEN_SPACING, GL_FRACTIONAL_ODD},
        {GL_TESS_GEN_VERTEX_ORDER, GL_CW},
        {GL_TESS_GEN_POINT_MODE, GL_TRUE}}},
      {{compute}, {{GL_COMPUTE_WORK_GROUP_SIZE, 4}}},
  };
  for (const auto& row : cases) {
    const GLuint program = linked_program(row.shaders);
    ASSERT_TRUE(is_linked(program)) << program_log(program);
    const GLuint loaded = Binary(program).load();
    ASSERT_TRUE(is_linked(loaded)) << program_log(loaded);
    for (auto [pname, expected] : row.values) {
      // The work group size fills three integers and the other parameters fill one. Unwritten
      // places stay at -1 in both arrays, so they can be compared whole: for the compute row that
      // is 4, 1 and 2, though the row lists the first alone.
      std::array<GLint, 3> linked_value = {-1, -1, -1}, loaded_value = {-1, -1, -1};
      glGetProgramiv(program, pname, linked_value.data());
      glGetProgramiv(loaded, pname, loaded_value.data());
      EXPECT_EQ(linked_value[0], expected) << pname;
      EXPECT_EQ(loaded_value, linked_value) << pname;
    }
    EXPECT_EQ(glGetError(), GLenum{GL_NO_ERROR});
  }
}

// Attribute bindings take effect at the next link, which refuses two attributes on one location; a link also starts
// the uniforms and block bindings afresh, which no change of the current program does.
TEST_F(ProgramTest, ALinkTakesTheBindingsGivenBeforeItAndStartsTheValuesAfresh) {
  const GLuint program = compile_program(
      {{GL_VERTEX_SHADER, R"(
    in vec4 position;
    in mat3 turn;
    layout(location = 6) in vec4 placed;
    uniform Free { vec4 offset; } free_block;
    layout(std140, binding = 3) uniform Fixed { vec4 scale; } fixed_block;
    void main() { gl_Position = position + vec4(turn[2], 0) + placed + free_block.offset + fixed_block.scale; })"},
       coloring("uniform vec4 tint; uniform highp sampler2D image;", "tint + texture(image, vec2(0))")});
  const auto locations = [program] {
    return std::array{glGetAttribLocation(program, "position"), glGetAttribLocation(program, "turn"),
                      glGetAttribLocation(program, "placed")};
  };
  // Bindings stay from row to row. After the first, turn has 1 to 3, position 4 and placed 6.
  // Position at 3 then meets the last column of turn, at 6 it meets placed, and turn at 6 would
  // cover 6 to 8. In the last row turn has 7 to 9 and position still has the 0 from the row
  // before.
  const struct {
    std::vector<std::pair<GLuint, const char*>> bound;
    bool links;
    std::array<GLint, 3> locations;  // position, turn, placed.
  } links_in_turn[] = {
      {{{1, "turn"}, {4, "position"}}, true, {4, 1, 6}},
      {{{3, "position"}}, false, {}},  // Within the columns of the matrix.
      {{{6, "position"}}, false, {}},  // Onto a location that the shader gives.
      {{{0, "position"}, {6, "turn"}}, false, {}},
      {{{7, "turn"}, {6, "placed"}}, true, {0, 7, 6}},  // A declared location overrides a binding of its own.
  };
  for (const auto& row : links_in_turn) {
    // Added to the bindings of the earlier rows and never taken back, also after a link that
    // failed. A row can therefore not be moved or removed without working out the later ones
    // again.
    for (const auto& [location, name] : row.bound) glBindAttribLocation(program, location, name);
    glLinkProgram(program);
    ASSERT_EQ(is_linked(program), row.links) << row.bound.front().second;
    if (row.links) {
      EXPECT_EQ(locations(), row.locations);
    }
  }
  // A binding given after the link waits for the next one.
  glBindAttribLocation(program, 10, "position");
  EXPECT_EQ(locations()[0], 0);

  glUseProgram(program);
  const GLint tint = glGetUniformLocation(program, "tint");
  const GLint image = glGetUniformLocation(program, "image");
  const GLuint free_block = glGetUniformBlockIndex(program, "Free");
  const GLuint fixed_block = glGetUniformBlockIndex(program, "Fixed");
  // None of these values is a default or given by the shader, so the state after the next link
  // tells whether they were kept or started again.
  glUniform4f(tint, 1, 2, 3, 4);
  glUniform1i(image, 5);
  glUniformBlockBinding(program, free_block, 7);
  glUniformBlockBinding(program, fixed_block, 8);
  const auto state = [&] {
    std::array<GLfloat, 4> value{};
    glGetUniformfv(program, tint, value.data());
    GLint unit = -1, free_binding = -1, fixed_binding = -1;
    glGetUniformiv(program, image, &unit);
    glGetActiveUniformBlockiv(program, free_block, GL_UNIFORM_BLOCK_BINDING, &free_binding);
    glGetActiveUniformBlockiv(program, fixed_block, GL_UNIFORM_BLOCK_BINDING, &fixed_binding);
    return std::tuple{value, unit, free_binding, fixed_binding};
  };
  // Another program becomes current and then the first one again. Its values belong to the program
  // and must be unchanged by that.
  use_program({kCoveringVertexShader, kWhiteFragmentShader});
  glUseProgram(program);
  EXPECT_EQ(state(), std::tuple(std::array<GLfloat, 4>{1, 2, 3, 4}, 5, 7, 8));
  glLinkProgram(program);
  // Without a value in the shader the uniform, the sampler's unit and the first block's binding go
  // back to 0, while the second block returns to the 3 that it declares. The locations and block
  // indices are those found before the link, which the same shaders give again.
  EXPECT_EQ(state(), std::tuple(std::array<GLfloat, 4>{}, 0, 0, 3));
  EXPECT_EQ(locations()[0], 10);
  EXPECT_EQ(glGetError(), GLenum{GL_NO_ERROR});
}

}  // namespace
}  // namespace quor::test
