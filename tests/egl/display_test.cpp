#include <chrono>
#include <thread>

#include "egl/src/fourcc.h"
#include "tests/egl/egl_test.h"
#include "tests/process_footprint.h"

namespace quor::test {
namespace {

using DisplayTest = EglTest;
using testing::ElementsAre;

// A joined thread stays listed until the kernel has reaped it, a moment after the join returns.
size_t threads_after_reaping(size_t expected) {
  constexpr auto kReapingTime = std::chrono::seconds(2);
  const auto deadline = std::chrono::steady_clock::now() + kReapingTime;
  size_t threads = entries_of("/proc/self/task");
  while (threads > expected && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    threads = entries_of("/proc/self/task");
  }
  return threads;
}

TEST_F(DisplayTest, DescribesItself) {
  EXPECT_EQ(eglGetDisplay(EGL_DEFAULT_DISPLAY), display_);
  EXPECT_EGL_ERROR(eglGetDisplay(reinterpret_cast<EGLNativeDisplayType>(1)), EGL_SUCCESS);
  EXPECT_THAT(eglQueryString(display_, EGL_VERSION), testing::StartsWith("1.4 "));
  EXPECT_THAT(eglQueryString(display_, EGL_EXTENSIONS),
              testing::StartsWith("EGL_KHR_partial_update EGL_KHR_config_attribs"));
  EXPECT_THAT(eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS), testing::HasSubstr("EGL_EXT_client_extensions"));
  EXPECT_EGL_ERROR(eglQueryString(EGL_NO_DISPLAY, EGL_VENDOR), EGL_BAD_DISPLAY);
  EXPECT_EQ(eglGetError(), EGL_SUCCESS);
  EXPECT_TRUE(eglGetProcAddress("eglCreateImageKHR"));
  EXPECT_TRUE(eglGetProcAddress("glDrawArrays"));
  EXPECT_FALSE(eglGetProcAddress("eglCreateImage"));
}

// The entry points and client extensions go with the last thread's state, and come back with the next one.
TEST_F(DisplayTest, EntryPointsComeBackAfterEveryThreadHasLeft) {
  std::thread([] {
    EXPECT_TRUE(eglGetProcAddress("eglCreateSyncKHR"));
    EXPECT_TRUE(eglReleaseThread());
  }).join();
  EXPECT_TRUE(eglReleaseThread());
  EXPECT_TRUE(eglGetProcAddress("eglDupNativeFenceFDANDROID"));
  EXPECT_THAT(eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS),
              testing::HasSubstr("EGL_KHR_client_get_all_proc_addresses"));
  EXPECT_FALSE(eglGetProcAddress("eglSwapBuffersWithDamage"));
}

// An application may keep the client extension string, which must stay whole when every thread has let EGL go.
TEST_F(DisplayTest, TheClientExtensionStringOutlivesTheThreads) {
  const char* kept = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
  ASSERT_TRUE(kept);
  const std::string text = kept;
  EXPECT_TRUE(eglReleaseThread());
  EXPECT_EQ(kept, text);
  EXPECT_EQ(eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS), kept);
  EXPECT_TRUE(eglTerminate(display_));
  EXPECT_TRUE(eglInitialize(display_, nullptr, nullptr));
  EXPECT_EQ(eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS), kept);
  EXPECT_EQ(kept, text);
  EXPECT_TRUE(eglGetProcAddress("eglCreateImageKHR"));
}

TEST_F(DisplayTest, HandlesThatAreNotItsOwnAreNeverFollowed) {
  EGLint value;
  for (uintptr_t number : {0x10, 0x1234}) {
    void* wrong = reinterpret_cast<void*>(number);
    EXPECT_EGL_ERROR(eglInitialize(wrong, nullptr, nullptr), EGL_BAD_DISPLAY);
    EXPECT_EGL_ERROR(eglGetConfigAttrib(display_, wrong, EGL_RED_SIZE, &value), EGL_BAD_CONFIG);
    EXPECT_EGL_ERROR(eglQuerySurface(display_, wrong, EGL_WIDTH, &value), EGL_BAD_SURFACE);
    EXPECT_EGL_ERROR(eglMakeCurrent(display_, wrong, wrong, new_context()), EGL_BAD_SURFACE);
    EXPECT_EGL_ERROR(eglSwapBuffers(display_, wrong), EGL_BAD_SURFACE);
    EXPECT_EGL_ERROR(eglDestroyContext(display_, wrong), EGL_BAD_CONTEXT);
    EXPECT_EGL_ERROR(new_context(wrong), EGL_BAD_CONTEXT);
    EXPECT_EGL_ERROR(eglDestroyImageKHR(display_, wrong), EGL_BAD_PARAMETER);
    EXPECT_EGL_ERROR(eglClientWaitSyncKHR(display_, wrong, 0, 0), EGL_BAD_PARAMETER);
    EXPECT_EGL_ERROR(eglCreatePbufferFromClientBuffer(display_, 0, wrong, config(1), nullptr), EGL_BAD_PARAMETER);
  }
}

TEST_F(DisplayTest, ConfigsAreMatchedAndSorted) {
  auto choose = [&](List wanted) {
    EGLConfig configs[32];
    EGLint count = 0;
    eglChooseConfig(display_, wanted, configs, std::size(configs), &count);
    std::vector<EGLint> ids;
    for (EGLint i = 0; i < count; ++i) ids.push_back(config_value(configs[i], EGL_CONFIG_ID));
    return ids;
  };
  EXPECT_THAT(choose({}), ElementsAre(1, 2, 3, 4, 17, 20));
  EXPECT_THAT(choose({EGL_SURFACE_TYPE, EGL_PBUFFER_BIT}), testing::SizeIs(24));
  EXPECT_THAT(choose({EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RED_SIZE, 8, EGL_STENCIL_SIZE, 1}),
              ElementsAre(25, 10, 12, 19, 22, 3, 4, 17, 20));
  EXPECT_THAT(choose({EGL_CONFIG_ID, 5, EGL_LEVEL, EGL_DONT_CARE}), ElementsAre(5));
  for (List wrong : {List{EGL_LEVEL, EGL_DONT_CARE}, List{EGL_BIND_TO_TEXTURE_RGB, 2}, List{EGL_WIDTH, 1}}) {
    choose(wrong);
    EXPECT_EQ(eglGetError(), EGL_BAD_ATTRIBUTE);
  }
}

TEST_F(DisplayTest, EveryConfigClearsAndReadsBack) {
  for (EGLint id = 1; id <= 25; ++id) {
    SCOPED_TRACE(id);
    use(new_pbuffer(id));
    glClearColor(1, 0.5f, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    if (config_value(config(id), EGL_COLOR_COMPONENT_TYPE_EXT) == EGL_COLOR_COMPONENT_TYPE_FLOAT_EXT) {
      float color[4];
      glReadPixels(19, 17, 1, 1, GL_RGBA, GL_FLOAT, color);
      EXPECT_THAT(color, ElementsAre(1, 0.5f, 0, 1));
      continue;
    }
    uint32_t color = pixel(19, 17);
    EXPECT_EQ(color & 0xFFFF00FF, kRed);
    EGLint green_size = config_value(config(id), EGL_GREEN_SIZE);
    EXPECT_NEAR(color >> 8 & 0xFF, 128, green_size == 8 ? 0 : 1 + (255 >> green_size));
    EXPECT_EQ(glGetError(), GLenum{GL_NO_ERROR});
  }
}

TEST_F(DisplayTest, ContextAttributesAreChecked) {
  const std::pair<List, EGLint> cases[] = {
      {{EGL_CONTEXT_CLIENT_VERSION, 3, EGL_CONTEXT_MINOR_VERSION_KHR, 3}, EGL_BAD_MATCH},
      {{EGL_CONTEXT_CLIENT_VERSION, 2, EGL_CONTEXT_MINOR_VERSION_KHR, 1}, EGL_BAD_MATCH},
      {{EGL_CONTEXT_FLAGS_KHR, EGL_CONTEXT_OPENGL_ROBUST_ACCESS_BIT_KHR}, EGL_BAD_ATTRIBUTE},
      {{EGL_PROTECTED_CONTENT_EXT, EGL_TRUE}, EGL_BAD_ATTRIBUTE},
      {{EGL_CONTEXT_CLIENT_VERSION, 1}, EGL_BAD_CONTEXT},
      {{EGL_CONTEXT_CLIENT_VERSION, 2, EGL_CONTEXT_OPENGL_ROBUST_ACCESS_EXT, EGL_TRUE}, EGL_BAD_MATCH},
  };
  EGLContext share = new_context();
  for (const auto& [attributes, error] : cases)
    EXPECT_EGL_ERROR(eglCreateContext(display_, config(1), share, attributes), error);
}

TEST_F(DisplayTest, PbuffersReportTheSizeThatWasAskedForOrFits) {
  auto size_of = [&](List attributes) {
    EGLSurface surface = eglCreatePbufferSurface(display_, config(kPlainConfig), attributes);
    return std::pair(query(surface, EGL_WIDTH), query(surface, EGL_HEIGHT));
  };
  List large{EGL_WIDTH, 10000, EGL_HEIGHT, 100};
  EXPECT_EQ(size_of({}), std::pair(0, 0));
  EXPECT_EGL_ERROR(eglCreatePbufferSurface(display_, config(kPlainConfig), large), EGL_BAD_ATTRIBUTE);
  EXPECT_EQ(size_of(large.add(EGL_LARGEST_PBUFFER, EGL_TRUE)), std::pair(8192, 100));
  EXPECT_EQ(size_of(large.add(EGL_TEXTURE_FORMAT, EGL_TEXTURE_RGBA).add(EGL_TEXTURE_TARGET, EGL_TEXTURE_2D)),
            std::pair(8192, 81));
}

TEST_F(DisplayTest, CurrentObjectsOutliveTheirDestructionAndTheDisplay) {
  EGLSurface surface = use(new_pbuffer());
  EGLContext context = eglGetCurrentContext();
  std::thread([&] { EXPECT_EGL_ERROR(eglMakeCurrent(display_, surface, surface, context), EGL_BAD_ACCESS); }).join();
  EXPECT_TRUE(eglDestroyContext(display_, context));
  EXPECT_EGL_ERROR(eglDestroyContext(display_, context), EGL_BAD_CONTEXT);
  EXPECT_TRUE(eglTerminate(display_));
  EXPECT_EGL_ERROR(eglQueryString(display_, EGL_VENDOR), EGL_NOT_INITIALIZED);
  clear(kGreen);
  EXPECT_EQ(pixel(0, 0), kGreen);
  EXPECT_FALSE(eglp_has_display_terminated(display_));
  EXPECT_TRUE(eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT));
  EXPECT_TRUE(eglp_has_display_terminated(display_));
}

TEST_F(DisplayTest, ManyLifetimesOnFourThreadsLeaveNothingBehind) {
  auto live_once = [&] {
    restart({});
    std::vector<std::jthread> threads;
    for (uint32_t color : {kRed, kGreen, kBlue, kRed | kGreen}) {
      // A thread's exit ends its binding.
      threads.emplace_back([=, this] {
        use(new_pbuffer(kDepthStencilConfig));
        clear(color);
        EXPECT_EQ(pixel(3, 4), color);
      });
    }
  };
  live_once();
  stop();
  size_t descriptors = entries_of("/proc/self/fd"), threads = entries_of("/proc/self/task");
  for (int i = 0; i < 200; ++i) live_once();
  stop();
  EXPECT_EQ(entries_of("/proc/self/fd"), descriptors);
  EXPECT_EQ(threads_after_reaping(threads), threads);
  EXPECT_LT(control::statistics().committed_bytes, 256u << 20);
}

TEST(BufferFormatTest, ExactlyTheKnownWordsBackColourBuffers) {
  using Format = cobj_pixel_format;
  unsigned count = 0;
  std::vector<uint64_t> layouts = {Format().set(Format::kLayout, gpu::LayoutKind::Linear).bits};
  for (uint64_t options = 1; options < 32; options += 2) {
    layouts.push_back(Format().set(Format::kLayout, gpu::LayoutKind::Ofbc).bits | options << Format::kOfbcSparse.first);
  }
  for (uint64_t layout : layouts) {
    for (uint64_t code = 0; code <= Format::kCode.max() / 2; ++code) {
      bool is_yuv_row = (code >> Format::kIndex.first) < to_underlying(gpu::FormatIndex::Rgb565);
      if (is_yuv_row || (code & Format::kOptions.mask()) < 32) count += egl_color_buffer_validate_format(layout | code);
    }
  }
  EXPECT_EQ(count, 134u);
  for (uint64_t word : {0x1021064ull, 0x10376D0ull, 0x11BB010ull, 0x9602C2D0ull, 0x1F60B3010ull}) {
    EXPECT_TRUE(egl_color_buffer_validate_render_target(word)) << std::hex << word;
  }
  EXPECT_FALSE(egl_color_buffer_validate_render_target(0x102C2D0));
}

}  // namespace
}  // namespace quor::test
