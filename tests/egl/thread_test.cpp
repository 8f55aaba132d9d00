// Several threads at once on one display: each scenario runs its threads for a fixed number of rounds, and every
// thread checks what it reads back.
#include <atomic>
#include <barrier>
#include <bit>
#include <functional>
#include <mutex>
#include <random>
#include <thread>

#include "examples/headless.h"
#include "tests/egl/egl_test.h"

namespace quor::test {
namespace {

constexpr int kThreads = 6;
constexpr int kRounds = 24;

const headless::Shader kVertexShader = {GL_VERTEX_SHADER, R"(#version 300 es
  layout(location = 0) in vec2 position;
  void main() { gl_Position = vec4(position, 0.0, 1.0); })"};
const headless::Shader kTexturingShader = {GL_FRAGMENT_SHADER, R"(#version 300 es
  precision mediump float;
  uniform sampler2D image;
  out vec4 color;
  void main() { color = texture(image, vec2(0.5)); })"};
constexpr float kCoveringTriangle[] = {-1, -1, 3, -1, -1, 3};
// What a texture that is incomplete, or whose name has gone, samples as.
constexpr uint32_t kOpaqueBlack = 0xFF000000;

void define_texture(GLuint texture, uint32_t color) {
  glBindTexture(GL_TEXTURE_2D, texture);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, &color);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
}

void draw_covering_triangle() {
  glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, kCoveringTriangle);
  glEnableVertexAttribArray(0);
  glDrawArrays(GL_TRIANGLES, 0, 3);
}

class ThreadTest : public EglTest {
 protected:
  // Runs `body(index)` on `count` threads at once and waits for them all.
  static void run_threads(int count, const std::function<void(int)>& body) {
    std::vector<std::jthread> threads;
    for (int index = 0; index < count; ++index) {
      threads.emplace_back([&body, index] {
        body(index);
        eglReleaseThread();
      });
    }
  }
  void make_current(EGLSurface surface, EGLContext context) {
    ASSERT_TRUE(eglMakeCurrent(display_, surface, surface, context)) << std::hex << eglGetError();
  }
  void release_current() { ASSERT_TRUE(eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT)); }
};

TEST_F(ThreadTest, EachThreadMakesAndDestroysItsOwnContextAndSurface) {
  run_threads(kThreads, [this](int index) {
    for (int round = 0; round < kRounds; ++round) {
      EGLContext context = new_context();
      EGLSurface surface = new_pbuffer(index % 2 ? kDepthStencilConfig : kPlainConfig);
      ASSERT_TRUE(context && surface) << std::hex << eglGetError();
      make_current(surface, context);
      const uint32_t color = (round + index) % 2 ? kRed : kBlue;
      clear(color);
      ASSERT_EQ(pixel(3, 4), color);
      ASSERT_EQ(glGetError(), GLenum{GL_NO_ERROR});
      // Destroyed while current, so they go when released.
      const bool surface_goes_first = round % 3 == 0, context_goes_first = round % 4 == 0;
      EXPECT_TRUE(!surface_goes_first || eglDestroySurface(display_, surface));
      EXPECT_TRUE(!context_goes_first || eglDestroyContext(display_, context));
      release_current();
      EXPECT_TRUE(surface_goes_first || eglDestroySurface(display_, surface));
      EXPECT_TRUE(context_goes_first || eglDestroyContext(display_, context));
    }
  });
}

// Every thread asks for the window of the one screen at once: one has it, the others hear EGL_BAD_ALLOC, and the
// one that has it draws, shows its frame and gives the window back.
TEST_F(ThreadTest, ThreadsTakeTurnsAtTheScreensWindow) {
  restart({64, 48});
  std::atomic<int> owners = 0, turns = 0;
  run_threads(kThreads, [&, this](int index) {
    EGLContext context = new_context();
    for (int round = 0; round < kRounds; ++round) {
      EGLSurface window = eglCreateWindowSurface(display_, config(kPlainConfig), 0, nullptr);
      if (!window) {
        ASSERT_EQ(eglGetError(), EGL_BAD_ALLOC);
        continue;
      }
      ASSERT_EQ(owners.fetch_add(1), 0);
      turns++;
      make_current(window, context);
      const uint32_t color = index % 2 ? kGreen : kBlue;
      clear(color);
      ASSERT_TRUE(eglSwapBuffers(display_, window)) << std::hex << eglGetError();
      ASSERT_TRUE(eglp_wait_buffer_displayed(display_, window));
      ASSERT_EQ(std::rotr(__builtin_bswap32(control::read_screen().pixels[0]), 8), color);
      release_current();
      ASSERT_EQ(owners.fetch_sub(1), 1);
      ASSERT_TRUE(eglDestroySurface(display_, window));
    }
    ASSERT_TRUE(eglDestroyContext(display_, context));
  });
  EXPECT_GT(turns, 0);
}

// Contexts and pbuffers in one pool that every thread picks from at random: it adds, destroys what another may have
// current, or makes a pair current and draws. A handle that another thread has just destroyed is refused, never used.
TEST_F(ThreadTest, ThreadsShareAPoolOfContextsAndSurfaces) {
  std::mutex pool_mutex;
  std::vector<EGLContext> contexts;
  std::vector<EGLSurface> surfaces;
  auto pick = [&](std::vector<void*>& pool, std::mt19937& random, bool take) -> void* {
    std::lock_guard lock(pool_mutex);
    if (pool.empty()) return nullptr;
    size_t slot = random() % pool.size();
    auto picked = pool[slot];
    if (take) pool.erase(pool.begin() + slot);
    return picked;
  };
  run_threads(kThreads, [&, this](int index) {
    std::mt19937 random(index);
    for (int round = 0; round < 6 * kRounds; ++round) {
      switch (random() % 6) {
        case 0: {
          EGLContext context = new_context();
          ASSERT_NE(context, EGL_NO_CONTEXT);
          std::lock_guard lock(pool_mutex);
          contexts.push_back(context);
          break;
        }
        case 1: {
          EGLSurface surface = new_pbuffer();
          ASSERT_NE(surface, EGL_NO_SURFACE);
          std::lock_guard lock(pool_mutex);
          surfaces.push_back(surface);
          break;
        }
        case 2: {
          EGLContext context = pick(contexts, random, true);
          EXPECT_TRUE(!context || eglDestroyContext(display_, context));
          break;
        }
        case 3: {
          EGLSurface surface = pick(surfaces, random, true);
          EXPECT_TRUE(!surface || eglDestroySurface(display_, surface));
          break;
        }
        default: {
          EGLContext context = pick(contexts, random, false);
          EGLSurface surface = pick(surfaces, random, false);
          if (!context || !surface) break;
          if (!eglMakeCurrent(display_, surface, surface, context)) {
            const EGLint error = eglGetError();
            ASSERT_TRUE(error == EGL_BAD_ACCESS || error == EGL_BAD_CONTEXT || error == EGL_BAD_SURFACE)
                << std::hex << error;
            break;
          }
          const uint32_t color = round % 2 ? kGreen : kBlue;
          clear(color);
          ASSERT_EQ(pixel(2, 3), color);
          ASSERT_EQ(glGetError(), GLenum{GL_NO_ERROR});
          if (random() % 2) release_current();
        }
      }
    }
    release_current();
  });
  for (EGLContext context : contexts) EXPECT_TRUE(eglDestroyContext(display_, context));
  for (EGLSurface surface : surfaces) EXPECT_TRUE(eglDestroySurface(display_, surface));
}

// One thread makes and deletes textures and buffers of the group; the others draw with them and ask after them. A
// name may go at any moment, so a drawer reads either the colour the maker gave it or the black of a missing image.
TEST_F(ThreadTest, ContextsOfOneGroupDrawWithWhatAnotherMakesAndDeletes) {
  EGLContext share = new_context();
  constexpr int kSlots = 4;
  std::atomic<GLuint> textures[kSlots] = {}, buffers[kSlots] = {};
  std::atomic<bool> making = true;
  run_threads(kThreads, [&, this](int index) {
    make_current(new_pbuffer(), new_context(share));
    if (index == 0) {
      for (int round = 0; round < 8 * kRounds; ++round) {
        std::atomic<GLuint>& texture_slot = textures[round % kSlots];
        std::atomic<GLuint>& buffer_slot = buffers[round % kSlots];
        GLuint texture, buffer;
        glGenTextures(1, &texture);
        define_texture(texture, kGreen);
        buffer = headless::make_buffer(GL_ARRAY_BUFFER, kCoveringTriangle);
        glFinish();
        GLuint old_texture = texture_slot.exchange(texture), old_buffer = buffer_slot.exchange(buffer);
        glDeleteTextures(1, &old_texture);
        glDeleteBuffers(1, &old_buffer);
        ASSERT_EQ(glGetError(), GLenum{GL_NO_ERROR});
      }
      making = false;
      return;
    }
    GLuint program = headless::use_program({kVertexShader, kTexturingShader});
    for (int round = 0; making || round < kRounds; ++round) {
      GLuint texture = textures[(round + index) % kSlots], buffer = buffers[(round + index) % kSlots];
      if (!buffer) continue;
      glBindTexture(GL_TEXTURE_2D, texture);
      GLint filter = 0;
      glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &filter);
      glBindBuffer(GL_COPY_READ_BUFFER, buffer);
      GLint size = -1;
      glGetBufferParameteriv(GL_COPY_READ_BUFFER, GL_BUFFER_SIZE, &size);
      ASSERT_TRUE(size == 0 || size == sizeof kCoveringTriangle) << size;
      clear(kRed);
      draw_covering_triangle();
      const uint32_t seen = pixel(5, 5);
      ASSERT_TRUE(seen == kGreen || seen == kOpaqueBlack) << std::hex << seen;
      glIsTexture(texture);
      glIsBuffer(buffer);
      ASSERT_EQ(glGetError(), GLenum{GL_NO_ERROR});
    }
    glDeleteProgram(program);
  });
}

// One context links a program and deletes it while the others use it: it stays whole for each of them, with its
// uniforms, until the last lets it go, and only then does its name go.
TEST_F(ThreadTest, AProgramDeletedWhileInUseElsewhereLastsUntilTheLastUserLetsGo) {
  EGLContext share = new_context();
  std::barrier meeting(kThreads);
  std::atomic<GLuint> shared_name = 0;
  const headless::Shader fragment_shader = {GL_FRAGMENT_SHADER, R"(#version 300 es
    precision mediump float;
    uniform vec4 tint;
    out vec4 color;
    void main() { color = tint; })"};
  run_threads(kThreads, [&, this](int index) {
    make_current(new_pbuffer(), new_context(share));
    for (int round = 0; round < kRounds; ++round) {
      if (index == 0) {
        GLuint program = headless::use_program({kVertexShader, fragment_shader});
        glUniform4f(glGetUniformLocation(program, "tint"), 0, 1, 0, 1);
        glUseProgram(0);
        glFinish();
        shared_name = program;
      }
      meeting.arrive_and_wait();
      const GLuint program = shared_name;
      if (index != 0) glUseProgram(program);
      meeting.arrive_and_wait();
      if (index == 0) glDeleteProgram(program);
      meeting.arrive_and_wait();
      if (index != 0) {
        GLint deleting = GL_FALSE;
        glGetProgramiv(program, GL_DELETE_STATUS, &deleting);
        EXPECT_EQ(deleting, GL_TRUE);
        GLfloat tint[4] = {};
        glGetUniformfv(program, glGetUniformLocation(program, "tint"), tint);
        EXPECT_EQ(tint[1], 1.0f);
        clear(kRed);
        draw_covering_triangle();
        EXPECT_EQ(pixel(4, 4), kGreen);
        glUseProgram(0);
      }
      EXPECT_EQ(glGetError(), GLenum{GL_NO_ERROR}) << round;
      meeting.arrive_and_wait();
      EXPECT_TRUE(index != 0 || !glIsProgram(program));
    }
  });
}

// One context redefines a texture over and over, at other sizes and in other colours, while the others sample it:
// each draw sees one whole definition of it.
TEST_F(ThreadTest, ATextureRedefinedWhileOthersSampleItIsSeenWhole) {
  EGLContext share = new_context();
  GLuint texture = 0;
  std::atomic<bool> making = true;
  std::barrier defined(kThreads);
  run_threads(kThreads, [&, this](int index) {
    make_current(new_pbuffer(), new_context(share));
    if (index == 0) {
      glGenTextures(1, &texture);
      define_texture(texture, kGreen);
      glFinish();
    }
    defined.arrive_and_wait();
    if (index == 0) {
      // The group outlives the context that began it.
      EXPECT_TRUE(eglDestroyContext(display_, share));
      for (int round = 0; round < 4 * kRounds; ++round) {
        const GLsizei size = 1 + round % 5;
        const std::vector<uint32_t> texels(size * size, round % 2 ? kGreen : kBlue);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, size, size, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
        if (round % 3 == 0)
          glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, size, size, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
        glFlush();
        ASSERT_EQ(glGetError(), GLenum{GL_NO_ERROR});
      }
      making = false;
      return;
    }
    GLuint program = headless::use_program({kVertexShader, kTexturingShader});
    glBindTexture(GL_TEXTURE_2D, texture);
    while (making) {
      clear(kRed);
      draw_covering_triangle();
      const uint32_t seen = pixel(1, 1);
      ASSERT_TRUE(seen == kGreen || seen == kBlue) << std::hex << seen;
      ASSERT_EQ(glGetError(), GLenum{GL_NO_ERROR});
    }
    glDeleteProgram(program);
  });
}

// A texture deleted by one context lives on where another context still binds it, until that one lets it go.
TEST_F(ThreadTest, ATextureDeletedWhileBoundElsewhereLivesOnThere) {
  EGLContext share = new_context();
  std::barrier meeting(kThreads);
  std::atomic<GLuint> shared_name = 0;
  run_threads(kThreads, [&, this](int index) {
    make_current(new_pbuffer(), new_context(share));
    GLuint program = headless::use_program({kVertexShader, kTexturingShader});
    for (int round = 0; round < kRounds; ++round) {
      if (index == 0) {
        GLuint texture;
        glGenTextures(1, &texture);
        define_texture(texture, round % 2 ? kGreen : kBlue);
        glFinish();
        shared_name = texture;
      }
      meeting.arrive_and_wait();
      const GLuint texture = shared_name;
      glBindTexture(GL_TEXTURE_2D, texture);
      meeting.arrive_and_wait();
      if (index == 0) glDeleteTextures(1, &texture);
      meeting.arrive_and_wait();
      EXPECT_FALSE(glIsTexture(texture));
      clear(kRed);
      draw_covering_triangle();
      EXPECT_EQ(pixel(2, 2), index == 0 ? kOpaqueBlack : round % 2 ? kGreen : kBlue) << round;
      glBindTexture(GL_TEXTURE_2D, 0);
      EXPECT_EQ(glGetError(), GLenum{GL_NO_ERROR});
      meeting.arrive_and_wait();
    }
    glDeleteProgram(program);
  });
}

// Only one thread at a time holds the context; the others are refused with EGL_BAD_ACCESS.
TEST_F(ThreadTest, OneContextIsHeldByOneThreadAtATime) {
  EGLContext context = new_context();
  std::atomic<int> holders = 0, held = 0;
  run_threads(kThreads, [&, this](int index) {
    EGLSurface surface = new_pbuffer();
    for (int round = 0; round < 4 * kRounds; ++round) {
      if (!eglMakeCurrent(display_, surface, surface, context)) {
        ASSERT_EQ(eglGetError(), EGL_BAD_ACCESS);
        continue;
      }
      ASSERT_EQ(holders.fetch_add(1), 0);
      held++;
      const uint32_t color = index % 2 ? kGreen : kBlue;
      clear(color);
      ASSERT_EQ(pixel(1, 1), color);
      ASSERT_EQ(holders.fetch_sub(1), 1);
      if (round % 2) {
        release_current();
      } else {
        ASSERT_TRUE(eglReleaseThread());
        ASSERT_EQ(eglGetCurrentContext(), EGL_NO_CONTEXT);
      }
    }
    ASSERT_TRUE(eglDestroySurface(display_, surface));
  });
  EXPECT_GT(held, 0);
}

// What one thread has current another can neither make current nor swap; once the first lets go, it can.
TEST_F(ThreadTest, AnotherThreadsWindowAndContextAreRefusedUntilReleased) {
  restart({64, 48});
  EGLContext context = new_context();
  EGLSurface window = eglCreateWindowSurface(display_, config(kPlainConfig), 0, nullptr);
  make_current(window, context);
  clear(kGreen);
  std::jthread([&, this] {
    EGLContext own = new_context();
    EGLSurface own_surface = new_pbuffer();
    EXPECT_EGL_ERROR(eglMakeCurrent(display_, window, window, own), EGL_BAD_ACCESS);
    EXPECT_EGL_ERROR(eglMakeCurrent(display_, own_surface, own_surface, context), EGL_BAD_ACCESS);
    EXPECT_EGL_ERROR(eglMakeCurrent(display_, own_surface, window, own), EGL_BAD_ACCESS);
    make_current(own_surface, own);
    EXPECT_EGL_ERROR(eglSwapBuffers(display_, window), EGL_BAD_SURFACE);
    EXPECT_TRUE(eglDestroyContext(display_, own));
    EXPECT_TRUE(eglDestroySurface(display_, own_surface));
    eglReleaseThread();
  }).join();
  ASSERT_TRUE(eglReleaseThread());
  std::jthread([&, this] {
    make_current(window, context);
    EXPECT_EQ(pixel(0, 0), kGreen);
    EXPECT_TRUE(eglSwapBuffers(display_, window)) << std::hex << eglGetError();
    eglReleaseThread();
  }).join();
}

// A thread that ends while current lets its context and surface go: another thread may take them at once.
TEST_F(ThreadTest, AThreadThatEndsWhileCurrentLetsItsContextGo) {
  EGLContext context = new_context();
  EGLSurface surface = new_pbuffer();
  for (int round = 0; round < kRounds; ++round) {
    std::vector<std::jthread> threads;
    for (int index = 0; index < kThreads; ++index) {
      threads.emplace_back([&, this, index] {
        const EGLContext own = new_context(context);
        const EGLSurface own_surface = new_pbuffer();
        make_current(own_surface, own);
        clear(kBlue);
        // Destroyed while current: they go when the thread ends.
        EXPECT_TRUE(eglDestroyContext(display_, own));
        EXPECT_TRUE(eglDestroySurface(display_, own_surface));
        if (index != round % kThreads) return;
        make_current(surface, context);
        clear(kGreen);
      });
    }
    threads.clear();
    make_current(surface, context);
    EXPECT_EQ(pixel(0, 0), kGreen);
    release_current();
  }
}

// The display is terminated while other threads draw: they keep their contexts and surfaces until they release them,
// and then nothing is left.
TEST_F(ThreadTest, TerminatingLeavesOtherThreadsTheirCurrentContexts) {
  for (int round = 0; round < kRounds / 4; ++round) {
    std::barrier meeting(kThreads);
    run_threads(kThreads, [&, this](int index) {
      if (index > 0) make_current(new_pbuffer(), new_context());
      meeting.arrive_and_wait();
      if (index == 0) {
        ASSERT_TRUE(eglTerminate(display_));
      } else {
        for (int frame = 0; frame < 4; ++frame) {
          const uint32_t color = frame % 2 ? kGreen : kRed;
          clear(color);
          ASSERT_EQ(pixel(0, 0), color);
        }
        ASSERT_EQ(glGetError(), GLenum{GL_NO_ERROR});
      }
      meeting.arrive_and_wait();
      if (index == 0) return;
      EXPECT_NE(eglGetCurrentContext(), EGL_NO_CONTEXT);
      ASSERT_TRUE(eglReleaseThread());
    });
    EXPECT_EQ(eglp_find_unterminated_state(display_), 0u);
    ASSERT_TRUE(eglInitialize(display_, nullptr, nullptr));
  }
}

// One thread terminates and initialises the display over and over while the others make, use and destroy their
// objects: each call either works or is refused with the error of a display that is not initialised, or of an object
// that the termination took away, and nothing is left once every thread has let go.
TEST_F(ThreadTest, TerminatingRacesWithEveryOtherCall) {
  std::atomic<bool> cycling = true;
  run_threads(kThreads, [&, this](int index) {
    if (index == 0) {
      for (int round = 0; round < 2 * kRounds; ++round) {
        EXPECT_TRUE(eglTerminate(display_));
        EXPECT_TRUE(eglInitialize(display_, nullptr, nullptr));
      }
      cycling = false;
      return;
    }
    auto refused = [](EGLint error) {
      return error == EGL_NOT_INITIALIZED || error == EGL_BAD_CONTEXT || error == EGL_BAD_SURFACE ||
             error == EGL_BAD_CONFIG || error == EGL_BAD_PARAMETER;
    };
    // Each call either works or says why not.
    auto check = [&](auto handle) {
      if (!handle) {
        EXPECT_PRED1(refused, eglGetError());
      }
      return handle;
    };
    // A handle is the address of its object, so once the termination has freed one, the handle may name what another
    // thread made since, and that may be current there.
    auto taken_or_elsewhere = [&](EGLint error) { return refused(error) || error == EGL_BAD_ACCESS; };
    auto check_binding = [&](EGLBoolean bound) {
      if (!bound) {
        EXPECT_PRED1(taken_or_elsewhere, eglGetError());
      }
      return bound;
    };
    while (cycling) {
      EGLContext context = check(new_context());
      EGLSurface surface = check(new_pbuffer());
      if (context && surface && check_binding(eglMakeCurrent(display_, surface, surface, context))) {
        clear(kGreen);
        if (EGLSyncKHR sync = check(eglCreateSyncKHR(display_, EGL_SYNC_FENCE_KHR, nullptr))) {
          const EGLint status = eglClientWaitSyncKHR(display_, sync, EGL_SYNC_FLUSH_COMMANDS_BIT_KHR, EGL_FOREVER_KHR);
          EXPECT_TRUE(status == EGL_CONDITION_SATISFIED_KHR || !check(status));
          check(eglDestroySyncKHR(display_, sync));
        }
        EXPECT_EQ(pixel(1, 1), kGreen);
        EXPECT_EQ(glGetError(), GLenum{GL_NO_ERROR});
        ASSERT_TRUE(eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT));
      }
      if (context) check(eglDestroyContext(display_, context));
      if (surface) check(eglDestroySurface(display_, surface));
    }
  });
  EXPECT_TRUE(eglTerminate(display_));
  EXPECT_EQ(eglp_find_unterminated_state(display_), 0u);
  ASSERT_TRUE(eglInitialize(display_, nullptr, nullptr));
}

// EGL syncs made in one thread are waited for in the others, with and without a time limit, and destroyed while they
// wait.
TEST_F(ThreadTest, OthersWaitForTheSyncsOfOneThread) {
  std::atomic<EGLSyncKHR> latest = EGL_NO_SYNC_KHR;
  std::atomic<bool> making = true;
  run_threads(kThreads, [&, this](int index) {
    make_current(new_pbuffer(), new_context());
    if (index == 0) {
      for (int round = 0; round < 4 * kRounds; ++round) {
        clear(round % 2 ? kGreen : kBlue);
        EGLSyncKHR sync = eglCreateSyncKHR(display_, EGL_SYNC_FENCE_KHR, nullptr);
        ASSERT_NE(sync, EGL_NO_SYNC_KHR);
        glFlush();
        EGLSyncKHR old = latest.exchange(sync);
        EXPECT_TRUE(!old || eglDestroySyncKHR(display_, old));
      }
      making = false;
      ASSERT_TRUE(eglDestroySyncKHR(display_, latest.exchange(EGL_NO_SYNC_KHR)));
      return;
    }
    const EGLTimeKHR limits[] = {0, 1000, 2'000'000, EGL_FOREVER_KHR};
    for (int round = 0; making; ++round) {
      EGLSyncKHR sync = latest;
      if (!sync) continue;
      const EGLint flags = round % 2 ? EGL_SYNC_FLUSH_COMMANDS_BIT_KHR : 0;
      const EGLint status = eglClientWaitSyncKHR(display_, sync, flags, limits[(round + index) % std::size(limits)]);
      // A sync destroyed before the wait began is no longer known.
      if (status == EGL_FALSE) {
        ASSERT_EQ(eglGetError(), EGL_BAD_PARAMETER);
        continue;
      }
      ASSERT_TRUE(status == EGL_CONDITION_SATISFIED_KHR || status == EGL_TIMEOUT_EXPIRED_KHR) << std::hex << status;
      EGLBoolean waited = eglWaitSyncKHR(display_, sync, 0);
      EXPECT_TRUE(waited || eglGetError() == EGL_BAD_PARAMETER);
    }
  });
}

// A server wait holds back the GPU's work, not the client: an indirect draw of a command that the CPU wrote returns
// while the fence that the context waits for is pending.
TEST_F(ThreadTest, AnIndirectDrawBehindAServerWaitReturnsBeforeTheFence) {
  make_current(new_pbuffer(), new_context());
  headless::use_program({kVertexShader, {GL_FRAGMENT_SHADER, R"(#version 300 es
    precision mediump float;
    out vec4 color;
    void main() { color = vec4(0.0, 1.0, 0.0, 1.0); })"}});
  GLuint vertex_array;
  glGenVertexArrays(1, &vertex_array);
  glBindVertexArray(vertex_array);
  headless::make_buffer(GL_DRAW_INDIRECT_BUFFER, std::vector<GLuint>{3, 1, 0, 0});
  control::hold_jobs();
  clear(kRed);
  GLsync fence = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
  glFlush();
  glWaitSync(fence, 0, GL_TIMEOUT_IGNORED);
  std::atomic<bool> drawn = false;
  bool released_first = false;
  {
    // The jobs run in the end, whether the draw returns or not.
    std::jthread release([&] {
      released_first = !comes_true_within(kPatience, [&] { return drawn.load(); });
      control::release_jobs();
    });
    glDrawArraysIndirect(GL_TRIANGLES, nullptr);
    drawn = true;
  }
  EXPECT_FALSE(released_first);
  glDeleteSync(fence);
  EXPECT_EQ(pixel(0, 0), kRed);
  EXPECT_EQ(glGetError(), GLenum{GL_NO_ERROR});
}

// While the GPU holds its jobs, the waiters' limits run out; then each waits without a limit, and the syncs are
// destroyed and the display terminated while they wait. Once the jobs run, every waiter returns.
TEST_F(ThreadTest, SyncsDestroyedWhileWaitedForStillRelease) {
  EGLContext share = new_context();
  std::barrier meeting(kThreads);
  EGLSyncKHR sync = EGL_NO_SYNC_KHR;
  GLsync fence = nullptr;
  run_threads(kThreads, [&, this](int index) {
    make_current(new_pbuffer(), new_context(share));
    if (index == 0) {
      control::hold_jobs();
      clear(kGreen);
      sync = eglCreateSyncKHR(display_, EGL_SYNC_FENCE_KHR, nullptr);
      fence = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
      glFlush();
    }
    meeting.arrive_and_wait();
    if (index == 0) {
      meeting.arrive_and_wait();
      EXPECT_TRUE(eglDestroySyncKHR(display_, sync));
      glDeleteSync(fence);
      EXPECT_TRUE(eglTerminate(display_));
      control::release_jobs();
      EXPECT_EQ(pixel(0, 0), kGreen);
      return;
    }
    EXPECT_EQ(eglClientWaitSyncKHR(display_, sync, 0, 1'000'000), EGL_TIMEOUT_EXPIRED_KHR);
    EXPECT_EQ(glClientWaitSync(fence, 0, 1'000'000), GLenum{GL_TIMEOUT_EXPIRED});
    glWaitSync(fence, 0, GL_TIMEOUT_IGNORED);
    clear(kBlue);
    glFlush();
    meeting.arrive_and_wait();
    // Destroyed before the wait began, the sync is refused; on a display already terminated, so is every call.
    if (index % 2) {
      const EGLint status = eglClientWaitSyncKHR(display_, sync, 0, EGL_FOREVER_KHR);
      const EGLint error = status == EGL_FALSE ? eglGetError() : EGL_SUCCESS;
      EXPECT_TRUE(status == EGL_CONDITION_SATISFIED_KHR || error == EGL_BAD_PARAMETER || error == EGL_NOT_INITIALIZED)
          << std::hex << status << " " << error;
    } else {
      const GLenum status = glClientWaitSync(fence, 0, GL_TIMEOUT_IGNORED);
      EXPECT_TRUE(status == GL_CONDITION_SATISFIED || status == GL_ALREADY_SIGNALED || glGetError() == GL_INVALID_VALUE)
          << std::hex << status;
    }
    EXPECT_EQ(pixel(0, 0), kBlue);
    EXPECT_EQ(glGetError(), GLenum{GL_NO_ERROR});
  });
  ASSERT_TRUE(eglInitialize(display_, nullptr, nullptr));
}

// GL fences of a share group: made in one context, waited for on the GPU and the CPU in the others, deleted while
// they wait.
TEST_F(ThreadTest, ContextsOfOneGroupWaitForEachOthersFences) {
  EGLContext share = new_context();
  std::atomic<GLsync> latest = nullptr;
  std::atomic<bool> making = true;
  run_threads(kThreads, [&, this](int index) {
    make_current(new_pbuffer(), new_context(share));
    if (index == 0) {
      for (int round = 0; round < 4 * kRounds; ++round) {
        clear(round % 2 ? kGreen : kBlue);
        GLsync fence = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
        ASSERT_NE(fence, nullptr);
        glFlush();
        if (GLsync old = latest.exchange(fence)) glDeleteSync(old);
        ASSERT_EQ(glGetError(), GLenum{GL_NO_ERROR});
      }
      making = false;
      glDeleteSync(latest.exchange(nullptr));
      return;
    }
    const GLuint64 limits[] = {0, 1000, 2'000'000, GL_TIMEOUT_IGNORED};
    for (int round = 0; making; ++round) {
      GLsync fence = latest;
      if (!fence) continue;
      const GLbitfield flags = round % 2 ? GL_SYNC_FLUSH_COMMANDS_BIT : 0;
      const GLenum status = glClientWaitSync(fence, flags, limits[(round + index) % std::size(limits)]);
      if (status == GL_WAIT_FAILED) {
        ASSERT_EQ(glGetError(), GLenum{GL_INVALID_VALUE});
        continue;
      }
      ASSERT_TRUE(status == GL_ALREADY_SIGNALED || status == GL_CONDITION_SATISFIED || status == GL_TIMEOUT_EXPIRED)
          << std::hex << status;
      glWaitSync(fence, 0, GL_TIMEOUT_IGNORED);
      clear(kRed);
      ASSERT_EQ(pixel(0, 0), kRed);
      const GLenum error = glGetError();
      ASSERT_TRUE(error == GL_NO_ERROR || error == GL_INVALID_VALUE) << std::hex << error;
    }
  });
}

// One context fills a new texture each round and fences it; the others wait for the fence on the GPU and then sample
// the texture, which must hold what was written before the fence.
TEST_F(ThreadTest, AFenceWaitedForOnTheGpuOrdersAnotherContextsUpload) {
  EGLContext share = new_context();
  struct Round {
    GLuint texture;
    GLsync fence;
    uint32_t color;
  };
  std::vector<Round> rounds(kRounds);
  std::atomic<int> published = 0;
  std::barrier finished(kThreads);
  run_threads(kThreads, [&, this](int index) {
    make_current(new_pbuffer(), new_context(share));
    if (index == 0) {
      for (int round = 0; round < kRounds; ++round) {
        Round& made = rounds[round];
        made.color = round % 2 ? kGreen : kBlue | kRed;
        glGenTextures(1, &made.texture);
        define_texture(made.texture, kRed);
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, &made.color);
        made.fence = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
        glFlush();
        published = round + 1;
      }
    } else {
      GLuint program = headless::use_program({kVertexShader, kTexturingShader});
      for (int round = index % 2; round < kRounds; round += 2) {
        while (published <= round) continue;
        const Round& made = rounds[round];
        glWaitSync(made.fence, 0, GL_TIMEOUT_IGNORED);
        glBindTexture(GL_TEXTURE_2D, made.texture);
        draw_covering_triangle();
        EXPECT_EQ(pixel(3, 3), made.color) << round;
      }
      glDeleteProgram(program);
      EXPECT_EQ(glGetError(), GLenum{GL_NO_ERROR});
    }
    finished.arrive_and_wait();
    if (index != 0) return;
    for (const Round& made : rounds) {
      glDeleteSync(made.fence);
      glDeleteTextures(1, &made.texture);
    }
  });
}

}  // namespace
}  // namespace quor::test
