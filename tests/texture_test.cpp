// Textures: what is uploaded, copied or generated is what a shader samples.

#include <functional>
#include <map>
#include <random>

#include "tests/gl_objects.h"
#include "tests/pixel_formats.h"

namespace quor::test {
namespace {

using testing::Each;
using testing::ElementsAre;
using testing::ElementsAreArray;

// Puts known texels into OpenGL ES textures by uploads, copies, mipmap generation, buffers and
// compute shaders, then draws with a shader that samples them and compares the pixels read back.
// UploadTest runs per texture target and keeps a model of the texture: upload() writes both the
// texture and the model, and holds_what_was_sent() draws through sample_all() and compares the
// two. TextureTest mostly draws over the small default framebuffer and looks at one pixel or a
// few. Statements build on GL state left by earlier ones, such as the bound texture, program,
// framebuffer and unpack values, so their order matters. The last tests check error codes instead
// of pixels. Colours of eight bits are words with red in the lowest byte and alpha in the highest.
constexpr uint32_t kOpaqueBlack = 0xFF000000;

// ---- Uploads

struct Unpacking {
  // A row_length or image_height of 0 means the box's own width or height, as in GL. For targets
  // uploaded by 2D calls, image_height only spaces the faces within the source bytes, and
  // skip_images moves nothing.
  GLint alignment, row_length, skip_pixels, skip_rows, image_height, skip_images;
  // True sends the bytes by way of a pixel unpack buffer, false straight from the test's own
  // memory.
  bool from_buffer;
};
// The lengths that are not zero leave room for the skip and a full side of 18: a row of 23 holds 3
// + 18 pixels, a row of 21 holds 1 + 18, and an image of 20 rows holds 1 + 18. A new entry should
// keep to that, as the same entries serve whole uploads and boxes of 9x5.
const Unpacking kUnpackings[] = {
    {1, 0, 0, 0, 0, 0, false}, {8, 23, 3, 2, 0, 0, false}, {4, 0, 0, 0, 21, 1, true}, {2, 21, 1, 1, 20, 2, false}};

// A region in texels. For cube maps z and depth count faces, and for cube map arrays they count
// the faces of all the cubes in a row, six to a cube.
struct Box {
  int x, y, z, width, height, depth;
};

// `lookup` reads the texel `at`, which of a cube lies in `direction`.
struct Target {
  GLenum name;
  // The number of slices that are sent and sampled: 1 for a plain image, 6 faces for a cube, and
  // 12 for an array of two cubes.
  int depth;
  const char* sampler;
  // A cube has no texelFetch, so its texels are reached by a direction through their centres. In a
  // cube array, at.z / 6 is an integer division that picks the cube: slice 7 is face 1 of cube 1.
  const char* lookup;

  // Tells which upload calls fit the target: one 3D call for the whole box, arrays included, or
  // one 2D call for each face. The unpack parameters for images count only in the 3D calls.
  bool is_3d() const { return name != GL_TEXTURE_2D && name != GL_TEXTURE_CUBE_MAP; }
};
const Target kTargets[] = {
    {GL_TEXTURE_2D, 1, "sampler2D", "texelFetch(image, at.xy, 0)"},
    {GL_TEXTURE_3D, 3, "sampler3D", "texelFetch(image, at, 0)"},
    {GL_TEXTURE_2D_ARRAY, 3, "sampler2DArray", "texelFetch(image, at, 0)"},
    {GL_TEXTURE_CUBE_MAP, 6, "samplerCube", "texture(image, direction)"},
    {GL_TEXTURE_CUBE_MAP_ARRAY, 12, "samplerCubeArray", "texture(image, vec4(direction, at.z / 6))"}};

// The fixture's model outlives a single upload, so a later box changes only its own part of the
// expected texels and the rest must still hold what earlier calls sent.
class UploadTest : public GlTest, public testing::WithParamInterface<Target> {
 protected:
  // The shader in sample_all() repeats this as the literals 18 and 9.0, and the boxes of the first
  // test below are laid out to end exactly at 18, so a new side has to be carried into those
  // places too.
  static constexpr int kSide = 18;  // More than a tile.

  // Draws go to a 32-bit unsigned integer target, which keeps the bits of floats and integers
  // alike without rounding or clamping. The viewport stacks the slices upwards: an array of two
  // cubes takes 18 by 216 pixels.
  UploadTest() {
    bind_new_framebuffer();
    attach_renderbuffer(GL_COLOR_ATTACHMENT0, GL_RGBA32UI, kSide * GetParam().depth);
    glViewport(0, 0, kSide, kSide * GetParam().depth);
  }

  // Sends random pixels for the box, and notes what they mean.
  void upload(const ColorFormat& format, const Unpacking& unpack, Box box, bool defines) {
    const Target& target = GetParam();
    const size_t size = format.pixel_size();
    // Bytes from one row to the next, rounded up to the alignment. With 3-byte pixels, a row
    // length of 23 and an alignment of 8, this is (69 + 7) / 8 * 8 = 72.
    const size_t row = ((unpack.row_length ? unpack.row_length : box.width) * size + unpack.alignment - 1) /
                       unpack.alignment * unpack.alignment;
    const size_t slice = row * (unpack.image_height ? unpack.image_height : box.height);
    // Where the box's first pixel lies after the skips. With the 72-byte rows above, two skipped
    // rows and three skipped pixels give 2 * 72 + 3 * 3 = 153. Images are skipped only for the 3D
    // calls, because the 2D calls ignore that parameter.
    const size_t first =
        (target.is_3d() ? unpack.skip_images * slice : 0) + unpack.skip_rows * row + unpack.skip_pixels * size;
    // Ends with the last pixel of the last row, without that row's padding. GL asks for no more
    // than this, so an upload that reads whole padded rows would run past the end of the memory or
    // the buffer.
    std::vector<uint8_t> bytes(first + (box.depth - 1) * slice + (box.height - 1) * row + box.width * size);
    // std::ref lets the engine itself advance. Passed by value, a copy would be used up instead,
    // and the next upload would start again from the same state and could send the same bytes.
    std::ranges::generate(bytes, std::ref(random_));
    for (int i = 0; i < box.width * box.height * box.depth; ++i) {
      const int x = i % box.width, y = i / box.width % box.height, z = i / box.width / box.height;
      // The model is ordered by slice, then row, then column. For a box 9 wide at (3, 9, 1), pixel
      // 10 has x = 1 and y = 1, and lands at (1 * 18 + 10) * 18 + 4 = 508. The value is decoded
      // from the very bytes that are sent, so the test needs no second table of expected colours.
      wanted_[((box.z + z) * kSide + box.y + y) * kSide + box.x + x] =
          format.decode(&bytes[first + z * slice + y * row + x * size]);
    }

    // All six values are set on each call, so nothing is left over from the entry before. The
    // image values are set for 2D calls as well, which must take no notice of them.
    for (auto [pname, value] : {std::pair{GL_UNPACK_ALIGNMENT, unpack.alignment},
                                {GL_UNPACK_ROW_LENGTH, unpack.row_length},
                                {GL_UNPACK_SKIP_PIXELS, unpack.skip_pixels},
                                {GL_UNPACK_SKIP_ROWS, unpack.skip_rows},
                                {GL_UNPACK_IMAGE_HEIGHT, unpack.image_height},
                                {GL_UNPACK_SKIP_IMAGES, unpack.skip_images}}) {
      glPixelStorei(pname, value);
    }
    // While a buffer is bound to GL_PIXEL_UNPACK_BUFFER, the pointer given to an upload is an
    // offset into it, so the buffer has to stay bound until the last call below.
    const GLuint buffer = unpack.from_buffer ? make_buffer(GL_PIXEL_UNPACK_BUFFER, bytes) : 0;
    // The offset leaves out `first`, since GL applies the skips itself; adding them here as well
    // would count them twice. Callers pass 0, or the start of a face's slice.
    auto data = [&](size_t offset) { return buffer ? buffer_offset(offset) : &bytes[offset]; };
    // A call that defines the image takes kSide for the width and height, not the box's own, so a
    // box sent with `defines` must cover the full sides.
    if (target.is_3d() && defines)
      glTexImage3D(target.name, 0, format.internal_format, kSide, kSide, box.depth, 0, format.format, format.type,
                   data(0));
    else if (target.is_3d())
      glTexSubImage3D(target.name, 0, box.x, box.y, box.z, box.width, box.height, box.depth, format.format, format.type,
                      data(0));
    // Runs once for a plain image and once per face for a cube, moving one slice through the bytes
    // each time. It does not run at all for the 3D targets.
    for (int z = 0; !target.is_3d() && z < box.depth; ++z) {
      // The face names are consecutive values in the order +X, -X, +Y, -Y, +Z, -Z, so a slice
      // number is added to the first. A box with z = 2 and depth 4 fills +Y to -Z.
      const GLenum face = target.name == GL_TEXTURE_2D ? GL_TEXTURE_2D : GL_TEXTURE_CUBE_MAP_POSITIVE_X + box.z + z;
      if (defines)
        glTexImage2D(face, 0, format.internal_format, kSide, kSide, 0, format.format, format.type, data(z * slice));
      else
        glTexSubImage2D(face, 0, box.x, box.y, box.width, box.height, format.format, format.type, data(z * slice));
    }
    // Deleting the bound buffer also unbinds it. If it stayed bound, the next upload from memory
    // would have its pointer read as an offset. A name of 0 is ignored.
    glDeleteBuffers(1, &buffer);
  }

  // The bits of every texel as a shader sees it, with the slices one above the other.
  std::vector<std::array<uint32_t, 4>> sample_all(const ColorFormat& format) {
    // GLSL samples unsigned and signed integer formats through usampler and isampler types; the
    // other kinds, sRGB included, are read as floats with no prefix.
    const std::string prefix = format.kind == Kind::Uint ? "u" : format.kind == Kind::Sint ? "i" : "";
    // A reference into the map, so that the assignment below fills the entry. A first lookup
    // creates it as 0, which stands for a program not built yet; later formats of the same kind
    // reuse the program.
    GLuint& program = programs_[prefix];
    if (!program) {
      // The fragment's row gives slice and texel: row 40 is slice 2, texel row 4. For cubes p is
      // the texel's centre on a face from -1 to 1, so column 0 gives 0.5 / 9 - 1, about -0.944.
      // The table turns p into a direction on faces in GL's order. Floats leave as their bits, and
      // signed integers as two's complement, which holds_what_was_sent() undoes.
      program = use_program({kCoveringVertexShader,
                             {GL_FRAGMENT_SHADER, "uniform highp " + prefix + GetParam().sampler + R"( image;
        out uvec4 bits;
        void main() {
          ivec3 at = ivec3(gl_FragCoord.x, int(gl_FragCoord.y) % 18, int(gl_FragCoord.y) / 18);
          vec2 p = (vec2(at.xy) + 0.5) / 9.0 - 1.0;
          vec3 direction = vec3[](vec3(1, -p.y, -p.x), vec3(-1, -p.y, p.x), vec3(p.x, 1, p.y), vec3(p.x, -1, -p.y), vec3(p.x, -p.y, 1),
                                  vec3(-p.x, -p.y, -1))[at.z % 6];
          bits = )" + (prefix.empty() ? "floatBitsToUint(" : "uvec4(") +
                                                      GetParam().lookup + "); }"}});
    }
    // Needed even though a new program has just been made current, because a program from the map
    // may not be the one used last.
    glUseProgram(program);
    cover();
    std::vector<std::array<uint32_t, 4>> texels(wanted_.size());
    // An integer framebuffer can be read only with an integer format. Rows come from the bottom
    // up, so pixel i is the texel that wanted_[i] describes.
    glReadPixels(0, 0, kSide, kSide * GetParam().depth, GL_RGBA_INTEGER, GL_UNSIGNED_INT, texels.data());
    return texels;
  }

  // Samples the texture that is bound at the time of the call and stops at the first channel that
  // is off, naming its texel so that the place can be worked out.
  testing::AssertionResult holds_what_was_sent(const ColorFormat& format) {
    const auto texels = sample_all(format);
    // One index runs over channels: i = 10 is channel 2 of texel 2.
    for (size_t i = 0; i < 4 * texels.size(); ++i) {
      const uint32_t bits = texels[i / 4][i % 4];
      const double wanted = wanted_[i / 4][i % 4];
      const double got = format.kind == Kind::Uint   ? double(bits)
                         : format.kind == Kind::Sint ? double(int32_t(bits))
                                                     : std::bit_cast<float>(bits);
      // Integers must match exactly. Other formats get a small margin for conversion to float, and
      // sRGB a wider one because its decoding curve may be approximated.
      const double tolerance = format.is_integer() ? 0 : format.kind == Kind::Srgb ? 2e-3 : 1e-4;
      // Random bits can spell an infinity or a NaN in the float formats, and those texels are not
      // compared. The comparison is negated so that a NaN that is sampled where a number was
      // wanted fails: any comparison with NaN is false.
      if (std::isfinite(wanted) && !(std::abs(got - wanted) <= tolerance)) {
        return testing::AssertionFailure()
               << format << ": texel " << i / 4 << " channel " << i % 4 << " is " << got << ", not " << wanted;
      }
    }
    return testing::AssertionSuccess();
  }

  // One colour per texel, with room for all slices. upload() fills it, and sample_all() takes the
  // number of pixels to read from its size.
  std::vector<Color> wanted_ = std::vector<Color>(kSide * kSide * GetParam().depth);
  std::map<std::string, GLuint> programs_;
  // Seeded by default, so a run repeats the same bytes and the same choices and a failure can be
  // reproduced.
  std::minstd_rand random_;
};

TEST_P(UploadTest, EveryFormatKeepsItsPixelsUnderEveryUnpackState) {
  const int depth = GetParam().depth;
  // One texture serves all the formats, so from the second format on, the defining upload also
  // replaces images of another format.
  bind_new_texture(GetParam().name);
  for (const ColorFormat& format : kColorFormats) {
    // The whole image comes first, which gives each texel a known value before parts of it are
    // overwritten. Its unpack entry is drawn at random; the loop below then goes through all four.
    upload(format, kUnpackings[random_() % std::size(kUnpackings)], {0, 0, 0, kSide, kSide, depth}, true);
    int step = 0;
    for (const Unpacking& unpack : kUnpackings) {
      // The boxes climb from (0, 13) through (3, 9) and (6, 5) to (9, 1). Each fits within 18 and
      // shares one row with the next, so the later upload must win there. The slices run from a
      // third of the depth to the end: 4 to 11 of 12, or the only one of a plain image.
      upload(format, unpack, {3 * step, 13 - 4 * step, depth / 3, 9, 5, depth - depth / 3}, false);
      ++step;
    }
    // Stops the test here, because a refused upload has changed the model but not the texture, and
    // the comparison would only repeat that.
    ASSERT_EQ(glGetError(), GLenum{GL_NO_ERROR}) << format;
    EXPECT_TRUE(holds_what_was_sent(format));
  }
}

// The sampler type names the instance. It differs for each target and contains only letters and
// digits, as GoogleTest requires of such a name.
INSTANTIATE_TEST_SUITE_P(Targets, UploadTest, testing::ValuesIn(kTargets),
                         [](const auto& info) { return info.param.sampler; });

// Helpers for tests that need only the colour of a draw. Both work on whatever is bound, and
// neither makes or binds a texture.
class TextureTest : public GlTest {
 protected:
  // The colour in the middle of a draw with the current program.
  static uint32_t sampled() {
    // Draws anew for each call, so the result reflects the texture and the parameters as they are
    // now rather than what an earlier draw left.
    cover();
    return pixel(kSize / 2, kSize / 2);
  }
  static void use_2d() { use_sampling_program("sampler2D", "texture(image, place)"); }
};

TEST_F(TextureTest, DepthAndStencilUploadsAreSampledAndCompared) {
  struct Case {
    GLenum internal_format, format, type;
    // One word is enough except for the format of 64 bits, which has the stencil value in its
    // second word. In the 24_8 word, the depth fills the high 24 bits, 0x400000, and the stencil
    // the low eight, 0x5A. Shorts and bytes are read from the start of the word, which holds its
    // low bits on a little-endian machine.
    std::array<uint32_t, 2> pixel;  // A depth of 0.25, and a stencil value of 0x5A.
  };
  const Case cases[] = {{GL_DEPTH_COMPONENT16, GL_DEPTH_COMPONENT, GL_UNSIGNED_SHORT, {0x4000}},
                        {GL_DEPTH_COMPONENT16, GL_DEPTH_COMPONENT, GL_UNSIGNED_INT, {0x40000000}},
                        {GL_DEPTH_COMPONENT24, GL_DEPTH_COMPONENT, GL_UNSIGNED_INT, {0x40000000}},
                        {GL_DEPTH_COMPONENT32F, GL_DEPTH_COMPONENT, GL_FLOAT, {std::bit_cast<uint32_t>(0.25f)}},
                        {GL_DEPTH24_STENCIL8, GL_DEPTH_STENCIL, GL_UNSIGNED_INT_24_8, {0x4000005A}},
                        {GL_DEPTH32F_STENCIL8,
                         GL_DEPTH_STENCIL,
                         GL_FLOAT_32_UNSIGNED_INT_24_8_REV,
                         {std::bit_cast<uint32_t>(0.25f), 0x5A}},
                        {GL_STENCIL_INDEX8, GL_STENCIL_INDEX, GL_UNSIGNED_BYTE, {0x5A}}};
  const GLuint depth = use_sampling_program("sampler2D", "texture(image, place)");
  // Compares two references with the stored 0.25 under the default function, less or equal. 0.2
  // passes and gives 1, 0.3 fails and gives 0, so the colour is red with full alpha.
  const GLuint shadow = use_sampling_program(
      "sampler2DShadow", "vec4(texture(image, vec3(place, 0.2)), texture(image, vec3(place, 0.3)), 0, 1)");
  // Stencil values are sampled as unsigned integers. Divided by 255, 0x5A comes back as the byte
  // 0x5A, and the other channels, alpha included, stay 0.
  const GLuint stencil = use_sampling_program("usampler2D", "vec4(texture(image, place).r, 0, 0, 0) / 255.0");
  for (const Case& test : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << test.internal_format << ' ' << test.type);
    bind_new_texture(GL_TEXTURE_2D);
    glTexImage2D(GL_TEXTURE_2D, 0, test.internal_format, 1, 1, 0, test.format, test.type, test.pixel.data());
    if (test.format != GL_STENCIL_INDEX) {
      glUseProgram(depth);
      // A depth is sampled into red, with green and blue 0 and alpha 1. 0.25 * 255 = 63.75 rounds
      // to 0x40.
      EXPECT_EQ(sampled(), 0xFF000040);
      // Set only after the plain lookup, since a depth texture in comparison mode gives defined
      // results only through a shadow sampler. The next case starts with a new texture and so
      // without the mode.
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_COMPARE_MODE, GL_COMPARE_REF_TO_TEXTURE);
      glUseProgram(shadow);
      EXPECT_EQ(sampled(), kRed);
    }
    // A format of depth alone has no stencil to look at. The combined formats go on and are
    // sampled a second time, now for their other half.
    if (test.format == GL_DEPTH_COMPONENT) continue;
    glTexParameteri(GL_TEXTURE_2D, GL_DEPTH_STENCIL_TEXTURE_MODE, GL_STENCIL_INDEX);
    glUseProgram(stencil);
    EXPECT_EQ(sampled(), 0x5Au);
  }
}

// A 3x2 region at (1, 2), sent with padded rows that are longer than the region and skip a pixel and a row.
TEST_F(TextureTest, DepthAndStencilSubImagesFollowTheUnpackState) {
  struct Case {
    GLenum internal_format, format, type;
    size_t pixel_size;
  };
  const Case cases[] = {{GL_DEPTH_COMPONENT16, GL_DEPTH_COMPONENT, GL_UNSIGNED_SHORT, 2},
                        {GL_DEPTH_COMPONENT24, GL_DEPTH_COMPONENT, GL_UNSIGNED_INT, 4},
                        {GL_DEPTH_COMPONENT32F, GL_DEPTH_COMPONENT, GL_FLOAT, 4},
                        {GL_DEPTH24_STENCIL8, GL_DEPTH_STENCIL, GL_UNSIGNED_INT_24_8, 4},
                        {GL_DEPTH32F_STENCIL8, GL_DEPTH_STENCIL, GL_FLOAT_32_UNSIGNED_INT_24_8_REV, 8},
                        {GL_STENCIL_INDEX8, GL_STENCIL_INDEX, GL_UNSIGNED_BYTE, 1}};
  // The region ends exactly at the image's right and upper edge, 1 + 3 and 2 + 2, while column 0
  // and rows 0 and 1 must keep their zeros.
  constexpr int kSide = 4, kX = 1, kY = 2, kWidth = 3, kHeight = 2;
  constexpr int kRowLength = 5, kSkipPixels = 1, kSkipRows = 1, kAlignment = 8;
  constexpr int kDepthShift = 8;  // Of the depth in an UNSIGNED_INT_24_8 word.
  // texelFetch with the fragment's own position gives one pixel for each texel, with no filter in
  // between.
  const GLuint depth =
      use_sampling_program("sampler2D", "vec4(texelFetch(image, ivec2(gl_FragCoord.xy), 0).r, 0, 0, 1)");
  const GLuint stencil = use_sampling_program(
      "usampler2D", "vec4(float(texelFetch(image, ivec2(gl_FragCoord.xy), 0).r) / 255.0, 0, 0, 1)");
  glViewport(0, 0, kSide, kSide);
  for (bool from_buffer : {false, true}) {
    for (const Case& test : cases) {
      SCOPED_TRACE(testing::Message() << std::hex << test.internal_format << (from_buffer ? " from a buffer" : ""));
      bind_new_texture(GL_TEXTURE_2D);
      glTexStorage2D(GL_TEXTURE_2D, 1, test.internal_format, kSide, kSide);
      const std::vector<uint8_t> zeros(kSide * kSide * test.pixel_size);
      // Gives the texels outside the region a known value of 0 to compare with. Unpacking is back
      // at its defaults here, and four texels make rows that are multiples of 4 bytes in all these
      // formats, so the vector needs no padding.
      glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, kSide, kSide, test.format, test.type, zeros.data());

      // Each texel's depth and stencil, in units of 1/255 for the depth.
      std::array<int, kSide * kSide> depths{}, stencils{};
      // Five pixels rounded up to 8 bytes: 1-byte pixels take 8, 2-byte pixels 16, 4-byte pixels
      // 24 and 8-byte pixels 40.
      const size_t row = (kRowLength * test.pixel_size + kAlignment - 1) / kAlignment * kAlignment;
      std::vector<uint8_t> bytes(row * (kSkipRows + kHeight));
      // Copies the object's bytes, which needs no aligned address. The number of bytes follows
      // from the argument's type, hence the casts in the calls below.
      auto put = [](uint8_t* at, auto value) { std::memcpy(at, &value, sizeof value); };
      for (int i = 0; i < kWidth * kHeight; ++i) {
        // Depth codes run from 40 to 190 and stencil values from 7 to 62. All differ and none is
        // 0, so a texel that is shifted, repeated or left out shows up.
        const int x = i % kWidth, y = i / kWidth, depth_code = 40 + 30 * i, stencil_value = 7 + 11 * i;
        const double value = depth_code / 255.0;
        // For i = 4 in a 2-byte format, x and y are both 1, and the pixel starts at (1 + 1) * 16 +
        // (1 + 1) * 2 = 36.
        uint8_t* pixel = &bytes[(kSkipRows + y) * row + (kSkipPixels + x) * test.pixel_size];
        if (test.type == GL_UNSIGNED_SHORT) {
          put(pixel, static_cast<uint16_t>(std::lround(value * UINT16_MAX)));
        } else if (test.type == GL_UNSIGNED_INT) {
          // The products reach about 3.2e9, more than a long of 32 bits can hold, so llround is
          // used here where lround does for the smaller types.
          put(pixel, static_cast<uint32_t>(std::llround(value * UINT32_MAX)));
        } else if (test.type == GL_UNSIGNED_INT_24_8) {
          // The first texel has the code 40, or 0x28: its depth is 0x282828 of 0xFFFFFF, and with
          // a stencil value of 7 the word is 0x28282807.
          put(pixel, static_cast<uint32_t>(std::lround(value * 0xFFFFFF)) << kDepthShift | stencil_value);
        } else if (test.type == GL_UNSIGNED_BYTE) {
          *pixel = stencil_value;
        } else {
          // Serves both float formats. For the one of 8 bytes a second word follows, whose low
          // eight bits are the stencil value.
          put(pixel, static_cast<float>(value));
          if (test.pixel_size > sizeof(float)) put(pixel + sizeof(float), uint32_t(stencil_value));
        }
        depths[(kY + y) * kSide + kX + x] = depth_code;
        stencils[(kY + y) * kSide + kX + x] = stencil_value;
      }
      glPixelStorei(GL_UNPACK_ALIGNMENT, kAlignment);
      glPixelStorei(GL_UNPACK_ROW_LENGTH, kRowLength);
      glPixelStorei(GL_UNPACK_SKIP_PIXELS, kSkipPixels);
      glPixelStorei(GL_UNPACK_SKIP_ROWS, kSkipRows);
      // Made only now, because the zeros above come from memory and a bound unpack buffer would
      // turn their pointer into an offset.
      const GLuint buffer = from_buffer ? make_buffer(GL_PIXEL_UNPACK_BUFFER, bytes) : 0;
      glTexSubImage2D(GL_TEXTURE_2D, 0, kX, kY, kWidth, kHeight, test.format, test.type,
                      buffer ? buffer_offset(0) : bytes.data());
      glDeleteBuffers(1, &buffer);
      // Back to the defaults for the next round, whose upload of zeros expects tightly packed
      // rows. The alignment goes back to 4 on the line after.
      for (GLenum pname : {GL_UNPACK_ROW_LENGTH, GL_UNPACK_SKIP_PIXELS, GL_UNPACK_SKIP_ROWS}) glPixelStorei(pname, 0);
      glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
      ASSERT_EQ(glGetError(), GLenum{GL_NO_ERROR});

      auto red_of_each_texel = [] {
        cover();
        std::vector<int> reds;
        for (uint32_t color : read_pixels(kSide, kSide)) reds.push_back(color & 0xFF);
        return reds;
      };
      if (test.format != GL_STENCIL_INDEX) {
        glUseProgram(depth);
        const std::vector<int> reds = red_of_each_texel();
        // A depth goes through the format's precision and then into an 8-bit channel, so it may
        // end up one step off. Stencil values are integers and must match exactly.
        for (size_t i = 0; i < reds.size(); ++i) EXPECT_NEAR(reds[i], depths[i], 1) << "texel " << i;
      }
      if (test.format == GL_DEPTH_COMPONENT) continue;
      glTexParameteri(GL_TEXTURE_2D, GL_DEPTH_STENCIL_TEXTURE_MODE, GL_STENCIL_INDEX);
      glUseProgram(stencil);
      EXPECT_THAT(red_of_each_texel(), ElementsAreArray(stencils));
    }
  }
}

TEST_F(TextureTest, UploadsConvertToTheInternalFormat) {
  use_2d();
  const float floats[] = {1, 0, 1, 1};
  // The rows describe the same colour, full red and blue without green, in different source
  // layouts, so one expected value serves them all.
  const std::tuple<GLenum, GLenum, GLenum, const void*> cases[] = {
      {GL_RGB9_E5, GL_RGB, GL_FLOAT, floats},
      {GL_R11F_G11F_B10F, GL_RGB, GL_FLOAT, floats},
      {GL_RGBA16F, GL_RGBA, GL_FLOAT, floats},
      {GL_RGB565, GL_RGB, GL_UNSIGNED_BYTE, "\xFF\0\xFF"},
      {GL_RGB5_A1, GL_RGBA, GL_UNSIGNED_INT_2_10_10_10_REV, "\xFF\x03\xF0\xFF"}};
  for (auto [internal_format, format, type, data] : cases) {
    // Defines level 0 of the same texture again for each case. An image of 1x1 has no smaller
    // levels, so it is complete whatever the minification filter.
    glTexImage2D(GL_TEXTURE_2D, 0, internal_format, 1, 1, 0, format, type, data);
    EXPECT_EQ(sampled(), kRed | kBlue) << std::hex << internal_format;
  }
}

TEST_F(TextureTest, FloatUploadsRoundAndClampAsTheSmallerFloatsDefine) {
  constexpr float kInfinity = std::numeric_limits<float>::infinity();
  // The largest finite values: (1 + 63/64) * 2^15 with the six mantissa bits of an 11-bit float,
  // (1 + 31/32) * 2^15 with the five of a 10-bit one, and 511/512 * 2^16 for a shared exponent.
  constexpr float kLargestEleven = 65024, kLargestTen = 64512, kLargestShared = 65408;
  const float near_denormal = 6e-5f, tiny = 3.3e-8f;
  const uint16_t halves[] = {0x3800, 0x0001, 0x7c00};  // 0.5, the smallest denormal, infinity.
  const struct {
    GLenum internal_format, type;
    // Left empty in the rows of half floats, which are sent from `halves` instead.
    std::array<float, 3> sent;
    // 0.1 is 1.6 / 16, and six mantissa bits round 1.6 to 1 + 38/64, which gives 0.099609375. With
    // a shared exponent the largest channel sets the step: at 65408 it is 128, so a 1 beside it
    // becomes 0. Negative values become 0 in the unsigned formats. Alpha is 1 because none of
    // these formats stores it.
    std::array<float, 4> sampled;
  } kCases[] = {
      {GL_R11F_G11F_B10F, GL_FLOAT, {0.1f, 1e9f, -3}, {0.099609375f, kLargestEleven, 0, 1}},
      {GL_R11F_G11F_B10F, GL_FLOAT, {near_denormal, 65504, tiny}, {63 * 0x1p-20f, kLargestEleven, 0, 1}},
      {GL_R11F_G11F_B10F, GL_FLOAT, {2, 70000, 70000}, {2, kLargestEleven, kLargestTen, 1}},
      {GL_R11F_G11F_B10F, GL_HALF_FLOAT, {}, {0.5f, 0, kInfinity, 1}},
      {GL_RGB9_E5, GL_FLOAT, {2, 0.5f, 0.25f}, {2, 0.5f, 0.25f, 1}},
      {GL_RGB9_E5, GL_FLOAT, {1e9f, 1, -3}, {kLargestShared, 0, 0, 1}},
      {GL_RGB9_E5, GL_HALF_FLOAT, {}, {0, 0, kLargestShared, 1}},
      {GL_RGB16F, GL_FLOAT, {0.1f, near_denormal, tiny}, {0.0999755859375f, 1007 * 0x1p-24f, 0x1p-24f, 1}},
  };
  // A float target holds large values and tiny fractions as they were sampled; one of eight bits
  // would clamp them to 1 and round them.
  bind_new_framebuffer();
  attach_renderbuffer(GL_COLOR_ATTACHMENT0, GL_RGBA32F, kSize);
  use_2d();
  bind_new_texture(GL_TEXTURE_2D);
  for (const auto& test : kCases) {
    const void* pixel = test.type == GL_FLOAT ? static_cast<const void*>(test.sent.data()) : halves;
    glTexImage2D(GL_TEXTURE_2D, 0, test.internal_format, 1, 1, 0, GL_RGB, test.type, pixel);
    cover();
    std::array<float, 4> got;
    glReadPixels(0, 0, 1, 1, GL_RGBA, GL_FLOAT, got.data());
    EXPECT_EQ(got, test.sampled) << std::hex << test.internal_format << " from " << test.sent[0];
  }
}

TEST_F(TextureTest, EachDrawSeesThePixelsOfItsTime) {
  use_2d();
  // The colour of the first draw. Each later draw sees the upload made just before it, and the
  // white of the last round comes after the last draw, so it must not appear at all.
  bind_solid_texture(kRed, 1);
  int x = 0;
  for (uint32_t color : {kGreen, kBlue, kWhite}) {
    glViewport(x++, 0, 1, 1);
    cover();
    // Follows a draw whose result has not been read yet. An implementation that puts draws off
    // must still give that draw the old texel. Pixels are read only after the loop, so that no
    // earlier read forces the work.
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, &color);
  }
  EXPECT_THAT(read_pixels(3, 1), ElementsAre(kRed, kGreen, kBlue));
}

TEST_F(TextureTest, SamplesWhatWasRenderedIntoIt) {
  use_2d();
  const GLuint texture = bind_solid_texture(kRed);
  const GLuint framebuffer = bind_new_framebuffer();
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
  int x = 0;
  // Two rounds, so that the second draw has to see the second clear and not a copy of the texture
  // kept from the first.
  for (uint32_t color : {kGreen, kBlue}) {
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    clear_to(color);
    // Leaves the framebuffer that the texture is attached to before sampling it, as drawing into
    // the image that is being sampled has undefined results.
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glViewport(x++, 0, 1, 1);
    cover();
  }
  EXPECT_THAT(read_pixels(2, 1), ElementsAre(kGreen, kBlue));
}

TEST_F(TextureTest, IsBlackWhileIncomplete) {
  // Asks for level 1 explicitly, so the colour tells whether a level other than the base one was
  // used. With a filter that uses no mipmaps, the base level answers.
  use_sampling_program("sampler2D", "textureLod(image, place, 1.0)");
  EXPECT_EQ(sampled(), kOpaqueBlack);
  bind_solid_texture(kRed, 2);
  EXPECT_EQ(sampled(), kRed);
  // This filter requires the whole chain. The 2x2 image lacks its 1x1 level, so the texture turns
  // incomplete without any change to its images.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST_MIPMAP_NEAREST);
  EXPECT_EQ(sampled(), kOpaqueBlack);
  fill_level(1, 1, kGreen);
  EXPECT_EQ(sampled(), kGreen);
  // Level 1 now has a format other than level 0's, which breaks the chain again although the size
  // is right.
  glTexImage2D(GL_TEXTURE_2D, 1, GL_RGB565, 1, 1, 0, GL_RGB, GL_UNSIGNED_BYTE, &kBlue);
  EXPECT_EQ(sampled(), kOpaqueBlack);
  // Takes level 0 out of the chain. The 1x1 image is then a full chain of its own, and the
  // mismatch with level 0 no longer counts.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_BASE_LEVEL, 1);
  EXPECT_EQ(sampled(), kBlue);

  glTexImage2D(GL_TEXTURE_2D, 1, GL_R32F, 1, 1, 0, GL_RED, GL_FLOAT, std::array{1.0f}.data());
  EXPECT_EQ(sampled(), kRed);
  GLuint sampler;
  glGenSamplers(1, &sampler);
  glBindSampler(0, sampler);
  EXPECT_EQ(sampled(), kOpaqueBlack) << "a new sampler filters, which 32-bit floats do not allow";
  // Deleting a bound sampler object unbinds it, so the texture's own filters, which do not blend,
  // apply again.
  glDeleteSamplers(1, &sampler);
  EXPECT_EQ(sampled(), kRed);
}

// Each row leaves its texture incomplete, then mends it: the images of a cube agree, the levels of an array keep its
// layers and those of a volume halve its depth, and formats that cannot be filtered are not.
TEST_F(TextureTest, EveryTargetIsIncompleteUntilItsImagesAgree) {
  // For GL_RGB8 the same vector is read three bytes to a texel, so that face is not wholly red.
  // This does no harm: the lookup goes to the +X face, and only the odd face's format matters
  // before it is replaced.
  auto image_2d = [](GLenum target, GLsizei side, GLenum format = GL_RGBA8) {
    const std::vector<uint32_t> texels(side * side, kRed);
    glTexImage2D(target, 0, format, side, side, 0, format == GL_RGB8 ? GL_RGB : GL_RGBA, GL_UNSIGNED_BYTE,
                 texels.data());
  };
  auto image_3d = [](GLenum target, GLint level, GLsizei side, GLsizei depth) {
    const std::vector<uint32_t> texels(side * side * depth, kRed);
    glTexImage3D(target, level, GL_RGBA8, side, side, depth, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
  };
  auto mipmapped = [](GLenum target) { glTexParameteri(target, GL_TEXTURE_MIN_FILTER, GL_NEAREST_MIPMAP_NEAREST); };
  // Stops before the last face name, so -Z stays undefined and the cube is incomplete until
  // someone sends it.
  auto five_faces = [=] {
    for (GLenum face = GL_TEXTURE_CUBE_MAP_POSITIVE_X; face < GL_TEXTURE_CUBE_MAP_NEGATIVE_Z; ++face) image_2d(face, 2);
  };
  const struct {
    const char* what;
    GLenum target;
    const char *sampler, *lookup;
    // Both run on one new texture, in this order, and `mend` changes only what is wrong. A sample
    // is taken after each, which ties the change in colour to that single rule.
    std::function<void()> leave_incomplete, mend;
    uint32_t wanted;
  } kCases[] = {
      {"a cube of five faces", GL_TEXTURE_CUBE_MAP, "samplerCube", "texture(image, vec3(1, 0, 0))", five_faces,
       [=] { image_2d(GL_TEXTURE_CUBE_MAP_NEGATIVE_Z, 2); }, kRed},
      {"a cube with a smaller face", GL_TEXTURE_CUBE_MAP, "samplerCube", "texture(image, vec3(1, 0, 0))",
       [=] {
         five_faces();
         image_2d(GL_TEXTURE_CUBE_MAP_NEGATIVE_Z, 1);
       },
       [=] { image_2d(GL_TEXTURE_CUBE_MAP_NEGATIVE_Z, 2); }, kRed},
      {"a cube with a face of another format", GL_TEXTURE_CUBE_MAP, "samplerCube", "texture(image, vec3(1, 0, 0))",
       [=] {
         five_faces();
         image_2d(GL_TEXTURE_CUBE_MAP_NEGATIVE_Z, 2, GL_RGB8);
       },
       [=] { image_2d(GL_TEXTURE_CUBE_MAP_NEGATIVE_Z, 2); }, kRed},
      {"an array level of fewer layers", GL_TEXTURE_2D_ARRAY, "sampler2DArray", "texture(image, vec3(0.5, 0.5, 1))",
       [=] {
         // The 2x2 level has two layers and the 1x1 level only one. Layers are not halved from
         // level to level, so `mend` sends level 1 again with two.
         mipmapped(GL_TEXTURE_2D_ARRAY);
         image_3d(GL_TEXTURE_2D_ARRAY, 0, 2, 2);
         image_3d(GL_TEXTURE_2D_ARRAY, 1, 1, 1);
       },
       [=] { image_3d(GL_TEXTURE_2D_ARRAY, 1, 1, 2); }, kRed},
      {"a volume level of the same depth", GL_TEXTURE_3D, "sampler3D", "texture(image, vec3(0.5))",
       [=] {
         mipmapped(GL_TEXTURE_3D);
         // The right chain is 2x2x4, 1x1x2, 1x1x1. Level 1 is sent with a depth of 4, and sending
         // it again with 2 completes the chain, since level 2 is already in place.
         image_3d(GL_TEXTURE_3D, 0, 2, 4);
         image_3d(GL_TEXTURE_3D, 1, 1, 4);
         image_3d(GL_TEXTURE_3D, 2, 1, 1);
       },
       [=] { image_3d(GL_TEXTURE_3D, 1, 1, 2); }, kRed},
      {"integers filtered", GL_TEXTURE_2D, "usampler2D", "vec4(texture(image, vec2(0.5))) / 255.0",
       [] {
         glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8UI, 1, 1, 0, GL_RGBA_INTEGER, GL_UNSIGNED_BYTE, &kWhite);
         glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
       },
       [] { glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST); }, kWhite},
      {"depth filtered without a comparison", GL_TEXTURE_2D, "sampler2D", "texture(image, vec2(0.5))",
       [] {
         glTexImage2D(GL_TEXTURE_2D, 0, GL_DEPTH_COMPONENT32F, 1, 1, 0, GL_DEPTH_COMPONENT, GL_FLOAT,
                      std::array{1.0f}.data());
         // A depth texture with no comparison mode cannot be filtered, so a linear filter makes it
         // incomplete even though it has all its images.
         glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
       },
       [] { glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST); }, kRed},
      {"a base level above the images", GL_TEXTURE_2D, "sampler2D", "texture(image, vec2(0.5))",
       [=] {
         image_2d(GL_TEXTURE_2D, 2);
         glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_BASE_LEVEL, 1);
       },
       [] { glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_BASE_LEVEL, 0); }, kRed},
  };
  for (const auto& test : kCases) {
    use_sampling_program(test.sampler, test.lookup);
    bind_new_texture(test.target);
    test.leave_incomplete();
    // An integer sampler gives its one as the least step of alpha.
    const uint32_t black = test.sampler[0] == 'u' ? 0x01000000 : kOpaqueBlack;
    EXPECT_EQ(sampled(), black) << test.what;
    test.mend();
    EXPECT_EQ(sampled(), test.wanted) << test.what << ", mended";
  }
}

// Both units sample a texture that needs mipmaps it lacks; the sampler object filters without them where it is bound.
TEST_F(TextureTest, ASamplerObjectRulesEachUnitItIsBoundTo) {
  // Unit 0 shows only in red and unit 1 only in green, so a single pixel tells which of the two
  // textures is complete. Two white lookups give 0xFF00FFFF.
  const GLuint program = use_fragment_shader(R"(
    uniform highp sampler2D first, second;
    out vec4 color;
    void main() { color = vec4(texture(first, vec2(0.5)).r, texture(second, vec2(0.5)).g, 0, 1); })");
  for (GLint unit : {0, 1}) {
    glUniform1i(glGetUniformLocation(program, unit ? "second" : "first"), unit);
    glActiveTexture(GL_TEXTURE0 + unit);
    bind_solid_texture(kWhite, 2);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST_MIPMAP_NEAREST);
  }
  GLuint sampler;
  glGenSamplers(1, &sampler);
  glSamplerParameteri(sampler, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  // The steps build on one another. The sampler object first replaces the mipmap filter on both
  // units, then demands mipmaps itself, then stops again. Unbinding it from unit 1 lets that
  // texture's own filter return and takes the green away. In the last step it is deleted while
  // bound to both units, which must unbind it from both.
  const std::pair<std::function<void()>, uint32_t> steps[] = {
      {[&] {
         glBindSampler(0, sampler);
         glBindSampler(1, sampler);
       },
       0xFF00FFFF},
      {[&] { glSamplerParameteri(sampler, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR); }, kOpaqueBlack},
      {[&] { glSamplerParameteri(sampler, GL_TEXTURE_MIN_FILTER, GL_LINEAR); }, 0xFF00FFFF},
      {[&] { glBindSampler(1, 0); }, 0xFF0000FF},
      {[&] {
         glBindSampler(1, sampler);
         glDeleteSamplers(1, &sampler);
       },
       kOpaqueBlack},
  };
  for (const auto& [step, wanted] : steps) {
    step();
    EXPECT_EQ(sampled(), wanted) << "step " << &step - &steps[0].first;
  }
  // The setup loop left unit 1 active, so this query concerns unit 1; the next one follows the
  // switch to unit 0.
  EXPECT_EQ(limit(GL_SAMPLER_BINDING), 0) << "unit 1";
  glActiveTexture(GL_TEXTURE0);
  EXPECT_EQ(limit(GL_SAMPLER_BINDING), 0) << "unit 0";
}

TEST_F(TextureTest, BorderAndSwizzleFollowTheFormatsChannels) {
  // The shift by 2.0 puts the lookup beyond the image's edge, where the wrap mode decides.
  // Clamping in S alone is enough to get the border colour.
  use_sampling_program("sampler2D", "texture(image, place + 2.0)");
  bind_new_texture(GL_TEXTURE_2D);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_BORDER);
  glTexParameterfv(GL_TEXTURE_2D, GL_TEXTURE_BORDER_COLOR, std::array{0.2f, 0.4f, 7.0f, 0.0f}.data());
  // 0.2 is 0x33, 0.4 is 0x66, and 7.0 is clamped to 0xFF. Luminance repeats the border's red in
  // three channels, and formats without alpha give an alpha of 1 instead of the border's 0.
  const std::tuple<GLenum, GLenum, uint32_t> cases[] = {{GL_RGBA, GL_UNSIGNED_SHORT_4_4_4_4, 0x00FF6633},
                                                        {GL_BGRA_EXT, GL_UNSIGNED_BYTE, 0x00FF6633},
                                                        {GL_LUMINANCE, GL_UNSIGNED_BYTE, 0xFF333333},
                                                        {GL_RGB, GL_UNSIGNED_SHORT_5_6_5, 0xFFFF6633}};
  for (auto [format, type, wanted] : cases) {
    glTexImage2D(GL_TEXTURE_2D, 0, format, 1, 1, 0, format, type, &kClear);
    EXPECT_EQ(sampled(), wanted) << std::hex << format;
  }
  // Works on the last case, which is RGB. Red now shows the border's green, 0x66, green stays, and
  // blue is 0, so the swizzle applies to the border as it does to texels.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_R, GL_GREEN);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_B, GL_ZERO);
  EXPECT_EQ(sampled(), 0xFF006666);
}

// Integers given to glTexParameteriv come back as they were, though the texture unit reads them as normalised floats.
TEST_F(TextureTest, BorderColourQueriesGiveBackWhatTheCallThatSetItGave) {
  constexpr GLint kLargest = std::numeric_limits<GLint>::max(), kSmallest = std::numeric_limits<GLint>::min();
  // 0x12345677 needs 29 bits, more than the 24 of a float's mantissa, so it comes back intact only
  // if the integers themselves are kept. The two extremes stand for 1 and -1 as normalised values.
  const std::array<GLint, 4> ints = {0x12345677, -5, kLargest, kSmallest};
  const std::array<GLuint, 4> uints = {0xFFFFFFFF, 7, 0, 1};
  const std::array<GLfloat, 4> floats = {0.25f, -3.0f, 7.0f, 1.0f};
  GLuint sampler;
  glGenSamplers(1, &sampler);
  bind_new_texture(GL_TEXTURE_2D);
  std::array<GLint, 4> got_ints{};
  std::array<GLuint, 4> got_uints{};
  std::array<GLfloat, 4> got_floats{};

  glTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_BORDER_COLOR, ints.data());
  glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_BORDER_COLOR, got_ints.data());
  EXPECT_EQ(got_ints, ints);
  // Reads as floats what was set as integers. The second value is about -2.3e-9, and a result of
  // exactly 0 is accepted for it as well.
  glGetTexParameterfv(GL_TEXTURE_2D, GL_TEXTURE_BORDER_COLOR, got_floats.data());
  EXPECT_THAT(got_floats,
              ElementsAre(testing::FloatNear(0x12345677 / double(kLargest), 1e-6), testing::Le(0.0f), 1.0f, -1.0f));
  glSamplerParameteriv(sampler, GL_TEXTURE_BORDER_COLOR, ints.data());
  glGetSamplerParameteriv(sampler, GL_TEXTURE_BORDER_COLOR, got_ints.data());
  EXPECT_EQ(got_ints, ints);

  glTexParameterIuiv(GL_TEXTURE_2D, GL_TEXTURE_BORDER_COLOR, uints.data());
  glGetTexParameterIuiv(GL_TEXTURE_2D, GL_TEXTURE_BORDER_COLOR, got_uints.data());
  EXPECT_EQ(got_uints, uints);
  glSamplerParameterIiv(sampler, GL_TEXTURE_BORDER_COLOR, ints.data());
  glGetSamplerParameterIiv(sampler, GL_TEXTURE_BORDER_COLOR, got_ints.data());
  EXPECT_EQ(got_ints, ints);
  // The last call decides the kind of value kept: the floats replace the integers set above, and
  // -3 and 7 return unclamped because no image format limits them here.
  glTexParameterfv(GL_TEXTURE_2D, GL_TEXTURE_BORDER_COLOR, floats.data());
  glGetTexParameterfv(GL_TEXTURE_2D, GL_TEXTURE_BORDER_COLOR, got_floats.data());
  EXPECT_EQ(got_floats, floats);
  glDeleteSamplers(1, &sampler);
}

TEST_F(TextureTest, ABorderColourOfIntegersIsSampledAsNormalisedFloats) {
  constexpr GLint kLargest = std::numeric_limits<GLint>::max();
  use_sampling_program("sampler2D", "texture(image, place + 2.0)");
  bind_new_texture(GL_TEXTURE_2D);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_BORDER);
  // The image itself is clear, so any red can only come from the border.
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, &kClear);
  // The largest integer stands for 1.0 and 0 for 0.0, which makes the border opaque red.
  glTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_BORDER_COLOR, std::array<GLint, 4>{kLargest, 0, 0, kLargest}.data());
  EXPECT_EQ(sampled(), kRed);
}

// A border is clamped to the range that the format's components can hold; a float of 32 bits holds any.
TEST_F(TextureTest, ABorderColourIsClampedToTheRangeOfTheFormat) {
  constexpr float kHuge = 1e10f;
  const struct {
    GLenum internal_format, format, type;
    std::array<float, 4> wanted;  // Of the border {-kHuge, kHuge, 0.5, -0.5}.
  } kCases[] = {
      {GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, {0, 1, 0.5f, 0}},
      {GL_RGBA8_SNORM, GL_RGBA, GL_BYTE, {-1, 1, 0.5f, -0.5f}},
      {GL_RGBA16F, GL_RGBA, GL_HALF_FLOAT, {-65504, 65504, 0.5f, -0.5f}},
      {GL_R11F_G11F_B10F, GL_RGB, GL_FLOAT, {0, 65024, 0.5f, 1}},
      {GL_RGB9_E5, GL_RGB, GL_FLOAT, {0, 65408, 0.5f, 1}},
      {GL_RGBA32F, GL_RGBA, GL_FLOAT, {-kHuge, kHuge, 0.5f, -0.5f}},
  };
  // A float target can show negative values and values above 1; in one of eight bits all the rows
  // would look clamped.
  bind_new_framebuffer();
  attach_renderbuffer(GL_COLOR_ATTACHMENT0, GL_RGBA32F, kSize);
  use_sampling_program("sampler2D", "texture(image, place + 2.0)");
  for (const auto& [internal_format, format, type, wanted] : kCases) {
    bind_new_texture(GL_TEXTURE_2D);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_BORDER);
    // The border is set before the image is defined, so the clamp has to follow the format that
    // the texture gets later.
    glTexParameterfv(GL_TEXTURE_2D, GL_TEXTURE_BORDER_COLOR, std::array{-kHuge, kHuge, 0.5f, -0.5f}.data());
    glTexImage2D(GL_TEXTURE_2D, 0, internal_format, 1, 1, 0, format, type, std::array<float, 4>{}.data());
    cover();
    std::array<float, 4> color;
    glReadPixels(kSize / 2, kSize / 2, 1, 1, GL_RGBA, GL_FLOAT, color.data());
    EXPECT_EQ(color, wanted) << std::hex << internal_format;
  }
}

TEST_F(TextureTest, MinificationHasItsOwnFilterWithoutMipmaps) {
  // Neighbouring pixels are 4 apart in texture coordinates, or 8 texels in width, so the lookup is
  // minified. A pixel at n gives 4n + 0.5, which lies on the boundary between the two texels.
  use_sampling_program("sampler2D", "texture(image, gl_FragCoord.xy * 4.0 - 1.5)");  // Between the two texels.
  bind_new_texture(GL_TEXTURE_2D);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 2, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, std::array{kClear, 0x80808080}.data());
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  // The mean of 0x00 and 0x80 is 0x40. A nearest filter would return one of the two instead.
  EXPECT_THAT(sampled(), IsColorNear(0x40404040, 1));
}

// With GL_SKIP_DECODE_EXT a texel fetch, like a filtered lookup, returns the stored sRGB values undecoded, for every
// sRGB format: 0x7C is 0x33 decoded.
TEST_F(TextureTest, SkippingTheSrgbDecodeReachesTexelFetches) {
  constexpr uint8_t kStored = 0x7C;
  constexpr uint32_t kStoredRed = 0xFF00007C, kDecodedRed = 0xFF000033;
  for (GLenum format : {GL_SR8_EXT, GL_SRG8_EXT, GL_SRGB8, GL_SRGB8_ALPHA8}) {
    SCOPED_TRACE(format);
    make_texture(format, 1);
    // The upload format needs as many channels as the sRGB format stores. The shorter formats read
    // only the first bytes of the texel below.
    const GLenum upload = format == GL_SR8_EXT    ? GL_RED
                          : format == GL_SRG8_EXT ? GL_RG
                          : format == GL_SRGB8    ? GL_RGB
                                                  : GL_RGBA;
    const std::array<uint8_t, 4> texel = {kStored, 0, 0, 0xFF};
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 1, 1, upload, GL_UNSIGNED_BYTE, texel.data());
    for (const char* lookup : {"texelFetch(image, ivec2(0), 0)", "texture(image, place)"}) {
      // Takes red alone and sets the rest, so formats with one to four channels share the same
      // expected colours.
      const GLuint program = use_sampling_program("sampler2D", std::string("vec4(") + lookup + ".r, 0, 0, 1)");
      // The parameter changes between two draws on one texture, with no new upload, and both kinds
      // of lookup must follow it.
      for (auto [decode, expected] : {std::pair{GL_SKIP_DECODE_EXT, kStoredRed}, {GL_DECODE_EXT, kDecodedRed}}) {
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_SRGB_DECODE_EXT, decode);
        EXPECT_THAT(render(cover)[0], IsColorNear(expected, 1)) << lookup << ' ' << std::hex << decode;
      }
      glDeleteProgram(program);
    }
  }
}

// ---- Mipmaps

TEST_F(TextureTest, TheLastGeneratedLevelIsTheMeanOfTheFirst) {
  // Rows such as five RGB texels take 15 bytes. The bytes are packed without padding, so the
  // default alignment of 4 would read them askew.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  const std::tuple<GLenum, const char*, const char*, int> targets[] = {
      {GL_TEXTURE_2D, "sampler2D", "place", 1},
      {GL_TEXTURE_3D, "sampler3D", "vec3(place, 0.5)", 3},
      {GL_TEXTURE_2D_ARRAY, "sampler2DArray", "vec3(place, 0)", 1}};
  for (auto [target, sampler, at, depth] : targets) {
    // Level 9 is far beyond the last one of these small images, so the lookup is held to the 1x1
    // level: the fourth of an 8x4 image, the third of a 5x7 one.
    use_sampling_program(sampler, std::string("textureLod(image, ") + at + ", 9.0)");
    // The mask picks the bytes that carry the uploaded value: not alpha for RGB, which is always
    // 1, and only alpha for GL_ALPHA, whose colour is 0.
    for (auto [format, channels, mask] : {std::tuple{GL_RGBA, 4, kWhite},
                                          {GL_RGB, 3, 0x00FFFFFFu},
                                          {GL_LUMINANCE_ALPHA, 2, kWhite},
                                          {GL_ALPHA, 1, kOpaqueBlack}}) {
      for (auto [width, height] : {std::pair{8, 4}, {5, 7}}) {
        std::vector<uint8_t> bytes(width * height * depth * channels);
        // Fills two full rows of the first slice with 210 and leaves the rest 0. The mean is then
        // 2 * 210 / height / depth: 105 for 8x4, 60 for 5x7, and a third of these in the volume of
        // three slices.
        std::fill_n(bytes.begin(), 2 * width * channels, 210);
        bind_new_texture(target);
        glTexParameteri(target, GL_TEXTURE_MIN_FILTER, GL_NEAREST_MIPMAP_NEAREST);
        if (target == GL_TEXTURE_2D)
          glTexImage2D(target, 0, format, width, height, 0, format, GL_UNSIGNED_BYTE, bytes.data());
        else
          glTexImage3D(target, 0, format, width, height, depth, 0, format, GL_UNSIGNED_BYTE, bytes.data());
        glGenerateMipmap(target);
        const uint32_t color = sampled();
        for (int shift = 0; shift < 32; shift += 8) {
          if (!(mask >> shift & 1)) continue;
          // The margin of 6 leaves room for rounding at each level and for the ways in which an
          // odd side can be halved.
          EXPECT_NEAR(color >> shift & 0xFF, 420.0 / height / depth, 6)
              << sampler << ' ' << channels << ' ' << width << ' ' << shift;
        }
      }
    }
  }
}

TEST_F(TextureTest, GeneratesTheLevelsOfEveryFilterableFormatAndOfCubeFaces) {
  use_sampling_program("samplerCube", "textureLod(image, vec3(0, -1, 0), 9.0)");
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  for (const ColorFormat& format : kColorFormats) {
    const bool is_filterable = !format.is_integer() && format.bits[0] < 32;
    // GL generates mipmaps for unsized formats, and for sized ones only if they can be both
    // filtered and rendered to. Unsized formats are those whose internal format equals their pixel
    // format.
    if (!is_filterable || (!format.is_renderable && format.internal_format != format.format)) continue;
    bind_new_texture(GL_TEXTURE_CUBE_MAP);
    for (GLenum face = GL_TEXTURE_CUBE_MAP_POSITIVE_X; face <= GL_TEXTURE_CUBE_MAP_NEGATIVE_Z; ++face) {
      // Only -Y, the face that the lookup points at, is filled with something other than 0. A
      // level taken or built from another face would show up as a different colour.
      const std::vector<uint8_t> bytes(6 * 6 * format.pixel_size(), face == GL_TEXTURE_CUBE_MAP_NEGATIVE_Y ? 0x33 : 0);
      glTexImage2D(face, 0, format.internal_format, 6, 6, 0, format.format, format.type, bytes.data());
    }
    // Read while the filter still uses no mipmaps, so this is the base level. The face has one
    // colour, so its smallest level must match it after the filter is changed below.
    const uint32_t first_level = sampled();
    glGenerateMipmap(GL_TEXTURE_CUBE_MAP);
    glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_MIN_FILTER, GL_NEAREST_MIPMAP_NEAREST);
    EXPECT_THAT(sampled(), IsColorNear(first_level, 1)) << format;
    EXPECT_EQ(glGetError(), GLenum{GL_NO_ERROR}) << format;
  }
}

// Each generated level of each face of a cube map is the box filter of the level above it, channel by channel: the mean
// of each 2x2 block, rounded to the nearest value of eight bits (either way where it lies half-way). Formats of one
// channel are stored and filtered as the others are.
TEST_F(TextureTest, GeneratedCubeLevelsAreTheBoxFilterOfTheLevelAbove) {
  constexpr GLsizei kBase = 64;
  // Seven levels, with sides of 64, 32, 16, 8, 4, 2 and 1.
  constexpr int kLevels = 7, kChannelMax = 0xFF;
  bind_new_framebuffer();
  attach_renderbuffer(GL_COLOR_ATTACHMENT0, GL_RGBA8, kBase);
  std::minstd_rand random;
  // One channel is checked for each format, written here as the component in which the shader
  // finds it: alpha for GL_ALPHA, red for luminance, green for RGBA.
  for (auto [format, channel] : {std::pair{GL_ALPHA, "a"}, {GL_LUMINANCE, "r"}, {GL_RGBA, "g"}}) {
    SCOPED_TRACE(format);
    // Turns a fragment into the direction of a texel's centre on one face and level. At a side of
    // 64 the first column gives 0.5 / 64 * 2 - 1, about -0.984. The uniforms let one program read
    // all faces and levels.
    const GLuint program = use_fragment_shader(std::string(R"(
      uniform highp samplerCube image;
      uniform int face;
      uniform float level, side;
      out vec4 color;
      void main() {
        vec2 p = gl_FragCoord.xy / side * 2.0 - 1.0;
        vec3 direction = vec3[](vec3(1, -p.y, -p.x), vec3(-1, -p.y, p.x), vec3(p.x, 1, p.y), vec3(p.x, -1, -p.y),
                                vec3(p.x, -p.y, 1), vec3(-p.x, -p.y, -1))[face];
        color = vec4(textureLod(image, direction, level).)") +
                                               channel + ", 0, 0, 1); }");
    const int channels = format == GL_RGBA ? 4 : 1;
    bind_new_texture(GL_TEXTURE_CUBE_MAP);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    for (GLenum face = GL_TEXTURE_CUBE_MAP_POSITIVE_X; face <= GL_TEXTURE_CUBE_MAP_NEGATIVE_Z; ++face) {
      std::vector<uint8_t> bytes(kBase * kBase * channels);
      std::ranges::generate(bytes, std::ref(random));
      glTexImage2D(face, 0, format, kBase, kBase, 0, format, GL_UNSIGNED_BYTE, bytes.data());
    }
    glGenerateMipmap(GL_TEXTURE_CUBE_MAP);
    glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_MIN_FILTER, GL_NEAREST_MIPMAP_NEAREST);

    // Needs `program` to be current and the cube to be bound. The viewport shrinks with the level,
    // so there is one fragment for each texel, and the values come back row by row.
    auto read_level = [&](int face, int level) {
      const GLsizei side = kBase >> level;
      glViewport(0, 0, side, side);
      glUniform1i(glGetUniformLocation(program, "face"), face);
      glUniform1f(glGetUniformLocation(program, "level"), float(level));
      glUniform1f(glGetUniformLocation(program, "side"), float(side));
      cover();
      std::vector<int> values;
      for (uint32_t pixel : read_pixels(side, side)) values.push_back(pixel & kChannelMax);
      return values;
    };
    for (int face = 0; face < 6; ++face) {
      // The base level is read through the same shader rather than taken from the bytes that were
      // sent, so both sides of the comparison are seen in the same way.
      std::vector<int> above = read_level(face, 0);
      for (int level = 1; level < kLevels; ++level) {
        const std::vector<int> values = read_level(face, level);
        const int side = kBase >> level;
        int wrong = 0;
        for (int i = 0; i < side * side; ++i) {
          // Finds the lower corner of the block in the level above, whose rows are twice as long.
          // At a side of 32, texel 33 is (1, 1), and its block is made of 130, 131, 194 and 195.
          const int x = 2 * (i % side), y = 2 * (i / side), row = 2 * side;
          const double mean =
              (above[y * row + x] + above[y * row + x + 1] + above[(y + 1) * row + x] + above[(y + 1) * row + x + 1]) /
              4.0;
          // A difference of exactly 0.5 passes, so a mean of 10.5 may become 10 or 11. The count
          // goes on after the third message, but only three texels of a level are reported in
          // full.
          if (std::abs(values[i] - mean) > 0.5 && ++wrong <= 3)
            ADD_FAILURE() << "face " << face << " level " << level << " texel " << i << ": " << values[i]
                          << " for a mean of " << mean;
        }
        EXPECT_EQ(wrong, 0) << "face " << face << " level " << level;
        // The next level is held against the values generated here, not against exact means, so
        // roundings that are allowed do not add up from level to level.
        above = values;
      }
    }
  }
  glViewport(0, 0, kSize, kSize);
}

// ---- Copies and compressed images

TEST_P(UploadTest, ImagesOfOnePixelSizeAreCopiedAsBits) {
  const Target& target = GetParam();
  for (const ColorFormat& format : kColorFormats) {
    // Finds an unsigned integer format of the same pixel size. GL allows a copy between formats of
    // equal size and then moves the bits without converting them.
    auto is_raw_twin = [&](const ColorFormat& other) {
      return other.kind == Kind::Uint && other.pixel_size() == format.pixel_size();
    };
    // The result is used at once, so the table must have an unsigned integer format for each pixel
    // size that occurs in it.
    const ColorFormat& raw = *std::ranges::find_if(kColorFormats, is_raw_twin);
    // Passes over the unsized formats, as the copies are made into textures allocated with a sized
    // one.
    if (format.internal_format == format.format) continue;
    const GLuint original = bind_new_texture(target.name);
    upload(format, kUnpackings[0], {0, 0, 0, kSide, kSide, target.depth}, true);

    // By way of a shifted place in a volume of integers, whose bytes are then those that were sent.
    const GLuint between = make_texture(raw.internal_format, kSide + 3, 1, GL_TEXTURE_3D, target.depth + 1);
    // The way in shifts the box by (3, 2, 1), for which the volume is 3 texels wider and 1 slice
    // deeper than the image. An offset that is dropped in one direction only would therefore
    // displace the texels.
    glCopyImageSubData(original, target.name, 0, 0, 0, 0, between, GL_TEXTURE_3D, 0, 3, 2, 1, kSide, kSide,
                       target.depth);
    // Made last and therefore the texture that is bound when holds_what_was_sent() samples. The
    // model is still the one that the upload into `original` recorded.
    const GLuint copy = make_texture(format.internal_format, kSide, 1, target.name, target.is_3d() ? target.depth : 0);
    glCopyImageSubData(between, GL_TEXTURE_3D, 0, 3, 2, 1, copy, target.name, 0, 0, 0, 0, kSide, kSide, target.depth);
    ASSERT_EQ(glGetError(), GLenum{GL_NO_ERROR}) << format;
    EXPECT_TRUE(holds_what_was_sent(format));
  }
}

TEST_F(TextureTest, ACopiedWordMeansWhatItWouldInAnUpload) {
  constexpr uint32_t kWord = 0x6B3A25C7;
  use_2d();
  for (const ColorFormat& format : kColorFormats) {
    // Only formats with four bytes to a pixel can take the word whole, and integer ones would need
    // another sampler type.
    if (format.pixel_size() != sizeof kWord || format.is_integer()) continue;
    const GLuint source = make_texture(GL_R32UI, 1);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 1, 1, GL_RED_INTEGER, GL_UNSIGNED_INT, &kWord);
    make_texture(format.internal_format, 1);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 1, 1, format.format, format.type, &kWord);
    // Read before the next texture is made, since that becomes the bound one. The upload of the
    // same word serves as the expected colour, so nothing here has to know how the format divides
    // its bits.
    const uint32_t uploaded = sampled();
    // The destination is made while the arguments are evaluated, before the copy runs, and it is
    // what the next draw samples.
    glCopyImageSubData(source, GL_TEXTURE_2D, 0, 0, 0, 0, make_texture(format.internal_format, 1), GL_TEXTURE_2D, 0, 0,
                       0, 0, 1, 1, 1);
    EXPECT_EQ(sampled(), uploaded) << format;
  }
}

TEST_F(TextureTest, CopiesTheVisiblePartOfTheReadBuffer) {
  use_2d();
  clear_to(kRed | kBlue);
  const GLuint texture = bind_solid_texture(kGreen, 2);
  // The region starts one column left of the framebuffer and in its top row. Of its four pixels
  // only (0, kSize - 1) exists, and that lands in texel (1, 0); the other three must keep their
  // green.
  glCopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, -1, kSize - 1, 2, 2);
  EXPECT_THAT(read_texture(texture, 2, 2), ElementsAre(kGreen, kRed | kBlue, kGreen, kGreen));

  glCopyTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, -100, -100, 5, 3, 0);
  GLint width = 0;
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
  EXPECT_EQ(width, 5) << "the level is defined even when nothing is visible";

  // The framebuffer holds red 0x11, green 0x22, blue 0x33 and alpha 0x44. Luminance is taken from
  // red alone, and a format without alpha reads as opaque.
  for (auto [format, wanted] : {std::pair{GL_LUMINANCE, 0xFF111111},
                                {GL_ALPHA, 0x44000000},
                                {GL_LUMINANCE_ALPHA, 0x44111111},
                                {GL_RGB, 0xFF332211}}) {
    clear_to(0x44332211);
    glCopyTexImage2D(GL_TEXTURE_2D, 0, format, 0, 0, 4, 4, 0);
    EXPECT_EQ(sampled(), wanted) << std::hex << format;
  }
}

// Whether the destination is drawn into or filled on the CPU, and packs its channels into a shared exponent or not.
TEST_F(TextureTest, ACopyFromAFloatReadBufferKeepsItsValuesInEveryFloatFormat) {
  constexpr std::array<GLfloat, 4> kColor = {0.5f, 3.0f, 12.0f, 1.0f};  // Exact in each of the formats.
  const std::pair<GLenum, GLenum> cases[] = {{GL_RGBA16F, GL_RGB9_E5},        {GL_RGBA32F, GL_RGB9_E5},
                                             {GL_R11F_G11F_B10F, GL_RGB9_E5}, {GL_R11F_G11F_B10F, GL_RGB16F},
                                             {GL_RGBA16F, GL_R11F_G11F_B10F}, {GL_RGBA32F, GL_RGBA16F}};
  use_sampling_program("sampler2D", "texelFetch(image, ivec2(1), 0)");
  const GLuint source = bind_new_framebuffer();
  // The copies are looked at through a float target of their own, since the values go up to 12. It
  // is one pixel in size, as the shader always fetches texel (1, 1).
  const GLuint sampled_into = bind_new_framebuffer();
  attach_renderbuffer(GL_COLOR_ATTACHMENT0, GL_RGBA32F, 1);
  glViewport(0, 0, 1, 1);
  for (auto [read_format, copy_format] : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << read_format << " into " << copy_format);
    glBindFramebuffer(GL_FRAMEBUFFER, source);
    attach_renderbuffer(GL_COLOR_ATTACHMENT0, read_format, 4);
    // Clears with floats that are not clamped, into the source framebuffer, which must still be
    // bound when the copy reads from it. Only after the copy does the test switch to the other
    // one.
    glClearBufferfv(GL_COLOR, 0, kColor.data());
    make_texture(copy_format, 2);
    glCopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 1, 1, 2, 2);
    glBindFramebuffer(GL_FRAMEBUFFER, sampled_into);
    cover();
    std::array<GLfloat, 4> color{};
    glReadPixels(0, 0, 1, 1, GL_RGBA, GL_FLOAT, color.data());
    // Alpha is 1 whether the format stores it or not, so one expectation covers all the pairs.
    EXPECT_THAT(color, ElementsAre(kColor[0], kColor[1], kColor[2], 1.0f));
  }
}

// Whatever the order in which a texture's levels are defined, and whether a level is defined again while the others
// have storage, each level holds its own texels, and a copy from one level into another keeps their bits.
TEST_F(TextureTest, EachLevelHoldsItsOwnTexelsWhateverTheOrderOfDefinition) {
  const GLuint texture = bind_new_texture(GL_TEXTURE_2D);
  constexpr GLsizei kBase = 8;
  // A level other than the base one is attached only to a mipmap-complete texture.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 2);
  // The smallest level comes first, before there is a base level to suggest the texture's size,
  // and it is defined a second time when the other two exist. White must then have replaced blue.
  const std::pair<GLint, uint32_t> definitions[] = {{2, kBlue}, {0, kRed}, {1, kGreen}, {2, kWhite}};
  for (auto [level, color] : definitions) fill_level(level, kBase >> level, color);
  auto level_holds = [&](GLint level) { return read_texture(texture, kBase >> level, kBase >> level, level); };
  EXPECT_THAT(level_holds(0), Each(kRed));
  EXPECT_THAT(level_holds(1), Each(kGreen));
  EXPECT_THAT(level_holds(2), Each(kWhite));

  // Copies a strip one texel wide and two high from level 0 to level 2, which is 2x2. Its left
  // column turns red and its right one stays white.
  glCopyImageSubData(texture, GL_TEXTURE_2D, 0, 0, 0, 0, texture, GL_TEXTURE_2D, 2, 0, 0, 0, 1, 2, 1);
  EXPECT_EQ(glGetError(), GLenum{GL_NO_ERROR});
  EXPECT_THAT(level_holds(2), ElementsAre(kRed, kWhite, kRed, kWhite));
  EXPECT_THAT(level_holds(0), Each(kRed));
}

TEST_F(TextureTest, CompressedBlocksAreUpdatedAndCopiedAsBits) {
  // ETC2 blocks of one colour: a base colour, which the smallest modifier raises by 2.
  using Block = std::array<uint8_t, 8>;
  constexpr Block kRedBlock = {0xFF}, kBlueBlock = {0, 0, 0xFF};
  // This direction meets +X at about 0.95 across and 0.05 down, which is texel (5, 0) of 6x6. It
  // lies in the second block of the first row, the one that is replaced below.
  use_sampling_program("samplerCube", "texture(image, vec3(1.0, 0.9, -0.9))");
  const GLuint cube = bind_new_texture(GL_TEXTURE_CUBE_MAP);
  glTexStorage2D(GL_TEXTURE_CUBE_MAP, 1, GL_COMPRESSED_RGB8_ETC2, 6, 6);
  // The region of 6x4 covers two blocks of 4x4, the second cut off by the image's edge, yet both
  // are sent in full: 2 * 8 bytes.
  glCompressedTexSubImage2D(GL_TEXTURE_CUBE_MAP_POSITIVE_X, 0, 0, 0, 6, 4, GL_COMPRESSED_RGB8_ETC2, 2 * sizeof(Block),
                            std::array{kBlueBlock, kRedBlock}.data());
  EXPECT_EQ(sampled(), 0xFF0202FF);

  const GLuint words = bind_new_texture(GL_TEXTURE_2D);
  glTexStorage2D(GL_TEXTURE_2D, 1, GL_RG32UI, 1, 1);
  // A texel of two 32-bit integers has the 8 bytes of a block, so the first block, the blue one,
  // travels as a single texel. The size counts texels of the source: 4x4 here, and 1x1 on the way
  // back.
  glCopyImageSubData(cube, GL_TEXTURE_CUBE_MAP, 0, 0, 0, 0, words, GL_TEXTURE_2D, 0, 0, 0, 0, 4, 4, 1);
  glCopyImageSubData(words, GL_TEXTURE_2D, 0, 0, 0, 0, cube, GL_TEXTURE_CUBE_MAP, 0, 4, 0, 0, 1, 1, 1);
  EXPECT_EQ(sampled(), 0xFFFF0202);
}

TEST_F(TextureTest, AstcBlocksLandInTheirSliceOfAVolume) {
  // A block of one colour: a header, then four 16-bit channels.
  using Block = std::array<uint16_t, 8>;
  constexpr Block kGreenBlock = {0xFDFC, 0xFFFF, 0xFFFF, 0xFFFF, 0, 0xFFFF, 0, 0xFFFF};
  constexpr Block kBlueBlock = {0xFDFC, 0xFFFF, 0xFFFF, 0xFFFF, 0, 0, 0xFFFF, 0xFFFF};
  // Pixel x shows slice x at column 5, the first column of the second block, as both formats have
  // blocks five texels wide.
  use_sampling_program("sampler3D", "texelFetch(image, ivec3(5, 0, gl_FragCoord.x), 0)");
  for (auto [format, depth] :
       {std::pair{GL_COMPRESSED_RGBA_ASTC_5x4, 1}, {GL_COMPRESSED_SRGB8_ALPHA8_ASTC_5x5x4_OES, 4}}) {
    bind_new_texture(GL_TEXTURE_3D);
    // 7x3 texels take two blocks across and one up. There are two layers of blocks in either case,
    // since the depth is twice that of a block, which makes four blocks.
    glCompressedTexImage3D(GL_TEXTURE_3D, 0, format, 7, 3, 2 * depth, 0, 4 * sizeof(Block),
                           std::vector(4, kGreenBlock).data());
    // Replaces the right-hand block of the second layer. Slice depth - 1 is the last that stays
    // green and slice `depth` the first that turns blue, so a block put into the wrong slice is
    // seen on one side or the other.
    glCompressedTexSubImage3D(GL_TEXTURE_3D, 0, 5, 0, depth, 2, 3, depth, format, sizeof(Block), &kBlueBlock);
    cover();
    EXPECT_EQ(pixel(depth - 1, 0), kGreen) << std::hex << format;
    EXPECT_EQ(pixel(depth, 0), kBlue) << std::hex << format;
  }
}

TEST_F(TextureTest, PalettedImagesDefineAllTheirLevels) {
  // Pixels 0 and 1 show the two texels of level 0, and pixel 2 the one texel of level 1.
  use_sampling_program("sampler2D",
                       "texelFetch(image, ivec2(gl_FragCoord.x) % 2 * ivec2(1, 0), int(gl_FragCoord.x) / 2)");
  std::array<uint32_t, 17> data = {kClear, kRed, kGreen, kBlue};
  // On a little-endian machine the bytes are 0x12 and 0x30. An index takes four bits, the high
  // half first, and a level starts on a new byte.
  data[16] = 0x3012;  // The indices: 1 and 2, then 3.
  // For paletted formats, a level of -1 means that the data holds levels 0 and 1. The size is 16
  // entries of 4 bytes and one byte of indices for each level.
  glCompressedTexImage2D(GL_TEXTURE_2D, -1, GL_PALETTE4_RGBA8_OES, 2, 1, 0, 16 * sizeof(uint32_t) + 2, data.data());
  cover();
  EXPECT_THAT(read_pixels(3, 1), ElementsAre(kRed, kGreen, kBlue));
}

// The application may reuse its memory as soon as the call returns, before the image is filled.
TEST_F(TextureTest, APalettedImageOfThreeByteEntriesIsItsOwnCopy) {
  use_sampling_program("sampler2D", "texelFetch(image, ivec2(gl_FragCoord.x, 0), 0)");
  std::array<uint8_t, 16 * 3 + 2> data = {};
  // Sets one byte in each of three entries: byte 3 is the red of entry 1, byte 7 the green of
  // entry 2, and byte 11 the blue of entry 3.
  for (unsigned entry = 1; entry <= 3; ++entry) data[entry * 3 + entry - 1] = 0xff;
  data[48] = 0x12;  // The indices 1 and 2, then 3 in the high half of the last byte.
  data[49] = 0x30;
  // The image is 3x1 and has no smaller levels, so under the default filter it would be incomplete
  // and sampled as black.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glCompressedTexImage2D(GL_TEXTURE_2D, 0, GL_PALETTE4_RGB8_OES, 3, 1, 0, data.size(), data.data());
  data.fill(0);
  cover();
  EXPECT_THAT(read_pixels(3, 1), ElementsAre(kRed, kGreen, kBlue));
}

// ---- Buffers and images

TEST_F(TextureTest, ABufferTextureFollowsItsBuffer) {
  use_sampling_program("samplerBuffer", "texelFetch(image, textureSize(image) - 1)");
  std::vector<uint32_t> texels(40, kRed);
  texels[17] = kGreen;
  const GLuint buffer = make_buffer(GL_TEXTURE_BUFFER, texels);
  bind_new_texture(GL_TEXTURE_BUFFER);
  // The range starts at byte 64, which is word 16, and holds two texels. The shader reads the last
  // of them, word 17, the green one.
  glTexBufferRange(GL_TEXTURE_BUFFER, GL_RGBA8, buffer, 64, 8);
  EXPECT_EQ(sampled(), kGreen);
  // A draw that is read only after the buffer has changed. It must still show green, while the
  // draw that follows shows blue.
  cover();
  glBufferSubData(GL_TEXTURE_BUFFER, 17 * sizeof(uint32_t), sizeof kBlue, &kBlue);
  EXPECT_EQ(pixel(0, 0), kGreen);
  EXPECT_EQ(sampled(), kBlue);
  // The new store has 17 words, so only word 16 is left inside the range. textureSize falls to 1,
  // and the last texel is now a red one.
  glBufferData(GL_TEXTURE_BUFFER, 17 * sizeof(uint32_t), texels.data(), GL_STATIC_DRAW);
  EXPECT_EQ(sampled(), kRed);
}

// textureSize counts the texels of the range that lie inside the buffer: none once the buffer ends before the range.
TEST_F(TextureTest, ABufferTexturesSizeCountsTheTexelsInsideItsBuffer) {
  use_sampling_program("samplerBuffer", "vec4(float(textureSize(image)) / 255.0, 0, 0, 1)");
  const GLuint buffer = make_buffer(GL_TEXTURE_BUFFER, std::vector<uint32_t>(40));
  bind_new_texture(GL_TEXTURE_BUFFER);
  glTexBufferRange(GL_TEXTURE_BUFFER, GL_RGBA8, buffer, 64, 8);
  // The range starts at word 16 and asks for two texels. 17 words leave one of them and 16 or
  // fewer leave none, while 40 words give no more than the two. The final 18 checks that the size
  // grows again after it was 0.
  const std::pair<unsigned, uint32_t> cases[] = {{40, 2}, {17, 1}, {16, 0}, {3, 0}, {18, 2}};
  for (const auto& [words, texels] : cases) {
    glBufferData(GL_TEXTURE_BUFFER, words * sizeof(uint32_t), nullptr, GL_STATIC_DRAW);
    EXPECT_EQ(sampled(), 0xFF000000 | texels) << words << " words";
  }
  EXPECT_EQ(glGetError(), GLenum{GL_NO_ERROR});
}

TEST_F(TextureTest, ADrawThatSamplesABufferTextureWithoutABufferIsLeftOut) {
  use_sampling_program("samplerBuffer", "texelFetch(image, 0)");
  // Blue marks a draw that did nothing: it stays only where no fragment was written.
  glClearColor(0, 0, 1, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  bind_new_texture(GL_TEXTURE_BUFFER);
  EXPECT_EQ(sampled(), kBlue);
  const GLuint buffer = make_buffer(GL_TEXTURE_BUFFER, std::vector<uint32_t>(4, kGreen));
  glTexBuffer(GL_TEXTURE_BUFFER, GL_RGBA8, buffer);
  EXPECT_EQ(sampled(), kGreen);
  glTexBuffer(GL_TEXTURE_BUFFER, GL_RGBA8, 0);
  // Clears the green of the draw before, which would otherwise hide whether the next one was left
  // out.
  glClear(GL_COLOR_BUFFER_BIT);
  EXPECT_EQ(sampled(), kBlue);
  EXPECT_EQ(glGetError(), GLenum{GL_NO_ERROR});
}

TEST_F(TextureTest, AComputeShaderWritesEveryLayerOfAnImage) {
  const std::pair<GLenum, std::string> targets[] = {
      {GL_TEXTURE_2D_ARRAY, "image2DArray"}, {GL_TEXTURE_3D, "image3D"}, {GL_TEXTURE_CUBE_MAP_ARRAY, "imageCubeArray"}};
  for (const auto& [target, type] : targets) {
    const GLuint texture = bind_new_texture(target);
    // Two levels, of which the second is written. It is 20x20, and its depth is 6 in the volume
    // but still 12 in the arrays, whose layers do not shrink.
    glTexStorage3D(target, 2, GL_RGBA8, 40, 40, 12);
    const int layers = target == GL_TEXTURE_3D ? 6 : 12;
    // GL_TRUE binds all the layers at once, so the shader can choose the layer through the third
    // coordinate.
    glBindImageTexture(3, texture, 1, GL_TRUE, 0, GL_WRITE_ONLY, GL_RGBA8);
    use_program(
        {{GL_COMPUTE_SHADER,
          "layout(local_size_x = 20) in; layout(rgba8, binding = 3) writeonly uniform highp " + type + R"( image;
      void main() { imageStore(image, ivec3(gl_GlobalInvocationID), vec4(gl_GlobalInvocationID, imageSize(image).z) / 255.0); })"}});
    // Twenty invocations to a group, times 20 groups in y and one group for each layer in z, give
    // one invocation per texel.
    glDispatchCompute(1, 20, layers);
    // Image writes are not ordered with later reads on their own; without the barrier the
    // framebuffer might be read before they arrive.
    glMemoryBarrier(GL_ALL_BARRIER_BITS);
    bind_new_framebuffer();
    glFramebufferTextureLayer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, texture, 1, 5);
    // Texel (17, 18) of layer 5 holds its own position: 0x11, 0x12 and 0x05. Alpha is the third
    // part of the image's size, which counts whole cubes for a cube array: 12 / 6 = 2.
    EXPECT_EQ(read_pixels(20, 20)[18 * 20 + 17], (target == GL_TEXTURE_CUBE_MAP_ARRAY ? 2 : layers) << 24 | 0x051211u)
        << type;
  }
}

TEST_F(TextureTest, AShaderWritesABufferThroughAnImage) {
  const GLuint buffer = make_buffer(GL_TEXTURE_BUFFER, std::vector<uint32_t>(19, 5));
  const GLuint texture = bind_new_texture(GL_TEXTURE_BUFFER);
  glTexBufferRange(GL_TEXTURE_BUFFER, GL_R32UI, buffer, 64, 8);
  glBindImageTexture(0, texture, 0, GL_FALSE, 0, GL_READ_WRITE, GL_R32UI);
  // Three invocations meet an image of two texels, words 16 and 17, and each adds the size, 2. The
  // third lies outside and must change nothing, so words 15 and 18 still hold 5 on either side of
  // the two sevens.
  use_program(
      {{GL_COMPUTE_SHADER, R"(layout(local_size_x = 3) in; layout(r32ui, binding = 0) uniform highp uimageBuffer image;
    void main() { imageAtomicAdd(image, int(gl_LocalInvocationIndex), uint(imageSize(image))); })"}});
  glDispatchCompute(1, 1, 1);
  glMemoryBarrier(GL_ALL_BARRIER_BITS);
  const std::vector<uint32_t> words = read_buffer<uint32_t>(GL_TEXTURE_BUFFER, 19);
  EXPECT_THAT(std::vector(words.begin() + 15, words.end()), ElementsAre(5, 7, 7, 5));
}

// ---- Refusals

TEST_F(TextureTest, RefusesWhatItMust) {
  auto image = [](GLenum target, GLint level, GLenum format, GLsizei width, GLsizei height) {
    glTexImage2D(target, level, format, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  };
  const GLuint texture = bind_solid_texture(kRed);
  // The rows run in order on one texture. The row that expects no error gives it immutable storage
  // of integers, which is why the two rows after it are refused. The first two rows suit a largest
  // side of 8192, where the last level is 13 and level 1 may be 4096 wide at most.
  const std::pair<GLenum, std::function<void()>> cases[] = {
      {GL_INVALID_VALUE, [&] { image(GL_TEXTURE_2D, 14, GL_RGBA, 1, 1); }},
      {GL_INVALID_VALUE, [&] { image(GL_TEXTURE_2D, 1, GL_RGBA, 4097, 1); }},
      {GL_INVALID_VALUE, [&] { image(GL_TEXTURE_CUBE_MAP_POSITIVE_Y, 0, GL_RGBA, 2, 1); }},
      {GL_INVALID_ENUM, [&] { image(GL_TEXTURE_CUBE_MAP, 0, GL_RGBA, 1, 1); }},
      {GL_INVALID_OPERATION, [&] { image(GL_TEXTURE_2D, 0, GL_RGBA16F, 1, 1); }},
      {GL_INVALID_OPERATION, [&] { glBindTexture(GL_TEXTURE_3D, texture); }},
      {GL_INVALID_OPERATION, [] { glTexSubImage2D(GL_TEXTURE_2D, 1, 0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, &kRed); }},
      {GL_INVALID_VALUE,
       [] { glTexSubImage2D(GL_TEXTURE_2D, 0, INT32_MAX, 0, 2, 1, GL_RGBA, GL_UNSIGNED_BYTE, &kRed); }},
      {GL_INVALID_OPERATION, [&] { glBindImageTexture(0, texture, 0, GL_FALSE, 0, GL_READ_ONLY, GL_RGBA8); }},
      {GL_INVALID_OPERATION, [] { glTexStorage2D(GL_TEXTURE_2D, 4, GL_RGBA8, 4, 4); }},
      {GL_INVALID_OPERATION, [] { glTexStorage3D(GL_TEXTURE_3D, 1, GL_RGBA8, 4, 4, 4); }},  // The default texture.
      {GL_INVALID_ENUM, [] { glTexParameteri(GL_TEXTURE_2D_MULTISAMPLE, GL_TEXTURE_MIN_FILTER, GL_NEAREST); }},
      {GL_INVALID_ENUM, [] { glTexParameteri(GL_TEXTURE_EXTERNAL_OES, GL_TEXTURE_WRAP_S, GL_REPEAT); }},
      {GL_NO_ERROR, [] { glTexStorage2D(GL_TEXTURE_2D, 3, GL_RGBA8UI, 4, 4); }},
      {GL_INVALID_OPERATION, [&] { image(GL_TEXTURE_2D, 0, GL_RGBA, 1, 1); }},
      {GL_INVALID_OPERATION, [] { glGenerateMipmap(GL_TEXTURE_2D); }},
      {GL_INVALID_OPERATION,
       [] {
         const uint8_t block[8] = {};
         bind_new_texture(GL_TEXTURE_2D);
         glCompressedTexImage2D(GL_TEXTURE_2D, 0, GL_COMPRESSED_RGB8_ETC2, 4, 4, 0, sizeof block, block);
         glCopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 0, 0, 4, 4);
       }},
  };
  for (const auto& test : cases) {
    // Reading the error also clears it, so each row starts with none, provided that the row before
    // raised no more than one.
    test.second();
    EXPECT_EQ(glGetError(), test.first) << "case " << &test - cases;
  }
}

// A copy between images counts the region in the source's texels and the destination's place in its own; a
// compressed block stands for one texel of the same size.
TEST_F(TextureTest, ACopyBetweenImagesTakesWhatFitsAndRefusesTheRest) {
  struct Image {
    GLenum target;
    GLuint name;
  };
  auto storage = [](GLenum target, GLenum format, GLsizei side, GLsizei depth = 0, GLsizei levels = 1) {
    return Image{target, make_texture(format, side, levels, target, depth)};
  };
  // The sizes serve the table below. The ETC2 image of 10x10 has 3x3 blocks, the outer ones
  // reaching past its edge. A texel of RGBA16UI has 8 bytes, like an ETC2 block, while an EAC
  // block has 16.
  const Image rgba8 = storage(GL_TEXTURE_2D, GL_RGBA8, 8, 0, 2), rg16f = storage(GL_TEXTURE_2D, GL_RG16F, 8),
              rgb565 = storage(GL_TEXTURE_2D, GL_RGB565, 8), etc2 = storage(GL_TEXTURE_2D, GL_COMPRESSED_RGB8_ETC2, 10),
              eac = storage(GL_TEXTURE_2D, GL_COMPRESSED_RGBA8_ETC2_EAC, 8),
              words = storage(GL_TEXTURE_2D, GL_RGBA16UI, 4),
              cubes = storage(GL_TEXTURE_CUBE_MAP_ARRAY, GL_RGBA8, 8, 12),
              volume = storage(GL_TEXTURE_3D, GL_RGBA8, 8, 4);
  GLuint renderbuffer;
  glGenRenderbuffers(1, &renderbuffer);
  glBindRenderbuffer(GL_RENDERBUFFER, renderbuffer);
  glRenderbufferStorageMultisample(GL_RENDERBUFFER, 4, GL_RGBA8, 8, 8);
  const Image samples = {GL_RENDERBUFFER, renderbuffer};
  const GLuint mipmapped = bind_solid_texture(kRed, 8);
  // The image has only its base level, so a filter that wants mipmaps makes it incomplete, which
  // the last row of the table needs.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST_MIPMAP_NEAREST);
  const Image incomplete = {GL_TEXTURE_2D, mipmapped};

  const struct {
    const char* what;
    GLenum error;
    Image from;
    GLint level, x, y, z;
    Image to;
    GLint to_level, to_x, to_y, to_z;
    // Counted in texels of the source. From blocks into words, 6x6 texels starting at (4, 4) reach
    // the edge at 10 and make 2x2 blocks, hence 2x2 words. From words into blocks, 2x2 words fill
    // 2x2 blocks: from (4, 4) they fit, from (8, 8) the second block would start at 12, outside
    // the image.
    GLsizei width, height, depth;
  } kCases[] = {
      {"texels of one size", GL_NO_ERROR, rgba8, 1, 0, 0, 0, rg16f, 0, 4, 4, 0, 4, 4, 1},
      {"texels of another size", GL_INVALID_OPERATION, rgba8, 0, 0, 0, 0, rgb565, 0, 0, 0, 0, 4, 4, 1},
      {"blocks into texels", GL_NO_ERROR, etc2, 0, 4, 4, 0, words, 0, 1, 1, 0, 6, 6, 1},
      {"texels into blocks", GL_NO_ERROR, words, 0, 0, 0, 0, etc2, 0, 4, 4, 0, 2, 2, 1},
      {"texels into blocks past the edge", GL_INVALID_VALUE, words, 0, 0, 0, 0, etc2, 0, 8, 8, 0, 2, 2, 1},
      {"blocks of other sizes", GL_INVALID_OPERATION, etc2, 0, 0, 0, 0, eac, 0, 0, 0, 0, 4, 4, 1},
      {"a place inside a block", GL_INVALID_VALUE, etc2, 0, 2, 0, 0, words, 0, 0, 0, 0, 4, 4, 1},
      {"a block cut short inside the image", GL_INVALID_VALUE, etc2, 0, 0, 0, 0, words, 0, 0, 0, 0, 6, 4, 1},
      {"all the faces of two cubes", GL_NO_ERROR, volume, 0, 0, 0, 0, cubes, 0, 0, 0, 8, 8, 8, 4},
      {"a face past the last cube", GL_INVALID_VALUE, volume, 0, 0, 0, 0, cubes, 0, 0, 0, 10, 8, 8, 4},
      {"a level past the storage", GL_INVALID_VALUE, rgba8, 2, 0, 0, 0, rg16f, 0, 0, 0, 0, 1, 1, 1},
      {"a region past the level", GL_INVALID_VALUE, rgba8, 1, 1, 0, 0, rg16f, 0, 0, 0, 0, 4, 4, 1},
      {"a negative place", GL_INVALID_VALUE, rgba8, 0, -1, 0, 0, rg16f, 0, 0, 0, 0, 1, 1, 1},
      {"a negative region", GL_INVALID_VALUE, rgba8, 0, 0, 0, 0, rg16f, 0, 0, 0, 0, 1, -1, 1},
      {"a renderbuffer level", GL_INVALID_VALUE, samples, 1, 0, 0, 0, rgba8, 0, 0, 0, 0, 1, 1, 1},
      {"samples into single texels", GL_INVALID_OPERATION, samples, 0, 0, 0, 0, rgba8, 0, 0, 0, 0, 1, 1, 1},
      {"a texture under another target",
       GL_INVALID_ENUM,
       {GL_TEXTURE_3D, rgba8.name},
       0,
       0,
       0,
       0,
       rg16f,
       0,
       0,
       0,
       0,
       1,
       1,
       1},
      {"a target of no images",
       GL_INVALID_ENUM,
       {GL_TEXTURE_BUFFER, rgba8.name},
       0,
       0,
       0,
       0,
       rg16f,
       0,
       0,
       0,
       0,
       1,
       1,
       1},
      {"a name of no texture", GL_INVALID_VALUE, {GL_TEXTURE_2D, 0x7FFF}, 0, 0, 0, 0, rg16f, 0, 0, 0, 0, 1, 1, 1},
      {"an incomplete texture", GL_INVALID_OPERATION, incomplete, 0, 0, 0, 0, rgba8, 0, 0, 0, 0, 1, 1, 1},
  };
  for (const auto& test : kCases) {
    // Rows that must fail and rows that must work go through the same call, and only the error is
    // checked; the texels that are copied are the concern of other tests.
    glCopyImageSubData(test.from.name, test.from.target, test.level, test.x, test.y, test.z, test.to.name,
                       test.to.target, test.to_level, test.to_x, test.to_y, test.to_z, test.width, test.height,
                       test.depth);
    EXPECT_EQ(glGetError(), test.error) << test.what;
  }
}

// An image of no pixels exists: a region of no pixels is written as nothing into it, and a texel lies outside it.
TEST_F(TextureTest, AnEmptyImageTakesOnlyAnEmptyRegion) {
  // The image is empty in one way or the other: the plain one has no width or height, and the rest
  // have sides of 4 but no slices or layers.
  const struct {
    GLenum target;
    GLsizei width, depth;
  } kCases[] = {
      {GL_TEXTURE_2D, 0, 1}, {GL_TEXTURE_3D, 4, 0}, {GL_TEXTURE_2D_ARRAY, 4, 0}, {GL_TEXTURE_CUBE_MAP_ARRAY, 4, 0}};
  for (const auto& [target, width, depth] : kCases) {
    bind_new_texture(target);
    const bool is_2d = target == GL_TEXTURE_2D;
    if (is_2d) {
      glTexImage2D(target, 0, GL_RGBA8, width, width, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    } else {
      glTexImage3D(target, 0, GL_RGBA8, width, width, depth, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    }
    auto write = [&](GLsizei side) {
      if (is_2d) {
        glTexSubImage2D(target, 0, 0, 0, side, side, GL_RGBA, GL_UNSIGNED_BYTE, &kRed);
      } else {
        // One number gives all three sides, so 0 is a region of nothing and 1 is a single texel.
        glTexSubImage3D(target, 0, 0, 0, 0, side, side, side, GL_RGBA, GL_UNSIGNED_BYTE, &kRed);
      }
    };
    auto copy = [&](GLsizei side) {
      if (is_2d) {
        glCopyTexSubImage2D(target, 0, 0, 0, 0, 0, side, side);
      } else {
        // This call names a single slice, here slice 0. With a depth of 0 there is no such slice,
        // so even a copy of no pixels is refused, whereas the plain image accepts it.
        glCopyTexSubImage3D(target, 0, 0, 0, 0, 0, 0, side, side);
      }
    };
    const std::pair<GLenum, std::function<void()>> calls[] = {
        {GL_NO_ERROR, [&] { write(0); }},
        {GL_INVALID_VALUE, [&] { write(1); }},
        {is_2d ? GL_NO_ERROR : GL_INVALID_VALUE, [&] { copy(0); }},
        {GL_INVALID_VALUE, [&] { copy(1); }},
    };
    for (const auto& [error, call] : calls) {
      call();
      EXPECT_EQ(glGetError(), error) << std::hex << target << " " << &call - &calls[0].second;
    }
  }
}

// Each row runs after the ones above it, on what they left bound.
TEST_F(TextureTest, FollowsTheFormatTablesAndTheirBlocks) {
  // Only errors matter here, so the contents are plain zeros, and there are more of them than any
  // of the calls reads from memory.
  const std::vector<uint8_t> data(4096);
  auto image = [&](GLenum internal_format, GLenum format, GLenum type) {
    glTexImage2D(GL_TEXTURE_2D, 0, internal_format, 4, 4, 0, format, type, data.data());
  };
  auto etc2 = [&](GLsizei side, GLsizei size) {
    glCompressedTexImage2D(GL_TEXTURE_2D, 0, GL_COMPRESSED_RGB8_ETC2, side, side, 0, size, data.data());
  };
  auto etc2_sub = [&](GLint x, GLint y, GLsizei width, GLsizei height, GLenum format, GLsizei size) {
    glCompressedTexSubImage2D(GL_TEXTURE_2D, 0, x, y, width, height, format, size, data.data());
  };
  // Leaves the new buffer bound, so that the upload after it takes its pointer as an offset. The
  // loop at the end unbinds it before the next row.
  auto unpack_from = [](size_t size) { make_buffer(GL_PIXEL_UNPACK_BUFFER, std::vector<uint8_t>(size)); };
  const struct {
    const char* what;
    GLenum error;
    std::function<void()> call;
  } kCases[] = {
      {"packed 565 from bytes", GL_NO_ERROR, [&] { image(GL_RGB565, GL_RGB, GL_UNSIGNED_BYTE); }},
      {"565 from RGBA", GL_INVALID_OPERATION, [&] { image(GL_RGB565, GL_RGBA, GL_UNSIGNED_BYTE); }},
      {"RGB5_A1 from 2_10_10_10", GL_NO_ERROR, [&] { image(GL_RGB5_A1, GL_RGBA, GL_UNSIGNED_INT_2_10_10_10_REV); }},
      {"R11F_G11F_B10F from halves", GL_NO_ERROR, [&] { image(GL_R11F_G11F_B10F, GL_RGB, GL_HALF_FLOAT); }},
      {"RGB9_E5 from halves", GL_NO_ERROR, [&] { image(GL_RGB9_E5, GL_RGB, GL_HALF_FLOAT); }},
      {"RGB16F from 5_9_9_9", GL_INVALID_OPERATION, [&] { image(GL_RGB16F, GL_RGB, GL_UNSIGNED_INT_5_9_9_9_REV); }},
      {"unsized RGB from 10F_11F_11F", GL_INVALID_OPERATION,
       [&] { image(GL_RGB, GL_RGB, GL_UNSIGNED_INT_10F_11F_11F_REV); }},
      {"DEPTH32F_STENCIL8 from 24_8", GL_INVALID_OPERATION,
       [&] { image(GL_DEPTH32F_STENCIL8, GL_DEPTH_STENCIL, GL_UNSIGNED_INT_24_8); }},
      {"DEPTH_COMPONENT24 from shorts", GL_INVALID_OPERATION,
       [&] { image(GL_DEPTH_COMPONENT24, GL_DEPTH_COMPONENT, GL_UNSIGNED_SHORT); }},
      {"unsized depth and stencil", GL_NO_ERROR,
       [&] { image(GL_DEPTH_STENCIL, GL_DEPTH_STENCIL, GL_UNSIGNED_INT_24_8); }},
      {"luminance from luminance-alpha", GL_INVALID_OPERATION,
       [&] { image(GL_LUMINANCE, GL_LUMINANCE_ALPHA, GL_UNSIGNED_BYTE); }},
      {"unsized RGBA from 565", GL_INVALID_OPERATION, [&] { image(GL_RGBA, GL_RGBA, GL_UNSIGNED_SHORT_5_6_5); }},
      {"RGBA from ints", GL_INVALID_OPERATION, [&] { image(GL_RGBA, GL_RGBA, GL_INT); }},
      {"RGBA8I without _INTEGER", GL_INVALID_OPERATION, [&] { image(GL_RGBA8I, GL_RGBA, GL_BYTE); }},
      {"no such type", GL_INVALID_ENUM, [&] { image(GL_RGBA, GL_RGBA, GL_RGBA); }},
      {"no such format", GL_INVALID_ENUM, [&] { image(GL_RGBA, GL_UNSIGNED_BYTE, GL_UNSIGNED_BYTE); }},
      {"no such internal format", GL_INVALID_VALUE, [&] { image(GL_UNSIGNED_BYTE, GL_RGBA, GL_UNSIGNED_BYTE); }},
      {"sub-image of another format", GL_INVALID_OPERATION,
       [&] {
         image(GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE);
         glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 1, 1, GL_RGB, GL_UNSIGNED_BYTE, data.data());
       }},
      {"unpack buffer a byte short", GL_INVALID_OPERATION,
       [&] {
         // 4x4 texels of 4 bytes need 64 bytes, and the buffer has 63.
         unpack_from(4 * 4 * 4 - 1);
         glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 4, 4, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
       }},
      {"unpack buffer ends with an unpadded row", GL_NO_ERROR,
       [&] {
         // Rows of 9 bytes are padded to 12, except that the last needs no padding: 2 * 12 + 9 =
         // 33 bytes are enough.
         unpack_from(2 * 12 + 9);
         glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB8, 3, 3, 0, GL_RGB, GL_UNSIGNED_BYTE, nullptr);
       }},
      {"unpack offset off the type's size", GL_INVALID_OPERATION,
       [&] {
         // The buffer has plenty of room, so only the offset can be at fault: 1 is not a multiple
         // of the 2 bytes of a 5_6_5 pixel.
         unpack_from(256);
         glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB565, 4, 4, 0, GL_RGB, GL_UNSIGNED_SHORT_5_6_5, buffer_offset(1));
       }},
      {"compressed unpack buffer too small", GL_INVALID_OPERATION,
       [&] {
         unpack_from(7);
         glCompressedTexImage2D(GL_TEXTURE_2D, 0, GL_COMPRESSED_RGB8_ETC2, 4, 4, 0, 8, nullptr);
       }},
      {"compressed size off by one", GL_INVALID_VALUE, [&] { etc2(4, 7); }},
      {"compressed border", GL_INVALID_VALUE,
       [&] { glCompressedTexImage2D(GL_TEXTURE_2D, 0, GL_COMPRESSED_RGB8_ETC2, 4, 4, 1, 8, data.data()); }},
      {"compressed with an uncompressed format", GL_INVALID_ENUM,
       [&] { glCompressedTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 4, 4, 0, 64, data.data()); }},
      {"6x6 in 2x2 blocks", GL_NO_ERROR, [&] { etc2(6, 4 * 8); }},
      {"sub-image of the edge blocks", GL_NO_ERROR, [&] { etc2_sub(4, 4, 2, 2, GL_COMPRESSED_RGB8_ETC2, 8); }},
      {"sub-image off a block", GL_INVALID_OPERATION, [&] { etc2_sub(2, 0, 4, 4, GL_COMPRESSED_RGB8_ETC2, 8); }},
      {"sub-image short of the edge", GL_INVALID_OPERATION, [&] { etc2_sub(0, 0, 2, 4, GL_COMPRESSED_RGB8_ETC2, 8); }},
      {"sub-image of another format", GL_INVALID_OPERATION,
       [&] { etc2_sub(0, 0, 4, 4, GL_COMPRESSED_RGBA8_ETC2_EAC, 16); }},
      {"sub-image size off by one", GL_INVALID_VALUE, [&] { etc2_sub(0, 0, 4, 4, GL_COMPRESSED_RGB8_ETC2, 9); }},
      {"ETC2 in a volume", GL_INVALID_OPERATION,
       [&] {
         bind_new_texture(GL_TEXTURE_3D);
         glCompressedTexImage3D(GL_TEXTURE_3D, 0, GL_COMPRESSED_RGB8_ETC2, 4, 4, 2, 0, 16, data.data());
       }},
      {"ASTC 3x3x3 in a volume", GL_NO_ERROR,
       [&] {
         // Blocks of 3x3x3 cover a volume of 4x4x4 with two along each axis, so eight blocks of 16
         // bytes. It uses the volume texture that the row above left bound.
         glCompressedTexImage3D(GL_TEXTURE_3D, 0, GL_COMPRESSED_RGBA_ASTC_3x3x3_OES, 4, 4, 4, 0, 8 * 16, data.data());
       }},
      {"ASTC 3x3x3 in an array", GL_INVALID_OPERATION,
       [&] {
         bind_new_texture(GL_TEXTURE_2D_ARRAY);
         glCompressedTexImage3D(GL_TEXTURE_2D_ARRAY, 0, GL_COMPRESSED_RGBA_ASTC_3x3x3_OES, 3, 3, 3, 0, 16, data.data());
       }},
      {"array levels ignore the layers", GL_NO_ERROR,
       [] { glTexStorage3D(GL_TEXTURE_2D_ARRAY, 3, GL_RGBA8, 4, 4, 100); }},
      {"volume levels count the depth", GL_NO_ERROR,
       [] {
         // A side of 8 in depth gives four levels, 8, 4, 2 and 1, although the width of 4 alone
         // would allow three. The row before had 100 layers and still no more than three levels.
         bind_new_texture(GL_TEXTURE_3D);
         glTexStorage3D(GL_TEXTURE_3D, 4, GL_RGBA8, 4, 4, 8);
       }},
      {"a level beyond the volume", GL_INVALID_OPERATION,
       [] {
         bind_new_texture(GL_TEXTURE_3D);
         glTexStorage3D(GL_TEXTURE_3D, 5, GL_RGBA8, 4, 4, 8);
       }},
      {"no levels", GL_INVALID_VALUE,
       [] {
         // This texture stays bound for the rows that follow. Refused calls leave it without
         // storage until the row named "storage" succeeds; after that its images are immutable,
         // which is what the next two rows rely on.
         bind_new_texture(GL_TEXTURE_2D);
         glTexStorage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 4, 4);
       }},
      {"a level beyond the image", GL_INVALID_OPERATION, [] { glTexStorage2D(GL_TEXTURE_2D, 4, GL_RGBA8, 4, 3); }},
      {"unsized storage", GL_INVALID_ENUM, [] { glTexStorage2D(GL_TEXTURE_2D, 1, GL_RGBA, 4, 4); }},
      {"storage", GL_NO_ERROR, [] { glTexStorage2D(GL_TEXTURE_2D, 3, GL_RGBA8, 4, 3); }},
      {"compressed image on storage", GL_INVALID_OPERATION, [&] { etc2(4, 8); }},
      {"copy onto storage", GL_INVALID_OPERATION, [] { glCopyTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 0, 0, 4, 4, 0); }},
      {"mipmaps of integers", GL_INVALID_OPERATION,
       [&] {
         // A new texture, since the one before has immutable storage and would refuse the image
         // for that reason instead.
         bind_new_texture(GL_TEXTURE_2D);
         image(GL_RGBA8UI, GL_RGBA_INTEGER, GL_UNSIGNED_BYTE);
         glGenerateMipmap(GL_TEXTURE_2D);
       }},
      {"mipmaps of shared exponents", GL_INVALID_OPERATION,
       [&] {
         // This format can be filtered but not rendered to in OpenGL ES, and generating mipmaps of
         // a sized format requires both.
         image(GL_RGB9_E5, GL_RGB, GL_FLOAT);
         glGenerateMipmap(GL_TEXTURE_2D);
       }},
      {"mipmaps of SNORM", GL_INVALID_OPERATION,
       [&] {
         image(GL_R8_SNORM, GL_RED, GL_BYTE);
         glGenerateMipmap(GL_TEXTURE_2D);
       }},
      {"mipmaps of blocks", GL_INVALID_OPERATION,
       [&] {
         etc2(4, 8);
         glGenerateMipmap(GL_TEXTURE_2D);
       }},
      {"mipmaps of luminance and alpha", GL_NO_ERROR,
       [&] {
         // Unsized formats are accepted here even though luminance with alpha is not among those
         // that can be rendered to.
         image(GL_LUMINANCE_ALPHA, GL_LUMINANCE_ALPHA, GL_UNSIGNED_BYTE);
         glGenerateMipmap(GL_TEXTURE_2D);
       }},
      {"copy of luminance", GL_NO_ERROR, [] { glCopyTexImage2D(GL_TEXTURE_2D, 0, GL_LUMINANCE, 0, 0, 4, 4, 0); }},
      {"copy into integers", GL_INVALID_OPERATION,
       [] { glCopyTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8UI, 0, 0, 4, 4, 0); }},
      {"copy into halves", GL_INVALID_OPERATION, [] { glCopyTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA16F, 0, 0, 4, 4, 0); }},
      {"copy into sRGB", GL_INVALID_OPERATION,
       [] { glCopyTexImage2D(GL_TEXTURE_2D, 0, GL_SRGB8_ALPHA8, 0, 0, 4, 4, 0); }},
      {"copy of a block format", GL_INVALID_ENUM,
       [] { glCopyTexImage2D(GL_TEXTURE_2D, 0, GL_COMPRESSED_RGB8_ETC2, 0, 0, 4, 4, 0); }},
  };
  // The row padding in the buffer sizes above is worked out for this alignment.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  bind_new_texture(GL_TEXTURE_2D);
  for (const auto& test : kCases) {
    test.call();
    // Has to come after each row, or the pointers of later rows would be read as offsets into this
    // buffer. Binding 0 raises no error, so the one read next still belongs to the row.
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
    EXPECT_EQ(glGetError(), test.error) << test.what;
  }
}

}  // namespace
}  // namespace quor::test
