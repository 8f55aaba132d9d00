// Small scenes drawn with random combinations of per-fragment state, render-target formats and sampled textures, each
// pixel compared with a CPU reference of the same pipeline. QUOR_TEST_SEEDS="FIRST COUNT" runs other scenes.

#include <algorithm>
#include <cmath>
#include <optional>
#include <random>
#include <sstream>

#include "tests/gl_objects.h"

namespace quor::test {
namespace {

// Draws random scenes twice, once in plain C++ and once through GL, and reports a scene where a
// pixel differs by more than rounding can explain. A seed grows into one Scene, holding pipeline
// state and geometry alike; reference_image and draw both take that same Scene, so nothing random
// happens after it is built. The reference walks the triangles in draw order and keeps colour,
// depth, stencil and an error bound for each pixel, and the test hands that bound to close. GL
// state lives on from one scene to the next, so draw clears first and sets the scene's state
// afterwards.
constexpr int kTarget = 16;  // The render target's side, in pixels.
constexpr int kTriangles = 6;
constexpr uint32_t kDefaultScenes = 300;
constexpr int kMostReportedScenes = 5;
// A pixel centre nearer an edge than this, in pixels, may fall on either side of it: the subpixel grid decides.
constexpr double kEdgeMargin = 1.0 / 32;

// How a format holds a channel: unsigned normalised, the same with sRGB colour channels, or floating point.
enum class Encoding { Unorm, Srgb, Float };

// Fixed-point code takes the bit widths as the channel's precision. For a float format only
// whether a width is zero matters, so those numbers never enter an error bound.
struct Format {
  GLenum internal, format;
  // Red, green, blue and alpha; 0 for a channel that the format lacks. A float format's rounding is relative instead.
  std::array<int, 4> bits;
  Encoding encoding = Encoding::Unorm;
};

const Format kTargetFormats[] = {
    {GL_RGBA8, GL_RGBA, {8, 8, 8, 8}},
    {GL_RGB8, GL_RGB, {8, 8, 8, 0}},
    {GL_RGB565, GL_RGB, {5, 6, 5, 0}},
    {GL_RGBA4, GL_RGBA, {4, 4, 4, 4}},
    {GL_RGB5_A1, GL_RGBA, {5, 5, 5, 1}},
    {GL_RGB10_A2, GL_RGBA, {10, 10, 10, 2}},
    {GL_R8, GL_RED, {8, 0, 0, 0}},
    {GL_RG8, GL_RG, {8, 8, 0, 0}},
    {GL_SRGB8_ALPHA8, GL_RGBA, {8, 8, 8, 8}, Encoding::Srgb},
    {GL_RGBA16F, GL_RGBA, {16, 16, 16, 16}, Encoding::Float},
    {GL_R16F, GL_RED, {16, 0, 0, 0}, Encoding::Float},
};
// A format here may lack only its last channels: upload_texture counts the channels present and
// takes that many from the front of each RGBA texel.
const Format kTextureFormats[] = {
    {GL_RGBA8, GL_RGBA, {8, 8, 8, 8}},
    {GL_RGB8, GL_RGB, {8, 8, 8, 0}},
    {GL_RGB565, GL_RGB, {5, 6, 5, 0}},
    {GL_RGBA4, GL_RGBA, {4, 4, 4, 4}},
    {GL_RGB5_A1, GL_RGBA, {5, 5, 5, 1}},
    {GL_R8, GL_RED, {8, 0, 0, 0}},
    {GL_RG8, GL_RG, {8, 8, 0, 0}},
    {GL_SRGB8_ALPHA8, GL_RGBA, {8, 8, 8, 8}, Encoding::Srgb},
    {GL_RGBA16F, GL_RGBA, {16, 16, 16, 16}, Encoding::Float},
    {GL_R16F, GL_RED, {16, 0, 0, 0}, Encoding::Float},
    {GL_R11F_G11F_B10F, GL_RGB, {11, 11, 10, 0}, Encoding::Float},
    {GL_RGB9_E5, GL_RGB, {14, 14, 14, 0}, Encoding::Float},
};
// Float texels are sixteenths up to two, which every float format above holds exactly.
constexpr int kFloatSteps = 16, kFloatTop = 32;
// A half float's relative precision, and the largest one; what lies beyond becomes infinity or that.
constexpr float kHalfFloatSteps = 1024, kLargestHalfFloat = 65504;

constexpr GLenum kEquations[] = {GL_FUNC_ADD, GL_FUNC_SUBTRACT, GL_FUNC_REVERSE_SUBTRACT, GL_MIN, GL_MAX};
// The saturation has to stay last. kDestinationFactors keeps the first 14 of these 15 entries, so
// a factor appended after it would let the saturation through as a destination factor and shut the
// new one out.
constexpr GLenum kFactors[] = {GL_ZERO,
                               GL_ONE,
                               GL_SRC_COLOR,
                               GL_ONE_MINUS_SRC_COLOR,
                               GL_DST_COLOR,
                               GL_ONE_MINUS_DST_COLOR,
                               GL_SRC_ALPHA,
                               GL_ONE_MINUS_SRC_ALPHA,
                               GL_DST_ALPHA,
                               GL_ONE_MINUS_DST_ALPHA,
                               GL_CONSTANT_COLOR,
                               GL_ONE_MINUS_CONSTANT_COLOR,
                               GL_CONSTANT_ALPHA,
                               GL_ONE_MINUS_CONSTANT_ALPHA,
                               GL_SRC_ALPHA_SATURATE};
constexpr size_t kDestinationFactors = std::size(kFactors) - 1;  // All but the saturation.
constexpr GLenum kFunctions[] = {GL_NEVER, GL_LESS, GL_EQUAL, GL_LEQUAL, GL_GREATER, GL_NOTEQUAL, GL_GEQUAL, GL_ALWAYS};
constexpr GLenum kStencilOps[] = {GL_KEEP, GL_ZERO,   GL_REPLACE,   GL_INCR,
                                  GL_DECR, GL_INVERT, GL_INCR_WRAP, GL_DECR_WRAP};
constexpr GLenum kWraps[] = {GL_REPEAT, GL_CLAMP_TO_EDGE, GL_MIRRORED_REPEAT};
// Neither filter reads mipmaps, so a texture with a single level is enough.
constexpr GLenum kFilters[] = {GL_NEAREST, GL_LINEAR};
// Window depths of the triangles and of the clear. They lie far apart beside a polygon offset, and a triangle's
// never equals the clear's, whose rounding may differ.
constexpr float kTriangleDepths[] = {0.25f, 0.5f, 0.75f};
constexpr float kClearDepths[] = {0.0f, 0.375f, 1.0f};
constexpr int kOffsetUnits[] = {0, -8, 8};

struct StencilFace {
  GLenum function, fail, depth_fail, pass;
  // May lie outside 0 to 255: GL clamps it when it is used, and shade does the same.
  int reference;
  // The first mask narrows both sides of the comparison only; the second picks the stencil bits
  // that an operation may change.
  uint32_t mask, write_mask;
};

struct Triangle {
  std::array<std::array<double, 2>, 3> corners;  // In normalised device coordinates.
  // An index into kTriangleDepths. One depth serves all three corners, so the triangle has no
  // depth slope.
  int depth_level;
  Floats color;
  bool textured;
};

// Fields are filled even when their switch is off, and set_state passes them on regardless, so a
// disabled feature that still acts shows up as a mismatch. The format pointers refer to the static
// tables above and own nothing.
struct Scene {
  const Format* target;
  Floats clear_color;
  int clear_depth_level;
  int clear_stencil;
  bool blend;
  GLenum rgb_equation, alpha_equation;
  GLenum source_rgb, destination_rgb, source_alpha, destination_alpha;
  Floats blend_color;
  std::array<bool, 4> color_mask;
  bool depth_test, depth_mask;
  GLenum depth_function;
  bool stencil_test;
  StencilFace front, back;
  bool scissor;
  // Left, bottom, width and height, in pixels from the target's lower left corner. Either box may
  // start at a negative place or reach past the target.
  std::array<int, 4> scissor_box, viewport;
  bool cull;
  GLenum cull_face, front_face;
  bool polygon_offset;
  // Multiplies the depth slope, which is zero for these flat triangles. It therefore shifts
  // nothing, and the reference does not read it.
  float offset_factor;
  int offset_units;
  bool sample_coverage, alpha_to_coverage;
  float coverage_value;
  bool coverage_invert;
  const Format* texture;
  int texture_width, texture_height;
  std::vector<float> texels;  // RGBA, as the texture holds them: sRGB colour channels encoded.
  GLenum wrap_s, wrap_t, min_filter, mag_filter;
  std::array<int, 2> texel_step, texel_offset;  // The texel that a pixel samples: its index times step plus offset.
  std::array<Triangle, kTriangles> triangles;
};

template <typename T, size_t N>
const T& pick(std::mt19937& random, const T (&values)[N], size_t count = N) {
  // Returns a reference into the array, so that a caller may keep the address of a table's entry.
  // For a braced list the array dies at the end of the full expression, so there the value has to
  // be copied at once. A smaller count leaves out the array's tail.
  return values[std::uniform_int_distribution<size_t>(0, count - 1)(random)];
}

bool coin(std::mt19937& random) { return random() & 1; }
// Both ends are included: between(random, 0, 3) != 0 holds three times in four.
int between(std::mt19937& random, int low, int high) { return std::uniform_int_distribution(low, high)(random); }
// A value that 8 bits hold exactly, so that neither side rounds the inputs differently.
float unit(std::mt19937& random) { return between(random, 0, 255) / 255.0f; }
// A braced list is evaluated from left to right, which a function call's arguments are not. The
// same seed thus gives the channels the same values.
Floats colour(std::mt19937& random) { return {unit(random), unit(random), unit(random), unit(random)}; }

// A reference near the cleared value makes the tests see what the operations did to it.
StencilFace random_stencil(std::mt19937& random, int cleared) {
  // The wide range passes both ends of the 8-bit stencil, so that the clamping of the reference is
  // put to use as well.
  return {pick(random, kFunctions),
          pick(random, kStencilOps),
          pick(random, kStencilOps),
          pick(random, kStencilOps),
          coin(random) ? cleared + between(random, -2, 2) : between(random, -2, 260),
          static_cast<uint32_t>(coin(random) ? 0xFF : between(random, 0, 255)),
          static_cast<uint32_t>(coin(random) ? 0xFF : between(random, 0, 255))};
}

Triangle random_triangle(std::mt19937& random) {
  Triangle triangle;
  // A corner in each of three quadrants of the viewport makes a large triangle, which most of the pixels meet.
  std::array<std::array<double, 2>, 4> quadrants = {{{1, 1}, {-1, 1}, {-1, -1}, {1, -1}}};
  // Only the first three quadrants are used. The shuffle therefore settles which one stays empty
  // and also whether the corners run clockwise, which culling and the choice of stencil face
  // depend on.
  std::shuffle(quadrants.begin(), quadrants.end(), random);
  // Below 1 in size, no corner leaves the viewport, so the reference needs no clipping. At least
  // 0.2 from both axes, the corners cannot meet either.
  std::uniform_real_distribution<double> place(0.2, 1);
  for (int corner = 0; corner < 3; ++corner)
    triangle.corners[corner] = {quadrants[corner][0] * place(random), quadrants[corner][1] * place(random)};
  triangle.depth_level = between(random, 0, std::size(kTriangleDepths) - 1);
  triangle.color = colour(random);
  triangle.textured = coin(random);
  return triangle;
}

// A value that the texture's channel holds exactly.
float texel_value(std::mt19937& random, const Scene& scene, size_t index) {
  if (scene.texture->encoding == Encoding::Float) return between(random, 0, kFloatTop) / float{kFloatSteps};
  // A channel that the format lacks has 0 bits, which would make the top 0 and the division below
  // one by zero. Counting it as 1 bit gives a harmless number that texel_color and upload_texture
  // pass over.
  const int bits = std::max(scene.texture->bits[index % 4], 1);
  const int top = (1 << bits) - 1;
  return between(random, 0, top) / static_cast<float>(top);
}

// The byte that stands for a value of an unsigned normalised channel: converting it to the channel gives the value
// back whether the conversion rounds to the nearest or down, which are both allowed.
uint8_t texel_byte(float value, int bits) {
  const int top = (1 << bits) - 1;
  const int level = static_cast<int>(std::lround(value * top));
  // Divides rounding up. Level 1 of 5 bits gives (255 + 30) / 31 = 9, and 9 * 31 / 255 is 1.09,
  // which is 1 again by either rounding. The byte 8 would give 0.97 and fall to 0 when rounded
  // down.
  return static_cast<uint8_t>((level * 255 + top - 1) / top);
}

Scene random_scene(uint32_t seed) {
  // All of the scene comes from this one generator, in the order of the statements below. Adding,
  // removing or moving a draw changes what follows it, so a seed noted earlier would then stand
  // for another scene.
  std::mt19937 random(seed);
  Scene scene;
  scene.target = &pick(random, kTargetFormats);
  scene.clear_color = colour(random);
  scene.clear_depth_level = between(random, 0, std::size(kClearDepths) - 1);
  scene.clear_stencil = between(random, 0, 255);
  scene.blend = coin(random);
  scene.rgb_equation = pick(random, kEquations);
  scene.alpha_equation = pick(random, kEquations);
  scene.source_rgb = pick(random, kFactors);
  scene.destination_rgb = pick(random, kFactors, kDestinationFactors);
  scene.source_alpha = pick(random, kFactors);
  scene.destination_alpha = pick(random, kFactors, kDestinationFactors);
  scene.blend_color = colour(random);
  for (bool& channel : scene.color_mask) channel = between(random, 0, 3) != 0;
  scene.depth_test = coin(random);
  scene.depth_mask = between(random, 0, 3) != 0;
  scene.depth_function = pick(random, kFunctions);
  scene.stencil_test = between(random, 0, 3) != 0;
  // The cleared stencil value must be drawn by now, because half of the references are placed
  // within 2 of it.
  scene.front = random_stencil(random, scene.clear_stencil);
  scene.back = coin(random) ? scene.front : random_stencil(random, scene.clear_stencil);
  scene.scissor = coin(random);
  scene.scissor_box = {between(random, -4, 8), between(random, -4, 8), between(random, 0, 24), between(random, 0, 24)};
  // A viewport 12 to 24 pixels wide that starts between -4 and 2 may be larger than the target;
  // just the part on the target is drawn and compared.
  scene.viewport = {between(random, -4, 2), between(random, -4, 2), between(random, 12, 24), between(random, 12, 24)};
  scene.cull = coin(random);
  scene.cull_face = pick(random, {GL_FRONT, GL_BACK, GL_FRONT_AND_BACK});
  scene.front_face = coin(random) ? GL_CCW : GL_CW;
  scene.polygon_offset = coin(random);
  scene.offset_factor = static_cast<float>(between(random, -2, 2));
  scene.offset_units = pick(random, kOffsetUnits);
  scene.sample_coverage = coin(random);
  scene.alpha_to_coverage = coin(random);
  scene.coverage_value = unit(random);
  scene.coverage_invert = coin(random);
  scene.texture = &pick(random, kTextureFormats);
  scene.texture_width = 1 << between(random, 0, 3);
  scene.texture_height = 1 << between(random, 0, 3);
  // The texture's format and size must be settled before this: they fix the number of texels and
  // the values that each channel can hold.
  scene.texels.resize(size_t{4} * scene.texture_width * scene.texture_height);
  for (size_t index = 0; index < scene.texels.size(); ++index) scene.texels[index] = texel_value(random, scene, index);
  scene.wrap_s = pick(random, kWraps);
  scene.wrap_t = pick(random, kWraps);
  scene.min_filter = pick(random, kFilters);
  scene.mag_filter = pick(random, kFilters);
  // A step of 2 texels for each pixel minifies and a step of 0 magnifies, so both filter settings
  // come into use.
  scene.texel_step = {between(random, 0, 2), between(random, 0, 2)};
  // With pixels 0 to 15 and steps up to 2, the indices run from -9 to 39. Sides are at most 8
  // texels long, so the wrap modes are met on both ends.
  scene.texel_offset = {between(random, -9, 9), between(random, -9, 9)};
  for (Triangle& triangle : scene.triangles) triangle = random_triangle(random);
  return scene;
}

// --- The reference ---

// The nearest value that `bits` of unsigned normalised fixed point hold.
double rounded(double value, int bits) {
  // For 4 bits the top is 15: 0.3 becomes 4.5, rounds to 5 and comes back as 0.333.
  const double top = (1 << bits) - 1;
  return std::round(std::clamp(value, 0.0, 1.0) * top) / top;
}

double srgb_encoded(double linear) {
  // The curve is straight near black and a power above. The limit here times 12.92 is the 0.04045
  // at which srgb_decoded changes over, so the two functions undo each other on both pieces.
  return linear <= 0.0031308 ? linear * 12.92 : 1.055 * std::pow(linear, 1 / 2.4) - 0.055;
}
double srgb_decoded(double encoded) {
  return encoded <= 0.04045 ? encoded / 12.92 : std::pow((encoded + 0.055) / 1.055, 2.4);
}

// What a format keeps of a colour, as it is read back: the missing colour channels read 0, a missing alpha 1. A
// float keeps what it is given, within the comparison's precision.
Floats stored(const Format& format, const Floats& color) {
  // An sRGB colour channel is rounded after encoding, because its levels are evenly spaced there,
  // and it stays encoded, as it will be read back. Its alpha is linear and takes the plain
  // fixed-point branch.
  Floats kept;
  for (int channel = 0; channel < 4; ++channel) {
    int bits = format.bits[channel];
    double value = color[channel];
    if (!bits)
      value = channel == 3 ? 1 : 0;
    else if (format.encoding == Encoding::Srgb && channel < 3)
      value = rounded(srgb_encoded(std::clamp(value, 0.0, 1.0)), bits);
    else if (format.encoding != Encoding::Float)
      value = rounded(value, bits);
    kept[channel] = static_cast<float>(value);
  }
  return kept;
}

// What the shader sees of a colour that a format holds.
Floats linear(const Format& format, Floats color) {
  if (format.encoding == Encoding::Srgb) {
    for (int channel = 0; channel < 3; ++channel) color[channel] = static_cast<float>(srgb_decoded(color[channel]));
  }
  return color;
}

// Takes any texel index, also a negative one, and applies the wrap mode first. The filters play no
// part: the shader samples at texel centres, where linear filtering gives all the weight to that
// one texel.
Floats texel_color(const Scene& scene, int s, int t) {
  auto wrap = [](GLenum mode, int index, int size) {
    if (mode == GL_CLAMP_TO_EDGE) return std::clamp(index, 0, size - 1);
    // Mirroring repeats over twice the size, with the second half reversed. For size 4, index 5
    // stays at place 5 of 8 and becomes 8 - 1 - 5 = 2, and index -1 goes to place 7 and becomes 0.
    int period = mode == GL_REPEAT ? size : 2 * size;
    // The remainder of a negative number is negative or zero in C++, so the period is added before
    // the second remainder: -1 in a period of 4 gives 3.
    int place = ((index % period) + period) % period;
    return place < size ? place : period - 1 - place;
  };
  s = wrap(scene.wrap_s, s, scene.texture_width);
  t = wrap(scene.wrap_t, t, scene.texture_height);
  const float* texel = &scene.texels[4 * (size_t{1} * t * scene.texture_width + s)];
  Floats held;
  // The texel list has a random number even for channels that the format lacks, so those are
  // replaced with what sampling returns for them.
  for (int channel = 0; channel < 4; ++channel)
    held[channel] = scene.texture->bits[channel] ? texel[channel] : channel == 3 ? 1.0f : 0.0f;
  return linear(*scene.texture, held);
}

// The incoming value stands on the left, as GL defines it: GL_LESS passes when the fragment's
// value is the smaller. For stencil the incoming value is the masked reference.
bool compare(GLenum function, uint32_t fragment, uint32_t stored_value) {
  switch (function) {
    case GL_NEVER: return false;
    case GL_LESS: return fragment < stored_value;
    case GL_EQUAL: return fragment == stored_value;
    case GL_LEQUAL: return fragment <= stored_value;
    case GL_GREATER: return fragment > stored_value;
    case GL_NOTEQUAL: return fragment != stored_value;
    case GL_GEQUAL: return fragment >= stored_value;
    default: return true;
  }
}

// Gives the full 8-bit result and leaves the write mask to the caller. At 255 the plain increment
// stays and the wrapping one gives 0.
uint32_t stencil_op(GLenum op, uint32_t value, uint32_t reference) {
  switch (op) {
    case GL_ZERO: return 0;
    case GL_REPLACE: return reference;
    case GL_INCR: return std::min(value + 1, 255u);
    case GL_DECR: return value ? value - 1 : 0;
    case GL_INVERT: return ~value & 0xFF;
    case GL_INCR_WRAP: return (value + 1) & 0xFF;
    // For 0 the unsigned subtraction wraps around, and its low byte is 255.
    case GL_DECR_WRAP: return (value - 1) & 0xFF;
    default: return value;
  }
}

double factor(GLenum name, int channel, const Floats& source, const Floats& destination, const Floats& constant) {
  switch (name) {
    case GL_ZERO: return 0;
    case GL_ONE: return 1;
    case GL_SRC_COLOR: return source[channel];
    case GL_ONE_MINUS_SRC_COLOR: return 1 - source[channel];
    case GL_DST_COLOR: return destination[channel];
    case GL_ONE_MINUS_DST_COLOR: return 1 - destination[channel];
    case GL_SRC_ALPHA: return source[3];
    case GL_ONE_MINUS_SRC_ALPHA: return 1 - source[3];
    case GL_DST_ALPHA: return destination[3];
    case GL_ONE_MINUS_DST_ALPHA: return 1 - destination[3];
    case GL_CONSTANT_COLOR: return constant[channel];
    case GL_ONE_MINUS_CONSTANT_COLOR: return 1 - constant[channel];
    case GL_CONSTANT_ALPHA: return constant[3];
    case GL_ONE_MINUS_CONSTANT_ALPHA: return 1 - constant[3];
    // Only the saturation gets here. With a source alpha of 0.75 and a destination alpha of 0.5
    // the colour factor is 0.5; a target without alpha reads 1 there, which makes it 0.
    default: return channel == 3 ? 1 : std::min<double>(source[3], 1 - destination[3]);
  }
}

// How far a format's rounding may take a channel's value.
float rounding(const Format& format, int channel, float value) {
  // A missing channel reads back as a constant 0 or 1, so it has no error.
  if (!format.bits[channel]) return 0;
  // Relative to the value, plus a fixed part that keeps the allowance from vanishing near zero: 3
  // gives 4 / 1024.
  if (format.encoding == Encoding::Float) return (1 + std::abs(value)) / kHalfFloatSteps;
  // A whole step between levels rather than half of one, since rounding down is allowed too: 1 /
  // 31 for 5 bits.
  return 1.0f / ((1 << format.bits[channel]) - 1);
}

bool reads_the_constant(GLenum factor) {
  return factor == GL_CONSTANT_COLOR || factor == GL_ONE_MINUS_CONSTANT_COLOR || factor == GL_CONSTANT_ALPHA ||
         factor == GL_ONE_MINUS_CONSTANT_ALPHA;
}

bool reads_the_destination(GLenum factor) {
  // The saturation belongs here because it contains the destination's alpha.
  return factor == GL_DST_COLOR || factor == GL_ONE_MINUS_DST_COLOR || factor == GL_DST_ALPHA ||
         factor == GL_ONE_MINUS_DST_ALPHA || factor == GL_SRC_ALPHA_SATURATE;
}

// Expects linear colours, already clamped where the target is fixed point, and returns the raw
// result: with a subtraction it may be negative, and the caller clamps it.
Floats blend(const Scene& scene, const Floats& source, const Floats& destination) {
  Floats result;
  for (int channel = 0; channel < 4; ++channel) {
    bool alpha = channel == 3;
    GLenum equation = alpha ? scene.alpha_equation : scene.rgb_equation;
    double s = source[channel] *
               factor(alpha ? scene.source_alpha : scene.source_rgb, channel, source, destination, scene.blend_color);
    double d = destination[channel] * factor(alpha ? scene.destination_alpha : scene.destination_rgb, channel, source,
                                             destination, scene.blend_color);
    // The minimum and maximum ignore the factors and compare the plain colours, so s and d go
    // unused for them.
    double value = equation == GL_FUNC_ADD                ? s + d
                   : equation == GL_FUNC_SUBTRACT         ? s - d
                   : equation == GL_FUNC_REVERSE_SUBTRACT ? d - s
                   : equation == GL_MIN                   ? std::min(source[channel], destination[channel])
                                                          : std::max(source[channel], destination[channel]);
    result[channel] = static_cast<float>(value);
  }
  return result;
}

// A fixed-point target clamps the colour before blending, and the result after it.
Floats clamped(const Format& target, Floats color) {
  if (target.encoding != Encoding::Float) {
    for (float& channel : color) channel = std::clamp(channel, 0.0f, 1.0f);
  }
  return color;
}

// What one pixel holds. A depth is a level of kClearDepths or kTriangleDepths and the offset's units, compared in that
// order; an unsure pixel is one whose result the reference cannot know, and is not compared.
struct Pixel {
  // In the form the target holds, which for sRGB means encoded colour channels.
  Floats color;
  std::pair<float, int> depth;
  uint32_t stencil;
  // Once set it stays set for the rest of the scene.
  bool unsure = false;
  // How far each channel may be from the reference's value: every write may round either way, and a blend carries the
  // destination's error on, doubled where a factor reads the destination.
  Floats slack = {};
};

using Image = std::array<Pixel, kTarget * kTarget>;

struct WindowTriangle {
  std::array<std::array<double, 2>, 3> corners;
  double area;  // Twice the signed area; positive when counter-clockwise.
};

// Maps -1 to 1 onto the viewport. With a left edge of 2 and a width of 16, a corner at 0.5 lands
// on 1.5 * 16 / 2 + 2 = 14.
WindowTriangle to_window(const Scene& scene, const Triangle& triangle) {
  WindowTriangle window;
  const auto& [x, y, width, height] = scene.viewport;
  for (int corner = 0; corner < 3; ++corner) {
    window.corners[corner] = {(triangle.corners[corner][0] + 1) * width / 2 + x,
                              (triangle.corners[corner][1] + 1) * height / 2 + y};
  }
  const auto& [a, b, c] = window.corners;
  window.area = (b[0] - a[0]) * (c[1] - a[1]) - (c[0] - a[0]) * (b[1] - a[1]);
  return window;
}

// Inside, outside or too near an edge to say.
std::optional<bool> covers(const WindowTriangle& triangle, double x, double y) {
  bool inside = true;
  for (int edge = 0; edge < 3; ++edge) {
    const auto& from = triangle.corners[edge];
    const auto& to = triangle.corners[(edge + 1) % 3];
    double length = std::hypot(to[0] - from[0], to[1] - from[1]);
    // The cross product over the edge's length is the distance in pixels from the line through the
    // edge, positive on its left. The inside of a counter-clockwise triangle is on the left of
    // each edge; the other winding needs the sign turned.
    double distance = ((to[0] - from[0]) * (y - from[1]) - (to[1] - from[1]) * (x - from[0])) / length;
    if (triangle.area < 0) distance = -distance;
    // The line is taken as endless, so a pixel near an edge's extension also counts as undecided.
    // That gives up a few pixels but never claims a wrong answer.
    if (std::abs(distance) < kEdgeMargin) return std::nullopt;
    inside &= distance > 0;
  }
  return inside;
}

bool in_scissor(const Scene& scene, int x, int y) {
  const auto& [left, bottom, width, height] = scene.scissor_box;
  // The right and top limits are excluded, so a box without width or height lets nothing through.
  return !scene.scissor || (x >= left && x < left + width && y >= bottom && y < bottom + height);
}

// Runs one covered fragment through the stencil test, the depth test, blending and the colour
// mask, in GL's order. A failed test returns early and may change the stencil, but leaves depth
// and colour as they were.
void shade(const Scene& scene, const Triangle& triangle, bool front, int x, int y, Pixel& pixel) {
  const StencilFace& face = front ? scene.front : scene.back;
  const uint32_t reference = std::clamp(face.reference, 0, 255);
  auto update_stencil = [&](GLenum op) {
    uint32_t value = stencil_op(op, pixel.stencil, reference);
    // With a write mask of 0x0F, a stored 0x35 and a new value of 0xA2 leave 0x32.
    pixel.stencil = (pixel.stencil & ~face.write_mask) | (value & face.write_mask);
  };
  if (scene.stencil_test && !compare(face.function, reference & face.mask, pixel.stencil & face.mask))
    return update_stencil(face.fail);
  // The level is compared first, so the offset's units count only between equal levels.
  const std::pair<float, int> depth = {kTriangleDepths[triangle.depth_level],
                                       scene.polygon_offset ? scene.offset_units : 0};
  // GL writes no depth while the depth test is off, whatever the depth mask says, so the write
  // sits inside this branch.
  if (scene.depth_test) {
    // The pair is turned into a rank that compare can take: 0 for nearer than the stored depth, 1
    // for equal and 2 for farther, held against 1.
    bool passes = compare(scene.depth_function, depth < pixel.depth ? 0 : depth == pixel.depth ? 1 : 2, 1);
    if (!passes) return scene.stencil_test ? update_stencil(face.depth_fail) : void();
    if (scene.depth_mask) pixel.depth = depth;
  }
  // Also reached with the depth test off, which counts as passing.
  if (scene.stencil_test) update_stencil(face.pass);

  Floats source = triangle.color;
  if (triangle.textured) {
    source = texel_color(scene, x * scene.texel_step[0] + scene.texel_offset[0],
                         y * scene.texel_step[1] + scene.texel_offset[1]);
  }
  source = clamped(*scene.target, source);
  // Blending on an sRGB target works on decoded values; stored encodes the result again.
  const Floats destination = linear(*scene.target, pixel.color);
  const Floats written =
      stored(*scene.target, scene.blend ? clamped(*scene.target, blend(scene, source, destination)) : source);
  Floats slack = {};
  const bool is_float = scene.target->encoding == Encoding::Float;
  for (int channel = 0; channel < 4; ++channel) {
    if (!scene.blend) continue;
    bool alpha = channel == 3;
    bool reads_destination = reads_the_destination(alpha ? scene.source_alpha : scene.source_rgb) ||
                             reads_the_destination(alpha ? scene.destination_alpha : scene.destination_rgb);
    // Alpha's error is included because a factor may read the destination's alpha while another
    // channel is being blended.
    const float carried = std::max(pixel.slack[channel], pixel.slack[3]);
    if (!is_float) {
      // The constant may be rounded either way, to the precision of the target's widest channel.
      bool reads_constant = reads_the_constant(alpha ? scene.source_alpha : scene.source_rgb) ||
                            reads_the_constant(alpha ? scene.destination_alpha : scene.destination_rgb);
      const float constant_error =
          reads_constant ? 2.0f / ((1 << *std::ranges::max_element(scene.target->bits)) - 1) : 0;
      const float unit = rounding(*scene.target, channel, 0);
      // On an 8-bit target just cleared, the carried error is 0, so a blend that reads the
      // destination gets 1 / 255 here and 2 / 255 with the final rounding below. A second such
      // blend gets 2 * 2 + 1 = 5, then 6 / 255.
      slack[channel] = (reads_destination ? 2 * carried + unit : pixel.slack[channel]) + constant_error;
      continue;
    }
    // Unclamped, a factor is at most 1 + the largest input, and the products are rounded to half floats.
    const float largest = std::max({std::abs(source[channel]), std::abs(source[3]), std::abs(destination[channel]),
                                    std::abs(destination[3]), 1.0f});
    // If the largest input is 2 and nothing is carried, the bound is 2 * 2 * 3 / 1024, about
    // 0.012.
    slack[channel] =
        carried * (reads_destination ? 1 + 3 * largest : 1 + largest) + 2 * largest * (1 + largest) / kHalfFloatSteps;
  }
  // A second loop, since the first one reads the pixel's old slack, alpha's included, for each
  // channel.
  for (int channel = 0; channel < 4; ++channel) {
    // Tested ahead of the colour mask, so an overflow in a masked channel rules out the pixel too.
    if (is_float && std::abs(written[channel]) > kLargestHalfFloat) pixel.unsure = true;
    // A masked channel keeps its old colour and also the error that came with it.
    if (!scene.color_mask[channel]) continue;
    pixel.color[channel] = written[channel];
    pixel.slack[channel] = slack[channel] + rounding(*scene.target, channel, written[channel]);
  }
}

Image reference_image(const Scene& scene) {
  Image image;
  const Floats cleared = stored(*scene.target, scene.clear_color);
  image.fill({cleared, {kClearDepths[scene.clear_depth_level], 0}, static_cast<uint32_t>(scene.clear_stencil)});
  for (const Triangle& triangle : scene.triangles) {
    const WindowTriangle window = to_window(scene, triangle);
    // Two equal corners would give an edge of length zero, by which covers divides; such a
    // triangle has no area and ends here.
    if (window.area == 0) continue;
    // A positive area means counter-clockwise, so a clockwise triangle is in front when GL_CW is
    // set: both comparisons are then false, and equal.
    bool front = (window.area > 0) == (scene.front_face == GL_CCW);
    bool culled = scene.cull && (scene.cull_face == GL_FRONT_AND_BACK || (scene.cull_face == GL_FRONT) == front);
    if (culled) continue;
    for (int y = 0; y < kTarget; ++y) {
      for (int x = 0; x < kTarget; ++x) {
        // Comes before the edge test: a pixel outside the scissor cannot change, so an edge
        // passing near it leaves it known.
        if (!in_scissor(scene, x, y)) continue;
        Pixel& pixel = image[y * kTarget + x];
        std::optional<bool> inside = covers(window, x + 0.5, y + 0.5);
        // The fragment is not shaded in this case. Later triangles may depend on the depth,
        // stencil or colour it might have left, which is why the doubt lasts.
        if (!inside)
          pixel.unsure = true;
        else if (*inside)
          shade(scene, triangle, front, x, y, pixel);
      }
    }
  }
  return image;
}

// --- The GL side ---

const char* kVertexSource = R"(
  layout(location = 0) in vec2 corner;
  uniform float depth;
  void main() { gl_Position = vec4(corner, depth * 2.0 - 1.0, 1.0); })";
// The cast drops the half from gl_FragCoord, leaving the pixel's index, and the 0.5 added at the
// end aims at a texel's centre. Pixel 3 with step 2 and offset -9 samples at -2.5, which is texel
// -3, the index that shade computes.
const char* kFragmentSource = R"(
  uniform vec4 paint;
  uniform bool textured;
  uniform sampler2D texels;
  uniform ivec2 texel_step, texel_offset;
  out vec4 color;
  void main() {
    vec2 place = vec2(ivec2(gl_FragCoord.xy) * texel_step + texel_offset) + 0.5;
    color = textured ? texture(texels, place / vec2(textureSize(texels, 0))) : paint;
  })";

// Sets each piece of state that a scene names, on or off, so nothing carries over from the scene
// before. It has to follow the clear, which obeys the masks and the scissor.
void set_state(const Scene& scene) {
  auto enable = [](GLenum capability, bool on) { on ? glEnable(capability) : glDisable(capability); };
  enable(GL_BLEND, scene.blend);
  glBlendEquationSeparate(scene.rgb_equation, scene.alpha_equation);
  glBlendFuncSeparate(scene.source_rgb, scene.destination_rgb, scene.source_alpha, scene.destination_alpha);
  glBlendColor(scene.blend_color[0], scene.blend_color[1], scene.blend_color[2], scene.blend_color[3]);
  glColorMask(scene.color_mask[0], scene.color_mask[1], scene.color_mask[2], scene.color_mask[3]);
  enable(GL_DEPTH_TEST, scene.depth_test);
  glDepthMask(scene.depth_mask);
  glDepthFunc(scene.depth_function);
  enable(GL_STENCIL_TEST, scene.stencil_test);
  for (auto [side, face] : {std::pair{GL_FRONT, &scene.front}, std::pair{GL_BACK, &scene.back}}) {
    glStencilFuncSeparate(side, face->function, face->reference, face->mask);
    glStencilOpSeparate(side, face->fail, face->depth_fail, face->pass);
    glStencilMaskSeparate(side, face->write_mask);
  }
  enable(GL_SCISSOR_TEST, scene.scissor);
  glScissor(scene.scissor_box[0], scene.scissor_box[1], scene.scissor_box[2], scene.scissor_box[3]);
  glViewport(scene.viewport[0], scene.viewport[1], scene.viewport[2], scene.viewport[3]);
  enable(GL_CULL_FACE, scene.cull);
  glCullFace(scene.cull_face);
  glFrontFace(scene.front_face);
  enable(GL_POLYGON_OFFSET_FILL, scene.polygon_offset);
  glPolygonOffset(scene.offset_factor, static_cast<float>(scene.offset_units));
  // A single-sampled target ignores both.
  enable(GL_SAMPLE_COVERAGE, scene.sample_coverage);
  enable(GL_SAMPLE_ALPHA_TO_COVERAGE, scene.alpha_to_coverage);
  glSampleCoverage(scene.coverage_value, scene.coverage_invert);
}

// Works on the texture bound to GL_TEXTURE_2D, whose storage must not have been set yet, as
// glTexStorage2D fixes it for good.
void upload_texture(const Scene& scene) {
  const Format& format = *scene.texture;
  glTexStorage2D(GL_TEXTURE_2D, 1, format.internal, scene.texture_width, scene.texture_height);
  // Each format takes floats or bytes of its own channels; sRGB's bytes are the encoded ones.
  const int channels = std::ranges::count_if(format.bits, [](int bits) { return bits != 0; });
  std::vector<float> floats;
  std::vector<uint8_t> bytes;
  for (size_t index = 0; index < scene.texels.size(); ++index) {
    if (static_cast<int>(index % 4) >= channels) continue;
    const float value = scene.texels[index];
    if (format.encoding == Encoding::Float)
      floats.push_back(value);
    else
      bytes.push_back(format.encoding == Encoding::Srgb ? static_cast<uint8_t>(std::lround(value * 255))
                                                        : texel_byte(value, format.bits[index % 4]));
  }
  // Rows are packed without padding. A row of one RGB texel takes 3 bytes, and with the default
  // alignment of 4 GL would look for the next row one byte too far on.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  const bool is_float = format.encoding == Encoding::Float;
  glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, scene.texture_width, scene.texture_height, format.format,
                  is_float ? GL_FLOAT : GL_UNSIGNED_BYTE,
                  is_float ? static_cast<const void*>(floats.data()) : bytes.data());
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, scene.wrap_s);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, scene.wrap_t);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, scene.min_filter);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, scene.mag_filter);
}

// The pixels, read as floats from a float target and as bytes from the others.
std::vector<Floats> read_back(const Format& target) {
  std::vector<Floats> colors(kTarget * kTarget);
  if (target.encoding == Encoding::Float) {
    glReadPixels(0, 0, kTarget, kTarget, GL_RGBA, GL_FLOAT, colors.data());
    return colors;
  }
  std::vector<uint32_t> pixels = read_pixels(kTarget, kTarget);
  // Red is in the lowest byte and alpha in the highest.
  for (size_t place = 0; place < pixels.size(); ++place) {
    for (int channel = 0; channel < 4; ++channel)
      colors[place][channel] = ((pixels[place] >> (8 * channel)) & 0xFF) / 255.0f;
  }
  return colors;
}

// Needs the program in use and the vertex buffer bound, both of which the test arranges once. The
// objects made here are deleted at the end, so scenes do not pile them up.
std::vector<Floats> draw(const Scene& scene, GLuint program) {
  GLuint framebuffer = bind_new_framebuffer();
  GLuint color = make_texture(scene.target->internal, kTarget);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, color, 0);
  // Eight stencil bits, to which the limits of 0 and 255 in the reference correspond.
  GLuint depth_stencil = attach_renderbuffer(GL_DEPTH_STENCIL_ATTACHMENT, GL_DEPTH24_STENCIL8, kTarget);
  GLuint texture = bind_new_texture(GL_TEXTURE_2D);
  upload_texture(scene);

  glClearColor(scene.clear_color[0], scene.clear_color[1], scene.clear_color[2], scene.clear_color[3]);
  glClearDepthf(kClearDepths[scene.clear_depth_level]);
  glClearStencil(scene.clear_stencil);
  // The last scene's masks and scissor would hold back the clear.
  glDisable(GL_SCISSOR_TEST);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  glDepthMask(GL_TRUE);
  glStencilMask(0xFF);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
  set_state(scene);
  glUniform2i(glGetUniformLocation(program, "texel_step"), scene.texel_step[0], scene.texel_step[1]);
  glUniform2i(glGetUniformLocation(program, "texel_offset"), scene.texel_offset[0], scene.texel_offset[1]);
  for (const Triangle& triangle : scene.triangles) {
    std::array<float, 6> corners;
    for (int corner = 0; corner < 3; ++corner) {
      corners[2 * corner] = static_cast<float>(triangle.corners[corner][0]);
      corners[2 * corner + 1] = static_cast<float>(triangle.corners[corner][1]);
    }
    // All triangles share one small buffer. GL executes commands in order, so a draw already
    // issued still uses the corners it was given. They go over as floats while the reference keeps
    // doubles, a difference far below kEdgeMargin.
    glBufferSubData(GL_ARRAY_BUFFER, 0, sizeof corners, corners.data());
    glUniform4fv(glGetUniformLocation(program, "paint"), 1, triangle.color.data());
    glUniform1i(glGetUniformLocation(program, "textured"), triangle.textured);
    // The vertex shader turns 0.25 into -0.5, and the default depth range turns that back into
    // 0.25.
    glUniform1f(glGetUniformLocation(program, "depth"), kTriangleDepths[triangle.depth_level]);
    glDrawArrays(GL_TRIANGLES, 0, 3);
  }
  std::vector<Floats> pixels = read_back(*scene.target);
  glDeleteTextures(1, &texture);
  glDeleteRenderbuffers(1, &depth_stencil);
  glDeleteTextures(1, &color);
  glDeleteFramebuffers(1, &framebuffer);
  return pixels;
}

std::string describe(const Scene& scene) {
  std::ostringstream text;
  // Enumerants are written in hexadecimal, as GL headers list them; the texture's size is switched
  // back to decimal.
  text << std::hex << "target 0x" << scene.target->internal << " blend " << scene.blend << " equations 0x"
       << scene.rgb_equation << " 0x" << scene.alpha_equation << " factors 0x" << scene.source_rgb << " 0x"
       << scene.destination_rgb << " 0x" << scene.source_alpha << " 0x" << scene.destination_alpha << " mask "
       << scene.color_mask[0] << scene.color_mask[1] << scene.color_mask[2] << scene.color_mask[3] << " depth "
       << scene.depth_test << " 0x" << scene.depth_function << " stencil " << scene.stencil_test << " cull "
       << scene.cull << " 0x" << scene.cull_face << " offset " << scene.polygon_offset << " texture 0x"
       << scene.texture->internal << std::dec << " " << scene.texture_width << "x" << scene.texture_height;
  return text.str();
}

// Within `slack` of the reference, and at least the target's rounding. A fixed-point channel of other than 8 bits is
// read as bytes, which may be a byte's unit further: conversions may round down as well as to the nearest.
bool close(const Format& target, int channel, float want, float got, float slack) {
  float allowed = std::max(slack, rounding(target, channel, want));
  constexpr int kReadBits = 8;
  if (target.encoding != Encoding::Float && target.bits[channel] && target.bits[channel] != kReadBits)
    allowed += 1.0f / ((1 << kReadBits) - 1);
  // The extra hundredth absorbs float error when a difference falls right on the limit. A NaN read
  // back fails the comparison and so counts as wrong.
  if (std::abs(want - got) <= allowed * 1.01f) return true;
  // Blending works on linear values, whose error the encoding magnifies near black.
  return target.encoding == Encoding::Srgb && channel < 3 &&
         std::abs(srgb_decoded(want) - srgb_decoded(got)) <= allowed * 1.01f;
}

class RandomStateTest : public GlTest {};

TEST_F(RandomStateTest, EveryPixelMatchesTheReference) {
  uint32_t first = 0, count = kDefaultScenes;
  // "123 1" runs scene 123 alone. A first seed without a count keeps the default count.
  if (const char* seeds = std::getenv("QUOR_TEST_SEEDS")) std::istringstream(seeds) >> first >> count;
  // Dithering is on by default and may shift a stored value according to its pixel, which the
  // reference does not model.
  glDisable(GL_DITHER);
  const GLuint program = use_program({{GL_VERTEX_SHADER, kVertexSource}, {GL_FRAGMENT_SHADER, kFragmentSource}});
  make_buffer(GL_ARRAY_BUFFER, std::array<float, 6>{}, GL_DYNAMIC_DRAW);
  glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, nullptr);
  glEnableVertexAttribArray(0);
  int failed_scenes = 0;
  for (uint32_t seed = first; seed < first + count && failed_scenes < kMostReportedScenes; ++seed) {
    const Scene scene = random_scene(seed);
    const Image expected = reference_image(scene);
    const std::vector<Floats> pixels = draw(scene, program);
    // Ends the whole test, unlike a wrong pixel, after which further scenes still run.
    ASSERT_EQ(glGetError(), GLenum{GL_NO_ERROR}) << "seed " << seed;
    int wrong = 0;
    std::ostringstream first_wrong;
    for (int place = 0; place < kTarget * kTarget; ++place) {
      if (expected[place].unsure) continue;
      const Floats& want = expected[place].color;
      const Floats& got = pixels[place];
      for (int channel = 0; channel < 4; ++channel) {
        if (close(*scene.target, channel, want[channel], got[channel], expected[place].slack[channel])) continue;
        // Only the first mismatch is described, and the break below counts a pixel once however
        // many of its channels are off.
        if (!wrong++) {
          first_wrong << "pixel (" << place % kTarget << ", " << place / kTarget << ") channel " << channel << ": "
                      << got[channel] << " for " << want[channel];
        }
        break;
      }
    }
    failed_scenes += wrong != 0;
    EXPECT_EQ(wrong, 0) << "seed " << seed << ": " << describe(scene) << "\n" << first_wrong.str();
  }
}

}  // namespace
}  // namespace quor::test
