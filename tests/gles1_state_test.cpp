// The state of OpenGL ES 1.1: what each call refuses, and what the queries give back.

#define GL_GLEXT_PROTOTYPES

#include <cmath>
#include <functional>

#include "tests/gl_test.h"

#include <GLES/gl.h>
#include <GLES/glext.h>

// OES_byte_coordinates, which the headers leave out of OpenGL ES 1.1.
extern "C" GL_API void GL_APIENTRY glMultiTexCoord4bOES(GLenum texture, GLbyte s, GLbyte t, GLbyte r, GLbyte q);

namespace quor::test {
namespace {

using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::FloatEq;
using Floats = std::vector<float>;

// The largest GLint, which an integer query returns for a colour component of 1.0. Components
// scale linearly to it, so 0.5 reads back as 1073741823, half of it rounded down.
constexpr GLint kColorOne = 2147483647;

// Gives every test a version 1 context of its own, so state set by one test never reaches another.
// The static helpers allocate zeroed storage, run one query and return the values, which lets a
// test compare a whole vector in one line.
class Gles1StateTest : public testing::Test {
 protected:
  // Reading an error clears it, so a test that provokes one on purpose has to read it itself.
  // Whatever is still pending here fails the test. The context is a member and is therefore still
  // alive at this point.
  void TearDown() override { EXPECT_EQ(glGetError(), GLenum{GL_NO_ERROR}); }

  // The query writes through a bare pointer and knows nothing of the vector's size, so count must
  // be at least the number of values that pname has: 16 for a matrix, 4 for a colour. A refused
  // query leaves the zeros.
  static Floats floats(GLenum pname, size_t count) {
    Floats values(count);
    glGetFloatv(pname, values.data());
    return values;
  }
  // The same rule for count holds as for the float form. Values that are not integers are
  // converted by the query, which is what the colour checks rely on.
  static std::vector<GLint> integers(GLenum pname, size_t count) {
    std::vector<GLint> values(count);
    glGetIntegerv(pname, values.data());
    return values;
  }
  // Fits state of a single value, as there is room for one GLfixed. A refused query gives 0.
  static GLfixed fixed(GLenum pname) {
    GLfixed value = 0;
    glGetFixedv(pname, &value);
    return value;
  }
  static Floats clip_plane() {
    Floats plane(4);
    glGetClipPlanef(GL_CLIP_PLANE0, plane.data());
    return plane;
  }
  // The default count of 4 suits colours and the position; a spot direction has 3 values and a
  // cutoff 1.
  static Floats light(GLenum light, GLenum pname, size_t count = 4) {
    Floats values(count);
    glGetLightfv(light, pname, values.data());
    return values;
  }
  // Queries name one face, so this asks for GL_FRONT. Setting a material is the reverse: it takes
  // GL_FRONT_AND_BACK and refuses a single face, as rows of the first test check.
  static Floats material(GLenum pname, size_t count = 4) {
    Floats values(count);
    glGetMaterialfv(GL_FRONT, pname, values.data());
    return values;
  }

  // A surface of 4 by 4 without multisampling, for version 1 of the API. The viewport check
  // further down depends on this size.
  Context egl_{4, 4, 0, 1};
};

// The rows run in order on one context, and state set by one row is still there for the next. The
// pop that must underflow works on the palette matrix mode chosen by the row before it, where the
// stack has a single entry and a push already overflows.
TEST_F(Gles1StateTest, ArgumentsOutsideTheirRangesAreRefusedInOrder) {
  const GLfloat values[4] = {};
  // Stands for x, y, z, width and height of a texture rectangle. Its width and height of zero are
  // what the last row expects to be refused.
  const GLint texture_coordinates[5] = {};
  GLfixed mantissas[16];
  GLint exponents[16];
  GLfloat out[4];
  // Pairs the expected error with the call. Fractions on enumerants are refused, not cut off:
  // GL_LINEAR is 9729, and 9729.5 raises GL_INVALID_ENUM. A spot cutoff may be 0 to 90 or exactly
  // 180, so both 90.5 and 179 fail. glPointParameterf(0x1234, -1) expects GL_INVALID_VALUE, so the
  // negative value is judged before the name.
  const std::pair<GLenum, std::function<void()>> cases[] = {
      {GL_INVALID_VALUE, [&] { glVertexPointer(1, GL_FLOAT, 0, values); }},
      {GL_INVALID_ENUM, [&] { glVertexPointer(2, GL_UNSIGNED_BYTE, 0, values); }},
      {GL_INVALID_VALUE, [&] { glColorPointer(3, GL_UNSIGNED_BYTE, 0, values); }},
      {GL_INVALID_ENUM, [&] { glMatrixIndexPointerOES(3, GL_UNSIGNED_SHORT, 0, values); }},
      {GL_INVALID_ENUM, [] { glMultiTexCoord4f(GL_TEXTURE8, 0, 0, 0, 1); }},
      {GL_INVALID_ENUM, [] { glTexGenfOES(GL_TEXTURE_GEN_STR_OES, GL_TEXTURE_GEN_MODE_OES, 34065.5f); }},
      {GL_INVALID_VALUE, [] { glDrawTexivOES(nullptr); }},
      {GL_INVALID_ENUM, [] { glBlendFuncSeparateOES(GL_CONSTANT_COLOR, GL_ZERO, GL_ONE, GL_ZERO); }},
      {GL_INVALID_ENUM, [] { glBlendFuncSeparateOES(GL_ONE, GL_SRC_ALPHA_SATURATE, GL_ONE, GL_ZERO); }},
      {GL_INVALID_ENUM, [&] { glClipPlanef(GL_CLIP_PLANE1, values); }},
      {GL_INVALID_VALUE, [] { glClipPlanef(GL_CLIP_PLANE0, nullptr); }},
      {GL_INVALID_VALUE, [] { glGetClipPlanef(GL_CLIP_PLANE0, nullptr); }},
      {GL_INVALID_ENUM, [] { floats(GL_MODELVIEW_MATRIX_FLOAT_AS_INT_BITS_OES, 16); }},
      {GL_INVALID_ENUM, [] { glEnable(GL_CLIP_PLANE1); }},
      {GL_INVALID_ENUM, [] { glMatrixMode(0x1703); }},
      {GL_INVALID_VALUE, [] { glCurrentPaletteMatrixOES(32); }},
      {GL_INVALID_VALUE, [&] { EXPECT_EQ(glQueryMatrixxOES(nullptr, exponents), 0u); }},
      {GL_INVALID_VALUE, [&] { EXPECT_EQ(glQueryMatrixxOES(mantissas, nullptr), 0u); }},
      {GL_INVALID_VALUE, [] { glFrustumf(-1, 1, -1, 1, 0, 10); }},
      {GL_INVALID_VALUE, [] { glOrthof(0, 0, 0, 1, 0, 1); }},
      {GL_INVALID_ENUM, [&] { glMaterialfv(GL_FRONT, GL_DIFFUSE, values); }},
      {GL_INVALID_ENUM, [&] { glGetMaterialfv(GL_FRONT_AND_BACK, GL_DIFFUSE, out); }},
      {GL_INVALID_VALUE, [] { glLightf(GL_LIGHT0, GL_SPOT_CUTOFF, 90.5f); }},
      {GL_INVALID_VALUE, [] { glLightf(GL_LIGHT0, GL_SPOT_CUTOFF, 179); }},
      {GL_INVALID_ENUM, [&] { glLightfv(GL_LIGHT0 + 8, GL_DIFFUSE, values); }},
      {GL_INVALID_VALUE, [] { glMaterialf(GL_FRONT_AND_BACK, GL_SHININESS, 128.5f); }},
      {GL_INVALID_ENUM, [] { glFogf(GL_FOG_MODE, 9729.5f); }},
      {GL_INVALID_ENUM, [] { glFogf(GL_FOG_COLOR, 1); }},
      {GL_INVALID_VALUE, [] { glPointParameterf(0x1234, -1); }},
      {GL_INVALID_VALUE, [] { glPointParameterx(GL_POINT_SIZE_MIN, -kFixedOne); }},
      // A scale other than 1, 2 or 4 is a value out of range, whether or not it has a fraction.
      {GL_INVALID_VALUE, [] { glTexEnvf(GL_TEXTURE_ENV, GL_RGB_SCALE, 3); }},
      {GL_INVALID_VALUE, [] { glTexEnvf(GL_TEXTURE_ENV, GL_RGB_SCALE, 2.5f); }},
      {GL_INVALID_VALUE, [] { glTexEnvf(GL_TEXTURE_ENV, GL_ALPHA_SCALE, 0.5f); }},
      {GL_INVALID_VALUE, [] { glTexEnvx(GL_TEXTURE_ENV, GL_RGB_SCALE, kFixedOne * 3 / 2); }},
      {GL_STACK_OVERFLOW, [] { glMatrixMode(GL_MATRIX_PALETTE_OES), glPushMatrix(); }},
      {GL_STACK_UNDERFLOW, [] { glPopMatrix(); }},
      {GL_INVALID_VALUE, [&] { glDrawTexivOES(texture_coordinates); }},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    cases[i].second();
    // Reading the error also clears it, so a row that raises the wrong one does not spoil the rows
    // after it.
    EXPECT_EQ(glGetError(), cases[i].first) << "case " << i;
  }
}

// Each raises GL_INVALID_VALUE and touches nothing.
TEST_F(Gles1StateTest, NullArraysAreRefused) {
  // The enumerants in these rows are accepted ones, which leaves the null pointer as the sole
  // ground for refusal.
  const std::function<void()> cases[] = {
      [] { glTexGenivOES(GL_TEXTURE_GEN_STR_OES, GL_TEXTURE_GEN_MODE_OES, nullptr); },
      [] { glTexGenfvOES(GL_TEXTURE_GEN_STR_OES, GL_TEXTURE_GEN_MODE_OES, nullptr); },
      [] { glTexGenxvOES(GL_TEXTURE_GEN_STR_OES, GL_TEXTURE_GEN_MODE_OES, nullptr); },
      [] { glGetTexGenivOES(GL_TEXTURE_GEN_STR_OES, GL_TEXTURE_GEN_MODE_OES, nullptr); },
      [] { glGetTexGenfvOES(GL_TEXTURE_GEN_STR_OES, GL_TEXTURE_GEN_MODE_OES, nullptr); },
      [] { glGetTexGenxvOES(GL_TEXTURE_GEN_STR_OES, GL_TEXTURE_GEN_MODE_OES, nullptr); },
      [] { glFogxv(GL_FOG_COLOR, nullptr); },
      [] { glFogfv(GL_FOG_COLOR, nullptr); },
      [] { glLightModelxv(GL_LIGHT_MODEL_AMBIENT, nullptr); },
      [] { glLightxv(GL_LIGHT0, GL_POSITION, nullptr); },
      [] { glMaterialxv(GL_FRONT_AND_BACK, GL_AMBIENT, nullptr); },
      [] { glGetLightxv(GL_LIGHT0, GL_POSITION, nullptr); },
      [] { glGetMaterialxv(GL_FRONT, GL_AMBIENT, nullptr); },
      [] { glTexEnvxv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_COLOR, nullptr); },
      [] { glTexEnviv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_COLOR, nullptr); },
      [] { glGetTexEnvxv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_COLOR, nullptr); },
      [] { glGetTexEnviv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, nullptr); },
      [] { glClipPlanex(GL_CLIP_PLANE0, nullptr); },
      [] { glGetClipPlanex(GL_CLIP_PLANE0, nullptr); },
      [] { glLoadMatrixx(nullptr); },
      [] { glLoadMatrixf(nullptr); },
      [] { glMultMatrixx(nullptr); },
      [] { glMultMatrixf(nullptr); },
      [] { glPointParameterxv(GL_POINT_DISTANCE_ATTENUATION, nullptr); },
      [] { glPointParameterfv(GL_POINT_DISTANCE_ATTENUATION, nullptr); },
      [] { glDrawTexxvOES(nullptr); },
      [] { glDrawTexsvOES(nullptr); },
      [] { glDrawTexfvOES(nullptr); },
      [] { glGetFixedv(GL_MAX_LIGHTS, nullptr); },
      [] { glGetFloatv(GL_MAX_LIGHTS, nullptr); },
      [] { glGetTexParameterxv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, nullptr); },
      [] { glTexParameterxv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, nullptr); },
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    cases[i]();
    EXPECT_EQ(glGetError(), GLenum{GL_INVALID_VALUE}) << "case " << i;
  }
}

// Nothing may be set before these checks, since they read the state of an untouched context.
TEST_F(Gles1StateTest, ANewContextStartsFromTheDefaults) {
  EXPECT_TRUE(glIsEnabled(GL_DITHER));
  EXPECT_TRUE(glIsEnabled(GL_MULTISAMPLE));
  EXPECT_THAT(integers(GL_MATRIX_MODE, 1), ElementsAre(GL_MODELVIEW));
  // The bottom matrix counts as an entry, so an unused stack has depth 1, not 0.
  for (GLenum depth : {GL_MODELVIEW_STACK_DEPTH, GL_PROJECTION_STACK_DEPTH, GL_TEXTURE_STACK_DEPTH})
    EXPECT_THAT(integers(depth, 1), ElementsAre(1)) << depth;
  EXPECT_THAT(floats(GL_CURRENT_NORMAL, 3), ElementsAre(0, 0, 1));
  EXPECT_THAT(floats(GL_CURRENT_COLOR, 4), ElementsAre(1, 1, 1, 1));
  for (GLenum hint : {GL_PERSPECTIVE_CORRECTION_HINT, GL_POINT_SMOOTH_HINT, GL_LINE_SMOOTH_HINT, GL_FOG_HINT,
                      GL_GENERATE_MIPMAP_HINT})
    EXPECT_THAT(integers(hint, 1), ElementsAre(GL_DONT_CARE)) << hint;
  // Light 0 differs from the other lights: its diffuse colour starts white, theirs black. Checking
  // light 1 first guards against one default for all.
  EXPECT_EQ(light(GL_LIGHT1, GL_DIFFUSE), (Floats{0, 0, 0, 1}));
  EXPECT_EQ(light(GL_LIGHT0, GL_DIFFUSE), (Floats{1, 1, 1, 1}));
  EXPECT_EQ(fixed(GL_POINT_SIZE_MAX), 1024 * kFixedOne);
  EXPECT_THAT(floats(GL_FOG_DENSITY, 1), ElementsAre(1));
  EXPECT_THAT(integers(GL_FOG_MODE, 1), ElementsAre(GL_EXP));
}

// Fixed-point queries have several rules: numbers are multiplied by 65536 and clamped, booleans
// become 0 or 1.0, and enumerants, masks and some names are passed through as they are.
TEST_F(Gles1StateTest, QueriesConvertAsTheirTypesAsk) {
  glMatrixMode(GL_TEXTURE);
  // Scaled as a number, GL_TEXTURE (0x1702) would come back as 0x17020000.
  EXPECT_EQ(fixed(GL_MATRIX_MODE), GL_TEXTURE) << "an enumerant is not scaled";
  EXPECT_EQ(fixed(GL_RESET_NOTIFICATION_STRATEGY), GL_NO_RESET_NOTIFICATION) << "nor is one that both versions have";
  glMatrixMode(GL_MODELVIEW);
  EXPECT_EQ(fixed(GL_MAX_LIGHTS), 8 * kFixedOne);
  glEnable(GL_ALPHA_TEST);
  EXPECT_EQ(fixed(GL_ALPHA_TEST), kFixedOne);
  glDisable(GL_ALPHA_TEST);

  glBindBuffer(GL_ARRAY_BUFFER, 40000);
  // Setting the pointer records the buffer bound at that moment as the vertex array's own, which
  // makes 40000 readable below. The null pointer is then an offset of zero into the buffer. Times
  // 65536 the name is 2621440000, beyond the largest GLfixed.
  glVertexPointer(2, GL_FLOAT, 0, nullptr);
  EXPECT_EQ(fixed(GL_VERTEX_ARRAY_BUFFER_BINDING), 0x7FFFFFFF) << "40000 x 65536 is clamped";
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  // The buffer and texture bindings that both versions have give their names as they are, as the enumerants are;
  // those of the framebuffer extension are numbers, scaled as the other integers are.
  const std::tuple<GLenum, std::function<void(GLuint)>, GLfixed> bindings[] = {
      {GL_ARRAY_BUFFER_BINDING, [](GLuint name) { glBindBuffer(GL_ARRAY_BUFFER, name); }, 1},
      {GL_ELEMENT_ARRAY_BUFFER_BINDING, [](GLuint name) { glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, name); }, 1},
      {GL_TEXTURE_BINDING_2D, [](GLuint name) { glBindTexture(GL_TEXTURE_2D, name); }, 1},
      {GL_TEXTURE_BINDING_CUBE_MAP_OES, [](GLuint name) { glBindTexture(GL_TEXTURE_CUBE_MAP_OES, name); }, 1},
      {GL_TEXTURE_BINDING_EXTERNAL_OES, [](GLuint name) { glBindTexture(GL_TEXTURE_EXTERNAL_OES, name); }, 1},
      {GL_RENDERBUFFER_BINDING_OES, [](GLuint name) { glBindRenderbufferOES(GL_RENDERBUFFER_OES, name); }, kFixedOne},
      {GL_FRAMEBUFFER_BINDING_OES, [](GLuint name) { glBindFramebufferOES(GL_FRAMEBUFFER_OES, name); }, kFixedOne},
  };
  // The name is raised before use, so the seven rows bind 2 to 8. They have to differ, because a
  // texture name belongs to the target it is first bound to and cannot be bound to another. The
  // renderbuffer row binds 7 and expects 7 x 65536 = 458752.
  for (GLuint name = 1; const auto& [pname, bind, scale] : bindings) {
    bind(++name);
    EXPECT_EQ(fixed(pname), GLfixed(name) * scale) << pname;
    bind(0);
  }
  glStencilFunc(GL_ALWAYS, 3, 0xF0);
  EXPECT_EQ(fixed(GL_STENCIL_REF), 3) << "the stencil reference is given as it is";
  EXPECT_EQ(fixed(GL_STENCIL_VALUE_MASK), 0xF0) << "and so is a mask";
  // Puts the default reference and mask back.
  glStencilFunc(GL_ALWAYS, 0, ~0u);

  glColor4f(1, 0.5, 0, 1);
  EXPECT_THAT(integers(GL_CURRENT_COLOR, 4), ElementsAre(kColorOne, kColorOne / 2, 0, kColorOne));
  // Element 0 of the identity is 1.0, whose bit pattern as a float is 0x3F800000.
  EXPECT_THAT(integers(GL_MODELVIEW_MATRIX_FLOAT_AS_INT_BITS_OES, 16)[0], 0x3F800000);

  glPointSizex(0x7FFFFFFF);
  EXPECT_EQ(fixed(GL_POINT_SIZE), 0x7FFFFFFF) << "the fixed copy, not the float's";
  glPointParameterx(GL_POINT_SIZE_MAX, 0x7FFFFFFF);
  EXPECT_EQ(fixed(GL_POINT_SIZE_MAX), 0x7FFFFFFF);
  glPointParameterf(GL_POINT_FADE_THRESHOLD_SIZE, 2.5);
  // 2.5 x 65536 = 163840 = 0x28000.
  EXPECT_EQ(fixed(GL_POINT_FADE_THRESHOLD_SIZE), 0x28000);
  // 0x7FFFFFFF in 16.16 is a hair below 32768 and needs 31 significant bits. A float holds 24, so
  // the float query rounds up to 32768.
  EXPECT_THAT(floats(GL_POINT_SIZE_MAX, 1), ElementsAre(FloatEq(32768)));
  // Byte coordinates are plain numbers, not normalised ones: -128 arrives as -128.0 and not as -1.
  glMultiTexCoord4bOES(GL_TEXTURE0, -128, 0, 0, 127);
  EXPECT_THAT(floats(GL_CURRENT_TEXTURE_COORDS, 4), ElementsAre(-128, 0, 0, 127));
  glTexGenfOES(GL_TEXTURE_GEN_STR_OES, GL_TEXTURE_GEN_MODE_OES, GL_NORMAL_MAP_OES);
  GLint mode = 0;
  glGetTexGenivOES(GL_TEXTURE_GEN_STR_OES, GL_TEXTURE_GEN_MODE_OES, &mode);
  EXPECT_EQ(mode, GL_NORMAL_MAP_OES);
  glTexGenxOES(GL_TEXTURE_GEN_STR_OES, GL_TEXTURE_GEN_MODE_OES, GL_REFLECTION_MAP_OES);
  GLfixed fixed_mode = 0;
  glGetTexGenxvOES(GL_TEXTURE_GEN_STR_OES, GL_TEXTURE_GEN_MODE_OES, &fixed_mode);
  EXPECT_EQ(fixed_mode, GL_REFLECTION_MAP_OES) << "the fixed-point forms take and give the enumerant unscaled";

  glDepthRangefOES(-1, 2);
  // Both ends are clamped to the range 0 to 1 when they are set, so -1 and 2 read back as 0 and 1.
  EXPECT_THAT(floats(GL_DEPTH_RANGE, 2), ElementsAre(0, 1));
  glTexParameterx(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  GLint filter = 0;
  glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &filter);
  EXPECT_EQ(filter, GL_LINEAR);
  glActiveTexture(GL_TEXTURE0);
  glTexEnvi(GL_TEXTURE_ENV, GL_SRC1_RGB, GL_TEXTURE2);
  GLint source = 0;
  glGetTexEnviv(GL_TEXTURE_ENV, GL_SRC1_RGB, &source);
  EXPECT_EQ(source, GL_TEXTURE2);
}

// Counts of a multisampled surface read the same through every query: the fixed-point one scales them as numbers.
TEST(Gles1Queries, CountsAgreeInEveryType) {
  // Four samples, so that the multisampling counts are above zero.
  const Context egl(4, 4, 4, 1);
  for (GLenum pname : {GL_SAMPLES, GL_SAMPLE_BUFFERS, GL_STENCIL_BITS, GL_DEPTH_BITS, GL_MAX_LIGHTS}) {
    GLint integer = 0;
    GLfloat real = 0;
    GLfixed fixed = 0;
    GLboolean boolean = GL_FALSE;
    glGetIntegerv(pname, &integer);
    glGetFloatv(pname, &real);
    glGetFixedv(pname, &fixed);
    glGetBooleanv(pname, &boolean);
    // Zero would agree in all four types even if scaling were wrong, so a positive count is
    // required first. With 8 lights the answers are 8, 8.0, 524288 and GL_TRUE.
    EXPECT_GT(integer, 0) << pname;
    EXPECT_EQ(real, float(integer)) << pname;
    EXPECT_EQ(fixed, integer * kFixedOne) << pname;
    EXPECT_EQ(boolean, GL_TRUE) << pname;
  }
  EXPECT_EQ(glGetError(), GLenum{GL_NO_ERROR});
}

// The state that both versions have is answered as the later one answers it; the later one's own is unknown here.
TEST_F(Gles1StateTest, OnlyTheStateOfBothVersionsIsSharedWithTheLaterOne) {
  EXPECT_THAT(integers(GL_PACK_ALIGNMENT, 1), ElementsAre(4));
  EXPECT_THAT(integers(GL_COLOR_WRITEMASK, 4), ElementsAre(1, 1, 1, 1));
  EXPECT_THAT(integers(GL_BLEND_DST_ALPHA, 1), ElementsAre(GL_ZERO));
  EXPECT_THAT(integers(GL_VIEWPORT, 4), ElementsAre(0, 0, 4, 4));
  EXPECT_GT(integers(GL_MAX_TEXTURE_SIZE, 1)[0], 0);
  EXPECT_GE(floats(GL_MAX_TEXTURE_MAX_ANISOTROPY_EXT, 1)[0], 2) << "of an extension that both list";
  for (GLenum later : {GL_MAX_3D_TEXTURE_SIZE, GL_UNPACK_ROW_LENGTH, GL_BLEND_COLOR, GL_READ_BUFFER,
                       GL_RASTERIZER_DISCARD, GL_STENCIL_BACK_FUNC}) {
    // Room for four values, because GL_BLEND_COLOR would fill that many if the query were
    // accepted.
    integers(later, 4);
    EXPECT_EQ(glGetError(), GLenum{GL_INVALID_ENUM}) << later;
  }
}

// A plane is multiplied by the inverse of the modelview of the moment it is given, and the product
// is what the query returns.
TEST_F(Gles1StateTest, TheClipPlaneIsKeptInEyeCoordinates) {
  glClipPlanef(GL_CLIP_PLANE0, Floats{1, -3, 2, 1}.data());
  EXPECT_EQ(clip_plane(), (Floats{1, -3, 2, 1}));
  glScalef(2, 1, 1);
  glClipPlanef(GL_CLIP_PLANE0, Floats{1, 0, 0, 0}.data());
  // The inverse of a scale by 2 halves the x coefficient, from 1 to 0.5.
  EXPECT_EQ(clip_plane(), (Floats{0.5, 0, 0, 0}));
  glScalef(0, 1, 1);
  // With a scale of 0 the modelview has no inverse. The plane given here is dropped without an
  // error, and the one before it stays.
  glClipPlanef(GL_CLIP_PLANE0, Floats{0, 1, 0, 0}.data());
  EXPECT_EQ(clip_plane(), (Floats{0.5, 0, 0, 0})) << "a singular modelview changes nothing";
}

// An element is its 16.16 mantissa times two to its exponent. Bit i of the returned mask marks
// element i as not finite.
TEST_F(Gles1StateTest, MatricesReportTheirElementsAsMantissasAndExponents) {
  std::array<GLfixed, 16> mantissas;
  std::array<GLint, 16> exponents;
  EXPECT_EQ(glQueryMatrixxOES(mantissas.data(), exponents.data()), 0u);
  EXPECT_EQ(mantissas[0], kFixedOne);
  EXPECT_EQ(exponents[0], 0);
  EXPECT_EQ(mantissas[1], kFixedOne);
  // Zero has no mantissa of its own: it comes back as 1.0 with exponent -127, which is a float's
  // exponent field of 0 less the bias of 127.
  EXPECT_EQ(exponents[1], -127);
  std::array<float, 16> elements = {-2.5, NAN, INFINITY, -INFINITY};
  elements[15] = 1;
  glLoadMatrixf(elements.data());
  // Elements 1, 2 and 3 are NaN and the infinities, which sets bits 1 to 3. Element 0 is -2.5 =
  // -1.25 x 2, hence the mantissa -0x14000 (1.25 x 65536 = 81920) and the exponent 1.
  EXPECT_EQ(glQueryMatrixxOES(mantissas.data(), exponents.data()), 0b1110u);
  EXPECT_EQ(mantissas[0], -0x14000);
  EXPECT_EQ(exponents[0], 1);

  glLoadIdentity();
  // An axis of length zero cannot be normalised by division. The matrix must still hold numbers,
  // with the cosine of 90 degrees on its diagonal; a NaN would fail the comparison.
  glRotatef(90, 0, 0, 0);
  const Floats rotation = floats(GL_MODELVIEW_MATRIX, 16);
  for (unsigned diagonal : {0, 5, 10}) EXPECT_NEAR(rotation[diagonal], 0, 1e-6) << diagonal;
}

TEST_F(Gles1StateTest, LightsAndMaterialsAreStoredAsTheyAreUsed) {
  // The two edges of what is accepted. An error from either would show up in TearDown.
  for (float cutoff : {90.0f, 180.0f}) glLightf(GL_LIGHT0, GL_SPOT_CUTOFF, cutoff);
  glTranslatef(1, 0, 0);
  glLightfv(GL_LIGHT0, GL_POSITION, Floats{0, 0, 1, 2}.data());
  // The position is transformed when it is set. A translation by 1 in x is weighted by w, so (0,
  // 0, 1, 2) becomes (2, 0, 1, 2).
  EXPECT_EQ(light(GL_LIGHT0, GL_POSITION), (Floats{2, 0, 1, 2}));
  glLightfv(GL_LIGHT0, GL_EMISSION, Floats{0.5, 0, 0, 1}.data());
  EXPECT_EQ(light(GL_LIGHT0, GL_EMISSION), (Floats{0.5, 0, 0, 1}));

  glEnable(GL_COLOR_MATERIAL);
  // While colour material is on, the current colour is written into the ambient and diffuse
  // material. Switching it off keeps the last value written, so the green below does not arrive
  // there.
  glColor4f(1, 0, 0, 1);
  EXPECT_EQ(material(GL_AMBIENT), (Floats{1, 0, 0, 1}));
  glDisable(GL_COLOR_MATERIAL);
  glColor4f(0, 1, 0, 1);
  EXPECT_EQ(material(GL_AMBIENT), (Floats{1, 0, 0, 1})) << "the colour stays in the material";
  EXPECT_EQ(material(GL_DIFFUSE), (Floats{1, 0, 0, 1}));

  glFogfv(GL_FOG_COLOR, Floats{2, -1, 0.5, 3}.data());
  // Fog colours are clamped on the way in: 2 becomes 1, -1 becomes 0 and 3 becomes 1.
  EXPECT_EQ(floats(GL_FOG_COLOR, 4), (Floats{1, 0, 0.5, 1}));
  glShadeModel(GL_FLAT);
  glShadeModel(0);
  EXPECT_EQ(glGetError(), GLenum{GL_INVALID_ENUM});
  // A refused call leaves the old value in place.
  EXPECT_THAT(integers(GL_SHADE_MODEL, 1), ElementsAre(GL_FLAT));

  // The switch for 2D textures belongs to the active unit, so unit 0 does not see what unit 1
  // enabled.
  glActiveTexture(GL_TEXTURE1);
  glEnable(GL_TEXTURE_2D);
  EXPECT_TRUE(glIsEnabled(GL_TEXTURE_2D));
  glActiveTexture(GL_TEXTURE0);
  EXPECT_FALSE(glIsEnabled(GL_TEXTURE_2D));
}

}  // namespace
}  // namespace quor::test
