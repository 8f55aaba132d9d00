/*
 * Draws small frames into window surfaces and compares what reaches the simulated screen with what
 * was drawn. A frame goes from clears or draws through a swap, then a wait until the buffer is
 * displayed, and then a read of the screen's memory, which is converted to GL's order before it is
 * compared. The parameterised tests repeat this over several ways of showing a window: turned
 * pages, copies, padded rows, 16-bit pixels and prerotation. The later tests set up the display
 * themselves for errors, buffer ages, damage, saved frames and several windows on one screen. The
 * prerotation is read from an environment variable, so it has to be set before the window is made
 * and unset afterwards.
 */
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "egl/src/fourcc.h"
#include "egl/src/winsys/pixmap.h"
#include "examples/headless.h"
#include "tests/egl/egl_test.h"

namespace quor::test {
namespace {

struct WindowCase {
  const char* name;
  control::DisplayMode mode;
  const char* prerotation = "0";
};

// The sides differ, so that a picture or a pixmap with its width and height exchanged can be told
// from an upright one.
constexpr int kWidth = 64, kHeight = 48;

// The screen's turn for the windows made while it lives; a failed assertion leaves the next test unturned.
class Prerotation {
 public:
  // The last argument lets the new value replace one that is already set.
  explicit Prerotation(const char* degrees) { setenv("QUOR_PREROTATE", degrees, true); }
  ~Prerotation() { unsetenv("QUOR_PREROTATE"); }
  // A copy that died first would unset the variable while the other object still counted on it.
  Prerotation(const Prerotation&) = delete;
  Prerotation& operator=(const Prerotation&) = delete;
};

// Opens a window on the whole screen in the mode and turn of its parameter. The test then draws,
// calls swap() and looks with on_screen(), which waits for that swap to be displayed.
class WindowTest : public EglTest, public testing::WithParamInterface<WindowCase> {
 protected:
  void SetUp() override {
    setenv("QUOR_PREROTATE", GetParam().prerotation, true);
    open_window(0);
  }
  // The variable goes first, so that it cannot reach a test that does not ask for a turn.
  void TearDown() override {
    unsetenv("QUOR_PREROTATE");
    EglTest::TearDown();
  }

  // Starts the display over in the parameter's mode, so a second call in one test replaces the
  // window that SetUp() made. The handle 0 stands for the whole screen; otherwise it is the
  // address of a 16-bit width and height.
  void open_window(EGLNativeWindowType native) {
    restart(GetParam().mode);
    EGLConfig found;
    EGLint count = 0;
    // No surface type is asked for, and EGL then looks for configs that support windows. The array
    // has room for one config, so a count of 1 means that at least one matched.
    eglChooseConfig(display_, List{EGL_DEPTH_SIZE, 1}, &found, 1, &count);
    ASSERT_EQ(count, 1);
    window_ = use(eglCreateWindowSurface(display_, found, native, nullptr));
    // A native window can have one EGL surface at a time, so a second one for the same handle has
    // to fail while the first lives.
    EXPECT_EGL_ERROR(eglCreateWindowSurface(display_, found, native, nullptr), EGL_BAD_ALLOC);
  }
  // The assertion returns from this function alone; the test that called it goes on after a
  // failure.
  void swap() { ASSERT_TRUE(eglSwapBuffers(display_, window_)) << std::hex << eglGetError(); }

  // In GL's coordinates and byte order.
  uint32_t on_screen(int x, int y) { return on_screen()[y * kWidth + x]; }
  // The whole screen, bottom row first.
  std::vector<uint32_t> on_screen() {
    // A swap may return before its frame is visible, and a read without this wait could still find
    // the frame before.
    EXPECT_TRUE(eglp_wait_buffer_displayed(display_, window_));
    const auto shown = control::read_screen().pixels;
    std::vector<uint32_t> pixels(kWidth * kHeight);
    for (int y = 0; y < kHeight; ++y) {
      // The screen's memory starts with the top row, so GL's row 0 is memory row 47. The byte swap
      // and the rotation exchange red and blue: red on the screen, 0xFFFF0000, becomes 0x0000FFFF
      // and then 0xFF0000FF, which is red in GL's byte order.
      for (int x = 0; x < kWidth; ++x)
        pixels[y * kWidth + x] = std::rotr(__builtin_bswap32(shown[(kHeight - 1 - y) * kWidth + x]), 8);
    }
    return pixels;
  }

  // What swap() and on_screen() work on. It has no value until open_window() has found a config.
  EGLSurface window_;
};

// The box covers columns 2 to 6 and rows 3 to 6, close to one corner, so a flip or a turn would
// move it. The checks sit on its lower right corner and on the pixels just beyond. Four frames are
// more than the three pages of ThreePaddedPages, so there a page is used again.
TEST_P(WindowTest, SwapsShowEachFrameUpright) {
  for (uint32_t color : {kRed, kGreen, kRed | kGreen, kRed}) {
    clear(color);
    clear_box(kBlue, 2, 3, 5, 4);
    swap();
    EXPECT_EQ(on_screen(kWidth - 1, kHeight - 1), color);
    EXPECT_EQ(on_screen(6, 3), kBlue);
    EXPECT_EQ(on_screen(7, 3), color);
    EXPECT_EQ(on_screen(6, 2), color);
  }
}

// The second frame draws nothing but its green box, so the blue box and the red around it can come
// only from the frame before.
TEST_P(WindowTest, APreservedSwapKeepsThePicture) {
  ASSERT_TRUE(eglSurfaceAttrib(display_, window_, EGL_SWAP_BEHAVIOR, EGL_BUFFER_PRESERVED));
  clear(kRed);
  clear_box(kBlue, 2, 3, 5, 4);
  swap();
  clear_box(kGreen, 30, 30, 2, 2);
  swap();
  EXPECT_EQ(on_screen(2, 3), kBlue);
  EXPECT_EQ(on_screen(31, 31), kGreen);
  EXPECT_EQ(on_screen(32, 31), kRed);
  // A frame with nothing drawn in it is the last one again, on the screen and to a read.
  swap();
  EXPECT_EQ(on_screen(31, 31), kGreen);
  EXPECT_EQ(on_screen(32, 31), kRed);
  EXPECT_EQ(pixel(2, 3), kBlue);
}

TEST_P(WindowTest, APartialUpdateKeepsWhatLiesOutsideItsRegion) {
  EGLint region[] = {20, 5, 6, 7};
  // The buffer's age has not been asked for in this frame, and until it has, a damage region is
  // refused.
  EXPECT_EGL_ERROR(eglSetDamageRegionKHR(display_, window_, region, 1), EGL_BAD_ACCESS);
  // The first frames each get a buffer that has not been shown yet, which has age 0. Afterwards
  // every buffer holds plain red, so the partial frame below has no older changes to catch up
  // with.
  for (unsigned page = 0; page < GetParam().mode.pages; ++page) {
    EXPECT_EQ(query(window_, EGL_BUFFER_AGE_KHR), 0);
    clear(kRed);
    swap();
  }
  // With the buffers taken in turn, the one that comes back was shown as many frames ago as there
  // are pages. The query is also what permits the damage region on the next line.
  EXPECT_EQ(query(window_, EGL_BUFFER_AGE_KHR), EGLint(GetParam().mode.pages));
  ASSERT_TRUE(eglSetDamageRegionKHR(display_, window_, region, 1));
  // One region a frame is the limit, even if it is the same one again.
  EXPECT_EGL_ERROR(eglSetDamageRegionKHR(display_, window_, region, 1), EGL_BAD_ACCESS);
  clear_box(kGreen, 20, 5, 6, 7);
  ASSERT_TRUE(eglSwapBuffersWithDamageKHR(display_, window_, region, 1));
  // The box covers columns 20 to 25 and rows 5 to 11, so this is its last pixel and the next check
  // is the first one outside.
  EXPECT_EQ(on_screen(25, 11), kGreen);
  EXPECT_EQ(on_screen(26, 11), kRed);
  EXPECT_EQ(on_screen(60, 40), kRed);
  // The region was that frame's: the next is drawn whole.
  clear(kBlue);
  swap();
  EXPECT_EQ(on_screen(25, 11), kBlue);
  EXPECT_EQ(on_screen(60, 40), kBlue);
}

// Tiles that lie between the boxes of the damage, within their bounds, are not rendered either.
TEST_P(WindowTest, APartialUpdateOfTwoBoxesKeepsWhatLiesBetweenThem) {
  for (unsigned page = 0; page < GetParam().mode.pages; ++page) {
    clear(kRed);
    swap();
  }
  // Beyond checking the age, this query has to come before the damage region can be set.
  EXPECT_EQ(query(window_, EGL_BUFFER_AGE_KHR), EGLint(GetParam().mode.pages));
  EGLint region[] = {2, 2, 4, 4, 40, 40, 5, 5};
  ASSERT_TRUE(eglSetDamageRegionKHR(display_, window_, region, 2));
  // The clear has no scissor, so it is the damage region alone that keeps green from the rest of
  // the window.
  clear(kGreen);
  ASSERT_TRUE(eglSwapBuffersWithDamageKHR(display_, window_, region, 2));
  EXPECT_EQ(on_screen(3, 3), kGreen);
  EXPECT_EQ(on_screen(42, 42), kGreen);
  // The boxes end at column and row 5 and begin again at 40. This pixel is inside the rectangle
  // around both but in neither of them, so it keeps the red of the earlier frames.
  EXPECT_EQ(on_screen(5, 38), kRed);
}

// A sequence of partial updates, as an application that follows the buffer age draws it: each frame damages the
// boxes that it and the frames since the buffer was last shown changed, and draws those frames' boxes again, by
// clears on some frames and draws on others. What reaches the screen is every box drawn in order over the first
// frame's background.
TEST_P(WindowTest, PartialUpdatesFollowingTheBufferAgeShowEveryFrame) {
  constexpr uint32_t kWhite = 0xFFFFFFFF;
  struct Box {
    int x, y, width, height;
    uint32_t color;
  };
  // Frame i adds boxes[i]. The first box fills the window, so each pixel has a defined colour from
  // the start, and later boxes overlap earlier ones, so that drawing them in the wrong order
  // shows.
  const Box boxes[] = {{0, 0, kWidth, kHeight, kRed}, {3, 2, 17, 9, kGreen},  {30, 20, 9, 21, kBlue},
                       {10, 5, 31, 6, kWhite},        {1, 30, 62, 3, kGreen}, {40, 1, 7, 46, kRed | kGreen},
                       {17, 17, 17, 17, kBlue},       {0, 40, 64, 8, kWhite}, {5, 9, 2, 2, kRed}};
  const GLuint program = headless::use_program({{GL_VERTEX_SHADER, R"(
    layout(location = 0) in vec2 position;
    void main() { gl_Position = vec4(position, 0.0, 1.0); })"},
                                                {GL_FRAGMENT_SHADER, R"(
    uniform highp vec4 paint;
    out highp vec4 color;
    void main() { color = paint; })"}});
  // One triangle whose corners reach to 3, twice the width of clip space, so that it covers the
  // whole window and the scissor alone shapes the box.
  constexpr float kCoveringTriangle[] = {-1, -1, 3, -1, -1, 3};
  const GLuint buffer = headless::make_buffer(GL_ARRAY_BUFFER, kCoveringTriangle);
  glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, nullptr);
  glEnableVertexAttribArray(0);
  // Odd frames clear their boxes; even ones draw them.
  auto paint = [&](const Box& box, bool by_clear) {
    if (by_clear) return clear_box(box.color, box.x, box.y, box.width, box.height);
    // Red is in the lowest byte, so index 0 gives red and index 3 gives alpha. For red,
    // 0xFF0000FF, the four values are 1, 0, 0 and 1.
    auto channel = [&](int index) { return (box.color >> 8 * index & 0xFF) / 255.0f; };
    glUniform4f(glGetUniformLocation(program, "paint"), channel(0), channel(1), channel(2), channel(3));
    glEnable(GL_SCISSOR_TEST);
    glScissor(box.x, box.y, box.width, box.height);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    glDisable(GL_SCISSOR_TEST);
  };
  // The reference picture, worked out without GL: the last box up to `frame` that covers the pixel
  // gives its colour. The 0 does not survive, as the first box covers every pixel.
  auto wanted = [&](int x, int y, int frame) {
    uint32_t color = 0;
    for (int i = 0; i <= frame; ++i) {
      const Box& box = boxes[i];
      if (x >= box.x && x < box.x + box.width && y >= box.y && y < box.y + box.height) color = box.color;
    }
    return color;
  };
  for (int frame = 0; frame < int(std::size(boxes)); ++frame) {
    SCOPED_TRACE(frame);
    const int age = query(window_, EGL_BUFFER_AGE_KHR);
    ASSERT_LE(age, int(GetParam().mode.pages));
    // The buffer holds the picture of `age` frames ago, so the boxes added since are missing from
    // it. At frame 5 with age 3 it holds frame 2, and boxes 3, 4 and 5 are painted. With age 0 its
    // content is unknown and painting starts from box 0, as it does for an age that would reach
    // back before the first frame.
    const int first = age == 0 || age > frame ? 0 : frame - age + 1;
    std::vector<EGLint> region;
    for (int i = first; i <= frame; ++i)
      region.insert(region.end(), {boxes[i].x, boxes[i].y, boxes[i].width, boxes[i].height});
    // When painting starts from box 0 the whole window is drawn again, and no region is set.
    if (first > 0) {
      ASSERT_TRUE(eglSetDamageRegionKHR(display_, window_, region.data(), frame - first + 1));
    }
    // Ascending order keeps later boxes on top. The box's own index chooses between clear and
    // draw, so a box is repainted as it was first painted, and one frame can mix both ways.
    for (int i = first; i <= frame; ++i) paint(boxes[i], i % 2 == 1);
    swap();
    const std::vector<uint32_t> screen = on_screen();
    int wrong = 0;
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x) {
        const uint32_t shown = screen[y * kWidth + x];
        // The count goes up for each wrong pixel, but only the first three are printed, so that a
        // badly broken frame does not flood the log.
        if (shown != wanted(x, y, frame) && ++wrong <= 3) {
          ADD_FAILURE() << "age " << age << ", pixel " << x << "," << y << ": " << std::hex << shown << " for "
                        << wanted(x, y, frame);
        }
      }
    }
    EXPECT_EQ(wrong, 0);
  }
  glDeleteBuffers(1, &buffer);
  glDeleteProgram(program);
}

// However the window is stored, what is read from it, copied out of it or blitted from it comes in GL's order.
TEST_P(WindowTest, ReadsCopiesAndBlitsSeeTheWindowUpright) {
  constexpr int kSide = 16;
  // Blue covers columns 2 to 6 and rows 3 to 11, green covers columns 9 to 15 of the two bottom
  // rows, and the rest is red. The picture has no symmetry, so a flip in either direction is
  // noticed. Mirrored, column 13 is looked up as column 2.
  auto expected = [](int x, int y, bool mirrored = false) {
    if (mirrored) x = kSide - 1 - x;
    return x >= 2 && x < 7 && y >= 3 && y < 12 ? kBlue : x >= 9 && y < 2 ? kGreen : kRed;
  };
  auto expect_picture = [&](const std::vector<uint32_t>& pixels, bool mirrored = false) {
    for (int y = 0; y < kSide; ++y)
      for (int x = 0; x < kSide; ++x) ASSERT_EQ(pixels[y * kSide + x], expected(x, y, mirrored)) << x << "," << y;
  };
  auto read_square = [] {
    std::vector<uint32_t> pixels(kSide * kSide);
    glReadPixels(0, 0, kSide, kSide, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    return pixels;
  };
  clear(kRed);
  clear_box(kBlue, 2, 3, 5, 9);
  clear_box(kGreen, 9, 0, 7, 2);
  expect_picture(read_square());

  GLuint texture, renderbuffer, framebuffer;
  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_2D, texture);
  // The texture has no alpha. A framebuffer read gives full alpha for it, which agrees with the
  // opaque colours of the picture.
  glCopyTexImage2D(GL_TEXTURE_2D, 0, GL_RGB, 0, 0, kSide, kSide, 0);
  glGenRenderbuffers(1, &renderbuffer);
  glBindRenderbuffer(GL_RENDERBUFFER, renderbuffer);
  glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, kSide, kSide);
  glGenFramebuffers(1, &framebuffer);
  // Only the draw binding changes, so the blit below still reads from the window.
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, framebuffer);
  glFramebufferRenderbuffer(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, renderbuffer);
  // The destination runs from column 16 down to 0, which mirrors the picture from left to right:
  // column 2 of the window lands in column 13. A mirrored blit has to cope with the way the window
  // is stored as well.
  glBlitFramebuffer(0, 0, kSide, kSide, kSide, 0, 0, kSide, GL_COLOR_BUFFER_BIT, GL_NEAREST);
  EXPECT_EQ(glGetError(), GLenum{GL_NO_ERROR});

  glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
  expect_picture(read_square(), true);
  // The texture takes the renderbuffer's place in the same framebuffer, so the next read sees what
  // was copied out of the window.
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
  expect_picture(read_square());
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

// A pixmap gets the picture that the application reads back, however the window's buffers lie, and holds its
// bottom row first as a read-back does.
TEST_P(WindowTest, CopiesToPixmapsAreUpright) {
  clear(kRed);
  clear_box(kBlue, 2, 3, 5, 4);
  clear_box(kGreen, 40, 30, 3, 2);
  std::vector<uint32_t> picture(kWidth * kHeight);
  // What GL reads back is the reference for the pixmaps below.
  glReadPixels(0, 0, kWidth, kHeight, GL_RGBA, GL_UNSIGNED_BYTE, picture.data());

  // Windows with 5 bits of red are compared with a 16-bit pixmap, the others with the two 32-bit
  // channel orders.
  const bool is_narrow = config_value(config(query(window_, EGL_CONFIG_ID)), EGL_RED_SIZE) == 5;
  // Pure colours, so that the narrow pixels are exact. A pixmap of the other channel order is converted.
  struct PixmapFormat {
    Fourcc code;
    // Turns a pixel as GL reads it into the value expected in the pixmap's memory.
    std::function<uint32_t(uint32_t)> stored;
  };
  // Keeps the top 5, 6 and 5 bits, with red uppermost: red becomes 0xF800, green 0x07E0 and blue
  // 0x001F.
  const PixmapFormat narrow[] = {{fourcc("RG16"), [](uint32_t rgba) {
                                    return (rgba & 0xF8) << 8 | (rgba >> 8 & 0xFC) << 3 | (rgba >> 19 & 0x1F);
                                  }}};
  const PixmapFormat wide[] = {
      {fourcc("AB24"), [](uint32_t rgba) { return rgba; }},
      {fourcc("AR24"), [](uint32_t rgba) { return (rgba & 0xFF00FF00) | (rgba & 0xFF) << 16 | (rgba >> 16 & 0xFF); }}};
  // The pitch is 256 bytes for both sizes, so rows of 16-bit pixels fill half of it, and a copy
  // that assumed tightly packed rows would land in the wrong places.
  const uint32_t pixel_size = is_narrow ? 2 : 4, pitch = kWidth * 4;
  for (const auto& [code, stored] : is_narrow ? std::span<const PixmapFormat>(narrow) : wide) {
    SCOPED_TRACE(testing::Message() << std::hex << code);
    // Room for 64 rows rather than 48, because the turned pixmap over the same memory is 48 wide
    // and 64 high.
    SharedMemory memory(pitch * kWidth);
    egl_pixmap_descriptor upright{
        .width = kWidth, .height = kHeight, .planes = {{.line_stride = pitch}}, .fds = {memory.fd}, .fourcc = code};
    egl_pixmap_descriptor turned = upright;
    std::swap(turned.width, turned.height);
    const EGLNativePixmapType upright_id = egl_create_pixmap_ID_mapping(&upright),
                              turned_id = egl_create_pixmap_ID_mapping(&turned);

    // The turned pixmap has as many pixels as the window but other sides, and the sides have to
    // match.
    EXPECT_EGL_ERROR(eglCopyBuffers(display_, window_, turned_id), EGL_BAD_MATCH);
    ASSERT_TRUE(eglCopyBuffers(display_, window_, upright_id)) << std::hex << eglGetError();
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x) {
        uint32_t value = 0;
        // A 16-bit pixel fills the low half of `value`, and the zero set before keeps the upper
        // half clear for the comparison.
        std::memcpy(&value, reinterpret_cast<uint8_t*>(memory.words) + y * pitch + x * pixel_size, pixel_size);
        ASSERT_EQ(value, stored(picture[y * kWidth + x])) << x << "," << y;
      }
    }
    for (EGLNativePixmapType id : {upright_id, turned_id}) EXPECT_TRUE(egl_destroy_pixmap_ID_mapping(id));
  }
  // Unlike a swap, copying to a pixmap leaves the window's colour buffer as it was.
  EXPECT_EQ(pixel(3, 4), kBlue);
  stop();
}

TEST_P(WindowTest, AWindowThatOutgrowsTheScreenRecovers) {
  // The native handle is the address of this struct, and the window follows later changes to it,
  // so it has to outlive the window's use.
  struct {
    uint16_t width = 16, height = 8;
  } size;
  open_window(reinterpret_cast<EGLNativeWindowType>(&size));
  swap();
  // One column more than the screen has. The swap fails four times in a row, so that anything a
  // failed swap kept for itself would get in the way of the recovery below.
  size.width = kWidth + 1;
  for (int i = 0; i < 4; ++i) EXPECT_EGL_ERROR(eglSwapBuffers(display_, window_), EGL_BAD_ALLOC);
  size.width = 32;
  clear(kGreen);
  EXPECT_EQ(query(window_, EGL_WIDTH), 32);
  swap();
  // The window is 32 by 8 and sits at the top left of the screen. Its bottom row is therefore row
  // 40 from the bottom, and this is its lower right pixel, which proves the new width.
  EXPECT_EQ(on_screen(31, kHeight - 8), kGreen);
  stop();
}

// With exports_memory false a window's frames are copied to the screen rather than shown by
// panning, and the three turned cases all use it.
INSTANTIATE_TEST_SUITE_P(
    , WindowTest,
    testing::Values(WindowCase{"Panned", {kWidth, kHeight}},
                    WindowCase{"ThreePaddedPages", {.width = kWidth, .height = kHeight, .pages = 3, .row_padding = 64}},
                    WindowCase{"Rgb565", {kWidth, kHeight, control::ScreenFormat::Rgb565}},
                    WindowCase{"Copied",
                               {.width = kWidth, .height = kHeight, .row_padding = 20, .exports_memory = false}},
                    WindowCase{"Turned90", {.width = kWidth, .height = kHeight, .exports_memory = false}, "90"},
                    WindowCase{"Turned180", {.width = kWidth, .height = kHeight, .exports_memory = false}, "180"},
                    WindowCase{"Turned270", {.width = kWidth, .height = kHeight, .exports_memory = false}, "270"}),
    [](const auto& info) { return info.param.name; });

using ScreenTest = EglTest;

// Without a screen the config that other tests use for windows no longer matches one, while
// drawing offscreen still works.
TEST_F(ScreenTest, WithoutOneThereAreNoWindowConfigs) {
  restart({.is_connected = false});
  EXPECT_EGL_ERROR(eglCreateWindowSurface(display_, config(kPlainConfig), 0, nullptr), EGL_BAD_MATCH);
  EXPECT_TRUE(new_pbuffer());
}

TEST_F(ScreenTest, WindowsCheckTheirAttributesAndAnswerQueries) {
  restart({kWidth, kHeight});
  const std::pair<List, EGLint> wrong[] = {
      {{EGL_WIDTH, 4}, EGL_BAD_ATTRIBUTE},
      {{EGL_RENDER_BUFFER, EGL_NONE}, EGL_BAD_ATTRIBUTE},
      {{EGL_GL_COLORSPACE_KHR, EGL_NONE}, EGL_BAD_ATTRIBUTE},
      {{EGL_VG_COLORSPACE, EGL_NONE}, EGL_BAD_ATTRIBUTE},
      {{EGL_VG_ALPHA_FORMAT, EGL_VG_ALPHA_FORMAT_PRE}, EGL_BAD_MATCH},
  };
  for (const auto& [attributes, error] : wrong) {
    EXPECT_EGL_ERROR(eglCreateWindowSurface(display_, config(kPlainConfig), 0, attributes), error);
  }
  // A size is refused if one side is zero or if it is a single column wider than the screen.
  struct {
    uint16_t width, height;
  } empty{0, 8}, too_wide{kWidth + 1, 8};
  constexpr EGLNativeWindowType kNoSuchScreen = 7;
  for (EGLNativeWindowType native : {kNoSuchScreen, reinterpret_cast<EGLNativeWindowType>(&empty),
                                     reinterpret_cast<EGLNativeWindowType>(&too_wide)}) {
    EXPECT_EGL_ERROR(eglCreateWindowSurface(display_, config(kPlainConfig), native, nullptr), EGL_BAD_NATIVE_WINDOW);
  }
  EGLSurface with_open_vg_attributes = eglCreateWindowSurface(
      display_, config(kPlainConfig), 0,
      List{EGL_VG_COLORSPACE, EGL_VG_COLORSPACE_sRGB, EGL_VG_ALPHA_FORMAT, EGL_VG_ALPHA_FORMAT_NONPRE});
  ASSERT_TRUE(with_open_vg_attributes) << std::hex << eglGetError();
  EXPECT_EQ(query(with_open_vg_attributes, EGL_VG_COLORSPACE), EGL_VG_COLORSPACE_sRGB);
  EXPECT_EQ(query(with_open_vg_attributes, EGL_VG_ALPHA_FORMAT), EGL_VG_ALPHA_FORMAT_NONPRE);
  // Frees the whole-screen handle, which the window made below needs for itself.
  EXPECT_TRUE(eglDestroySurface(display_, with_open_vg_attributes));
  constexpr EGLint kOffscreenConfig = 23;
  // The number is tied to the list of configs, so this stops the test if it no longer names one
  // without windows.
  ASSERT_FALSE(config_value(config(kOffscreenConfig), EGL_SURFACE_TYPE) & EGL_WINDOW_BIT);
  EXPECT_EGL_ERROR(eglCreateWindowSurface(display_, config(kOffscreenConfig), 0, nullptr), EGL_BAD_MATCH);
  EGLSurface window = use(eglCreateWindowSurface(display_, config(kPlainConfig), 0, nullptr));
  EXPECT_EQ(query(window, EGL_WIDTH), kWidth);
  EXPECT_EQ(query(window, EGL_HEIGHT), kHeight);
  EXPECT_EQ(query(window, EGL_RENDER_BUFFER), EGL_BACK_BUFFER);
  EXPECT_EQ(query(window, EGL_SWAP_BEHAVIOR), EGL_BUFFER_DESTROYED);
  EXPECT_EQ(query(window, EGL_MULTISAMPLE_RESOLVE), EGL_MULTISAMPLE_RESOLVE_DEFAULT);
  // The texture attributes belong to pbuffers. For a window the query succeeds but leaves the
  // value alone, which the 77 shows.
  EGLint untouched = 77;
  EXPECT_TRUE(eglQuerySurface(display_, window, EGL_TEXTURE_FORMAT, &untouched));
  EXPECT_EQ(untouched, 77);
  // Intervals outside the supported range are clamped silently, so both calls succeed.
  EXPECT_TRUE(eglSwapInterval(display_, -3));
  EXPECT_TRUE(eglSwapInterval(display_, 100));
  EXPECT_EGL_ERROR(eglBindTexImage(display_, window, EGL_BACK_BUFFER), EGL_BAD_SURFACE);
  clear(kGreen);
  EXPECT_TRUE(eglSwapBuffers(display_, window));

  // No config can switch a window to its front buffer, so the context keeps drawing to the back one and the swap
  // shows it.
  struct {
    uint16_t width = 16, height = 8;
  } size;
  EGLSurface single =
      eglCreateWindowSurface(display_, config(kPlainConfig), reinterpret_cast<EGLNativeWindowType>(&size),
                             List{EGL_RENDER_BUFFER, EGL_SINGLE_BUFFER});
  ASSERT_TRUE(eglMakeCurrent(display_, single, single, eglGetCurrentContext()));
  // The surface reports what was asked for, and the context reports the buffer that it really
  // draws to.
  EXPECT_EQ(query(single, EGL_RENDER_BUFFER), EGL_SINGLE_BUFFER);
  EGLint render_buffer = 0;
  EXPECT_TRUE(eglQueryContext(display_, eglGetCurrentContext(), EGL_RENDER_BUFFER, &render_buffer));
  EXPECT_EQ(render_buffer, EGL_BACK_BUFFER);
  clear(kBlue);
  glFinish();
  // The screen's first pixel lies in both windows. It is still the green of the first one,
  // although the blue clear has finished on the GPU.
  EXPECT_EQ(control::read_screen().pixels[0], 0xFF00FF00u);
  EXPECT_TRUE(eglSwapBuffers(display_, single));
  EXPECT_TRUE(eglp_wait_buffer_displayed(display_, single));
  // Blue in the screen's own order, which is not converted here; in GL's order the same word would
  // be red.
  EXPECT_EQ(control::read_screen().pixels[0], 0xFF0000FFu);
}

TEST_F(ScreenTest, SelectedFramesAreSavedAsImages) {
  namespace fs = std::filesystem;
  // The process id keeps runs that go on at the same time out of each other's folders.
  fs::path before = fs::current_path(), folder = fs::temp_directory_path() / ("frames-" + std::to_string(getpid()));
  fs::create_directory(folder);
  // The frames are written to the current directory, so the test moves into its empty folder,
  // where a saved frame is the only file.
  fs::current_path(folder);
  egl_env_set("QUOR_SAVE_FRAMES_TO_FILE", "1");
  egl_env_set("QUOR_SAVE_FRAMES_TO_FILE_FREQUENCY", "2");
  restart({kWidth, kHeight});
  EGLSurface window = use(eglCreateWindowSurface(display_, config(kPlainConfig), 0, nullptr));
  for (int frame = 0; frame < 2; ++frame) {
    clear(kGreen);
    clear_box(kRed, 0, 0, 1, 1);
    eglSwapBuffers(display_, window);
  }
  stop();
  egl_env_set("QUOR_SAVE_FRAMES_TO_FILE", nullptr);

  fs::current_path(before);

  // The frames are counted through the life of the process, so the one saved is the even one of the two.
  std::vector<fs::path> saved{fs::directory_iterator(folder), {}};
  std::string image;
  // Read before the folder is removed, and the folder is removed before the first assertion, so a
  // failure leaves no files behind.
  if (saved.size() == 1) image.assign(std::istreambuf_iterator<char>(std::ifstream(saved[0]).rdbuf()), {});
  fs::remove_all(folder);
  ASSERT_EQ(saved.size(), 1u);
  unsigned frame = 0;
  EXPECT_EQ(std::sscanf(saved[0].filename().c_str(), "frame_%u.tga", &frame), 1) << saved[0];
  EXPECT_EQ(frame % 2, 0u) << saved[0];
  constexpr size_t kHeaderSize = 18;
  // The header is followed by 64 * 48 pixels of 4 bytes, 12306 bytes in all.
  ASSERT_EQ(image.size(), kHeaderSize + kWidth * kHeight * 4);
  // Each pixel is stored as blue, green, red, alpha. The red pixel of the lower left corner comes
  // first and a green one next, so the file begins with the bottom row. The length is given
  // because the text contains zero bytes.
  EXPECT_EQ(image.substr(kHeaderSize, 8), std::string("\0\0\xFF\xFF\0\xFF\0\xFF", 8));
}

// A damage region is set once a frame, after the age has been asked for, on the current window that does not keep
// its picture; buffers age with each swap that does not keep it either.
TEST_F(ScreenTest, DamageRegionsAndAgesFollowTheFrames) {
  constexpr unsigned kPages = 3;
  restart({.width = kWidth, .height = kHeight, .pages = kPages});
  const EGLSurface window = use(eglCreateWindowSurface(display_, config(kPlainConfig), 0, nullptr));
  const EGLSurface pbuffer = new_pbuffer();
  EGLint region[] = {2, 2, 4, 4};
  // More than a getter: asking for the age is what allows a damage region in the current frame.
  auto age = [&] { return query(window, EGL_BUFFER_AGE_KHR); };
  auto swap = [&] {
    clear(kRed);
    ASSERT_TRUE(eglSwapBuffers(display_, window));
  };
  for (unsigned frame = 0; frame < kPages; ++frame) {
    EXPECT_EQ(age(), 0);
    swap();
  }
  // The last swap began a new frame, and the ages asked for in earlier frames do not count for it.
  EXPECT_EGL_ERROR(eglSetDamageRegionKHR(display_, window, region, 1), EGL_BAD_ACCESS);
  EXPECT_EQ(age(), EGLint(kPages));
  const std::pair<std::function<EGLBoolean()>, EGLint> refused[] = {
      {[&] { return eglSetDamageRegionKHR(display_, window, region, -1); }, EGL_BAD_PARAMETER},
      {[&] { return eglSetDamageRegionKHR(display_, window, nullptr, 1); }, EGL_BAD_PARAMETER},
      {[&] { return eglSetDamageRegionKHR(display_, pbuffer, region, 1); }, EGL_BAD_MATCH},
      {[&] { return eglSwapBuffersWithDamageKHR(display_, window, region, -1); }, EGL_BAD_PARAMETER},
      {[&] { return eglSwapBuffersWithDamageKHR(display_, window, nullptr, 1); }, EGL_BAD_PARAMETER},
      {[&] { return eglSwapBuffersWithDamageKHR(display_, pbuffer, region, 1); }, EGL_BAD_SURFACE},
  };
  // None of these calls ends the frame or uses up its one region, as the next line can still set
  // it.
  for (const auto& [call, error] : refused) EXPECT_EGL_ERROR(call(), error);
  EXPECT_TRUE(eglSetDamageRegionKHR(display_, window, region, 1));
  EXPECT_EGL_ERROR(eglSetDamageRegionKHR(display_, window, region, 1), EGL_BAD_ACCESS);
  clear(kGreen);
  EXPECT_TRUE(eglSwapBuffersWithDamageKHR(display_, window, region, 1));

  ASSERT_TRUE(eglSurfaceAttrib(display_, window, EGL_SWAP_BEHAVIOR, EGL_BUFFER_PRESERVED));
  // Asked for so that the refusal below is due to the preserved picture and not to a missing
  // query.
  age();
  EXPECT_EGL_ERROR(eglSetDamageRegionKHR(display_, window, region, 1), EGL_BAD_MATCH);
  swap();
  // After a preserved swap the buffer holds the frame just shown, so its age is 1 however many
  // pages there are.
  EXPECT_EQ(age(), 1);
  ASSERT_TRUE(eglSurfaceAttrib(display_, window, EGL_SWAP_BEHAVIOR, EGL_BUFFER_DESTROYED));
  swap();
  EXPECT_EQ(age(), EGLint(kPages));

  // The window still exists but is no longer current, and that alone makes the next three calls
  // fail.
  ASSERT_TRUE(eglMakeCurrent(display_, pbuffer, pbuffer, eglGetCurrentContext()));
  EXPECT_EGL_ERROR(eglSetDamageRegionKHR(display_, window, region, 1), EGL_BAD_MATCH);
  EGLint value = 0;
  EXPECT_EGL_ERROR(eglQuerySurface(display_, window, EGL_BUFFER_AGE_KHR, &value), EGL_BAD_SURFACE);
  EXPECT_EGL_ERROR(eglSwapBuffers(display_, window), EGL_BAD_SURFACE);
}

// A multisampled window, whose frame renders four samples a pixel, keeps its picture across a preserved swap as a plain
// one does.
TEST_F(ScreenTest, APreservedSwapOfAMultisampledWindowKeepsThePicture) {
  restart({.width = kWidth, .height = kHeight, .pages = 2});
  EGLConfig found;
  EGLint count = 0;
  // The preserved bit has to be part of the request, because a config without it would refuse the
  // swap behaviour set below.
  eglChooseConfig(
      display_,
      List{EGL_SAMPLE_BUFFERS, 1, EGL_SAMPLES, 4, EGL_SURFACE_TYPE, EGL_WINDOW_BIT | EGL_SWAP_BEHAVIOR_PRESERVED_BIT},
      &found, 1, &count);
  ASSERT_EQ(count, 1);
  EGLSurface window = use(eglCreateWindowSurface(display_, found, 0, nullptr));
  ASSERT_TRUE(eglSurfaceAttrib(display_, window, EGL_SWAP_BEHAVIOR, EGL_BUFFER_PRESERVED));
  clear(kRed);
  clear_box(kBlue, 2, 3, 5, 4);
  ASSERT_TRUE(eglSwapBuffers(display_, window));
  clear_box(kGreen, 30, 30, 2, 2);
  ASSERT_TRUE(eglSwapBuffers(display_, window));
  // Blue was drawn in the first frame alone, so it has come through the swap. The next check is
  // the first pixel to the right of that box.
  EXPECT_EQ(pixel(2, 3), kBlue);
  EXPECT_EQ(pixel(7, 3), kRed);
  EXPECT_EQ(pixel(31, 31), kGreen);
}

TEST_F(ScreenTest, AThirdFrameWaitsUntilTheFirstIsShown) {
  // Four pages, so that the window system would let three frames go at once.
  restart({.width = kWidth, .height = kHeight, .pages = 4});
  EGLSurface window = use(eglCreateWindowSurface(display_, config(kPlainConfig), 0, nullptr));
  // With the GPU's jobs held, no frame can finish, so the first two swaps must return without
  // waiting for theirs.
  control::hold_jobs();
  for (uint32_t color : {kRed, kGreen}) {
    clear(color);
    ASSERT_TRUE(eglSwapBuffers(display_, window));
  }
  EXPECT_EQ(control::read_screen().pan_count, 0u);
  // Taken after two frames, so that the other thread can tell when the third has been submitted.
  const uint64_t submitted = control::statistics().atoms;
  std::thread releaser([&] {
    // Once the third frame has gone to the GPU, its swap has nothing left to do but wait.
    while (control::statistics().atoms == submitted) std::this_thread::yield();
    // The release has to come from another thread, as this one is blocked in the swap. Coming
    // sooner, it could let the first frame be shown before the third swap had to wait for it.
    control::release_jobs();
  });
  clear(kBlue);
  EXPECT_TRUE(eglSwapBuffers(display_, window));
  EXPECT_GE(control::read_screen().pan_count, 1u);
  releaser.join();
}

// A copied window copies only what its damage covers on the surface: rectangles are clipped to it, and those that
// miss it copy nothing, however the screen is turned.
TEST_F(ScreenTest, DamageIsClippedToTheSurface) {
  for (const char* prerotation : {"0", "90"}) {
    SCOPED_TRACE(prerotation);
    Prerotation turn(prerotation);
    restart({.width = kWidth, .height = kHeight, .exports_memory = false});
    EGLSurface window = use(eglCreateWindowSurface(display_, config(kPlainConfig), 0, nullptr));
    auto on_screen = [&](int x, int y) {
      EXPECT_TRUE(eglp_wait_buffer_displayed(display_, window));
      return std::rotr(__builtin_bswap32(control::read_screen().pixels[(kHeight - 1 - y) * kWidth + x]), 8);
    };
    clear(kRed);
    ASSERT_TRUE(eglSwapBuffers(display_, window));
    clear(kGreen);
    // Four boxes of x, y, width and height: right of the surface, left of it, above it, and one
    // with a negative width. None covers a pixel, so the green frame is swapped but the screen
    // stays red.
    EGLint outside[] = {kWidth, 0, 5, 5, -10, 0, 5, 5, 0, kHeight, 4, 4, 3, 3, -1, 2};
    ASSERT_TRUE(eglSwapBuffersWithDamageKHR(display_, window, outside, 4));
    EXPECT_EQ(on_screen(3, 3), kRed);
    clear(kBlue);
    // Clipped, the first box leaves columns 60 to 63 and rows 40 to 47, and the second leaves the
    // 2 by 2 pixels at the origin. The checks below take the edges of both and their nearest
    // neighbours outside.
    EGLint across_the_edges[] = {60, 40, 10, 10, -5, -5, 7, 7};
    ASSERT_TRUE(eglSwapBuffersWithDamageKHR(display_, window, across_the_edges, 2));
    const std::tuple<int, int, uint32_t> expected[] = {
        {63, 47, kBlue}, {60, 40, kBlue}, {59, 47, kRed}, {63, 39, kRed}, {0, 0, kBlue}, {1, 1, kBlue}, {2, 2, kRed},
    };
    for (auto [x, y, color] : expected) EXPECT_EQ(on_screen(x, y), color) << x << "," << y;
    stop();
  }
}

// The screen's pages go to one window; the others on it render into buffers of their own, copied to the screen.
TEST_F(ScreenTest, WindowsOnOneScreenKeepTheirOwnFrames) {
  struct NativeSize {
    uint16_t width, height;
  };
  for (bool pans : {true, false}) {
    SCOPED_TRACE(pans ? "panned" : "copied");
    // Padded rows, so that the second page does not begin on a page of memory.
    restart({.width = kWidth, .height = kHeight, .row_padding = 64, .exports_memory = pans});
    NativeSize sizes[] = {{16, 8}, {20, 10}, {24, 12}};
    // The whole-screen window is made first, so that it gets the pages when the screen can pan.
    std::vector<EGLSurface> windows = {eglCreateWindowSurface(display_, config(kPlainConfig), 0, nullptr)};
    for (NativeSize& size : sizes) {
      windows.push_back(eglCreateWindowSurface(display_, config(kPlainConfig),
                                               reinterpret_cast<EGLNativeWindowType>(&size), nullptr));
    }
    const uint32_t colors[] = {kRed, kGreen, kBlue, kRed | kGreen};
    std::vector<EGLContext> contexts;
    // Each window is cleared before one of them swaps, so buffers shared by mistake would show
    // another window's colour in the loop below.
    for (size_t i = 0; i < windows.size(); ++i) {
      contexts.push_back(new_context());
      ASSERT_TRUE(eglMakeCurrent(display_, windows[i], windows[i], contexts[i]));
      clear(colors[i]);
    }
    for (size_t i = 0; i < windows.size(); ++i) {
      ASSERT_TRUE(eglMakeCurrent(display_, windows[i], windows[i], contexts[i]));
      EXPECT_EQ(pixel(1, 1), colors[i]) << i;
      ASSERT_TRUE(eglSwapBuffers(display_, windows[i]));
    }
    ASSERT_TRUE(eglp_wait_buffer_displayed(display_, windows.back()));
    control::Screen screen = control::read_screen();
    // Here y counts from the top of the screen, where the small windows lie.
    auto on_screen = [&](int x, int y) { return std::rotr(__builtin_bswap32(screen.pixels[y * kWidth + x]), 8); };
    // The windows swap in order, so the last and largest of the small ones covers the others in
    // this corner. The opposite corner belongs to the whole-screen window alone.
    EXPECT_EQ(on_screen(1, 1), colors[3]);
    EXPECT_EQ(on_screen(kWidth - 1, kHeight - 1), colors[0]);
    // A context can be current on one thread at a time, so this thread gives up the last one
    // before the others take them.
    ASSERT_TRUE(eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT));

    // Each window on a thread of its own, swapping as fast as it can.
    std::atomic<int> mixed_frames = 0;
    std::vector<std::thread> threads;
    for (size_t i = 0; i < windows.size(); ++i) {
      // The index is copied because the loop goes on changing it; what is taken by reference lives
      // until the threads are joined.
      threads.emplace_back([&, i] {
        if (!eglMakeCurrent(display_, windows[i], windows[i], contexts[i])) ++mixed_frames;
        for (int frame = 0; frame < 20; ++frame) {
          // In the same frame each window has another colour, and each changes colour from frame
          // to frame, so a buffer of another window or an older frame is noticed.
          clear(colors[(i + frame) % 4]);
          if (pixel(1, 1) != colors[(i + frame) % 4] || !eglSwapBuffers(display_, windows[i])) ++mixed_frames;
        }
        eglReleaseThread();
      });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(mixed_frames, 0);
  }
}

// The pages come back when the window that had them is gone, also when it was destroyed while current, and the next
// window made on the screen pans between them while the others go on copying.
TEST_F(ScreenTest, AScreensPagesPassToTheNextWindow) {
  restart({.width = kWidth, .height = kHeight});
  struct NativeSize {
    uint16_t width, height;
  } sizes[] = {{16, 8}, {20, 10}, {24, 12}};
  auto create = [&](NativeSize& size) {
    EGLSurface window =
        eglCreateWindowSurface(display_, config(kPlainConfig), reinterpret_cast<EGLNativeWindowType>(&size), nullptr);
    EXPECT_TRUE(window) << std::hex << eglGetError();
    return window;
  };
  // Whether a frame of the window turned the screen to another page.
  auto pans = [&](EGLSurface window, uint32_t color) {
    uint64_t pans_before = control::read_screen().pan_count;
    EXPECT_TRUE(eglMakeCurrent(display_, window, window, eglGetCurrentContext()));
    clear(color);
    EXPECT_TRUE(eglSwapBuffers(display_, window));
    EXPECT_TRUE(eglp_wait_buffer_displayed(display_, window));
    control::Screen screen = control::read_screen();
    EXPECT_EQ(std::rotr(__builtin_bswap32(screen.pixels[0]), 8), color);
    return screen.pan_count != pans_before;
  };
  EGLSurface first = use(create(sizes[0]));
  EGLSurface copied = create(sizes[1]);
  EXPECT_TRUE(pans(first, kRed));
  EXPECT_FALSE(pans(copied, kGreen));

  // The call before left the copied window current, and this case needs `first` to be destroyed
  // while it is current.
  ASSERT_TRUE(eglMakeCurrent(display_, first, first, eglGetCurrentContext()));
  // Destroying a current surface takes effect once it stops being current, so `first` still has
  // the pages when the next window is made.
  EXPECT_TRUE(eglDestroySurface(display_, first));
  EGLSurface while_first_is_current = create(sizes[2]);
  // This window came too late for the pages and copies. Making it current inside pans() is what
  // finally lets `first` go.
  EXPECT_FALSE(pans(while_first_is_current, kBlue));
  EXPECT_TRUE(eglDestroySurface(display_, while_first_is_current));
  NativeSize again = sizes[0];
  // By now the pages are free, and this is the first window made since, so it gets them.
  EGLSurface next = create(again);
  EXPECT_TRUE(pans(next, kRed | kGreen));
  // A window that began by copying does not take over the pages, although they were free for a
  // while.
  EXPECT_FALSE(pans(copied, kGreen));
  EXPECT_TRUE(pans(next, kRed));
}

}  // namespace
}  // namespace quor::test
