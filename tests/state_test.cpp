// What a context says about itself and its state, and how it reports errors.

#include <dlfcn.h>

#include <cmath>
#include <map>
#include <set>

#include "tests/gl_objects.h"

namespace quor::test {
namespace {

using testing::ElementsAre;
using StateTest = GlTest;

// No test makes an object of this name.
constexpr GLuint kNoSuchObject = 0x7FFFFF;

// The indexed list is walked first and joined with one space after each name, the last one
// included, so the comparison with the single string fixes the order and the trailing space too.
// The set drops repeated names, so 96 counts distinct extensions; it has to change whenever the
// driver gains or loses one.
TEST_F(StateTest, ListsItsExtensionsInBothWays) {
  GLint count = 0;
  glGetIntegerv(GL_NUM_EXTENSIONS, &count);
  std::string joined;
  std::set<std::string> distinct;
  for (GLint index = 0; index < count; ++index) {
    const char* name = reinterpret_cast<const char*>(glGetStringi(GL_EXTENSIONS, index));
    joined += std::string(name) + ' ';
    distinct.insert(name);
  }
  EXPECT_EQ(distinct.size(), 96u);
  EXPECT_EQ(reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS)), joined);
  // Indices run from 0 to count - 1, so count itself is the first one refused. The refusal shows
  // twice, as a null string and as an error.
  EXPECT_EQ(glGetStringi(GL_EXTENSIONS, count), nullptr);
  EXPECT_EQ(glGetError(), GLenum{GL_INVALID_VALUE});
}

// Two ways of finding a function are tried on the same names. `dlsym` with RTLD_DEFAULT sees what
// the loaded libraries export, while `eglGetProcAddress` asks the driver's own table, so a name
// missing from either place is told apart by the line that fails. The list mixes core names with
// suffixed extension names.
TEST_F(StateTest, EntriesAreExportedAndFoundByName) {
  for (const char* name : {"glActiveTexture", "glTexStorage3DMultisample", "glPrimitiveBoundingBox", "glTexImage3DOES",
                           "glQueryCounterEXT"}) {
    EXPECT_NE(dlsym(RTLD_DEFAULT, name), nullptr) << name;
    EXPECT_NE(eglGetProcAddress(name), nullptr) << name;
  }
  // glBegin belongs to desktop GL and not to GLES, so a lookup that hands out a pointer for
  // unknown names fails here.
  EXPECT_EQ(eglGetProcAddress("glBegin"), nullptr);
}

// The values that a query writes, and nothing when it is refused.
template <typename T>
std::vector<T> ask(void (*get)(GLenum, T*), GLenum pname) {
  // The query is not told how much room it has, so this must be at least the length of the longest
  // list that a query writes; more values would run past the vector.
  constexpr size_t kRoom = 128;
  // The marker must fit the narrowest type asked, GLboolean, as well as GLint64. An element that
  // comes back as 123 counts as not written, so it would be missing from the result.
  constexpr T kUntouched = 123;
  std::vector<T> values(kRoom, kUntouched);
  get(pname, values.data());
  // What is left is what the query wrote, in its order. GL_VIEWPORT, for example, writes four of
  // the 128 elements and the other 124 are erased, so the size of the result is the number of
  // values.
  std::erase(values, kUntouched);
  // An empty answer must go with GL_INVALID_ENUM and any other answer with no error, so a query
  // that is accepted but writes nothing fails too. Reading the error also clears it; an error left
  // behind by an earlier call would be reported here, against this pname.
  EXPECT_EQ(glGetError(), GLenum(values.empty() ? GL_INVALID_ENUM : GL_NO_ERROR)) << std::hex << pname;
  return values;
}

// Sweeps the names from 0 to 0xFFFF through the four plain queries and compares the answers with
// the 64-bit one. A name that one type accepts and another refuses shows as a difference in size,
// since a refused query gives an empty vector.
TEST_F(StateTest, EveryQueryAnswersAlikeInEveryType) {
  // Colours and depths are spread over the range of an integer; the clock moves on; the longest wait is unsigned.
  const std::set<GLenum> differing = {GL_DEPTH_RANGE, GL_DEPTH_CLEAR_VALUE, GL_TIMESTAMP_EXT,
                                      GL_MAX_SERVER_WAIT_TIMEOUT};
  int answered = 0;
  // The counter is a 32-bit GLenum, so the loop can include UINT16_MAX itself and still end.
  for (GLenum pname = 0; pname <= UINT16_MAX; ++pname) {
    const std::vector<GLint64> wide = ask(glGetInteger64v, pname);
    const std::vector<GLint> integers = ask(glGetIntegerv, pname);
    const std::vector<GLfloat> floats = ask(glGetFloatv, pname);
    const std::vector<GLboolean> booleans = ask(glGetBooleanv, pname);
    // Equal sizes come first because the loop below indexes all four vectors by the size of
    // `wide`. A mismatch ends the whole test at that name.
    ASSERT_TRUE(integers.size() == wide.size() && floats.size() == wide.size() && booleans.size() == wide.size())
        << std::hex << pname;
    // Adds one for a name that gave at least one value, however many it gave. Names in `differing`
    // are not left out here, only from the comparison of their elements.
    answered += !wide.empty();
    for (size_t i = 0; i < wide.size() && !differing.contains(pname); ++i) {
      // A value beyond 32 bits may be either clamped or cut to its low bits. 4294967295, for
      // example, may read as 2147483647 by the first rule or as -1 by the second.
      EXPECT_TRUE(integers[i] == std::min<GLint64>(wide[i], INT32_MAX) || integers[i] == GLint(wide[i]))
          << std::hex << pname;
      // The 0.5 allows for a fractional value that the integer query rounded: 2.5 against 3
      // passes. The relative part allows for the 24-bit precision of a float, whose error is at
      // most about 6e-8 of the value; 2147483647 comes back as 2147483648.
      EXPECT_NEAR(floats[i], wide[i], 0.5 + std::abs(wide[i]) * 1e-7) << std::hex << pname;
      // The truth of a value is taken from the float, not from the rounded integer: 0.3 rounds to
      // 0 but must still read as true.
      EXPECT_EQ(booleans[i], floats[i] != 0) << std::hex << pname;
    }
  }
  // The total guards against names that vanish from or appear in all four queries at once, which
  // the comparisons above cannot notice. It has to be changed together with the set of queries
  // that the driver answers.
  EXPECT_EQ(answered, 277);
}

// One state variable of a new context and the value that GL's state tables give it. `conversion` says how the
// integer and boolean queries convert it.
enum class Conversion { Rounded, Normalized, Mask };
struct Initial {
  GLenum pname;
  // One element for each value that the query writes, so the length is checked as well as the
  // contents. A double holds any GLint or GLfloat exactly, which lets one table serve all the
  // query types.
  std::vector<double> value;
  Conversion conversion = Conversion::Rounded;
};

// The initial values as every query type reports them: floats as they stand, integers rounded (colours and depths
// spread over the integer range), booleans as whether a value is nonzero.
void expect_initial(const Initial& row) {
  // The trace adds the name to the failures raised below, those inside `ask` included.
  SCOPED_TRACE(testing::Message() << "pname 0x" << std::hex << row.pname);
  const std::vector<GLfloat> floats = ask(glGetFloatv, row.pname);
  const std::vector<GLint> integers = ask(glGetIntegerv, row.pname);
  const std::vector<GLint64> wide = ask(glGetInteger64v, row.pname);
  const std::vector<GLboolean> booleans = ask(glGetBooleanv, row.pname);
  // A wrong number of values returns from this helper before the loop can read past the end of a
  // short answer. It does not end the calling test, which goes on to its next row.
  ASSERT_EQ(integers.size(), row.value.size());
  for (size_t i = 0; i < row.value.size(); ++i) {
    const double value = row.value[i];
    // llround takes halves away from zero. Enumerants and counts are whole numbers, so they pass
    // through it unchanged.
    GLint64 integer = std::llround(value);
    // The range 0 to 1 is stretched over 0 to INT32_MAX. The depth range {0, 1} is thus expected
    // as {0, 2147483647}; the product is formed in double, where it is exact for 1.
    if (row.conversion == Conversion::Normalized) integer = std::llround(value * INT32_MAX);
    // The row's own value plays no part for a mask. The float and 64-bit answers have been
    // fetched, so `ask` has checked that they are given without an error, but they are not
    // compared, as they depend on the free upper bits.
    if (row.conversion == Conversion::Mask) {
      // A mask has at least as many ones as the buffer has bits; what lies above them is free.
      EXPECT_EQ(integers[i] & 0xFF, 0xFF);
      EXPECT_TRUE(booleans[i]);
      continue;
    }
    EXPECT_EQ(floats[i], GLfloat(value));
    EXPECT_EQ(integers[i], integer);
    EXPECT_EQ(wide[i], integer);
    EXPECT_EQ(booleans[i], value != 0);
  }
}

// Needs a context whose state has not been touched, so nothing may be set before the rows are
// checked. The viewport and the scissor box start with the size of the surface on which the
// context was first made current, which is why those two rows use kSize.
TEST_F(StateTest, ANewContextHasTheInitialValuesOfTheStateTables) {
  const double size = kSize;
  // A row names the query, its expected values and, where plain rounding does not apply, the
  // conversion. The -1 in the mask rows is not compared with anything, since `expect_initial`
  // tests such rows by their low eight bits.
  const Initial rows[] = {
      {GL_VIEWPORT, {0, 0, size, size}},
      {GL_SCISSOR_BOX, {0, 0, size, size}},
      {GL_DEPTH_RANGE, {0, 1}, Conversion::Normalized},
      {GL_LINE_WIDTH, {1}},
      {GL_CULL_FACE_MODE, {GL_BACK}},
      {GL_FRONT_FACE, {GL_CCW}},
      {GL_POLYGON_OFFSET_FACTOR, {0}},
      {GL_POLYGON_OFFSET_UNITS, {0}},
      {GL_SAMPLE_COVERAGE_VALUE, {1}},
      {GL_SAMPLE_COVERAGE_INVERT, {0}},
      {GL_MIN_SAMPLE_SHADING_VALUE, {0}},
      {GL_ACTIVE_TEXTURE, {GL_TEXTURE0}},
      {GL_STENCIL_FUNC, {GL_ALWAYS}},
      {GL_STENCIL_VALUE_MASK, {-1}, Conversion::Mask},
      {GL_STENCIL_REF, {0}},
      {GL_STENCIL_FAIL, {GL_KEEP}},
      {GL_STENCIL_PASS_DEPTH_FAIL, {GL_KEEP}},
      {GL_STENCIL_PASS_DEPTH_PASS, {GL_KEEP}},
      {GL_STENCIL_BACK_FUNC, {GL_ALWAYS}},
      {GL_STENCIL_BACK_VALUE_MASK, {-1}, Conversion::Mask},
      {GL_STENCIL_BACK_REF, {0}},
      {GL_STENCIL_BACK_FAIL, {GL_KEEP}},
      {GL_STENCIL_BACK_PASS_DEPTH_FAIL, {GL_KEEP}},
      {GL_STENCIL_BACK_PASS_DEPTH_PASS, {GL_KEEP}},
      {GL_DEPTH_FUNC, {GL_LESS}},
      {GL_BLEND_SRC_RGB, {GL_ONE}},
      {GL_BLEND_SRC_ALPHA, {GL_ONE}},
      {GL_BLEND_DST_RGB, {GL_ZERO}},
      {GL_BLEND_DST_ALPHA, {GL_ZERO}},
      {GL_BLEND_EQUATION_RGB, {GL_FUNC_ADD}},
      {GL_BLEND_EQUATION_ALPHA, {GL_FUNC_ADD}},
      {GL_BLEND_COLOR, {0, 0, 0, 0}, Conversion::Normalized},
      {GL_COLOR_WRITEMASK, {1, 1, 1, 1}},
      {GL_DEPTH_WRITEMASK, {1}},
      {GL_STENCIL_WRITEMASK, {-1}, Conversion::Mask},
      {GL_STENCIL_BACK_WRITEMASK, {-1}, Conversion::Mask},
      {GL_COLOR_CLEAR_VALUE, {0, 0, 0, 0}, Conversion::Normalized},
      {GL_DEPTH_CLEAR_VALUE, {1}, Conversion::Normalized},
      {GL_STENCIL_CLEAR_VALUE, {0}},
      {GL_UNPACK_ROW_LENGTH, {0}},
      {GL_UNPACK_SKIP_ROWS, {0}},
      {GL_UNPACK_SKIP_PIXELS, {0}},
      {GL_UNPACK_ALIGNMENT, {4}},
      {GL_UNPACK_IMAGE_HEIGHT, {0}},
      {GL_UNPACK_SKIP_IMAGES, {0}},
      {GL_PACK_ROW_LENGTH, {0}},
      {GL_PACK_SKIP_ROWS, {0}},
      {GL_PACK_SKIP_PIXELS, {0}},
      {GL_PACK_ALIGNMENT, {4}},
      {GL_READ_BUFFER, {GL_BACK}},
      {GL_DRAW_BUFFER0, {GL_BACK}},
      {GL_DRAW_BUFFER1, {GL_NONE}},
      {GL_GENERATE_MIPMAP_HINT, {GL_DONT_CARE}},
      {GL_FRAGMENT_SHADER_DERIVATIVE_HINT, {GL_DONT_CARE}},
      {GL_PATCH_VERTICES, {3}},
      {GL_CONTEXT_FLAGS, {0}},
      {GL_RESET_NOTIFICATION_STRATEGY, {GL_NO_RESET_NOTIFICATION}},
  };
  for (const Initial& row : rows) expect_initial(row);
  // Enables that start off, and the one that starts on.
  for (GLenum cap :
       {GL_CULL_FACE, GL_POLYGON_OFFSET_FILL, GL_SAMPLE_ALPHA_TO_COVERAGE, GL_SAMPLE_COVERAGE, GL_SAMPLE_SHADING,
        GL_SAMPLE_MASK, GL_SCISSOR_TEST, GL_STENCIL_TEST, GL_DEPTH_TEST, GL_BLEND, GL_RASTERIZER_DISCARD,
        GL_PRIMITIVE_RESTART_FIXED_INDEX, GL_DEBUG_OUTPUT, GL_DEBUG_OUTPUT_SYNCHRONOUS}) {
    // A capability can be read in two ways, and both are checked: as a switch here, and as a value
    // on the next line.
    EXPECT_FALSE(glIsEnabled(cap)) << std::hex << cap;
    // The same switch must read 0 as a float and in both integer widths, and false as a boolean.
    expect_initial({cap, {0}});
  }
  EXPECT_TRUE(glIsEnabled(GL_DITHER));
  // With value 1 and plain rounding, this asks for 1 in the numeric types and true in the boolean
  // one.
  expect_initial({GL_DITHER, {1}});
}

// Every binding of a new context is zero.
TEST_F(StateTest, ANewContextBindsNothing) {
  // Zero means no object for most of these, but for the vertex array, the transform feedback and
  // the framebuffers it names the default one. The sampler and texture bindings are those of the
  // active unit, which is unit 0 in a new context.
  for (GLenum pname : {GL_ARRAY_BUFFER_BINDING,
                       GL_ELEMENT_ARRAY_BUFFER_BINDING,
                       GL_VERTEX_ARRAY_BINDING,
                       GL_UNIFORM_BUFFER_BINDING,
                       GL_TRANSFORM_FEEDBACK_BUFFER_BINDING,
                       GL_COPY_READ_BUFFER_BINDING,
                       GL_COPY_WRITE_BUFFER_BINDING,
                       GL_PIXEL_PACK_BUFFER_BINDING,
                       GL_PIXEL_UNPACK_BUFFER_BINDING,
                       GL_SHADER_STORAGE_BUFFER_BINDING,
                       GL_ATOMIC_COUNTER_BUFFER_BINDING,
                       GL_DRAW_INDIRECT_BUFFER_BINDING,
                       GL_DISPATCH_INDIRECT_BUFFER_BINDING,
                       GL_TEXTURE_BUFFER_BINDING,
                       GL_DRAW_FRAMEBUFFER_BINDING,
                       GL_READ_FRAMEBUFFER_BINDING,
                       GL_RENDERBUFFER_BINDING,
                       GL_CURRENT_PROGRAM,
                       GL_PROGRAM_PIPELINE_BINDING,
                       GL_TRANSFORM_FEEDBACK_BINDING,
                       GL_SAMPLER_BINDING,
                       GL_TEXTURE_BINDING_2D,
                       GL_TEXTURE_BINDING_3D,
                       GL_TEXTURE_BINDING_2D_ARRAY,
                       GL_TEXTURE_BINDING_CUBE_MAP,
                       GL_TEXTURE_BINDING_CUBE_MAP_ARRAY,
                       GL_TEXTURE_BINDING_2D_MULTISAMPLE,
                       GL_TEXTURE_BINDING_2D_MULTISAMPLE_ARRAY,
                       GL_TEXTURE_BINDING_BUFFER}) {
    expect_initial({pname, {0}});
  }
  // And so is every indexed binding, with its range.
  const std::array<GLenum, 3> indexed[] = {
      {GL_UNIFORM_BUFFER_BINDING, GL_UNIFORM_BUFFER_START, GL_UNIFORM_BUFFER_SIZE},
      {GL_TRANSFORM_FEEDBACK_BUFFER_BINDING, GL_TRANSFORM_FEEDBACK_BUFFER_START, GL_TRANSFORM_FEEDBACK_BUFFER_SIZE},
      {GL_SHADER_STORAGE_BUFFER_BINDING, GL_SHADER_STORAGE_BUFFER_START, GL_SHADER_STORAGE_BUFFER_SIZE},
      {GL_ATOMIC_COUNTER_BUFFER_BINDING, GL_ATOMIC_COUNTER_BUFFER_START, GL_ATOMIC_COUNTER_BUFFER_SIZE},
  };
  for (const auto& pnames : indexed) {
    for (GLenum pname : pnames) {
      // Starting from -1 makes a query that writes nothing fail, since the expected answer is 0.
      GLint64 value = -1;
      // Point 0 of the target is asked, and the 64-bit query is used because starts and sizes are
      // byte counts that may exceed 32 bits. With no buffer bound, both ends of the range read 0
      // as well.
      glGetInteger64i_v(pname, 0, &value);
      EXPECT_EQ(value, 0) << std::hex << pname;
    }
  }
}

// The implementation's limits, against the least that GLES 3.2 allows.
TEST_F(StateTest, LimitsReachTheRequiredMinimums) {
  // The second number is the smallest answer accepted, and a larger one passes.
  // GL_MAX_ELEMENT_INDEX must reach 2^24 - 1, or 16777215, and GL_MAX_SHADER_STORAGE_BLOCK_SIZE
  // must reach 2^27, or 134217728 bytes.
  const std::pair<GLenum, GLint64> at_least[] = {
      {GL_MAX_ELEMENT_INDEX, (1 << 24) - 1},
      {GL_SUBPIXEL_BITS, 4},
      {GL_MAX_3D_TEXTURE_SIZE, 256},
      {GL_MAX_TEXTURE_SIZE, 2048},
      {GL_MAX_ARRAY_TEXTURE_LAYERS, 256},
      {GL_MAX_TEXTURE_LOD_BIAS, 2},
      {GL_MAX_CUBE_MAP_TEXTURE_SIZE, 2048},
      {GL_MAX_RENDERBUFFER_SIZE, 2048},
      {GL_MAX_DRAW_BUFFERS, 4},
      {GL_MAX_COLOR_ATTACHMENTS, 4},
      {GL_MAX_FRAMEBUFFER_WIDTH, 2048},
      {GL_MAX_FRAMEBUFFER_HEIGHT, 2048},
      {GL_MAX_FRAMEBUFFER_LAYERS, 256},
      {GL_MAX_FRAMEBUFFER_SAMPLES, 4},
      {GL_MAX_VERTEX_ATTRIBS, 16},
      {GL_MAX_VERTEX_ATTRIB_RELATIVE_OFFSET, 2047},
      {GL_MAX_VERTEX_ATTRIB_BINDINGS, 16},
      {GL_MAX_VERTEX_ATTRIB_STRIDE, 2048},
      {GL_MAX_VERTEX_UNIFORM_COMPONENTS, 1024},
      {GL_MAX_VERTEX_UNIFORM_VECTORS, 256},
      {GL_MAX_VERTEX_UNIFORM_BLOCKS, 12},
      {GL_MAX_VERTEX_OUTPUT_COMPONENTS, 64},
      {GL_MAX_VERTEX_TEXTURE_IMAGE_UNITS, 16},
      {GL_MAX_FRAGMENT_UNIFORM_COMPONENTS, 1024},
      {GL_MAX_FRAGMENT_UNIFORM_VECTORS, 256},
      {GL_MAX_FRAGMENT_UNIFORM_BLOCKS, 12},
      {GL_MAX_FRAGMENT_INPUT_COMPONENTS, 64},
      {GL_MAX_TEXTURE_IMAGE_UNITS, 16},
      {GL_MAX_PROGRAM_TEXEL_OFFSET, 7},
      {GL_MAX_UNIFORM_BUFFER_BINDINGS, 72},
      {GL_MAX_UNIFORM_BLOCK_SIZE, 16384},
      {GL_MAX_COMBINED_UNIFORM_BLOCKS, 60},
      {GL_MAX_VARYING_COMPONENTS, 64},
      {GL_MAX_VARYING_VECTORS, 16},
      {GL_MAX_COMBINED_TEXTURE_IMAGE_UNITS, 96},
      {GL_MAX_TRANSFORM_FEEDBACK_INTERLEAVED_COMPONENTS, 64},
      {GL_MAX_TRANSFORM_FEEDBACK_SEPARATE_ATTRIBS, 4},
      {GL_MAX_TRANSFORM_FEEDBACK_SEPARATE_COMPONENTS, 4},
      {GL_MAX_SAMPLES, 4},
      {GL_MAX_SAMPLE_MASK_WORDS, 1},
      {GL_MAX_COLOR_TEXTURE_SAMPLES, 1},
      {GL_MAX_DEPTH_TEXTURE_SAMPLES, 1},
      {GL_MAX_INTEGER_SAMPLES, 1},
      {GL_MAX_SHADER_STORAGE_BUFFER_BINDINGS, 8},
      {GL_MAX_SHADER_STORAGE_BLOCK_SIZE, 1 << 27},
      {GL_MAX_COMBINED_SHADER_STORAGE_BLOCKS, 8},
      {GL_MAX_FRAGMENT_SHADER_STORAGE_BLOCKS, 4},
      {GL_MAX_COMPUTE_SHADER_STORAGE_BLOCKS, 4},
      {GL_MAX_ATOMIC_COUNTER_BUFFER_BINDINGS, 1},
      {GL_MAX_ATOMIC_COUNTER_BUFFER_SIZE, 32},
      {GL_MAX_COMBINED_ATOMIC_COUNTERS, 8},
      {GL_MAX_COMPUTE_ATOMIC_COUNTERS, 8},
      {GL_MAX_IMAGE_UNITS, 4},
      {GL_MAX_COMBINED_IMAGE_UNIFORMS, 4},
      {GL_MAX_COMPUTE_IMAGE_UNIFORMS, 4},
      {GL_MAX_COMPUTE_UNIFORM_BLOCKS, 12},
      {GL_MAX_COMPUTE_TEXTURE_IMAGE_UNITS, 16},
      {GL_MAX_COMPUTE_UNIFORM_COMPONENTS, 1024},
      {GL_MAX_COMPUTE_SHARED_MEMORY_SIZE, 16384},
      {GL_MAX_COMPUTE_WORK_GROUP_INVOCATIONS, 128},
      {GL_MAX_UNIFORM_LOCATIONS, 1024},
      {GL_MAX_GEOMETRY_OUTPUT_VERTICES, 256},
      {GL_MAX_GEOMETRY_TOTAL_OUTPUT_COMPONENTS, 1024},
      {GL_MAX_GEOMETRY_SHADER_INVOCATIONS, 32},
      {GL_MAX_TESS_GEN_LEVEL, 64},
      {GL_MAX_PATCH_VERTICES, 32},
      {GL_MAX_TEXTURE_BUFFER_SIZE, 65536},
      {GL_MAX_DEBUG_MESSAGE_LENGTH, 1},
      {GL_MAX_DEBUG_LOGGED_MESSAGES, 1},
      {GL_MAX_DEBUG_GROUP_STACK_DEPTH, 64},
      {GL_MAX_LABEL_LENGTH, 256},
      {GL_FRAGMENT_INTERPOLATION_OFFSET_BITS, 4},
  };
  for (const auto& [pname, least] : at_least) {
    // The 64-bit query keeps a limit above INT32_MAX from being clamped or cut before it is
    // compared.
    const std::vector<GLint64> value = ask(glGetInteger64v, pname);
    // Guards the access to the first element below: a name that the driver refuses gives an empty
    // vector, and the test ends there.
    ASSERT_FALSE(value.empty()) << std::hex << pname;
    EXPECT_GE(value[0], least) << std::hex << pname;
  }
  // The ones that have an upper bound instead.
  const std::pair<GLenum, GLint64> at_most[] = {
      {GL_MIN_PROGRAM_TEXEL_OFFSET, -8},
      {GL_UNIFORM_BUFFER_OFFSET_ALIGNMENT, 256},
      {GL_SHADER_STORAGE_BUFFER_OFFSET_ALIGNMENT, 256},
      {GL_TEXTURE_BUFFER_OFFSET_ALIGNMENT, 256},
  };
  // Here a smaller number is the better one. An offset alignment of 64 passes and one of 512
  // fails, because a program that aligns its offsets to 256 must work everywhere; the lowest texel
  // offset must reach down to -8 or further.
  for (const auto& [pname, most] : at_most) {
    const std::vector<GLint64> value = ask(glGetInteger64v, pname);
    ASSERT_FALSE(value.empty()) << std::hex << pname;
    EXPECT_LE(value[0], most) << std::hex << pname;
  }
  // The two interpolation limits write one float each, so only the first element counts for them.
  // Neither an untouched 0 nor the value left from the query before meets the bound being tested,
  // so a query that writes nothing fails.
  std::array<GLfloat, 2> range{};
  glGetFloatv(GL_MIN_FRAGMENT_INTERPOLATION_OFFSET, range.data());
  EXPECT_LE(range[0], -0.5f);
  glGetFloatv(GL_MAX_FRAGMENT_INTERPOLATION_OFFSET, range.data());
  EXPECT_GE(range[0], 0.5f);
  // These two do write a pair, the smallest and the largest size. The range has to contain 1, the
  // size that is to be available everywhere.
  for (GLenum pname : {GL_ALIASED_POINT_SIZE_RANGE, GL_ALIASED_LINE_WIDTH_RANGE}) {
    glGetFloatv(pname, range.data());
    EXPECT_LE(range[0], 1) << std::hex << pname;
    EXPECT_GE(range[1], 1) << std::hex << pname;
  }
  std::array<GLint, 3> work_group{};
  // Work group limits are asked axis by axis through the indexed query. The invocation counts of a
  // group are required to reach 128, 128 and 64 along x, y and z, so the third axis has its own
  // bound.
  for (GLuint axis = 0; axis < 3; ++axis) {
    glGetIntegeri_v(GL_MAX_COMPUTE_WORK_GROUP_COUNT, axis, &work_group[axis]);
    EXPECT_GE(work_group[axis], 65535);
    glGetIntegeri_v(GL_MAX_COMPUTE_WORK_GROUP_SIZE, axis, &work_group[axis]);
    EXPECT_GE(work_group[axis], axis == 2 ? 64 : 128);
  }
}

// Limits that GLES derives from one another, and lists whose counts are limits of their own.
TEST_F(StateTest, LimitsAgreeWithOneAnother) {
  // The block size is in bytes and a component takes four, so 16384 bytes are 4096 components. It
  // is widened to 64 bits here so that the product with the number of blocks below cannot overflow
  // 32 bits.
  const int64_t block_components = int64_t{limit(GL_MAX_UNIFORM_BLOCK_SIZE)} / 4;
  // Each row holds the size of a stage's default block, the number of its named blocks, and the
  // combined limit that has to cover both.
  const std::array<GLenum, 3> stages[] = {
      {GL_MAX_VERTEX_UNIFORM_COMPONENTS, GL_MAX_VERTEX_UNIFORM_BLOCKS, GL_MAX_COMBINED_VERTEX_UNIFORM_COMPONENTS},
      {GL_MAX_FRAGMENT_UNIFORM_COMPONENTS, GL_MAX_FRAGMENT_UNIFORM_BLOCKS, GL_MAX_COMBINED_FRAGMENT_UNIFORM_COMPONENTS},
      {GL_MAX_COMPUTE_UNIFORM_COMPONENTS, GL_MAX_COMPUTE_UNIFORM_BLOCKS, GL_MAX_COMBINED_COMPUTE_UNIFORM_COMPONENTS},
      {GL_MAX_GEOMETRY_UNIFORM_COMPONENTS, GL_MAX_GEOMETRY_UNIFORM_BLOCKS, GL_MAX_COMBINED_GEOMETRY_UNIFORM_COMPONENTS},
  };
  for (const auto& [components, blocks, combined] : stages) {
    GLint64 total = 0;
    glGetInteger64v(combined, &total);
    // All the blocks at full size plus the default block must fit. With 12 blocks of 4096
    // components and 1024 in the default block, the combined limit must be at least 12 * 4096 +
    // 1024 = 50176.
    EXPECT_GE(total, limit(blocks) * block_components + limit(components)) << std::hex << combined;
  }
  // The vector limits are the component limits counted in fours, so they must match exactly: 1024
  // components are 256 vectors.
  EXPECT_EQ(limit(GL_MAX_VERTEX_UNIFORM_VECTORS), limit(GL_MAX_VERTEX_UNIFORM_COMPONENTS) / 4);
  EXPECT_EQ(limit(GL_MAX_FRAGMENT_UNIFORM_VECTORS), limit(GL_MAX_FRAGMENT_UNIFORM_COMPONENTS) / 4);
  EXPECT_EQ(limit(GL_MAX_VARYING_VECTORS), limit(GL_MAX_VARYING_COMPONENTS) / 4);
  // This check and the next form a chain: the combined limit must let one stage use all of its
  // blocks, and there must be a binding point for every block of the combined limit.
  EXPECT_GE(limit(GL_MAX_COMBINED_UNIFORM_BLOCKS), limit(GL_MAX_VERTEX_UNIFORM_BLOCKS));
  EXPECT_GE(limit(GL_MAX_UNIFORM_BUFFER_BINDINGS), limit(GL_MAX_COMBINED_UNIFORM_BLOCKS));
  std::array<GLint, 2> viewport{};
  glGetIntegerv(GL_MAX_VIEWPORT_DIMS, viewport.data());
  // The viewport must be able to cover the largest renderbuffer, in width and in height, or part
  // of such a target could not be drawn to with one viewport.
  EXPECT_GE(viewport[0], limit(GL_MAX_RENDERBUFFER_SIZE));
  EXPECT_GE(viewport[1], limit(GL_MAX_RENDERBUFFER_SIZE));
  EXPECT_GE(limit(GL_MAX_TEXTURE_SIZE), limit(GL_MAX_CUBE_MAP_TEXTURE_SIZE));

  // Each list is paired with the limit that gives its length.
  const std::pair<GLenum, GLenum> lists[] = {
      {GL_NUM_COMPRESSED_TEXTURE_FORMATS, GL_COMPRESSED_TEXTURE_FORMATS},
      {GL_NUM_PROGRAM_BINARY_FORMATS, GL_PROGRAM_BINARY_FORMATS},
      {GL_NUM_SHADER_BINARY_FORMATS, GL_SHADER_BINARY_FORMATS},
  };
  for (const auto& [count, list] : lists) {
    // The entries are counted by what the query writes, so the two answers check each other. `ask`
    // takes an empty answer for a refusal, so a list with no entries and no error fails as well.
    const std::vector<GLint> entries = ask(glGetIntegerv, list);
    EXPECT_EQ(GLint(entries.size()), limit(count)) << std::hex << list;
  }
  // The read format that the implementation names is one that glReadPixels takes.
  uint32_t pixel[4] = {};
  // The array has 16 bytes, enough for one pixel of four 32-bit components, so the read fits for
  // any uncompressed format and type that the implementation may name. What is read does not
  // matter here, only that the pair is accepted.
  glReadPixels(0, 0, 1, 1, limit(GL_IMPLEMENTATION_COLOR_READ_FORMAT), limit(GL_IMPLEMENTATION_COLOR_READ_TYPE), pixel);
  EXPECT_EQ(glGetError(), GLenum{GL_NO_ERROR});
}

// The parameters of a new object of each kind, as its own queries report them.
TEST_F(StateTest, NewObjectsHaveTheInitialParameters) {
  struct Parameter {
    GLenum pname;
    GLint value;
  };
  // These parameters exist on textures and on samplers alike with the same initial values, so the
  // loop below asks both objects for each row.
  const Parameter sampling[] = {
      {GL_TEXTURE_MIN_FILTER, GL_NEAREST_MIPMAP_LINEAR},
      {GL_TEXTURE_MAG_FILTER, GL_LINEAR},
      {GL_TEXTURE_WRAP_S, GL_REPEAT},
      {GL_TEXTURE_WRAP_T, GL_REPEAT},
      {GL_TEXTURE_WRAP_R, GL_REPEAT},
      {GL_TEXTURE_MIN_LOD, -1000},
      {GL_TEXTURE_MAX_LOD, 1000},
      {GL_TEXTURE_COMPARE_MODE, GL_NONE},
      {GL_TEXTURE_COMPARE_FUNC, GL_LEQUAL},
      {GL_TEXTURE_SRGB_DECODE_EXT, GL_DECODE_EXT},
  };
  // These belong to the texture alone and are asked only there; a sampler has no levels, swizzle
  // or storage.
  const Parameter texture_only[] = {
      {GL_TEXTURE_BASE_LEVEL, 0},
      {GL_TEXTURE_MAX_LEVEL, 1000},
      {GL_TEXTURE_SWIZZLE_R, GL_RED},
      {GL_TEXTURE_SWIZZLE_G, GL_GREEN},
      {GL_TEXTURE_SWIZZLE_B, GL_BLUE},
      {GL_TEXTURE_SWIZZLE_A, GL_ALPHA},
      {GL_DEPTH_STENCIL_TEXTURE_MODE, GL_DEPTH_COMPONENT},
      {GL_TEXTURE_IMMUTABLE_FORMAT, 0},
      {GL_TEXTURE_IMMUTABLE_LEVELS, 0},
  };
  GLuint texture = 0;
  glGenTextures(1, &texture);
  // The name from glGenTextures becomes a texture at this first bind, which also fixes its target.
  // A sampler needs no such step and can be asked as soon as its name is generated.
  glBindTexture(GL_TEXTURE_2D, texture);
  GLuint sampler = 0;
  glGenSamplers(1, &sampler);
  for (const auto& [pname, value] : sampling) {
    // No expected value in the table is -1, so a query that writes nothing cannot pass.
    GLint integer = -1;
    GLfloat real = -1;
    glGetTexParameteriv(GL_TEXTURE_2D, pname, &integer);
    glGetTexParameterfv(GL_TEXTURE_2D, pname, &real);
    EXPECT_EQ(integer, value) << std::hex << pname;
    EXPECT_EQ(real, GLfloat(value)) << std::hex << pname;
    // The two variables still hold the texture's answers, which are the expected ones. A sampler
    // query that wrote nothing would thus show not here but through its error.
    glGetSamplerParameteriv(sampler, pname, &integer);
    glGetSamplerParameterfv(sampler, pname, &real);
    EXPECT_EQ(integer, value) << std::hex << pname;
    EXPECT_EQ(real, GLfloat(value)) << std::hex << pname;
  }
  for (const auto& [pname, value] : texture_only) {
    GLint integer = -1;
    glGetTexParameteriv(GL_TEXTURE_2D, pname, &integer);
    EXPECT_EQ(integer, value) << std::hex << pname;
  }
  // The border starts as ones so that the zeros read back must have been written by the query. It
  // is set to ones again before the texture is asked, because the sampler's answer has overwritten
  // it.
  std::array<GLfloat, 4> border{1, 1, 1, 1};
  glGetSamplerParameterfv(sampler, GL_TEXTURE_BORDER_COLOR, border.data());
  EXPECT_THAT(border, ElementsAre(0, 0, 0, 0));
  border = {1, 1, 1, 1};
  glGetTexParameterfv(GL_TEXTURE_2D, GL_TEXTURE_BORDER_COLOR, border.data());
  EXPECT_THAT(border, ElementsAre(0, 0, 0, 0));
  // An integer colour set through the plain integer call is a normalized one.
  const std::array<GLint, 4> full{INT32_MAX, 0, INT32_MAX, 0};
  glSamplerParameteriv(sampler, GL_TEXTURE_BORDER_COLOR, full.data());
  glGetSamplerParameterfv(sampler, GL_TEXTURE_BORDER_COLOR, border.data());
  EXPECT_THAT(border, ElementsAre(1, 0, 1, 0));
  glDeleteSamplers(1, &sampler);
  // Deleting the bound texture puts the default texture back on GL_TEXTURE_2D. The level queries
  // below therefore ask the default texture, whose level 0 has been given no image by this test.
  glDeleteTextures(1, &texture);

  // A level that holds no image.
  const Parameter level[] = {
      {GL_TEXTURE_WIDTH, 0},
      {GL_TEXTURE_HEIGHT, 0},
      {GL_TEXTURE_DEPTH, 0},
      {GL_TEXTURE_INTERNAL_FORMAT, GL_RGBA},
      {GL_TEXTURE_RED_SIZE, 0},
      {GL_TEXTURE_RED_TYPE, GL_NONE},
      {GL_TEXTURE_COMPRESSED, GL_FALSE},
      {GL_TEXTURE_SAMPLES, 0},
      {GL_TEXTURE_FIXED_SAMPLE_LOCATIONS, GL_TRUE},
  };
  for (const auto& [pname, value] : level) {
    GLint integer = -1;
    // An empty level still answers, with zero sizes and with GL_RGBA as its format, and it raises
    // no error for being undefined.
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, pname, &integer);
    EXPECT_EQ(integer, value) << std::hex << pname;
  }

  GLuint renderbuffer = 0;
  glGenRenderbuffers(1, &renderbuffer);
  // The first bind turns the generated name into a renderbuffer, which has its initial state but
  // no storage yet.
  glBindRenderbuffer(GL_RENDERBUFFER, renderbuffer);
  const Parameter storage[] = {
      {GL_RENDERBUFFER_WIDTH, 0},   {GL_RENDERBUFFER_HEIGHT, 0},   {GL_RENDERBUFFER_INTERNAL_FORMAT, GL_RGBA4},
      {GL_RENDERBUFFER_SAMPLES, 0}, {GL_RENDERBUFFER_RED_SIZE, 0}, {GL_RENDERBUFFER_DEPTH_SIZE, 0},
  };
  for (const auto& [pname, value] : storage) {
    GLint integer = -1;
    glGetRenderbufferParameteriv(GL_RENDERBUFFER, pname, &integer);
    EXPECT_EQ(integer, value) << std::hex << pname;
  }
  glDeleteRenderbuffers(1, &renderbuffer);

  GLuint buffer = 0;
  glGenBuffers(1, &buffer);
  glBindBuffer(GL_ARRAY_BUFFER, buffer);
  // A buffer that has been bound but given no data: its size is 0, yet its usage already has an
  // initial value, GL_STATIC_DRAW.
  const Parameter buffer_state[] = {
      {GL_BUFFER_SIZE, 0},   {GL_BUFFER_USAGE, GL_STATIC_DRAW}, {GL_BUFFER_ACCESS_FLAGS, 0},
      {GL_BUFFER_MAPPED, 0}, {GL_BUFFER_MAP_OFFSET, 0},         {GL_BUFFER_MAP_LENGTH, 0},
  };
  for (const auto& [pname, value] : buffer_state) {
    GLint integer = -1;
    GLint64 wide = -1;
    glGetBufferParameteriv(GL_ARRAY_BUFFER, pname, &integer);
    // The same state is read in both widths, as size, offset and length may need more than 32 bits
    // in a large buffer.
    glGetBufferParameteri64v(GL_ARRAY_BUFFER, pname, &wide);
    EXPECT_EQ(integer, value) << std::hex << pname;
    EXPECT_EQ(wide, value) << std::hex << pname;
  }
  // Any address that is not null will do as the start value: it shows that the query wrote the
  // null pointer of an unmapped buffer.
  void* pointer = &buffer;
  glGetBufferPointerv(GL_ARRAY_BUFFER, GL_BUFFER_MAP_POINTER, &pointer);
  EXPECT_EQ(pointer, nullptr);
  glDeleteBuffers(1, &buffer);

  // A vertex attribute of the default vertex array.
  const Parameter attribute[] = {
      {GL_VERTEX_ATTRIB_ARRAY_ENABLED, 0},    {GL_VERTEX_ATTRIB_ARRAY_SIZE, 4},
      {GL_VERTEX_ATTRIB_ARRAY_STRIDE, 0},     {GL_VERTEX_ATTRIB_ARRAY_TYPE, GL_FLOAT},
      {GL_VERTEX_ATTRIB_ARRAY_NORMALIZED, 0}, {GL_VERTEX_ATTRIB_ARRAY_INTEGER, 0},
      {GL_VERTEX_ATTRIB_ARRAY_DIVISOR, 0},    {GL_VERTEX_ATTRIB_ARRAY_BUFFER_BINDING, 0},
      {GL_VERTEX_ATTRIB_BINDING, 3},          {GL_VERTEX_ATTRIB_RELATIVE_OFFSET, 0},
  };
  // Attribute 3 is asked throughout. An attribute starts on the binding point of its own index,
  // which is why GL_VERTEX_ATTRIB_BINDING is expected as 3; asking another attribute means
  // changing that row with it.
  for (const auto& [pname, value] : attribute) {
    GLint integer = -1;
    GLfloat real = -1;
    glGetVertexAttribiv(3, pname, &integer);
    glGetVertexAttribfv(3, pname, &real);
    EXPECT_EQ(integer, value) << std::hex << pname;
    EXPECT_EQ(real, GLfloat(value)) << std::hex << pname;
  }
  // A binding's stride is that of four floats until it is given one.
  for (const auto& [pname, value] : {std::pair{GL_VERTEX_BINDING_OFFSET, 0},
                                     {GL_VERTEX_BINDING_STRIDE, 16},
                                     {GL_VERTEX_BINDING_DIVISOR, 0},
                                     {GL_VERTEX_BINDING_BUFFER, 0}}) {
    GLint integer = -1;
    // Point 3 is the one that attribute 3 starts on, so these answers describe the same attribute
    // through the separate binding state. Its stride is 4 * 4 = 16 bytes, whereas the attribute's
    // own stride above reads 0.
    glGetIntegeri_v(pname, 3, &integer);
    EXPECT_EQ(integer, value) << std::hex << pname;
  }
  // The array starts as zeros, so the 1 in the last place is what proves that the query wrote the
  // initial value (0, 0, 0, 1).
  std::array<GLint, 4> current{};
  glGetVertexAttribiv(3, GL_CURRENT_VERTEX_ATTRIB, current.data());
  EXPECT_THAT(current, ElementsAre(0, 0, 0, 1));
  // The same trick as for the buffer's map pointer: the start value is not null, so a null result
  // must come from the query.
  void* attribute_pointer = &buffer;
  glGetVertexAttribPointerv(3, GL_VERTEX_ATTRIB_ARRAY_POINTER, &attribute_pointer);
  EXPECT_EQ(attribute_pointer, nullptr);
}

// What objects report once used: a float parameter asked as an integer is rounded, immutable storage gives its
// levels, and a query, sync, pipeline and framebuffer answer with their own state.
TEST_F(StateTest, UsedObjectsAnswerTheirQueries) {
  const GLuint texture = bind_new_texture(GL_TEXTURE_2D);
  // Three levels of a 4 by 4 image are its full chain: 4, 2 and 1 texels wide. Setting the level
  // of detail limits afterwards is allowed, since immutable storage fixes only the sizes and the
  // format.
  glTexStorage2D(GL_TEXTURE_2D, 3, GL_RGBA8, 4, 4);
  glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MIN_LOD, 1.6f);
  glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MAX_LOD, -2.6f);
  // The integer query rounds to the nearest whole number and does not cut the fraction off: 1.6
  // reads as 2 and -2.6 as -3.
  const std::pair<GLenum, GLint> texture_state[] = {
      {GL_TEXTURE_MIN_LOD, 2},
      {GL_TEXTURE_MAX_LOD, -3},
      {GL_TEXTURE_IMMUTABLE_FORMAT, GL_TRUE},
      {GL_TEXTURE_IMMUTABLE_LEVELS, 3},
  };
  for (const auto& [pname, value] : texture_state) {
    // -100 lies outside the expected values, one of which is negative, so an unwritten answer is
    // noticed.
    GLint integer = -100;
    glGetTexParameteriv(GL_TEXTURE_2D, pname, &integer);
    EXPECT_EQ(integer, value) << std::hex << pname;
  }
  GLint width = -1;
  // Level 2 of an image 4 texels wide is 4 >> 2 = 1 texel wide.
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 2, GL_TEXTURE_WIDTH, &width);
  EXPECT_EQ(width, 1);
  // A level below zero is a bad value for a good target, while the next call has a good level but
  // a bad target: the levels of a cube map are asked face by face, so GL_TEXTURE_CUBE_MAP itself
  // is no accepted name there.
  glGetTexLevelParameteriv(GL_TEXTURE_2D, -1, GL_TEXTURE_WIDTH, &width);
  EXPECT_EQ(glGetError(), GLenum{GL_INVALID_VALUE});
  glGetTexLevelParameteriv(GL_TEXTURE_CUBE_MAP, 0, GL_TEXTURE_WIDTH, &width);
  EXPECT_EQ(glGetError(), GLenum{GL_INVALID_ENUM});
  glDeleteTextures(1, &texture);

  GLuint query = 0;
  glGenQueries(1, &query);
  GLint current = -1;
  // No query is running yet, and 0 is the answer for that.
  glGetQueryiv(GL_ANY_SAMPLES_PASSED, GL_CURRENT_QUERY, &current);
  EXPECT_EQ(current, 0);
  glBeginQuery(GL_ANY_SAMPLES_PASSED, query);
  glGetQueryiv(GL_ANY_SAMPLES_PASSED, GL_CURRENT_QUERY, &current);
  EXPECT_EQ(current, GLint(query));
  // The conservative form is a target of its own in this query, so it reports no running query
  // while the other target has one.
  glGetQueryiv(GL_ANY_SAMPLES_PASSED_CONSERVATIVE, GL_CURRENT_QUERY, &current);
  EXPECT_EQ(current, 0);
  glEndQuery(GL_ANY_SAMPLES_PASSED);
  glDeleteQueries(1, &query);

  GLsync sync = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
  const std::pair<GLenum, GLint> sync_state[] = {
      {GL_OBJECT_TYPE, GL_SYNC_FENCE},
      {GL_SYNC_CONDITION, GL_SYNC_GPU_COMMANDS_COMPLETE},
      {GL_SYNC_FLAGS, 0},
  };
  for (const auto& [pname, value] : sync_state) {
    GLint integer = -1;
    GLsizei length = 0;
    // The 1 is the room in values, not in bytes, and `length` gives the number of values written.
    glGetSynciv(sync, pname, 1, &length, &integer);
    EXPECT_EQ(integer, value) << std::hex << pname;
    EXPECT_EQ(length, 1);
  }
  // Without room nothing is written, and the length says so.
  GLint untouched = -1;
  GLsizei length = -1;
  glGetSynciv(sync, GL_OBJECT_TYPE, 0, &length, &untouched);
  EXPECT_EQ(untouched, -1);
  EXPECT_EQ(length, 0);
  EXPECT_TRUE(glIsSync(sync));
  // No wait is pending on the fence, so it is gone as soon as it is deleted, and the same handle
  // is then no sync object.
  glDeleteSync(sync);
  EXPECT_FALSE(glIsSync(sync));

  GLuint pipeline = 0;
  glGenProgramPipelines(1, &pipeline);
  // Binding makes the generated name a pipeline object. It has no stages, so each program and
  // shader slot asked below reads 0, as do its status and the length of its log.
  glBindProgramPipeline(pipeline);
  for (GLenum pname : {GL_ACTIVE_PROGRAM, GL_VALIDATE_STATUS, GL_VERTEX_SHADER, GL_FRAGMENT_SHADER, GL_COMPUTE_SHADER,
                       GL_INFO_LOG_LENGTH}) {
    GLint integer = -1;
    glGetProgramPipelineiv(pipeline, pname, &integer);
    EXPECT_EQ(integer, 0) << std::hex << pname;
  }
  // Unbinding comes first so that the pipeline is no longer in use when it is deleted.
  glBindProgramPipeline(0);
  glDeleteProgramPipelines(1, &pipeline);

  GLint parameter = -1;
  // The default framebuffer is bound here. The default sizes belong to framebuffer objects that
  // have no attachments, so the query is refused as an operation and not for its names.
  glGetFramebufferParameteriv(GL_FRAMEBUFFER, GL_FRAMEBUFFER_DEFAULT_WIDTH, &parameter);
  EXPECT_EQ(glGetError(), GLenum{GL_INVALID_OPERATION});
  GLuint framebuffer = 0;
  glGenFramebuffers(1, &framebuffer);
  glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
  for (GLenum pname : {GL_FRAMEBUFFER_DEFAULT_WIDTH, GL_FRAMEBUFFER_DEFAULT_HEIGHT, GL_FRAMEBUFFER_DEFAULT_LAYERS,
                       GL_FRAMEBUFFER_DEFAULT_SAMPLES, GL_FRAMEBUFFER_DEFAULT_FIXED_SAMPLE_LOCATIONS}) {
    // `parameter` is still -1 from the refused query at the first turn. Later turns start from the
    // 0 of the turn before, so for them a refusal would show only in the error.
    glGetFramebufferParameteriv(GL_FRAMEBUFFER, pname, &parameter);
    EXPECT_EQ(parameter, 0) << std::hex << pname;
  }
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glDeleteFramebuffers(1, &framebuffer);

  std::array<GLfloat, 2> position{};
  // Samples are numbered from 0, so the sample count itself is the first index that does not
  // exist. This holds for a framebuffer without multisampling too, where the count is 0 and index
  // 0 is refused.
  glGetMultisamplefv(GL_SAMPLE_POSITION, limit(GL_SAMPLES), position.data());
  EXPECT_EQ(glGetError(), GLenum{GL_INVALID_VALUE});
}

// A binding call sets the generic binding and the indexed one with its range; a map and a running capture show
// in their queries.
TEST_F(StateTest, BindingsAndMapsReportTheirRanges) {
  // 64 floats are 256 bytes, which holds both the range from 16 to 48 bound below and the mapped
  // part from 8 to 32. The buffer stays on GL_ARRAY_BUFFER, and the map calls rely on that.
  const GLuint buffer = make_buffer(GL_ARRAY_BUFFER, std::vector<float>(64));
  // One call sets two bindings: the generic one of the target, which the next line reads, and
  // point 1 with its offset and size, which the loop reads.
  glBindBufferRange(GL_TRANSFORM_FEEDBACK_BUFFER, 1, buffer, 16, 32);
  EXPECT_THAT(ask(glGetIntegerv, GL_TRANSFORM_FEEDBACK_BUFFER_BINDING), ElementsAre(GLint(buffer)));
  const std::pair<GLenum, GLint64> indexed[] = {
      {GL_TRANSFORM_FEEDBACK_BUFFER_BINDING, buffer},
      {GL_TRANSFORM_FEEDBACK_BUFFER_START, 16},
      {GL_TRANSFORM_FEEDBACK_BUFFER_SIZE, 32},
  };
  for (const auto& [pname, value] : indexed) {
    GLint64 wide = -1;
    GLint integer = -1;
    glGetInteger64i_v(pname, 1, &wide);
    glGetIntegeri_v(pname, 1, &integer);
    EXPECT_EQ(wide, value) << std::hex << pname;
    EXPECT_EQ(integer, value) << std::hex << pname;
  }
  GLboolean bound = GL_FALSE;
  // A start of 16 is not zero and reads as true at point 1. Point 0 was left alone, so its start
  // of 0 reads as false.
  glGetBooleani_v(GL_TRANSFORM_FEEDBACK_BUFFER_START, 1, &bound);
  EXPECT_TRUE(bound);
  glGetBooleani_v(GL_TRANSFORM_FEEDBACK_BUFFER_START, 0, &bound);
  EXPECT_FALSE(bound);
  glGetBooleani_v(GL_MAX_COMPUTE_WORK_GROUP_COUNT, 2, &bound);
  EXPECT_TRUE(bound);
  // Binding the whole buffer replaces the range at point 1. Its size then reads 0, meaning that no
  // range was given, and not the 256 bytes of the buffer.
  glBindBufferBase(GL_TRANSFORM_FEEDBACK_BUFFER, 1, buffer);
  GLint64 size = -1;
  glGetInteger64i_v(GL_TRANSFORM_FEEDBACK_BUFFER_SIZE, 1, &size);
  EXPECT_EQ(size, 0);

  // GL_ARRAY_BUFFER still holds the buffer from the start of the test. The offset, the length and
  // the two access bits are given back by the queries below exactly as they are passed here.
  void* mapped = glMapBufferRange(GL_ARRAY_BUFFER, 8, 24, GL_MAP_WRITE_BIT | GL_MAP_FLUSH_EXPLICIT_BIT);
  // Ends the test if the map fails, as the mapping state below would then have nothing to
  // describe.
  ASSERT_NE(mapped, nullptr);
  const std::pair<GLenum, GLint64> mapping[] = {
      {GL_BUFFER_MAPPED, GL_TRUE}, {GL_BUFFER_MAP_OFFSET, 8},
      {GL_BUFFER_MAP_LENGTH, 24},  {GL_BUFFER_ACCESS_FLAGS, GL_MAP_WRITE_BIT | GL_MAP_FLUSH_EXPLICIT_BIT},
      {GL_BUFFER_SIZE, 256},
  };
  for (const auto& [pname, value] : mapping) {
    GLint64 wide = -1;
    glGetBufferParameteri64v(GL_ARRAY_BUFFER, pname, &wide);
    EXPECT_EQ(wide, value) << std::hex << pname;
  }
  void* pointer = nullptr;
  glGetBufferPointerv(GL_ARRAY_BUFFER, GL_BUFFER_MAP_POINTER, &pointer);
  // The map pointer is the address of the mapped part and so equals the result of
  // glMapBufferRange; the offset of 8 is already in it.
  EXPECT_EQ(pointer, mapped);
  EXPECT_TRUE(glUnmapBuffer(GL_ARRAY_BUFFER));

  // A capture needs a current program that was linked with the outputs to record, here the single
  // float `value`.
  use_program(
      {{GL_VERTEX_SHADER, "out float value; void main() { value = 1.0; }"}, {GL_FRAGMENT_SHADER, "void main() {}"}},
      {"value"});
  // Interleaved outputs and a first separate one are both written to point 0, so the buffer has to
  // be there before the capture begins; the earlier binding on point 1 does not serve.
  glBindBufferBase(GL_TRANSFORM_FEEDBACK_BUFFER, 0, buffer);
  glBeginTransformFeedback(GL_POINTS);
  EXPECT_THAT(ask(glGetIntegerv, GL_TRANSFORM_FEEDBACK_ACTIVE), ElementsAre(1));
  EXPECT_THAT(ask(glGetIntegerv, GL_TRANSFORM_FEEDBACK_PAUSED), ElementsAre(0));
  // Pausing leaves the capture active; it sets the second flag only.
  glPauseTransformFeedback();
  EXPECT_THAT(ask(glGetIntegerv, GL_TRANSFORM_FEEDBACK_PAUSED), ElementsAre(1));
  // A paused capture can be ended without resuming it, and that clears both flags.
  glEndTransformFeedback();
  EXPECT_THAT(ask(glGetIntegerv, GL_TRANSFORM_FEEDBACK_ACTIVE), ElementsAre(0));
  EXPECT_THAT(ask(glGetIntegerv, GL_TRANSFORM_FEEDBACK_PAUSED), ElementsAre(0));
}

// The binding state that a new framebuffer object, a texture unit and an image unit start with.
TEST_F(StateTest, FramebufferObjectsAndUnitsStartAsTheTablesSay) {
  GLuint framebuffer = 0;
  glGenFramebuffers(1, &framebuffer);
  glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
  // Binding to GL_FRAMEBUFFER sets the draw and the read binding together, so the read binding has
  // the new name too.
  EXPECT_THAT(ask(glGetIntegerv, GL_READ_FRAMEBUFFER_BINDING), ElementsAre(GLint(framebuffer)));
  // A framebuffer object starts by reading from and drawing to its first colour attachment, where
  // the default framebuffer has GL_BACK.
  EXPECT_THAT(ask(glGetIntegerv, GL_READ_BUFFER), ElementsAre(GL_COLOR_ATTACHMENT0));
  EXPECT_THAT(ask(glGetIntegerv, GL_DRAW_BUFFER0), ElementsAre(GL_COLOR_ATTACHMENT0));
  EXPECT_THAT(ask(glGetIntegerv, GL_DRAW_BUFFER1), ElementsAre(GL_NONE));
  // In a framebuffer object, entry i of the list may only be GL_NONE or colour attachment i.
  // Attachment 1 therefore stands in the second place, and GL_NONE fills the first.
  const GLenum buffers[] = {GL_NONE, GL_COLOR_ATTACHMENT1};
  glDrawBuffers(2, buffers);
  EXPECT_THAT(ask(glGetIntegerv, GL_DRAW_BUFFER0), ElementsAre(GL_NONE));
  EXPECT_THAT(ask(glGetIntegerv, GL_DRAW_BUFFER1), ElementsAre(GL_COLOR_ATTACHMENT1));
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glDeleteFramebuffers(1, &framebuffer);

  // Texture bindings belong to the active unit. The texture is bound on unit 1, so the query has
  // to show it while unit 1 is active and show 0 once unit 0 is active again.
  glActiveTexture(GL_TEXTURE1);
  const GLuint texture = bind_new_texture(GL_TEXTURE_2D);
  EXPECT_THAT(ask(glGetIntegerv, GL_TEXTURE_BINDING_2D), ElementsAre(GLint(texture)));
  glActiveTexture(GL_TEXTURE0);
  EXPECT_THAT(ask(glGetIntegerv, GL_TEXTURE_BINDING_2D), ElementsAre(0));
  glDeleteTextures(1, &texture);

  // The initial format of an image unit is GL_R32UI, although no texture is bound to it.
  const std::pair<GLenum, GLint> image_unit[] = {
      {GL_IMAGE_BINDING_NAME, 0},
      {GL_IMAGE_BINDING_LEVEL, 0},
      {GL_IMAGE_BINDING_LAYERED, GL_FALSE},
      {GL_IMAGE_BINDING_LAYER, 0},
      {GL_IMAGE_BINDING_ACCESS, GL_READ_ONLY},
      {GL_IMAGE_BINDING_FORMAT, GL_R32UI},
  };
  for (const auto& [pname, value] : image_unit) {
    GLint integer = -1;
    glGetIntegeri_v(pname, 1, &integer);
    EXPECT_EQ(integer, value) << std::hex << pname;
    // Units are numbered from 0, so the limit itself is one past the last. This is asked for every
    // name, as each has to check the index by itself.
    glGetIntegeri_v(pname, limit(GL_MAX_IMAGE_UNITS), &integer);
    EXPECT_EQ(glGetError(), GLenum{GL_INVALID_VALUE}) << std::hex << pname;
  }
  GLint stride = 0;
  // Vertex binding points follow the same rule: the limit is the first index refused.
  glGetIntegeri_v(GL_VERTEX_BINDING_STRIDE, limit(GL_MAX_VERTEX_ATTRIB_BINDINGS), &stride);
  EXPECT_EQ(glGetError(), GLenum{GL_INVALID_VALUE});
}

// The bit counts and read format follow the bound framebuffer.
TEST_F(StateTest, BitCountsFollowTheBoundFramebuffer) {
  // With no framebuffer object bound these describe the test's own surface, which has 8 bits for
  // each colour channel and for stencil.
  for (GLenum pname : {GL_RED_BITS, GL_GREEN_BITS, GL_BLUE_BITS, GL_ALPHA_BITS, GL_STENCIL_BITS})
    EXPECT_THAT(ask(glGetIntegerv, pname), ElementsAre(8)) << std::hex << pname;
  EXPECT_THAT(ask(glGetIntegerv, GL_DEPTH_BITS), ElementsAre(testing::Ge(16)));
  EXPECT_THAT(ask(glGetIntegerv, GL_SAMPLE_BUFFERS), ElementsAre(0));
  GLuint framebuffer = 0, renderbuffer = 0;
  glGenFramebuffers(1, &framebuffer);
  glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
  glGenRenderbuffers(1, &renderbuffer);
  glBindRenderbuffer(GL_RENDERBUFFER, renderbuffer);
  // A renderbuffer with a red channel alone: as the only attachment it leaves the other channels,
  // depth and stencil at 0 bits.
  glRenderbufferStorage(GL_RENDERBUFFER, GL_R8, 4, 4);
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, renderbuffer);
  EXPECT_THAT(ask(glGetIntegerv, GL_RED_BITS), ElementsAre(8));
  for (GLenum pname : {GL_GREEN_BITS, GL_ALPHA_BITS, GL_DEPTH_BITS, GL_STENCIL_BITS})
    EXPECT_THAT(ask(glGetIntegerv, pname), ElementsAre(0)) << std::hex << pname;
  // Reading red data back in its own format or widened to four channels are both acceptable
  // choices for the implementation.
  EXPECT_THAT(ask(glGetIntegerv, GL_IMPLEMENTATION_COLOR_READ_FORMAT), ElementsAre(testing::AnyOf(GL_RED, GL_RGBA)));
  // The storage is replaced while the renderbuffer stays attached. The bit count has to follow
  // without a new attach call, so it must come from the present storage and not from a copy made
  // when it was attached.
  glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA4, 4, 4);
  EXPECT_THAT(ask(glGetIntegerv, GL_RED_BITS), ElementsAre(4));
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glDeleteFramebuffers(1, &framebuffer);
  glDeleteRenderbuffers(1, &renderbuffer);
}

// An image of no pixels is still defined: its level reports the format and the sizes that it was given.
TEST_F(StateTest, AnEmptyImageReportsItsFormatAndSizes) {
  struct Case {
    GLenum target;
    // For the 2D case `depth` is not passed to any call; it is the value expected from the query,
    // where a 2D image counts as one deep.
    GLsizei width, height, depth;
  };
  const Case cases[] = {
      {GL_TEXTURE_2D, 0, 0, 1},
      {GL_TEXTURE_2D_ARRAY, 16, 8, 0},
      {GL_TEXTURE_3D, 16, 8, 0},
  };
  for (const auto& [target, width, height, depth] : cases) {
    const GLuint texture = bind_new_texture(target);
    if (target == GL_TEXTURE_2D) {
      glTexImage2D(target, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    } else {
      glTexImage3D(target, 0, GL_RGBA8, width, height, depth, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    }
    // A size of zero is legal, and so is a null pointer for the pixels; neither may raise an
    // error.
    EXPECT_EQ(glGetError(), GLenum{GL_NO_ERROR});
    const std::pair<GLenum, GLint> level[] = {
        {GL_TEXTURE_WIDTH, width}, {GL_TEXTURE_HEIGHT, height},
        {GL_TEXTURE_DEPTH, depth}, {GL_TEXTURE_INTERNAL_FORMAT, GL_RGBA8},
        {GL_TEXTURE_RED_SIZE, 8},
    };
    // The sizes that are not zero must be kept as well: an array image of 16 by 8 with 0 layers
    // reports 16, 8 and 0, not three zeros. The format and the red size are reported as for an
    // image with pixels.
    for (const auto& [pname, value] : level) {
      GLint integer = -1;
      glGetTexLevelParameteriv(target, 0, pname, &integer);
      EXPECT_EQ(integer, value) << std::hex << target << " " << pname;
    }
    glDeleteTextures(1, &texture);
  }
}

// A buffer texture reports its buffer and range through its level, and a multisampled one its samples.
TEST_F(StateTest, BufferAndMultisampledTexturesReportTheirLevels) {
  // 256 words are 1024 bytes. The range bound below ends at alignment + 64, which is at most 320
  // when the alignment is within the 256 that GLES allows.
  const GLuint buffer = make_buffer(GL_TEXTURE_BUFFER, std::vector<uint32_t>(256));
  const GLuint texture = bind_new_texture(GL_TEXTURE_BUFFER);
  // An offset must be a multiple of the alignment, so the alignment itself is the smallest offset
  // other than zero that is accepted everywhere. It lets the test tell the offset from its initial
  // 0.
  const GLint alignment = limit(GL_TEXTURE_BUFFER_OFFSET_ALIGNMENT);
  glTexBufferRange(GL_TEXTURE_BUFFER, GL_RGBA8, buffer, alignment, 64);
  // The width counts texels and not bytes: 64 bytes of GL_RGBA8, at 4 bytes each, make 16 texels.
  const std::pair<GLenum, GLint> level[] = {
      {GL_TEXTURE_BUFFER_DATA_STORE_BINDING, GLint(buffer)},
      {GL_TEXTURE_BUFFER_OFFSET, alignment},
      {GL_TEXTURE_BUFFER_SIZE, 64},
      {GL_TEXTURE_INTERNAL_FORMAT, GL_RGBA8},
      {GL_TEXTURE_WIDTH, 16},
  };
  for (const auto& [pname, value] : level) {
    GLint integer = -1;
    glGetTexLevelParameteriv(GL_TEXTURE_BUFFER, 0, pname, &integer);
    EXPECT_EQ(integer, value) << std::hex << pname;
  }
  // This asks for the buffer bound to the target itself, which `make_buffer` left there, and not
  // for the one attached to the texture. Here both are the same buffer.
  EXPECT_THAT(ask(glGetIntegerv, GL_TEXTURE_BUFFER_BINDING), ElementsAre(GLint(buffer)));
  glDeleteTextures(1, &texture);

  const GLuint multisampled = bind_new_texture(GL_TEXTURE_2D_MULTISAMPLE);
  // Fixed sample locations are switched off because a level with no image reports them as GL_TRUE;
  // GL_FALSE can then only come from this call.
  glTexStorage2DMultisample(GL_TEXTURE_2D_MULTISAMPLE, 4, GL_RGBA8, 4, 4, GL_FALSE);
  GLint samples = -1, fixed = -1;
  glGetTexLevelParameteriv(GL_TEXTURE_2D_MULTISAMPLE, 0, GL_TEXTURE_SAMPLES, &samples);
  glGetTexLevelParameteriv(GL_TEXTURE_2D_MULTISAMPLE, 0, GL_TEXTURE_FIXED_SAMPLE_LOCATIONS, &fixed);
  EXPECT_EQ(samples, 4);
  EXPECT_EQ(fixed, GL_FALSE);
  GLint immutable = -1;
  // Storage made by a glTexStorage call cannot be respecified, and that holds for the multisampled
  // form too.
  glGetTexParameteriv(GL_TEXTURE_2D_MULTISAMPLE, GL_TEXTURE_IMMUTABLE_FORMAT, &immutable);
  EXPECT_EQ(immutable, GL_TRUE);
  glDeleteTextures(1, &multisampled);
}

// The per-draw-buffer and per-sample state, through the indexed queries.
TEST_F(StateTest, IndexedStateStartsAsItsUnindexedForm) {
  GLint buffers = 0;
  glGetIntegerv(GL_MAX_DRAW_BUFFERS, &buffers);
  // Goes through all the draw buffers that the implementation has, whether or not the framebuffer
  // has anything attached for them: this state belongs to the context.
  for (GLint index = 0; index < buffers; ++index) {
    EXPECT_FALSE(glIsEnabledi(GL_BLEND, index));
    std::array<GLboolean, 4> mask{};
    glGetBooleani_v(GL_COLOR_WRITEMASK, index, mask.data());
    EXPECT_THAT(mask, ElementsAre(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE));
    std::array<GLint, 4> integer_mask{};
    glGetIntegeri_v(GL_COLOR_WRITEMASK, index, integer_mask.data());
    EXPECT_THAT(integer_mask, ElementsAre(1, 1, 1, 1));
    // The same initial values as the plain queries give, now expected for each draw buffer and in
    // three types.
    for (const auto& [pname, value] : {std::pair{GL_BLEND_SRC_RGB, GL_ONE},
                                       {GL_BLEND_SRC_ALPHA, GL_ONE},
                                       {GL_BLEND_DST_RGB, GL_ZERO},
                                       {GL_BLEND_DST_ALPHA, GL_ZERO},
                                       {GL_BLEND_EQUATION_RGB, GL_FUNC_ADD},
                                       {GL_BLEND_EQUATION_ALPHA, GL_FUNC_ADD}}) {
      GLint integer = -1;
      GLint64 wide = -1;
      GLboolean boolean = GL_FALSE;
      glGetIntegeri_v(pname, index, &integer);
      glGetInteger64i_v(pname, index, &wide);
      glGetBooleani_v(pname, index, &boolean);
      EXPECT_EQ(integer, value) << std::hex << pname;
      EXPECT_EQ(wide, value) << std::hex << pname;
      // GL_ZERO is the number 0 and reads as false, whereas GL_ONE and GL_FUNC_ADD are not zero
      // and read as true.
      EXPECT_EQ(boolean, value != GL_ZERO) << std::hex << pname;
    }
  }
  // A sample mask is a word of bits: the integer queries give its pattern as a signed 32-bit integer, which the 64-bit
  // query widens with its sign, so that all ones read -1 in both.
  for (GLuint word : {0x80000001u, 0x7FFFFFFFu, 0u, ~GLuint{0}}) {
    // 0x80000001 has the sign bit set and so must read as -2147483647 in both widths, not as
    // 2147483649 in the wide one. The all-ones word comes last, which leaves the mask as a new
    // context has it.
    glSampleMaski(0, word);
    GLint narrow = 0;
    GLint64 wide = 0;
    GLboolean boolean = GL_FALSE;
    glGetIntegeri_v(GL_SAMPLE_MASK_VALUE, 0, &narrow);
    glGetInteger64i_v(GL_SAMPLE_MASK_VALUE, 0, &wide);
    glGetBooleani_v(GL_SAMPLE_MASK_VALUE, 0, &boolean);
    EXPECT_EQ(narrow, GLint(word)) << std::hex << word;
    EXPECT_EQ(wide, GLint64{GLint(word)}) << std::hex << word;
    EXPECT_EQ(boolean, word != 0) << std::hex << word;
  }
  GLint mask = 0;
  // Draw buffers are numbered from 0, so their number is the first index refused, by the value
  // query and by the switch query alike.
  glGetIntegeri_v(GL_BLEND_SRC_RGB, buffers, &mask);
  EXPECT_EQ(glGetError(), GLenum{GL_INVALID_VALUE});
  glIsEnabledi(GL_BLEND, buffers);
  EXPECT_EQ(glGetError(), GLenum{GL_INVALID_VALUE});
  // The index is fine here, but the depth test is one switch for the whole context and has no
  // indexed form, so it is the name that is refused.
  glIsEnabledi(GL_DEPTH_TEST, 0);
  EXPECT_EQ(glGetError(), GLenum{GL_INVALID_ENUM});
}

// What the default framebuffer and a new program and shader say of themselves.
TEST_F(StateTest, DefaultFramebufferAndNewProgramsAnswerTheirQueries) {
  const std::pair<GLenum, GLint> back[] = {
      {GL_FRAMEBUFFER_ATTACHMENT_OBJECT_TYPE, GL_FRAMEBUFFER_DEFAULT},
      {GL_FRAMEBUFFER_ATTACHMENT_RED_SIZE, 8},
      {GL_FRAMEBUFFER_ATTACHMENT_ALPHA_SIZE, 8},
      {GL_FRAMEBUFFER_ATTACHMENT_COMPONENT_TYPE, GL_UNSIGNED_NORMALIZED},
      {GL_FRAMEBUFFER_ATTACHMENT_COLOR_ENCODING, GL_LINEAR},
  };
  // The colour buffer of the default framebuffer is asked as GL_BACK and its depth buffer as
  // GL_DEPTH; the attachment names of framebuffer objects do not apply to it.
  for (const auto& [pname, value] : back) {
    GLint integer = -1;
    glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, GL_BACK, pname, &integer);
    EXPECT_EQ(integer, value) << std::hex << pname;
  }
  GLint depth_bits = 0;
  glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, GL_DEPTH, GL_FRAMEBUFFER_ATTACHMENT_DEPTH_SIZE, &depth_bits);
  EXPECT_GT(depth_bits, 0);
  GLint name = -1;
  // The default framebuffer has no object behind its buffers, so there is no object name to ask
  // for. The next call fails for the opposite reason: the parameter is fine, but
  // GL_COLOR_ATTACHMENT0 is not a buffer of the default framebuffer.
  glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, GL_BACK, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME, &name);
  EXPECT_EQ(glGetError(), GLenum{GL_INVALID_ENUM});
  glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_TYPE,
                                        &name);
  EXPECT_EQ(glGetError(), GLenum{GL_INVALID_ENUM});

  const GLuint program = glCreateProgram();
  // A program to which nothing has been attached. Its log length is 0 and not 1, as a log that
  // does not exist has no terminator to count.
  const std::pair<GLenum, GLint> program_state[] = {
      {GL_DELETE_STATUS, 0},
      {GL_LINK_STATUS, 0},
      {GL_VALIDATE_STATUS, 0},
      {GL_INFO_LOG_LENGTH, 0},
      {GL_ATTACHED_SHADERS, 0},
      {GL_ACTIVE_ATTRIBUTES, 0},
      {GL_ACTIVE_UNIFORMS, 0},
      {GL_ACTIVE_UNIFORM_BLOCKS, 0},
      {GL_TRANSFORM_FEEDBACK_VARYINGS, 0},
      {GL_PROGRAM_SEPARABLE, 0},
      {GL_PROGRAM_BINARY_RETRIEVABLE_HINT, 0},
      {GL_TRANSFORM_FEEDBACK_BUFFER_MODE, GL_INTERLEAVED_ATTRIBS},
  };
  for (const auto& [pname, value] : program_state) {
    GLint integer = -1;
    glGetProgramiv(program, pname, &integer);
    EXPECT_EQ(integer, value) << std::hex << pname;
  }
  glDeleteProgram(program);
  const GLuint shader = glCreateShader(GL_FRAGMENT_SHADER);
  // A shader that has been given no source: its source length is 0, again without a terminator,
  // and its compile status is false because nothing has been compiled yet.
  const std::pair<GLenum, GLint> shader_state[] = {
      {GL_SHADER_TYPE, GL_FRAGMENT_SHADER}, {GL_DELETE_STATUS, 0}, {GL_COMPILE_STATUS, 0}, {GL_INFO_LOG_LENGTH, 0},
      {GL_SHADER_SOURCE_LENGTH, 0},
  };
  for (const auto& [pname, value] : shader_state) {
    GLint integer = -1;
    glGetShaderiv(shader, pname, &integer);
    EXPECT_EQ(integer, value) << std::hex << pname;
  }
  glDeleteShader(shader);
}

// The calls that make, ask and delete the names of one kind of object, and the binding that makes a name an object.
struct ObjectKind {
  // Shown in the failure messages; it has no other use.
  const char* what;
  void (*generate)(GLsizei, GLuint*);
  GLboolean (*is)(GLuint);
  void (*remove)(GLsizei, const GLuint*);
  // Takes the name alone, so the calls that also need a target or a unit are wrapped to fix it.
  void (*bind)(GLuint);
  // The query that shows what `bind` has bound. It must match the target that `bind` uses, and the
  // test also recognises the sampler by it.
  GLenum binding;
};

// The lambdas capture nothing and so convert to the plain function pointers of the struct. The
// framebuffer entry binds for drawing and reading but is asked through the draw binding. The
// sampler entry binds on unit 0, which is the active unit that GL_SAMPLER_BINDING reports on.
const ObjectKind kObjectKinds[] = {
    {"buffer", glGenBuffers, glIsBuffer, glDeleteBuffers, [](GLuint name) { glBindBuffer(GL_ARRAY_BUFFER, name); },
     GL_ARRAY_BUFFER_BINDING},
    {"texture", glGenTextures, glIsTexture, glDeleteTextures, [](GLuint name) { glBindTexture(GL_TEXTURE_2D, name); },
     GL_TEXTURE_BINDING_2D},
    {"framebuffer", glGenFramebuffers, glIsFramebuffer, glDeleteFramebuffers,
     [](GLuint name) { glBindFramebuffer(GL_FRAMEBUFFER, name); }, GL_DRAW_FRAMEBUFFER_BINDING},
    {"renderbuffer", glGenRenderbuffers, glIsRenderbuffer, glDeleteRenderbuffers,
     [](GLuint name) { glBindRenderbuffer(GL_RENDERBUFFER, name); }, GL_RENDERBUFFER_BINDING},
    {"vertex array", glGenVertexArrays, glIsVertexArray, glDeleteVertexArrays, glBindVertexArray,
     GL_VERTEX_ARRAY_BINDING},
    {"transform feedback", glGenTransformFeedbacks, glIsTransformFeedback, glDeleteTransformFeedbacks,
     [](GLuint name) { glBindTransformFeedback(GL_TRANSFORM_FEEDBACK, name); }, GL_TRANSFORM_FEEDBACK_BINDING},
    {"program pipeline", glGenProgramPipelines, glIsProgramPipeline, glDeleteProgramPipelines, glBindProgramPipeline,
     GL_PROGRAM_PIPELINE_BINDING},
    {"sampler", glGenSamplers, glIsSampler, glDeleteSamplers, [](GLuint name) { glBindSampler(0, name); },
     GL_SAMPLER_BINDING},
};

// A generated name is an object once it is bound (a sampler at once); deleting a bound object unbinds it; deleting
// zero or a name that is no object is silent, and a deleted name is no object.
TEST_F(StateTest, NamesBecomeObjectsWhenBoundAndDeletingUnbindsThem) {
  for (const ObjectKind& kind : kObjectKinds) {
    SCOPED_TRACE(kind.what);
    GLuint name = 0;
    kind.generate(1, &name);
    // Ends the test if no name was given, because the checks below treat 0 as the name that is not
    // an object.
    ASSERT_NE(name, 0u);
    const bool is_sampler = kind.binding == GL_SAMPLER_BINDING;
    // For the other kinds generating only reserves the name, so it is not an object before it is
    // bound.
    EXPECT_EQ(kind.is(name), is_sampler);
    EXPECT_FALSE(kind.is(0));
    kind.bind(name);
    EXPECT_TRUE(kind.is(name));
    EXPECT_THAT(ask(glGetIntegerv, kind.binding), ElementsAre(GLint(name)));
    // In one call: zero, a name that does not exist, the bound object, and the same name once
    // more, which is no object by the time it is reached. Neither the odd entries nor the repeat
    // may stop the one real deletion.
    const GLuint deleted[] = {0, kNoSuchObject, name, name};
    kind.remove(std::size(deleted), deleted);
    EXPECT_FALSE(kind.is(name));
    // The query shows that the object was unbound. The check inside `ask` also shows that the
    // four-name deletion raised no error.
    EXPECT_THAT(ask(glGetIntegerv, kind.binding), ElementsAre(0));
    // Deletes the zero alone, the first entry of the list.
    kind.remove(1, deleted);
    // With a count of zero the pointer is not used, so null is allowed. The error read next covers
    // this call and the one before it, since an error stays until it is read.
    kind.generate(0, nullptr);
    EXPECT_EQ(glGetError(), GLenum{GL_NO_ERROR});
    // A negative count is refused before any name is written or deleted.
    kind.generate(-1, &name);
    EXPECT_EQ(glGetError(), GLenum{GL_INVALID_VALUE});
    kind.remove(-1, &name);
    EXPECT_EQ(glGetError(), GLenum{GL_INVALID_VALUE});
  }
  GLuint query = 0;
  glGenQueries(1, &query);
  // A query name has no bind call; it becomes an object when it is first begun, which is why
  // queries are not in the table.
  EXPECT_FALSE(glIsQuery(query));
  glBeginQuery(GL_ANY_SAMPLES_PASSED, query);
  glEndQuery(GL_ANY_SAMPLES_PASSED);
  EXPECT_TRUE(glIsQuery(query));
  glDeleteQueries(1, &query);
  EXPECT_FALSE(glIsQuery(query));
}

// A buffer deleted while the current vertex array and indexed points use it leaves them all; another vertex array
// keeps its binding. A texture deleted while the bound framebuffer shows it leaves that framebuffer.
TEST_F(StateTest, DeletingAnObjectDetachesItFromWhatIsBound) {
  GLuint arrays[2];
  glGenVertexArrays(2, arrays);
  GLuint buffer = 0;
  glGenBuffers(1, &buffer);
  // The attribute call in the loop takes its buffer from this binding, so it has to be made before
  // the loop. It belongs to the context and stays in place as the vertex arrays change.
  glBindBuffer(GL_ARRAY_BUFFER, buffer);
  glBufferData(GL_ARRAY_BUFFER, 64, nullptr, GL_STATIC_DRAW);
  // Both vertex arrays get the same two uses of the buffer, as an attribute's source and as the
  // element array, which are part of the vertex array itself. The second one is still bound after
  // the loop, so it is the current one when the buffer is deleted.
  for (GLuint array : arrays) {
    glBindVertexArray(array);
    glVertexAttribPointer(1, 4, GL_FLOAT, GL_FALSE, 0, nullptr);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, buffer);
  }
  // Sets the generic uniform binding and point 2, and both are checked below.
  glBindBufferBase(GL_UNIFORM_BUFFER, 2, buffer);
  // Deleting clears the uses found in the context and in the current vertex array only. The other
  // vertex array is not searched and goes on holding the buffer.
  glDeleteBuffers(1, &buffer);
  GLint bound = -1;
  glGetVertexAttribiv(1, GL_VERTEX_ATTRIB_ARRAY_BUFFER_BINDING, &bound);
  EXPECT_EQ(bound, 0);
  EXPECT_THAT(ask(glGetIntegerv, GL_ELEMENT_ARRAY_BUFFER_BINDING), ElementsAre(0));
  EXPECT_THAT(ask(glGetIntegerv, GL_UNIFORM_BUFFER_BINDING), ElementsAre(0));
  glGetIntegeri_v(GL_UNIFORM_BUFFER_BINDING, 2, &bound);
  EXPECT_EQ(bound, 0);
  // The first vertex array was not bound during the deletion, so its attribute still gives the old
  // name.
  glBindVertexArray(arrays[0]);
  glGetVertexAttribiv(1, GL_VERTEX_ATTRIB_ARRAY_BUFFER_BINDING, &bound);
  EXPECT_EQ(bound, GLint(buffer));
  glBindVertexArray(0);
  glDeleteVertexArrays(2, arrays);

  GLuint framebuffer = 0;
  glGenFramebuffers(1, &framebuffer);
  glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
  const GLuint texture = bind_new_texture(GL_TEXTURE_2D);
  glTexStorage2D(GL_TEXTURE_2D, 1, GL_RGBA8, 4, 4);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
  // The framebuffer that holds the texture is bound at this moment, and that is the condition for
  // the attachment to be removed with the texture.
  glDeleteTextures(1, &texture);
  GLint type = -1;
  glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_TYPE,
                                        &type);
  // An emptied attachment point reads GL_NONE as its type. The query itself stays valid, as the
  // framebuffer object is still bound.
  EXPECT_EQ(type, GL_NONE);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glDeleteFramebuffers(1, &framebuffer);
}

// A shader or program deleted while in use stays until it is let go: it is flagged, still answers, and then goes.
TEST_F(StateTest, DeletedProgramsAndShadersLiveUntilReleased) {
  const GLuint program = glCreateProgram();
  GLuint shaders[2] = {};
  for (size_t i = 0; i < std::size(shaders); ++i) {
    const Shader& source = i == 0 ? kCoveringVertexShader : kWhiteFragmentShader;
    shaders[i] = glCreateShader(source.type);
    // The shared sources carry neither a version line nor a default precision, so both are put in
    // front. The version line must come first in the text.
    const std::string text = "#version 320 es\nprecision highp float;\n" + source.source;
    const char* pointer = text.c_str();
    // A null length array means that the string ends at its zero. GL copies the source, so `text`
    // may go at the end of this turn of the loop.
    glShaderSource(shaders[i], 1, &pointer, nullptr);
    glCompileShader(shaders[i]);
    glAttachShader(program, shaders[i]);
  }
  glLinkProgram(program);
  // A program that failed to link could not be made current, and the rest of the test depends on
  // its being in use.
  ASSERT_TRUE(is_linked(program));
  glUseProgram(program);
  // The shader is still attached to the program, so it is flagged and not removed: it remains a
  // shader and answers queries.
  glDeleteShader(shaders[0]);
  EXPECT_TRUE(glIsShader(shaders[0]));
  GLint flagged = GL_FALSE;
  glGetShaderiv(shaders[0], GL_DELETE_STATUS, &flagged);
  EXPECT_EQ(flagged, GL_TRUE);
  // The program is in use, so it too is flagged only, and it remains the current program.
  glDeleteProgram(program);
  EXPECT_TRUE(glIsProgram(program));
  glGetProgramiv(program, GL_DELETE_STATUS, &flagged);
  EXPECT_EQ(flagged, GL_TRUE);
  EXPECT_THAT(ask(glGetIntegerv, GL_CURRENT_PROGRAM), ElementsAre(GLint(program)));
  // Letting go of the program is what completes its deletion. Its shaders are detached with it,
  // and the one that was flagged loses its last user.
  glUseProgram(0);
  EXPECT_FALSE(glIsProgram(program));
  // The program took its flagged shader with it; the other stays.
  EXPECT_FALSE(glIsShader(shaders[0]));
  // Only the first shader was deleted before. This one merely loses its attachment, and it takes a
  // deletion of its own to remove it, which then works at once.
  EXPECT_TRUE(glIsShader(shaders[1]));
  glDeleteShader(shaders[1]);
  EXPECT_FALSE(glIsShader(shaders[1]));
  // Zero is ignored silently for shaders and programs, as it is for the other kinds of object.
  glDeleteShader(0);
  glDeleteProgram(0);
  EXPECT_EQ(glGetError(), GLenum{GL_NO_ERROR});
  // Unlike the names made by the glGen calls, a shader name that no longer exists is an error to
  // delete.
  glDeleteShader(shaders[1]);
  EXPECT_EQ(glGetError(), GLenum{GL_INVALID_VALUE});
}

// A renderbuffer deleted while the bound framebuffer holds it leaves that framebuffer; one bound for reading only
// is unbound from reading.
TEST_F(StateTest, DeletingAttachmentsAndReadFramebuffersUnbindsThem) {
  GLuint framebuffers[2], renderbuffer = 0;
  glGenFramebuffers(2, framebuffers);
  glGenRenderbuffers(1, &renderbuffer);
  glBindRenderbuffer(GL_RENDERBUFFER, renderbuffer);
  glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, 4, 4);
  // The two bindings are kept apart on purpose: the framebuffer with the attachment is bound for
  // drawing, the other for reading only.
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, framebuffers[0]);
  glFramebufferRenderbuffer(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, renderbuffer);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffers[1]);
  // The renderbuffer is bound to its own target and attached to the draw framebuffer. Both uses
  // must be gone after this one call.
  glDeleteRenderbuffers(1, &renderbuffer);
  EXPECT_THAT(ask(glGetIntegerv, GL_RENDERBUFFER_BINDING), ElementsAre(0));
  GLint type = -1;
  glGetFramebufferAttachmentParameteriv(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0,
                                        GL_FRAMEBUFFER_ATTACHMENT_OBJECT_TYPE, &type);
  EXPECT_EQ(type, GL_NONE);
  // This framebuffer is bound for reading alone, so only that binding falls back to 0; the next
  // two checks tell the bindings apart.
  glDeleteFramebuffers(1, &framebuffers[1]);
  EXPECT_THAT(ask(glGetIntegerv, GL_READ_FRAMEBUFFER_BINDING), ElementsAre(0));
  EXPECT_THAT(ask(glGetIntegerv, GL_DRAW_FRAMEBUFFER_BINDING), ElementsAre(GLint(framebuffers[0])));
  // Now the same from the other side: deleting the framebuffer that is bound for drawing puts 0
  // there.
  glDeleteFramebuffers(1, &framebuffers[0]);
  EXPECT_THAT(ask(glGetIntegerv, GL_DRAW_FRAMEBUFFER_BINDING), ElementsAre(0));
}

// The lengths that programs and shaders report count the terminating zero, and agree with the texts they give.
TEST_F(StateTest, ProgramAndShaderLengthsCountTheTerminator) {
  const GLuint program = use_program({{GL_VERTEX_SHADER, R"(
      in vec4 position_of_vertex;
      uniform vec4 offset_of_all;
      void main() { gl_Position = position_of_vertex + offset_of_all; })"},
                                      kWhiteFragmentShader});
  GLint attribute_length = 0, uniform_length = 0, attributes = 0;
  glGetProgramiv(program, GL_ACTIVE_ATTRIBUTE_MAX_LENGTH, &attribute_length);
  glGetProgramiv(program, GL_ACTIVE_UNIFORM_MAX_LENGTH, &uniform_length);
  glGetProgramiv(program, GL_ACTIVE_ATTRIBUTES, &attributes);
  // sizeof of a string literal includes its terminator, as these lengths must: 18 characters give
  // 19 here, and the 13 of the uniform's name give 14.
  EXPECT_EQ(attribute_length, GLint(sizeof "position_of_vertex"));
  EXPECT_EQ(uniform_length, GLint(sizeof "offset_of_all"));
  // gl_Position is an output and not an attribute, so the one declared input is the whole count.
  EXPECT_EQ(attributes, 1);
  char name[64];
  GLsizei length = 0;
  GLint size = 0;
  GLenum type = GL_NONE;
  glGetActiveUniform(program, 0, sizeof name, &length, &size, &type, name);
  EXPECT_STREQ(name, "offset_of_all");
  // The length written along with a name leaves the terminator out, 13 here, whereas the maximum
  // length asked above includes it.
  EXPECT_EQ(length, GLsizei(sizeof "offset_of_all" - 1));
  EXPECT_EQ(type, GLenum{GL_FLOAT_VEC4});
  EXPECT_EQ(size, 1);

  const GLuint shader = glCreateShader(GL_FRAGMENT_SHADER);
  // Text that cannot compile, so that there is a log to measure. Its 12 characters make a source
  // length of 13.
  const char* source = "not a shader";
  glShaderSource(shader, 1, &source, nullptr);
  GLint source_length = 0;
  glGetShaderiv(shader, GL_SHADER_SOURCE_LENGTH, &source_length);
  EXPECT_EQ(source_length, GLint(sizeof "not a shader"));
  glCompileShader(shader);
  GLint log_length = 0, compiled = GL_TRUE;
  glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &log_length);
  glGetShaderiv(shader, GL_COMPILE_STATUS, &compiled);
  EXPECT_EQ(compiled, GL_FALSE);
  // Filled with question marks so that the zero found at the end must have been written by the
  // query.
  std::string log(log_length, '?');
  glGetShaderInfoLog(shader, log_length, &length, log.data());
  // With room for the whole log, the length is one less than the reported one, because the
  // terminator is not counted here. That also makes `log[length]` the last element of the string.
  EXPECT_EQ(length, log_length - 1);
  EXPECT_EQ(log[length], '\0');
  glDeleteShader(shader);
}

// The precisions of each stage: highp is IEEE single precision and 32-bit integers, the lower ones at least what
// GLSL ES asks. Only the two stages of GLES 2.0 are asked.
TEST_F(StateTest, ShaderPrecisionsMeetTheLanguage) {
  struct Precision {
    GLenum type;
    // The base-2 logarithms of the largest negative and positive magnitudes, rounded down. A
    // 32-bit integer reaches from -2^31 to 2^31 - 1 and so gives 31 and 30.
    std::array<GLint, 2> least_range;
    // The number of bits of precision, which is 0 for the integer types as they are exact.
    GLint least_precision;
  };
  const Precision precisions[] = {
      {GL_LOW_FLOAT, {1, 1}, 8}, {GL_MEDIUM_FLOAT, {14, 14}, 10}, {GL_HIGH_FLOAT, {126, 127}, 23},
      {GL_LOW_INT, {8, 7}, 0},   {GL_MEDIUM_INT, {15, 14}, 0},    {GL_HIGH_INT, {31, 30}, 0},
  };
  for (GLenum stage : {GL_VERTEX_SHADER, GL_FRAGMENT_SHADER}) {
    for (const auto& [type, least_range, least_precision] : precisions) {
      std::array<GLint, 2> range{};
      GLint precision = -1;
      glGetShaderPrecisionFormat(stage, type, range.data(), &precision);
      // The language gives minimums, so a stage that runs mediump at full precision passes.
      EXPECT_GE(range[0], least_range[0]) << std::hex << stage << ' ' << type;
      EXPECT_GE(range[1], least_range[1]) << std::hex << stage << ' ' << type;
      EXPECT_GE(precision, least_precision) << std::hex << stage << ' ' << type;
    }
  }
  std::array<GLint, 2> range{};
  GLint precision = -1;
  // The loop accepts anything from the minimum up; here highp must be exactly the 32-bit format,
  // with 23 bits of fraction and a range of 2^127 both ways.
  glGetShaderPrecisionFormat(GL_FRAGMENT_SHADER, GL_HIGH_FLOAT, range.data(), &precision);
  EXPECT_THAT(range, ElementsAre(127, 127));
  EXPECT_EQ(precision, 23);
  glGetShaderPrecisionFormat(GL_FRAGMENT_SHADER, GL_HIGH_INT, range.data(), &precision);
  EXPECT_THAT(range, ElementsAre(31, 30));
  EXPECT_EQ(precision, 0);
  // The query knows the vertex and fragment stages only, so the compute stage is refused although
  // compute shaders exist.
  glGetShaderPrecisionFormat(GL_COMPUTE_SHADER, GL_HIGH_INT, range.data(), &precision);
  EXPECT_EQ(glGetError(), GLenum{GL_INVALID_ENUM});
}

// What a format allows, as glGetInternalformativ reports it: sample counts in decreasing order, the largest not
// below GL_MAX_SAMPLES for a colour format and GL_MAX_INTEGER_SAMPLES for integers.
TEST_F(StateTest, InternalFormatsListTheirSampleCounts) {
  // The depth and stencil format is held to a fixed 4 samples, while the other two are held to the
  // limits that the implementation itself reports.
  for (const auto& [format, least] : {std::pair{GL_RGBA8, limit(GL_MAX_SAMPLES)},
                                      {GL_DEPTH24_STENCIL8, 4},
                                      {GL_RGBA8UI, limit(GL_MAX_INTEGER_SAMPLES)}}) {
    GLint count = -1;
    glGetInternalformativ(GL_RENDERBUFFER, format, GL_NUM_SAMPLE_COUNTS, 1, &count);
    // At least one element is made even if the count is 0 or was not written, so the vector is not
    // empty. The query is given the vector's size as its room and so cannot write past it.
    std::vector<GLint> samples(std::max(count, 1), -1);
    glGetInternalformativ(GL_RENDERBUFFER, format, GL_SAMPLES, samples.size(), samples.data());
    // A strictly smaller count must not stand before a larger one, which puts the largest first,
    // where the next check reads it.
    EXPECT_TRUE(std::ranges::is_sorted(samples, std::greater<>())) << std::hex << format;
    // Without a count the vector holds no real answer, only the -1 put there, so there is nothing
    // to compare with the minimum.
    if (count > 0) {
      EXPECT_GE(samples[0], least) << std::hex << format;
    }
  }
}

// Names that a program does not have, built-in names among them, and what the default block's uniforms say of
// buffer layout.
TEST_F(StateTest, ProgramsAnswerForNamesTheyLack) {
  // The shader uses gl_VertexID, the plain uniform and both members of the block, so that they are
  // active and have to be reported, or in the built-in's case kept back.
  const GLuint program = use_program({{GL_VERTEX_SHADER, R"(
      in vec4 position;
      uniform vec4 offset;
      uniform Block { vec4 value; mat4 rows; } block;
      void main() { gl_Position = position + offset + block.value + block.rows[gl_VertexID]; })"},
                                      kWhiteFragmentShader});
  // The built-in is in use in this program, and still it has no location: names that begin with
  // gl_ give -1 like names that do not exist.
  EXPECT_EQ(glGetAttribLocation(program, "gl_VertexID"), -1);
  EXPECT_EQ(glGetAttribLocation(program, "missing"), -1);
  EXPECT_EQ(glGetUniformLocation(program, "missing"), -1);
  EXPECT_EQ(glGetUniformLocation(program, "gl_DepthRange.near"), -1);
  EXPECT_EQ(glGetFragDataLocation(program, "missing"), -1);
  // Index queries answer GL_INVALID_INDEX for an unknown name, where the location queries above
  // answer -1.
  EXPECT_EQ(glGetUniformBlockIndex(program, "Missing"), GL_INVALID_INDEX);
  EXPECT_EQ(glGetProgramResourceIndex(program, GL_UNIFORM, "missing"), GL_INVALID_INDEX);
  // Members of a named block are known by the name of the block, `Block`, and not by that of its
  // instance, `block`.
  const char* names[] = {"offset", "missing", "Block.value"};
  GLuint indices[3] = {};
  // One unknown name among the three must not spoil the others: it gets GL_INVALID_INDEX in its
  // own place.
  glGetUniformIndices(program, 3, names, indices);
  EXPECT_NE(indices[0], GL_INVALID_INDEX);
  EXPECT_EQ(indices[1], GL_INVALID_INDEX);
  EXPECT_NE(indices[2], GL_INVALID_INDEX);
  // The first number is for `offset`, the second for `Block.value`. A uniform of the default block
  // has no place in a buffer and gives -1. The block member is in block 0 at offset 0, with
  // strides of 0 because it is neither an array nor a matrix.
  const std::pair<GLenum, std::array<GLint, 2>> layout[] = {
      {GL_UNIFORM_BLOCK_INDEX, {-1, 0}},   {GL_UNIFORM_OFFSET, {-1, 0}},      {GL_UNIFORM_ARRAY_STRIDE, {-1, 0}},
      {GL_UNIFORM_MATRIX_STRIDE, {-1, 0}}, {GL_UNIFORM_IS_ROW_MAJOR, {0, 0}},
  };
  // Leaves out the index of the missing name, because an index that is not valid would make the
  // whole query fail.
  const GLuint known[] = {indices[0], indices[2]};
  for (const auto& [pname, values] : layout) {
    // -5 is no expected answer, so it can be told from both the -1 and the 0.
    std::array<GLint, 2> answered{-5, -5};
    glGetActiveUniformsiv(program, 2, known, pname, answered.data());
    EXPECT_EQ(answered, values) << std::hex << pname;
  }
  GLint data_size = 0;
  glGetActiveUniformBlockiv(program, 0, GL_UNIFORM_BLOCK_DATA_SIZE, &data_size);
  // The block holds one vec4 and the four columns of a mat4: 5 vectors of 4 floats, or 80 bytes.
  // An implementation may add padding at the end, hence the lower bound.
  EXPECT_GE(data_size, GLint(5 * 4 * sizeof(float)));
  // Asking for names that do not exist is no error. As an error stays until it is read, this one
  // check covers all the calls since the program was made.
  EXPECT_EQ(glGetError(), GLenum{GL_NO_ERROR});
}

// A uniform call that is refused sets no element, and one that runs past an array's end sets the elements it has.
TEST_F(StateTest, UniformArraysAreSetWholeOrNotAtAll) {
  const GLuint program = use_program({kCoveringVertexShader, {GL_FRAGMENT_SHADER, R"(
      uniform sampler2D units[2];
      uniform vec2 pairs[2];
      out vec4 color;
      void main() { color = texture(units[0], pairs[0]) + texture(units[1], pairs[1]); })"}});
  const GLint units = glGetUniformLocation(program, "units");
  const GLint pairs = glGetUniformLocation(program, "pairs");
  // The first unit is valid and the second is one past the last. A call that stored elements as it
  // checked them would leave 1 in the first, which the query below would find in place of the
  // initial 0.
  const std::array<GLint, 2> refused = {1, limit(GL_MAX_COMBINED_TEXTURE_IMAGE_UNITS)};
  glUniform1iv(units, 2, refused.data());
  EXPECT_EQ(glGetError(), GLenum{GL_INVALID_VALUE});
  std::array<GLint, 1> unit{-1};
  glGetUniformiv(program, units, unit.data());
  EXPECT_THAT(unit, ElementsAre(0));

  const std::array<GLfloat, 6> three_pairs = {1, 2, 3, 4, 5, 6};
  // Three pairs are offered to an array of two. The third is dropped without an error, and this
  // must not keep the first two from being stored.
  glUniform2fv(pairs, 3, three_pairs.data());
  EXPECT_EQ(glGetError(), GLenum{GL_NO_ERROR});
  std::array<GLfloat, 2> second{};
  // The second element is asked because it is the last that fits: it must hold the second pair, 3
  // and 4.
  glGetUniformfv(program, glGetUniformLocation(program, "pairs[1]"), second.data());
  EXPECT_THAT(second, ElementsAre(3, 4));
}

// Runs `work` in a new context without a surface, made with `attributes` (EGL_NONE is added), and then makes the
// test's own context current again.
template <typename Work>
void in_new_context(std::vector<EGLint> attributes, Work work) {
  // What is current has to be noted before the new context replaces it. One surface is kept for
  // both uses, so this expects the test's context to draw to and read from the same one.
  const EGLDisplay display = eglGetCurrentDisplay();
  const EGLContext previous = eglGetCurrentContext();
  const EGLSurface surface = eglGetCurrentSurface(EGL_DRAW);
  // `attributes` is the function's own copy, so adding the end mark leaves the caller's list as it
  // was.
  attributes.push_back(EGL_NONE);
  // Made without a configuration and without sharing, so no objects of the test's own context can
  // be seen in it.
  const EGLContext context = eglCreateContext(display, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, attributes.data());
  // Returns before anything has been switched, so there is nothing to undo on this path.
  ASSERT_NE(context, EGL_NO_CONTEXT);
  if (eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context)) {
    // A failed assertion inside `work` returns from `work` alone, so the test's own context is
    // still restored below.
    work();
  } else {
    ADD_FAILURE() << "the new context cannot be made current";
  }
  // The new context must stop being current before it is destroyed, or it would live on until it
  // was released. This runs whether or not the switch above worked.
  eglMakeCurrent(display, surface, surface, previous);
  eglDestroyContext(display, context);
}

// A context asked for debugging or robust access says so in its flags, and starts with debug output on or with the
// reset strategy that was asked.
TEST_F(StateTest, ContextFlagsFollowWhatWasAsked) {
  // `attributes` holds what the row adds to the request for version 3; the other members are what
  // the new context must then report.
  const struct {
    std::vector<EGLint> attributes;
    GLint flags;
    bool debug_output;
    GLint strategy;
  } rows[] = {
      {{EGL_CONTEXT_FLAGS_KHR, EGL_CONTEXT_OPENGL_DEBUG_BIT_KHR},
       GL_CONTEXT_FLAG_DEBUG_BIT,
       true,
       GL_NO_RESET_NOTIFICATION},
      {{EGL_CONTEXT_OPENGL_ROBUST_ACCESS_EXT, EGL_TRUE, EGL_CONTEXT_OPENGL_RESET_NOTIFICATION_STRATEGY_EXT,
        EGL_LOSE_CONTEXT_ON_RESET_EXT},
       GL_CONTEXT_FLAG_ROBUST_ACCESS_BIT,
       false,
       GL_LOSE_CONTEXT_ON_RESET},
  };
  for (const auto& row : rows) {
    // The row's attributes are put after the version in a fresh list for each row, and
    // `in_new_context` adds the end mark.
    std::vector<EGLint> attributes = {EGL_CONTEXT_CLIENT_VERSION, 3};
    attributes.insert(attributes.end(), row.attributes.begin(), row.attributes.end());
    in_new_context(attributes, [&] {
      // The flags are compared as a whole, so a context that sets a further bit fails as well.
      EXPECT_THAT(ask(glGetIntegerv, GL_CONTEXT_FLAGS), ElementsAre(row.flags));
      EXPECT_EQ(glIsEnabled(GL_DEBUG_OUTPUT), row.debug_output);
      EXPECT_THAT(ask(glGetIntegerv, GL_RESET_NOTIFICATION_STRATEGY), ElementsAre(row.strategy));
      // A context that has just been made has not been through a reset, whatever strategy was
      // asked for.
      EXPECT_EQ(glGetGraphicsResetStatus(), GLenum{GL_NO_ERROR});
    });
  }
}

// The version strings have the form that GLES gives them, and the numbers agree with them.
TEST_F(StateTest, VersionStringsHaveTheirStandardForm) {
  // The space after the number matters: it separates the version from the vendor's own text, which
  // is left open here.
  EXPECT_THAT(reinterpret_cast<const char*>(glGetString(GL_VERSION)), testing::StartsWith("OpenGL ES 3.2 "));
  EXPECT_THAT(reinterpret_cast<const char*>(glGetString(GL_SHADING_LANGUAGE_VERSION)),
              testing::StartsWith("OpenGL ES GLSL ES 3.20"));
  // The version as numbers, for programs that do not parse the string; the two must say the same.
  EXPECT_THAT(ask(glGetIntegerv, GL_MAJOR_VERSION), ElementsAre(3));
  EXPECT_THAT(ask(glGetIntegerv, GL_MINOR_VERSION), ElementsAre(2));
  EXPECT_NE(glGetString(GL_VENDOR), nullptr);
  EXPECT_NE(glGetString(GL_RENDERER), nullptr);
  // The value after GL_EXTENSIONS names no string, so the answer is null with an error.
  EXPECT_EQ(glGetString(GL_EXTENSIONS + 1), nullptr);
  EXPECT_EQ(glGetError(), GLenum{GL_INVALID_ENUM});
  // The strings that exist only as a whole are refused by the indexed query. Each refusal has its
  // error read at once, since a second error would otherwise be hidden behind the first.
  EXPECT_EQ(glGetStringi(GL_VERSION, 0), nullptr);
  EXPECT_EQ(glGetError(), GLenum{GL_INVALID_ENUM});
  EXPECT_EQ(glGetStringi(GL_SHADING_LANGUAGE_VERSION, 0), nullptr);
  EXPECT_EQ(glGetError(), GLenum{GL_INVALID_ENUM});
}

// A context asked for version 2.0 is the latest one, which runs every 2.0 program: it says so, lists the same
// extensions, and each extension it lists that brings entry points has them.
TEST_F(StateTest, AContextAskedForVersionTwoIsTheLatest) {
  // Pairs an extension with functions that it brings. The suffixed names are listed because
  // programs written for version 2.0 look up exactly those, even where the core has the same
  // function without a suffix.
  const struct {
    const char* extension;
    std::vector<const char*> entries;
  } brought[] = {
      {"GL_OES_vertex_array_object",
       {"glBindVertexArrayOES", "glDeleteVertexArraysOES", "glGenVertexArraysOES", "glIsVertexArrayOES"}},
      {"GL_OES_mapbuffer", {"glMapBufferOES", "glUnmapBufferOES", "glGetBufferPointervOES"}},
      {"GL_OES_get_program_binary", {"glGetProgramBinaryOES", "glProgramBinaryOES"}},
      {"GL_OES_texture_3D",
       {"glTexImage3DOES", "glTexSubImage3DOES", "glCopyTexSubImage3DOES", "glCompressedTexImage3DOES",
        "glCompressedTexSubImage3DOES", "glFramebufferTexture3DOES"}},
      {"GL_OES_EGL_image", {"glEGLImageTargetTexture2DOES", "glEGLImageTargetRenderbufferStorageOES"}},
      {"GL_EXT_discard_framebuffer", {"glDiscardFramebufferEXT"}},
      {"GL_EXT_occlusion_query_boolean",
       {"glGenQueriesEXT", "glDeleteQueriesEXT", "glIsQueryEXT", "glBeginQueryEXT", "glEndQueryEXT", "glGetQueryivEXT",
        "glGetQueryObjectuivEXT"}},
      {"GL_EXT_disjoint_timer_query",
       {"glQueryCounterEXT", "glGetQueryObjectivEXT", "glGetQueryObjecti64vEXT", "glGetQueryObjectui64vEXT"}},
      {"GL_EXT_texture_storage", {"glTexStorage2DEXT", "glTexStorage3DEXT"}},
      {"GL_EXT_multisampled_render_to_texture",
       {"glRenderbufferStorageMultisampleEXT", "glFramebufferTexture2DMultisampleEXT"}},
      {"GL_KHR_debug", {"glDebugMessageCallbackKHR", "glPushDebugGroupKHR", "glObjectLabelKHR", "glGetPointervKHR"}},
      {"GL_KHR_blend_equation_advanced", {"glBlendBarrierKHR"}},
      {"GL_EXT_robustness", {"glGetGraphicsResetStatusEXT", "glReadnPixelsEXT", "glGetnUniformfvEXT"}},
      {"GL_OES_draw_buffers_indexed", {"glEnableiOES", "glBlendFunciOES", "glColorMaskiOES", "glIsEnablediOES"}},
      {"GL_OES_texture_border_clamp", {"glTexParameterIivOES", "glGetSamplerParameterIuivOES"}},
      {"GL_OES_sample_shading", {"glMinSampleShadingOES"}},
      {"GL_OES_tessellation_shader", {"glPatchParameteriOES"}},
      {"GL_OES_primitive_bounding_box", {"glPrimitiveBoundingBoxOES"}},
      {"GL_OES_geometry_shader", {"glFramebufferTextureOES"}},
      {"GL_OES_texture_buffer", {"glTexBufferOES", "glTexBufferRangeOES"}},
      {"GL_OES_copy_image", {"glCopyImageSubDataOES"}},
      {"GL_OES_texture_storage_multisample_2d_array", {"glTexStorage3DMultisampleOES"}},
      {"GL_OVR_multiview", {"glFramebufferTextureMultiviewOVR"}},
      {"GL_OES_draw_elements_base_vertex",
       {"glDrawElementsBaseVertexOES", "glDrawRangeElementsBaseVertexOES", "glDrawElementsInstancedBaseVertexOES"}},
      {"GL_EXT_buffer_storage", {"glBufferStorageEXT"}},
  };
  // Copied into a string while the test's own context is current, so that the comparison does not
  // depend on a pointer from a context that has been switched away.
  const std::string latest_extensions = reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS));
  // Version 2 is what is asked for; the checks inside expect 3.2 to be given.
  in_new_context({EGL_CONTEXT_CLIENT_VERSION, 2}, [&] {
    EXPECT_THAT(reinterpret_cast<const char*>(glGetString(GL_VERSION)), testing::StartsWith("OpenGL ES 3.2 "));
    EXPECT_THAT(ask(glGetIntegerv, GL_MAJOR_VERSION), ElementsAre(3));
    const std::string extensions = reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS));
    EXPECT_EQ(extensions, latest_extensions);
    for (const auto& [extension, entries] : brought) {
      // The space after the name keeps it from matching the beginning of a longer one, as
      // GL_OVR_multiview would in GL_OVR_multiview2. The last extension is found too, because the
      // list ends with a space.
      EXPECT_THAT(extensions, testing::HasSubstr(std::string(extension) + ' '));
      for (const char* entry : entries) EXPECT_NE(eglGetProcAddress(entry), nullptr) << extension << ' ' << entry;
    }
    EXPECT_EQ(glGetError(), GLenum{GL_NO_ERROR});
  });
}

// Every value that glGetInteger64v answers, with the state of draw buffer 1, indexed binding 1 and the sample mask.
std::map<std::pair<GLenum, GLuint>, std::vector<GLint64>> snapshot() {
  // The plain queries show index 0 of such state, so a change to another index would go unseen.
  // These are the indexed values that the test below sets or tries to set.
  static const std::pair<GLenum, GLuint> kIndexed[] = {{GL_COLOR_WRITEMASK, 1},       {GL_BLEND_SRC_RGB, 1},
                                                       {GL_BLEND_EQUATION_ALPHA, 1},  {GL_UNIFORM_BUFFER_BINDING, 1},
                                                       {GL_UNIFORM_BUFFER_START, 1},  {GL_UNIFORM_BUFFER_SIZE, 1},
                                                       {GL_VERTEX_BINDING_STRIDE, 1}, {GL_SAMPLE_MASK_VALUE, 0}};
  std::map<std::pair<GLenum, GLuint>, std::vector<GLint64>> state;
  constexpr size_t kRoom = 128;
  // A marker as in `ask`, but since only the 64-bit query is used it can be a number that is
  // unlikely to be a real answer.
  constexpr GLint64 kUntouched = -0x5555;
  for (GLenum pname = 0; pname <= UINT16_MAX; ++pname) {
    // The clock moves on by itself.
    if (pname == GL_TIMESTAMP_EXT) continue;
    std::vector<GLint64> values(kRoom, kUntouched);
    glGetInteger64v(pname, values.data());
    // A refused name is left out of the map. Reading the error also clears it, so one refusal does
    // not count against the next name.
    if (glGetError() != GL_NO_ERROR) continue;
    std::erase(values, kUntouched);
    // Plain answers are filed under index 0, which keeps them apart from the entries for index 1
    // of the same name.
    state[{pname, 0}] = values;
  }
  for (const auto& [pname, index] : kIndexed) {
    // Four values are the most that these names write, for the colour mask. Elements that were not
    // written keep the marker; it is the same in each snapshot and so makes no difference.
    std::vector<GLint64> values(4, kUntouched);
    glGetInteger64i_v(pname, index, values.data());
    EXPECT_EQ(glGetError(), GLenum{GL_NO_ERROR}) << std::hex << pname;
    state[{pname, index}] = values;
  }
  // Whether blending is on for one draw buffer is asked with its own call, so it is added by hand.
  state[{GL_BLEND, 1}] = {glIsEnabledi(GL_BLEND, 1)};
  return state;
}

// A call that raises an error changes nothing that a query can see, not even part of what it would have set.
TEST_F(StateTest, ACallThatRaisesAnErrorChangesNoState) {
  // Away from the initial state, so that a call that resets what it refuses shows too.
  glBlendFuncSeparate(GL_SRC_COLOR, GL_DST_COLOR, GL_SRC_ALPHA, GL_DST_ALPHA);
  glBlendEquationSeparate(GL_FUNC_SUBTRACT, GL_MAX);
  glStencilFuncSeparate(GL_FRONT, GL_EQUAL, 5, 3);
  glStencilOpSeparate(GL_BACK, GL_INCR, GL_DECR, GL_INVERT);
  glViewport(1, 2, 3, 4);
  glScissor(5, 6, 7, 8);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 2);
  glLineWidth(2);
  // From here on unit 3 is the active one, so the texture made below is bound there.
  glActiveTexture(GL_TEXTURE3);
  glPatchParameteri(GL_PATCH_VERTICES, 4);
  glCullFace(GL_FRONT);
  glDepthFunc(GL_GREATER);
  glHint(GL_GENERATE_MIPMAP_HINT, GL_NICEST);
  glSampleMaski(0, 0x5);
  glEnablei(GL_BLEND, 1);
  glColorMaski(1, GL_TRUE, GL_FALSE, GL_TRUE, GL_FALSE);
  // The table below holds plain function pointers, and only a lambda without captures converts to
  // one. Static variables can be used in such a lambda without being captured.
  static GLuint texture, buffer, unlinked;
  texture = bind_new_texture(GL_TEXTURE_2D);
  buffer = make_buffer(GL_UNIFORM_BUFFER, std::vector<float>(64));
  // Gives point 1 a known range. The refused call in the table tries to move its start to offset
  // 1, which the alignment does not allow, and the snapshot would show the move.
  glBindBufferRange(GL_UNIFORM_BUFFER, 1, buffer, 0, 16);
  // A program that is never linked, so that glUseProgram has something to refuse while another
  // program is current.
  unlinked = glCreateProgram();
  const GLuint program = use_program({kCoveringVertexShader, kWhiteFragmentShader});

  // Where a call takes several values, the bad one mostly stands after good ones that differ from
  // the present state. A call that stored its arguments as it checked them would leave the good
  // ones behind, and the snapshot would differ.
  const std::pair<const char*, void (*)()> refused[] = {
      {"glBlendFuncSeparate", [] { glBlendFuncSeparate(GL_ONE, GL_ONE, GL_ONE, GL_RED); }},
      {"glBlendFunci", [] { glBlendFunci(1, GL_ONE, GL_RED); }},
      {"glBlendEquationSeparate", [] { glBlendEquationSeparate(GL_FUNC_ADD, GL_RED); }},
      {"glStencilFuncSeparate", [] { glStencilFuncSeparate(GL_FRONT, GL_RED, 1, 1); }},
      {"glStencilOpSeparate", [] { glStencilOpSeparate(GL_BACK, GL_KEEP, GL_KEEP, GL_RED); }},
      {"glStencilMaskSeparate", [] { glStencilMaskSeparate(GL_RED, 1); }},
      {"glViewport", [] { glViewport(0, 0, -1, 4); }},
      {"glScissor", [] { glScissor(0, 0, 4, -1); }},
      {"glPixelStorei", [] { glPixelStorei(GL_UNPACK_ALIGNMENT, 3); }},
      {"glLineWidth", [] { glLineWidth(-1); }},
      {"glActiveTexture", [] { glActiveTexture(GL_TEXTURE0 + 200); }},
      {"glPatchParameteri", [] { glPatchParameteri(GL_PATCH_VERTICES, 0); }},
      {"glCullFace", [] { glCullFace(GL_RED); }},
      {"glDepthFunc", [] { glDepthFunc(GL_RED); }},
      {"glHint", [] { glHint(GL_GENERATE_MIPMAP_HINT, GL_RED); }},
      {"glSampleMaski", [] { glSampleMaski(1, 0); }},
      {"glEnablei", [] { glEnablei(GL_BLEND, 200); }},
      {"glColorMaski", [] { glColorMaski(200, GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE); }},
      {"glUseProgram", [] { glUseProgram(unlinked); }},
      {"glBindTexture", [] { glBindTexture(GL_TEXTURE_3D, texture); }},
      {"glBindBufferRange", [] { glBindBufferRange(GL_UNIFORM_BUFFER, 1, buffer, 1, 16); }},
      {"glBufferData", [] { glBufferData(GL_UNIFORM_BUFFER, -1, nullptr, GL_STATIC_DRAW); }},
      {"glVertexAttribPointer", [] { glVertexAttribPointer(0, 5, GL_FLOAT, GL_FALSE, 0, nullptr); }},
      {"glDrawBuffers",
       [] {
         // The default framebuffer is bound, whose only names for this list are GL_BACK and
         // GL_NONE; a colour attachment belongs to framebuffer objects.
         const GLenum buffers[] = {GL_COLOR_ATTACHMENT0};
         glDrawBuffers(1, buffers);
       }},
      {"glReadBuffer", [] { glReadBuffer(GL_COLOR_ATTACHMENT0); }},
      {"glTexParameteri", [] { glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_RED); }},
      {"glTexStorage2D", [] { glTexStorage2D(GL_TEXTURE_2D, 3, GL_RGBA8, 2, 2); }},
      {"glBeginTransformFeedback", [] { glBeginTransformFeedback(GL_POINTS); }},
      {"glBeginQuery", [] { glBeginQuery(GL_ANY_SAMPLES_PASSED, 0); }},
  };
  // Taken after all the set-up and after the table is built, so that only the refused calls lie
  // between it and the later snapshots.
  const auto before = snapshot();
  for (const auto& [what, call] : refused) {
    call();
    // The error has to be read before the snapshot, which takes any pending error for a refusal of
    // the name it is asking. The kind of error does not matter here.
    EXPECT_NE(glGetError(), GLenum{GL_NO_ERROR}) << what;
    const auto after = snapshot();
    // Compares against the first snapshot each time, and by the keys of that one. A name that
    // stops answering makes `at` throw, so it cannot be passed over.
    for (const auto& [key, values] : before)
      EXPECT_EQ(after.at(key), values) << what << " changed 0x" << std::hex << key.first << " [" << key.second << "]";
  }
  // The parameters of a texture are not part of the snapshot, so the two calls that aim at them
  // are checked by hand. The refused storage asked for 3 levels of a 2 by 2 image, which has only
  // 2, and must not have made the texture immutable.
  GLint immutable = -1;
  glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_IMMUTABLE_FORMAT, &immutable);
  EXPECT_EQ(immutable, GL_FALSE);
  GLint min_filter = -1;
  glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &min_filter);
  // GL_NEAREST is what the texture had before the refused call, set when `bind_new_texture` made
  // it; a plain new texture would have GL_NEAREST_MIPMAP_LINEAR.
  EXPECT_EQ(min_filter, GL_NEAREST);
  // With the program no longer current, its deletion takes effect at once.
  glUseProgram(0);
  glDeleteProgram(program);
  glDeleteProgram(unlinked);
}

// State that decides how missing vertex data is filled in. The arrays start as zeros, so the ones
// in the answers must have been written by the queries.
TEST_F(StateTest, ANewContextHasTheDefaultVertexInputs) {
  std::array<GLfloat, 4> current{};
  glGetVertexAttribfv(5, GL_CURRENT_VERTEX_ATTRIB, current.data());
  EXPECT_THAT(current, ElementsAre(0, 0, 0, 1));
  GLint patch_vertices = 0;
  glGetIntegerv(GL_PATCH_VERTICES, &patch_vertices);
  EXPECT_EQ(patch_vertices, 3);
  std::array<GLfloat, 8> bounding_box{};
  // Eight floats, the smallest corner and then the largest, each with its own w of 1. The box (-1,
  // -1, -1) to (1, 1, 1) covers the whole clip volume.
  glGetFloatv(GL_PRIMITIVE_BOUNDING_BOX, bounding_box.data());
  EXPECT_THAT(bounding_box, ElementsAre(-1, -1, -1, 1, 1, 1, 1, 1));
}

// Sets state as floats and reads it as integers, or the other way round, to show the three
// conversions: spreading over the integer range for colours, rounding for plain floats, and
// clamping where the value does not fit.
TEST_F(StateTest, ReportsWhatWasSetAndConvertsIt) {
  glClearColor(1, 0.5f, 0, 1);
  // 0.5 falls between two integers when it is spread, so both 1073741823 and 1073741824 are
  // accepted.
  EXPECT_THAT(ask(glGetIntegerv, GL_COLOR_CLEAR_VALUE),
              ElementsAre(INT32_MAX, testing::AnyOf(INT32_MAX / 2, INT32_MAX / 2 + 1), 0, INT32_MAX));
  glLineWidth(2.6f);
  EXPECT_THAT(ask(glGetIntegerv, GL_LINE_WIDTH), ElementsAre(3));
  // A current vertex value keeps the type it was given in; a float one asked as integers is rounded and clamped.
  glVertexAttrib4f(2, 1.7f, -1.7f, -1e10f, 1e10f);
  std::array<GLint, 4> current{};
  // 1.7 and -1.7 go to the nearest integers, 2 and -2, and the values of 10^10 stop at the ends of
  // the 32-bit range.
  glGetVertexAttribiv(2, GL_CURRENT_VERTEX_ATTRIB, current.data());
  EXPECT_THAT(current, ElementsAre(2, -2, INT32_MIN, INT32_MAX));
  // Set and read through the integer calls, the value passes through no float. INT32_MIN and the
  // negative number come back exactly.
  glVertexAttribI4i(2, -1, 2, INT32_MIN, 4);
  glGetVertexAttribIiv(2, GL_CURRENT_VERTEX_ATTRIB, current.data());
  EXPECT_THAT(current, ElementsAre(-1, 2, INT32_MIN, 4));
  std::array<GLuint, 4> unsigned_current{};
  // 4000000000 and UINT32_MAX do not fit a signed integer, so they show that the unsigned calls
  // keep the full range.
  glVertexAttribI4ui(2, 4000000000u, 0, 1, UINT32_MAX);
  glGetVertexAttribIuiv(2, GL_CURRENT_VERTEX_ATTRIB, unsigned_current.data());
  EXPECT_THAT(unsigned_current, ElementsAre(4000000000u, 0, 1, UINT32_MAX));
  glViewport(-5, 6, INT32_MAX, 7);
  // The width is cut to the largest viewport, which this expects to be 8192, without an error. The
  // negative corner is kept as it was given.
  EXPECT_THAT(ask(glGetFloatv, GL_VIEWPORT), ElementsAre(-5, 6, 8192, 7));

  // Changes draw buffer 2 alone. The indexed query must show the new factor there, while the plain
  // query speaks for draw buffer 0 and still gives the initial GL_ZERO.
  glBlendFuncSeparatei(2, GL_SRC_ALPHA, GL_DST_COLOR, GL_ZERO, GL_CONSTANT_ALPHA);
  GLint factor = 0;
  glGetIntegeri_v(GL_BLEND_DST_ALPHA, 2, &factor);
  EXPECT_EQ(factor, GL_CONSTANT_ALPHA);
  EXPECT_THAT(ask(glGetIntegerv, GL_BLEND_DST_ALPHA), ElementsAre(GL_ZERO));
}

// Values that were set, through the query types that convert them: a colour or depth spread over the integer range
// in both widths, another float rounded to the nearest integer, and any nonzero value true.
TEST_F(StateTest, SetValuesConvertToEveryQueryType) {
  glBlendColor(0.5f, 0, 1, 0.25f);
  glDepthRangef(0.25f, 1);
  glClearDepthf(0.5f);
  glPolygonOffset(2.4f, -3.6f);
  glMinSampleShading(0.6f);
  glSampleCoverage(0.3f, GL_TRUE);
  // The expected integers are worked out in double: 0.5 gives 1073741824 and 0.25 gives 536870912.
  // The driver may work in another precision, and the comparison below leaves room for that.
  const auto spread = [](double value) { return std::llround(value * INT32_MAX); };
  // The plain floats are rounded: 2.4 to 2, -3.6 to -4 and 0.6 to 1. The coverage of 0.3 is the
  // telling row, as its integer is 0 but its boolean is still true.
  const struct {
    GLenum pname;
    std::vector<GLint64> integers;
    std::vector<GLboolean> booleans;
  } rows[] = {
      {GL_BLEND_COLOR, {spread(0.5), 0, INT32_MAX, spread(0.25)}, {1, 0, 1, 1}},
      {GL_DEPTH_RANGE, {spread(0.25), INT32_MAX}, {1, 1}},
      {GL_DEPTH_CLEAR_VALUE, {spread(0.5)}, {1}},
      {GL_POLYGON_OFFSET_FACTOR, {2}, {1}},
      {GL_POLYGON_OFFSET_UNITS, {-4}, {1}},
      {GL_MIN_SAMPLE_SHADING_VALUE, {1}, {1}},
      {GL_SAMPLE_COVERAGE_VALUE, {0}, {1}},
      {GL_SAMPLE_COVERAGE_INVERT, {1}, {1}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(testing::Message() << "pname 0x" << std::hex << row.pname);
    const std::vector<GLint> integers = ask(glGetIntegerv, row.pname);
    const std::vector<GLint64> wide = ask(glGetInteger64v, row.pname);
    // Stops before the loop can index a row's values beyond their end.
    ASSERT_EQ(integers.size(), row.integers.size());
    for (size_t i = 0; i < integers.size(); ++i) {
      // Spreading may round either way at the half.
      EXPECT_NEAR(integers[i], row.integers[i], 1) << i;
      EXPECT_NEAR(wide[i], row.integers[i], 1) << i;
    }
    // The whole vector is compared, so the number of booleans is checked too.
    EXPECT_EQ(ask(glGetBooleanv, row.pname), row.booleans);
  }
  GLboolean inverted = GL_FALSE;
  glGetBooleanv(GL_SAMPLE_COVERAGE_INVERT, &inverted);
  EXPECT_TRUE(inverted);
  std::array<GLfloat, 4> masks{};
  glColorMask(GL_TRUE, GL_FALSE, GL_TRUE, GL_FALSE);
  // The other direction: a state of booleans read as floats, and below as 64-bit integers through
  // the indexed query, gives 1 and 0.
  glGetFloatv(GL_COLOR_WRITEMASK, masks.data());
  EXPECT_THAT(masks, ElementsAre(1, 0, 1, 0));
  std::array<GLint64, 4> indexed{};
  glGetInteger64i_v(GL_COLOR_WRITEMASK, 0, indexed.data());
  EXPECT_THAT(indexed, ElementsAre(1, 0, 1, 0));
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
}

// The first call raises GL_INVALID_ENUM, as GL_TEXTURE_2D is no capability in GLES, and the second
// GL_INVALID_VALUE for a width of zero. Nothing reads the error between them, so the later one
// must not replace the earlier one.
TEST_F(StateTest, KeepsOnlyTheFirstError) {
  glEnable(GL_TEXTURE_2D);
  glLineWidth(0);
  EXPECT_EQ(glGetError(), GLenum{GL_INVALID_ENUM});
}

TEST_F(StateTest, ErrorsReachTheLogAndTheCallbackWithTheirTexts) {
  glEnable(GL_DEBUG_OUTPUT);
  // Makes the driver call back on this thread before the GL call returns, so `heard` can be read
  // without waiting.
  glEnable(GL_DEBUG_OUTPUT_SYNCHRONOUS);
  // No callback is set yet, so the message of this error goes to the log. Its error flag is left
  // unread and matters again at the end of the test.
  glGenTextures(-1, nullptr);
  char text[1024] = {};
  GLenum type = GL_NONE;
  // Room for two messages is offered and one is returned, so the log held just this one. The parts
  // that are not wanted are passed as null.
  EXPECT_EQ(glGetDebugMessageLog(2, sizeof text, nullptr, &type, nullptr, nullptr, nullptr, text), 1u);
  EXPECT_EQ(type, GLenum{GL_DEBUG_TYPE_ERROR});
  EXPECT_THAT(text, testing::AllOf(testing::HasSubstr("glGenTextures"), testing::HasSubstr("<n> is negative")));

  std::vector<std::string> heard;
  glDebugMessageCallback(
      [](GLenum, GLenum, GLuint, GLenum, GLsizei length, const GLchar* message, const void* list) {
        // The last argument is the pointer given beside the callback, here the list. It arrives as
        // const and has to be cast back before the text can be added; the text is taken by its
        // length.
        static_cast<std::vector<std::string>*>(const_cast<void*>(list))->emplace_back(message, length);
      },
      &heard);
  // Opening a group is a message itself. It is heard because the filter is changed only after it.
  glPushDebugGroup(GL_DEBUG_SOURCE_APPLICATION, 1, -1, "quiet");
  // The filter belongs to the group that was just opened, so all of this silence ends when the
  // group is closed.
  glDebugMessageControl(GL_DONT_CARE, GL_DONT_CARE, GL_DONT_CARE, 0, nullptr, GL_FALSE);
  glBindTexture(GL_RED, 0);
  // The message for closing is judged by the filter of the group being closed, so it is not heard.
  // After that the outer filter is back, and the next error is heard again.
  glPopDebugGroup();
  glActiveTexture(GL_RED);
  EXPECT_THAT(heard, ElementsAre("quiet", testing::HasSubstr("<texture> is not an accepted value")));
  // Silencing messages does not touch the error flag. The flag still holds the error of
  // glGenTextures, the first of the three raised since it was last read.
  EXPECT_EQ(glGetError(), GLenum{GL_INVALID_VALUE});
}

// An id enabled by name passes while its class is off, until that class is switched off once more.
TEST_F(StateTest, ApplicationIdsFollowLaterClassControls) {
  glEnable(GL_DEBUG_OUTPUT);
  std::vector<std::string> heard;
  glDebugMessageCallback(
      [](GLenum, GLenum, GLuint, GLenum, GLsizei length, const GLchar* message, const void* list) {
        static_cast<std::vector<std::string>*>(const_cast<void*>(list))->emplace_back(message, length);
      },
      &heard);
  const GLuint kNamed = 7;
  // Switches off all messages from the application, of any type and severity.
  glDebugMessageControl(GL_DEBUG_SOURCE_APPLICATION, GL_DONT_CARE, GL_DONT_CARE, 0, nullptr, GL_FALSE);
  // When ids are listed, the source and the type must be named and the severity left open, since
  // an id is known by its source and type.
  glDebugMessageControl(GL_DEBUG_SOURCE_APPLICATION, GL_DEBUG_TYPE_MARKER, GL_DONT_CARE, 1, &kNamed, GL_TRUE);
  auto insert = [](GLenum source, GLuint id, GLenum severity, const char* text) {
    glDebugMessageInsert(source, GL_DEBUG_TYPE_MARKER, id, severity, -1, text);
  };
  // The id's own rule wins over the class that was switched off before it. The neighbouring id, 8,
  // has no rule of its own and follows the class.
  insert(GL_DEBUG_SOURCE_APPLICATION, kNamed, GL_DEBUG_SEVERITY_NOTIFICATION, "named");
  insert(GL_DEBUG_SOURCE_APPLICATION, kNamed + 1, GL_DEBUG_SEVERITY_NOTIFICATION, "unnamed");
  // This later control covers the named id as well, but only for messages of notification
  // severity.
  glDebugMessageControl(GL_DEBUG_SOURCE_APPLICATION, GL_DONT_CARE, GL_DEBUG_SEVERITY_NOTIFICATION, 0, nullptr,
                        GL_FALSE);
  insert(GL_DEBUG_SOURCE_APPLICATION, kNamed, GL_DEBUG_SEVERITY_NOTIFICATION, "named, class off again");
  // High severity was not part of the last control, so the id's earlier permission still holds for
  // it.
  insert(GL_DEBUG_SOURCE_APPLICATION, kNamed, GL_DEBUG_SEVERITY_HIGH, "named, high");
  // The same id from another source is another id, and nothing has been switched off for that
  // source.
  insert(GL_DEBUG_SOURCE_THIRD_PARTY, kNamed, GL_DEBUG_SEVERITY_NOTIFICATION, "third party");
  EXPECT_THAT(heard, ElementsAre("named", "named, high", "third party"));
  EXPECT_EQ(glGetError(), GLenum{GL_NO_ERROR});
}

// The log keeps the oldest messages once it is full, and hands out only those that fit whole, in order.
TEST_F(StateTest, TheLogKeepsTheOldestMessagesAndHandsOutWholeOnes) {
  glEnable(GL_DEBUG_OUTPUT);
  auto insert = [](GLuint id, const char* text) {
    glDebugMessageInsert(GL_DEBUG_SOURCE_APPLICATION, GL_DEBUG_TYPE_MARKER, id, GL_DEBUG_SEVERITY_NOTIFICATION, -1,
                         text);
  };
  // The size of the log is the implementation's choice, so the test is written in terms of it; the
  // messages taken out one by one below need at least three places.
  const GLint capacity = limit(GL_MAX_DEBUG_LOGGED_MESSAGES);
  // Two more than the log can hold, with ids from 0 to capacity + 1. The last two must be dropped,
  // not the first two.
  for (GLint id = 0; id < capacity + 2; ++id) insert(id, id == 0 ? "first" : "later");
  EXPECT_EQ(limit(GL_DEBUG_LOGGED_MESSAGES), capacity);
  // The length of the next message counts its terminator: "first" takes 6. An answer of 6 alone
  // would not tell it from "later"; the text read below does.
  EXPECT_EQ(limit(GL_DEBUG_NEXT_LOGGED_MESSAGE_LENGTH), 6);

  char text[8] = {};
  GLuint ids[2] = {};
  GLsizei lengths[2] = {};
  // Five bytes hold the letters but not the terminator. The message is not cut short: nothing is
  // returned, and it stays in the log for the next call.
  EXPECT_EQ(glGetDebugMessageLog(2, 5, nullptr, nullptr, ids, nullptr, lengths, text), 0u) << "too small for the first";
  // Two messages would need 12 bytes and there are 8, so only the first is handed out, although
  // two were asked for.
  EXPECT_EQ(glGetDebugMessageLog(2, sizeof text, nullptr, nullptr, ids, nullptr, lengths, text), 1u);
  EXPECT_STREQ(text, "first");
  EXPECT_EQ(lengths[0], 6);
  // With no buffer for the texts their size does not matter, so both messages are taken. Their
  // ids, 1 and 2, show that the order is kept and that the failed read lost nothing.
  EXPECT_EQ(glGetDebugMessageLog(2, 0, nullptr, nullptr, ids, nullptr, nullptr, nullptr), 2u);
  EXPECT_THAT(ids, ElementsAre(1, 2));
  // One message was taken with its text and two without.
  EXPECT_EQ(limit(GL_DEBUG_LOGGED_MESSAGES), capacity - 3);
  // Takes whatever is left, with all the results unwanted. An empty log then gives 0 as the length
  // of the next message.
  glGetDebugMessageLog(capacity, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(limit(GL_DEBUG_NEXT_LOGGED_MESSAGE_LENGTH), 0);
}

// With no callback set, messages collect in the log, so the number and the types found there show
// which group's filter was in force when each was raised.
TEST_F(StateTest, DebugGroupsNestUpToTheirLimitAndRestoreTheirParentsFilter) {
  glEnable(GL_DEBUG_OUTPUT);
  const GLint depth = limit(GL_MAX_DEBUG_GROUP_STACK_DEPTH);
  EXPECT_GE(depth, 64);
  // The default group is on the stack from the start and cannot be closed.
  glPopDebugGroup();
  EXPECT_EQ(glGetError(), GLenum{GL_STACK_UNDERFLOW});
  // Set in the default group and inherited by the groups opened from it, so the many group
  // messages below, which have the application as their source, stay out of the log. Errors have
  // the API as their source and still get in.
  glDebugMessageControl(GL_DEBUG_SOURCE_APPLICATION, GL_DONT_CARE, GL_DONT_CARE, 0, nullptr, GL_FALSE);
  // The default group counts as one level, so depth - 1 pushes fill the stack: 63 of them for a
  // limit of 64.
  for (GLint level = 1; level < depth; ++level) glPushDebugGroup(GL_DEBUG_SOURCE_APPLICATION, level, -1, "group");
  EXPECT_EQ(limit(GL_DEBUG_GROUP_STACK_DEPTH), depth);
  glPushDebugGroup(GL_DEBUG_SOURCE_APPLICATION, depth, -1, "group");
  EXPECT_EQ(glGetError(), GLenum{GL_STACK_OVERFLOW});
  // Lets the application be heard again, but in the innermost group only.
  glDebugMessageControl(GL_DEBUG_SOURCE_APPLICATION, GL_DONT_CARE, GL_DONT_CARE, 0, nullptr, GL_TRUE);
  glPopDebugGroup();
  // Both stack errors, and the pop that the innermost group lets through.
  GLenum types[4] = {};
  // Four messages are asked for and three are there. The fourth element stays GL_NONE, which shows
  // that no push was logged.
  EXPECT_EQ(glGetDebugMessageLog(4, 0, nullptr, types, nullptr, nullptr, nullptr, nullptr), 3u);
  EXPECT_THAT(types, ElementsAre(GL_DEBUG_TYPE_ERROR, GL_DEBUG_TYPE_ERROR, GL_DEBUG_TYPE_POP_GROUP, GL_NONE));
  // One of the depth - 1 groups has been closed already, so depth - 2 are left to close. Their
  // messages are judged by the inherited filter and stay out of the log.
  for (GLint level = 2; level < depth; ++level) glPopDebugGroup();
  EXPECT_EQ(limit(GL_DEBUG_GROUP_STACK_DEPTH), 1);
  EXPECT_EQ(limit(GL_DEBUG_LOGGED_MESSAGES), 0) << "the outer groups keep the application quiet";
}

// A label is found by the kind of object and its name together. This also shows how a label is cut
// when the buffer is too short for it.
TEST_F(StateTest, LabelsBelongToTheirObjects) {
  const GLuint texture = bind_new_texture(GL_TEXTURE_2D);
  glObjectLabel(GL_TEXTURE, texture, -1, "brickwork");
  char label[6];
  GLsizei length = 0;
  // Six bytes hold five letters and the terminator, so "brickwork" comes back as "brick". The
  // length gives the letters written, without the terminator.
  glGetObjectLabel(GL_TEXTURE, texture, sizeof label, &length, label);
  EXPECT_STREQ(label, "brick");
  EXPECT_EQ(length, 5);
  // The name belongs to a texture, and the test has made no buffer of that name, so there is
  // nothing to label.
  glObjectLabel(GL_BUFFER, texture, -1, "none");
  EXPECT_EQ(glGetError(), GLenum{GL_INVALID_VALUE});
}

// Each kind of object takes a label once it exists; a name of another kind, or a label as long as the limit, is
// refused.
TEST_F(StateTest, EveryKindOfObjectTakesALabel) {
  // Generates a name and binds it once, because only the bind makes it an object that can take a
  // label. It suits the kinds whose bind call takes a target first.
  auto generated = [](auto generate, auto bind, GLenum target) {
    GLuint name;
    generate(1, &name);
    bind(target, name);
    return name;
  };
  const GLuint vertex_array = bind_new_vertex_array();
  glBindVertexArray(0);
  GLuint query;
  glGenQueries(1, &query);
  // A query becomes an object when it is begun, and a pipeline below when it is bound. The
  // sampler, the shader and the program exist as soon as they are made.
  glBeginQuery(GL_ANY_SAMPLES_PASSED, query);
  glEndQuery(GL_ANY_SAMPLES_PASSED);
  GLuint pipeline;
  glGenProgramPipelines(1, &pipeline);
  glBindProgramPipeline(pipeline);
  glBindProgramPipeline(0);
  GLuint sampler;
  glGenSamplers(1, &sampler);
  const GLuint shader = glCreateShader(GL_VERTEX_SHADER);
  const GLuint program = glCreateProgram();
  struct Labelled {
    GLenum identifier;
    GLuint name;
  };
  const Labelled objects[] = {
      {GL_BUFFER, generated(glGenBuffers, glBindBuffer, GL_ARRAY_BUFFER)},
      {GL_SHADER, shader},
      {GL_PROGRAM, program},
      {GL_VERTEX_ARRAY, vertex_array},
      {GL_QUERY, query},
      {GL_PROGRAM_PIPELINE, pipeline},
      {GL_TRANSFORM_FEEDBACK, generated(glGenTransformFeedbacks, glBindTransformFeedback, GL_TRANSFORM_FEEDBACK)},
      {GL_SAMPLER, sampler},
      {GL_TEXTURE, bind_new_texture(GL_TEXTURE_2D)},
      {GL_RENDERBUFFER, generated(glGenRenderbuffers, glBindRenderbuffer, GL_RENDERBUFFER)},
      {GL_FRAMEBUFFER, generated(glGenFramebuffers, glBindFramebuffer, GL_FRAMEBUFFER)},
  };
  glBindTransformFeedback(GL_TRANSFORM_FEEDBACK, 0);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  // The limit counts the terminator, so the longest label accepted has one character less than the
  // limit.
  const std::string longest(limit(GL_MAX_LABEL_LENGTH) - 1, 'x');
  for (const auto& [identifier, name] : objects) {
    glObjectLabel(identifier, name, -1, longest.c_str());
    GLsizei length = -1;
    // With no buffer the query reports how long the label is, so its full length can be checked
    // without room for the text.
    glGetObjectLabel(identifier, name, 0, &length, nullptr);
    EXPECT_EQ(static_cast<size_t>(length), longest.size()) << std::hex << identifier;
    // The explicit length is one more than the longest label, which makes it equal to the limit
    // and so too long. Reading that many characters stays within the string, as its terminator is
    // the last of them.
    glObjectLabel(identifier, name, longest.size() + 1, longest.c_str());
    EXPECT_EQ(glGetError(), GLenum{GL_INVALID_VALUE}) << std::hex << identifier;
    // A null label removes the one that is there, and the length reads 0 afterwards.
    glObjectLabel(identifier, name, -1, nullptr);
    glGetObjectLabel(identifier, name, 0, &length, nullptr);
    EXPECT_EQ(length, 0) << std::hex << identifier;
  }
  // Shaders and programs take their names from one common set, so this name exists, but as the
  // wrong kind. The identifier must still match what the name stands for, in both directions.
  glObjectLabel(GL_PROGRAM, shader, -1, "shader");
  EXPECT_EQ(glGetError(), GLenum{GL_INVALID_VALUE});
  glObjectLabel(GL_SHADER, program, -1, "program");
  EXPECT_EQ(glGetError(), GLenum{GL_INVALID_VALUE});

  const GLsync sync = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
  // A sync object is known by a pointer and not by a number, so it has label calls of its own.
  glObjectPtrLabel(sync, -1, "fence");
  char label[8] = {};
  glGetObjectPtrLabel(sync, sizeof label, nullptr, label);
  EXPECT_STREQ(label, "fence");
  glDeleteSync(sync);
  // The handle no longer refers to a sync object, so the label is refused as a bad value.
  glObjectPtrLabel(sync, -1, "gone");
  EXPECT_EQ(glGetError(), GLenum{GL_INVALID_VALUE});
  glDeleteShader(shader);
  glDeleteProgram(program);
}

}  // namespace
}  // namespace quor::test
