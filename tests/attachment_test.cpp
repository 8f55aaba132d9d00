// Framebuffers: completeness, clears, read-backs, blits and queries.

#include <functional>

#include "tests/gl_objects.h"
#include "tests/pixel_formats.h"

namespace quor::test {
namespace {

using testing::Each;
using testing::ElementsAre;
using testing::ElementsAreArray;
using AttachmentTest = GlTest;

// A query that GL refuses writes nothing, so it reads as 0 here. Where that must be told apart
// from a real 0, call glGetIntegerv with a sentinel, as the test of incomplete framebuffers does.
GLint integer(GLenum pname) {
  GLint value = 0;
  glGetIntegerv(pname, &value);
  return value;
}

// Clears draw buffer 0 through the entry point of the format's kind, since clearing a buffer of
// another kind gives undefined values, and returns the colour as decoded numbers. The integer
// values survive narrow channels without clamping: 200 fits 8 unsigned bits, -100 fits 8 signed
// bits, and an alpha of 2 fits the two bits of a format such as RGB10_A2UI.
Color clear_in_kind(const ColorFormat& format) {
  if (!format.is_integer()) {
    glClearBufferfv(GL_COLOR, 0, std::array{0.25f, 0.5f, 0.75f, 1.0f}.data());
    return {0.25, 0.5, 0.75, 1};
  }
  if (format.kind == Kind::Uint)
    glClearBufferuiv(GL_COLOR, 0, std::array{200u, 0u, 7u, 2u}.data());
  else
    glClearBufferiv(GL_COLOR, 0, std::array{-100, 0, 7, 2}.data());
  return {format.kind == Kind::Uint ? 200.0 : -100.0, 0, 7, 2};
}

// Clears each renderable format in turn and reads one pixel back in two layouts. The pixel at (18,
// 16) is in the last column of a buffer 19 wide, so a clear that stopped at coordinate 16 would
// show.
TEST_F(AttachmentTest, EveryRenderableFormatReadsBackItsClearColor) {
  bind_new_framebuffer();
  for (const ColorFormat& format : kColorFormats) {
    if (!format.is_renderable) continue;
    SCOPED_TRACE(format);
    // Replaces the attachment of the previous round in the same framebuffer, so the framebuffer
    // must also follow the change of format.
    attach_renderbuffer(GL_COLOR_ATTACHMENT0, format.internal_format, 19);
    ASSERT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), GLenum{GL_FRAMEBUFFER_COMPLETE});
    const Color wanted = clear_in_kind(format);

    // Once as the format is stored, and once in the way that every format of its kind can be read.
    const GLenum wide = format.is_integer()          ? (format.kind == Kind::Uint ? GL_RGBA32UI : GL_RGBA32I)
                        : format.kind == Kind::Float ? GL_RGBA32F
                        : format.kind == Kind::Srgb  ? GL_SRGB8_ALPHA8
                                                     : GL_RGBA8;
    // The preferred read format belongs to the current read attachment, hence a query for each
    // format and not one for the whole test.
    EXPECT_EQ(integer(GL_IMPLEMENTATION_COLOR_READ_FORMAT), GLint(format.format));
    // The search result is dereferenced unchecked: kColorFormats has to list each of the wide
    // formats chosen above. For a format that is its own wide format, both entries are the same
    // and the pixel is read twice.
    for (const ColorFormat* as : {&format, &*std::ranges::find(kColorFormats, wide, &ColorFormat::internal_format)}) {
      // Sixteen bytes hold the widest pixel read here, four channels of 32 bits.
      uint8_t pixel[16] = {};
      glReadPixels(18, 16, 1, 1, as->format, as->type, pixel);
      EXPECT_EQ(glGetError(), GLenum{GL_NO_ERROR}) << *as;
      for (int channel = 0; channel < 4; ++channel) {
        const int bits = format.bits[channel];
        // Integer and float formats must return the exact value, as must a channel without bits.
        // Others may be off by 1.5 steps: 1.5 / 32, about 0.047, for 5 bits, and 1.5 / 256, about
        // 0.006, for 8. Wider channels count as 8 bits, because the second read goes through an
        // 8-bit format.
        const double tolerance =
            format.is_integer() || format.kind == Kind::Float || !bits ? 0 : 1.5 / (1 << std::min(bits, 8));
        // A channel that the format lacks reads as 0, or as 1 if it is alpha (channel 3).
        EXPECT_NEAR(as->decode(pixel)[channel], bits ? wanted[channel] : channel == 3, tolerance)
            << *as << " channel " << channel;
      }
    }
  }
}

// The scissor's right edge, 30 + INT32_MAX, does not fit 32 signed bits, so the driver has to clip
// the rectangle without overflowing. What is left is columns 30 and 31 of rows 3 and 4, the four
// pixels counted below.
TEST_F(AttachmentTest, ScissorAndColorMaskLimitAClear) {
  clear_to(kRed);
  glEnable(GL_SCISSOR_TEST);
  glScissor(30, 3, INT32_MAX, 2);
  // Only green may be written, so clearing red to white adds green and leaves the red, blue and
  // alpha that were there: the result is kRed | kGreen.
  glColorMask(GL_FALSE, GL_TRUE, GL_FALSE, GL_FALSE);
  clear_to(kWhite);
  const std::vector<uint32_t> image = pixels();
  EXPECT_EQ(std::ranges::count(image, kRed | kGreen), 4);
  EXPECT_EQ(std::ranges::count(image, kRed), kSize * kSize - 4);
  EXPECT_EQ(pixel(31, 4), kRed | kGreen);
}

// The draw lies at depth 0.5 and passes only where the stored depth is greater and the stored
// stencil is 7. Of the three rows, the first passes both tests, the second fails on depth (0.4)
// and the third on stencil (6).
TEST_F(AttachmentTest, DepthAndStencilKeepTheirClearValuesAcrossPasses) {
  use_program({kCoveringVertexShader, kWhiteFragmentShader});  // At depth 0.5.
  bind_new_framebuffer();
  attach_renderbuffer(GL_COLOR_ATTACHMENT0, GL_RGBA8, kSize);
  glEnable(GL_DEPTH_TEST);
  glEnable(GL_STENCIL_TEST);
  glStencilFunc(GL_EQUAL, 7, 0xFF);
  for (GLenum format : {GL_DEPTH24_STENCIL8, GL_DEPTH32F_STENCIL8}) {
    attach_renderbuffer(GL_DEPTH_STENCIL_ATTACHMENT, format, kSize);
    for (auto [depth, stencil, wanted] : {std::tuple{0.6f, 7, kWhite}, {0.4f, 7, kClear}, {0.6f, 6, kClear}}) {
      clear_to(kClear);
      glClearBufferfi(GL_DEPTH_STENCIL, 0, depth, stencil);
      // Ends the pass that cleared, so the draw has to find depth and stencil in memory again.
      // Without it the clear and the draw could share one pass and the stored values would go
      // untested.
      glFinish();
      cover();
      EXPECT_THAT(pixels(), Each(wanted)) << std::hex << format << ' ' << depth << ' ' << stencil;
    }
  }
}

// Reads a rectangle that starts one column left of the surface, with a pack state that skips and
// pads, and checks every word of the destination. The same read is tried with too little room,
// which must fail, and with just enough, both in client memory and in a pack buffer.
TEST_F(AttachmentTest, ReadPixelsWritesOnlyWhatThePackStateAddresses) {
  constexpr uint32_t kGuard = 0xA5A5A5A5;
  clear_to(kBlue);
  glPixelStorei(GL_PACK_ROW_LENGTH, 5);
  // Five pixels are 20 bytes, which the alignment of 8 rounds up to 24: that is the 6-pixel row
  // distance.
  glPixelStorei(GL_PACK_ALIGNMENT, 8);
  glPixelStorei(GL_PACK_SKIP_ROWS, 1);
  glPixelStorei(GL_PACK_SKIP_PIXELS, 2);
  // Rows are 6 pixels apart. The first column is outside the surface.
  std::vector<uint32_t> wanted(24, kGuard), image = wanted;
  // Skipping one row and two pixels puts the rectangle's first pixel at 6 + 2 = 8 and its second
  // row at 14. Columns 8 and 14 are outside the surface and keep the guard, which leaves 9, 10, 15
  // and 16.
  wanted[9] = wanted[10] = wanted[15] = wanted[16] = kBlue;
  // The last pixel addressed is number 16, so the read needs 17 pixels from the start of the
  // buffer, skipped ones included.
  constexpr GLsizei kNeeded = 17 * sizeof(uint32_t);

  // One byte too few: the whole call is refused, and the check below wants the image untouched
  // rather than partly filled.
  glReadnPixels(-1, 0, 3, 2, GL_RGBA, GL_UNSIGNED_BYTE, kNeeded - 1, image.data());
  EXPECT_EQ(glGetError(), GLenum{GL_INVALID_OPERATION});
  EXPECT_THAT(image, Each(kGuard));

  make_buffer(GL_PIXEL_PACK_BUFFER, image);
  // From an offset of 8 pixels the read would end at 8 + 17 = 25, one past the 24 pixels of the
  // buffer. The check of the contents after the next read also shows that this call wrote nothing.
  glReadPixels(-1, 0, 3, 2, GL_RGBA, GL_UNSIGNED_BYTE, const_cast<void*>(buffer_offset(8 * sizeof(uint32_t))));
  EXPECT_EQ(glGetError(), GLenum{GL_INVALID_OPERATION});
  // While a pack buffer is bound the pointer is an offset into it, so nullptr means its first
  // byte.
  glReadPixels(-1, 0, 3, 2, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  EXPECT_EQ(read_buffer<uint32_t>(GL_PIXEL_PACK_BUFFER, wanted.size()), wanted);

  // With no pack buffer bound, the pointer below is client memory again. `image` still holds only
  // guards at this point, as the refused read left it.
  glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
  glReadnPixels(-1, 0, 3, 2, GL_RGBA, GL_UNSIGNED_BYTE, kNeeded, image.data());
  EXPECT_EQ(image, wanted);
}

// Each pixel lands where the pack state puts it, at any offset into a pack buffer as in client memory, whichever sides
// of the rectangle lie outside the framebuffer; every other byte keeps what it held.
TEST_F(AttachmentTest, ReadPixelsPlacesEachVisiblePixelByThePackState) {
  // Eight by eight texels are read through rectangles that hang over different sides, and a model
  // of the pack state, computed on the CPU, says what each destination word must hold.
  constexpr GLsizei kSide = 8;
  constexpr GLint kRowLength = 9, kSkipRows = 1, kSkipPixels = 2;
  constexpr uint32_t kGuard = 0xA5A5A5A5, kOpaque = 0xFF000000;
  constexpr int kGreenShift = 8;
  std::vector<uint32_t> texels(kSide * kSide);
  for (int y = 0; y < kSide; ++y) {
    // Red carries the column and green the row, so each texel differs from all others and a
    // misplaced pixel names its origin: (3, 5) is 0xFF000503.
    for (int x = 0; x < kSide; ++x) texels[y * kSide + x] = kOpaque | y << kGreenShift | x;
  }
  const GLuint texture = bind_new_texture(GL_TEXTURE_2D);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, kSide, kSide, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
  bind_new_framebuffer();
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
  glPixelStorei(GL_PACK_ROW_LENGTH, kRowLength);
  glPixelStorei(GL_PACK_SKIP_ROWS, kSkipRows);
  glPixelStorei(GL_PACK_SKIP_PIXELS, kSkipPixels);

  struct Case {
    GLint x, y;
    GLsizei width, height;
    size_t offset;  // In pixels, of the first byte that the pack state addresses.
  };
  // The offsets differ from case to case, so that the destination's start falls on several
  // positions within a row as well as on 0.
  const Case cases[] = {
      {-2, -3, 5, 6, 3},    // Out at the left and the bottom.
      {6, 5, 4, 5, 1},      // Out at the right and the top.
      {-1, -1, 10, 10, 5},  // Out on every side.
      {1, 2, 3, 2, 0},      // Inside.
      {-4, 9, 3, 2, 7},     // Wholly outside: nothing is written.
  };
  for (auto [x, y, width, height, offset] : cases) {
    SCOPED_TRACE(testing::Message() << x << ',' << y << ' ' << width << 'x' << height << " at " << offset);
    // One past the last pixel addressed. For the first case that is 3 + (1 + 6 - 1) * 9 + 2 + 5 =
    // 64. The default pack alignment adds no padding, because pixels are 4 bytes.
    const size_t end = offset + (kSkipRows + height - 1) * kRowLength + kSkipPixels + width;
    // A further row of guards follows the end, so a write that runs past the rectangle is seen
    // too.
    std::vector<uint32_t> wanted(end + kRowLength, kGuard);
    for (int row = 0; row < height; ++row) {
      for (int column = 0; column < width; ++column) {
        // Pixels outside the framebuffer leave a gap in the destination; they do not shift the
        // others. In the first case columns 0 and 1 and rows 0 to 2 are skipped, and the 3 by 3
        // pixels left land where they would in a full read.
        if (x + column < 0 || x + column >= kSide || y + row < 0 || y + row >= kSide) continue;
        wanted[offset + (kSkipRows + row) * kRowLength + kSkipPixels + column] = texels[(y + row) * kSide + x + column];
      }
    }

    // A new buffer for each case starts out full of guards, so nothing from the case before can
    // pass for a correct result.
    const GLuint buffer = make_buffer(GL_PIXEL_PACK_BUFFER, std::vector(wanted.size(), kGuard));
    glReadPixels(x, y, width, height, GL_RGBA, GL_UNSIGNED_BYTE,
                 const_cast<void*>(buffer_offset(offset * sizeof(uint32_t))));
    EXPECT_EQ(read_buffer<uint32_t>(GL_PIXEL_PACK_BUFFER, wanted.size()), wanted);
    // Deleting the bound buffer also unbinds it. The read below depends on this: with a pack
    // buffer still bound, its pointer would be taken for an offset.
    glDeleteBuffers(1, &buffer);

    std::vector<uint32_t> client(wanted.size(), kGuard);
    glReadPixels(x, y, width, height, GL_RGBA, GL_UNSIGNED_BYTE, client.data() + offset);
    EXPECT_EQ(client, wanted);
  }
}

// A read into a pack buffer behind a draw that has not run yet, then a write into the middle of the buffer: the later
// write wins where it lands, the read everywhere else, and an upload from the buffer sees both.
TEST_F(AttachmentTest, AWriteAfterAReadIntoAPackBufferWinsWhereItLands) {
  // The later write covers pixels 4 to 7, the second row of the 4 by 4 read, so there are pixels
  // of the read both before and after it.
  constexpr size_t kPixels = 16, kFirst = 4, kCount = 4;
  const std::vector<uint32_t> later(kCount, kBlue);
  const std::pair<const char*, std::function<void()>> writes[] = {
      {"sub-data", [&] { glBufferSubData(GL_PIXEL_PACK_BUFFER, kFirst * 4, kCount * 4, later.data()); }},
      {"mapping",
       [&] {
         // The mapping is not unsynchronized, so GL has to order it after the pending read. It
         // does not invalidate the range or the buffer either, so the other pixels must keep what
         // the read delivers.
         void* data = glMapBufferRange(GL_PIXEL_PACK_BUFFER, kFirst * 4, kCount * 4, GL_MAP_WRITE_BIT);
         std::memcpy(data, later.data(), kCount * 4);
         glUnmapBuffer(GL_PIXEL_PACK_BUFFER);
       }},
      {"copy", [&] {
         const GLuint source = make_buffer(GL_COPY_READ_BUFFER, later);
         glCopyBufferSubData(GL_COPY_READ_BUFFER, GL_PIXEL_PACK_BUFFER, 0, kFirst * 4, kCount * 4);
         // The source goes away right after the copy was issued; the copy has to take effect all
         // the same.
         glDeleteBuffers(1, &source);
       }}};
  use_program({kCoveringVertexShader, kWhiteFragmentShader});
  // Pixels come from the white draw, with blue in the range written later.
  std::vector<uint32_t> wanted(kPixels, kWhite);
  std::fill_n(wanted.begin() + kFirst, kCount, kBlue);
  for (const auto& [name, write] : writes) {
    SCOPED_TRACE(name);
    // Red lies under the white draw: a read that overtook the draw would deliver red rather than
    // white.
    clear_to(kRed);
    cover();
    // The buffer starts as zeros, so words that the read did not reach differ from both white and
    // blue.
    const GLuint buffer = make_buffer(GL_PIXEL_PACK_BUFFER, std::vector<uint32_t>(kPixels));
    glReadPixels(0, 0, 4, 4, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    write();
    // The buffer moves from the pack to the unpack binding without its contents being read on the
    // CPU, and the upload takes it as its source.
    glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, buffer);
    const GLuint texture = bind_new_texture(GL_TEXTURE_2D);
    // With an unpack buffer bound, nullptr is offset 0 in it and not a request for undefined
    // contents.
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 4, 4, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    // Left bound, it would turn the client pointers of later uploads into offsets.
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
    EXPECT_EQ(read_texture(texture, 4, 4), wanted);
    glBindBuffer(GL_PIXEL_PACK_BUFFER, buffer);
    EXPECT_EQ(read_buffer<uint32_t>(GL_PIXEL_PACK_BUFFER, kPixels), wanted);
    glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    glDeleteBuffers(1, &buffer);
    glDeleteTextures(1, &texture);
  }
}

// Each case builds a new framebuffer that has one particular status, then checks both the status
// and that a clear is refused unless the framebuffer is complete.
TEST_F(AttachmentTest, ReachesEveryCompletenessStatus) {
  // As a std::function<void()> in the table this runs with its default of no samples; other cases
  // call it directly to have a valid first attachment beside the one that spoils the framebuffer.
  auto color = [](GLsizei samples = 0) { attach_renderbuffer(GL_COLOR_ATTACHMENT0, GL_RGBA8, 8, samples); };
  auto array = [] {
    const GLuint texture = bind_new_texture(GL_TEXTURE_2D_ARRAY);
    glTexStorage3D(GL_TEXTURE_2D_ARRAY, 1, GL_RGBA8, 8, 8, 2);
    return texture;
  };
  // Both calls in the table ask for 4 samples, so the sample counts agree and only the
  // fixed-locations flag differs.
  auto multisample = [](GLenum attachment, GLboolean fixed_locations) {
    bind_new_texture(GL_TEXTURE_2D_MULTISAMPLE);
    glTexStorage2DMultisample(GL_TEXTURE_2D_MULTISAMPLE, 4, GL_RGBA8, 8, 8, fixed_locations);
    GLint texture = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D_MULTISAMPLE, &texture);
    glFramebufferTexture2D(GL_FRAMEBUFFER, attachment, GL_TEXTURE_2D_MULTISAMPLE, texture, 0);
  };
  const auto attach_views = EXTENSION(PFNGLFRAMEBUFFERTEXTUREMULTIVIEWOVRPROC, glFramebufferTextureMultiviewOVR);
  // The order is free except in what a case sets up itself, since each one gets its own
  // framebuffer. Single-sampled storage beside 4 samples, a depth format at a colour point and a
  // layered image beside a plain one each yield a status of their own.
  const std::pair<GLenum, std::function<void()>> cases[] = {
      {GL_FRAMEBUFFER_COMPLETE, color},
      // Textures of one sample count must agree in whether their sample locations are fixed.
      {GL_FRAMEBUFFER_INCOMPLETE_MULTISAMPLE,
       [&] { multisample(GL_COLOR_ATTACHMENT0, GL_TRUE), multisample(GL_COLOR_ATTACHMENT1, GL_FALSE); }},
      {GL_FRAMEBUFFER_INCOMPLETE_MISSING_ATTACHMENT, [] {}},
      {GL_FRAMEBUFFER_INCOMPLETE_ATTACHMENT,
       [] { attach_renderbuffer(GL_COLOR_ATTACHMENT0, GL_DEPTH_COMPONENT16, 8); }},
      {GL_FRAMEBUFFER_INCOMPLETE_MULTISAMPLE,
       [&] { color(4), attach_renderbuffer(GL_COLOR_ATTACHMENT1, GL_RGBA8, 8); }},
      {GL_FRAMEBUFFER_UNSUPPORTED,
       [] {
         // Depth and stencil come from two separate images here, a combination that this driver
         // reports as unsupported although each attachment is valid alone.
         attach_renderbuffer(GL_DEPTH_ATTACHMENT, GL_DEPTH_COMPONENT16, 8);
         attach_renderbuffer(GL_STENCIL_ATTACHMENT, GL_STENCIL_INDEX8, 8);
       }},
      {GL_FRAMEBUFFER_INCOMPLETE_LAYER_TARGETS,
       [&] { color(), glFramebufferTexture(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT1, array(), 0); }},
      {GL_FRAMEBUFFER_INCOMPLETE_VIEW_TARGETS_OVR,
       [&] { color(), attach_views(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT1, array(), 0, 0, 2); }},
      {GL_FRAMEBUFFER_UNDEFINED,
       [&] {
         // Both steps are needed: the default framebuffer must be the bound one, and it is
         // undefined only while the context has no surface.
         glBindFramebuffer(GL_FRAMEBUFFER, 0);
         eglMakeCurrent(egl_.display, EGL_NO_SURFACE, EGL_NO_SURFACE, egl_.context);
       }},
  };
  for (const auto& [status, set_up] : cases) {
    bind_new_framebuffer();
    set_up();
    EXPECT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), status);
    glClear(GL_COLOR_BUFFER_BIT);
    // GL keeps the first error until it is read, so an unexpected error from the set-up would show
    // here as well as one from the clear.
    EXPECT_EQ(glGetError(), GLenum(status == GL_FRAMEBUFFER_COMPLETE ? GL_NO_ERROR : GL_INVALID_FRAMEBUFFER_OPERATION))
        << std::hex << status;
  }
}

// GL_EXT_texture_format_BGRA8888 makes GL_BGRA8_EXT a colour-renderable renderbuffer format: storage of any size and
// sample count, complete as an attachment, cleared and drawn to, and read back in either byte order.
TEST_F(AttachmentTest, BgraRenderbuffersAreColorRenderable) {
  constexpr GLsizei kSide = 19;
  constexpr uint32_t kHalf = 0xFF408020;  // As RGBA bytes.
  // The white draw is later confined to the lowest five rows, so clear and draw can both be
  // counted in one image.
  use_program({kCoveringVertexShader, kWhiteFragmentShader});
  // A count of 0 is plain storage, and 4 goes through a resolve before it can be read.
  for (GLsizei samples : {0, 4}) {
    SCOPED_TRACE(samples);
    bind_new_framebuffer();
    attach_renderbuffer(GL_COLOR_ATTACHMENT0, GL_BGRA8_EXT, kSide, samples);
    ASSERT_EQ(glGetError(), GLenum{GL_NO_ERROR});
    ASSERT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), GLenum{GL_FRAMEBUFFER_COMPLETE});
    EXPECT_EQ(parameter_of(glGetRenderbufferParameteriv, GL_RENDERBUFFER, GL_RENDERBUFFER_INTERNAL_FORMAT),
              GL_BGRA8_EXT);
    // The fractions land exactly on the bytes 0x20, 0x80, 0x40 and 0xFF in red, green, blue and
    // alpha. As a little-endian word with red lowest that is kHalf, 0xFF408020.
    glClearColor(0x20 / 255.0f, 0x80 / 255.0f, 0x40 / 255.0f, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glClearColor(0, 0, 0, 0);
    glEnable(GL_SCISSOR_TEST);
    // Rows 0 to 4 turn white, 19 * 5 = 95 pixels, and the other 19 * 14 = 266 keep the clear
    // colour. The two counts cover the whole image, so no pixel can have a third colour.
    glScissor(0, 0, kSide, 5);
    cover();
    glDisable(GL_SCISSOR_TEST);
    const std::vector<uint32_t> image = resolve_and_read(kSide);
    EXPECT_EQ(std::ranges::count(image, kWhite), kSide * 5);
    EXPECT_EQ(std::ranges::count(image, kHalf), kSide * (kSide - 5));
    // glReadPixels does not read from a multisampled framebuffer, so the direct read below is for
    // plain storage only.
    if (samples) continue;
    uint32_t bgra = 0;
    // Row 18 is above the drawn rows and holds the clear colour. In BGRA order its bytes are 0x40,
    // 0x80, 0x20, 0xFF, which read as 0xFF208040: red and blue change places against kHalf.
    glReadPixels(3, kSide - 1, 1, 1, GL_BGRA_EXT, GL_UNSIGNED_BYTE, &bgra);
    EXPECT_EQ(bgra, 0xFF208040u);
  }
}

// A level other than the base level may be rendered to only while the texture is mipmap complete (a cube map also cube
// complete), and only within the chain of levels from the base level to the effective maximum. The framebuffer
// follows the texture's images and level parameters as they change, without being attached again.
TEST_F(AttachmentTest, RendersToALevelBeyondTheBaseOnlyOfAMipmapChain) {
  // Gives a level its proper size in a chain from 4 by 4: 4, 2 and 1 for levels 0, 1 and 2.
  auto define = [](GLenum target, GLint level) {
    const GLsizei size = 4 >> level;
    glTexImage2D(target, level, GL_RGBA8, size, size, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  };
  const GLuint flat = bind_new_texture(GL_TEXTURE_2D);
  define(GL_TEXTURE_2D, 0);
  // Level 2 is left out, so the chain of this texture is incomplete until a step below defines it.
  define(GL_TEXTURE_2D, 1);
  const GLuint cube = bind_new_texture(GL_TEXTURE_CUBE_MAP);
  for (GLint level = 0; level < 3; ++level) {
    for (GLenum face = GL_TEXTURE_CUBE_MAP_POSITIVE_X; face <= GL_TEXTURE_CUBE_MAP_NEGATIVE_Z; ++face) {
      // Every face gets levels 0 and 1, but the negative Y face gets no level 2: one gap in one
      // face makes the cube's chain incomplete.
      if (level < 2 || face != GL_TEXTURE_CUBE_MAP_NEGATIVE_Y) define(face, level);
    }
  }
  // Immutable storage of three levels, 4, 2 and 1 texels wide, is complete from the start.
  const GLuint fixed = make_texture(GL_RGBA8, 4, 3);
  // Steps that change only the texture do not call this again, so their status shows whether the
  // framebuffer notices by itself.
  auto attach = [](GLuint texture, GLint level, GLenum target = GL_TEXTURE_2D) {
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, target, texture, level);
  };
  auto parameter = [](GLenum target, GLuint texture, GLenum pname, GLint value) {
    glBindTexture(target, texture);
    glTexParameteri(target, pname, value);
  };
  constexpr GLenum kComplete = GL_FRAMEBUFFER_COMPLETE, kIncomplete = GL_FRAMEBUFFER_INCOMPLETE_ATTACHMENT;
  // The steps build on each other and must keep their order. The one that gives level 2 another
  // size writes to whichever texture the step before left bound. Its level 2 is 2 by 2 where the
  // chain needs 1 by 1; a maximum level of 1 then takes that level out of the chain, and level 1
  // is complete again.
  const std::tuple<const char*, std::function<void()>, GLenum> steps[] = {
      {"level 1 of a chain that lacks level 2", [&] { attach(flat, 1); }, kIncomplete},
      {"its base level", [&] { attach(flat, 0); }, kComplete},
      {"level 1 once level 2 is there",
       [&] { attach(flat, 1), glBindTexture(GL_TEXTURE_2D, flat), define(GL_TEXTURE_2D, 2); }, kComplete},
      {"level 1 once level 2 has another size",
       [&] { glTexImage2D(GL_TEXTURE_2D, 2, GL_RGBA8, 2, 2, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr); }, kIncomplete},
      {"level 1 once the maximum level ends the chain there",
       [&] { parameter(GL_TEXTURE_2D, flat, GL_TEXTURE_MAX_LEVEL, 1); }, kComplete},
      {"level 1 once it is the base level", [&] { parameter(GL_TEXTURE_2D, flat, GL_TEXTURE_BASE_LEVEL, 1); },
       kComplete},
      {"level 0, below the base level", [&] { attach(flat, 0); }, kIncomplete},
      {"level 1 of a cube with a face short of level 2", [&] { attach(cube, 1, GL_TEXTURE_CUBE_MAP_POSITIVE_X); },
       kIncomplete},
      {"level 1 of that cube once its chain ends at level 1",
       [&] { parameter(GL_TEXTURE_CUBE_MAP, cube, GL_TEXTURE_MAX_LEVEL, 1); }, kComplete},
      {"the last level of immutable storage", [&] { attach(fixed, 2); }, kComplete},
      {"that level past the maximum level", [&] { parameter(GL_TEXTURE_2D, fixed, GL_TEXTURE_MAX_LEVEL, 1); },
       kIncomplete},
  };
  bind_new_framebuffer();
  for (const auto& [what, step, status] : steps) {
    step();
    EXPECT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), status) << what;
  }
  // None of the steps is an error: attaching an unsuitable level is allowed and shows only in the
  // status.
  EXPECT_EQ(glGetError(), GLenum{GL_NO_ERROR});
}

// The bits of the attachments need a complete framebuffer and say so when it is not; the sample counts of an incomplete
// framebuffer are no answer at all, and nothing is written.
TEST_F(AttachmentTest, FramebufferQueriesAnswerOnlyForACompleteFramebuffer) {
  // RGB565 has different widths for red and green and no alpha, so a query that mixed up channels
  // or assumed 8 bits would be caught.
  bind_new_framebuffer();
  attach_renderbuffer(GL_COLOR_ATTACHMENT0, GL_RGB565, kSize);
  attach_renderbuffer(GL_DEPTH_STENCIL_ATTACHMENT, GL_DEPTH24_STENCIL8, kSize);
  const std::pair<GLenum, GLint> complete[] = {
      {GL_RED_BITS, 5},           {GL_GREEN_BITS, 6}, {GL_ALPHA_BITS, 0},     {GL_DEPTH_BITS, 24},
      {GL_STENCIL_BITS, 8},       {GL_SAMPLES, 0},    {GL_SAMPLE_BUFFERS, 0}, {GL_DRAW_BUFFER0, GL_COLOR_ATTACHMENT0},
      {GL_DRAW_BUFFER1, GL_NONE},
  };
  for (auto [pname, value] : complete) EXPECT_EQ(integer(pname), value) << std::hex << pname;
  // The combined attachment filled both the depth and the stencil point; this empties only the
  // latter, while the image with its stencil bits stays attached for depth.
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_STENCIL_ATTACHMENT, GL_RENDERBUFFER, 0);
  EXPECT_EQ(integer(GL_STENCIL_BITS), 0) << "the depth attachment's stencil is not the framebuffer's";

  // Four samples beside single-sampled attachments make the framebuffer incomplete while each
  // attachment is fine on its own.
  attach_renderbuffer(GL_COLOR_ATTACHMENT1, GL_RGBA8, kSize, 4);
  ASSERT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), GLenum{GL_FRAMEBUFFER_INCOMPLETE_MULTISAMPLE});
  const std::pair<GLenum, GLenum> incomplete[] = {
      {GL_RED_BITS, GL_INVALID_FRAMEBUFFER_OPERATION},
      {GL_DEPTH_BITS, GL_INVALID_FRAMEBUFFER_OPERATION},
      {GL_STENCIL_BITS, GL_INVALID_FRAMEBUFFER_OPERATION},
      {GL_IMPLEMENTATION_COLOR_READ_FORMAT, GL_INVALID_FRAMEBUFFER_OPERATION},
      {GL_SAMPLES, GL_NO_ERROR},
      {GL_SAMPLE_BUFFERS, GL_NO_ERROR},
  };
  for (auto [pname, error] : incomplete) {
    // Not a value that any of these queries could answer with, so it shows whether GL wrote
    // anything. A 0 would not do, as it is a valid answer for bits and samples.
    constexpr GLint kUntouched = -7;
    GLint value = kUntouched;
    glGetIntegerv(pname, &value);
    EXPECT_EQ(glGetError(), error) << std::hex << pname;
    EXPECT_EQ(value, kUntouched) << std::hex << pname;
  }

  // The draw buffers are state of each framebuffer. Back at the default one, the first is GL_BACK,
  // not the colour attachment that was reported above.
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  EXPECT_EQ(integer(GL_DRAW_BUFFER0), GL_BACK);
  EXPECT_EQ(integer(GL_DRAW_BUFFER1), GL_NONE);
}

// Without a surface the default framebuffer does not exist, and so has no buffer to draw to or read from.
TEST_F(AttachmentTest, TheDefaultFramebufferWithoutASurfaceHasNoColorBuffer) {
  // The context stays current without any surface, so GL calls still work; only the default
  // framebuffer is gone.
  eglMakeCurrent(egl_.display, EGL_NO_SURFACE, EGL_NO_SURFACE, egl_.context);
  EXPECT_EQ(integer(GL_DRAW_BUFFER0), GL_NONE);
  EXPECT_EQ(integer(GL_READ_BUFFER), GL_NONE);
  bind_new_framebuffer();
  EXPECT_EQ(integer(GL_DRAW_BUFFER0), GL_COLOR_ATTACHMENT0) << "a framebuffer object keeps its own";
  EXPECT_EQ(integer(GL_READ_BUFFER), GL_COLOR_ATTACHMENT0);
}

// The texture is attached once and then given new images and a new size; reads through the
// framebuffer must see the current image each time.
TEST_F(AttachmentTest, FollowsItsTextureThroughRedefinitionAndDeletion) {
  const GLuint texture = bind_solid_texture(kRed);
  bind_new_framebuffer();
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
  // Green is rendered before each upload, so a read that still saw the old image would return
  // green instead of the new colour.
  clear_to(kGreen);
  fill_level(0, 4, kBlue);
  EXPECT_THAT(read_pixels(4, 4), Each(kBlue));
  clear_to(kGreen);
  // The level is defined anew at another size, 8 by 8, so the framebuffer has to take on the new
  // extent along with the new storage.
  fill_level(0, 8, kWhite);
  EXPECT_THAT(read_pixels(8, 8), Each(kWhite));
  // Deleting a texture that is attached to the bound framebuffer also detaches it, which leaves no
  // attachment at all. The next test shows that this does not hold for a framebuffer that is not
  // bound.
  glDeleteTextures(1, &texture);
  EXPECT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), GLenum{GL_FRAMEBUFFER_INCOMPLETE_MISSING_ATTACHMENT});
}

// Deleting frees the names of a texture and a renderbuffer that a framebuffer which is not bound holds; the framebuffer
// keeps them, complete, and the new objects that take those names are others.
TEST_F(AttachmentTest, AnAttachmentOutlivesItsNameWhileItsFramebufferIsNotBound) {
  GLuint texture = bind_solid_texture(kBlue, kSize), renderbuffer;
  const GLuint framebuffer = bind_new_framebuffer();
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
  glGenRenderbuffers(1, &renderbuffer);
  glBindRenderbuffer(GL_RENDERBUFFER, renderbuffer);
  glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT16, kSize, kSize);
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, renderbuffer);
  // Must come before the deletions: they detach an object from the bound framebuffer, but leave
  // the others alone.
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glDeleteTextures(1, &texture);
  glDeleteRenderbuffers(1, &renderbuffer);
  EXPECT_FALSE(glIsTexture(texture) || glIsRenderbuffer(renderbuffer));
  // The new objects are 2 by 2 and the texture is red, so a framebuffer that looked its
  // attachments up by name again would show another colour, size or format.
  GLuint new_texture = bind_solid_texture(kRed, 2), new_renderbuffer;
  glGenRenderbuffers(1, &new_renderbuffer);
  glBindRenderbuffer(GL_RENDERBUFFER, new_renderbuffer);
  glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, 2, 2);
  glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
  EXPECT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), GLenum{GL_FRAMEBUFFER_COMPLETE});
  for (auto [attachment, name] : {std::pair{GL_COLOR_ATTACHMENT0, texture}, {GL_DEPTH_ATTACHMENT, renderbuffer}}) {
    GLint attached = -1;
    glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, attachment, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME, &attached);
    // The attachment still reports the name it was attached under, although that name was freed
    // and may now belong to another object.
    EXPECT_EQ(attached, GLint(name));
  }
  EXPECT_THAT(read_pixels(kSize, kSize), Each(kBlue));
  // Besides reading the old image, the framebuffer must still render to it. The new texture is
  // checked afterwards to be red, which shows that this clear did not go there.
  clear_to(kGreen);
  EXPECT_THAT(read_pixels(kSize, kSize), Each(kGreen));
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  EXPECT_THAT(read_texture(new_texture, 2, 2), Each(kRed));
  // The framebuffer holds the old texture and renderbuffer, whose names are already deleted, so it
  // is what keeps them in existence up to here.
  glDeleteFramebuffers(1, &framebuffer);
  glDeleteTextures(1, &new_texture);
  glDeleteRenderbuffers(1, &new_renderbuffer);
}

// Each call names an image that the texture lacks, or a texture of the wrong kind for the call.
TEST_F(AttachmentTest, RefusesWhatTheTextureCannotAttach) {
  // The textures have a single level each, 8 texels wide. The cube-map array has 12 layer-faces,
  // two whole cubes, since its depth must be a multiple of six.
  const GLuint flat = make_texture(GL_RGBA8, 8), cube = make_texture(GL_RGBA8, 8, 1, GL_TEXTURE_CUBE_MAP),
               array = make_texture(GL_RGBA8, 8, 1, GL_TEXTURE_2D_ARRAY, 2),
               volume = make_texture(GL_RGBA8, 8, 1, GL_TEXTURE_3D, 2),
               cubes = make_texture(GL_RGBA8, 8, 1, GL_TEXTURE_CUBE_MAP_ARRAY, 12);
  const GLuint multisample = bind_new_texture(GL_TEXTURE_2D_MULTISAMPLE);
  glTexStorage2DMultisample(GL_TEXTURE_2D_MULTISAMPLE, 4, GL_RGBA8, 8, 8, GL_TRUE);
  // The number of the smallest level of the largest texture, that is log2 of the limit: a limit of
  // 4096 has a bit width of 13 and a last level of 12.
  const GLint last_level = std::bit_width(unsigned(limit(GL_MAX_TEXTURE_SIZE))) - 1;
  const GLint last_volume_level = std::bit_width(unsigned(limit(GL_MAX_3D_TEXTURE_SIZE))) - 1;
  const GLint layers = limit(GL_MAX_ARRAY_TEXTURE_LAYERS), slices = limit(GL_MAX_3D_TEXTURE_SIZE);
  constexpr GLenum kColor = GL_COLOR_ATTACHMENT0;
  // Levels and layers of single images are measured against the implementation's limits and not
  // against the texture's storage, so the last possible level of a one-level texture is accepted.
  // Attaching a whole layered level is stricter: the cube and the array must have that level. A
  // negative level is reported even when the texture is unknown too, so the value check comes
  // first.
  const std::tuple<const char*, std::function<void()>, GLenum> cases[] = {
      {"the last level", [&] { glFramebufferTexture2D(GL_FRAMEBUFFER, kColor, GL_TEXTURE_2D, flat, last_level); },
       GL_NO_ERROR},
      {"past the last level",
       [&] { glFramebufferTexture2D(GL_FRAMEBUFFER, kColor, GL_TEXTURE_2D, flat, last_level + 1); }, GL_INVALID_VALUE},
      {"a negative level", [&] { glFramebufferTexture2D(GL_FRAMEBUFFER, kColor, GL_TEXTURE_2D, flat, -1); },
       GL_INVALID_VALUE},
      {"a face of a 2D texture",
       [&] { glFramebufferTexture2D(GL_FRAMEBUFFER, kColor, GL_TEXTURE_CUBE_MAP_POSITIVE_X, flat, 0); },
       GL_INVALID_OPERATION},
      {"a face of an array texture",
       [&] { glFramebufferTexture2D(GL_FRAMEBUFFER, kColor, GL_TEXTURE_CUBE_MAP_NEGATIVE_Z, array, 0); },
       GL_INVALID_OPERATION},
      {"a cube as 2D", [&] { glFramebufferTexture2D(GL_FRAMEBUFFER, kColor, GL_TEXTURE_2D, cube, 0); },
       GL_INVALID_OPERATION},
      {"the cube target", [&] { glFramebufferTexture2D(GL_FRAMEBUFFER, kColor, GL_TEXTURE_CUBE_MAP, cube, 0); },
       GL_INVALID_ENUM},
      {"level 1 of a multisampled texture",
       [&] { glFramebufferTexture2D(GL_FRAMEBUFFER, kColor, GL_TEXTURE_2D_MULTISAMPLE, multisample, 1); },
       GL_INVALID_VALUE},
      {"an unknown texture", [&] { glFramebufferTexture2D(GL_FRAMEBUFFER, kColor, GL_TEXTURE_2D, 12345, 0); },
       GL_INVALID_OPERATION},
      {"a layer of a 2D texture", [&] { glFramebufferTextureLayer(GL_FRAMEBUFFER, kColor, flat, 0, 0); },
       GL_INVALID_OPERATION},
      {"a layer of a cube", [&] { glFramebufferTextureLayer(GL_FRAMEBUFFER, kColor, cube, 0, 0); },
       GL_INVALID_OPERATION},
      {"a negative layer", [&] { glFramebufferTextureLayer(GL_FRAMEBUFFER, kColor, array, 0, -1); }, GL_INVALID_VALUE},
      {"the last array layer", [&] { glFramebufferTextureLayer(GL_FRAMEBUFFER, kColor, array, 0, layers - 1); },
       GL_NO_ERROR},
      {"past the last array layer", [&] { glFramebufferTextureLayer(GL_FRAMEBUFFER, kColor, array, 0, layers); },
       GL_INVALID_VALUE},
      // A cube-map array counts its layer-faces against the same limit as the layers of an array.
      {"the last layer-face of a cube-map array",
       [&] { glFramebufferTextureLayer(GL_FRAMEBUFFER, kColor, cubes, 0, layers - 1); }, GL_NO_ERROR},
      {"past the last layer-face of a cube-map array",
       [&] { glFramebufferTextureLayer(GL_FRAMEBUFFER, kColor, cubes, 0, layers); }, GL_INVALID_VALUE},
      {"past the last slice", [&] { glFramebufferTextureLayer(GL_FRAMEBUFFER, kColor, volume, 0, slices); },
       GL_INVALID_VALUE},
      {"a negative level of an unknown texture",
       [&] { glFramebufferTextureLayer(GL_FRAMEBUFFER, kColor, 12345, -1, 0); }, GL_INVALID_VALUE},
      {"past the last volume level",
       [&] { glFramebufferTextureLayer(GL_FRAMEBUFFER, kColor, volume, last_volume_level + 1, 0); }, GL_INVALID_VALUE},
      {"every layer of a level", [&] { glFramebufferTexture(GL_FRAMEBUFFER, kColor, array, 0); }, GL_NO_ERROR},
      {"every face of a level that the cube lacks", [&] { glFramebufferTexture(GL_FRAMEBUFFER, kColor, cube, 1); },
       GL_INVALID_VALUE},
      {"every layer of an array without storage",
       [&] { glFramebufferTexture(GL_FRAMEBUFFER, kColor, bind_new_texture(GL_TEXTURE_2D_ARRAY), 0); },
       GL_INVALID_VALUE},
      {"a level that a 2D texture lacks", [&] { glFramebufferTexture(GL_FRAMEBUFFER, kColor, flat, 1); }, GL_NO_ERROR},
  };
  // One framebuffer serves all cases, since only the error of each call is checked and not the
  // resulting status.
  bind_new_framebuffer();
  for (const auto& [what, attach, error] : cases) {
    attach();
    // Reading the error also resets it, so each case starts without one.
    EXPECT_EQ(glGetError(), error) << what;
  }
}

// A clear through a layered attachment must reach all layers, and a clear through a single layer
// only that one. Six layers suit all three targets: for the cube-map array they are one cube.
TEST_F(AttachmentTest, ClearsEveryLayerOfALayeredAttachment) {
  for (GLenum target : {GL_TEXTURE_2D_ARRAY, GL_TEXTURE_3D, GL_TEXTURE_CUBE_MAP_ARRAY}) {
    const GLuint texture = bind_new_texture(target);
    glTexStorage3D(target, 1, GL_RGBA8, 4, 4, 6);
    bind_new_framebuffer();
    glFramebufferTexture(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, texture, 0);
    clear_to(kRed);
    // Replaces the layered attachment at the same point with layer 4 alone, so this clear must
    // leave the other five red.
    glFramebufferTextureLayer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, texture, 0, 4);
    clear_to(kBlue);
    for (int layer = 0; layer < 6; ++layer) {
      // Each layer is attached by itself for reading, as a read from a layered attachment would
      // not let the test choose the layer.
      glFramebufferTextureLayer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, texture, 0, layer);
      EXPECT_THAT(read_pixels(4, 4), Each(layer == 4 ? kBlue : kRed)) << std::hex << target << ' ' << layer;
    }
  }
}

// Nearest blits from a 2 by 2 texture, red and green below blue and white, with rectangles that
// mirror, overhang and fall on exact pixel centres.
TEST_F(AttachmentTest, BlitScalesMirrorsAndClips) {
  const GLuint texture = bind_new_texture(GL_TEXTURE_2D);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 2, 2, 0, GL_RGBA, GL_UNSIGNED_BYTE,
               std::array{kRed, kGreen, kBlue, kWhite}.data());
  clear_to(kClear);
  const GLuint source = bind_new_framebuffer();
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
  // The destination runs from 3 down to -1, two pixels a texel and mirrored. Pixel 0 has its
  // centre at 0.5 and maps to (3 - 0.5) / 2 = 1.25, texel 1, green; pixels 1 and 2 map to 0.75 and
  // 0.25, red. Column -1 is clipped, and column 3 is outside the rectangle.
  glBlitFramebuffer(0, 0, 2, 2, 3, 0, -1, 2, GL_COLOR_BUFFER_BIT, GL_NEAREST);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  EXPECT_THAT(read_pixels(4, 2), ElementsAre(kGreen, kRed, kRed, kClear, kWhite, kBlue, kBlue, kClear));

  // The texture's right edge maps to 2.5: the centre of pixel 2, which would read past the texture, rounds away.
  constexpr uint32_t kUntouched = 0xFF00FFFF;
  clear_to(kUntouched);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, source);
  // The source rectangle is wider than the texture. One pixel is 0.8 texels, so pixel 1 maps to
  // 1.2 and is green, while pixel 2 maps to exactly 2.0, past the last texel, and keeps its
  // colour.
  glBlitFramebuffer(0, 0, 8, 2, 0, 0, 10, 2, GL_COLOR_BUFFER_BIT, GL_NEAREST);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  EXPECT_THAT(read_pixels(4, 2),
              ElementsAre(kRed, kGreen, kUntouched, kUntouched, kBlue, kWhite, kUntouched, kUntouched));

  // A rectangle far larger than the framebuffers, clipped, still maps pixel for pixel.
  constexpr GLint kFar = 1 << 28;
  clear_to(kUntouched);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, source);
  // Source and destination are equally wide and one pixel apart, so the texture must appear
  // unscaled, shifted right by one.
  glBlitFramebuffer(-kFar, 0, kFar, 2, -kFar + 1, 0, kFar + 1, 2, GL_COLOR_BUFFER_BIT, GL_NEAREST);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  EXPECT_THAT(read_pixels(4, 2),
              ElementsAre(kUntouched, kRed, kGreen, kUntouched, kUntouched, kBlue, kWhite, kUntouched));

  // Scaled by 7/4, the texture's edges fall on pixel centres. A centre on the texture's left edge reads texel 0; one
  // on its right edge lies outside and is left alone, whichever way the blit runs and whatever the pixel's parity.
  constexpr uint32_t kU = kUntouched;
  // In the first row the texture's right edge lies at 2 + 2 * 7/4 = 5.5, the centre of pixel 5,
  // which stays untouched. In the second its left edge lies at 2 * 7/4 = 3.5, the centre of pixel
  // 3, which turns red. The last two rows mirror these, so the same rule has to hold with the blit
  // running the other way.
  const std::tuple<std::array<GLint, 4>, std::array<uint32_t, 8>> edges[] = {
      {{0, 4, 2, 9}, {kU, kU, kRed, kRed, kGreen, kU, kU, kU}},
      {{-2, 2, 0, 7}, {kU, kU, kU, kRed, kRed, kGreen, kGreen, kU}},
      {{0, 4, 9, 2}, {kU, kU, kU, kU, kU, kU, kGreen, kRed}},
      {{-2, 2, 7, 0}, {kGreen, kGreen, kRed, kRed, kU, kU, kU, kU}},
  };
  for (const auto& [rectangle, row] : edges) {
    const auto [source0, source1, destination0, destination1] = rectangle;
    clear_to(kUntouched);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, source);
    glBlitFramebuffer(source0, 0, source1, 1, destination0, 0, destination1, 1, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    EXPECT_THAT(read_pixels(8, 1), ElementsAreArray(row)) << source0 << ' ' << destination0;
  }
}

// A nearest blit maps each destination pixel's centre linearly into the source rectangle and reads the texel that
// contains it: texel floor(s0 + (d + 1/2 - d0) (s1 - s0) / (d1 - d0)) along each axis, the rectangles running either
// way. Every destination pixel of odd-sized rectangles, magnified, minified and mirrored, is checked against that.
TEST_F(AttachmentTest, NearestBlitReadsTheTexelUnderEachMappedPixelCentre) {
  constexpr GLsizei kWidth = 61, kHeight = 43, kDestination = 255;
  constexpr uint32_t kUntouched = 0xFF00FFFF;
  // Each texel has its own colour: the largest values, 60 * 4 + 3 = 243 and 42 * 5 = 210, still
  // fit a byte. Blue is 0x80 throughout while kUntouched has none, so a written pixel cannot be
  // taken for an untouched one.
  auto texel_color = [](int x, int y) { return 0xFF800000u | uint32_t(y * 5) << 8 | uint32_t(x * 4 + 3); };
  std::vector<uint32_t> texels;
  // Rows are the outer loop, matching the order in which the upload below takes its texels.
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) texels.push_back(texel_color(x, y));
  const GLuint texture = bind_new_texture(GL_TEXTURE_2D);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, kWidth, kHeight, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
  const GLuint source = bind_new_framebuffer();
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
  const GLuint destination = bind_new_framebuffer();
  attach_renderbuffer(GL_COLOR_ATTACHMENT0, GL_RGBA8, kDestination);

  struct Span {
    GLint source0, source1, destination0, destination1;
    // The texel that destination pixel `d`'s centre falls in, by exact rational arithmetic.
    int texel(int d) const {
      // Doubling both sides removes the half of the pixel centre, so all terms are integers. The
      // denominator is negative for a destination that runs downwards. For source 0 to 61 and
      // destination 0 to 255, pixel 4 gives 9 * 61 = 549 over 510, texel 1.
      const int64_t denominator = 2 * int64_t{destination1 - destination0};
      const int64_t numerator = 2 * int64_t{source0} * (destination1 - destination0) +
                                (2 * int64_t{d} + 1 - 2 * destination0) * (source1 - source0);
      const int64_t quotient = numerator / denominator;
      // Integer division rounds towards zero, and a floor is needed: one is taken off when there
      // is a remainder and the signs differ. With source -13 to 70 and destination 0 to 251, pixel
      // 0 gives -6443 / 502 = -12 and so texel -13. Left at the truncated value, positions between
      // -1 and 0 would count as texel 0.
      return static_cast<int>(quotient - (numerator % denominator != 0 && (numerator < 0) != (denominator < 0)));
    }
    // A pixel is written if it lies in the half-open destination range, whichever way that runs,
    // and its centre maps to a texel that exists. Pixels that map outside the source keep their
    // colour, even inside the destination rectangle.
    bool covers(int d, int size) const {
      return d >= std::min(destination0, destination1) && d < std::max(destination0, destination1) && texel(d) >= 0 &&
             texel(d) < size;
    }
  };
  // The first span of each case is for x and the second for y. A span is mirrored if just one of
  // its two ranges runs downwards; two such ranges cancel out.
  const std::pair<Span, Span> cases[] = {
      {{0, 61, 0, 255}, {0, 43, 0, 251}},
      {{0, 61, 3, 26}, {0, 43, 1, 18}},
      {{61, 0, 0, 233}, {0, 43, 2, 201}},
      {{0, 61, 243, 2}, {43, 0, 3, 214}},
      {{61, 0, 249, 4}, {43, 0, 227, 0}},
      {{1, 60, 3, 174}, {1, 42, 5, 126}},
      {{59, 1, 2, 35}, {41, 1, 230, 1}},
      {{0, 61, 1, 170}, {0, 43, 231, 24}},
      {{2, 57, 113, 2}, {0, 33, 3, 98}},
      {{0, 61, 7, 130}, {0, 43, 9, 96}},
      {{60, 3, 250, 17}, {0, 43, 0, 129}},
      // Reaching past the source: pixels whose centres map outside it are left alone.
      {{-13, 70, 0, 251}, {-7, 50, 3, 249}},
      {{70, -13, 5, 31}, {50, -7, 240, 7}},
      {{-3, 64, 250, 1}, {-1, 47, 1, 20}},
      {{-30, 17, 11, 240}, {40, 47, 3, 250}},
  };
  for (const auto& [x, y] : cases) {
    SCOPED_TRACE(testing::Message() << "x " << x.source0 << ' ' << x.source1 << ' ' << x.destination0 << ' '
                                    << x.destination1 << ", y " << y.source0 << ' ' << y.source1 << ' '
                                    << y.destination0 << ' ' << y.destination1);
    glBindFramebuffer(GL_FRAMEBUFFER, destination);
    // Marks the whole destination before each blit, so that pixels left over from the previous
    // case cannot count as written by this one.
    clear_to(kUntouched);
    // Only the read binding changes; the destination stays bound for drawing.
    glBindFramebuffer(GL_READ_FRAMEBUFFER, source);
    glBlitFramebuffer(x.source0, y.source0, x.source1, y.source1, x.destination0, y.destination0, x.destination1,
                      y.destination1, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    // Makes the destination the read framebuffer, which was the source for the blit.
    glBindFramebuffer(GL_FRAMEBUFFER, destination);
    const std::vector<uint32_t> image = read_pixels(kDestination, kDestination);
    int wrong = 0;
    for (int row = 0; row < kDestination; ++row) {
      for (int column = 0; column < kDestination; ++column) {
        const uint32_t wanted = x.covers(column, kWidth) && y.covers(row, kHeight)
                                    ? texel_color(x.texel(column), y.texel(row))
                                    : kUntouched;
        // The counter rises on mismatches only, and the first four are reported one by one. A
        // systematic error could otherwise print up to 255 * 255 = 65025 failures; the total is
        // still checked below.
        if (image[row * kDestination + column] != wanted && ++wrong <= 4)
          ADD_FAILURE() << "pixel " << column << ", " << row << ": " << std::hex << image[row * kDestination + column]
                        << " for " << wanted;
      }
    }
    EXPECT_EQ(wrong, 0);
  }
}

// A linear blit samples the source at each destination pixel's centre, between the two nearest texel centres, and
// clamps at the source's edges: across a red and a green texel stretched to eight pixels, green rises by a quarter
// texel a pixel, forward or mirrored.
TEST_F(AttachmentTest, LinearBlitInterpolatesBetweenTexelCentres) {
  // Two texels in one row, so the blend between their centres is the only gradient and green alone
  // gives the position.
  const GLuint texture = bind_new_texture(GL_TEXTURE_2D);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 2, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, std::array{kRed, kGreen}.data());
  const GLuint source = bind_new_framebuffer();
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
  constexpr int kWidth = 8, kChannelMax = 0xFF, kGreenShift = 8, kTolerance = 2;
  for (bool mirrored : {false, true}) {
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    glBlitFramebuffer(0, 0, 2, 1, mirrored ? kWidth : 0, 0, mirrored ? 0 : kWidth, 1, GL_COLOR_BUFFER_BIT, GL_LINEAR);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    const std::vector<uint32_t> row = read_pixels(kWidth, 1);
    for (int x = 0; x < kWidth; ++x) {
      // The sample's position in texels, measured from the centre of texel 0 and held between the
      // two centres. Pixel 3 gives 3.5 * 2 / 8 - 0.5 = 0.375, so green is about 96. Pixel 0 gives
      // -0.375 and is clamped to pure red, and pixel 7 gives 1.375 and is clamped to pure green.
      double texel = std::clamp((mirrored ? kWidth - x - 0.5 : x + 0.5) * 2 / kWidth - 0.5, 0.0, 1.0);
      int red = row[x] & kChannelMax, green = row[x] >> kGreenShift & kChannelMax;
      // Allows two steps of 255 for the precision of the filter and for rounding; neighbouring
      // pixels in the gradient are about 64 apart.
      EXPECT_NEAR(green, texel * kChannelMax, kTolerance) << x << (mirrored ? " mirrored" : "");
      EXPECT_NEAR(red, (1 - texel) * kChannelMax, kTolerance) << x << (mirrored ? " mirrored" : "");
    }
    // The read-back above bound framebuffer 0 for reading too, so the second round needs its
    // source again. The draw binding is set at the top of the loop.
    glBindFramebuffer(GL_READ_FRAMEBUFFER, source);
  }
}

// A small attachment that the blit does not write must neither clip it nor be lost to later draws. Taking it back
// before the blit has rendered would shrink the blit to its size.
TEST_F(AttachmentTest, BlitWritesPastAttachmentsThatItLeavesOut) {
  const GLuint source = bind_new_framebuffer();
  attach_renderbuffer(GL_COLOR_ATTACHMENT0, GL_RGBA8, kSize);
  clear_to(kRed);
  const GLuint destination = bind_new_framebuffer();
  attach_renderbuffer(GL_COLOR_ATTACHMENT0, GL_RGBA8, kSize);
  // Only 2 by 2, and not a draw buffer: a new framebuffer object draws to colour attachment 0
  // alone. The blit must therefore fill all of attachment 0, although the framebuffer as a whole
  // is just as large as its smallest attachment.
  attach_renderbuffer(GL_COLOR_ATTACHMENT1, GL_RGBA8, 2);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, source);
  glBlitFramebuffer(0, 0, kSize, kSize, 0, 0, kSize, kSize, GL_COLOR_BUFFER_BIT, GL_NEAREST);
  EXPECT_EQ(glGetError(), GLenum{GL_NO_ERROR});

  glBindFramebuffer(GL_FRAMEBUFFER, destination);
  constexpr std::array<GLenum, 2> kBoth = {GL_COLOR_ATTACHMENT0, GL_COLOR_ATTACHMENT1};
  // From here on attachment 1 is a target as well, so the driver has to have it back after the
  // blit set it aside.
  glDrawBuffers(kBoth.size(), kBoth.data());
  // Clears draw buffer 1 only. The blitted red in attachment 0 must survive this for the last
  // check.
  glClearBufferfv(GL_COLOR, 1, std::array{0.0f, 1.0f, 0.0f, 1.0f}.data());
  glReadBuffer(GL_COLOR_ATTACHMENT1);
  EXPECT_THAT(read_pixels(2, 2), Each(kGreen)) << "the attachment that the blit left out is a target again";
  // Only now is the whole of the first attachment within the framebuffer.
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT1, GL_RENDERBUFFER, 0);
  glReadBuffer(GL_COLOR_ATTACHMENT0);
  EXPECT_THAT(pixels(), Each(kRed));
}

// Without a read buffer only the colour is left out.
TEST_F(AttachmentTest, BlitWithoutAReadBufferStillCarriesDepth) {
  // The source holds red at depth 0.25 and the destination is clear at depth 1, so the two parts
  // of the blit can be told apart afterwards.
  const Painter paint;
  const GLuint source = bind_new_framebuffer();
  attach_renderbuffer(GL_COLOR_ATTACHMENT0, GL_RGBA8, kSize);
  attach_renderbuffer(GL_DEPTH_ATTACHMENT, GL_DEPTH_COMPONENT24, kSize);
  clear_to(kRed);
  glClearBufferfv(GL_DEPTH, 0, std::array{0.25f}.data());
  // Applies to the source, which is still bound. Its colour attachment stays in place, so the
  // missing read buffer is the only reason to leave out the colour.
  glReadBuffer(GL_NONE);
  const GLuint destination = bind_new_framebuffer();
  attach_renderbuffer(GL_COLOR_ATTACHMENT0, GL_RGBA8, kSize);
  attach_renderbuffer(GL_DEPTH_ATTACHMENT, GL_DEPTH_COMPONENT24, kSize);
  clear_to(kClear);
  glClearBufferfv(GL_DEPTH, 0, std::array{1.0f}.data());
  glBindFramebuffer(GL_READ_FRAMEBUFFER, source);
  // Asking for colour without a read buffer is no error; that part is skipped and the depth must
  // still be copied.
  glBlitFramebuffer(0, 0, kSize, kSize, 0, 0, kSize, kSize, GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT, GL_NEAREST);
  EXPECT_EQ(glGetError(), GLenum{GL_NO_ERROR});
  glBindFramebuffer(GL_FRAMEBUFFER, destination);
  EXPECT_THAT(pixels(), Each(kClear)) << "no colour is blitted";
  glEnable(GL_DEPTH_TEST);
  paint({0, 1, 0, 1}, 0.5f);
  EXPECT_THAT(pixels(), Each(kClear)) << "the blitted depth of 0.25 hides a draw at 0.5";
  // Nearer than the blitted 0.25, so this draw passes. It shows that the draw before failed on
  // depth and not because drawing was broken.
  paint({0, 1, 0, 1}, 0.0f);
  EXPECT_THAT(pixels(), Each(kGreen));
}

// Resolves a target of 4 samples into the window's surface, then tests the depth and stencil that
// arrived there with queries, which need no read-back of either.
TEST_F(AttachmentTest, BlitResolvesSamplesAndCarriesDepthAndStencil) {
  use_program({kCoveringVertexShader, kWhiteFragmentShader});
  bind_new_framebuffer();
  attach_renderbuffer(GL_COLOR_ATTACHMENT0, GL_RGBA8, kSize, 4);
  attach_renderbuffer(GL_DEPTH_STENCIL_ATTACHMENT, GL_DEPTH24_STENCIL8, kSize, 4);
  clear_to(kClear);
  glClearBufferfi(GL_DEPTH_STENCIL, 0, 0.25f, 9);
  glEnable(GL_SAMPLE_MASK);
  // Only sample 0 of each pixel is drawn, so the resolve has to average one white sample with
  // three clear ones: 255 / 4 rounds to 64, 0x40 in each channel.
  glSampleMaski(0, 0b0001);
  cover();
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
  glBlitFramebuffer(0, 0, kSize, kSize, 0, 0, kSize, kSize,
                    GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT, GL_NEAREST);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  EXPECT_THAT(pixels(), Each(0x40404040));

  glEnable(GL_DEPTH_TEST);
  glEnable(GL_STENCIL_TEST);
  glStencilFunc(GL_EQUAL, 9, 0xFF);
  // The draw at 0.5 is behind the blitted 0.25 and fails the default test for less. A wrong
  // stencil would fail it too, so this check is not enough by itself.
  EXPECT_FALSE(query(GL_ANY_SAMPLES_PASSED, cover));
  glDepthFunc(GL_GREATER);
  // With the comparison reversed the same draw passes, which needs a stored depth below 0.5 and
  // also a stencil of 9. The two queries together confirm both values.
  EXPECT_TRUE(query(GL_ANY_SAMPLES_PASSED, cover));
}

// Blits each renderable format into the widest one of its kind, since GL allows no blit between
// integer and other formats, and compares the decoded values on the two sides.
TEST_F(AttachmentTest, BlitConvertsBetweenTheFormatsOfAKind) {
  const GLuint source = bind_new_framebuffer(), destination = bind_new_framebuffer();
  for (const ColorFormat& from : kColorFormats) {
    if (!from.is_renderable) continue;
    // All formats that are not integers share RGBA32F, which can hold their values without further
    // loss.
    const GLenum wide = from.kind == Kind::Uint ? GL_RGBA32UI : from.kind == Kind::Sint ? GL_RGBA32I : GL_RGBA32F;
    const ColorFormat& to = *std::ranges::find(kColorFormats, wide, &ColorFormat::internal_format);
    glBindFramebuffer(GL_FRAMEBUFFER, destination);
    attach_renderbuffer(GL_COLOR_ATTACHMENT0, wide, 4);
    glBindFramebuffer(GL_FRAMEBUFFER, source);
    // This bind and attachment leave the source bound for drawing as well, so the clear below goes
    // to it; the destination is bound for drawing only afterwards.
    attach_renderbuffer(GL_COLOR_ATTACHMENT0, from.internal_format, 2);
    clear_in_kind(from);
    uint8_t stored[16] = {}, converted[16] = {};
    // What the source really stores is the reference, not the colour asked for. Rounding in a
    // narrow format thus affects both sides alike and does not count against the blit.
    glReadPixels(0, 0, 1, 1, from.format, from.type, stored);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, destination);
    // Enlarges 2 by 2 to 4 by 4, so the conversion takes place in a scaling blit. The far corner
    // is the pixel that is read.
    glBlitFramebuffer(0, 0, 2, 2, 0, 0, 4, 4, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    glBindFramebuffer(GL_FRAMEBUFFER, destination);
    glReadPixels(3, 3, 1, 1, to.format, to.type, converted);
    // The tolerance of 0.002 is about half a step of an 8-bit channel, 1 / 255.
    EXPECT_THAT(to.decode(converted), testing::Pointwise(testing::DoubleNear(2e-3), from.decode(stored))) << from;
  }
}

// Pairs each depth or stencil format with the points it can serve, including combined formats
// attached for one aspect alone. Column 0 is marked in one framebuffer, blitted to another, and
// must there block a draw.
TEST_F(AttachmentTest, EveryDepthAndStencilFormatIsRenderedAndBlitted) {
  const Painter paint;
  for (auto [format, point] : {std::pair{GL_DEPTH_COMPONENT16, GL_DEPTH_ATTACHMENT},
                               {GL_DEPTH_COMPONENT24, GL_DEPTH_ATTACHMENT},
                               {GL_DEPTH_COMPONENT32F, GL_DEPTH_ATTACHMENT},
                               {GL_STENCIL_INDEX8, GL_STENCIL_ATTACHMENT},
                               {GL_DEPTH24_STENCIL8, GL_STENCIL_ATTACHMENT},
                               {GL_DEPTH32F_STENCIL8, GL_STENCIL_ATTACHMENT},
                               {GL_DEPTH32F_STENCIL8, GL_DEPTH_ATTACHMENT},
                               {GL_DEPTH32F_STENCIL8, GL_DEPTH_STENCIL_ATTACHMENT}}) {
    for (GLsizei samples : {0, 4}) {
      GLuint framebuffers[2];
      for (GLuint& framebuffer : framebuffers) {
        framebuffer = bind_new_framebuffer();
        // The address comparison picks out the first element: framebuffers[0] is single-sampled,
        // and framebuffers[1] has the samples of this round. The blit below goes from the second
        // to the first and so is a resolve when there are 4.
        attach_renderbuffer(GL_COLOR_ATTACHMENT0, GL_RGBA8, kSize, &framebuffer == framebuffers ? 0 : samples);
        attach_renderbuffer(point, format, kSize, &framebuffer == framebuffers ? 0 : samples);
        clear_to(kClear);
        // Clears depth to 1 and stencil to 0 in one call, whichever of them is attached; an aspect
        // without an attachment is ignored.
        glClearBufferfi(GL_DEPTH_STENCIL, 0, 1, 0);
      }
      // The second marks its first column; a later draw into the first must fail just there.
      glEnable(GL_DEPTH_TEST);
      glEnable(GL_STENCIL_TEST);
      glStencilFunc(GL_EQUAL, 0, 0xFF);
      // The marking draw passes where the stencil is 0 and raises it to 1, so column 0 gets a
      // depth of 0.25 and a stencil of 1, as far as the format has them.
      glStencilOp(GL_KEEP, GL_KEEP, GL_INCR);
      within(0, 0, 1, kSize, [&] { paint({1, 0, 0, 1}, 0.25f); });
      // Changes the draw binding only. The framebuffer made last, framebuffers[1], is still bound
      // for reading and becomes the source.
      glBindFramebuffer(GL_DRAW_FRAMEBUFFER, framebuffers[0]);
      // Both aspects are asked for each time; one that is missing on both sides is skipped without
      // an error.
      glBlitFramebuffer(0, 0, kSize, kSize, 0, 0, kSize, kSize, GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT,
                        GL_NEAREST);
      glBindFramebuffer(GL_FRAMEBUFFER, framebuffers[0]);
      // Must fail in column 0 by whichever of the two aspects the format carries, and pass in
      // column 1, which was not marked.
      paint({0, 1, 0, 1});
      EXPECT_THAT(read_pixels(2, 1), ElementsAre(kClear, kGreen))
          << std::hex << format << ' ' << point << ' ' << samples;
    }
  }
}

// A stencil test that compares nothing (value mask 0) still changes the stored values where it writes, and keeps them
// where it does not, also when they were left in memory by an earlier frame.
TEST_F(AttachmentTest, AStencilTestThatComparesNothingChangesOrKeepsTheStoredValues) {
  constexpr GLint kStored = 5;
  // `function` and `operation` set up the draw under test, and `expected` is the stencil value
  // that it must leave behind.
  struct Row {
    GLenum function, operation;
    GLuint write_mask;
    GLint expected;
  };
  const Painter paint;
  // Starting from 5: incrementing gives 6, inverting 8 bits gives 250, and decrementing on failure
  // gives 4. A write mask of 0x0F still lets the whole change from 5 to 6 through, and a mask of 0
  // keeps 5 although the test passes and the operation would increment.
  for (const Row& row : {Row{GL_ALWAYS, GL_INCR, 0xFF, kStored + 1},
                         {GL_ALWAYS, GL_INVERT, 0xFF, 0xFF - kStored},
                         {GL_NEVER, GL_DECR, 0xFF, kStored - 1},
                         {GL_ALWAYS, GL_INCR, 0x0F, kStored + 1},
                         {GL_ALWAYS, GL_INCR, 0, kStored},
                         {GL_EQUAL, GL_INCR, 0, kStored}}) {
    bind_new_framebuffer();
    attach_renderbuffer(GL_COLOR_ATTACHMENT0, GL_RGBA8, kSize);
    attach_renderbuffer(GL_DEPTH_STENCIL_ATTACHMENT, GL_DEPTH24_STENCIL8, kSize);
    clear_to(kClear);
    glClearBufferfi(GL_DEPTH_STENCIL, 0, 1, kStored);
    // Finishes the clear on its own, so the stored 5 must be loaded from memory for the draw
    // below.
    glFinish();

    glEnable(GL_STENCIL_TEST);
    // A value mask of 0 reduces both sides of the comparison to 0, so GL_EQUAL passes whatever is
    // stored. The stored value still matters, as the operations start from it.
    glStencilFunc(row.function, 0, 0);
    // The same operation for all three outcomes, so the GL_NEVER row changes the value by way of
    // its failure.
    glStencilOp(row.operation, row.operation, row.operation);
    glStencilMask(row.write_mask);
    paint({1, 0, 0, 1});
    // The mask also applies to stencil clears. Left at 0 or 0x0F, it would keep the next row's
    // clear from setting all bits.
    glStencilMask(0xFF);
    // The stencil is read by means of a second draw: it turns the pixel green only if the stored
    // value equals the expected one in all 8 bits, and it keeps the value as it is.
    glStencilFunc(GL_EQUAL, row.expected, 0xFF);
    glStencilOp(GL_KEEP, GL_KEEP, GL_KEEP);
    paint({0, 1, 0, 1});
    glDisable(GL_STENCIL_TEST);
    EXPECT_EQ(read_pixels(1, 1)[0], kGreen)
        << std::hex << row.function << ' ' << row.operation << ' ' << row.write_mask;
  }
}

// Occlusion queries count the samples that pass every per-fragment test, whatever is written, and the queries of
// primitives count what the application draws. The driver's own draws (clears within a scissor or mask, blits,
// resolves, mipmaps, the reload of a target after a flush) count in neither.
TEST_F(AttachmentTest, QueriesCountTheApplicationsDrawsAlone) {
  // Each row's work runs once under each of three query targets, from the same starting state.
  // `passes` is the answer of both occlusion queries and `primitives` that of the primitive count.
  const Painter paint;
  const GLuint sampled = make_texture(GL_RGBA8, kSize, 3);
  GLuint sources[2];
  for (GLuint& source : sources) {
    source = bind_new_framebuffer();
    // The first source is multisampled, so blitting it is a resolve. The second is level 0 of a
    // mipmapped texture, which the mipmap row uses again. Both are painted here, before any query
    // begins.
    if (&source == sources)
      attach_renderbuffer(GL_COLOR_ATTACHMENT0, GL_RGBA8, kSize, 4);
    else
      glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, sampled, 0);
    paint({0, 1, 0, 1});
  }
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  // GL_NEVER fails the draw at any stored depth, so this works in every row, even after a swap has
  // left the depth buffer undefined.
  auto behind = [&] {
    glDepthFunc(GL_NEVER);
    paint({1, 0, 0, 1});
  };
  // Puts the read binding back to the default framebuffer, which the copy into a texture in a
  // later row reads from.
  auto blit = [&](GLuint source, GLint size, GLenum filter) {
    glBindFramebuffer(GL_READ_FRAMEBUFFER, source);
    glBlitFramebuffer(0, 0, kSize, kSize, 0, 0, size, size, GL_COLOR_BUFFER_BIT, filter);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  };
  struct Row {
    const char* name;
    std::function<void()> work;
    bool passes;
    GLuint primitives;
  };
  // Failing fragments do not take a primitive out of the count, nor does the scissor, the
  // rasterizer's discard or a shader that discards: each draw counts as one. Rows made up of the
  // driver's own work alone expect 0 of both.
  const Row rows[] = {
      {"a draw in front",
       [&] {
         paint({1, 0, 0, 1});
       },
       true, 1},
      {"a draw behind", behind, false, 1},
      {"a draw that fails the stencil test",
       [&] {
         // Depth would let this draw pass, so the stencil test is the only thing that can stop it.
         glEnable(GL_STENCIL_TEST);
         glStencilFunc(GL_NEVER, 0, 0xFF);
         paint({1, 0, 0, 1});
       },
       false, 1},
      {"a draw outside the scissor", [&] { within(kSize, 0, 1, 1, [&] {
                                             // The scissor begins at column kSize, just past the
                                             // right edge, so no pixel of the surface is inside.
                                             paint({1, 0, 0, 1});
                                           }); }, false, 1},
      {"a draw that the rasterizer discards",
       [&] {
         glEnable(GL_RASTERIZER_DISCARD);
         paint({1, 0, 0, 1});
       },
       false, 1},
      {"a draw whose fragments discard",
       [] {
         use_fragment_shader("out vec4 color; void main() { discard; }");
         cover();
       },
       false, 1},
      {"a draw that writes nothing",
       [&] {
         // Without colour and depth writes the draw leaves no trace, yet its samples pass all
         // tests and have to be counted. A driver that dropped the draw as useless would fail
         // here.
         glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
         glDepthMask(GL_FALSE);
         paint({1, 0, 0, 1});
       },
       true, 1},
      {"draws behind on either side of a flush",
       [&] {
         behind();
         // Splits the query across two passes, so the counts of both must be added up and the
         // second must not start from a wrong state.
         glFinish();
         behind();
       },
       false, 2},
      {"a draw in front before a swap",
       [&] {
         paint({1, 0, 0, 1});
         // The query stays active across the swap. The draw before it passes and the one after it
         // does not, so the result must include what was counted in the earlier frame.
         eglSwapBuffers(egl_.display, egl_.surface);
         behind();
       },
       true, 2},
      {"clears, whole, within a scissor and masked",
       [] {
         glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
         // Clears that cover only part of the target, or only some channels, are those that the
         // driver may have to carry out as draws.
         within(2, 2, 5, 5, [] { glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT); });
         glColorMask(GL_TRUE, GL_FALSE, GL_TRUE, GL_TRUE);
         glClear(GL_COLOR_BUFFER_BIT);
       },
       false, 0},
      {"a resolve and a scaled blit",
       [&] {
         blit(sources[0], kSize, GL_NEAREST);
         // Half the size with linear filtering cannot be done as a plain copy. The multisampled
         // source above keeps its size, since GL does not scale when it resolves.
         blit(sources[1], kSize / 2, GL_LINEAR);
       },
       false, 0},
      {"mipmaps and a copy",
       [&] {
         glBindTexture(GL_TEXTURE_2D, sampled);
         // Generating levels 1 and 2 renders from level to level, and the copy after it reads the
         // surface back into level 0; neither may reach the query.
         glGenerateMipmap(GL_TEXTURE_2D);
         glCopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 0, 0, kSize, kSize);
       },
       false, 0},
  };
  for (const Row& row : rows) {
    for (GLenum target : {GL_ANY_SAMPLES_PASSED, GL_ANY_SAMPLES_PASSED_CONSERVATIVE, GL_PRIMITIVES_GENERATED}) {
      // Resets what the previous row may have changed, notably the depth function that `behind`
      // sets to GL_NEVER.
      glEnable(GL_DEPTH_TEST);
      glDepthFunc(GL_LESS);
      glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
      // The occlusion queries answer 0 or 1, which compares equal to the bool in the row.
      EXPECT_EQ(query(target, row.work), target == GL_PRIMITIVES_GENERATED ? row.primitives : row.passes)
          << row.name << ' ' << std::hex << target;
      // Done right after the row and not at the top of the loop, because the clear that opens the
      // next round obeys the colour and depth masks and is dropped while the rasterizer discards.
      glDisable(GL_STENCIL_TEST);
      glDisable(GL_RASTERIZER_DISCARD);
      glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
      glDepthMask(GL_TRUE);
    }
  }
  glDeleteFramebuffers(2, sources);
  glDeleteTextures(1, &sampled);
}

// With nothing attached, the default width and height alone bound the framebuffer. Queries find
// its edges first, and then a shader that counts its own runs measures the whole area.
TEST_F(AttachmentTest, RendersWithoutAttachmentsAtItsDefaultSize) {
  use_program({kCoveringVertexShader, kWhiteFragmentShader});
  bind_new_framebuffer();
  glFramebufferParameteri(GL_FRAMEBUFFER, GL_FRAMEBUFFER_DEFAULT_WIDTH, 5);
  glFramebufferParameteri(GL_FRAMEBUFFER, GL_FRAMEBUFFER_DEFAULT_HEIGHT, 3);
  // A viewport of one pixel is moved about: (4, 2) is the last pixel of 5 by 3, and the other two
  // positions are one step outside, to the right and above.
  for (auto [x, y, passes] : {std::tuple{4, 2, true}, {5, 2, false}, {4, 3, false}}) {
    glViewport(x, y, 1, 1);
    EXPECT_EQ(query(GL_ANY_SAMPLES_PASSED, cover), passes) << x << ' ' << y;
  }

  // A new default size holds from the next draw on; an attachment's size overrides it until it is detached again.
  const GLuint counter = make_buffer(GL_SHADER_STORAGE_BUFFER, std::vector<GLuint>(1));
  // Also binds the buffer to the general storage-buffer target, which the helper below uses to
  // reset and read it.
  glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 0, counter);
  use_fragment_shader(
      "layout(std430, binding = 0) buffer Counter { uint fragments; }; void main() { atomicAdd(fragments, 1u); }");
  // Larger than any framebuffer size used below, so the count is limited by the framebuffer and
  // not by the viewport.
  glViewport(0, 0, 2 * kSize, 2 * kSize);
  // Counts the fragments of one draw: zeroes the counter, draws, and reads it back.
  const auto fragments = [] {
    glBufferData(GL_SHADER_STORAGE_BUFFER, sizeof(GLuint), std::vector<GLuint>(1).data(), GL_DYNAMIC_COPY);
    cover();
    // Makes the shader's atomic writes visible to the buffer read that follows; GL does not order
    // the two without it.
    glMemoryBarrier(GL_BUFFER_UPDATE_BARRIER_BIT);
    return read_buffer<GLuint>(GL_SHADER_STORAGE_BUFFER, 1)[0];
  };
  EXPECT_EQ(fragments(), 5u * 3u);
  glFramebufferParameteri(GL_FRAMEBUFFER, GL_FRAMEBUFFER_DEFAULT_WIDTH, 16);
  EXPECT_EQ(fragments(), 16u * 3u);
  const GLuint renderbuffer = attach_renderbuffer(GL_COLOR_ATTACHMENT0, GL_RGBA8, kSize);
  EXPECT_EQ(fragments(), GLuint(kSize * kSize));
  // Detaching uncovers the default size again, 16 wide since the last change, so the attachment
  // must not have overwritten it.
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, 0);
  EXPECT_EQ(fragments(), 16u * 3u);
  glFramebufferParameteri(GL_FRAMEBUFFER, GL_FRAMEBUFFER_DEFAULT_SAMPLES, 4);
  EXPECT_EQ(integer(GL_SAMPLES), 4);
  // Four samples do not change the count, because the shader runs once per covered pixel: 16 * 3 =
  // 48.
  EXPECT_EQ(fragments(), 16u * 3u);
  glEnable(GL_SAMPLE_SHADING);
  // A minimum of 1 asks for one shader run for every sample, so the count becomes 4 * 48 = 192.
  glMinSampleShading(1);
  EXPECT_EQ(fragments(), 4u * 16u * 3u);
  glDisable(GL_SAMPLE_SHADING);
  glDeleteRenderbuffers(1, &renderbuffer);
  glDeleteBuffers(1, &counter);
}

// Multisampled storage takes the fewest samples that the format lists for its target from the request up, and none
// when every listed count lies below the request.
TEST_F(AttachmentTest, MultisampledStorageTakesTheNextCountThatTheFormatLists) {
  // Lets renderbuffers and multisampled textures run through the same checks: `store` creates new
  // storage and `samples` asks the object that `store` left bound how many samples it got.
  struct Target {
    GLenum target;
    std::function<void(GLsizei, GLenum)> store;
    std::function<GLint()> samples;
  };
  const Target targets[] = {
      {GL_RENDERBUFFER,
       [](GLsizei samples, GLenum format) {
         GLuint renderbuffer;
         glGenRenderbuffers(1, &renderbuffer);
         glBindRenderbuffer(GL_RENDERBUFFER, renderbuffer);
         glRenderbufferStorageMultisample(GL_RENDERBUFFER, samples, format, 4, 4);
       },
       [] {
         // -1 is not a sample count, so a query that wrote nothing would fail the comparison.
         GLint samples = -1;
         glGetRenderbufferParameteriv(GL_RENDERBUFFER, GL_RENDERBUFFER_SAMPLES, &samples);
         return samples;
       }},
      {GL_TEXTURE_2D_MULTISAMPLE,
       [](GLsizei samples, GLenum format) {
         bind_new_texture(GL_TEXTURE_2D_MULTISAMPLE);
         glTexStorage2DMultisample(GL_TEXTURE_2D_MULTISAMPLE, samples, format, 4, 4, GL_TRUE);
       },
       [] {
         GLint samples = -1;
         glGetTexLevelParameteriv(GL_TEXTURE_2D_MULTISAMPLE, 0, GL_TEXTURE_SAMPLES, &samples);
         return samples;
       }},
  };
  for (const Target& target : targets) {
    for (GLenum format : {GL_RGBA8, GL_RGBA16F, GL_R11F_G11F_B10F, GL_RGBA8UI, GL_R32I, GL_DEPTH24_STENCIL8,
                          GL_DEPTH_COMPONENT32F, GL_STENCIL_INDEX8}) {
      GLint count = 0;
      glGetInternalformativ(target.target, format, GL_NUM_SAMPLE_COUNTS, 1, &count);
      std::vector<GLint> listed(count);
      glGetInternalformativ(target.target, format, GL_SAMPLES, count, listed.data());
      // With an empty list each request would be expected to fail, and the loop below would prove
      // nothing.
      ASSERT_FALSE(listed.empty()) << std::hex << format;
      // Includes 17, one above 16, so that requests beyond the end of a list are tried as well.
      for (GLsizei requested = 1; requested <= 17; ++requested) {
        // GL lists the counts in descending order. Walking the list backwards therefore finds the
        // smallest one that suffices: for a list of 8 and 4, a request of 3 finds 4, a request of
        // 5 finds 8, and a request of 9 finds none.
        const auto next = std::ranges::find_if(listed.rbegin(), listed.rend(), [&](GLint n) { return n >= requested; });
        target.store(requested, format);
        SCOPED_TRACE(testing::Message() << std::hex << target.target << ' ' << format << std::dec << ' ' << requested);
        if (next == listed.rend()) {
          // Storage is refused rather than created with fewer samples than requested.
          EXPECT_EQ(glGetError(), GLenum{GL_INVALID_OPERATION});
        } else {
          EXPECT_EQ(glGetError(), GLenum{GL_NO_ERROR});
          EXPECT_EQ(target.samples(), *next);
        }
      }
    }
  }
  // Anchors for the lists themselves: four samples at least where the limits promise them, one for integers.
  for (GLenum format : {GL_RGBA8, GL_RGBA16F, GL_DEPTH24_STENCIL8}) {
    // The loops above only compare the driver with its own lists. These checks pin the smallest
    // entry to a fixed number, so a list that is wrong in itself is noticed.
    targets[0].store(1, format);
    EXPECT_EQ(targets[0].samples(), 4) << std::hex << format;
  }
  targets[1].store(1, GL_RGBA8UI);
  EXPECT_EQ(targets[1].samples(), limit(GL_MAX_INTEGER_SAMPLES));
}

// Invalidates one rectangle of colour and the whole of depth, then checks a pixel outside the
// rectangle and uses the stencil, which shares its image with the depth. The depth test stays off,
// so the undefined depth has no influence.
TEST_F(AttachmentTest, InvalidationSparesTheOtherBuffersAndTheRest) {
  const Painter paint;
  bind_new_framebuffer();
  attach_renderbuffer(GL_COLOR_ATTACHMENT0, GL_RGBA8, kSize);
  attach_renderbuffer(GL_DEPTH_STENCIL_ATTACHMENT, GL_DEPTH24_STENCIL8, kSize);
  glEnable(GL_STENCIL_TEST);
  glStencilFunc(GL_EQUAL, 3, 0xFF);
  // Once with the later draw free to join the same pass, and once with the invalidated state
  // written out and loaded again in between.
  for (bool flushes : {false, true}) {
    glClearBufferfi(GL_DEPTH_STENCIL, 0, 1, 3);
    paint({1, 0, 0, 1});
    // The rectangle covers columns and rows 4 to 11. The pixels read below are in row 0 and must
    // keep their colour.
    glInvalidateSubFramebuffer(GL_FRAMEBUFFER, 1, std::array<GLenum, 1>{GL_COLOR_ATTACHMENT0}.data(), 4, 4, 8, 8);
    glInvalidateFramebuffer(GL_FRAMEBUFFER, 1, std::array<GLenum, 1>{GL_DEPTH_ATTACHMENT}.data());
    if (flushes) glFinish();
    // Passes only where the stencil is still 3, so green in pixel 1 shows that invalidating the
    // depth spared the stencil.
    within(1, 0, 1, 1, [&] { paint({0, 1, 0, 1}); });
    // Pixel 0 was not drawn again, so its red comes from before the invalidation.
    EXPECT_THAT(read_pixels(2, 1), ElementsAre(kRed, kGreen)) << flushes;
  }
}

// The texture itself has one sample per pixel; the four samples exist only for rendering and must
// be averaged into it without an explicit blit.
TEST_F(AttachmentTest, ATextureResolvesItsImplicitSamples) {
  use_program({kCoveringVertexShader, kWhiteFragmentShader});
  const GLuint texture = bind_solid_texture(kClear, kSize);
  bind_new_framebuffer();
  EXTENSION(PFNGLFRAMEBUFFERTEXTURE2DMULTISAMPLEEXTPROC, glFramebufferTexture2DMultisampleEXT)
  (GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0, 4);
  EXPECT_EQ(integer(GL_SAMPLES), 4);
  glEnable(GL_SAMPLE_MASK);
  // One of four samples is drawn, so each channel ends up at a quarter of 255, rounded to 0x40.
  glSampleMaski(0, 0b0001);
  cover();
  // Reading the texture, not the framebuffer, checks that the resolved pixels really arrived in
  // its storage.
  EXPECT_THAT(read_texture(texture, kSize, kSize), Each(0x40404040));
}

// Points agree on implicit resolution or the framebuffer is incomplete; a renderbuffer that gets storage of the other
// kind while it is attached changes what its point reports.
TEST_F(AttachmentTest, ARenderbufferAttachedKeepsItsResolveKindUpToDate) {
  const GLuint texture = bind_solid_texture(kClear, kSize);
  bind_new_framebuffer();
  EXTENSION(PFNGLFRAMEBUFFERTEXTURE2DMULTISAMPLEEXTPROC, glFramebufferTexture2DMultisampleEXT)
  (GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0, 4);
  GLuint renderbuffer;
  glGenRenderbuffers(1, &renderbuffer);
  glBindRenderbuffer(GL_RENDERBUFFER, renderbuffer);
  // The core call gives explicit samples. The count of 4 equals the texture's, so the status below
  // is due to the way of resolving alone.
  glRenderbufferStorageMultisample(GL_RENDERBUFFER, 4, GL_DEPTH_COMPONENT16, kSize, kSize);
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, renderbuffer);
  const auto status = [] { return glCheckFramebufferStatus(GL_FRAMEBUFFER); };
  EXPECT_EQ(status(), GLenum(GL_FRAMEBUFFER_INCOMPLETE_MULTISAMPLE));
  const auto storage_ext = EXTENSION(PFNGLRENDERBUFFERSTORAGEMULTISAMPLEEXTPROC, glRenderbufferStorageMultisampleEXT);
  // Replaces the storage of the renderbuffer while it is attached, now with implicit resolution
  // like the texture. It is not attached again, so the framebuffer must look at the renderbuffer's
  // current state.
  storage_ext(GL_RENDERBUFFER, 4, GL_DEPTH_COMPONENT16, kSize, kSize);
  EXPECT_EQ(status(), GLenum(GL_FRAMEBUFFER_COMPLETE));
  // And back to explicit samples, so that the change is followed in both directions.
  glRenderbufferStorageMultisample(GL_RENDERBUFFER, 4, GL_DEPTH_COMPONENT16, kSize, kSize);
  EXPECT_EQ(status(), GLenum(GL_FRAMEBUFFER_INCOMPLETE_MULTISAMPLE));
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
  glDeleteRenderbuffers(1, &renderbuffer);
}

// First checks the encoding of clears and draws into an sRGB texture, then which of two settings,
// the texture's or the sampler's, decides whether a lookup decodes.
TEST_F(AttachmentTest, SrgbEncodingAndDecodingCanBeTurnedOff) {
  const Painter paint;
  const GLuint texture = make_texture(GL_SRGB8_ALPHA8, kSize);
  const GLuint framebuffer = bind_new_framebuffer();
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
  // The linear value 0.2 is 0x33 as a byte. The sRGB curve takes 0.2 to about 0.485, which is
  // 0x7C. The round with encoding on comes last, so the texture is left holding 0x7C for the
  // lookups below.
  for (auto [set, stored] : {std::pair{&glDisable, 0xFF333333}, {&glEnable, 0xFF7C7C7C}}) {
    set(GL_FRAMEBUFFER_SRGB_EXT);
    clear_to(0xFF333333);
    EXPECT_THAT(pixel(0, 0), IsColorNear(stored, 1));
    clear_to(kClear);
    paint({0.2f, 0.2f, 0.2f, 1});
    EXPECT_THAT(pixel(0, 0), IsColorNear(stored, 1));
  }
  // Deleting the bound framebuffer returns to the default one, so the lookups below do not render
  // into the texture that they read.
  glDeleteFramebuffers(1, &framebuffer);
  // A bound sampler object decides for filtered lookups and gathers; a texel fetch reads through no sampler, so the
  // texture's own setting decides for it.
  constexpr uint32_t kDecoded = 0xFF333333, kStored = 0xFF7C7C7C;
  constexpr GLenum kNoSampler = GL_NONE, kSkip = GL_SKIP_DECODE_EXT, kDecode = GL_DECODE_EXT;
  // `both` scales the sampled part by 0.001, which is less than one step, so its result follows
  // the fetch while the shader still uses both kinds of lookup. `apart` puts the sampled value in
  // red and the fetched one in green, so one pixel shows the two decisions side by side.
  const char *sample = "texture(image, place)", *gather = "vec4(textureGather(image, place, 0).xyz, 1)",
             *fetch = "texelFetch(image, ivec2(0), 0)",
             *both = "texture(image, place) * 0.001 + texelFetch(image, ivec2(0), 0)",
             *apart = "vec4(texture(image, place).r, texelFetch(image, ivec2(0), 0).g, 0, 1)";
  struct Case {
    const char* lookup;
    // kNoSampler as the sampler setting means that no sampler object is bound, and the texture's
    // own setting then holds for each lookup.
    GLenum texture_setting, sampler_setting;
    uint32_t expected;
  };
  // Where the two settings differ, `sample` and `gather` follow the sampler and `fetch` follows
  // the texture. In the first `apart` case the sampler decodes, giving red 0x33, and the texture
  // does not, giving green 0x7C; the second case swaps them.
  const Case cases[] = {
      {sample, kDecode, kNoSampler, kDecoded}, {sample, kSkip, kNoSampler, kStored},
      {sample, kDecode, kSkip, kStored},       {sample, kSkip, kDecode, kDecoded},
      {gather, kSkip, kNoSampler, kStored},    {gather, kSkip, kDecode, kDecoded},
      {fetch, kDecode, kNoSampler, kDecoded},  {fetch, kSkip, kNoSampler, kStored},
      {fetch, kDecode, kSkip, kDecoded},       {fetch, kSkip, kDecode, kStored},
      {both, kSkip, kNoSampler, kStored},      {both, kDecode, kNoSampler, kDecoded},
      {both, kDecode, kSkip, kDecoded},        {both, kSkip, kDecode, kStored},
      {apart, kSkip, kDecode, 0xFF007C33},     {apart, kDecode, kSkip, 0xFF00337C},
  };
  GLuint sampler;
  glGenSamplers(1, &sampler);
  // The default minification filter of a new sampler object uses mipmaps, and this texture has
  // only one level.
  glSamplerParameteri(sampler, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  for (const Case& test : cases) {
    const GLuint program = use_sampling_program("sampler2D", test.lookup);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_SRGB_DECODE_EXT, test.texture_setting);
    if (test.sampler_setting != kNoSampler)
      glSamplerParameteri(sampler, GL_TEXTURE_SRGB_DECODE_EXT, test.sampler_setting);
    // Binding 0 takes away the sampler of an earlier case; otherwise it would still override the
    // texture's setting.
    glBindSampler(0, test.sampler_setting == kNoSampler ? 0 : sampler);
    EXPECT_THAT(render(cover)[0], IsColorNear(test.expected, 1))
        << test.lookup << ", texture " << std::hex << test.texture_setting << ", sampler " << test.sampler_setting;
    glDeleteProgram(program);
  }
  glBindSampler(0, 0);
  glDeleteSamplers(1, &sampler);
}

// Copies one pixel between two multisampled renderbuffers and resolves the result, which shows
// whether the samples were copied one by one.
TEST_F(AttachmentTest, CopyingARenderbufferKeepsEverySample) {
  use_program({kCoveringVertexShader, kWhiteFragmentShader});
  bind_new_framebuffer();
  const GLuint source = attach_renderbuffer(GL_COLOR_ATTACHMENT0, GL_RGBA8, kSize, 4);
  clear_to(kClear);
  glEnable(GL_SAMPLE_MASK);
  // Only sample 3 is drawn. A copy that took sample 0 for the whole pixel would come out clear,
  // and one that took sample 3 would come out white.
  glSampleMaski(0, 0b1000);
  cover();
  // Takes the place of `source` at the attachment point. The source keeps its contents, because it
  // was not deleted.
  const GLuint copy = attach_renderbuffer(GL_COLOR_ATTACHMENT0, GL_RGBA8, kSize, 4);
  clear_to(kClear);
  // Copies the single pixel (5, 5) to (1, 0), so its neighbours must stay clear.
  glCopyImageSubData(source, GL_RENDERBUFFER, 0, 5, 5, 0, copy, GL_RENDERBUFFER, 0, 1, 0, 0, 1, 1, 1);
  // The copy stays bound for reading and is resolved into the surface. One white sample of four
  // makes 0x40 in each channel.
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
  glBlitFramebuffer(0, 0, kSize, kSize, 0, 0, kSize, kSize, GL_COLOR_BUFFER_BIT, GL_NEAREST);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  EXPECT_THAT(read_pixels(3, 1), ElementsAre(kClear, 0x40404040, kClear));
}

// One draw is broadcast to two views, and each must land in its own layer with its own view
// number.
TEST_F(AttachmentTest, EachViewGoesToItsLayer) {
  // The vertices 0, 1 and 2 become (-1, -1), (3, -1) and (-1, 3), one triangle that covers the
  // viewport without any vertex buffer. The view number is passed on flat and chooses the colour:
  // red for view 0, green for view 1.
  use_program({{GL_VERTEX_SHADER, R"(#version 320 es
    #extension GL_OVR_multiview2 : require
    layout(num_views = 2) in;
    flat out uint view;
    void main() { view = gl_ViewID_OVR; gl_Position = vec4(vec2(gl_VertexID & 1, gl_VertexID >> 1) * 4.0 - 1.0, 0.0, 1.0); })"},
               {GL_FRAGMENT_SHADER,
                "flat in uint view; out vec4 color; void main() { color = vec4(view == 0u, view == 1u, 0, 1); }"}});
  // Three layers but only two views, starting at layer 1, so a driver that ignored the base layer
  // would put red in layer 0 and fail the check of layer 1.
  const GLuint texture = make_texture(GL_RGBA8, kSize, 1, GL_TEXTURE_2D_ARRAY, 3);
  bind_new_framebuffer();
  EXTENSION(PFNGLFRAMEBUFFERTEXTUREMULTIVIEWOVRPROC, glFramebufferTextureMultiviewOVR)
  (GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, texture, 0, 1, 2);
  cover();
  for (auto [layer, wanted] : {std::pair{1, kRed}, {2, kGreen}}) {
    glFramebufferTextureLayer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, texture, 0, layer);
    EXPECT_THAT(pixels(), Each(wanted));
  }
}

// The same green goes to two attachments over red, but blending is on for the second only. The
// first must be replaced and the second added to.
TEST_F(AttachmentTest, BlendsEachDrawBufferByItsOwnState) {
  use_program({kCoveringVertexShader,
               {GL_FRAGMENT_SHADER,
                "layout(location = 0) out vec4 color[2]; void main() { color[0] = color[1] = vec4(0, 1, 0, 1); }"}});
  bind_new_framebuffer();
  attach_renderbuffer(GL_COLOR_ATTACHMENT0, GL_RGBA8, kSize);
  // Another format than that of the first attachment, so the two draw buffers differ in layout as
  // well as in blend state. Full and empty channels survive the 5 and 6 bits exactly.
  attach_renderbuffer(GL_COLOR_ATTACHMENT1, GL_RGB565, kSize);
  glDrawBuffers(2, std::array<GLenum, 2>{GL_COLOR_ATTACHMENT0, GL_COLOR_ATTACHMENT1}.data());
  clear_to(kRed);
  glEnablei(GL_BLEND, 1);
  // Adds source and destination, so green over red gives both channels in full.
  glBlendFunci(1, GL_ONE, GL_ONE);
  cover();
  EXPECT_THAT(pixels(), Each(kGreen));
  glReadBuffer(GL_COLOR_ATTACHMENT1);
  EXPECT_THAT(pixels(), Each(kRed | kGreen));
}

// Encloses an elapsed-time query between two timestamps, so the two kinds of timer can be checked
// against each other.
TEST_F(AttachmentTest, TimerQueriesAdvanceWithTheWork) {
  use_program({kCoveringVertexShader, kWhiteFragmentShader});
  GLuint stamps[2];
  GLuint64 times[2] = {};
  glGenQueries(2, stamps);
  const auto stamp = EXTENSION(PFNGLQUERYCOUNTEREXTPROC, glQueryCounterEXT);
  stamp(stamps[0], GL_TIMESTAMP_EXT);
  const GLuint elapsed = query(GL_TIME_ELAPSED_EXT, cover);
  stamp(stamps[1], GL_TIMESTAMP_EXT);
  // Asking for the result waits until it is there, so no separate wait is needed.
  for (int i : {0, 1})
    EXTENSION(PFNGLGETQUERYOBJECTUI64VEXTPROC, glGetQueryObjectui64vEXT)(stamps[i], GL_QUERY_RESULT, &times[i]);
  EXPECT_GT(elapsed, 0u);
  // The timed draw lies wholly between the stamps, so they must be at least that far apart.
  EXPECT_GE(times[1], times[0] + elapsed);
}

// A query begun again, once its result is in, starts from no passes: the times of the passes of its earlier use, more
// than one chunk holds, count no more.
TEST_F(AttachmentTest, ATimerQueryBegunAgainTimesOnlyItsNewPasses) {
  use_program({kCoveringVertexShader, kWhiteFragmentShader});
  // One query object is used for both measurements; with a second object, times left over from the
  // first use could not show.
  GLuint name;
  glGenQueries(1, &name);
  auto elapsed = [&](int passes) {
    glBeginQuery(GL_TIME_ELAPSED_EXT, name);
    for (int i = 0; i < passes; ++i) {
      cover();
      // Submits after each draw, so the draws do not merge and the query has to collect the times
      // of many passes.
      glFlush();
    }
    glEndQuery(GL_TIME_ELAPSED_EXT);
    GLuint64 time = 0;
    // Waits for the result, so the query is finished when the next call begins it again.
    EXTENSION(PFNGLGETQUERYOBJECTUI64VEXTPROC, glGetQueryObjectui64vEXT)(name, GL_QUERY_RESULT, &time);
    return time;
  };
  constexpr int kPassesBeyondOneChunk = 80;
  const GLuint64 many = elapsed(kPassesBeyondOneChunk);
  const GLuint64 one = elapsed(1);
  EXPECT_GT(one, 0u);
  // If the earlier passes still counted, the second time would be the sum of all 81 and so exceed
  // the first.
  EXPECT_LT(one, many);
  EXPECT_EQ(glGetError(), GLenum{GL_NO_ERROR});
  glDeleteQueries(1, &name);
}

}  // namespace
}  // namespace quor::test
