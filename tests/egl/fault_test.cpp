// Whatever goes wrong beneath a scene ends in an error or a lost context, never in a hang, a leak or a harmed
// neighbour.
#include <thread>

#include "examples/headless.h"
#include "tests/background_threads.h"
#include "tests/egl/egl_test.h"
#include "tests/process_footprint.h"

namespace quor::test {
namespace {

const headless::Shader kVertexShader = {GL_VERTEX_SHADER, R"(
  layout(location = 0) in vec2 position;
  void main() { gl_Position = vec4(position, 0.0, 1.0); })"};
const headless::Shader kTexturingShader = {GL_FRAGMENT_SHADER, R"(
  uniform sampler2D image;
  out vec4 color;
  void main() { color = texture(image, vec2(0.5)); })"};
constexpr float kCoveringTriangle[] = {-1, -1, 3, -1, -1, 3};

// Every object but the program is made for the one frame. Without `clears` the frame starts from what the last one
// left, which its fragment jobs load.
void draw_frame(uint32_t color, GLsizei texture_size = 1, bool clears = true) {
  GLuint texture, buffer = headless::make_buffer(GL_ARRAY_BUFFER, kCoveringTriangle);
  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_2D, texture);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, texture_size, texture_size, 0, GL_RGBA, GL_UNSIGNED_BYTE,
               std::vector(texture_size * texture_size, color).data());
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, nullptr);
  glEnableVertexAttribArray(0);
  if (clears) glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  glDrawArrays(GL_TRIANGLES, 0, 3);
  glDeleteTextures(1, &texture);
  glDeleteBuffers(1, &buffer);
}

class FaultTest : public EglTest {
 protected:
  void start(EGLint reset_strategy = EGL_NO_RESET_NOTIFICATION_EXT,
             const headless::Shader& fragment_shader = kTexturingShader) {
    EGLSurface surface = new_pbuffer(kDepthStencilConfig);
    List attributes{EGL_CONTEXT_CLIENT_VERSION, 3, EGL_CONTEXT_OPENGL_RESET_NOTIFICATION_STRATEGY_EXT, reset_strategy};
    ASSERT_TRUE(eglMakeCurrent(display_, surface, surface,
                               eglCreateContext(display_, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, attributes)));
    headless::use_program({kVertexShader, fragment_shader});
  }
  static void expect_rendering() {
    draw_frame(kGreen);
    EXPECT_EQ(pixel(1, 1), kGreen);
    EXPECT_EQ(glGetError(), GLenum{GL_NO_ERROR});
  }
  static void forget_errors() {
    while (glGetError() != GL_NO_ERROR) continue;
  }
};

// The context that caused the fault hears of it as guilty, the one that shares with it as unknown; both refuse
// every further call but the error and reset queries.
TEST_F(FaultTest, ALostContextTakesItsShareGroupAlong) {
  EGLSurface surface = new_pbuffer(kDepthStencilConfig);
  List robust{EGL_CONTEXT_CLIENT_VERSION,
              3,
              EGL_CONTEXT_OPENGL_ROBUST_ACCESS_EXT,
              EGL_TRUE,
              EGL_CONTEXT_OPENGL_RESET_NOTIFICATION_STRATEGY_EXT,
              EGL_LOSE_CONTEXT_ON_RESET_EXT};
  EGLContext guilty = eglCreateContext(display_, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, robust);
  EGLContext bystander = eglCreateContext(display_, EGL_NO_CONFIG_KHR, guilty, robust);
  ASSERT_TRUE(eglMakeCurrent(display_, surface, surface, guilty));
  headless::use_program({kVertexShader, kTexturingShader});
  GLuint query;
  glGenQueries(1, &query);
  GLsync fence = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
  glFinish();

  control::fail_next_job(gpu::EventCode::TranslationFault);
  draw_frame(kRed);
  glFinish();
  EXPECT_EQ(glGetError(), GLenum{GL_CONTEXT_LOST});
  EXPECT_EQ(glGetGraphicsResetStatus(), GLenum{GL_GUILTY_CONTEXT_RESET});
  EXPECT_EQ(glGetGraphicsResetStatus(), GLenum{GL_NO_ERROR});

  glClearColor(1, 0, 0, 1);
  EXPECT_EQ(glGetError(), GLenum{GL_CONTEXT_LOST});
  GLfloat color[4] = {};
  glGetFloatv(GL_COLOR_CLEAR_VALUE, color);
  EXPECT_EQ(color[0], 0.0f) << "a refused call changes nothing";
  GLuint available = 0;
  glGetQueryObjectuiv(query, GL_QUERY_RESULT_AVAILABLE, &available);
  EXPECT_EQ(available, 1u);
  GLint status = 0, length = 0;
  glGetSynciv(fence, GL_SYNC_STATUS, 1, &length, &status);
  EXPECT_EQ(status, GL_SIGNALED);
  EXPECT_EQ(length, 1);
  EXPECT_EQ(glGetError(), GLenum{GL_CONTEXT_LOST});

  ASSERT_TRUE(eglMakeCurrent(display_, surface, surface, bystander)) << std::hex << eglGetError();
  EXPECT_EQ(glGetGraphicsResetStatus(), GLenum{GL_UNKNOWN_CONTEXT_RESET});
  EXPECT_EQ(glGetGraphicsResetStatus(), GLenum{GL_NO_ERROR});
  EXPECT_FALSE(glIsQuery(query));
  EXPECT_EQ(glGetError(), GLenum{GL_CONTEXT_LOST});

  // A new group is whole again.
  start();
  expect_rendering();
}

// The threads that the countdowns below leave uncounted are those that run beside a display: were one renamed, its
// requests would take failures meant for the scene.
TEST_F(FaultTest, TheUncountedThreadsAreThoseThatRunBesideADisplay) {
  start();
  for (const std::string& name : kBackgroundThreads) EXPECT_THAT(names_of_threads(), testing::Contains(name));
}

// Memory that the driver has cached needs no request, so each round asks for more than the last.
TEST_F(FaultTest, AnyKernelRequestMayFail) {
  start();
  for (unsigned request = 1; request <= 12; ++request) {
    SCOPED_TRACE(request);
    control::fail_request(request, ENOMEM, kBackgroundThreads);
    if (EGLSurface surface = new_pbuffer(kDepthStencilConfig))
      eglMakeCurrent(display_, surface, surface, eglGetCurrentContext());
    draw_frame(kRed, 100 * request);
    pixel(0, 0);
    control::reset();
    forget_errors();
    expect_rendering();
  }
}

const headless::Shader kEndlessShader = {GL_FRAGMENT_SHADER, R"(
  uniform int stride;
  out vec4 color;
  void main() {
    color = vec4(0.0);
    for (int i = 0; i >= 0; i += stride) color.r += 1.0;
  })"};

// Long enough for any shader but an endless one.
constexpr uint64_t kShortJumpBudget = 1 << 16;

// What goes wrong beneath one frame of the context under test, and how that context hears of it.
struct Fault {
  const char* name;
  EGLint reset_strategy;
  const headless::Shader& fragment_shader;
  void (*cause)();
  GLenum error;         // The first error after the frame: a failed job without reset notification is out of memory.
  GLenum reset_status;  // For the context under test; the neighbour's share group never hears of it.
};

const Fault kFaults[] = {
    {"gpu fault", EGL_NO_RESET_NOTIFICATION_EXT, kTexturingShader,
     [] {
       control::fail_next_job(gpu::EventCode::TranslationFault);
       draw_frame(kRed);
     },
     GL_OUT_OF_MEMORY, GL_NO_ERROR},
    {"gpu fault, lost", EGL_LOSE_CONTEXT_ON_RESET_EXT, kTexturingShader,
     [] {
       control::fail_next_job(gpu::EventCode::TranslationFault);
       draw_frame(kRed);
     },
     GL_CONTEXT_LOST, GL_GUILTY_CONTEXT_RESET},
    {"endless shader", EGL_LOSE_CONTEXT_ON_RESET_EXT, kEndlessShader,
     [] {
       control::set_jump_budget(kShortJumpBudget);
       draw_frame(kRed);
     },
     GL_CONTEXT_LOST, GL_GUILTY_CONTEXT_RESET},
    {"exhausted gpu memory", EGL_NO_RESET_NOTIFICATION_EXT, kTexturingShader,
     [] {
       control::set_memory_limit(0);
       draw_frame(kRed, 4096);
     },
     GL_OUT_OF_MEMORY, GL_NO_ERROR},
    {"failing kernel request", EGL_LOSE_CONTEXT_ON_RESET_EXT, kTexturingShader,
     [] {
       // The texture's memory is asked for again once the caches are given back.
       control::fail_request(1, EIO, kBackgroundThreads);
       draw_frame(kRed, 1024);
       EXPECT_FALSE(control::request_failure_is_pending());
       EXPECT_EQ(pixel(1, 1), kRed);
     },
     GL_NO_ERROR, GL_NO_ERROR},
};

// A context of another share group, which drew before the fault and draws after it, keeps its picture and its state.
TEST_F(FaultTest, EachFaultEndsInItsErrorAndSparesTheNeighbour) {
  for (const Fault& fault : kFaults) {
    SCOPED_TRACE(fault.name);
    EGLSurface neighbour_surface = new_pbuffer(kDepthStencilConfig);
    EGLContext neighbour = new_context();
    ASSERT_TRUE(eglMakeCurrent(display_, neighbour_surface, neighbour_surface, neighbour));
    headless::use_program({kVertexShader, kTexturingShader});
    expect_rendering();

    start(fault.reset_strategy, fault.fragment_shader);
    EGLSurface surface = eglGetCurrentSurface(EGL_DRAW);
    EGLContext context = eglGetCurrentContext();
    GLint program = 0;
    glGetIntegerv(GL_CURRENT_PROGRAM, &program);
    glUniform1i(glGetUniformLocation(program, "stride"), 1);
    fault.cause();
    glFinish();
    control::reset();
    EXPECT_EQ(glGetError(), fault.error);
    EXPECT_EQ(glGetGraphicsResetStatus(), fault.reset_status);
    forget_errors();
    if (fault.reset_status == GL_NO_ERROR) {
      headless::use_program({kVertexShader, kTexturingShader});
      expect_rendering();
    }

    ASSERT_TRUE(eglMakeCurrent(display_, neighbour_surface, neighbour_surface, neighbour));
    EXPECT_EQ(pixel(1, 1), kGreen);
    EXPECT_EQ(glGetGraphicsResetStatus(), GLenum{GL_NO_ERROR});
    draw_frame(kBlue);
    EXPECT_EQ(pixel(1, 1), kBlue);
    EXPECT_EQ(glGetError(), GLenum{GL_NO_ERROR});

    eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    for (EGLContext each : {context, neighbour}) eglDestroyContext(display_, each);
    for (EGLSurface each : {surface, neighbour_surface}) eglDestroySurface(display_, each);
  }
}

// What a frame could leave behind, each as a count that must not grow.
struct Footprint {
  uint64_t bytes;  // Committed GPU memory and the host heap in use.
  size_t descriptors;
  size_t threads;
};

Footprint measure_footprint() {
  glFinish();
  return {control::statistics().committed_bytes + heap_in_use(), entries_of("/proc/self/fd"),
          entries_of("/proc/self/task")};
}

TEST_F(FaultTest, TenThousandFramesLeaveMemoryAndDescriptorsFlat) {
  constexpr int kSettlingFrames = 200, kFrames = 10'000;
  constexpr uint64_t kAllowedGrowth = 1 << 20;  // What the heaps' own bookkeeping may still take in.
  use(new_pbuffer(kDepthStencilConfig));
  headless::use_program({kVertexShader, kTexturingShader});
  // Frames that load what the last one left also hand the programs of their loads to each batch.
  for (bool clears : {true, false}) {
    SCOPED_TRACE(clears ? "cleared frames" : "loaded frames");
    // A pbuffer's frame ends where the application flushes.
    auto draw_frames = [&](int first, int count) {
      for (int frame = first; frame < first + count; ++frame) {
        draw_frame(kRed + frame, 1, clears);
        glFlush();
      }
    };
    draw_frames(0, kSettlingFrames);
    Footprint settled = measure_footprint();
    draw_frames(kSettlingFrames, kFrames);
    Footprint after = measure_footprint();
    EXPECT_EQ(pixel(1, 1), kRed + kSettlingFrames + kFrames - 1);
    EXPECT_LE(after.bytes, settled.bytes + kAllowedGrowth);
    EXPECT_EQ(after.descriptors, settled.descriptors);
    EXPECT_EQ(after.threads, settled.threads);
  }
  EXPECT_EQ(glGetError(), GLenum{GL_NO_ERROR});
}

const headless::Shader kSharedTexturingShader = {GL_FRAGMENT_SHADER, R"(
  uniform sampler2D image, shared_image;
  out vec4 color;
  void main() { color = texture(image, vec2(0.5)) * texture(shared_image, vec2(0.5)); })"};
constexpr uint32_t kWhite = 0xFFFFFFFF;
constexpr GLint kSharedUnit = 1;

// Besides its own frame's texture each context samples one white texture of the group, whose wrap mode it changes at
// every frame and whose image it defines again now and then. Each counts its samples and times its frames with its own
// queries, which it reads at once or a frame later.
TEST_F(FaultTest, FourSharingContextsCompileAndDrawAtOnce) {
  EGLContext share = new_context();
  EGLSurface share_surface = new_pbuffer();
  ASSERT_TRUE(eglMakeCurrent(display_, share_surface, share_surface, share));
  GLuint shared_texture;
  glGenTextures(1, &shared_texture);
  auto define_shared_texture = [shared_texture] {
    glActiveTexture(GL_TEXTURE0 + kSharedUnit);
    glBindTexture(GL_TEXTURE_2D, shared_texture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, &kWhite);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glActiveTexture(GL_TEXTURE0);
  };
  define_shared_texture();
  glFinish();
  ASSERT_TRUE(eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT));

  auto get_time = reinterpret_cast<PFNGLGETQUERYOBJECTUI64VEXTPROC>(eglGetProcAddress("glGetQueryObjectui64vEXT"));
  ASSERT_NE(get_time, nullptr);

  control::shuffle_jobs(1);
  std::vector<std::jthread> threads;
  for (uint32_t color : {kRed, kGreen, kBlue, kRed | kBlue}) {
    threads.emplace_back([=, this] {
      EGLSurface surface = new_pbuffer();
      ASSERT_TRUE(eglMakeCurrent(display_, surface, surface, new_context(share)));
      GLuint samples[2], times[2];
      glGenQueries(2, samples);
      glGenQueries(2, times);
      for (int frame = 0; frame < 50; ++frame) {
        if (frame % 10 == 0) {
          GLuint program = headless::use_program({kVertexShader, kSharedTexturingShader});
          glUniform1i(glGetUniformLocation(program, "shared_image"), kSharedUnit);
          glDeleteProgram(program);
        }
        if (frame % 10 == 5) define_shared_texture();
        glActiveTexture(GL_TEXTURE0 + kSharedUnit);
        glBindTexture(GL_TEXTURE_2D, shared_texture);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, frame % 2 ? GL_REPEAT : GL_CLAMP_TO_EDGE);
        glActiveTexture(GL_TEXTURE0);

        GLuint sample_query = samples[frame % 2], time_query = times[frame % 2];
        glBeginQuery(GL_ANY_SAMPLES_PASSED, sample_query);
        glBeginQuery(GL_TIME_ELAPSED_EXT, time_query);
        draw_frame(color);
        glEndQuery(GL_TIME_ELAPSED_EXT);
        glFlush();
        draw_frame(color);
        glEndQuery(GL_ANY_SAMPLES_PASSED);
        // The time of the last frame is read once this one has ended too.
        if (frame > 0) {
          GLuint64 elapsed = 0;
          get_time(times[(frame + 1) % 2], GL_QUERY_RESULT, &elapsed);
        }
        GLuint passed = 0;
        glGetQueryObjectuiv(sample_query, GL_QUERY_RESULT, &passed);
        ASSERT_EQ(passed, GLuint{GL_TRUE});
        ASSERT_EQ(pixel(2, 2), color);
        ASSERT_EQ(glGetError(), GLenum{GL_NO_ERROR});
      }
      glDeleteQueries(2, samples);
      glDeleteQueries(2, times);
    });
  }
}

}  // namespace
}  // namespace quor::test
