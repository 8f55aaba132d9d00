// Fails each allocation of a short scenario in turn. The driver is linked into this program, where the linker sends its
// calls of the host and GPU heaps through the functions below.

#define GL_GLEXT_PROTOTYPES

#include <mutex>
#include <set>

#include "cmem/gpu_heap.h"
#include "tests/gl_objects.h"

#include <GLES/gl.h>
#include <GLES/glext.h>

namespace quor::test {

void* real_heap_alloc(cmem_heap&, size_t, size_t) asm("__real_" HEAP_ALLOC);
void real_heap_free(void*) asm("__real_" HEAP_FREE);
Result real_gpu_alloc(cmem_gpu_heap&, cmem_gpu_handle&, uint64_t, unsigned) asm("__real_" GPU_ALLOC);
void real_gpu_free(cmem_gpu_handle&) asm("__real_" GPU_FREE);
void* heap_alloc(cmem_heap&, size_t, size_t) asm("__wrap_" HEAP_ALLOC);
void heap_free(void*) asm("__wrap_" HEAP_FREE);
Result gpu_alloc(cmem_gpu_heap&, cmem_gpu_handle&, uint64_t, unsigned) asm("__wrap_" GPU_ALLOC);
void gpu_free(cmem_gpu_handle&) asm("__wrap_" GPU_FREE);

namespace {

// The allocation of this thread that takes it from 1 to 0 fails.
thread_local int countdown = 0;
thread_local int allocations = 0;
bool must_fail() {
  ++allocations;
  return countdown > 0 && --countdown == 0;
}

std::mutex live_mutex;
std::set<const void*> live;

void note(const void* allocation, bool is_live) {
  std::scoped_lock lock(live_mutex);
  if (is_live && allocation)
    live.insert(allocation);
  else
    live.erase(allocation);
}

}  // namespace

void* heap_alloc(cmem_heap& heap, size_t size, size_t alignment) {
  void* memory = must_fail() ? nullptr : real_heap_alloc(heap, size, alignment);
  note(memory, true);
  return memory;
}

void heap_free(void* memory) {
  note(memory, false);
  real_heap_free(memory);
}

Result gpu_alloc(cmem_gpu_heap& heap, cmem_gpu_handle& handle, uint64_t size, unsigned alignment_log2) {
  handle = {};
  const Result result = must_fail() ? Result::Failure : real_gpu_alloc(heap, handle, size, alignment_log2);
  note(handle.block, true);
  return result;
}

void gpu_free(cmem_gpu_handle& handle) {
  note(handle.block, false);
  real_gpu_free(handle);
}

namespace {

constexpr GLsizei kSide = 4;

// The colour of a texture, which has come through a buffer, a mipmap, a draw, a blit and a copy.
uint32_t scenario() {
  const GLuint buffer = make_buffer(GL_PIXEL_UNPACK_BUFFER, std::vector(kSide * kSide, kGreen));
  const GLuint texture = bind_new_texture(GL_TEXTURE_2D);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, kSide, kSide, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  glDeleteBuffers(1, &buffer);
  glGenerateMipmap(GL_TEXTURE_2D);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_BASE_LEVEL, 1);
  bind_new_framebuffer();
  attach_renderbuffer(GL_COLOR_ATTACHMENT0, GL_RGBA8, kSide);
  clear_to(kRed);
  glDrawArrays(GL_TRIANGLES, 0, 3);
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
  glBlitFramebuffer(0, 0, kSide, kSide, 0, 0, kSide, kSide, GL_COLOR_BUFFER_BIT, GL_NEAREST);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glCopyTexImage2D(GL_TEXTURE_2D, 0, GL_RGB, 0, 0, 1, 1, 0);
  glClientWaitSync(glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0), GL_SYNC_FLUSH_COMMANDS_BIT, GL_TIMEOUT_IGNORED);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_BASE_LEVEL, 0);
  return read_texture(texture, 1, 1)[0];
}

struct Outcome {
  bool was_reached;  // The scenario made that many allocations.
  GLenum error;
  uint32_t color;
  size_t left_behind;
};

Outcome run_failing(int allocation) {
  Outcome outcome;
  {
    Context context(kSide, kSide);
    use_sampling_program("sampler2D", "texture(image, place)");
    countdown = allocation;
    outcome.color = scenario();
    outcome.was_reached = std::exchange(countdown, 0) == 0;
    outcome.error = glGetError();
  }
  eglTerminate(eglGetDisplay(EGL_DEFAULT_DISPLAY));
  eglReleaseThread();
  std::scoped_lock lock(live_mutex);
  outcome.left_behind = std::exchange(live, {}).size();
  return outcome;
}

TEST(OutOfMemoryTest, EveryFailedAllocationIsReportedOrMadeUpForAndLeaksNothing) {
  // What a heap still holds when the device goes is freed with the heap.
  const size_t usual = run_failing(0).left_behind;
  int reported = 0;
  for (int allocation = 1;; ++allocation) {
    const Outcome outcome = run_failing(allocation);
    EXPECT_TRUE(outcome.error == GL_OUT_OF_MEMORY || (outcome.error == GL_NO_ERROR && outcome.color == kGreen))
        << "allocation " << allocation << std::hex << ": error " << outcome.error << ", colour " << outcome.color;
    EXPECT_LE(outcome.left_behind, usual) << "allocation " << allocation;
    if (!outcome.was_reached) break;
    reported += outcome.error == GL_OUT_OF_MEMORY;
  }
  EXPECT_GT(reported, 0);
  RecordProperty("reported", reported);
}

// The host and GPU allocations that one call makes.
template <typename Call>
int allocations_of(Call call) {
  allocations = 0;
  call();
  return std::exchange(allocations, 0);
}

// A program takes memory of both kinds, while a draw of a known state finds room in the frame that it joins.
TEST(OutOfMemoryTest, AFixedFunctionStateSeenBeforeBuildsNoProgram) {
  {
    Context context(kSide, kSide, 0, 1);
    constexpr float kSquare[] = {-1, -1, 1, -1, -1, 1, 1, 1};
    glEnableClientState(GL_VERTEX_ARRAY);
    glVertexPointer(2, GL_FLOAT, 0, kSquare);
    const auto draw = [] { glDrawArrays(GL_TRIANGLE_STRIP, 0, 4); };
    draw();
    EXPECT_EQ(allocations_of(draw), 0);
    glEnable(GL_FOG);
    EXPECT_GT(allocations_of(draw), 0) << "a new state builds its program";
    glFogf(GL_FOG_DENSITY, 0.5);
    glColor4f(1, 0, 0, 1);
    EXPECT_EQ(allocations_of(draw), 0) << "values that are uniforms change no program";
    glDisable(GL_FOG);
    EXPECT_EQ(allocations_of(draw), 0) << "the first program is still there";
    glShadeModel(GL_FLAT);
    EXPECT_GT(allocations_of(draw), 0) << "a new fragment stage";
    const auto draw_rectangle = [] { glDrawTexiOES(0, 0, 0, 1, 1); };
    draw_rectangle();
    EXPECT_EQ(allocations_of(draw) + allocations_of(draw_rectangle), 0) << "glDrawTex keeps programs of its own";
    EXPECT_EQ(glGetError(), GLenum{GL_NO_ERROR});
  }
  eglTerminate(eglGetDisplay(EGL_DEFAULT_DISPLAY));
  eglReleaseThread();
  std::scoped_lock lock(live_mutex);
  live.clear();
}

}  // namespace
}  // namespace quor::test
