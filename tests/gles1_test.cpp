// OpenGL ES 1.1, against its equations.

#define GL_GLEXT_PROTOTYPES

#include <cmath>
#include <functional>
#include <numbers>
#include <random>
#include <span>

#include "tests/gl_test.h"

#include <GLES/gl.h>
#include <GLES/glext.h>

namespace quor::test {
namespace {

using Color = std::array<float, 4>;
using testing::ElementsAre;

// Compares a packed pixel, red in the lowest byte, with four floats. The expected channels are
// clamped first, so formulas may run past 0 or 1. The tolerance is 1.6 steps of a byte: for 0.5,
// which is 127.5 steps, the bytes 126 to 129 pass and 125 does not. The first channel that is off
// ends the comparison and is named in the message.
MATCHER_P(IsColor, color, "") {
  constexpr float kTolerance = 1.6f / 255;
  for (size_t i = 0; i < color.size(); ++i) {
    if (std::abs((arg >> 8 * i & 0xFF) / 255.0f - std::clamp(color[i], 0.0f, 1.0f)) <= kTolerance) continue;
    *result_listener << "channel " << i << " is " << (arg >> 8 * i & 0xFF) / 255.0f << ", not " << color[i];
    return false;
  }
  return true;
}

// Draws on a surface of 16 by 16 and reads pixels back. The context is a member, so it exists
// before the constructor's body makes its first GL call and until after TearDown has looked for a
// leftover error.
class Gles1Test : public testing::Test {
 protected:
  static constexpr GLsizei kSize = 16;

  Gles1Test() {
    glEnableClientState(GL_VERTEX_ARRAY);
    // Dithering would alter colours from pixel to pixel, and many checks here compare them
    // exactly.
    glDisable(GL_DITHER);
  }
  void TearDown() override { EXPECT_EQ(glGetError(), GLenum{GL_NO_ERROR}); }

  // Row 0 is the bottom one, as in window coordinates. The whole surface is read for every call.
  static uint32_t pixel(int x, int y) { return read_pixels(kSize, kSize)[y * kSize + x]; }

  // The vertices stay in client memory, so no buffer may be bound to GL_ARRAY_BUFFER, or the
  // address would be taken as an offset. The pointer is set anew for every draw because the vector
  // lives no longer than the call.
  static void draw(GLenum mode, const std::vector<std::array<float, 3>>& vertices) {
    glClear(GL_COLOR_BUFFER_BIT);
    glVertexPointer(3, GL_FLOAT, 0, vertices.data());
    glDrawArrays(mode, 0, vertices.size());
  }
  // The middle pixel of a square that fills the viewport.
  static uint32_t square(float z = 0) {
    // With the default matrices z is also the eye coordinate, so square(-0.5) lies at an eye
    // distance of 0.5, which the fog test uses.
    draw(GL_TRIANGLE_STRIP, {{-1, -1, z}, {1, -1, z}, {-1, 1, z}, {1, 1, z}});
    return pixel(kSize / 2, kSize / 2);
  }
  // Counts pixels that differ from the clear colour, so a fragment that writes exactly that colour
  // goes uncounted.
  static size_t covered() { return kSize * kSize - std::ranges::count(read_pixels(kSize, kSize), kClear); }

  // Enables it on the active unit.
  static void use_texture(GLenum format, GLsizei width, const void* texels) {
    GLuint texture;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    // The texture is one row high, and its format serves as internal and as transfer format alike.
    glTexImage2D(GL_TEXTURE_2D, 0, format, width, 1, 0, format, GL_UNSIGNED_BYTE, texels);
    // The default minifying filter asks for mipmaps. With level 0 alone the texture would be
    // incomplete and the unit would behave as if it had none.
    glTexParameterx(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameterx(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glEnable(GL_TEXTURE_2D);
  }

  Context egl_{kSize, kSize, 0, 1};
};

// Four texels in a row, which split s into quarters: red below 0.25, green below 0.5, blue below
// 0.75 and white above. The coordinate tests read s off the colour.
constexpr uint32_t kStripes[] = {kRed, kGreen, kBlue, kWhite};

TEST_F(Gles1Test, TheContextHasItsOwnEntriesStringsAndState) {
  const std::string extensions = reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS));
  // This number moves with the list of extensions: adding one to the list or taking one away means
  // changing it here too.
  EXPECT_EQ(std::ranges::count(extensions, ' '), 52);
  EXPECT_THAT(reinterpret_cast<const char*>(glGetString(GL_VERSION)), testing::StartsWith("OpenGL ES-CM 1.1"));
  auto fixed = [](GLenum pname) {
    GLfixed value = 0;
    glGetFixedv(pname, &value);
    return value;
  };
  EXPECT_EQ(fixed(GL_MAX_LIGHTS), 8 * kFixedOne);
  EXPECT_EQ(fixed(GL_MATRIX_MODE), GL_MODELVIEW);
  EXPECT_EQ(fixed(GL_STENCIL_FUNC), GL_ALWAYS);
  EXPECT_EQ(fixed(GL_MULTISAMPLE), kFixedOne);

  // Rows share the context and run in order. Entry points of later versions raise
  // GL_INVALID_OPERATION, while later enumerants given to a shared entry point raise
  // GL_INVALID_ENUM.
  const std::pair<GLenum, std::function<void()>> cases[] = {
      {GL_INVALID_OPERATION, [] { glCreateProgram(); }},
      {GL_INVALID_ENUM, [] { glEnable(GL_RASTERIZER_DISCARD); }},
      {GL_INVALID_ENUM, [] { glEnable(GL_CLIP_PLANE1); }},
      {GL_INVALID_ENUM, [] { glDrawArrays(GL_LINES_ADJACENCY, 0, 4); }},
      {GL_INVALID_ENUM, [] { glBlendFunc(GL_CONSTANT_COLOR, GL_ONE); }},
      {GL_INVALID_VALUE, [] { glVertexPointer(1, GL_FLOAT, 0, nullptr); }},
      {GL_INVALID_VALUE, [] { glLightf(GL_LIGHT0, GL_SPOT_CUTOFF, 91); }},
      {GL_INVALID_VALUE, [] { glTexEnvf(GL_TEXTURE_ENV, GL_RGB_SCALE, 3); }},
      {GL_INVALID_ENUM, [] { glFogf(GL_FOG_MODE, GL_LINEAR + 0.5f); }},
      {GL_INVALID_ENUM, [] { glObjectLabel(GL_QUERY, 1, -1, "none"); }},
      {GL_INVALID_ENUM, [] { glObjectLabel(GL_SAMPLER, 1, -1, "none"); }},
      {GL_INVALID_ENUM, [] { glObjectLabel(GL_PROGRAM_PIPELINE, 1, -1, "none"); }},
      {GL_INVALID_ENUM, [] { glObjectLabel(GL_TRANSFORM_FEEDBACK, 1, -1, "none"); }},
      {GL_NO_ERROR,
       [] {
         GLuint buffer;
         glGenBuffers(1, &buffer);
         // glGenBuffers merely reserves a name; binding it creates the object that can then be
         // labelled. The length of -1 says that the label ends at its null character.
         glBindBuffer(GL_ARRAY_BUFFER, buffer);
         glObjectLabel(GL_BUFFER, buffer, -1, "vertices");
         glDeleteBuffers(1, &buffer);
       }},
      {GL_INVALID_ENUM, [] { glPixelStorei(GL_UNPACK_ROW_LENGTH, 16); }},
      {GL_INVALID_ENUM, [] { glPixelStorei(GL_UNPACK_ROW_LENGTH, -1); }},
      // Types of the later versions alone.
      {GL_INVALID_ENUM, [] { glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 1, 1, 0, GL_RGBA, GL_FLOAT, nullptr); }},
      {GL_INVALID_OPERATION,
       [] { glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 1, 1, 0, GL_RGBA, GL_UNSIGNED_SHORT_5_6_5, nullptr); }},
      {GL_INVALID_ENUM,
       [] {
         GLuint texel;
         // Defines the level first, so that the type of the update is the one thing wrong with the
         // next call.
         glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
         glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_INT, &texel);
       }},
      {GL_INVALID_ENUM,
       [] {
         float pixel[4];
         glReadPixels(0, 0, 1, 1, GL_RGBA, GL_FLOAT, pixel);
       }},
      {GL_INVALID_ENUM,
       [] {
         GLuint pixel[4];
         glReadPixels(0, 0, 1, 1, GL_RGBA_INTEGER, GL_UNSIGNED_INT, pixel);
       }},
      {GL_INVALID_ENUM,
       [] {
         GLuint buffer;
         glGenBuffers(1, &buffer);
         glBindBuffer(GL_ARRAY_BUFFER, buffer);
         glBufferData(GL_ARRAY_BUFFER, 4, nullptr, GL_STATIC_READ);
       }},
      {GL_INVALID_ENUM,
       [] {
         GLint length;
         // Works on the buffer that the row before left bound. Without one, glBufferData would
         // raise GL_INVALID_OPERATION and hide the error that is looked for.
         glBufferData(GL_ARRAY_BUFFER, 4, nullptr, GL_STREAM_DRAW);
         glGetBufferParameteriv(GL_ARRAY_BUFFER, GL_BUFFER_MAP_LENGTH, &length);
       }},
      {GL_STACK_UNDERFLOW, glPopMatrix},
      {GL_STACK_OVERFLOW,
       [] {
         // The stack starts with one entry, so 32 pushes ask for a depth of 33. However many of
         // them overflow, a single read clears the error.
         for (int i = 0; i < 32; ++i) glPushMatrix();
       }},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    cases[i].second();
    EXPECT_EQ(glGetError(), cases[i].first) << "case " << i;
  }
}

TEST(Gles1Entries, AreRefusedByLaterVersions) {
  // Without further arguments the context is one of a later version, where the fixed-function
  // entries exist but refuse to work.
  const Context later(1, 1);
  glLoadIdentity();
  EXPECT_EQ(glGetError(), GLenum{GL_INVALID_OPERATION});
  GLuint framebuffer;
  glGenFramebuffers(1, &framebuffer);
  // Binding makes the name a real framebuffer. The GL_FALSE below is therefore the refusal
  // speaking, not an unknown name.
  glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
  EXPECT_EQ(glIsFramebufferOES(framebuffer), GL_FALSE);
  EXPECT_EQ(glGetError(), GLenum{GL_INVALID_OPERATION});
}

TEST_F(Gles1Test, MatricesMultiplyOnTheRightAndReportTheirElements) {
  glMatrixMode(GL_PROJECTION);
  // Makes one unit one pixel with the origin at the lower left, so results can be read as window
  // positions.
  glOrthof(0, kSize, 0, kSize, -1, 1);
  glMatrixMode(GL_MODELVIEW);
  glTranslatex(10 * kFixedOne, 2 * kFixedOne, 0);
  glPushMatrix();
  // The axis is not of unit length and has to be normalised. The rotation applies to the vertex
  // before the translation: (3.5, 1.5) turns to (-1.5, 3.5) and moves to (8.5, 5.5), which is
  // pixel (8, 5). In the other order it would leave the surface.
  glRotatef(90, 0, 0, 2);
  draw(GL_POINTS, {{3.5, 1.5, 0}});
  EXPECT_EQ(pixel(8, 5), kWhite);
  glPopMatrix();
  draw(GL_POINTS, {{3.5, 1.5, 0}});
  // After the pop just the translation is left: (3.5, 1.5) goes to (13.5, 3.5).
  EXPECT_EQ(pixel(13, 3), kWhite);

  std::array<GLfixed, 16> mantissas, exponents;
  glLoadMatrixf(std::array<float, 16>{-2.5, INFINITY}.data());
  EXPECT_EQ(glQueryMatrixxOES(mantissas.data(), exponents.data()), 0b10u);
  // The mantissa is itself in 16.16, so the product is 65536 times the element: -81920 x 2 =
  // -163840.
  EXPECT_EQ(std::ldexp(mantissas[0], exponents[0]), -2.5 * kFixedOne);
}

TEST_F(Gles1Test, LightsAddUpByTheLightingEquation) {
  // 0.01 maps to 8.08 in the window. The small offset keeps the point off the corner shared by
  // four pixels, so it falls into pixel (8, 8).
  auto point_at_origin = [] { return draw(GL_POINTS, {{0.01, 0.01, 0}}), pixel(kSize / 2, kSize / 2); };
  glEnable(GL_LIGHTING);
  // No light is on, so this is the default scene ambient of 0.2 times the default ambient material
  // of 0.2.
  EXPECT_THAT(point_at_origin(), IsColor(Color{0.04, 0.04, 0.04, 1}));

  // A spot at distance 5, whose direction has a cosine of 0.8 with the normal.
  glEnable(GL_LIGHT7);
  glLightModelfv(GL_LIGHT_MODEL_AMBIENT, Color{}.data());
  // Seen from the vertex the light lies at (3, 0, 4), a distance of 5 in the direction (0.6, 0,
  // 0.8).
  glLightfv(GL_LIGHT7, GL_POSITION, Color{3.01, 0.01, 4, 1}.data());
  glLightfv(GL_LIGHT7, GL_DIFFUSE, Color{1, 0, 0, 1}.data());
  glLightfv(GL_LIGHT7, GL_SPECULAR, Color{0, 1, 0, 1}.data());
  glLightf(GL_LIGHT7, GL_LINEAR_ATTENUATION, 0.05);
  glLightf(GL_LIGHT7, GL_SPOT_CUTOFF, 45);
  glLightf(GL_LIGHT7, GL_SPOT_EXPONENT, 2);
  glMaterialfv(GL_FRONT_AND_BACK, GL_SPECULAR, Color{1, 1, 1, 1}.data());
  glMaterialf(GL_FRONT_AND_BACK, GL_SHININESS, 4);
  // The spot factor is 0.8 squared and the attenuation 1 / (1 + 0.05 x 5) = 1 / 1.25, together
  // 0.512. The halfway vector has a squared cosine of 0.9 with the normal, so the fourth power is
  // 0.81. Red becomes 0.512 x 0.8 x 0.8, where the last factor is the default diffuse material,
  // and green 0.512 x 0.81.
  const float strength = 0.8 * 0.8 / 1.25, highlight = 0.9 * 0.9;
  EXPECT_THAT(point_at_origin(), IsColor(Color{strength * 0.8f * 0.8f, strength * highlight, 0, 1}));
  // The vertex lies 36.9 degrees off the axis of the spot: inside a cutoff of 45, outside one of
  // 30.
  glLightf(GL_LIGHT7, GL_SPOT_CUTOFF, 30);
  EXPECT_THAT(point_at_origin(), IsColor(Color{0, 0, 0, 1}));
  // Wide enough that the angle of the vertex no longer matters; the darkness below has to come
  // from the zero direction.
  glLightf(GL_LIGHT7, GL_SPOT_CUTOFF, 89);
  glLightfv(GL_LIGHT7, GL_SPOT_DIRECTION, Color{}.data());
  EXPECT_THAT(point_at_origin(), IsColor(Color{0, 0, 0, 1})) << "a spot without a direction lights nothing";

  glDisable(GL_LIGHT7);
  glEnable(GL_LIGHT0);
  glEnable(GL_COLOR_MATERIAL);
  glMaterialfv(GL_FRONT_AND_BACK, GL_SPECULAR, Color{}.data());
  glColor4f(0.2, 0.4, 0.8, 0.5);
  // Normals go through the inverse of the modelview, so a scale by 2 halves them and with them the
  // diffuse term: 0.2 becomes 0.1. Rescaling brings them back to unit length. Alpha is not lit and
  // stays 0.5.
  glScalef(2, 2, 2);
  EXPECT_THAT(square(), IsColor(Color{0.1, 0.2, 0.4, 0.5}));
  glEnable(GL_RESCALE_NORMAL);
  EXPECT_THAT(square(), IsColor(Color{0.2, 0.4, 0.8, 0.5}));
  glLightModelf(GL_LIGHT_MODEL_TWO_SIDE, 1);
  // The strip winds counterclockwise, so this turns its back to the viewer. Two-sided lighting
  // then negates the normal, which points away from light 0 and leaves black.
  glFrontFace(GL_CW);
  EXPECT_THAT(square(), IsColor(Color{0, 0, 0, 0.5}));
}

// A light as GL_POSITION and GL_SPOT_DIRECTION take it, with the identity modelview.
struct Light {
  GLenum name;
  // A fourth position component of 0 makes the light directional; otherwise it is a point in eye
  // space.
  Color position, diffuse, specular = {0, 0, 0, 1};
  std::array<float, 3> attenuation = {1, 0, 0}, spot_direction = {0, 0, -1};
  // A cutoff of 180 means that the light is no spot, and its exponent and direction play no part.
  float cutoff = 180, exponent = 0;
};

using Vector = std::array<float, 3>;

float dot(const Vector& a, const Vector& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
// Divides by the length, so the vector must not be zero.
Vector unit(Vector v) {
  const float length = std::sqrt(dot(v, v));
  return {v[0] / length, v[1] / length, v[2] / length};
}

// The lighting equation of OpenGL ES 1.1 at a vertex in eye space, without a local viewer and with no ambient light
// but that of the scene, for a material whose ambient colour is its diffuse one.
Color lit(const std::vector<Light>& lights, const Color& material, const Color& specular, float shininess,
          const Vector& normal, const Vector& vertex) {
  // Starts from the default scene ambient of 0.2, on a material that has its diffuse colour as the
  // ambient one. Alpha is the material's own, and no light adds to it.
  Color color = {0.2f * material[0], 0.2f * material[1], 0.2f * material[2], material[3]};
  for (const Light& light : lights) {
    const bool is_positional = light.position[3] != 0;
    Vector path = {light.position[0], light.position[1], light.position[2]};
    if (is_positional) path = {path[0] - vertex[0], path[1] - vertex[1], path[2] - vertex[2]};
    // Taken before the path is normalised, because attenuation needs the true distance.
    const float distance = std::sqrt(dot(path, path));
    const Vector to_light = unit(path);
    // One over constant + linear x d + quadratic x d squared. Directional lights are not
    // attenuated.
    float strength = is_positional ? 1 / dot(light.attenuation, {1, distance, distance * distance}) : 1;
    if (light.cutoff != 180) {
      // The vector to the light and the direction of the spot point against each other, hence the
      // sign: on the axis the alignment is 1.
      const float alignment = -dot(to_light, unit(light.spot_direction));
      strength *= alignment < std::cos(light.cutoff * std::numbers::pi_v<float> / 180)
                      ? 0
                      : std::pow(std::max(alignment, 0.0f), light.exponent);
    }
    const float incidence = std::max(dot(normal, to_light), 0.0f);
    // The viewer is infinitely far along +z, so halfway is the direction to the light plus (0, 0,
    // 1), normalised.
    const Vector halfway = unit({to_light[0], to_light[1], to_light[2] + 1});
    // A vertex that faces away from the light gets no highlight. With a shininess of 0 the power
    // is 1 at any angle, which is why the rows that use it have a black specular material.
    const float highlight = incidence > 0 ? std::pow(std::max(dot(normal, halfway), 0.0f), shininess) : 0;
    for (int c = 0; c < 3; ++c)
      color[c] += strength * (incidence * material[c] * light.diffuse[c] + highlight * specular[c] * light.specular[c]);
  }
  return color;
}

// Sets up every row in GL and lets lit() compute the same vertex on the CPU, then compares the one
// pixel that the point covers.
TEST_F(Gles1Test, LightsFollowTheLightingEquation) {
  const Vector vertex = {0.01f, 0.01f, 0};
  // Normals are of unit length, since neither GL nor lit() normalises them here. In the far rows
  // the squared distance exceeds 65504, the largest half float: (0, 180, 240) is 300 away, which
  // gives 90000. At distance 1000 the quadratic term is 0.000001 x 1000000 = 1, so that light is
  // divided by 1.5.
  const struct {
    std::vector<Light> lights;
    Color specular;
    float shininess;
    Vector normal;
  } cases[] = {
      {{{GL_LIGHT0, {1, 0, 1, 0}, {1, 0.5, 0.25, 1}}}, {0, 0, 0, 1}, 0, {0, 0, 1}},
      {{{GL_LIGHT2, {0.5, 0.3, 1.5, 1}, {0.9, 0.9, 0.9, 1}, {1, 1, 1, 1}, {0.5, 0.4, 0.3}}},
       {0.5, 0.5, 0.5, 1},
       8,
       {0.6, 0, 0.8}},
      {{{GL_LIGHT5, {0, 0, 2, 1}, {1, 1, 0, 1}, {0, 0, 0, 1}, {1, 0, 0}, {0, 0.2, -1}, 20, 3}},
       {0, 0, 0, 1},
       0,
       {0, 0, 1}},
      {{{GL_LIGHT1, {0, 1, 1, 0}, {1, 0, 0, 1}}, {GL_LIGHT6, {-1, 0, 1, 1}, {0, 1, 0, 1}, {0, 0, 0, 1}, {1, 0.5, 0}}},
       {0, 0, 0, 1},
       0,
       {0, 0.6, 0.8}},
      {{{GL_LIGHT7, {0.2, 0.1, 1, 1}, {0.4, 0.8, 0.6, 1}, {0.7, 0.7, 0.7, 1}, {1, 0, 0.2}, {0, 0, -1}, 60, 1}},
       {1, 0.5, 0.25, 1},
       32,
       {0, 0, 1}},
      // Farther than a half float's square root of its largest value.
      {{{GL_LIGHT3, {0, 180, 240, 1}, {1, 0.5, 0.25, 1}, {1, 1, 1, 1}, {1, 0.01, 0}}}, {1, 1, 1, 1}, 16, {0, 0.6, 0.8}},
      {{{GL_LIGHT4, {0, 0, 1000, 1}, {1, 1, 1, 1}, {0, 0, 0, 1}, {0.5, 0, 0.000001}, {0, 0, -1}, 10, 2}},
       {0, 0, 0, 1},
       0,
       {0, 0, 1}},
      // Beside a spot, a light that is none ignores its exponent and a direction that points away.
      {{{GL_LIGHT0, {0, 0, 2, 1}, {0, 0.5, 0, 1}, {0, 0, 0, 1}, {1, 0, 0}, {0, 0, -1}, 30, 2},
        {GL_LIGHT1, {1, 0, 1, 1}, {1, 0, 0, 1}, {0, 0, 0, 1}, {1, 0, 0}, {0, 0, 1}, 180, 3}},
       {0, 0, 0, 1},
       0,
       {0, 0, 1}},
  };
  const Color material = {0.3, 0.6, 0.9, 0.5};
  glEnable(GL_LIGHTING);
  // Makes the current colour both the ambient and the diffuse material, as lit() assumes.
  glEnable(GL_COLOR_MATERIAL);
  glColor4f(material[0], material[1], material[2], material[3]);
  for (size_t i = 0; i < std::size(cases); ++i) {
    const auto& [lights, specular, shininess, normal] = cases[i];
    // Lights of the row before would otherwise stay on and add to this one.
    for (int light = 0; light < 8; ++light) glDisable(GL_LIGHT0 + light);
    for (const Light& light : lights) {
      glEnable(light.name);
      // All parameters are written for each light, because light 0 has other defaults than the
      // rest and a light may keep values from an earlier row.
      glLightfv(light.name, GL_AMBIENT, Color{0, 0, 0, 1}.data());
      // The modelview is the identity, so position and spot direction are stored just as lit()
      // reads them.
      glLightfv(light.name, GL_POSITION, light.position.data());
      glLightfv(light.name, GL_DIFFUSE, light.diffuse.data());
      glLightfv(light.name, GL_SPECULAR, light.specular.data());
      glLightfv(light.name, GL_SPOT_DIRECTION, light.spot_direction.data());
      glLightf(light.name, GL_SPOT_CUTOFF, light.cutoff);
      glLightf(light.name, GL_SPOT_EXPONENT, light.exponent);
      // The constant, linear and quadratic parameters have consecutive enumerants, in the order of
      // the array.
      for (int k = 0; k < 3; ++k) glLightf(light.name, GL_CONSTANT_ATTENUATION + k, light.attenuation[k]);
    }
    glMaterialfv(GL_FRONT_AND_BACK, GL_SPECULAR, specular.data());
    glMaterialf(GL_FRONT_AND_BACK, GL_SHININESS, shininess);
    glNormal3f(normal[0], normal[1], normal[2]);
    draw(GL_POINTS, {{vertex[0], vertex[1], vertex[2]}});
    EXPECT_THAT(pixel(kSize / 2, kSize / 2), IsColor(lit(lights, material, specular, shininess, normal, vertex)))
        << "case " << i;
  }
}

// emission + ambient (scene ambient + light ambient) + diffuse light diffuse, with the colour as the ambient and
// diffuse material while colour material is on.
TEST_F(Gles1Test, TheMaterialWeighsTheLightsUnlessTheColourStandsForIt) {
  const Color scene = {0.1, 0.2, 0.1, 1}, light_ambient = {0.2, 0.1, 0.3, 1}, light_diffuse = {0.5, 0.5, 0.5, 1};
  const Color emission = {0.1, 0, 0.2, 1}, ambient = {0.4, 0.6, 0.2, 1}, diffuse = {0.6, 0.2, 0.4, 0.7};
  const Color color = {0.8, 0.4, 0.2, 0.3};
  glEnable(GL_LIGHTING);
  glEnable(GL_LIGHT0);
  glLightModelfv(GL_LIGHT_MODEL_AMBIENT, scene.data());
  glLightfv(GL_LIGHT0, GL_AMBIENT, light_ambient.data());
  glLightfv(GL_LIGHT0, GL_DIFFUSE, light_diffuse.data());
  glLightfv(GL_LIGHT0, GL_SPECULAR, Color{0, 0, 0, 1}.data());
  glMaterialfv(GL_FRONT_AND_BACK, GL_EMISSION, emission.data());
  glMaterialfv(GL_FRONT_AND_BACK, GL_AMBIENT, ambient.data());
  glMaterialfv(GL_FRONT_AND_BACK, GL_DIFFUSE, diffuse.data());
  // In the first pass colour material is off, so this colour must have no effect on the result.
  glColor4f(color[0], color[1], color[2], color[3]);
  // The order matters: once colour material is on, it overwrites the ambient and diffuse material
  // set above, and nothing here restores them.
  for (const bool follows_color : {false, true}) {
    const Color& a = follows_color ? color : ambient;
    const Color& d = follows_color ? color : diffuse;
    // Alpha comes from the diffuse material alone: 0.7 in the first pass, 0.3 in the second. Light
    // 0 shines straight along the normal, so its diffuse term counts in full. Red is 0.1 + 0.4 x
    // (0.1 + 0.2) + 0.6 x 0.5 = 0.52 at first and 0.1 + 0.8 x 0.3 + 0.8 x 0.5 = 0.74 with the
    // colour.
    Color expected = {0, 0, 0, d[3]};
    for (int c = 0; c < 3; ++c)
      expected[c] = emission[c] + a[c] * (scene[c] + light_ambient[c]) + d[c] * light_diffuse[c];
    if (follows_color) glEnable(GL_COLOR_MATERIAL);
    EXPECT_THAT(square(), IsColor(expected)) << "colour material " << follows_color;
  }
}

TEST_F(Gles1Test, AllEightLightsAddUp) {
  glEnable(GL_LIGHTING);
  glLightModelfv(GL_LIGHT_MODEL_AMBIENT, Color{}.data());
  glMaterialfv(GL_FRONT_AND_BACK, GL_AMBIENT, Color{}.data());
  Color sum = {0, 0, 0, 1};
  for (int light = 0; light < 8; ++light) {
    // The colours differ from light to light, so one that is skipped or counted twice changes the
    // sum. They are also small enough that no channel reaches 1, where clamping would hide a
    // difference: red adds up to 0.224 and green to 0.416.
    const Color diffuse = {0.01f * light, 0.1f - 0.01f * light, 0.02f, 1};
    glEnable(GL_LIGHT0 + light);
    glLightfv(GL_LIGHT0 + light, GL_POSITION, Color{0, 0, 1, 0}.data());
    glLightfv(GL_LIGHT0 + light, GL_DIFFUSE, diffuse.data());
    glLightfv(GL_LIGHT0 + light, GL_SPECULAR, Color{}.data());
    // 0.8 is the default diffuse material, and the lights shine straight along the normal.
    for (int channel = 0; channel < 3; ++channel) sum[channel] += 0.8f * diffuse[channel];
  }
  EXPECT_THAT(square(), IsColor(sum));
  glDisable(GL_LIGHT3);
  // What light 3 gave: 0.8 x (0.03, 0.07, 0.02) = (0.024, 0.056, 0.016).
  EXPECT_THAT(square(), IsColor(Color{sum[0] - 0.024f, sum[1] - 0.056f, sum[2] - 0.016f, 1}));
}

TEST_F(Gles1Test, PointSizesAreClampedToTheirBounds) {
  // A size of 0.5 still gives one pixel, and 3 bounded by 2 gives 2 x 2. In the third row the
  // bounds cross, and the full surface shows that the upper bound of 10, which would leave 100
  // pixels, does not win.
  const struct {
    float size, least, greatest;
    size_t pixels;
  } cases[] = {{0.5, 0, 64, 1}, {3, 0, 2, 4}, {50, 100, 10, kSize * kSize}, {4, 0, 1024, 16}};
  for (const auto& [size, least, greatest, pixels] : cases) {
    glPointSize(size);
    glPointParameterf(GL_POINT_SIZE_MIN, least);
    glPointParameterf(GL_POINT_SIZE_MAX, greatest);
    draw(GL_POINTS, {{0, 0, 0}});
    EXPECT_EQ(covered(), pixels) << size << ' ' << least << ' ' << greatest;
  }
}

// A point that is neither smoothed nor a sprite covers the square of whole pixels of its size rounded to the nearest
// whole number: centred on the pixel centre nearest its window position for an odd size, on the pixel corner nearest
// it for an even one. So it is, whether its size is the point size or comes from an array of sizes.
TEST_F(Gles1Test, UnsmoothedPointsAreSquaresOfTheirRoundedSize) {
  // Off both pixel centres and corners, so the two rules pick different places: an odd size is
  // centred on (8.5, 4.5), an even one on (8, 5).
  constexpr float kX = 8.3, kY = 4.7;
  auto expected = [](float width) {
    // 2.4 and 1.6 both become 2, and 0.7 becomes 1. The lower limit keeps even the smallest point
    // one pixel wide.
    const float rounded = std::max(std::round(width), 1.0f);
    const bool odd = int(rounded) % 2 == 1;
    const float centre_x = odd ? std::floor(kX) + 0.5f : std::floor(kX + 0.5f);
    const float centre_y = odd ? std::floor(kY) + 0.5f : std::floor(kY + 0.5f);
    std::vector<uint32_t> pixels(kSize * kSize, kClear);
    for (int y = 0; y < kSize; ++y) {
      for (int x = 0; x < kSize; ++x) {
        // Takes the pixels whose centres lie inside the square. For size 2 around (8, 5) those are
        // columns 7 and 8 of rows 4 and 5.
        if (std::abs(x + 0.5f - centre_x) < rounded / 2 && std::abs(y + 0.5f - centre_y) < rounded / 2)
          pixels[y * kSize + x] = 0xFFFFFFFF;
      }
    }
    return pixels;
  };
  // The inverse of the viewport transform: 8.3 in the window is 8.3 x 2 / 16 - 1 = 0.0375 in clip
  // space.
  const std::array<float, 3> position = {kX * 2 / kSize - 1, kY * 2 / kSize - 1, 0};
  for (bool from_array : {false, true}) {
    for (float size : {2.4f, 1.6f, 3.6f, 1.4f, 2.6f, 0.7f}) {
      glPointSize(size);
      // Points at the loop variable, which is still alive when draw() reads the array in the same
      // pass.
      glPointSizePointerOES(GL_FLOAT, 0, &size);
      (from_array ? glEnableClientState : glDisableClientState)(GL_POINT_SIZE_ARRAY_OES);
      draw(GL_POINTS, {position});
      EXPECT_EQ(read_pixels(kSize, kSize), expected(size)) << size << (from_array ? " from the array" : "");
    }
  }
  glDisableClientState(GL_POINT_SIZE_ARRAY_OES);
}

TEST_F(Gles1Test, EnvironmentModesAndCombinersFollowTheirFormulas) {
  // t and ta are the texel's colour and alpha, p and pa those of the primary colour, c and ca
  // those of the environment constant.
  constexpr float t = 0.8, ta = 0.4, p = 0.6, pa = 0.5, c = 0.2, ca = 0.25;
  constexpr uint32_t kTexel = 0x66CCCCCC;
  // The bytes 0xCC and 0x66 are 204 and 102 of 255, which makes the texel 0.8 in colour and 0.4 in
  // alpha.
  use_texture(GL_RGBA, 1, &kTexel);
  glColor4f(p, p, p, pa);
  glTexEnvfv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_COLOR, Color{c, c, c, ca}.data());
  // The combiner rows rely on the default arguments: the texture, the previous colour, and the
  // constant's alpha as the third. So interpolation gives 0.6 + 0.2 x 0.25 = 0.65. Alpha has a
  // combiner of its own, which modulates by default: 0.5 x 0.4 = 0.2. The dot product is 4 times
  // the sum over three equal channels, hence 12 x 0.3 x 0.1 = 0.36, and just GL_DOT3_RGBA writes
  // it to alpha as well.
  const struct {
    GLenum mode, function;
    float color, alpha;
  } cases[] = {
      {GL_REPLACE, GL_ADD, t, ta},
      {GL_MODULATE, GL_ADD, p * t, pa * ta},
      {GL_ADD, GL_ADD, 1, pa * ta},
      {GL_DECAL, GL_ADD, p + (t - p) * ta, pa},
      {GL_BLEND, GL_ADD, p + (c - p) * t, pa * ta},
      {GL_COMBINE, GL_REPLACE, t, pa * ta},
      {GL_COMBINE, GL_MODULATE, t * p, pa * ta},
      {GL_COMBINE, GL_ADD, 1, pa * ta},
      {GL_COMBINE, GL_ADD_SIGNED, t + p - 0.5f, pa * ta},
      {GL_COMBINE, GL_SUBTRACT, t - p, pa * ta},
      {GL_COMBINE, GL_INTERPOLATE, p + (t - p) * ca, pa * ta},
      {GL_COMBINE, GL_DOT3_RGB, 12 * (t - 0.5f) * (p - 0.5f), pa * ta},
      {GL_COMBINE, GL_DOT3_RGBA, 12 * (t - 0.5f) * (p - 0.5f), 12 * (t - 0.5f) * (p - 0.5f)},
  };
  for (const auto& [mode, function, color, alpha] : cases) {
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, mode);
    glTexEnvx(GL_TEXTURE_ENV, GL_COMBINE_RGB, function);
    EXPECT_THAT(square(), IsColor(Color{color, color, color, alpha})) << std::hex << mode << ' ' << function;
  }

  glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
  glActiveTexture(GL_TEXTURE5);
  // An alpha texture reads the first byte of the texel, 0xCC, as its alpha. Unit 5 modulates by
  // default, so it passes on the colour of unit 0 and multiplies the alpha by 0.8.
  use_texture(GL_ALPHA, 1, &kTexel);
  EXPECT_THAT(square(), IsColor(Color{t, t, t, ta * t}));
  // A dot product sums the three channels, each apart from the others.
  constexpr uint32_t kNormal = 0x6640B3E6;
  // Unit 5 is still active here and has to be switched off before unit 0 is set up, or it would go
  // on changing the alpha.
  glDisable(GL_TEXTURE_2D);
  glActiveTexture(GL_TEXTURE0);
  use_texture(GL_RGBA, 1, &kNormal);
  glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_COMBINE);
  const Color primary = {0.75, 0.75, 0.375, 0.5};
  glColor4f(primary[0], primary[1], primary[2], primary[3]);
  float dot = 0;
  // The normal's bytes are about 0.90, 0.70 and 0.25, and each channel contributes 4 x (n - 0.5) x
  // (p - 0.5). In blue both factors are negative, so it adds as well, and the sum is about 0.73.
  for (int c = 0; c < 3; ++c) dot += 4 * ((kNormal >> 8 * c & 0xFF) / 255.0f - 0.5f) * (primary[c] - 0.5f);
  glTexEnvx(GL_TEXTURE_ENV, GL_COMBINE_RGB, GL_DOT3_RGB);
  EXPECT_THAT(square(), IsColor(Color{dot, dot, dot, pa * ta}));
}

// More programs than are kept, each drawn to a pixel of its own before any is read back: every operand and scale
// reaches the program, and a program dropped from the caches lives on while a draw of the frame still needs it.
TEST(Gles1Programs, ThoseDroppedFromTheCachesStillDrawTheirPendingDraws) {
  // 512 pixels for 5 functions x 4 x 4 operands x 4 scales = 320 draws.
  constexpr GLsizei kWidth = 32, kHeight = 16;
  constexpr float t = 0.8, ta = 0.4, p = 0.6, pa = 0.5, ca = 0.25;
  constexpr uint32_t kTexel = 0x66CCCCCC;
  const Context egl(kWidth, kHeight, 0, 1);
  glEnableClientState(GL_VERTEX_ARRAY);
  glDisable(GL_DITHER);
  GLuint texture;
  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_2D, texture);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, &kTexel);
  glTexParameterx(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glEnable(GL_TEXTURE_2D);
  glColor4f(p, p, p, pa);
  // The constant's alpha is the default third argument, which weighs the interpolation.
  glTexEnvfv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_COLOR, Color{0, 0, 0, ca}.data());
  glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_COMBINE);
  glTexEnvi(GL_TEXTURE_ENV, GL_SRC0_RGB, GL_TEXTURE);
  glTexEnvi(GL_TEXTURE_ENV, GL_SRC1_RGB, GL_PRIMARY_COLOR);

  // These compute what the combiner does with two finished arguments. They do not clamp, as
  // IsColor does that when comparing.
  const std::pair<GLenum, std::function<float(float, float)>> functions[] = {
      {GL_MODULATE, [](float a, float b) { return a * b; }},
      {GL_ADD, [](float a, float b) { return a + b; }},
      {GL_ADD_SIGNED, [](float a, float b) { return a + b - 0.5f; }},
      {GL_SUBTRACT, [](float a, float b) { return a - b; }},
      {GL_INTERPOLATE, [](float a, float b) { return a * ca + b * (1 - ca); }},
  };
  const std::pair<GLenum, std::function<float(float, float)>> operands[] = {
      {GL_SRC_COLOR, [](float color, float) { return color; }},
      {GL_ONE_MINUS_SRC_COLOR, [](float color, float) { return 1 - color; }},
      {GL_SRC_ALPHA, [](float, float alpha) { return alpha; }},
      {GL_ONE_MINUS_SRC_ALPHA, [](float, float alpha) { return 1 - alpha; }},
  };
  std::vector<Color> expected;
  for (const auto& [function, combine] : functions) {
    // The names bound here are functions that pick or invert colour or alpha, mirroring what the
    // operand does to its source.
    for (const auto& [operand0, of_texture] : operands) {
      for (const auto& [operand1, of_primary] : operands) {
        // Colour scale and alpha scale vary apart from each other, so one used in place of the
        // other would show.
        for (auto [scale, alpha_scale] : {std::pair{1, 1}, {2, 1}, {4, 2}, {1, 4}}) {
          glTexEnvi(GL_TEXTURE_ENV, GL_COMBINE_RGB, function);
          glTexEnvi(GL_TEXTURE_ENV, GL_OPERAND0_RGB, operand0);
          glTexEnvi(GL_TEXTURE_ENV, GL_OPERAND1_RGB, operand1);
          glTexEnvi(GL_TEXTURE_ENV, GL_RGB_SCALE, scale);
          glTexEnvi(GL_TEXTURE_ENV, GL_ALPHA_SCALE, alpha_scale);
          // The number of the draw gives its pixel, row by row: draw 33 goes to (1, 1).
          const int x = expected.size() % kWidth, y = expected.size() / kWidth;
          // The centre of the pixel in clip space. Aiming at the centre keeps rounding from moving
          // the point to a neighbour.
          const float place[] = {(2 * x + 1.0f) / kWidth - 1, (2 * y + 1.0f) / kHeight - 1};
          glVertexPointer(2, GL_FLOAT, 0, place);
          // Nothing in the loop reads back or finishes, so all draws can still be pending while
          // the state for later ones changes.
          glDrawArrays(GL_POINTS, 0, 1);
          const float color = scale * combine(of_texture(t, ta), of_primary(p, pa));
          // Alpha keeps its default function, which multiplies texture and primary: alpha_scale x
          // 0.4 x 0.5.
          expected.push_back({color, color, color, alpha_scale * ta * pa});
        }
      }
    }
  }
  ASSERT_EQ(glGetError(), GLenum{GL_NO_ERROR});
  // Beyond this limit draws would land outside the surface and have no pixel to compare.
  ASSERT_LE(expected.size(), size_t{kWidth * kHeight});
  // The one read for all draws; it is placed after the loop on purpose.
  const std::vector<uint32_t> pixels = read_pixels(kWidth, kHeight);
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_THAT(pixels[i], IsColor(expected[i])) << "draw " << i;
}

// The texture functions of OpenGL ES 1.1 on a CPU: a unit's texel as the base format gives it, each environment mode
// by its table, and the combiner with every source, operand and scale.
class TextureStages {
 public:
  // Which colour a combiner takes, and whether it takes that colour's channels or its alpha, plain
  // or inverted.
  struct Argument {
    GLenum source, operand;
  };
  // Holds three arguments whatever the function; functions that need fewer ignore the rest. The
  // scale multiplies the result before it is clamped.
  struct Combiner {
    GLenum function;
    std::array<Argument, 3> arguments;
    int scale;
  };
  // The state of one texture unit. The texel is kept with four channels, and texel_of() reduces it
  // to what the format holds. The combiners matter in GL_COMBINE mode alone.
  struct Stage {
    GLenum format, mode;
    Color texel, constant;
    Combiner rgb, alpha;
  };

  // As a texture of `format` holds it: no colour is black, no alpha is opaque.
  static Color texel_of(GLenum format, const Color& stored) {
    if (format == GL_ALPHA) return {0, 0, 0, stored[3]};
    const float alpha = has_alpha(format) ? stored[3] : 1;
    // Luminance is the red channel repeated in all three colours.
    if (format == GL_LUMINANCE || format == GL_LUMINANCE_ALPHA) return {stored[0], stored[0], stored[0], alpha};
    return {stored[0], stored[1], stored[2], alpha};
  }
  // Environment modes leave the incoming colour alone for a format without colour, instead of
  // using the black that texel_of() gives.
  static bool has_color(GLenum format) { return format != GL_ALPHA; }
  static bool has_alpha(GLenum format) {
    return format == GL_ALPHA || format == GL_LUMINANCE_ALPHA || format == GL_RGBA;
  }

  // Feeds the output of each stage to the next as its previous colour, while the primary colour
  // stays the same for all. The first stage sees the primary colour as both.
  static Color apply(const std::vector<Stage>& stages, const Color& primary) {
    Color previous = primary;
    for (const Stage& stage : stages) previous = apply(stages, stage, primary, previous);
    return previous;
  }

 private:
  // One stage. Colour comes first and alpha second, since GL_DOT3_RGBA takes its alpha from the
  // finished colour.
  static Color apply(const std::vector<Stage>& stages, const Stage& stage, const Color& primary, const Color& p) {
    const Color t = texel_of(stage.format, stage.texel);
    const Color& c = stage.constant;
    Color v = p;
    const bool colored = has_color(stage.format);
    for (int i = 0; i < 3; ++i) {
      switch (stage.mode) {
        case GL_REPLACE: v[i] = colored ? t[i] : p[i]; break;
        case GL_MODULATE: v[i] = colored ? p[i] * t[i] : p[i]; break;
        case GL_ADD: v[i] = colored ? p[i] + t[i] : p[i]; break;
        case GL_BLEND: v[i] = colored ? p[i] * (1 - t[i]) + c[i] * t[i] : p[i]; break;
        // Without alpha in the format t[3] is 1, and the decal covers the incoming colour
        // completely. Formats other than RGB and RGBA have no case here, as the test does not
        // generate decals of them.
        case GL_DECAL: v[i] = p[i] * (1 - t[3]) + t[i] * t[3]; break;
        default: v[i] = combine(stages, stage, stage.rgb, i, primary, p); break;
      }
    }
    switch (stage.mode) {
      case GL_REPLACE: v[3] = has_alpha(stage.format) ? t[3] : p[3]; break;
      case GL_DECAL: v[3] = p[3]; break;
      case GL_COMBINE:
        // The dot product goes to alpha with the scale of the colour combiner. The function,
        // arguments and scale of the alpha combiner are not used in that case.
        v[3] = stage.rgb.function == GL_DOT3_RGBA ? v[0] : combine(stages, stage, stage.alpha, 3, primary, p);
        break;
      // For a format without alpha t[3] is 1, so the incoming alpha passes unchanged.
      default: v[3] = p[3] * t[3]; break;
    }
    // Clamped after every stage and not just at the end, so a sum of 1.4 enters the next stage as
    // 1.
    for (float& channel : v) channel = std::clamp(channel, 0.0f, 1.0f);
    return v;
  }

  // Channels 0 to 2 are colours and 3 is alpha. All stages are passed in because a source may name
  // the texture of another unit.
  static float combine(const std::vector<Stage>& stages, const Stage& stage, const Combiner& combiner, int channel,
                       const Color& primary, const Color& previous) {
    // The lane is separate from the channel, because a dot product needs all three colour lanes
    // whichever channel is asked for. A source of GL_TEXTURE0 + n reads the texel of stage n,
    // reduced by the format of that stage.
    const auto argument = [&](int index, int lane) {
      const auto [source, operand] = combiner.arguments[index];
      const Color value = source == GL_TEXTURE         ? texel_of(stage.format, stage.texel)
                          : source == GL_CONSTANT      ? stage.constant
                          : source == GL_PRIMARY_COLOR ? primary
                          : source == GL_PREVIOUS
                              ? previous
                              : texel_of(stages[source - GL_TEXTURE0].format, stages[source - GL_TEXTURE0].texel);
      const bool of_alpha = operand == GL_SRC_ALPHA || operand == GL_ONE_MINUS_SRC_ALPHA;
      // Alpha operands give the same number to every lane.
      const float chosen = value[of_alpha ? 3 : lane];
      return operand == GL_ONE_MINUS_SRC_COLOR || operand == GL_ONE_MINUS_SRC_ALPHA ? 1 - chosen : chosen;
    };
    const float a0 = argument(0, channel), a1 = argument(1, channel), a2 = argument(2, channel);
    float value = 0;
    switch (combiner.function) {
      case GL_REPLACE: value = a0; break;
      case GL_MODULATE: value = a0 * a1; break;
      case GL_ADD: value = a0 + a1; break;
      case GL_ADD_SIGNED: value = a0 + a1 - 0.5f; break;
      // The third argument is the weight of the first: at 1 the result is a0, at 0 it is a1.
      case GL_INTERPOLATE: value = a0 * a2 + a1 * (1 - a2); break;
      case GL_SUBTRACT: value = a0 - a1; break;
      default:
        // Maps both arguments from 0..1 to -1..1, which is where the factor 4 comes from: (2a -
        // 1)(2b - 1) = 4 (a - 0.5)(b - 0.5). The result is the same for all channels.
        for (int lane = 0; lane < 3; ++lane) value += 4 * (argument(0, lane) - 0.5f) * (argument(1, lane) - 0.5f);
    }
    return value * combiner.scale;
  }
};

// Random stages on two units, a draw to a pixel each, against the tables of the standard.
TEST(Gles1Programs, RandomStagesFollowTheTextureFunctions) {
  constexpr GLsizei kWidth = 32, kHeight = 16;
  constexpr int kUnits = 2;
  const Context egl(kWidth, kHeight, 0, 1);
  glEnableClientState(GL_VERTEX_ARRAY);
  glDisable(GL_DITHER);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  // A fixed seed, so a draw that fails has the same number and the same state in the next run.
  std::mt19937 random(16);
  const auto any = [&](const auto& list) {
    return list[std::uniform_int_distribution<size_t>(0, std::size(list) - 1)(random)];
  };
  const auto color = [&] {
    Color value;
    // Multiples of 1/255, so a texture of bytes holds the value without loss and the comparison
    // has no extra error from storage.
    for (float& channel : value) channel = std::uniform_int_distribution<int>(0, 255)(random) / 255.0f;
    return value;
  };
  constexpr GLenum kFormats[] = {GL_ALPHA, GL_LUMINANCE, GL_LUMINANCE_ALPHA, GL_RGB, GL_RGBA};
  // The combiner is listed twice to be drawn twice as often, as it has by far the most variants.
  constexpr GLenum kModes[] = {GL_REPLACE, GL_MODULATE, GL_DECAL, GL_BLEND, GL_ADD, GL_COMBINE, GL_COMBINE};
  // The order counts: the two dot products come last, because the alpha combiner picks from the
  // first six.
  constexpr GLenum kFunctions[] = {GL_REPLACE,     GL_MODULATE, GL_ADD,      GL_ADD_SIGNED,
                                   GL_INTERPOLATE, GL_SUBTRACT, GL_DOT3_RGB, GL_DOT3_RGBA};
  constexpr GLenum kSources[] = {GL_TEXTURE, GL_CONSTANT, GL_PRIMARY_COLOR, GL_PREVIOUS, GL_TEXTURE0, GL_TEXTURE1};
  // The two alpha operands come last for the same reason: the alpha combiner may use no others.
  constexpr GLenum kOperands[] = {GL_SRC_COLOR, GL_ONE_MINUS_SRC_COLOR, GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA};
  constexpr int kScales[] = {1, 2, 4};
  GLuint textures[kUnits];
  glGenTextures(kUnits, textures);
  for (int unit = 0; unit < kUnits; ++unit) {
    glActiveTexture(GL_TEXTURE0 + unit);
    glBindTexture(GL_TEXTURE_2D, textures[unit]);
    // The magnifying filter can stay linear, as a single texel has no neighbour to blend with.
    glTexParameterx(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glEnable(GL_TEXTURE_2D);
  }

  std::vector<Color> expected;
  // One draw for every pixel of the surface, 512 in all.
  while (expected.size() < size_t{kWidth * kHeight}) {
    std::vector<TextureStages::Stage> stages(kUnits);
    for (TextureStages::Stage& stage : stages) {
      stage = {any(kFormats), any(kModes), color(), color()};
      // The standard leaves decals of luminance and alpha undefined.
      if (stage.mode == GL_DECAL && stage.format != GL_RGB && stage.format != GL_RGBA) stage.mode = GL_MODULATE;
      stage.rgb = {any(kFunctions), {}, any(kScales)};
      stage.alpha = {any(std::span(kFunctions).first(6)), {}, any(kScales)};
      for (int index = 0; index < 3; ++index) {
        stage.rgb.arguments[index] = {any(kSources), any(kOperands)};
        stage.alpha.arguments[index] = {any(kSources), any(std::span(kOperands).last(2))};
      }
    }
    for (int unit = 0; unit < kUnits; ++unit) {
      const TextureStages::Stage& stage = stages[unit];
      glActiveTexture(GL_TEXTURE0 + unit);
      // The half rounds to the nearest byte. A product such as 203.99998 would otherwise be cut to
      // 203.
      const std::array<uint8_t, 4> stored = {uint8_t(stage.texel[0] * 255 + 0.5f), uint8_t(stage.texel[1] * 255 + 0.5f),
                                             uint8_t(stage.texel[2] * 255 + 0.5f),
                                             uint8_t(stage.texel[3] * 255 + 0.5f)};
      // Luminance takes the red byte, alpha alone the last one.
      const uint8_t* bytes = stage.format == GL_ALPHA ? &stored[3] : stored.data();
      // Puts red and alpha side by side, since the format wants two adjacent bytes and they are
      // apart in the stored texel.
      std::array<uint8_t, 2> luminance_alpha = {stored[0], stored[3]};
      if (stage.format == GL_LUMINANCE_ALPHA) bytes = luminance_alpha.data();
      // Replaces the texel while earlier draws may not have run yet. Those draws must still sample
      // the old one, which the comparison at the end checks as well.
      glTexImage2D(GL_TEXTURE_2D, 0, stage.format, 1, 1, 0, stage.format, GL_UNSIGNED_BYTE, bytes);
      glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, stage.mode);
      glTexEnvfv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_COLOR, stage.constant.data());
      // Combiner state is set for all modes. In modes other than GL_COMBINE it must have no
      // effect.
      glTexEnvi(GL_TEXTURE_ENV, GL_COMBINE_RGB, stage.rgb.function);
      glTexEnvi(GL_TEXTURE_ENV, GL_COMBINE_ALPHA, stage.alpha.function);
      for (int index = 0; index < 3; ++index) {
        // Sources and operands of the three arguments have consecutive enumerants, so the index
        // can be added.
        glTexEnvi(GL_TEXTURE_ENV, GL_SRC0_RGB + index, stage.rgb.arguments[index].source);
        glTexEnvi(GL_TEXTURE_ENV, GL_OPERAND0_RGB + index, stage.rgb.arguments[index].operand);
        glTexEnvi(GL_TEXTURE_ENV, GL_SRC0_ALPHA + index, stage.alpha.arguments[index].source);
        glTexEnvi(GL_TEXTURE_ENV, GL_OPERAND0_ALPHA + index, stage.alpha.arguments[index].operand);
      }
      glTexEnvi(GL_TEXTURE_ENV, GL_RGB_SCALE, stage.rgb.scale);
      glTexEnvi(GL_TEXTURE_ENV, GL_ALPHA_SCALE, stage.alpha.scale);
    }
    const Color primary = color();
    glColor4f(primary[0], primary[1], primary[2], primary[3]);
    const int x = expected.size() % kWidth, y = expected.size() / kWidth;
    const float place[] = {(2 * x + 1.0f) / kWidth - 1, (2 * y + 1.0f) / kHeight - 1};
    glVertexPointer(2, GL_FLOAT, 0, place);
    glDrawArrays(GL_POINTS, 0, 1);
    // The position in the vector is the number of the draw and also gives its pixel, so exactly
    // one entry has to be added per draw.
    expected.push_back(TextureStages::apply(stages, primary));
  }
  ASSERT_EQ(glGetError(), GLenum{GL_NO_ERROR});
  const std::vector<uint32_t> pixels = read_pixels(kWidth, kHeight);
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_THAT(pixels[i], IsColor(expected[i])) << "draw " << i;
}

TEST_F(Gles1Test, ACombinerTakesTheTextureOfAnotherUnit) {
  use_texture(GL_RGBA, 1, &kRed);
  glActiveTexture(GL_TEXTURE1);
  use_texture(GL_RGBA, 1, &kBlue);
  glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
  glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_COMBINE);
  glTexEnvi(GL_TEXTURE_ENV, GL_COMBINE_RGB, GL_ADD);
  // Unit 0 outputs red, the product of its texture and the white primary colour. Adding its
  // texture to that gives red again, clamped to 1; the blue of unit 1 is not asked for.
  glTexEnvi(GL_TEXTURE_ENV, GL_SRC0_RGB, GL_TEXTURE0);
  glTexEnvi(GL_TEXTURE_ENV, GL_SRC1_RGB, GL_PREVIOUS);
  EXPECT_THAT(square(), IsColor(Color{1, 0, 0, 1})) << "unit 1 adds the red of unit 0 to it";
  glTexEnvi(GL_TEXTURE_ENV, GL_SRC1_RGB, GL_TEXTURE);
  // With unit 1's own texture as the second argument, red and blue add up to magenta.
  EXPECT_THAT(square(), IsColor(Color{1, 0, 1, 1}));
  glActiveTexture(GL_TEXTURE0);
  // Now the first argument names a unit without a texture. The whole stage is skipped and the
  // white primary colour comes through.
  glDisable(GL_TEXTURE_2D);
  EXPECT_THAT(square(), IsColor(Color{1, 1, 1, 1})) << "a stage that takes a unit without a texture keeps its input";
}

TEST_F(Gles1Test, CoordinatesComeFromMatricesNormalsSpritesAndCrops) {
  use_texture(GL_RGBA, std::size(kStripes), kStripes);
  // s is divided by q: 0.25 / 2 = 0.125, in the red quarter.
  glMultiTexCoord4f(GL_TEXTURE0, 0.25, 0, 0, 2);
  EXPECT_EQ(square(), kRed);
  glMatrixMode(GL_TEXTURE);
  // The texture matrix applies before the division, and q weighs the translation: (0.25 + 0.25 x
  // 2) / 2 = 0.375, in the green quarter.
  glTranslatef(0.25, 0, 0);
  EXPECT_EQ(square(), kGreen);
  glEnable(GL_TEXTURE_GEN_STR_OES);
  glTexGeniOES(GL_TEXTURE_GEN_STR_OES, GL_TEXTURE_GEN_MODE_OES, GL_NORMAL_MAP_OES);
  glNormal3f(0.6, 0, 0.8);
  // The normal's x replaces s and the texture matrix still applies: 0.6 + 0.25 = 0.85, in the
  // white quarter.
  EXPECT_EQ(square(), kWhite);
  // At the middle pixel the eye looks along (1, 1, 0) / sqrt(2); the reflection leaves from there.
  glTexGeniOES(GL_TEXTURE_GEN_STR_OES, GL_TEXTURE_GEN_MODE_OES, GL_REFLECTION_MAP_OES);
  // The centre of pixel 8 is at 0.0625 in both directions, so view is 0.707.
  const float eye = (kSize / 2 + 0.5f) / kSize * 2 - 1, view = eye / std::hypot(eye, eye);
  // The x of u - 2 n (n . u), with 0.25 from the texture matrix: 0.707 - 1.2 x 0.424 + 0.25 =
  // 0.448, which is stripe 1.
  const float reflected = view - 2 * 0.6f * (0.6f * view) + 0.25f;
  EXPECT_EQ(square(), kStripes[static_cast<int>(reflected * std::size(kStripes))]);

  glEnable(GL_POINT_SPRITE_OES);
  glTexEnvi(GL_POINT_SPRITE_OES, GL_COORD_REPLACE_OES, GL_TRUE);
  glPointSize(4);
  draw(GL_POINTS, {{0, 0, 0}});
  // The coordinate runs from 0 to 1 across the four pixels of the point. The stripes begin with
  // red, so neither the generated coordinate nor the translation of the texture matrix reaches a
  // replaced one.
  EXPECT_THAT((std::array{pixel(6, 8), pixel(7, 8), pixel(8, 8), pixel(9, 8)}), testing::ElementsAreArray(kStripes));

  glClear(GL_COLOR_BUFFER_BIT);
  // Texture rectangles are given in window coordinates, so this tiny viewport must not limit them.
  glViewport(0, 0, 1, 1);
  // A crop that starts at texel 3 and runs 2 texels backwards. The two columns sample at 2.5 and
  // 1.5, which are the blue and the green texel.
  glTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_CROP_RECT_OES, std::array{3, 0, -2, 1}.data());
  glDrawTexiOES(4, 5, 0, 2, 3);
  EXPECT_THAT((std::array{pixel(4, 5), pixel(5, 7)}), ElementsAre(kBlue, kGreen));
  // The rectangle is 2 wide and 3 high, and nothing else was drawn since the clear.
  EXPECT_EQ(covered(), 6u);
}

// Generation and replacement follow the unit that they were set on, and end when they are switched off.
TEST_F(Gles1Test, AnotherUnitGeneratesAndReplacesItsOwnCoordinates) {
  glActiveTexture(GL_TEXTURE3);
  use_texture(GL_RGBA, std::size(kStripes), kStripes);
  glMultiTexCoord4f(GL_TEXTURE3, 0.375, 0, 0, 1);
  glNormal3f(0.6, 0, 0.8);
  glPointSize(4);
  // Returns the four pixels of the middle row that a point of size 4 at the centre covers.
  const auto sprite = [] {
    draw(GL_POINTS, {{0, 0, 0}});
    return std::vector{pixel(6, 8), pixel(7, 8), pixel(8, 8), pixel(9, 8)};
  };
  const std::vector<uint32_t> greens(4, kGreen);
  // The coordinate set for unit 3 is 0.375, in the green quarter.
  EXPECT_EQ(square(), kGreen);
  glEnable(GL_TEXTURE_GEN_STR_OES);
  glTexGeniOES(GL_TEXTURE_GEN_STR_OES, GL_TEXTURE_GEN_MODE_OES, GL_NORMAL_MAP_OES);
  // The normal's x of 0.6 falls in the blue quarter, so blue shows that generation is at work.
  EXPECT_EQ(square(), kBlue);
  glDisable(GL_TEXTURE_GEN_STR_OES);
  EXPECT_EQ(square(), kGreen);

  glEnable(GL_POINT_SPRITE_OES);
  EXPECT_EQ(sprite(), greens) << "a sprite without replacement";
  glTexEnvi(GL_POINT_SPRITE_OES, GL_COORD_REPLACE_OES, GL_TRUE);
  EXPECT_THAT(sprite(), testing::ElementsAreArray(kStripes));
  glTexEnvi(GL_POINT_SPRITE_OES, GL_COORD_REPLACE_OES, GL_FALSE);
  EXPECT_EQ(sprite(), greens);
  glTexEnvi(GL_POINT_SPRITE_OES, GL_COORD_REPLACE_OES, GL_TRUE);
  // Replacement itself stays set on the unit and merely loses its effect.
  glDisable(GL_POINT_SPRITE_OES);
  EXPECT_EQ(sprite(), greens) << "replacement only while sprites are on";
}

TEST_F(Gles1Test, DrawTexIgnoresLightingAndTheClipPlane) {
  use_texture(GL_RGBA, 1, &kWhite);
  glEnable(GL_LIGHTING);
  glLightModelf(GL_LIGHT_MODEL_TWO_SIDE, 1);
  glEnable(GL_CLIP_PLANE0);
  // The plane gives -1 for every point with a w of 1, so nothing that obeys it is drawn.
  glClipPlanef(GL_CLIP_PLANE0, Color{0, 0, 0, -1}.data());
  glColor4f(0.5, 0.25, 1, 1);
  EXPECT_EQ(square(), kClear) << "the plane clips everything else";
  GLuint cube;
  glGenTextures(1, &cube);
  glBindTexture(GL_TEXTURE_CUBE_MAP_OES, cube);
  for (GLenum face = GL_TEXTURE_CUBE_MAP_POSITIVE_X_OES; face <= GL_TEXTURE_CUBE_MAP_NEGATIVE_Z_OES; ++face)
    glTexImage2D(face, 0, GL_RGBA, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, &kRed);
  glTexParameterx(GL_TEXTURE_CUBE_MAP_OES, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  // Both targets are now enabled on one unit, where ordinary draws prefer the cube map.
  glEnable(GL_TEXTURE_CUBE_MAP_OES);
  glDrawTexiOES(0, 0, 0, kSize, kSize);
  EXPECT_EQ(covered(), size_t{kSize * kSize});
  // The current colour times the white texel. Lighting would have changed it, and the red of the
  // cube map would have removed green and blue.
  EXPECT_THAT(pixel(3, 11), IsColor(Color{0.5, 0.25, 1, 1})) << "the 2D texture, not the cube map";
  glEnable(GL_FOG);
  glFogf(GL_FOG_MODE, GL_LINEAR);
  glFogfv(GL_FOG_COLOR, Color{0, 1, 0, 1}.data());
  glDrawTexiOES(0, 0, 0, kSize, kSize);
  EXPECT_THAT(pixel(3, 11), IsColor(Color{0.5, 0.25, 1, 1})) << "the rectangle lies at the eye, before any fog";
  glDisable(GL_FOG);
  glDisable(GL_LIGHTING);
  glDisable(GL_CLIP_PLANE0);
  // Points at the face on +x. All faces are red, so the colour keeps its red alone: (0.5, 0, 0).
  glMultiTexCoord4f(GL_TEXTURE0, 1, 0, 0, 1);
  EXPECT_THAT(square(), IsColor(Color{0.5, 0, 0, 1})) << "other draws take the cube map";
}

TEST_F(Gles1Test, GeneratedNormalsPickTheFacesOfACubeMap) {
  // In the order of the face enumerants, +x, -x, +y, -y, +z, -z, which the normals below follow.
  constexpr uint32_t kFaces[] = {kRed, kGreen, kBlue, kWhite, 0xFF00FFFF, 0xFFFFFF00};
  GLuint cube;
  glGenTextures(1, &cube);
  glBindTexture(GL_TEXTURE_CUBE_MAP_OES, cube);
  for (GLenum face = 0; face < std::size(kFaces); ++face)
    glTexImage2D(GL_TEXTURE_CUBE_MAP_POSITIVE_X_OES + face, 0, GL_RGBA, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                 &kFaces[face]);
  glTexParameterx(GL_TEXTURE_CUBE_MAP_OES, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glEnable(GL_TEXTURE_CUBE_MAP_OES);
  glEnable(GL_TEXTURE_GEN_STR_OES);
  glTexGeniOES(GL_TEXTURE_GEN_STR_OES, GL_TEXTURE_GEN_MODE_OES, GL_NORMAL_MAP_OES);
  const std::array<float, 3> normals[] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
  for (size_t face = 0; face < std::size(normals); ++face) {
    // The normal is constant over the square, so every pixel looks at the middle of one face.
    // Lighting is off, and the normal has no other effect.
    glNormal3f(normals[face][0], normals[face][1], normals[face][2]);
    EXPECT_EQ(square(), kFaces[face]) << "face " << face;
  }
}

// A unit samples the first of its enabled targets whose texture is complete, the cube map before 2D.
TEST_F(Gles1Test, AUnitSamplesItsFirstEnabledCompleteTarget) {
  use_texture(GL_RGBA, 1, &kRed);
  GLuint cube;
  glGenTextures(1, &cube);
  glBindTexture(GL_TEXTURE_CUBE_MAP_OES, cube);
  // Faces of 2 x 2, because a single texel would be a complete mipmap chain by itself and the cube
  // map could not be made incomplete through its filter.
  const std::vector<uint32_t> green(4, kGreen);
  for (GLenum face = 0; face < 6; ++face)
    glTexImage2D(GL_TEXTURE_CUBE_MAP_POSITIVE_X_OES + face, 0, GL_RGBA, 2, 2, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                 green.data());
  struct Row {
    bool texture_2d, cube_map, cube_complete;
    uint32_t color;
  };
  // In the third row the sole enabled target is incomplete, so the square is drawn as if
  // untextured, in the white primary colour.
  constexpr Row kRows[] = {
      {true, true, true, kGreen},
      {true, true, false, kRed},
      {false, true, false, kWhite},
      {true, false, true, kRed},
  };
  for (const Row& row : kRows) {
    row.texture_2d ? glEnable(GL_TEXTURE_2D) : glDisable(GL_TEXTURE_2D);
    row.cube_map ? glEnable(GL_TEXTURE_CUBE_MAP_OES) : glDisable(GL_TEXTURE_CUBE_MAP_OES);
    // Level 0 alone: a filter that asks for mipmaps leaves the cube map incomplete.
    glTexParameterx(GL_TEXTURE_CUBE_MAP_OES, GL_TEXTURE_MIN_FILTER,
                    row.cube_complete ? GL_NEAREST : GL_NEAREST_MIPMAP_NEAREST);
    EXPECT_EQ(square(), row.color) << "2D " << row.texture_2d << ", cube map " << row.cube_map << ", complete "
                                   << row.cube_complete;
  }
}

TEST_F(Gles1Test, MipmapsAreGeneratedOnRequest) {
  use_texture(GL_RGBA, 2, kStripes);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST_MIPMAP_NEAREST);
  // The filter wants level 1, which is not there yet. The incomplete texture is ignored and the
  // square stays white.
  EXPECT_EQ(square(), kWhite);
  // Takes effect with the next change of level 0, not at once; the update below sets it off.
  glTexParameteri(GL_TEXTURE_2D, GL_GENERATE_MIPMAP, GL_TRUE);
  // The row is now blue and green, so level 1 becomes their average, (0, 0.5, 0.5).
  glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, &kBlue);
  // Eight texels over two pixels are four texels per pixel, which selects level 2. The chain ends
  // at level 1, and that is what is sampled.
  glTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_CROP_RECT_OES, std::array{0, 0, 8, 1}.data());
  glDrawTexiOES(0, 0, 0, 2, 2);
  EXPECT_THAT(pixel(0, 0), IsColor(Color{0, 0.5, 0.5, 1}));
}

TEST_F(Gles1Test, FogTheAlphaTestAndLogicOperationsActOnFragments) {
  glEnable(GL_FOG);
  glFogfv(GL_FOG_COLOR, Color{1, 0, 0, 0}.data());
  glFogf(GL_FOG_END, 2);
  // At a distance of 0.5, with start 0, end 2 and density 1, the share of the fragment that is
  // left is (2 - 0.5) / 2 = 0.75, exp(-0.5) or exp(-0.5 squared). The rest is red fog, so red
  // stays 1. Alpha stays 1 although the fog's alpha is 0.
  for (auto [mode, left] : {std::pair{GL_LINEAR, 0.75f}, {GL_EXP, std::exp(-0.5f)}, {GL_EXP2, std::exp(-0.25f)}}) {
    glFogx(GL_FOG_MODE, mode);
    EXPECT_THAT(square(-0.5), IsColor(Color{1, left, left, 1}));
  }
  glDisable(GL_FOG);

  glEnable(GL_ALPHA_TEST);
  glColor4ub(255, 0, 0, 128);
  glAlphaFunc(GL_GREATER, 0.6);
  // The fragment's alpha is 128 / 255, about 0.502, and fails against 0.6.
  EXPECT_EQ(square(), kClear);
  // Passes just when the reference is brought to the same value as the colour's alpha byte.
  glAlphaFunc(GL_EQUAL, 128 / 255.0f);
  EXPECT_EQ(square(), 0x800000FF);
  const float alpha = 128 / 255.0f;
  const std::pair<GLenum, std::function<bool(float, float)>> functions[] = {
      {GL_NEVER, [](float, float) { return false; }},
      {GL_LESS, std::less<float>()},
      {GL_EQUAL, std::equal_to<float>()},
      {GL_LEQUAL, std::less_equal<float>()},
      {GL_GREATER, std::greater<float>()},
      {GL_NOTEQUAL, std::not_equal_to<float>()},
      {GL_GEQUAL, std::greater_equal<float>()},
      {GL_ALWAYS, [](float, float) { return true; }},
  };
  for (const auto& [function, passes] : functions) {
    // A reference below, equal to and above the alpha tells all eight functions apart.
    for (float reference : {0.25f, alpha, 0.75f}) {
      glAlphaFunc(function, reference);
      // The fragment's alpha is the left operand and the reference the right one.
      EXPECT_EQ(square() != kClear, passes(alpha, reference)) << std::hex << function << ' ' << reference;
    }
  }
  glDisable(GL_ALPHA_TEST);

  glEnable(GL_COLOR_LOGIC_OP);
  glLogicOp(GL_XOR);
  glClearColor(1, 1, 0, 0);
  // The source 0x800000FF XOR the cleared 0x0000FFFF.
  EXPECT_EQ(square(), 0x8000FF00);
  // Each operation on a source and a destination that differ in every pair of bits.
  constexpr uint32_t s = 0xFF33CC0F, d = 0x0F5555AA;
  // s and d bring together all four combinations of a source bit and a destination bit, so no two
  // operations give the same word. GL_AND, for one, gives 0x0F11440A.
  const std::pair<GLenum, uint32_t> operations[] = {
      {GL_CLEAR, 0},
      {GL_AND, s & d},
      {GL_AND_REVERSE, s & ~d},
      {GL_COPY, s},
      {GL_AND_INVERTED, ~s & d},
      {GL_NOOP, d},
      {GL_XOR, s ^ d},
      {GL_OR, s | d},
      {GL_NOR, ~(s | d)},
      {GL_EQUIV, ~(s ^ d)},
      {GL_INVERT, ~d},
      {GL_OR_REVERSE, s | ~d},
      {GL_COPY_INVERTED, ~s},
      {GL_OR_INVERTED, ~s | d},
      {GL_NAND, ~(s & d)},
      {GL_SET, ~0u},
  };
  // The bytes of s from the lowest up: red 0x0F, green 0xCC, blue 0x33, alpha 0xFF. The clear
  // colour spells d in the same way.
  glColor4ub(0x0F, 0xCC, 0x33, 0xFF);
  glClearColor(0xAA / 255.0f, 0x55 / 255.0f, 0x55 / 255.0f, 0x0F / 255.0f);
  for (const auto& [operation, result] : operations) {
    glLogicOp(operation);
    EXPECT_EQ(square(), result) << std::hex << operation;
  }
}

TEST_F(Gles1Test, PlanesClipPointsShrinkAndPalettesBlend) {
  glEnable(GL_CLIP_PLANE0);
  glTranslatef(0.5, 0, 0);
  glClipPlanef(GL_CLIP_PLANE0, Color{1, 0, 0, 0}.data());
  // The plane was fixed as x >= 0.5 in eye space when it was set, so moving the square back leaves
  // it where it is. A quarter of the columns remains.
  glTranslatef(-0.5, 0, 0);
  square();
  EXPECT_EQ(covered(), size_t{kSize * kSize / 4});
  glTranslatef(0.5, 0, 0);
  // Set under the same translation, this is x <= 0.5 in eye space and keeps twelve of sixteen
  // columns.
  glClipPlanef(GL_CLIP_PLANE0, Color{-1, 0, 0, 0}.data());
  glLoadIdentity();
  square();
  EXPECT_EQ(covered(), size_t{kSize * kSize * 3 / 4}) << "a plane whose largest coefficient is negative";
  glDisable(GL_CLIP_PLANE0);

  const float size = 8;
  glPointSizePointerOES(GL_FLOAT, 0, &size);
  glEnableClientState(GL_POINT_SIZE_ARRAY_OES);
  // The size is multiplied by the root of 1 / (16 x 0.5 squared) = 1/4, so 8 becomes 4 and covers
  // 4 x 4 pixels.
  glPointParameterfv(GL_POINT_DISTANCE_ATTENUATION, std::array{0.0f, 0.0f, 16.0f}.data());
  draw(GL_POINTS, {{0, 0, -0.5}});
  EXPECT_EQ(covered(), 16u);
  glDisableClientState(GL_POINT_SIZE_ARRAY_OES);
  glPointSize(size);
  draw(GL_POINTS, {{0, 0, -0.5}});
  EXPECT_EQ(covered(), 16u) << "without an array the attenuated size starts from the point size";
  glMatrixMode(GL_PROJECTION);
  // Moves the far plane out to 1000, so that a point at a distance of 300 is not clipped.
  glOrthof(-1, 1, -1, 1, 0, 1000);
  // The divisor is chosen to give 4 at a distance of 300, so the size is halved as before. The
  // squared distance of 90000 is beyond the 65504 of a half float.
  glPointParameterfv(GL_POINT_DISTANCE_ATTENUATION, std::array{0.0f, 0.0f, 4.0f / (300 * 300)}.data());
  draw(GL_POINTS, {{0, 0, -300}});
  EXPECT_EQ(covered(), 16u) << "farther than a half float's square root of its largest value";
  // Restores the identity projection for the checks that follow.
  glLoadIdentity();
  glMatrixMode(GL_MODELVIEW);
  glPointParameterfv(GL_POINT_DISTANCE_ATTENUATION, std::array{0.0f, 0.0f, 16.0f}.data());
  glEnableClientState(GL_POINT_SIZE_ARRAY_OES);
  glEnable(GL_POINT_SMOOTH);
  draw(GL_POINTS, {{0, 0, -0.5}});
  // A smoothed point is round. The centres of the four corner pixels are 2.12 from the middle,
  // outside the radius of 2, which leaves 12 of 16.
  EXPECT_EQ(covered(), 12u);

  // Matrix 31 weighs 0.25 and matrix 0, still the identity, 0.75.
  const GLubyte indices[] = {31, 0};
  const float weights[] = {0.25, 0.75};
  glEnable(GL_MATRIX_PALETTE_OES);
  glMatrixMode(GL_MATRIX_PALETTE_OES);
  glCurrentPaletteMatrixOES(31);
  // Acts on palette matrix 31, chosen just above. The blend moves the point by 0.25 x 2 = 0.5,
  // that is from column 8 to column 12.
  glTranslatef(2, 0, 0);
  glMatrixIndexPointerOES(2, GL_UNSIGNED_BYTE, 0, indices);
  glWeightPointerOES(2, GL_FLOAT, 0, weights);
  glEnableClientState(GL_MATRIX_INDEX_ARRAY_OES);
  glEnableClientState(GL_WEIGHT_ARRAY_OES);
  draw(GL_POINTS, {{0, 0, -0.5}});
  EXPECT_THAT((std::array{pixel(8, 8), pixel(12, 8)}), ElementsAre(kClear, kWhite));
}

TEST(Gles1Multisampling, AlphaBecomesOneOnlyWhileMultisamplingIsOn) {
  constexpr GLsizei kSide = 4;
  const Context egl(kSide, kSide, 4, 1);
  constexpr float kSquare[] = {-1, -1, 1, -1, -1, 1, 1, 1};
  glEnableClientState(GL_VERTEX_ARRAY);
  glVertexPointer(2, GL_FLOAT, 0, kSquare);
  glDisable(GL_DITHER);
  glColor4f(1, 0, 0, 0.5);
  glEnable(GL_SAMPLE_ALPHA_TO_ONE);
  // Ends with multisampling on again, so the change is seen in both directions.
  for (auto [multisamples, alpha] : {std::pair{true, 1.0f}, {false, 0.5f}, {true, 1.0f}}) {
    multisamples ? glEnable(GL_MULTISAMPLE) : glDisable(GL_MULTISAMPLE);
    glClear(GL_COLOR_BUFFER_BIT);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    // The switch stays enabled throughout; without multisampling it has no effect, and the
    // colour's own alpha of 0.5 is written.
    EXPECT_THAT(read_pixels(kSide, kSide)[0], IsColor(Color{1, 0, 0, alpha})) << multisamples;
  }
  EXPECT_EQ(glGetError(), GLenum{GL_NO_ERROR});
}

TEST_F(Gles1Test, FlatShadingTakesTheLastColourOfTheArray) {
  glColorPointer(4, GL_UNSIGNED_BYTE, 0, kStripes);
  glEnableClientState(GL_COLOR_ARRAY);
  glShadeModel(GL_FLAT);
  square();
  // A flat triangle takes the colour of its last vertex. In the strip the lower left triangle ends
  // with vertex 2, which is blue, and the upper right one with vertex 3, which is white.
  EXPECT_THAT((std::array{pixel(0, 0), pixel(kSize - 1, kSize - 1)}), ElementsAre(kBlue, kWhite));
}

// The colour array is a switch of the bound vertex array object, and so changes with the object.
TEST_F(Gles1Test, TheColourArrayFollowsTheBoundVertexArrayObject) {
  struct Vertex {
    float position[3];
    uint32_t color;
  };
  constexpr Vertex kSquare[] = {{{-1, -1, 0}, kRed}, {{1, -1, 0}, kRed}, {{-1, 1, 0}, kRed}, {{1, 1, 0}, kRed}};
  GLuint vao, buffer;
  glGenVertexArraysOES(1, &vao);
  glGenBuffers(1, &buffer);
  // Bound before the pointers and switches are set, so that they are recorded in this object and
  // not in the default one.
  glBindVertexArrayOES(vao);
  glBindBuffer(GL_ARRAY_BUFFER, buffer);
  glBufferData(GL_ARRAY_BUFFER, sizeof kSquare, kSquare, GL_STATIC_DRAW);
  glVertexPointer(3, GL_FLOAT, sizeof(Vertex), nullptr);
  // With a buffer bound the pointer is an offset: the colour follows the three floats of the
  // position.
  glColorPointer(4, GL_UNSIGNED_BYTE, sizeof(Vertex), reinterpret_cast<void*>(offsetof(Vertex, color)));
  // The fixture enabled this array on the default object; a new object starts with its arrays off.
  glEnableClientState(GL_VERTEX_ARRAY);
  glEnableClientState(GL_COLOR_ARRAY);
  // The object has noted the buffer of each pointer, so its arrays keep working. square() needs
  // the binding cleared, because it passes addresses in client memory.
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  glColor4f(0, 1, 0, 1);
  // Draws without setting a pointer. square() would overwrite the vertex pointer of the bound
  // object.
  auto buffered_square = [] {
    glClear(GL_COLOR_BUFFER_BIT);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    return pixel(kSize / 2, kSize / 2);
  };

  EXPECT_EQ(buffered_square(), kRed);
  glBindVertexArrayOES(0);
  glDisableClientState(GL_COLOR_ARRAY);
  // Without a colour array the current colour, green, is used.
  EXPECT_EQ(square(), kGreen);
  glBindVertexArrayOES(vao);
  EXPECT_EQ(buffered_square(), kRed);
  // Deleting the bound object binds the default one again.
  glDeleteVertexArraysOES(1, &vao);
  // The default object still has its colour array off, as it was left before.
  EXPECT_EQ(square(), kGreen);
  glEnableClientState(GL_COLOR_ARRAY);
  constexpr uint32_t kReds[] = {kRed, kRed, kRed, kRed};
  glColorPointer(4, GL_UNSIGNED_BYTE, 0, kReds);
  // The colour array of the default object now reads client memory, so the switch is seen to work
  // there too.
  EXPECT_EQ(square(), kRed);
  glDisableClientState(GL_COLOR_ARRAY);
  EXPECT_EQ(square(), kGreen);
  glDeleteBuffers(1, &buffer);
}

}  // namespace
}  // namespace quor::test
