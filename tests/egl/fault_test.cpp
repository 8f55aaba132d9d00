// Whatever goes wrong beneath a scene ends in an error or a lost context, never in a hang, a leak or a harmed
// neighbour.
#include <malloc.h>

#include <thread>

#include "examples/headless.h"
#include "tests/egl/egl_test.h"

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

// Every object but the program is made for the one frame.
void draw_frame(uint32_t color, GLsizei texture_size = 1) {
  GLuint texture, buffer = headless::make_buffer(GL_ARRAY_BUFFER, kCoveringTriangle);
  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_2D, texture);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, texture_size, texture_size, 0, GL_RGBA, GL_UNSIGNED_BYTE,
               std::vector(texture_size * texture_size, color).data());
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, nullptr);
  glEnableVertexAttribArray(0);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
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

TEST_F(FaultTest, AGpuFaultSpoilsOneFrame) {
  start();
  control::fail_next_job(gpu::EventCode::TranslationFault);
  draw_frame(kRed);
  glFinish();
  forget_errors();
  expect_rendering();
}

TEST_F(FaultTest, AGpuFaultLosesAContextThatAskedForThat) {
  start(EGL_LOSE_CONTEXT_ON_RESET_EXT);
  control::fail_next_job(gpu::EventCode::TranslationFault);
  draw_frame(kRed);
  glFinish();
  EXPECT_NE(glGetGraphicsResetStatus(), GLenum{GL_NO_ERROR});
  start();
  expect_rendering();
}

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

TEST_F(FaultTest, ExhaustedGpuMemoryIsAnErrorThatPasses) {
  start();
  expect_rendering();
  control::set_memory_limit(0);
  draw_frame(kRed, 4096);
  glFinish();
  EXPECT_EQ(glGetError(), GLenum{GL_OUT_OF_MEMORY});
  control::reset();
  forget_errors();
  expect_rendering();
}

// Memory that the driver has cached needs no request, so each round asks for more than the last.
TEST_F(FaultTest, AnyKernelRequestMayFail) {
  start();
  for (unsigned request = 1; request <= 12; ++request) {
    SCOPED_TRACE(request);
    control::fail_request(request, ENOMEM);
    if (EGLSurface surface = new_pbuffer(kDepthStencilConfig))
      eglMakeCurrent(display_, surface, surface, eglGetCurrentContext());
    draw_frame(kRed, 100 * request);
    pixel(0, 0);
    control::reset();
    forget_errors();
    expect_rendering();
  }
}

TEST_F(FaultTest, ThousandsOfFramesLeaveMemoryFlat) {
  restart({32, 32});
  EGLSurface window = use(eglCreateWindowSurface(display_, config(kDepthStencilConfig), 0, nullptr));
  headless::use_program({kVertexShader, kTexturingShader});
  auto memory_after = [&](int frames) {
    for (int frame = 0; frame < frames; ++frame) {
      draw_frame(kRed + frame);
      eglSwapBuffers(display_, window);
    }
    glFinish();
    struct mallinfo2 host = mallinfo2();
    return control::statistics().committed_bytes + host.uordblks + host.hblkhd;
  };
  uint64_t settled = memory_after(200);
  EXPECT_LE(memory_after(2000), settled + (1 << 20));
}

TEST_F(FaultTest, FourSharingContextsCompileAndDrawAtOnce) {
  EGLContext share = new_context();
  control::shuffle_jobs(1);
  std::vector<std::jthread> threads;
  for (uint32_t color : {kRed, kGreen, kBlue, kRed | kBlue}) {
    threads.emplace_back([=, this] {
      EGLSurface surface = new_pbuffer();
      ASSERT_TRUE(eglMakeCurrent(display_, surface, surface, new_context(share)));
      for (int frame = 0; frame < 50; ++frame) {
        if (frame % 10 == 0) glDeleteProgram(headless::use_program({kVertexShader, kTexturingShader}));
        draw_frame(color);
        ASSERT_EQ(pixel(2, 2), color);
      }
    });
  }
}

}  // namespace
}  // namespace quor::test
