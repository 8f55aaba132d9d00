// What a display answers before it is initialised and after it is terminated, and what its current objects keep.
#include <chrono>
#include <functional>
#include <semaphore>
#include <thread>

#include "tests/egl/egl_test.h"
#include "tests/process_footprint.h"

namespace quor::test {
namespace {

using TerminationTest = EglTest;

// Objects of the display's earlier life, for the calls that name one.
struct Stale {
  // These are made while the display is initialised and used only as values afterwards. Refusals
  // must come from the display's state, so each handle has to have been valid once.
  EGLConfig config;
  EGLContext context;
  EGLSurface surface;
  EGLImageKHR image;
  EGLSyncKHR sync;
};

// The name labels a failure through SCOPED_TRACE. The call folds whatever its entry point returns
// into an EGLBoolean, so a single loop can check functions that return handles, strings, enums or
// descriptors.
struct DisplayCall {
  const char* name;
  std::function<EGLBoolean(EGLDisplay, const Stale&)> call;
};

// Contexts, surfaces, images, syncs and strings all convert to const void*, and their failure
// value is null, so this one test serves them all.
EGLBoolean succeeded(const void* handle) { return handle != nullptr; }

// Work goes to the kernel from the driver's own thread, a moment after it is flushed.
bool atoms_submitted_beyond(uint64_t count, std::chrono::milliseconds patience = kPatience) {
  // The count must be read before the work under test is let go. False means only that nothing
  // more arrived within the patience given, so a caller that expects false waits that whole time.
  return comes_true_within(patience, [count] { return control::statistics().atoms > count; });
}

// Every entry point that takes a display, in a form that would succeed on an initialised one.
const DisplayCall kDisplayCalls[] = {
    {"eglGetConfigs",
     [](EGLDisplay display, const Stale&) {
       // A null array with size 0 is the valid way to ask only for the number of configs, so
       // nothing but the display can be at fault.
       EGLint count;
       return eglGetConfigs(display, nullptr, 0, &count);
     }},
    {"eglChooseConfig",
     [](EGLDisplay display, const Stale&) {
       EGLint count;
       return eglChooseConfig(display, List{}, nullptr, 0, &count);
     }},
    {"eglGetConfigAttrib",
     [](EGLDisplay display, const Stale& stale) {
       EGLint value;
       return eglGetConfigAttrib(display, stale.config, EGL_RED_SIZE, &value);
     }},
    {"eglCreateContext",
     [](EGLDisplay display, const Stale& stale) {
       return succeeded(eglCreateContext(display, stale.config, EGL_NO_CONTEXT, nullptr));
     }},
    {"eglDestroyContext",
     [](EGLDisplay display, const Stale& stale) { return eglDestroyContext(display, stale.context); }},
    {"eglQueryContext",
     [](EGLDisplay display, const Stale& stale) {
       EGLint value;
       return eglQueryContext(display, stale.context, EGL_CONFIG_ID, &value);
     }},
    {"eglCreatePbufferSurface",
     [](EGLDisplay display, const Stale& stale) {
       return succeeded(eglCreatePbufferSurface(display, stale.config, nullptr));
     }},
    {"eglCreateWindowSurface",
     [](EGLDisplay display, const Stale& stale) {
       return succeeded(eglCreateWindowSurface(display, stale.config, 0, nullptr));
     }},
    {"eglCreatePlatformWindowSurfaceEXT",
     [](EGLDisplay display, const Stale& stale) {
       // The platform variant takes a pointer to the native handle where eglCreateWindowSurface
       // takes the handle itself, hence a local to point at.
       EGLNativeWindowType window = 0;
       return succeeded(eglCreatePlatformWindowSurfaceEXT(display, stale.config, &window, nullptr));
     }},
    {"eglCreatePixmapSurface",
     [](EGLDisplay display, const Stale& stale) {
       return succeeded(eglCreatePixmapSurface(display, stale.config, 1, nullptr));
     }},
    {"eglCreatePlatformPixmapSurfaceEXT",
     [](EGLDisplay display, const Stale& stale) {
       EGLNativePixmapType pixmap = 1;
       return succeeded(eglCreatePlatformPixmapSurfaceEXT(display, stale.config, &pixmap, nullptr));
     }},
    {"eglDestroySurface",
     [](EGLDisplay display, const Stale& stale) { return eglDestroySurface(display, stale.surface); }},
    {"eglQuerySurface",
     [](EGLDisplay display, const Stale& stale) {
       EGLint value;
       return eglQuerySurface(display, stale.surface, EGL_WIDTH, &value);
     }},
    {"eglSurfaceAttrib",
     [](EGLDisplay display, const Stale& stale) {
       return eglSurfaceAttrib(display, stale.surface, EGL_SWAP_BEHAVIOR, EGL_BUFFER_DESTROYED);
     }},
    {"eglBindTexImage",
     [](EGLDisplay display, const Stale& stale) { return eglBindTexImage(display, stale.surface, EGL_BACK_BUFFER); }},
    {"eglReleaseTexImage",
     [](EGLDisplay display, const Stale& stale) {
       return eglReleaseTexImage(display, stale.surface, EGL_BACK_BUFFER);
     }},
    {"eglSwapBuffers", [](EGLDisplay display, const Stale& stale) { return eglSwapBuffers(display, stale.surface); }},
    {"eglSwapBuffersWithDamageKHR",
     [](EGLDisplay display, const Stale& stale) {
       return eglSwapBuffersWithDamageKHR(display, stale.surface, nullptr, 0);
     }},
    {"eglSwapBuffersWithDamageEXT",
     [](EGLDisplay display, const Stale& stale) {
       return eglSwapBuffersWithDamageEXT(display, stale.surface, nullptr, 0);
     }},
    {"eglSetDamageRegionKHR",
     [](EGLDisplay display, const Stale& stale) { return eglSetDamageRegionKHR(display, stale.surface, nullptr, 0); }},
    {"eglCopyBuffers",
     [](EGLDisplay display, const Stale& stale) { return eglCopyBuffers(display, stale.surface, 1); }},
    {"eglSwapInterval", [](EGLDisplay display, const Stale&) { return eglSwapInterval(display, 1); }},
    {"eglMakeCurrent",
     [](EGLDisplay display, const Stale& stale) {
       return eglMakeCurrent(display, stale.surface, stale.surface, stale.context);
     }},
    {"eglQueryString", [](EGLDisplay display, const Stale&) { return succeeded(eglQueryString(display, EGL_VENDOR)); }},
    {"eglCreatePbufferFromClientBuffer",
     [](EGLDisplay display, const Stale& stale) {
       return succeeded(eglCreatePbufferFromClientBuffer(display, EGL_OPENVG_IMAGE, nullptr, stale.config, nullptr));
     }},
    {"eglCreateImageKHR",
     [](EGLDisplay display, const Stale& stale) {
       // The client buffer is a texture name carried in a pointer-sized value, here 1. It does not
       // matter whether such a texture exists, as the display is refused first.
       return succeeded(eglCreateImageKHR(display, stale.context, EGL_GL_TEXTURE_2D_KHR,
                                          reinterpret_cast<EGLClientBuffer>(uintptr_t{1}), nullptr));
     }},
    {"eglDestroyImageKHR",
     [](EGLDisplay display, const Stale& stale) { return eglDestroyImageKHR(display, stale.image); }},
    {"eglCreateSyncKHR",
     [](EGLDisplay display, const Stale&) {
       return succeeded(eglCreateSyncKHR(display, EGL_SYNC_FENCE_KHR, nullptr));
     }},
    {"eglDestroySyncKHR",
     [](EGLDisplay display, const Stale& stale) { return eglDestroySyncKHR(display, stale.sync); }},
    {"eglClientWaitSyncKHR",
     [](EGLDisplay display, const Stale& stale) {
       // Success has two nonzero answers, condition satisfied and timeout expired, and both count.
       // The timeout of 0 makes this a poll, so it could not block even on an unsignalled fence.
       return EGLBoolean(eglClientWaitSyncKHR(display, stale.sync, 0, 0) != EGL_FALSE);
     }},
    {"eglWaitSyncKHR",
     [](EGLDisplay display, const Stale& stale) { return EGLBoolean(eglWaitSyncKHR(display, stale.sync, 0) != 0); }},
    {"eglGetSyncAttribKHR",
     [](EGLDisplay display, const Stale& stale) {
       EGLint value;
       return eglGetSyncAttribKHR(display, stale.sync, EGL_SYNC_STATUS_KHR, &value);
     }},
    {"eglDupNativeFenceFDANDROID",
     [](EGLDisplay display, const Stale& stale) {
       // Descriptor 0 would be a valid result, so the comparison is with the no-fence value and
       // not with zero. A descriptor that did come back would belong to the caller.
       return EGLBoolean(eglDupNativeFenceFDANDROID(display, stale.sync) != EGL_NO_NATIVE_FENCE_FD_ANDROID);
     }},
};

// The ways in which a thread lets its context go; the last terminates the display first, if it is not already.
struct Release {
  const char* name;
  std::function<EGLBoolean(EGLDisplay)> release;
};
// The last entry works on an initialised and on a terminated display alike, because eglTerminate
// succeeds again on the latter. Its && means the thread is released only if terminating succeeded.
const Release kReleases[] = {
    {"eglMakeCurrent",
     [](EGLDisplay display) { return eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT); }},
    {"eglReleaseThread", [](EGLDisplay) { return eglReleaseThread(); }},
    {"eglTerminate then eglReleaseThread",
     [](EGLDisplay display) { return eglTerminate(display) && eglReleaseThread(); }},
};

// A display that was never initialised and one that was terminated refuse every call in the same way, and a handle
// that is no display is refused before anything else is looked at.
TEST_F(TerminationTest, EveryCallOnADisplayThatIsNotInitialisedIsRefused) {
  // A context has to be current for the GL texture calls and for creating the fence sync below, so
  // the binding comes before the handles are gathered.
  EGLSurface surface = new_pbuffer();
  EGLContext context = new_context();
  ASSERT_TRUE(eglMakeCurrent(display_, surface, surface, context));
  GLuint texture;
  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_2D, texture);
  // The texture needs a level 0 image before an EGL image can be made from it; its contents are
  // never read, so null data is enough.
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  const Stale stale = {
      .config = config(kPlainConfig),
      .context = context,
      .surface = surface,
      .image = eglCreateImageKHR(display_, context, EGL_GL_TEXTURE_2D_KHR,
                                 reinterpret_cast<EGLClientBuffer>(uintptr_t{texture}), nullptr),
      .sync = eglCreateSyncKHR(display_, EGL_SYNC_FENCE_KHR, nullptr),
  };
  // A null image or sync would make the later calls fail for a reason of their own, so the test
  // stops here if either is missing.
  ASSERT_TRUE(stale.image && stale.sync);
  // Unbinding before terminating leaves no current context behind. The checks further down, which
  // expect no context, display or surface, depend on this order.
  ASSERT_TRUE(eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT));
  ASSERT_TRUE(eglTerminate(display_));

  // A non-null value that eglGetDisplay never returned here, to set an unknown handle apart from
  // EGL_NO_DISPLAY.
  const EGLDisplay no_display = reinterpret_cast<EGLDisplay>(uintptr_t{0x10});
  for (const DisplayCall& entry : kDisplayCalls) {
    SCOPED_TRACE(entry.name);
    // The other handles are stale too, so getting EGL_NOT_INITIALIZED and not, say,
    // EGL_BAD_CONTEXT shows that the display is checked before them.
    EXPECT_EGL_ERROR(entry.call(display_, stale), EGL_NOT_INITIALIZED);
    EXPECT_EGL_ERROR(entry.call(no_display, stale), EGL_BAD_DISPLAY);
    EXPECT_EGL_ERROR(entry.call(EGL_NO_DISPLAY, stale), EGL_BAD_DISPLAY);
  }

  // Extensions are asked for apart from the table, which queries EGL_VENDOR: with EGL_NO_DISPLAY
  // this name is a legal query for the client extensions, so it would not fit the loop's third
  // expectation.
  EXPECT_EGL_ERROR(eglQueryString(display_, EGL_EXTENSIONS), EGL_NOT_INITIALIZED);
  EXPECT_EGL_ERROR(eglQueryString(no_display, EGL_EXTENSIONS), EGL_BAD_DISPLAY);

  // These answer anyway.
  EXPECT_THAT(eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS), testing::HasSubstr("EGL_EXT_platform_base"));
  EXPECT_EQ(eglGetError(), EGL_SUCCESS);
  EXPECT_TRUE(eglGetProcAddress("eglGetPlatformDisplayEXT"));
  EXPECT_TRUE(eglBindAPI(EGL_OPENGL_ES_API));
  EXPECT_EQ(eglQueryAPI(), EGLenum{EGL_OPENGL_ES_API});
  EXPECT_EQ(eglGetCurrentContext(), EGL_NO_CONTEXT);
  EXPECT_EQ(eglGetCurrentDisplay(), EGL_NO_DISPLAY);
  EXPECT_EQ(eglGetCurrentSurface(EGL_DRAW), EGL_NO_SURFACE);
  EXPECT_TRUE(eglWaitClient());
  EXPECT_TRUE(eglWaitGL());
  EXPECT_TRUE(eglWaitNative(EGL_CORE_NATIVE_ENGINE));
  // Letting go is allowed on a display that is not initialised. The table's eglMakeCurrent, which
  // names a surface and a context, is refused on the same display.
  EXPECT_TRUE(eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT));
  // Terminating a second time is no error and changes nothing.
  EXPECT_TRUE(eglTerminate(display_));
  EXPECT_TRUE(eglReleaseThread());
  EXPECT_EQ(eglGetError(), EGL_SUCCESS);
  // The handle stays the same across termination, so display_ can be initialised again later.
  EXPECT_EQ(eglGetDisplay(EGL_DEFAULT_DISPLAY), display_);
}

// No platform is named here, so every platform display is refused; the default display stays the only one.
TEST_F(TerminationTest, ThereAreNoPlatformDisplays) {
  auto get_platform_display =
      reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
  ASSERT_TRUE(get_platform_display);
  EGLint native = 0;
  for (EGLenum platform : {0x31D5 /* X11 */, 0x31D7 /* GBM */, 0x31D8 /* Wayland */, 0x31DD /* surfaceless */}) {
    // Each platform is tried in two forms, a non-null native display without attributes and the
    // default display with an attribute list, so neither argument can be what decides the refusal.
    EXPECT_EQ(get_platform_display(platform, &native, nullptr), EGL_NO_DISPLAY);
    EXPECT_EQ(eglGetError(), EGL_BAD_PARAMETER);
    EXPECT_EQ(get_platform_display(platform, EGL_DEFAULT_DISPLAY, List{}), EGL_NO_DISPLAY);
    EXPECT_EQ(eglGetError(), EGL_BAD_PARAMETER);
  }
  EXPECT_EQ(eglGetDisplay(EGL_DEFAULT_DISPLAY), display_);
  // Unlike the platform call, eglGetDisplay reports an unmatched native display through its return
  // value alone and raises no error, hence EGL_SUCCESS.
  EXPECT_EGL_ERROR(eglGetDisplay(reinterpret_cast<EGLNativeDisplayType>(&native)), EGL_SUCCESS);
}

// The thread that holds a context of a terminated display keeps drawing with it and keeps its answers until it lets
// go; then the display's objects are gone, and none of them come back with the next life.
TEST_F(TerminationTest, ACurrentContextOutlivesItsDisplayUntilItIsReleased) {
  for (const Release& entry : kReleases) {
    SCOPED_TRACE(entry.name);
    // The round before ended with the display initialised and a context current, so each way of
    // release starts afresh.
    restart({});
    EGLSurface surface = new_pbuffer();
    // This one is never made current. It is kept to show that a stale context cannot serve as a
    // share parent in the next life either.
    EGLContext shared = new_context();
    EGLContext context = new_context(shared);
    ASSERT_TRUE(eglMakeCurrent(display_, surface, surface, context));
    // Kept for the comparison after the display is initialised again, where the handle may or may
    // not still be the same.
    EGLConfig old_config = config(kPlainConfig);
    // The first texture is the source of the image and the second is the target that tries to take
    // it in after termination.
    GLuint textures[2];
    glGenTextures(2, textures);
    glBindTexture(GL_TEXTURE_2D, textures[0]);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, &kGreen);
    EGLImageKHR image = eglCreateImageKHR(display_, context, EGL_GL_TEXTURE_2D_KHR,
                                          reinterpret_cast<EGLClientBuffer>(uintptr_t{textures[0]}), nullptr);
    ASSERT_TRUE(image);
    ASSERT_TRUE(eglTerminate(display_));
    // The display's images went with it, so none can be taken into a texture now.
    glBindTexture(GL_TEXTURE_2D, textures[1]);
    reinterpret_cast<PFNGLEGLIMAGETARGETTEXTURE2DOESPROC>(eglGetProcAddress("glEGLImageTargetTexture2DOES"))(
        GL_TEXTURE_2D, image);
    EXPECT_EQ(glGetError(), GLenum{GL_INVALID_OPERATION});
    EXPECT_EGL_ERROR(eglDestroyImageKHR(display_, image), EGL_NOT_INITIALIZED);

    EXPECT_EQ(eglGetCurrentContext(), context);
    EXPECT_EQ(eglGetCurrentDisplay(), display_);
    EXPECT_EQ(eglGetCurrentSurface(EGL_DRAW), surface);
    EXPECT_EQ(eglGetCurrentSurface(EGL_READ), surface);
    // A fresh clear, a wait and a read back show that the context still does real work, not merely
    // that its handles are still reported.
    clear(kGreen);
    EXPECT_TRUE(eglWaitClient());
    EXPECT_EQ(pixel(1, 1), kGreen);
    // The surface is current and drawable, yet this call names the display, and the display's
    // state is checked first.
    EXPECT_EGL_ERROR(eglSwapBuffers(display_, surface), EGL_NOT_INITIALIZED);
    // The binding belongs to the thread that had it before termination; no other thread can take
    // up the same objects now. The join keeps the captured references alive and finishes these
    // checks before the release.
    std::thread([&] {
      EXPECT_EGL_ERROR(eglMakeCurrent(display_, surface, surface, context), EGL_NOT_INITIALIZED);
    }).join();
    // The answer is about the end of the teardown, not the eglTerminate call: it stays false while
    // this thread holds its context and turns true with the release below.
    EXPECT_FALSE(eglp_has_display_terminated(display_));

    EXPECT_TRUE(entry.release(display_));
    EXPECT_TRUE(eglp_has_display_terminated(display_));
    EXPECT_EQ(eglGetCurrentContext(), EGL_NO_CONTEXT);
    EXPECT_EQ(eglGetCurrentDisplay(), EGL_NO_DISPLAY);
    EXPECT_EQ(eglGetCurrentSurface(EGL_DRAW), EGL_NO_SURFACE);

    ASSERT_TRUE(eglInitialize(display_, nullptr, nullptr));
    EGLint value;
    EXPECT_EGL_ERROR(eglQueryContext(display_, context, EGL_CONFIG_ID, &value), EGL_BAD_CONTEXT);
    EXPECT_EGL_ERROR(eglQuerySurface(display_, surface, EGL_WIDTH, &value), EGL_BAD_SURFACE);
    // Both handles are stale here and the surface's error is the one reported. The next call
    // leaves the surfaces out so that the context's own error shows.
    EXPECT_EGL_ERROR(eglMakeCurrent(display_, surface, surface, context), EGL_BAD_SURFACE);
    EXPECT_EGL_ERROR(eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, context), EGL_BAD_CONTEXT);
    EXPECT_EGL_ERROR(new_context(shared), EGL_BAD_CONTEXT);
    // A config names the same kind of buffer in every life of the display.
    EGLConfig config_now = config(kPlainConfig);
    // Either outcome is allowed, but it must be consistent: if the handle is unchanged the query
    // succeeds, and if a new one was given out the old one is refused.
    EXPECT_EQ(eglGetConfigAttrib(display_, old_config, EGL_CONFIG_ID, &value) == EGL_TRUE, old_config == config_now);
    // The query above may have left an error behind, which is cleared so that it cannot be taken
    // for one of a later call.
    eglGetError();
    EGLContext fresh = new_context();
    EXPECT_TRUE(fresh);
    EXPECT_TRUE(eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, fresh));
  }
}

// Letting a context go hands its pending work to the GPU.
TEST_F(TerminationTest, ReleasingAContextFlushesItsWork) {
  for (const Release& entry : kReleases) {
    SCOPED_TRACE(entry.name);
    EGLSurface surface = use(new_pbuffer());
    clear(kRed);
    // The red clear has to be finished before the count is read; otherwise its own atoms could
    // arrive later and pass for those of the blue one.
    eglWaitClient();
    const uint64_t atoms = control::statistics().atoms;
    clear(kBlue);
    // The blue clear is still held back in the context. Without this check, atoms seen after the
    // release might have been sent by the clear itself. It costs the full 20 ms when it passes.
    EXPECT_FALSE(atoms_submitted_beyond(atoms, std::chrono::milliseconds(20)));
    EXPECT_TRUE(entry.release(display_));
    EXPECT_TRUE(atoms_submitted_beyond(atoms));
    // The first two ways leave the display initialised, so the surface can be bound to a new
    // context to see that the blue clear reached it. After the third the surface is gone.
    if (!eglp_has_display_terminated(display_)) {
      EXPECT_TRUE(eglMakeCurrent(display_, surface, surface, new_context()));
      EXPECT_EQ(pixel(2, 2), kBlue);
    }
    restart({});
  }
}

// However the last binding of a terminated display ends, the display's memory and descriptors go with it.
TEST_F(TerminationTest, TerminatingWithWorkInFlightLeavesNothingBehind) {
  // ...or the display lives again first, and this thread moves on to a context of the new life.
  enum class End { Release, ReleaseThread, ThreadExit, OtherThreadFirst, NewLife };
  constexpr End kEnds[] = {End::Release, End::ReleaseThread, End::ThreadExit, End::OtherThreadFirst, End::NewLife};
  auto live_once = [&](End end) {
    restart({});
    // These fix the order between the threads: both have drawn before the display is terminated,
    // the other draws again only after that, and released tells when it has finished.
    std::binary_semaphore drawn(0), terminated(0), released(0);
    std::thread other([&] {
      use(new_pbuffer(kDepthStencilConfig));
      clear(kGreen);
      drawn.release();
      terminated.acquire();
      clear(kBlue);
      EXPECT_EQ(pixel(1, 1), kBlue);
      // For ThreadExit the context is left current on purpose, so that the end of the thread has
      // to let it go.
      if (end != End::ThreadExit) {
        EXPECT_TRUE(eglReleaseThread());
      }
      released.release();
    });
    use(new_pbuffer());
    clear(kRed);
    // Were the display terminated before the other thread had its context, that thread could no
    // longer create or bind one.
    drawn.acquire();
    EXPECT_TRUE(eglTerminate(display_));
    terminated.release();
    if (end == End::OtherThreadFirst) {
      released.acquire();
      other.join();
      // The other thread has gone, but this one still holds its context, so the teardown must not
      // have finished.
      EXPECT_FALSE(eglp_has_display_terminated(display_));
    }
    EXPECT_EQ(pixel(1, 1), kRed);
    if (end == End::NewLife) {
      // The old life is still held by this thread's binding, and perhaps by the other's, when the
      // new one begins. Making a new pbuffer current then replaces this thread's old binding.
      ASSERT_TRUE(eglInitialize(display_, nullptr, nullptr));
      use(new_pbuffer());
      clear(kGreen);
      EXPECT_EQ(pixel(1, 1), kGreen);
      // With the other thread joined, no binding of the old life remains. The false answer after
      // the second eglTerminate is then due to this thread's context of the new life.
      other.join();
      EXPECT_TRUE(eglTerminate(display_));
      EXPECT_FALSE(eglp_has_display_terminated(display_));
      EXPECT_TRUE(eglReleaseThread());
    } else if (end == End::Release) {
      EXPECT_TRUE(eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT));
    } else {
      EXPECT_TRUE(eglReleaseThread());
    }
    // Two of the endings have joined already. For the rest the join must come before the check,
    // since the other thread may be the last to hold the display.
    if (other.joinable()) other.join();
    EXPECT_TRUE(eglp_has_display_terminated(display_));
  };
  // One unmeasured round of every ending lets allocations that are made once and kept happen
  // before the baseline is taken.
  for (End end : kEnds) live_once(end);
  stop();
  constexpr int kLifetimes = 100;
  // The measured part runs 100 times 5 endings, or 500 calls, so 1048576 bytes allow about 2 KiB
  // each; a steady leak above that fails.
  constexpr size_t kAllowedGrowth = 1 << 20;  // What the heaps' own bookkeeping may still take in.
  // Both baselines are read after stop(), and so are the figures they are compared with, so the
  // two states match.
  const size_t descriptors = entries_of("/proc/self/fd"), heap = heap_in_use();
  const uint64_t committed = control::statistics().committed_bytes;
  for (int i = 0; i < kLifetimes; ++i) {
    for (End end : kEnds) live_once(end);
  }
  stop();
  // Descriptors get no allowance: a single one left over from the 500 calls fails the test.
  EXPECT_EQ(entries_of("/proc/self/fd"), descriptors);
  // The shared device keeps freed GPU memory for reuse, and its purge thread gives that back a little at a time once
  // the driver is idle, so the figure depends on when it is read. What each lifetime left behind would stay.
  EXPECT_TRUE(comes_true_within(kPatience, [committed] { return control::statistics().committed_bytes <= committed; }))
      << control::statistics().committed_bytes << " bytes committed, " << committed << " before";
  EXPECT_LE(heap_in_use(), heap + kAllowedGrowth);
}

// Terminating releases a pbuffer bound as a texture in a context that stays current: the texture loses its image.
TEST_F(TerminationTest, APbufferBoundAsATextureIsReleasedByTermination) {
  // A pbuffer can be bound with eglBindTexImage only if it was created with a texture format and
  // target.
  EGLSurface source =
      new_pbuffer(kPlainConfig, {EGL_TEXTURE_FORMAT, EGL_TEXTURE_RGBA, EGL_TEXTURE_TARGET, EGL_TEXTURE_2D});
  EGLContext context = new_context();
  ASSERT_TRUE(eglMakeCurrent(display_, source, source, context));
  clear(kGreen);
  // The context stays current without a surface, so the reads and clears that follow go to the
  // framebuffer object bound below.
  ASSERT_TRUE(eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, context));
  GLuint texture, framebuffer;
  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_2D, texture);
  ASSERT_TRUE(eglBindTexImage(display_, source, EGL_BACK_BUFFER));
  // Attaching the texture makes the loss of its image visible, because a framebuffer is complete
  // only while its attachment has an image.
  glGenFramebuffers(1, &framebuffer);
  glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
  ASSERT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), GLenum{GL_FRAMEBUFFER_COMPLETE});
  EXPECT_EQ(pixel(3, 3), kGreen);

  ASSERT_TRUE(eglTerminate(display_));
  EXPECT_EQ(eglGetCurrentContext(), context);
  // The texture object and its attachment live on with the context; only the image taken from the
  // pbuffer is gone.
  EXPECT_NE(glCheckFramebufferStatus(GL_FRAMEBUFFER), GLenum{GL_FRAMEBUFFER_COMPLETE});
  // Giving the same texture an image of its own makes the framebuffer complete again without
  // attaching it anew. The image is 2 by 2, so the read at (1, 1) is its last pixel.
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 2, 2, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  EXPECT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), GLenum{GL_FRAMEBUFFER_COMPLETE});
  clear(kBlue);
  EXPECT_EQ(pixel(1, 1), kBlue);
  EXPECT_EQ(glGetError(), GLenum{GL_NO_ERROR});
  EXPECT_TRUE(eglReleaseThread());
  EXPECT_TRUE(eglp_has_display_terminated(display_));
}

// A pbuffer and a context are current on one thread at a time.
TEST_F(TerminationTest, WhatIsCurrentHereIsRefusedElsewhere) {
  EGLSurface surface = use(new_pbuffer());
  EGLContext mine = eglGetCurrentContext();
  std::thread([&] {
    // The three calls separate the causes: surface and context both in use, then the context
    // alone, then the surface alone with a context that is free.
    EXPECT_EGL_ERROR(eglMakeCurrent(display_, surface, surface, mine), EGL_BAD_ACCESS);
    EXPECT_EGL_ERROR(eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, mine), EGL_BAD_ACCESS);
    EXPECT_EGL_ERROR(eglMakeCurrent(display_, surface, surface, new_context()), EGL_BAD_ACCESS);
    EXPECT_TRUE(eglReleaseThread());
  }).join();
}

}  // namespace
}  // namespace quor::test
