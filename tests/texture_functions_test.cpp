// Every form of texture lookup on every kind of sampler. Each aims at one texel of level 1, which holds its own place.

#include <regex>

#include "tests/gl_objects.h"
#include "tests/render_target.h"

namespace quor::test {
namespace {

// The side of level 0, so levels 1 and 2 have sides 4 and 2. The shader text in expect_lookup
// divides by a literal 4.0, the side of level 1, and must change along with this.
constexpr GLsizei kSide = 8;

struct Kind {
  GLenum target;
  // Appended to "sampler" to spell the GLSL type, with a prefix such as "highp u" before it and
  // "Shadow" after it for comparisons.
  std::string name;
  // Slices of level 0 for 3D, layers for arrays, and faces for cubes, where a cube-map array
  // counts six for each cube. Storage calls for the 2D and cube-map targets don't take it, but the
  // upload loop still runs this many times.
  GLsizei depth;
  // It has to agree with `coordinates`. For the cube-map array, cube 1 and face +Z give 1 * 6 + 4
  // = 10.
  int z;  // The slice, layer or face that is aimed at.
  // Shader code that makes these from a place `p` in the texture: the coordinates, a gradient and an offset.
  std::string coordinates, gradient, offset;
  // Arguments of a projective form are multiplied by two, which the division by the last component
  // undoes; the 7 in the vec4 form for 2D is a component that the projection ignores. A kind with
  // an empty offset must not list an Offset form, since O would then expand to nothing.
  std::vector<std::string> lookups, comparisons;
};

// In the lookups, P is at the texel and moves by two texels of level 0 for each pixel, and B by one. With an offset O
// they start beside the texel. G is a gradient of two texels, I the texel's index, and R its depth.
const Kind kKinds[] = {
    {GL_TEXTURE_2D,
     "2D",
     1,
     0,
     "p.xy",
     "p.xy",
     "ivec2(1, -1)",
     {"texture(s, P)", "texture(s, B, one)", "textureOffset(s, B, O, one)", "textureProj(s, vec3(P, 1) * two)",
      "textureProj(s, vec4(B, 7, 1) * two, one)", "textureProjOffset(s, vec3(P, 1) * two, O)", "textureLod(s, P, one)",
      "textureLodOffset(s, P, one, O)", "textureProjLodOffset(s, vec3(P, 1) * two, one, O)",
      "textureGrad(s, P, G, 0.0 * G)", "textureGradOffset(s, P, 0.0 * G, G, O)",
      "textureProjGradOffset(s, vec3(P, 1) * two, G, G, O)", "texelFetch(s, I.xy, int(one))",
      "texelFetchOffset(s, I.xy, int(one), O)"},
     {"texture(s, vec3(P, R))", "textureOffset(s, vec3(B, R), O, one)", "textureProj(s, vec4(P, R, 1) * two)",
      "textureLodOffset(s, vec3(P, R), one, O)", "textureProjGradOffset(s, vec4(P, R, 1) * two, G, G, O)"}},
    {GL_TEXTURE_3D,
     "3D",
     kSide,
     3,
     "p",
     "p",
     "ivec3(1, -1, 2)",
     {"texture(s, P)", "textureOffset(s, B, O, one)", "textureProjOffset(s, vec4(P, 1) * two, O)",
      "textureLodOffset(s, P, one, O)", "textureGrad(s, P, G.zyx, 0.0 * G)",
      "textureProjGradOffset(s, vec4(P, 1) * two, G, G, O)", "texelFetchOffset(s, I, int(one), O)"}},
    {GL_TEXTURE_2D_ARRAY,
     "2DArray",
     5,
     3,
     "vec3(p.xy, 3.0 * one)",
     "p.xy",
     "ivec2(1, -1)",
     {"texture(s, P)", "textureOffset(s, B, O, one)", "textureLodOffset(s, P, one, O)",
      "textureGradOffset(s, P, G, G, O)", "texelFetchOffset(s, I, int(one), O)"},
     {"texture(s, vec4(P, R))", "textureGrad(s, vec4(P, R), G, G)", "textureGradOffset(s, vec4(P, R), G, G, O)"}},
    {GL_TEXTURE_CUBE_MAP,
     "Cube",
     6,
     4,
     "vec3(2.0 * p.x - 1.0, 1.0 - 2.0 * p.y, one)",
     "2.0 * p",
     "",
     {"texture(s, P)", "texture(s, B, one)", "textureLod(s, P, one)", "textureGrad(s, P * two, G * two, 0.0 * G)"},
     {"texture(s, vec4(P, R))", "texture(s, vec4(B, R), one)", "textureGrad(s, vec4(P, R), G, G)"}},
    {GL_TEXTURE_CUBE_MAP_ARRAY,
     "CubeArray",
     12,
     10,
     "vec4(2.0 * p.x - 1.0, 1.0 - 2.0 * p.y, one, one)",
     "2.0 * p",
     "",
     {"texture(s, P)", "texture(s, B, one)", "textureLod(s, P, one)", "textureGrad(s, P, G, G)"},
     {"texture(s, P, R)"}},
};

// One byte for each channel, with x in red on a little-endian machine. The texel aimed at in the
// 2D texture, (2, 1, 0) of level 1, is 0x01000102. Every byte stays far below 128, so the same
// bits also serve as signed GL_BYTE data.
uint32_t texel_at(int x, int y, int z, int level) { return x | y << 8 | z << 16 | level << 24; }
// Each texel of a level gets its own multiple of 1/2048, which a float holds exactly, so GL_EQUAL
// can be used on it. The largest z here is 11, which keeps the first term at 767/2048 or less,
// below the half that separates levels. For (2, 1, 0) of level 1 it is 10/2048 + 0.5.
float depth_at(int x, int y, int z, int level) { return (x + kSide * (y + kSide * z)) / 2048.0f + level / 2.0f; }

// Fills all three levels through `at`, whose return type decides Texel, and leaves the texture
// bound for the caller to sample or to set more parameters on. Texel must match `format` and
// `type`. Both types in use are four bytes wide, so rows meet the default unpack alignment even at
// side 2.
template <typename Texel>
void make_places(const Kind& kind, GLenum internal, GLenum format, GLenum type, Texel (*at)(int, int, int, int)) {
  // A cube map is allocated with the 2D call, which makes all six faces at once, and is then
  // filled one face at a time.
  const bool is_flat = kind.target == GL_TEXTURE_2D || kind.target == GL_TEXTURE_CUBE_MAP;
  GLuint texture;
  glGenTextures(1, &texture);
  glBindTexture(kind.target, texture);
  is_flat ? glTexStorage2D(kind.target, 3, internal, kSide, kSide)
          : glTexStorage3D(kind.target, 3, internal, kSide, kSide, kind.depth);
  // Nearest filtering in both directions returns one texel unblended, so a result can be compared
  // bit for bit and a wrong level shows in the alpha byte.
  glTexParameteri(kind.target, GL_TEXTURE_MIN_FILTER, GL_NEAREST_MIPMAP_NEAREST);
  glTexParameteri(kind.target, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  for (int level = 0; level < 3; ++level) {
    const int side = kSide >> level;
    // Only a 3D texture loses slices from level to level, 8, 4 and 2 here; layers and faces keep
    // their number. Slice 3 is therefore the last one of level 1.
    for (int z = 0; z < (kind.target == GL_TEXTURE_3D ? side : kind.depth); ++z) {
      std::vector<Texel> texels;
      for (int i = 0; i < side * side; ++i) texels.push_back(at(i % side, i / side, z, level));
      // The face targets are consecutive, in the order +X, -X, +Y, -Y, +Z, -Z, so z = 4 is +Z, the
      // face that the cube coordinates point at with their positive third component.
      const GLenum face = kind.target == GL_TEXTURE_CUBE_MAP ? GL_TEXTURE_CUBE_MAP_POSITIVE_X + z : kind.target;
      is_flat ? glTexSubImage2D(face, level, 0, 0, side, side, format, type, texels.data())
              : glTexSubImage3D(kind.target, level, 0, 0, z, side, side, 1, format, type, texels.data());
    }
  }
}

class TextureFunctionsTest : public GlTest {
 protected:
  // The texel aimed at within level 1. The two differ, so swapped axes find another texel, and
  // taking off the offset (1, -1) gives (1, 2), which is still inside the 4 by 4 level.
  static constexpr int kX = 2, kY = 1;

  // The colour `lookup / scale` in a fragment shader, and in a vertex shader too unless the level is implicit.
  static void expect_lookup(const Kind& kind, const std::string& sampler, const std::string& lookup, float scale,
                            uint32_t expected) {
    const std::string offset = lookup.find("Offset") == std::string::npos ? "ivec3(0)"
                               : kind.target == GL_TEXTURE_3D             ? kind.offset
                                                                          : "ivec3(" + kind.offset + ", 0)";
    // Pixel (0, 0) hits the texel's centre, in 2D (2.5 / 4, 1.5 / 4). A step of 0.25 is two texels
    // of level 0, hence level 1; a step of 0.125 gives level 0, which a bias of one raises to 1. R
    // is written as a whole number over 2048 because std::to_string keeps six decimals:
    // 0.5048828125 would become 0.504883 and fail GL_EQUAL, while 1034 / 2048.0 is exact.
    const std::string common =
        "uniform " + sampler +
        " s; uniform highp float one, two;\n"
        "#define COORDINATES(p) " +
        kind.coordinates + "\n#define GRADIENT(p) " + kind.gradient + "\n#define O " + kind.offset +
        "\n"
        "#define I (ivec3(" +
        std::to_string(kX) + ", " + std::to_string(kY) + ", " + std::to_string(kind.z) + ") * int(one) - " + offset +
        ")\n"
        "#define AT(step) COORDINATES(((vec3(I) + 0.5) / 4.0 + vec3(pixel * step, 0)))\n#define P AT(0.25)\n#define B "
        "AT(0.125)\n"
        "#define G (GRADIENT(vec3(0.25 * one, 0, 0)))\n#define R (one * " +
        std::to_string(depth_at(kX, kY, kind.z, 1) * 2048) +
        " / 2048.0)\n"
        "vec4 look_up(vec2 pixel) { return vec4(" +
        lookup + ") / " + std::to_string(scale) + "; }\n";
    std::vector<std::vector<Shader>> programs = {
        {kCoveringVertexShader,
         {GL_FRAGMENT_SHADER, common + "out vec4 color; void main() { color = look_up(gl_FragCoord.xy - 0.5); }"}}};
    // Only names with Lod, Grad or Fetch carry their own level. The others would read the base
    // level in a vertex shader and miss the texel of level 1.
    if (std::regex_search(lookup, std::regex("Lod|Grad|Fetch"))) {
      // Vertices 0, 1 and 2 land on (-1, -1), (3, -1) and (-1, 3), one triangle over the whole
      // view. The result is the same at each vertex and is passed flat, so interpolation can't
      // alter it.
      programs.push_back({{GL_VERTEX_SHADER,
                           common + "flat out vec4 found; void main() { found = look_up(vec2(0));"
                                    "gl_Position = vec4(vec2(gl_VertexID & 1, gl_VertexID >> 1) * 4.0 - 1.0, 0, 1); }"},
                          {GL_FRAGMENT_SHADER, "flat in vec4 found; out vec4 color; void main() { color = found; }"}});
    }
    for (const std::vector<Shader>& shaders : programs) {
      const GLuint program = use_program(shaders);
      glUniform1f(glGetUniformLocation(program, "one"), 1);
      // A lookup that doesn't use `two` has no such active uniform. The location is then -1, which
      // glUniform1f ignores.
      glUniform1f(glGetUniformLocation(program, "two"), 2);
      // Only the first pixel is compared, as it alone has pixel = (0, 0); the others exist to give
      // the derivatives. The message tells the stages apart by address, which works because the
      // loop takes references and the fragment version is the first element.
      EXPECT_EQ(render(cover)[0], expected)
          << sampler << ": " << lookup << (&shaders == &programs[0] ? "" : " in a vertex shader");
    }
  }
};

TEST_F(TextureFunctionsTest, LookupsFindTheirTexel) {
  const struct {
    std::string prefix;
    GLenum internal, format, type;
    // Integer texels are divided by 255 so that a normalized colour target stores them as the same
    // byte; normalized formats already arrive as fractions and need 1.
    float scale;
  } kFormats[] = {{"highp ", GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, 1},
                  {"lowp ", GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, 1},
                  {"mediump i", GL_RGBA8I, GL_RGBA_INTEGER, GL_BYTE, 255},
                  {"highp u", GL_RGBA8UI, GL_RGBA_INTEGER, GL_UNSIGNED_BYTE, 255}};
  for (const Kind& kind : kKinds) {
    for (const auto& format : kFormats) {
      make_places(kind, format.internal, format.format, format.type, texel_at);
      for (const std::string& lookup : kind.lookups) {
        expect_lookup(kind, format.prefix + "sampler" + kind.name, lookup, format.scale, texel_at(kX, kY, kind.z, 1));
      }
    }
  }
}

TEST_F(TextureFunctionsTest, ComparisonsMeetTheirTexel) {
  for (const Kind& kind : kKinds) {
    if (kind.comparisons.empty()) continue;
    make_places(kind, GL_DEPTH_COMPONENT32F, GL_DEPTH_COMPONENT, GL_FLOAT, depth_at);
    // These apply to the texture that make_places left bound, so they must follow it. A match
    // gives 1 in every channel, hence white, and nearest filtering leaves no value between 0 and
    // 1.
    glTexParameteri(kind.target, GL_TEXTURE_COMPARE_MODE, GL_COMPARE_REF_TO_TEXTURE);
    glTexParameteri(kind.target, GL_TEXTURE_COMPARE_FUNC, GL_EQUAL);
    for (const std::string& lookup : kind.comparisons) {
      for (std::string precision : {"highp", "lowp"})
        expect_lookup(kind, precision + " sampler" + kind.name + "Shadow", lookup, 1, kWhite);
    }
  }
}

// At the centre of a texel of level 1, four texels of level 0 meet.
TEST_F(TextureFunctionsTest, GathersTakeOneChannelOfFourTexels) {
  // A gather reads the base level and returns its texels in the order lower left, lower right,
  // upper right, upper left with the larger row first. The point (0.625, 0.375) is (5, 3) in
  // texels of level 0, between columns 4 and 5 and rows 2 and 3. Columns come out as 4, 5, 5, 4
  // and rows as 3, 3, 2, 2, with red in the lowest byte.
  constexpr uint32_t kColumns = 0x04050504, kRows = 0x02020303;
  for (const Kind& kind : kKinds) {
    if (kind.target == GL_TEXTURE_3D) continue;
    for (std::string precision : {"highp", "lowp"}) {
      const std::string sampler = precision + " usampler" + kind.name;
      make_places(kind, GL_RGBA8UI, GL_RGBA_INTEGER, GL_UNSIGNED_BYTE, texel_at);
      expect_lookup(kind, sampler, "textureGather(s, P)", 255, kColumns);
      expect_lookup(kind, sampler, "textureGather(s, P, 1)", 255, kRows);
      // All four texels lie in one layer or face, so its number fills every byte.
      expect_lookup(kind, sampler, "textureGather(s, P, 2)", 255, kind.z * 0x01010101u);
      if (kind.offset.empty()) continue;
      expect_lookup(kind, sampler, "textureGatherOffset(s, P, 2 * O * int(one), 1)", 255, kRows);
      // Each offset picks a single texel, the one with the smaller column and row of its four.
      // From column 2 the offsets 1 to 4 reach columns 3, 4, 5 and 6.
      expect_lookup(kind, sampler, "textureGatherOffsets(s, P, ivec2[](O, 2 * O, 3 * O, 4 * O))", 255, 0x06050403);
    }
  }
}

// Sizes of a level: the layers of an array are not halved, and a cube-map array counts its cubes.
TEST_F(TextureFunctionsTest, SizesOfLevelsOnEverySampler) {
  const struct {
    GLenum target;
    std::string sampler;
    GLsizei width, height, depth;
    std::string size_at_level_1;
  } kCases[] = {
      {GL_TEXTURE_2D, "sampler2D", 16, 4, 1, "ivec2(8, 2)"},
      {GL_TEXTURE_2D, "sampler2DShadow", 16, 4, 1, "ivec2(8, 2)"},
      {GL_TEXTURE_3D, "isampler3D", 16, 4, 8, "ivec3(8, 2, 4)"},
      {GL_TEXTURE_2D_ARRAY, "usampler2DArray", 16, 4, 5, "ivec3(8, 2, 5)"},
      {GL_TEXTURE_2D_ARRAY, "sampler2DArrayShadow", 16, 4, 5, "ivec3(8, 2, 5)"},
      {GL_TEXTURE_CUBE_MAP, "samplerCube", 8, 8, 1, "ivec2(4)"},
      {GL_TEXTURE_CUBE_MAP, "samplerCubeShadow", 8, 8, 1, "ivec2(4)"},
      {GL_TEXTURE_CUBE_MAP_ARRAY, "samplerCubeArray", 8, 8, 18, "ivec3(4, 4, 3)"},
      {GL_TEXTURE_CUBE_MAP_ARRAY, "samplerCubeArrayShadow", 8, 8, 18, "ivec3(4, 4, 3)"},
  };
  for (const auto& test : kCases) {
    const bool is_shadow = test.sampler.ends_with("Shadow");
    // The format has to suit the sampler's type: depth for shadow samplers, signed or unsigned
    // integers for the i and u prefixes. No texels are uploaded, since only sizes are asked for.
    const GLenum internal = is_shadow                ? GL_DEPTH_COMPONENT32F
                            : test.sampler[0] == 'i' ? GL_RGBA8I
                            : test.sampler[0] == 'u' ? GL_RGBA8UI
                                                     : GL_RGBA8;
    bind_new_texture(test.target);
    // Cube maps are listed with depth 1 and so take the 2D call. For the cube-map array the depth
    // counts faces: 18 of them make the 3 cubes expected from the shader.
    test.depth == 1 ? glTexStorage2D(test.target, 3, internal, test.width, test.height)
                    : glTexStorage3D(test.target, 3, internal, test.width, test.height, test.depth);
    for (const std::string stage : {"vertex", "fragment"}) {
      // Comparing whole vectors gives a single bool, so vec4 of it is white if every component
      // agrees and black otherwise.
      const std::string check = "textureSize(s, int(one)) == " + test.size_at_level_1;
      const std::string common = "uniform highp " + test.sampler + " s; uniform int one;\n";
      const GLuint program =
          stage == "vertex"
              ? use_program(
                    {{GL_VERTEX_SHADER,
                      common + "flat out vec4 found; void main() { found = vec4(" + check +
                          "); gl_Position = vec4(vec2(gl_VertexID & 1, gl_VertexID >> 1) * 4.0 - 1.0, 0, 1); }"},
                     {GL_FRAGMENT_SHADER, "flat in vec4 found; out vec4 color; void main() { color = found; }"}})
              : use_fragment_shader(common + "out vec4 color; void main() { color = vec4(" + check + "); }");
      // Here `one` is declared as an int, so it needs glUniform1i, unlike the float of the same
      // name in expect_lookup.
      glUniform1i(glGetUniformLocation(program, "one"), 1);
      EXPECT_EQ(render(cover)[0], kWhite) << test.sampler << " in a " << stage << " shader";
    }
  }
}

// Each level of a texture of six levels holds one colour. With GL_NEAREST_MIPMAP_NEAREST the colour of a lookup tells
// the level of detail it had, which a reference computes from the gradients: for a cube map, from the rates of change
// of the coordinates on the face, (ds * m - s * dm) / m^2 with m the major axis.
class LevelOfDetailTest : public TextureFunctionsTest {
 protected:
  static constexpr GLsizei kFace = 32;
  // The full chain for a side of 32: 32, 16, 8, 4, 2 and 1.
  static constexpr int kLevels = 6;
  using Vector = std::array<float, 3>;

  // Red runs from 10 to 210 in steps of 40, so it fits a byte and tells the levels apart. Alpha is
  // full, so no level's colour equals a cleared pixel of 0.
  static uint32_t level_color(int level) { return 0xFF000000u | uint32_t(40 * level + 10); }
  // Rounds to the nearest level with halves going down, as GL does: 1.5 gives 1 and 1.6 gives 2.
  // Levels of detail outside the chain end at its first or last level.
  static int nearest_level(float lod) { return std::clamp(int(std::ceil(lod - 0.5f)), 0, kLevels - 1); }

  // For at = (0.5, 0, 1) and dx = (0, 0, -0.5), z is the major axis and the rate along s is (0 * 1
  // - 0.5 * -0.5) / 1 * 32 / 2 = 4 texels, which is level 2. The signs and order of s and t don't
  // follow the face's own axes, which is harmless because only squared lengths are used.
  static float cube_lod(const Vector& at, const Vector& dx, const Vector& dy) {
    const int major = std::abs(at[0]) > std::abs(at[1]) && std::abs(at[0]) > std::abs(at[2]) ? 0
                      : std::abs(at[1]) > std::abs(at[2])                                    ? 1
                                                                                             : 2;
    const int s = major == 0 ? 1 : 0, t = major == 2 ? 1 : 2;
    auto squared_rate = [&](const Vector& d) {
      auto rate = [&](int axis) {
        // A face spans -1 to 1 in these coordinates, so one unit is half of kFace in texels.
        return (d[axis] * at[major] - at[axis] * d[major]) / (at[major] * at[major]) * kFace / 2;
      };
      return rate(s) * rate(s) + rate(t) * rate(t);
    };
    // Halving the logarithm of the squared length saves the square root. The longer of the two
    // gradients decides.
    return std::log2(std::max(squared_rate(dx), squared_rate(dy))) / 2;
  }

  static void make_levels(GLenum target) {
    bind_new_texture(target);
    glTexStorage2D(target, kLevels, GL_RGBA8, kFace, kFace);
    glTexParameteri(target, GL_TEXTURE_MIN_FILTER, GL_NEAREST_MIPMAP_NEAREST);
    glTexParameteri(target, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    const bool is_cube = target == GL_TEXTURE_CUBE_MAP;
    for (int level = 0; level < kLevels; ++level) {
      const std::vector<uint32_t> texels((kFace >> level) * (kFace >> level), level_color(level));
      for (int face = 0; face < (is_cube ? 6 : 1); ++face) {
        // Every face of a level gets the same colour, so the result depends on the level alone and
        // not on the face that was hit.
        glTexSubImage2D(is_cube ? GL_TEXTURE_CUBE_MAP_POSITIVE_X + face : target, level, 0, 0, kFace >> level,
                        kFace >> level, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
      }
    }
  }

  static std::string vec3(const Vector& v) {
    return "vec3(" + std::to_string(v[0]) + ", " + std::to_string(v[1]) + ", " + std::to_string(v[2]) + ")";
  }
};

TEST_F(LevelOfDetailTest, GivenGradientsChooseTheLevel) {
  const struct {
    Vector at, dx, dy;
  } kCubeCases[] = {
      {{0.25f, 0, 1}, {0.125f, 0, 0}, {}},    // Across the face only.
      {{0.5f, 0, 1}, {0, 0, -0.5f}, {}},      // Along the major axis, toward the centre.
      {{0.5f, 0, 1}, {0, 0, -1}, {}},         // So far that the coordinate plus it lies in the face's plane.
      {{0.5f, 0, 1}, {0, 0, 0.5f}, {}},       // Away from the centre.
      {{0.5f, 0, -1}, {0, 0, 0.5f}, {}},      // The same on the negative face.
      {{1, 0.5f, -0.25f}, {}, {0.5f, 0, 0}},  // On +X, along y.
      {{0.3f, -1, 0.6f}, {0.1f, 0.2f, 0}, {0, 0, 0.05f}},
  };
  make_levels(GL_TEXTURE_CUBE_MAP);
  for (const auto& test : kCubeCases) {
    const std::string lookup = "textureGrad(s, " + vec3(test.at) + ", " + vec3(test.dx) + ", " + vec3(test.dy) + ")";
    use_fragment_shader("uniform highp samplerCube s; out vec4 color; void main() { color = " + lookup + "; }");
    EXPECT_EQ(render(cover)[0], level_color(nearest_level(cube_lod(test.at, test.dx, test.dy)))) << lookup;
  }

  // The length of a gradient, not its longest component.
  make_levels(GL_TEXTURE_2D);
  use_fragment_shader(
      "uniform highp sampler2D s; out vec4 color;"
      "void main() { color = textureGrad(s, vec2(0.5), vec2(2.4) / 32.0, vec2(0, 0.5) / 32.0); }");
  // The diagonal gradient is 2.4 * sqrt(2) = 3.39 texels long, a level of detail of 1.76 and so
  // level 2. Its longest component alone would give log2(2.4) = 1.26 and level 1.
  EXPECT_EQ(render(cover)[0], level_color(nearest_level(std::log2(2.4f * std::sqrt(2.0f)))));
}

// A vertex shader has no derivatives: an implicit level of detail is the base level, and an explicit one is clamped
// to the levels there are.
TEST_F(LevelOfDetailTest, VertexShadersTakeTheBaseOrTheGivenLevel) {
  make_levels(GL_TEXTURE_2D);
  // Replaces the nearest filter that make_levels sets, so it must come after it. Blending between
  // levels shows even a fractional error: 2.5 in place of 3 would give a red of 110, not 130.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
  const struct {
    std::string lookup;
    int level;
  } kCases[] = {{"texture(s, vec2(0.5))", 0},
                {"textureLod(s, vec2(0.5), 300.0)", kLevels - 1},
                {"textureLod(s, vec2(0.5), -300.0)", 0},
                {"textureGrad(s, vec2(0.5), vec2(8.0 / 32.0, 0), vec2(0))", 3}};
  for (const auto& test : kCases) {
    use_program(
        {{GL_VERTEX_SHADER, "uniform highp sampler2D s; flat out vec4 found; void main() { found = " + test.lookup +
                                "; gl_Position = vec4(vec2(gl_VertexID & 1, gl_VertexID >> 1) * 4.0 - 1.0, "
                                "0, 1); }"},
         {GL_FRAGMENT_SHADER, "flat in vec4 found; out vec4 color; void main() { color = found; }"}});
    EXPECT_EQ(render(cover)[0], level_color(test.level)) << test.lookup;
  }
}

// A quad that the triangle's slanted edges cut still has the coordinates of its uncovered pixels, so that the level of
// detail is the same as inside: four texels a pixel, level 2.
TEST_F(LevelOfDetailTest, ImplicitLevelsHoldAtTheEdgesOfATriangle) {
  make_levels(GL_TEXTURE_2D);
  // The place spans -2 to 2 over the view, four repeats of the texture or 128 texels, and relies
  // on the default GL_REPEAT wrapping.
  use_program({{GL_VERTEX_SHADER,
                "out vec2 place; void main() {"
                "  vec2 p = vec2[](vec2(-0.9, -0.95), vec2(0.93, -0.7), vec2(-0.6, 0.91))[gl_VertexID];"
                "  place = p * 2.0; gl_Position = vec4(p, 0, 1); }"},
               {GL_FRAGMENT_SHADER,
                "uniform sampler2D s; in vec2 place; out vec4 color; void main() { color = texture(s, place); }"}});
  glClearColor(0, 0, 0, 0);
  std::vector<uint32_t> colors = render([] { glDrawArrays(GL_TRIANGLES, 0, 3); });
  // Uncovered pixels keep the clear colour 0 and are dropped, which leaves those the triangle
  // drew, its edges included.
  std::erase(colors, 0u);
  // Each holds for an empty list too, so this makes sure that the triangle was drawn. It covers
  // about 0.42 of the view.
  EXPECT_GT(colors.size(), 300u);
  EXPECT_THAT(colors, testing::Each(level_color(2)));
}

}  // namespace
}  // namespace quor::test
