// Fails each allocation of a short scenario in turn. The driver is linked into this program, where the linker sends its
// calls of the host and GPU heaps through the functions below.

#define GL_GLEXT_PROTOTYPES

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <limits>
#include <mutex>
#include <ranges>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest-spi.h>
#include <sys/wait.h>

#include "cmar/event.h"
#include "cmem/gpu_heap.h"
#include "gles/context/sync/transfer.h"
#include "gles/context/tests/client_modules.h"
#include "simulator/kernel/control.h"
#include "tests/gl_objects.h"
#include "tests/process_footprint.h"
#include "vulkan/src/allocation.h"

#include <CL/cl.h>
#include <GLES/gl.h>
#include <GLES/glext.h>
#include <vulkan/vulkan.h>

namespace quor::test {

void* real_heap_alloc(cmem_heap&, size_t, size_t) asm("__real_" HEAP_ALLOC);
void real_heap_free(void*) asm("__real_" HEAP_FREE);
Result real_gpu_alloc(cmem_gpu_heap&, cmem_gpu_handle&, uint64_t, unsigned) asm("__real_" GPU_ALLOC);
void real_gpu_free(cmem_gpu_handle&) asm("__real_" GPU_FREE);
void* heap_alloc(cmem_heap&, size_t, size_t) asm("__wrap_" HEAP_ALLOC);
void heap_free(void*) asm("__wrap_" HEAP_FREE);
Result gpu_alloc(cmem_gpu_heap&, cmem_gpu_handle&, uint64_t, unsigned) asm("__wrap_" GPU_ALLOC);
void gpu_free(cmem_gpu_handle&) asm("__wrap_" GPU_FREE);
void* real_pool_alloc(cmem_pool&) asm("__real_" POOL_ALLOC);
void* pool_alloc(cmem_pool&) asm("__wrap_" POOL_ALLOC);

namespace {

// The allocation of this thread that takes it from 1 to 0 fails. With `only_gpu`, host allocations do not count.
thread_local int countdown = 0;
thread_local int allocations = 0;
thread_local bool only_gpu = false;

// A leak that the sweep must see: after the allocation that fails, this thread keeps back the first host block that is
// freed, if it was made since the display was last let go of.
thread_local bool keeps_back_a_block = false;
thread_local bool must_keep_back = false;
std::vector<void*> kept_back;

bool must_fail(bool is_gpu) {
  ++allocations;
  const bool fails = (is_gpu || !only_gpu) && countdown > 0 && --countdown == 0;
  must_keep_back |= fails && keeps_back_a_block;
  return fails;
}

std::mutex live_mutex;
std::set<const void*> live;

bool keep_back(void* memory) {
  std::scoped_lock lock(live_mutex);
  if (!live.contains(memory)) return false;
  must_keep_back = false;
  kept_back.push_back(memory);
  return true;
}

void note(const void* allocation, bool is_live) {
  std::scoped_lock lock(live_mutex);
  if (is_live && allocation)
    live.insert(allocation);
  else
    live.erase(allocation);
}

// Host allocations of exactly this many bytes fail on every thread, where no countdown of the thread that calls GL
// reaches, and are counted. No allocation has the size that stands for none, not even an empty one.
constexpr size_t kNoFailingSize = std::numeric_limits<size_t>::max();
std::atomic<size_t> failing_size = kNoFailingSize;
std::atomic<int> failed_by_size = 0;

bool must_fail_by_size(size_t size) {
  if (size != failing_size.load()) return false;
  ++failed_by_size;
  return true;
}

}  // namespace

void* heap_alloc(cmem_heap& heap, size_t size, size_t alignment) {
  void* memory = must_fail(false) || must_fail_by_size(size) ? nullptr : real_heap_alloc(heap, size, alignment);
  note(memory, true);
  return memory;
}

void heap_free(void* memory) {
  if (must_keep_back && keep_back(memory)) return;
  note(memory, false);
  real_heap_free(memory);
}

// Whether the allocation that failed last was one of GPU memory.
thread_local bool failed_on_gpu = false;

Result gpu_alloc(cmem_gpu_heap& heap, cmem_gpu_handle& handle, uint64_t size, unsigned alignment_log2) {
  handle = {};
  const bool fails = must_fail(true);
  failed_on_gpu |= fails;
  const Result result = fails ? Result::Failure : real_gpu_alloc(heap, handle, size, alignment_log2);
  note(handle.block, true);
  return result;
}

void gpu_free(cmem_gpu_handle& handle) {
  note(handle.block, false);
  real_gpu_free(handle);
}

// Objects of one size, such as the records of completion callbacks, have a countdown of their own: the heaps' would
// otherwise reach few of them.
thread_local int pool_countdown = 0;
std::atomic<bool> pool_failed = false;  // By any thread.

void* pool_alloc(cmem_pool& pool) {
  if (pool_countdown <= 0 || --pool_countdown > 0) return real_pool_alloc(pool);
  pool_failed = true;
  return nullptr;
}

namespace {

constexpr GLsizei kSide = 4;

// Ends this thread's use of the display, and gives the number of allocations that are still live.
size_t let_go_of_the_display() {
  eglTerminate(eglGetDisplay(EGL_DEFAULT_DISPLAY));
  eglReleaseThread();
  std::scoped_lock lock(live_mutex);
  return std::exchange(live, {}).size();
}

// Runs `call` with that allocation failing, and notes whether the call got that far and what error it raised.
template <typename Outcome, typename Call>
void fail_during(int allocation, Outcome& outcome, Call call) {
  countdown = allocation;
  call();
  outcome.was_reached = std::exchange(countdown, 0) == 0;
  outcome.error = glGetError();
}

// Whether a failing run leaves more behind than `usual` each time that it is run again. A leak does; a table that the
// process makes once, in its first run or on the first failure that needs it, does not, and neither does the device's
// cache of tiler heap chunks, which grows by one when the GPU is still busy with the last chunk.
template <typename Run>
bool leaks(Run run, int allocation, size_t usual) {
  constexpr int kRepeats = 3;
  for (int repeat = 0; repeat < kRepeats; ++repeat) {
    if (run(allocation).left_behind <= usual) return false;
  }
  return true;
}

// Runs `run(allocation)` failing each allocation in turn, up to the first that it does not reach, and has `check` look
// at each outcome. Every failure must leave no more behind than a run that fails none, and some must be reported. What
// a heap still holds when the device goes is freed with the heap; the usual count is that of a second run that fails
// nothing, after the first has made what the process makes once.
template <typename Run, typename Check>
void fail_each_allocation(Run run, Check check) {
  run(0);
  const size_t usual = run(0).left_behind;
  int reported = 0;
  for (int allocation = 1;; ++allocation) {
    const auto outcome = run(allocation);
    check(outcome, allocation);
    EXPECT_FALSE(outcome.left_behind > usual && leaks(run, allocation, usual)) << "allocation " << allocation;
    if (!outcome.was_reached) {
      testing::Test::RecordProperty("allocations", allocation - 1);
      break;
    }
    reported += outcome.error == GL_OUT_OF_MEMORY;
  }
  EXPECT_GT(reported, 0);
  testing::Test::RecordProperty("reported", reported);
}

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
    fail_during(allocation, outcome, [&] { outcome.color = scenario(); });
  }
  outcome.left_behind = let_go_of_the_display();
  return outcome;
}

TEST(OutOfMemoryTest, EveryFailedAllocationIsReportedOrMadeUpForAndLeaksNothing) {
  fail_each_allocation(run_failing, [](const Outcome& outcome, int allocation) {
    EXPECT_TRUE(outcome.error == GL_OUT_OF_MEMORY || (outcome.error == GL_NO_ERROR && outcome.color == kGreen))
        << "allocation " << allocation << std::hex << ": error " << outcome.error << ", colour " << outcome.color;
  });
}

// A tessellated draw through a geometry shader, captured: what its patches become, or nothing after a failure.
std::vector<GLint> tessellated_scenario() {
  glEnable(GL_RASTERIZER_DISCARD);
  const GLuint buffer = make_buffer(GL_TRANSFORM_FEEDBACK_BUFFER, std::vector<GLint>(64));
  glBindBufferBase(GL_TRANSFORM_FEEDBACK_BUFFER, 0, buffer);
  glBeginTransformFeedback(GL_POINTS);
  glPatchParameteri(GL_PATCH_VERTICES, 1);
  glDrawArrays(GL_PATCHES, 0, 2);
  glEndTransformFeedback();
  std::vector<GLint> values(64);
  if (const void* data = glMapBufferRange(GL_TRANSFORM_FEEDBACK_BUFFER, 0, 64 * sizeof(GLint), GL_MAP_READ_BIT)) {
    std::memcpy(values.data(), data, values.size() * sizeof(GLint));
    glUnmapBuffer(GL_TRANSFORM_FEEDBACK_BUFFER);
  }
  glDeleteBuffers(1, &buffer);
  return values;
}

void use_tessellating_program() {
  use_program({{GL_VERTEX_SHADER, "void main() {}"},
               {GL_TESS_CONTROL_SHADER,
                "layout(vertices = 1) out; void main() { gl_TessLevelOuter[0] = gl_TessLevelOuter[1] = 2.0; }"},
               {GL_TESS_EVALUATION_SHADER,
                "layout(isolines, point_mode) in; flat out int number; "
                "void main() { number = gl_PrimitiveID * 10 + int(gl_TessCoord.x * 2.0); }"},
               {GL_GEOMETRY_SHADER,
                "layout(points) in; layout(points, max_vertices = 1) out; flat in int number[]; "
                "flat out int value; void main() { value = number[0]; EmitVertex(); }"},
               {GL_FRAGMENT_SHADER, "out vec4 color; void main() { color = vec4(1.0); }"}},
              {"value"});
}

// Two lines of three points for each of the two patches, and nothing behind them.
bool is_tessellated(std::vector<GLint> values) {
  std::sort(values.begin(), values.begin() + 12);
  const std::vector<GLint> expected = {0, 0, 1, 1, 2, 2, 10, 10, 11, 11, 12, 12};
  return std::equal(expected.begin(), expected.end(), values.begin()) &&
         std::all_of(values.begin() + 12, values.end(), [](GLint value) { return value == 0; });
}

struct TessellatedOutcome {
  bool was_reached;
  GLenum error;
  bool drew;
  bool draws_again;  // Once memory is there again.
  size_t left_behind = 0;

  bool is_sound() const { return error == GL_OUT_OF_MEMORY || (error == GL_NO_ERROR && drew); }
};

// In a context of its own.
TessellatedOutcome draw_tessellated_failing(int allocation) {
  TessellatedOutcome outcome;
  Context context(kSide, kSide);
  use_tessellating_program();
  fail_during(allocation, outcome, [&] { outcome.drew = is_tessellated(tessellated_scenario()); });
  outcome.draws_again = is_tessellated(tessellated_scenario()) && glGetError() == GL_NO_ERROR;
  return outcome;
}

TessellatedOutcome run_tessellated_failing(int allocation) {
  TessellatedOutcome outcome = draw_tessellated_failing(allocation);
  outcome.left_behind = let_go_of_the_display();
  return outcome;
}

TEST(OutOfMemoryTest, TessellationAndGeometryReportEveryFailedAllocationAndLeakNothing) {
  fail_each_allocation(run_tessellated_failing, [](const TessellatedOutcome& outcome, int allocation) {
    EXPECT_TRUE(outcome.is_sound()) << "allocation " << allocation << std::hex << ": error " << outcome.error;
    EXPECT_TRUE(outcome.draws_again) << "allocation " << allocation;
  });
}

// A process's first tessellated draw also makes what its device keeps for later ones, such as the tables of the
// tessellator, so each of its GPU allocations fails in a process of its own. Its host allocations are too many for
// that.
TEST(OutOfMemoryTest, TheFirstTessellatedDrawOfAProcessReportsEveryFailedAllocation) {
  enum Code { kSound, kReported, kNotReached, kWrong };
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  int reported = 0;
  for (int allocation = 1;; ++allocation) {
    int status = -1;
    EXPECT_EXIT(
        {
          only_gpu = true;
          const TessellatedOutcome outcome = draw_tessellated_failing(allocation);
          std::_Exit(!outcome.draws_again || !outcome.is_sound() ? kWrong
                     : !outcome.was_reached                      ? kNotReached
                     : outcome.error == GL_OUT_OF_MEMORY         ? kReported
                                                                 : kSound);
        },
        [&](int exit_status) {
          status = exit_status;
          return true;
        },
        "");
    if (status == -1) continue;  // A process of the test's own skips the death tests before the one that it runs.
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    ASSERT_TRUE(code == kSound || code == kReported || code == kNotReached)
        << "allocation " << allocation << ": " << code;
    if (code == kNotReached) {
      RecordProperty("allocations", allocation - 1);
      break;
    }
    reported += code == kReported;
  }
  EXPECT_GT(reported, 0);
  RecordProperty("reported", reported);
}

// What a draw that must come out green gives when one allocation fails, and once memory is there again.
struct DrawOutcome {
  bool was_reached;
  GLenum error;
  uint32_t color, color_again;
  size_t left_behind = 0;
};

// `draw` gives the colour that it drew.
template <typename Draw>
void draw_failing_and_again(int allocation, Draw draw, DrawOutcome& outcome) {
  fail_during(allocation, outcome, [&] { outcome.color = draw(); });
  outcome.color_again = draw();
  if (glGetError() != GL_NO_ERROR) outcome.color_again = 0;
}

// Green, or nothing after a reported failure; and green again.
void expect_green_or_reported(const DrawOutcome& outcome, int allocation) {
  EXPECT_TRUE(outcome.error == GL_OUT_OF_MEMORY || (outcome.error == GL_NO_ERROR && outcome.color == kGreen))
      << "allocation " << allocation << std::hex << ": error " << outcome.error << ", colour " << outcome.color;
  EXPECT_EQ(outcome.color_again, kGreen) << "allocation " << allocation;
}

// A fixed-function draw of a strip of four vertices then covers the whole surface.
void use_whole_surface_square() {
  static constexpr float kSquare[] = {-1, -1, 1, -1, -1, 1, 1, 1};
  glEnableClientState(GL_VERTEX_ARRAY);
  glVertexPointer(2, GL_FLOAT, 0, kSquare);
}

// A fixed-function draw of a state not seen before builds its programs; once memory is there again they are whole.
DrawOutcome run_fixed_function_failing(int allocation) {
  DrawOutcome outcome;
  {
    Context context(kSide, kSide, 0, 1);
    const auto draw = [] {
      glClear(GL_COLOR_BUFFER_BIT);
      glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
      return read_pixels(kSide, kSide)[0];
    };
    use_whole_surface_square();
    bind_new_texture(GL_TEXTURE_2D);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, &kGreen);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
    draw();
    glEnable(GL_TEXTURE_2D);
    draw_failing_and_again(allocation, draw, outcome);
  }
  outcome.left_behind = let_go_of_the_display();
  return outcome;
}

TEST(OutOfMemoryTest, AFixedFunctionDrawReportsEveryFailedAllocationAndDrawsAgain) {
  fail_each_allocation(run_fixed_function_failing, expect_green_or_reported);
}

// The levels of a paletted image are uploaded from one copy of the palette and the indices, which each upload holds
// until it has run.
void use_paletted_image_scene() {
  use_whole_surface_square();
  glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
  glEnable(GL_TEXTURE_2D);
}

// Defines a paletted image of three levels in a new texture, so that nothing of an earlier definition is drawn, and
// gives the colour that it draws.
uint32_t define_and_draw_paletted_image() {
  constexpr GLint kSmallestLevel = -2;  // Three levels: 4 by 4, 2 by 2 and 1 by 1.
  constexpr size_t kPaletteSize = 256 * sizeof kGreen;
  constexpr size_t kIndexCount = kSide * kSide + kSide * kSide / 4 + 1;
  // Every index is 0, whose entry is green.
  std::vector<uint8_t> image(kPaletteSize + kIndexCount);
  std::memcpy(image.data(), &kGreen, sizeof kGreen);
  const GLuint texture = bind_new_texture(GL_TEXTURE_2D);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST_MIPMAP_NEAREST);
  glCompressedTexImage2D(GL_TEXTURE_2D, kSmallestLevel, GL_PALETTE8_RGBA8_OES, kSide, kSide, 0,
                         static_cast<GLsizei>(image.size()), image.data());
  glClear(GL_COLOR_BUFFER_BIT);
  glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
  const uint32_t drawn = read_pixels(kSide, kSide)[0];
  glDeleteTextures(1, &texture);
  return drawn;
}

// Every failure on the way is reported, and the image defined again is drawn.
DrawOutcome run_paletted_image_failing(int allocation) {
  DrawOutcome outcome;
  {
    Context context(kSide, kSide, 0, 1);
    use_paletted_image_scene();
    define_and_draw_paletted_image();
    draw_failing_and_again(allocation, define_and_draw_paletted_image, outcome);
  }
  outcome.left_behind = let_go_of_the_display();
  return outcome;
}

TEST(OutOfMemoryTest, APalettedImageReportsEveryFailedAllocationAndIsDefinedAgain) {
  fail_each_allocation(run_paletted_image_failing, expect_green_or_reported);
}

// What `count` definitions of a paletted image leave behind, that the heaps free only when the device goes.
size_t left_behind_by_paletted_images(int count) {
  {
    Context context(kSide, kSide, 0, 1);
    use_paletted_image_scene();
    for (int image = 0; image < count; ++image) EXPECT_EQ(define_and_draw_paletted_image(), kGreen);
  }
  return let_go_of_the_display();
}

// The last upload of a level lets go of the copy of the application's data: a sweep of failures, which compares runs
// of the same definitions, cannot see a copy that every definition keeps.
TEST(OutOfMemoryTest, APalettedImageLetsGoOfItsCopyOfTheDataOnceItsLevelsAreUploaded) {
  constexpr int kImages = 3;
  left_behind_by_paletted_images(1);  // What the process makes once.
  const size_t after_one = left_behind_by_paletted_images(1);
  EXPECT_EQ(left_behind_by_paletted_images(kImages), after_one);
}

// A failure path that keeps one host block is seen, at the allocation whose failure it follows and there alone.
TEST(OutOfMemoryTest, TheSweepSeesAFailurePathThatKeepsOneBlock) {
  constexpr int kLeakingAllocation = 5;
  const auto run_leaking = [](int allocation) {
    keeps_back_a_block = allocation == kLeakingAllocation;
    const DrawOutcome outcome = run_paletted_image_failing(allocation);
    keeps_back_a_block = must_keep_back = false;
    return outcome;
  };
  EXPECT_NONFATAL_FAILURE(fail_each_allocation(run_leaking, expect_green_or_reported),
                          "allocation " + std::to_string(kLeakingAllocation));
  EXPECT_FALSE(kept_back.empty());
  for (void* memory : std::exchange(kept_back, {})) real_heap_free(memory);
}

// A framebuffer object's first clear also gives its frame the attachments and their layers; once memory is there again
// the same attachments are cleared.
DrawOutcome run_first_clear_failing(int allocation) {
  DrawOutcome outcome;
  {
    Context context(kSide, kSide);
    bind_new_framebuffer();
    attach_renderbuffer(GL_COLOR_ATTACHMENT0, GL_RGBA8, kSide);
    draw_failing_and_again(
        allocation,
        [] {
          clear_to(kGreen);
          return read_pixels(kSide, kSide)[0];
        },
        outcome);
  }
  outcome.left_behind = let_go_of_the_display();
  return outcome;
}

TEST(OutOfMemoryTest, AFramebufferWhoseFirstClearFailsClearsOnceMemoryIsThere) {
  fail_each_allocation(run_first_clear_failing, expect_green_or_reported);
}

// Green when every pixel is green, else the first other colour.
uint32_t common_color(const std::vector<uint32_t>& pixels) {
  auto other = std::ranges::find_if(pixels, [](uint32_t color) { return color != kGreen; });
  return other == pixels.end() ? kGreen : *other;
}

// A green object that EGL may make an image of, and how to read it back.
struct ExportSource {
  EGLenum target;
  GLuint name;
  std::function<uint32_t()> color;
};

// Mutable, so that its export first moves every level into storage that other clients may use.
ExportSource make_mipmapped_texture() {
  constexpr GLint kLevels = 3;
  const GLuint texture = bind_new_texture(GL_TEXTURE_2D);
  for (GLint level = 0; level < kLevels; ++level) fill_level(level, kSide >> level, kGreen);
  return {EGL_GL_TEXTURE_2D_KHR, texture, [texture] {
            std::vector<uint32_t> pixels;
            for (GLint level = 0; level < kLevels; ++level)
              std::ranges::copy(read_texture(texture, kSide >> level, kSide >> level, level),
                                std::back_inserter(pixels));
            return common_color(pixels);
          }};
}

// Cleared through the framebuffer that stays bound, which the export flushes.
ExportSource make_cleared_renderbuffer() {
  bind_new_framebuffer();
  const GLuint renderbuffer = attach_renderbuffer(GL_COLOR_ATTACHMENT0, GL_RGBA8, kSide);
  clear_to(kGreen);
  return {EGL_GL_RENDERBUFFER_KHR, renderbuffer, [] { return common_color(read_pixels(kSide, kSide)); }};
}

// A failure on the way is reported to EGL alone, the pixels stay whichever storage they are in, and the export
// succeeds once memory is there.
DrawOutcome run_export_failing(int allocation, ExportSource (*make_source)()) {
  DrawOutcome outcome;
  {
    Context context(kSide, kSide);
    const ExportSource source = make_source();
    const auto export_source = [&] {
      return EXTENSION(PFNEGLCREATEIMAGEKHRPROC, eglCreateImageKHR)(
          context.display, context.context, source.target, reinterpret_cast<EGLClientBuffer>(uintptr_t{source.name}),
          nullptr);
    };
    EGLImageKHR image = EGL_NO_IMAGE_KHR;
    EGLint egl_error = EGL_SUCCESS;
    fail_during(allocation, outcome, [&] {
      image = export_source();
      egl_error = eglGetError();
    });
    if (outcome.error == GL_NO_ERROR && image == EGL_NO_IMAGE_KHR)
      outcome.error = egl_error == EGL_BAD_ALLOC ? GL_OUT_OF_MEMORY : egl_error;
    outcome.color = source.color();
    if (image == EGL_NO_IMAGE_KHR) image = export_source();
    outcome.color_again = image != EGL_NO_IMAGE_KHR && glGetError() == GL_NO_ERROR ? source.color() : 0;
    if (image != EGL_NO_IMAGE_KHR) EXTENSION(PFNEGLDESTROYIMAGEKHRPROC, eglDestroyImageKHR)(context.display, image);
  }
  outcome.left_behind = let_go_of_the_display();
  return outcome;
}

TEST(OutOfMemoryTest, AnExportThatFailsKeepsThePixelsAndExportsOnceMemoryIsThere) {
  for (ExportSource (*make_source)() : {make_mipmapped_texture, make_cleared_renderbuffer}) {
    const auto run = [make_source](int allocation) { return run_export_failing(allocation, make_source); };
    fail_each_allocation(run, [make_source](const DrawOutcome& outcome, int allocation) {
      const char* source = make_source == make_mipmapped_texture ? "texture" : "renderbuffer";
      EXPECT_TRUE(outcome.error == GL_NO_ERROR || outcome.error == GL_OUT_OF_MEMORY)
          << source << ", allocation " << allocation << std::hex << ": error " << outcome.error;
      EXPECT_EQ(outcome.color, kGreen) << source << ", allocation " << allocation;
      EXPECT_EQ(outcome.color_again, kGreen) << source << ", allocation " << allocation;
    });
  }
}

// A link that runs out of memory is reported and leaves a program that does not draw; the same program links and draws
// once memory is there again.
DrawOutcome run_link_failing(int allocation) {
  DrawOutcome outcome;
  {
    Context context(kSide, kSide);
    const GLuint program = compile_program({{GL_VERTEX_SHADER, R"(
      void main() { gl_Position = vec4(vec2(gl_VertexID & 1, gl_VertexID >> 1) * 4.0 - 1.0, 0.0, 1.0); })"},
                                            {GL_FRAGMENT_SHADER, R"(
      uniform vec4 tint;
      uniform sampler2D image;
      out vec4 color;
      void main() { color = tint + texture(image, vec2(0.5)); })"}});
    draw_failing_and_again(
        allocation,
        [program] {
          glLinkProgram(program);
          GLint linked = GL_FALSE;
          glGetProgramiv(program, GL_LINK_STATUS, &linked);
          if (!linked) return kClear;
          glUseProgram(program);
          glUniform4f(glGetUniformLocation(program, "tint"), 0, 1, 0, 1);
          clear_to(kRed);
          glDrawArrays(GL_TRIANGLES, 0, 3);
          glUseProgram(0);
          return read_pixels(kSide, kSide)[0];
        },
        outcome);
    glDeleteProgram(program);
  }
  outcome.left_behind = let_go_of_the_display();
  return outcome;
}

TEST(OutOfMemoryTest, AFailedLinkIsReportedAndTheProgramLinksOnceMemoryIsThere) {
  fail_each_allocation(run_link_failing, expect_green_or_reported);
}

// A pipeline of two separate programs lays out the varyings between them at its first draw: a failure there is
// reported and leaves no layout behind, and the next draw lays them out again. The colour passes as a matrix.
DrawOutcome run_pipeline_failing(int allocation) {
  DrawOutcome outcome;
  {
    Context context(kSide, kSide);
    const char* const vertex = R"(#version 310 es
      layout(location = 0) out mediump mat2 halves;
      void main() {
        halves = mat2(0.0, 1.0, 0.0, 1.0);
        gl_Position = vec4(vec2(gl_VertexID & 1, gl_VertexID >> 1) * 4.0 - 1.0, 0.0, 1.0);
      })";
    const char* const fragment = R"(#version 310 es
      layout(location = 0) in mediump mat2 halves;
      out mediump vec4 color;
      void main() { color = vec4(halves[0], halves[1]); })";
    const GLuint programs[] = {glCreateShaderProgramv(GL_VERTEX_SHADER, 1, &vertex),
                               glCreateShaderProgramv(GL_FRAGMENT_SHADER, 1, &fragment)};
    GLuint pipeline = 0;
    glGenProgramPipelines(1, &pipeline);
    glUseProgramStages(pipeline, GL_VERTEX_SHADER_BIT, programs[0]);
    glUseProgramStages(pipeline, GL_FRAGMENT_SHADER_BIT, programs[1]);
    glBindProgramPipeline(pipeline);
    draw_failing_and_again(
        allocation,
        [] {
          clear_to(kRed);
          glDrawArrays(GL_TRIANGLES, 0, 3);
          return read_pixels(kSide, kSide)[0];
        },
        outcome);
    glBindProgramPipeline(0);
    glDeleteProgramPipelines(1, &pipeline);
    for (GLuint program : programs) glDeleteProgram(program);
  }
  outcome.left_behind = let_go_of_the_display();
  return outcome;
}

TEST(OutOfMemoryTest, APipelineWhoseVaryingsRunOutOfMemoryDrawsOnceMemoryIsThere) {
  fail_each_allocation(run_pipeline_failing, expect_green_or_reported);
}

// A link that runs out of memory leaves no log of the failed link before it: the first link names a captured varying
// that the program lacks, the second captures nothing.
struct RelinkOutcome {
  bool was_reached;
  GLenum error;
  bool is_linked;
  std::string log, log_before;
  size_t left_behind = 0;
};

// Its link fails: it captures a varying that it does not have.
GLuint program_capturing_what_it_lacks() {
  const GLuint program = compile_program({{GL_VERTEX_SHADER, "void main() { gl_Position = vec4(0.0); }"},
                                          {GL_FRAGMENT_SHADER, "out vec4 color; void main() { color = vec4(1.0); }"}});
  const char* const kMissing[] = {"no_such_varying"};
  glTransformFeedbackVaryings(program, 1, kMissing, GL_INTERLEAVED_ATTRIBS);
  return program;
}

RelinkOutcome run_relink_failing(int allocation) {
  RelinkOutcome outcome;
  {
    Context context(kSide, kSide);
    const GLuint program = program_capturing_what_it_lacks();
    glLinkProgram(program);
    EXPECT_FALSE(is_linked(program));
    outcome.log_before = info_log(program, glGetProgramInfoLog);
    glTransformFeedbackVaryings(program, 0, nullptr, GL_INTERLEAVED_ATTRIBS);
    fail_during(allocation, outcome, [program] { glLinkProgram(program); });
    outcome.is_linked = is_linked(program);
    outcome.log = info_log(program, glGetProgramInfoLog);
    glDeleteProgram(program);
  }
  outcome.left_behind = let_go_of_the_display();
  return outcome;
}

TEST(OutOfMemoryTest, ALinkThatRunsOutOfMemoryDropsTheLogOfTheLinkBefore) {
  fail_each_allocation(run_relink_failing, [](const RelinkOutcome& outcome, int allocation) {
    EXPECT_TRUE(outcome.is_linked || outcome.error == GL_OUT_OF_MEMORY) << "allocation " << allocation;
    EXPECT_FALSE(outcome.log_before.empty());
    EXPECT_NE(outcome.log, outcome.log_before) << "allocation " << allocation;
  });
}

// A link that fails for a captured varying that the program lacks logs why, from the device's program heap: when that
// memory runs out, the log reads as the one fixed line instead, and the link still fails as it would.
RelinkOutcome run_failed_link_failing(int allocation) {
  RelinkOutcome outcome;
  {
    Context context(kSide, kSide);
    const GLuint program = program_capturing_what_it_lacks();
    fail_during(allocation, outcome, [program] { glLinkProgram(program); });
    outcome.is_linked = is_linked(program);
    outcome.log = info_log(program, glGetProgramInfoLog);
    glLinkProgram(program);
    outcome.log_before = info_log(program, glGetProgramInfoLog);  // Of the same link with memory there.
    glDeleteProgram(program);
  }
  outcome.left_behind = let_go_of_the_display();
  return outcome;
}

TEST(OutOfMemoryTest, ALinkLogThatRunsOutOfMemoryReadsAsTheFixedLine) {
  int fixed_lines = 0;
  fail_each_allocation(run_failed_link_failing, [&](const RelinkOutcome& outcome, int allocation) {
    EXPECT_FALSE(outcome.is_linked) << "allocation " << allocation;
    const bool is_fixed_line = outcome.log == "F0001 Out of memory while setting error log\n";
    fixed_lines += is_fixed_line;
    EXPECT_TRUE(outcome.error == GL_OUT_OF_MEMORY || outcome.log == outcome.log_before || is_fixed_line)
        << "allocation " << allocation << ": " << outcome.log;
  });
  EXPECT_GT(fixed_lines, 0);
}

// A framebuffer object without attachments, of several layers, takes them at its first draw; once memory is there
// again the draw reaches the same framebuffer. An occlusion query sees it.
DrawOutcome run_first_draw_without_attachments_failing(int allocation) {
  constexpr GLint kLayers = 2;
  DrawOutcome outcome;
  {
    Context context(kSide, kSide);
    use_sampling_program("sampler2D", "texture(image, place)");
    GLuint query = 0;
    glGenQueries(1, &query);
    bind_new_framebuffer();
    glFramebufferParameteri(GL_FRAMEBUFFER, GL_FRAMEBUFFER_DEFAULT_WIDTH, kSide);
    glFramebufferParameteri(GL_FRAMEBUFFER, GL_FRAMEBUFFER_DEFAULT_HEIGHT, kSide);
    glFramebufferParameteri(GL_FRAMEBUFFER, GL_FRAMEBUFFER_DEFAULT_LAYERS, kLayers);
    draw_failing_and_again(
        allocation,
        [query] {
          glBeginQuery(GL_ANY_SAMPLES_PASSED, query);
          glDrawArrays(GL_TRIANGLES, 0, 3);
          glEndQuery(GL_ANY_SAMPLES_PASSED);
          GLuint passed = GL_FALSE;
          glGetQueryObjectuiv(query, GL_QUERY_RESULT, &passed);
          return passed == GL_TRUE ? kGreen : kClear;
        },
        outcome);
    glDeleteQueries(1, &query);
  }
  outcome.left_behind = let_go_of_the_display();
  return outcome;
}

TEST(OutOfMemoryTest, AFramebufferWithoutAttachmentsWhoseFirstDrawFailsDrawsOnceMemoryIsThere) {
  fail_each_allocation(run_first_draw_without_attachments_failing, expect_green_or_reported);
}

// Two textures that an unsubmitted pass of the window still reads are drawn into in one corner through a framebuffer
// object, whose pass renders into new instances and fills the rest of them from the old ones. After a draw that fails
// part-way, and after the same draw once memory is there again, the rest of the first texture is as it was. Its colour
// differs from one run to the next, so that memory of the last run cannot pass for it.
struct KeptOutcome {
  bool was_reached;
  GLenum error;
  bool is_kept, is_kept_again;
  size_t left_behind = 0;
};

// Runs `body(outcome, kept, changed)` in a context of its own that samples a texture. The two colours differ from one
// run to the next, so that memory of the last run cannot pass for either.
template <typename Body>
KeptOutcome run_beside_a_reader(int allocation, Body body) {
  KeptOutcome outcome;
  {
    Context context(kSide, kSide);
    use_sampling_program("sampler2D", "texture(image, place)");
    const bool is_odd = allocation % 2;
    body(outcome, is_odd ? kRed : kBlue, is_odd ? kGreen : kWhite);
  }
  outcome.left_behind = let_go_of_the_display();
  return outcome;
}

KeptOutcome run_draw_beside_a_reader_failing(int allocation) {
  return run_beside_a_reader(allocation, [&](KeptOutcome& outcome, uint32_t kept, uint32_t) {
    const std::array textures = {bind_solid_texture(kept), bind_solid_texture(kept)};
    for (GLuint texture : textures) {
      glBindTexture(GL_TEXTURE_2D, texture);
      glDrawArrays(GL_TRIANGLES, 0, 3);
    }
    bind_new_framebuffer();
    constexpr std::array<GLenum, 2> kAttachments = {GL_COLOR_ATTACHMENT0, GL_COLOR_ATTACHMENT1};
    for (size_t index = 0; index < textures.size(); ++index)
      glFramebufferTexture2D(GL_FRAMEBUFFER, kAttachments[index], GL_TEXTURE_2D, textures[index], 0);
    glDrawBuffers(kAttachments.size(), kAttachments.data());
    use_fragment_shader(
        "layout(location = 0) out vec4 first; layout(location = 1) out vec4 second;"
        "void main() { first = second = vec4(0, 1, 0, 1); }");
    glEnable(GL_SCISSOR_TEST);
    glScissor(0, 0, 1, 1);
    fail_during(allocation, outcome, [] { glDrawArrays(GL_TRIANGLES, 0, 3); });
    outcome.is_kept = read_pixels(kSide, kSide).back() == kept;
    glDrawArrays(GL_TRIANGLES, 0, 3);
    const std::vector<uint32_t> pixels = read_pixels(kSide, kSide);
    outcome.is_kept_again = pixels.front() == kGreen && pixels.back() == kept && glGetError() == GL_NO_ERROR;
  });
}

void expect_kept(const KeptOutcome& outcome, int allocation) {
  EXPECT_TRUE(outcome.error == GL_OUT_OF_MEMORY || outcome.error == GL_NO_ERROR) << "allocation " << allocation;
  EXPECT_TRUE(outcome.is_kept) << "allocation " << allocation;
  EXPECT_TRUE(outcome.is_kept_again) << "allocation " << allocation;
}

TEST(OutOfMemoryTest, ADrawThatFailsBesideAReaderKeepsTheRestOfItsTargets) {
  fail_each_allocation(run_draw_beside_a_reader_failing, expect_kept);
}

// Textures that an unsubmitted pass of the window still reads are drawn over whole through a framebuffer object,
// whose pass then renders into new instances. However the draw fails, each texture then reads through a framebuffer of
// its own as it was or as the draw left it, never as a new instance that nothing has filled.
KeptOutcome run_whole_draw_beside_a_reader_failing(int allocation) {
  return run_beside_a_reader(allocation, [&](KeptOutcome& outcome, uint32_t kept, uint32_t drawn) {
    constexpr std::array<GLenum, 3> kAttachments = {GL_COLOR_ATTACHMENT0, GL_COLOR_ATTACHMENT1, GL_COLOR_ATTACHMENT2};
    std::array<GLuint, kAttachments.size()> textures;
    for (GLuint& texture : textures) {
      texture = bind_solid_texture(kept);
      glDrawArrays(GL_TRIANGLES, 0, 3);
    }
    const GLuint framebuffer = bind_new_framebuffer();
    for (size_t index = 0; index < textures.size(); ++index)
      glFramebufferTexture2D(GL_FRAMEBUFFER, kAttachments[index], GL_TEXTURE_2D, textures[index], 0);
    glDrawBuffers(kAttachments.size(), kAttachments.data());
    use_fragment_shader(
        std::string("layout(location = 0) out vec4 first; layout(location = 1) out vec4 second;"
                    "layout(location = 2) out vec4 third; void main() { first = second = third = vec4(") +
        (drawn == kGreen ? "0, 1, 0, 1" : "1") + "); }");
    const auto is_all = [](const std::vector<uint32_t>& pixels, uint32_t color) {
      return std::ranges::count(pixels, color) == kSide * kSide;
    };
    // Whether every texture reads all in one of the colours. The last is read first, so that the flush that the first
    // one's writer asks for cannot fill it on the way.
    const auto reads = [&](std::initializer_list<uint32_t> colors) {
      const bool all = std::ranges::all_of(textures | std::views::reverse, [&](GLuint texture) {
        const std::vector<uint32_t> pixels = read_texture(texture, kSide, kSide);
        return std::ranges::any_of(colors, [&](uint32_t color) { return is_all(pixels, color); });
      });
      glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
      return all;
    };
    fail_during(allocation, outcome, [] { glDrawArrays(GL_TRIANGLES, 0, 3); });
    outcome.is_kept = reads({kept, drawn});
    glDrawArrays(GL_TRIANGLES, 0, 3);
    outcome.is_kept_again = reads({drawn}) && glGetError() == GL_NO_ERROR;
  });
}

TEST(OutOfMemoryTest, AWholeDrawThatFailsBesideAReaderLeavesTheOldContentsOrItsOwn) {
  fail_each_allocation(run_whole_draw_beside_a_reader_failing, expect_kept);
}

// A texture that an unsubmitted pass of the window reads is drawn over whole, so that the draw's pass takes a new
// instance. However the draw fails, that pass keeps the instance that it stores until it completes: the texture and
// framebuffer go before it runs, and a texture made in their place keeps its own contents.
KeptOutcome run_whole_draw_flushed_after_failing(int allocation) {
  return run_beside_a_reader(allocation, [&](KeptOutcome& outcome, uint32_t kept, uint32_t later) {
    GLuint texture = bind_solid_texture(kept);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    GLuint framebuffer = bind_new_framebuffer();
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    use_fragment_shader("out vec4 color; void main() { color = vec4(0, 0, 0, 1); }");
    fail_during(allocation, outcome, [] { glDrawArrays(GL_TRIANGLES, 0, 3); });
    sim::control::hold_jobs();
    glFlush();
    glDeleteFramebuffers(1, &framebuffer);
    glDeleteTextures(1, &texture);
    glFlush();
    const GLuint replacement = bind_solid_texture(later);
    sim::control::release_jobs();
    glFinish();
    outcome.is_kept = outcome.is_kept_again =
        std::ranges::count(read_texture(replacement, kSide, kSide), later) == kSide * kSide;
  });
}

TEST(OutOfMemoryTest, AWholeDrawThatFailsBesideAReaderKeepsWhatItStoresUntilItRuns) {
  fail_each_allocation(run_whole_draw_flushed_after_failing, expect_kept);
}

// The levels of a texture that an unsubmitted pass of the window reads are generated again, and take new instances.
// However the generation fails, each level then reads as it was or as generated, never as a new instance that nothing
// has filled, and the window shows the levels as they were when it read them.
KeptOutcome run_mipmaps_beside_a_reader_failing(int allocation) {
  return run_beside_a_reader(allocation, [&](KeptOutcome& outcome, uint32_t kept, uint32_t generated) {
    const GLuint texture = bind_solid_texture(generated);
    constexpr GLint kLevels = 3;
    for (GLint level = 1; level < kLevels; ++level) fill_level(level, kSide >> level, kept);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_BASE_LEVEL, 1);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_BASE_LEVEL, 0);
    // Whether every level but the base reads all in one of the colours.
    const auto reads = [&](std::initializer_list<uint32_t> colors) {
      bool all = true;
      for (GLint level = kLevels - 1; level > 0; --level) {
        const GLsizei side = kSide >> level;
        const std::vector<uint32_t> pixels = read_texture(texture, side, side, level);
        all &= std::ranges::any_of(colors,
                                   [&](uint32_t color) { return std::ranges::count(pixels, color) == side * side; });
      }
      glBindTexture(GL_TEXTURE_2D, texture);
      return all;
    };
    fail_during(allocation, outcome, [] { glGenerateMipmap(GL_TEXTURE_2D); });
    outcome.is_kept = reads({kept, generated});
    glGenerateMipmap(GL_TEXTURE_2D);
    outcome.is_kept_again =
        reads({generated}) && read_pixels(kSide, kSide).back() == kept && glGetError() == GL_NO_ERROR;
  });
}

TEST(OutOfMemoryTest, MipmapsThatFailBesideAReaderLeaveTheLevelsAsTheyWereOrGenerated) {
  fail_each_allocation(run_mipmaps_beside_a_reader_failing, expect_kept);
}

// A timer query begun around a draw: after a failed begin the name is no query, and once memory is there again the
// query begins, ends and has a result.
struct QueryOutcome {
  bool was_reached;
  GLenum error;
  bool is_query;
  bool begins_again;
  size_t left_behind = 0;
};

// With `earlier_use`, the name was begun and ended once before and its result left unread, so that the failing begin
// makes a new object in place of that one.
QueryOutcome run_query_begin_failing(int allocation, bool earlier_use) {
  QueryOutcome outcome;
  {
    Context context(kSide, kSide);
    use_sampling_program("sampler2D", "texture(image, place)");
    const auto time_a_draw = [](GLuint query) {
      glBeginQuery(GL_TIME_ELAPSED_EXT, query);
      const GLenum error = glGetError();
      glDrawArrays(GL_TRIANGLES, 0, 3);
      if (error == GL_NO_ERROR) glEndQuery(GL_TIME_ELAPSED_EXT);
      return error;
    };
    GLuint query = 0;
    glGenQueries(1, &query);
    if (earlier_use) time_a_draw(query);
    countdown = allocation;
    outcome.error = time_a_draw(query);
    outcome.was_reached = std::exchange(countdown, 0) == 0;
    outcome.is_query = glIsQuery(query);
    glGetError();
    GLuint64 elapsed = 0;
    outcome.begins_again = time_a_draw(query) == GL_NO_ERROR;
    glGetQueryObjectui64vEXT(query, GL_QUERY_RESULT, &elapsed);
    outcome.begins_again &= glGetError() == GL_NO_ERROR && glIsQuery(query);
    glDeleteQueries(1, &query);
  }
  outcome.left_behind = let_go_of_the_display();
  return outcome;
}

// A name that was a query before stays one whether or not its new begin failed.
TEST(OutOfMemoryTest, AQueryThatFailsToBeginIsNoQueryAndBeginsOnceMemoryIsThere) {
  for (bool earlier_use : {false, true}) {
    fail_each_allocation([&](int allocation) { return run_query_begin_failing(allocation, earlier_use); },
                         [&](const QueryOutcome& outcome, int allocation) {
                           EXPECT_TRUE(outcome.error == GL_OUT_OF_MEMORY || outcome.error == GL_NO_ERROR)
                               << "allocation " << allocation << std::hex << ": error " << outcome.error;
                           EXPECT_EQ(outcome.is_query, earlier_use || outcome.error == GL_NO_ERROR)
                               << "allocation " << allocation << ", earlier use " << earlier_use;
                           EXPECT_TRUE(outcome.begins_again) << "allocation " << allocation;
                         });
  }
}

// Work whose completion callback cannot be registered for want of memory stays on the list of unfinished work, so that
// glFinish waits for it. Tracking it waits for nothing: the work may be a fence that the application signals only
// later. The event's own records of callbacks are taken first, so that the next one comes from the pool.
TEST(OutOfMemoryTest, WorkWhoseCompletionCallbackCannotBeRegisteredIsWaitedForByFinish) {
  GlesTestWork test;
  ASSERT_TRUE(test.ctx && test.work);
  gles_context* ctx = test.ctx;
  cmar_event* work = test.work.get();
  constexpr unsigned kOwnCallbacks = 4;
  for (unsigned i = 0; i < kOwnCallbacks; ++i) {
    ASSERT_EQ(cmar_event_add_callback(
                  *work, [](cmar_event*, EventStatus, void*) {}, nullptr),
              Result::Ok);
  }
  pool_failed = false;
  pool_countdown = 1;
  EXPECT_EQ(gles_track_pending_gpu_callback(*ctx, *work), Result::Ok);
  EXPECT_EQ(std::exchange(pool_countdown, 0), 0);
  EXPECT_TRUE(pool_failed);
  EXPECT_EQ(cmar_event_get_status(*work), EventStatus::Queued);
  EXPECT_EQ(ctx->transfer->callbacks.count(), 0);
  std::thread completes([&] { cmar_event_signal(*work, EventStatus::Failed); });
  EXPECT_EQ(gles_transfer_finish(*ctx), Result::OutOfMemory);
  EXPECT_EQ(cmar_event_get_status(*work), EventStatus::Failed);
  completes.join();
}

// A context that EGL cannot make for want of memory leaves nothing of itself behind, whichever API it is for, and the
// next one is made whole.
struct CreationOutcome {
  bool was_reached;
  GLenum error = GL_NO_ERROR;  // GL_OUT_OF_MEMORY where EGL reported EGL_BAD_ALLOC, else GL_INVALID_OPERATION.
  bool is_made;
  bool is_made_again;  // Once memory is there again, and it clears.
  size_t left_behind;
};

EGLContext create_context(EGLDisplay display, EGLConfig config, EGLint api_version) {
  const EGLint version[] = {EGL_CONTEXT_CLIENT_VERSION, api_version, EGL_NONE};
  return eglCreateContext(display, config, EGL_NO_CONTEXT, version);
}

// Whether `other` clears the surface of `context` without an error; `context` is current again afterwards.
bool clears_in(const Context& context, EGLContext other) {
  if (!eglMakeCurrent(context.display, context.surface, context.surface, other)) return false;
  glClear(GL_COLOR_BUFFER_BIT);
  const bool clears = glGetError() == GL_NO_ERROR;
  return eglMakeCurrent(context.display, context.surface, context.surface, context.context) && clears;
}

template <EGLint kApiVersion>
CreationOutcome run_context_creation_failing(int allocation) {
  CreationOutcome outcome;
  {
    Context context(kSide, kSide, 0, kApiVersion);
    countdown = allocation;
    const EGLContext failing = create_context(context.display, context.config, kApiVersion);
    outcome.was_reached = std::exchange(countdown, 0) == 0;
    const EGLint egl_error = eglGetError();
    outcome.is_made = failing != EGL_NO_CONTEXT;
    if (!outcome.is_made) outcome.error = egl_error == EGL_BAD_ALLOC ? GL_OUT_OF_MEMORY : GL_INVALID_OPERATION;
    if (failing) eglDestroyContext(context.display, failing);
    const EGLContext again = create_context(context.display, context.config, kApiVersion);
    outcome.is_made_again = again && clears_in(context, again);
    if (again) eglDestroyContext(context.display, again);
  }
  outcome.left_behind = let_go_of_the_display();
  return outcome;
}

TEST(OutOfMemoryTest, AContextThatCannotBeMadeLeavesNothingBehindForEitherApi) {
  const auto check = [](const CreationOutcome& outcome, int allocation) {
    EXPECT_TRUE(outcome.is_made || outcome.error == GL_OUT_OF_MEMORY) << "allocation " << allocation;
    EXPECT_TRUE(outcome.is_made_again) << "allocation " << allocation;
  };
  fail_each_allocation(run_context_creation_failing<1>, check);
  fail_each_allocation(run_context_creation_failing<3>, check);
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
    use_whole_surface_square();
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

    bind_new_texture(GL_TEXTURE_2D);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, &kGreen);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glEnable(GL_TEXTURE_2D);
    draw();
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_COMBINE);
    glTexEnvi(GL_TEXTURE_ENV, GL_COMBINE_RGB, GL_INTERPOLATE);
    EXPECT_GT(allocations_of(draw), 0) << "a combiner of three arguments";
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    EXPECT_EQ(allocations_of(draw), 0) << "a mode of two arguments leaves no trace of the third";
    EXPECT_EQ(glGetError(), GLenum{GL_NO_ERROR});
  }
  let_go_of_the_display();
}

// A unit samples the first of its enabled targets whose texture is complete, cube map before 2D. A 2D texture that
// another context of the share group has changed is not brought up to date while the cube map hides it, so its
// allocations cannot fail the draw.
TEST(OutOfMemoryTest, AFixedFunctionDrawLeavesAHiddenTargetOfItsUnitAlone) {
  {
    Context context(kSide, kSide, 0, 1);
    use_whole_surface_square();
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
    bind_new_texture(GL_TEXTURE_CUBE_MAP);
    for (GLenum face = GL_TEXTURE_CUBE_MAP_POSITIVE_X; face <= GL_TEXTURE_CUBE_MAP_NEGATIVE_Z; ++face)
      glTexImage2D(face, 0, GL_RGBA, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, &kGreen);
    const GLuint flat = bind_new_texture(GL_TEXTURE_2D);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, &kRed);
    glEnable(GL_TEXTURE_CUBE_MAP);
    glEnable(GL_TEXTURE_2D);
    const auto draw = [] { glDrawArrays(GL_TRIANGLE_STRIP, 0, 4); };
    draw();

    const EGLint version[] = {EGL_CONTEXT_CLIENT_VERSION, 1, EGL_NONE};
    const EGLContext other = eglCreateContext(context.display, context.config, context.context, version);
    ASSERT_NE(other, EGL_NO_CONTEXT);
    eglMakeCurrent(context.display, context.surface, context.surface, other);
    glBindTexture(GL_TEXTURE_2D, flat);
    // A level of its own for this context's record to take.
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 2, 2, 0, GL_RGBA, GL_UNSIGNED_BYTE, std::vector(4, kBlue).data());
    glTexImage2D(GL_TEXTURE_2D, 1, GL_RGBA, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, &kBlue);
    glFinish();
    eglMakeCurrent(context.display, context.surface, context.surface, context.context);
    eglDestroyContext(context.display, other);

    // A draw of the same program without the 2D target starts the frame.
    glDisable(GL_TEXTURE_2D);
    draw();
    glEnable(GL_TEXTURE_2D);
    countdown = 1;
    EXPECT_EQ(allocations_of(draw), 0);
    countdown = 0;
    EXPECT_EQ(glGetError(), GLenum{GL_NO_ERROR});
    EXPECT_EQ(read_pixels(kSide, kSide)[0], kGreen);
    glDisable(GL_TEXTURE_CUBE_MAP);
    draw();
    EXPECT_EQ(read_pixels(kSide, kSide)[0], kBlue) << "the 2D texture is brought up to date once it is sampled";
    EXPECT_EQ(glGetError(), GLenum{GL_NO_ERROR});
  }
  let_go_of_the_display();
}

// A capture refuses a draw of another mode before it readies its buffers for the draw to write.
TEST(OutOfMemoryTest, ADrawOfAnotherModeThanTheCaptureReadiesNoCaptureBuffer) {
  {
    Context context(kSide, kSide);
    use_program(
        {{GL_VERTEX_SHADER, "flat out int number; void main() { number = gl_VertexID; gl_Position = vec4(0); }"},
         {GL_FRAGMENT_SHADER, "out vec4 color; void main() { color = vec4(1.0); }"}},
        {"number"});
    const auto draw = [] { glDrawArrays(GL_TRIANGLES, 0, 3); };
    draw();
    const GLuint buffer = make_buffer(GL_TRANSFORM_FEEDBACK_BUFFER, std::vector<GLint>(64));
    glBindBufferBase(GL_TRANSFORM_FEEDBACK_BUFFER, 0, buffer);
    glBeginTransformFeedback(GL_POINTS);
    EXPECT_EQ(allocations_of(draw), 0);
    EXPECT_EQ(glGetError(), GLenum{GL_INVALID_OPERATION});
    glEndTransformFeedback();
    EXPECT_EQ(glGetError(), GLenum{GL_NO_ERROR});
  }
  let_go_of_the_display();
}

// A range whose table no other host allocation of the scenario matches in size.
constexpr GLuint kPackedVertices = 3001;
constexpr size_t kRenumberingTableBytes = kPackedVertices * sizeof(uint32_t);

// Repeated draws of many vertices from static buffers are served by a packed copy, which a job on the command runtime's
// thread makes through a renumbering table of one word for each vertex of the range. Without the table only the copy
// fails: the draws go on from the vertex arrays, without an error, and nothing is left behind.
struct PackedCopyOutcome {
  int table_failures;
  GLenum error;
  std::vector<uint32_t> pixels;
  size_t left_behind;
};

PackedCopyOutcome draw_repeatedly_with_table_of(size_t failing_bytes) {
  constexpr int kDraws = 10;
  PackedCopyOutcome outcome;
  {
    Context context(kSide, kSide);
    use_program({{GL_VERTEX_SHADER,
                  "layout(location = 0) in vec2 at; void main() { gl_Position = vec4(at, 0, 1); gl_PointSize = 1.0; }"},
                 {GL_FRAGMENT_SHADER, "out vec4 color; void main() { color = vec4(0, 1, 0, 1); }"}});
    // Vertex i lies on pixel i of the surface, row by row, and the draw names them in an order far from their own.
    std::vector<std::array<float, 2>> vertices(kPackedVertices);
    std::vector<GLushort> indices(kPackedVertices);
    for (GLuint i = 0; i < kPackedVertices; ++i) {
      const GLuint pixel = i % (kSide * kSide);
      vertices[i] = {(float(pixel % kSide) + 0.5f) * 2 / kSide - 1, (float(pixel / kSide) + 0.5f) * 2 / kSide - 1};
      indices[i] = static_cast<GLushort>((i * 389) % kPackedVertices);
    }
    GLuint vao = 0;
    glGenVertexArrays(1, &vao);
    glBindVertexArray(vao);
    make_buffer(GL_ARRAY_BUFFER, vertices);
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, nullptr);
    glEnableVertexAttribArray(0);
    make_buffer(GL_ELEMENT_ARRAY_BUFFER, indices);
    failed_by_size = 0;
    failing_size = failing_bytes;
    for (int draw = 0; draw < kDraws; ++draw) {
      clear_to(kRed);
      glDrawElements(GL_POINTS, kPackedVertices, GL_UNSIGNED_SHORT, nullptr);
      glFinish();
    }
    failing_size = kNoFailingSize;
    outcome.table_failures = failed_by_size;
    outcome.error = glGetError();
    outcome.pixels = read_pixels(kSide, kSide);
    glDeleteVertexArrays(1, &vao);
  }
  outcome.left_behind = let_go_of_the_display();
  return outcome;
}

TEST(OutOfMemoryTest, APackedCopyWithoutItsRenumberingTableLeavesTheDrawsToTheVertexArrays) {
  draw_repeatedly_with_table_of(kNoFailingSize);
  const PackedCopyOutcome usual = draw_repeatedly_with_table_of(kNoFailingSize);
  EXPECT_EQ(usual.table_failures, 0);
  const PackedCopyOutcome failing = draw_repeatedly_with_table_of(kRenumberingTableBytes);
  EXPECT_EQ(failing.table_failures, 1) << "the copy is attempted once";
  EXPECT_EQ(failing.error, GLenum{GL_NO_ERROR});
  EXPECT_EQ(failing.pixels, std::vector(kSide * kSide, kGreen));
  EXPECT_EQ(failing.pixels, usual.pixels);
  EXPECT_LE(failing.left_behind, usual.left_behind);
}

// OpenCL through its entry points: a context, a queue and a buffer, a write that waits for a user event and a read of
// what it wrote. The first error, or CL_SUCCESS with `correct` telling whether the bytes came back.
cl_int opencl_scenario(bool& correct) {
  constexpr size_t kWords = 16;
  cl_platform_id platform = nullptr;
  cl_device_id device = nullptr;
  clGetPlatformIDs(1, &platform, nullptr);
  if (cl_int error = clGetDeviceIDs(platform, CL_DEVICE_TYPE_GPU, 1, &device, nullptr)) return error;
  cl_int error = CL_SUCCESS;
  cl_context context = clCreateContext(nullptr, 1, &device, nullptr, nullptr, &error);
  if (!context) return error;
  cl_command_queue queue = clCreateCommandQueueWithProperties(context, device, nullptr, &error);
  cl_mem buffer =
      queue ? clCreateBuffer(context, CL_MEM_READ_WRITE, kWords * sizeof(cl_uint), nullptr, &error) : nullptr;
  cl_event gate = buffer ? clCreateUserEvent(context, &error) : nullptr;
  std::vector<cl_uint> written(kWords, 0x600DF00D);
  std::vector<cl_uint> read(kWords, 0);
  if (gate) {
    error =
        clEnqueueWriteBuffer(queue, buffer, CL_FALSE, 0, kWords * sizeof(cl_uint), written.data(), 1, &gate, nullptr);
    // A status that could not be set for want of memory is set again, or the write would wait for good.
    cl_int set = clSetUserEventStatus(gate, CL_COMPLETE);
    if (set == CL_OUT_OF_HOST_MEMORY) set = clSetUserEventStatus(gate, CL_COMPLETE);
    if (!error) error = set;
    if (!error)
      error =
          clEnqueueReadBuffer(queue, buffer, CL_TRUE, 0, kWords * sizeof(cl_uint), read.data(), 0, nullptr, nullptr);
    clReleaseEvent(gate);
  }
  correct = read == written;
  if (queue) clFinish(queue);
  if (buffer) clReleaseMemObject(buffer);
  if (queue) clReleaseCommandQueue(queue);
  clReleaseContext(context);
  return error;
}

struct OpenClOutcome {
  bool was_reached;
  cl_int error;
  bool correct;
  size_t left_behind;
};

using OpenClScenario = cl_int (*)(bool& correct);

// With `pool`, the allocation that fails is one of the objects of one size.
OpenClOutcome run_failing(OpenClScenario scenario, int allocation, bool pool) {
  OpenClOutcome outcome{};
  (pool ? pool_countdown : countdown) = allocation;
  outcome.error = scenario(outcome.correct);
  outcome.was_reached = std::exchange(pool ? pool_countdown : countdown, 0) == 0;
  std::scoped_lock lock(live_mutex);
  outcome.left_behind = std::exchange(live, {}).size();
  return outcome;
}

// Each host and GPU allocation of the scenario fails in turn, and then each of its objects of one size: the call that
// met it reports a lack of memory, or the bytes still come back, and nothing is left behind. `what` names the counts
// recorded.
void expect_every_failure_reported(OpenClScenario scenario, const std::string& what) {
  run_failing(scenario, 0, false);
  const size_t usual = run_failing(scenario, 0, false).left_behind;
  for (bool pool : {false, true}) {
    int reported = 0;
    for (int allocation = 1;; ++allocation) {
      const OpenClOutcome outcome = run_failing(scenario, allocation, pool);
      const bool reports_memory = outcome.error == CL_OUT_OF_HOST_MEMORY || outcome.error == CL_OUT_OF_RESOURCES ||
                                  outcome.error == CL_MEM_OBJECT_ALLOCATION_FAILURE;
      EXPECT_TRUE(reports_memory || (outcome.error == CL_SUCCESS && outcome.correct))
          << (pool ? "object " : "allocation ") << allocation << ": error " << outcome.error;
      EXPECT_LE(outcome.left_behind, usual) << (pool ? "object " : "allocation ") << allocation;
      if (!outcome.was_reached) {
        ::testing::Test::RecordProperty(what + (pool ? "objects" : "allocations"), allocation - 1);
        break;
      }
      reported += reports_memory;
    }
    EXPECT_GT(reported, 0) << pool;
  }
}

TEST(OutOfMemoryTest, OpenClReportsEveryFailedAllocationAndLeaksNothing) {
  expect_every_failure_reported(opencl_scenario, "");
}

const char* kKernelSource = R"(
kernel void marked(global int* out, local int* scratch, int mark) {
  size_t id = get_local_id(0);
  scratch[id] = mark + (int)get_global_id(0);
  out[get_global_id(0)] = scratch[id];
}
)";

// A program built once, in a context that outlives the runs.
struct KernelSetting {
  cl_device_id device = nullptr;
  cl_context context = nullptr;
  cl_program program = nullptr;
};

KernelSetting& kernel_setting() {
  static KernelSetting setting = [] {
    KernelSetting made;
    cl_platform_id platform = nullptr;
    clGetPlatformIDs(1, &platform, nullptr);
    clGetDeviceIDs(platform, CL_DEVICE_TYPE_GPU, 1, &made.device, nullptr);
    cl_int error = CL_SUCCESS;
    made.context = clCreateContext(nullptr, 1, &made.device, nullptr, nullptr, &error);
    made.program = clCreateProgramWithSource(made.context, 1, &kKernelSource, nullptr, &error);
    clBuildProgram(made.program, 0, nullptr, nullptr, nullptr, nullptr);
    return made;
  }();
  return setting;
}

// A kernel made, given its arguments, launched in work groups with local memory, and read back. The first error, or
// CL_SUCCESS with `correct` telling whether every item wrote its value.
cl_int kernel_scenario(bool& correct) {
  constexpr size_t kItems = 100;
  constexpr size_t kGroup = 20;
  constexpr int kMark = 7000;
  KernelSetting& setting = kernel_setting();
  cl_int error = CL_SUCCESS;
  cl_command_queue queue = clCreateCommandQueueWithProperties(setting.context, setting.device, nullptr, &error);
  cl_kernel kernel = queue ? clCreateKernel(setting.program, "marked", &error) : nullptr;
  cl_mem out =
      kernel ? clCreateBuffer(setting.context, CL_MEM_READ_WRITE, kItems * sizeof(int), nullptr, &error) : nullptr;
  std::vector<int> read(kItems, 0);
  if (out) {
    error = clSetKernelArg(kernel, 0, sizeof out, &out);
    if (!error) error = clSetKernelArg(kernel, 1, kGroup * sizeof(int), nullptr);
    if (!error) error = clSetKernelArg(kernel, 2, sizeof kMark, &kMark);
    if (!error) error = clEnqueueNDRangeKernel(queue, kernel, 1, nullptr, &kItems, &kGroup, 0, nullptr, nullptr);
    if (!error)
      error = clEnqueueReadBuffer(queue, out, CL_TRUE, 0, kItems * sizeof(int), read.data(), 0, nullptr, nullptr);
  }
  correct = true;
  for (size_t item = 0; item < kItems; ++item) correct &= read[item] == kMark + static_cast<int>(item);
  if (queue) clFinish(queue);
  if (out) clReleaseMemObject(out);
  if (kernel) clReleaseKernel(kernel);
  if (queue) clReleaseCommandQueue(queue);
  return error;
}

// The same for a kernel: each allocation of its creation, its arguments and its launch fails in turn.
TEST(OutOfMemoryTest, AKernelReportsEveryFailedAllocationAndLeaksNothing) {
  ASSERT_NE(kernel_setting().program, nullptr);
  expect_every_failure_reported(kernel_scenario, "kernel ");
  // A kernel made after all that runs.
  bool correct = false;
  EXPECT_EQ(kernel_scenario(correct), CL_SUCCESS);
  EXPECT_TRUE(correct);
}

// A printf callback that launches a printing kernel itself, whose enqueue runs out of memory: the failed launch ends at
// once, and its end asks for the text again from inside the callback.
struct NestedPrinting {
  cl_command_queue queue = nullptr;
  cl_kernel kernel = nullptr;
  std::atomic<bool> launched = false;
  std::atomic<int> failures = 0;
  std::mutex mutex;
  std::string text;
};

void CL_CALLBACK print_and_launch(const char* text, size_t length, size_t, void* data) {
  auto& nested = *static_cast<NestedPrinting*>(data);
  {
    std::scoped_lock lock(nested.mutex);
    nested.text.append(text, length);
  }
  if (nested.launched.exchange(true)) return;
  constexpr size_t kOne = 1;
  for (int allocation = 1;; ++allocation) {
    countdown = allocation;
    const cl_int error =
        clEnqueueNDRangeKernel(nested.queue, nested.kernel, 1, nullptr, &kOne, &kOne, 0, nullptr, nullptr);
    const bool reached = std::exchange(countdown, 0) == 0;
    nested.failures += error != CL_SUCCESS;
    if (!reached) break;
  }
}

void CL_CALLBACK ignore_message(const char*, const void*, size_t, void*) {}

TEST(OutOfMemoryTest, APrintfCallbackWhoseOwnLaunchFailsToEnqueueReturns) {
  constexpr cl_context_properties kPrintfCallback = 0x40B0;
  const char* source = "kernel void hello(void) { printf(\"hello\\n\"); }";
  constexpr size_t kOne = 1;
  NestedPrinting nested;
  cl_device_id device = kernel_setting().device;
  const cl_context_properties properties[] = {kPrintfCallback,
                                              reinterpret_cast<cl_context_properties>(print_and_launch), 0};
  cl_int error = CL_SUCCESS;
  cl_context context = clCreateContext(properties, 1, &device, ignore_message, &nested, &error);
  ASSERT_EQ(error, CL_SUCCESS);
  nested.queue = clCreateCommandQueueWithProperties(context, device, nullptr, &error);
  cl_program program = clCreateProgramWithSource(context, 1, &source, nullptr, &error);
  ASSERT_EQ(clBuildProgram(program, 0, nullptr, "-cl-std=CL2.0", nullptr, nullptr), CL_SUCCESS);
  nested.kernel = clCreateKernel(program, "hello", &error);
  ASSERT_EQ(clEnqueueNDRangeKernel(nested.queue, nested.kernel, 1, nullptr, &kOne, &kOne, 0, nullptr, nullptr),
            CL_SUCCESS);
  EXPECT_EQ(clFinish(nested.queue), CL_SUCCESS);
  EXPECT_GT(nested.failures, 0);
  // The launch that the callback made at last prints too.
  EXPECT_EQ(clFinish(nested.queue), CL_SUCCESS);
  {
    std::scoped_lock lock(nested.mutex);
    EXPECT_EQ(nested.text, "hello\nhello\n");
  }
  clReleaseKernel(nested.kernel);
  clReleaseProgram(program);
  clReleaseCommandQueue(nested.queue);
  clReleaseContext(context);
}

// What a context holds of the GPU and of the host, empty and after many launches: launches that have completed leave
// nothing behind.
TEST(OutOfMemoryTest, ManyLaunchesHoldNoMoreThanAFew) {
  const auto committed = [] { return sim::control::statistics().committed_bytes; };
  // Run alone, the first context of the process: what a context holds by itself, its device-wide context included.
  {
    const uint64_t gpu_before = committed();
    const size_t host_before = heap_in_use();
    cl_platform_id platform = nullptr;
    cl_device_id device = nullptr;
    clGetPlatformIDs(1, &platform, nullptr);
    clGetDeviceIDs(platform, CL_DEVICE_TYPE_GPU, 1, &device, nullptr);
    cl_int error = CL_SUCCESS;
    cl_context context = clCreateContext(nullptr, 1, &device, nullptr, nullptr, &error);
    ASSERT_EQ(error, CL_SUCCESS);
    RecordProperty("empty context GPU bytes", std::to_string(committed() - gpu_before));
    RecordProperty("empty context host bytes", std::to_string(heap_in_use() - host_before));
    clReleaseContext(context);
  }
  KernelSetting& setting = kernel_setting();
  ASSERT_NE(setting.program, nullptr);
  const uint64_t before = committed();
  cl_int error = CL_SUCCESS;

  cl_command_queue queue = clCreateCommandQueueWithProperties(setting.context, setting.device, nullptr, &error);
  cl_kernel kernel = clCreateKernel(setting.program, "marked", &error);
  constexpr size_t kItems = 64, kGroup = 16;
  cl_mem out = clCreateBuffer(setting.context, CL_MEM_READ_WRITE, kItems * sizeof(int), nullptr, &error);
  const int mark = 1;
  ASSERT_EQ(clSetKernelArg(kernel, 0, sizeof out, &out), CL_SUCCESS);
  ASSERT_EQ(clSetKernelArg(kernel, 1, kGroup * sizeof(int), nullptr), CL_SUCCESS);
  ASSERT_EQ(clSetKernelArg(kernel, 2, sizeof mark, &mark), CL_SUCCESS);
  const auto launch = [&](int count) {
    for (int at = 0; at < count; ++at)
      ASSERT_EQ(clEnqueueNDRangeKernel(queue, kernel, 1, nullptr, &kItems, &kGroup, 0, nullptr, nullptr), CL_SUCCESS);
    ASSERT_EQ(clFinish(queue), CL_SUCCESS);
  };
  // In rounds of a thousand, each finished before the next: what a round holds while in flight comes back. How many
  // launches are in flight at once, and so how far the pools grow, depends on how fast the GPU keeps up; the pools
  // reach their size within the first rounds, and a launch that kept anything would show as growth beyond it.
  constexpr int kRound = 1'000, kWarmRounds = 10;
  launch(kRound);
  const uint64_t gpu_after_few = committed();
  const size_t host_after_few = heap_in_use();
  uint64_t gpu_warm = gpu_after_few;
  for (int round = 1; round < kWarmRounds; ++round) {
    launch(kRound);
    gpu_warm = std::max(gpu_warm, committed());
  }
  for (int round = kWarmRounds; round <= 100; ++round) launch(kRound);
  EXPECT_LE(committed(), gpu_warm);
  if (kHeapIsExact) {
    EXPECT_EQ(heap_in_use(), host_after_few);
  }
  RecordProperty("GPU bytes after 1000 launches", std::to_string(gpu_after_few - before));
  RecordProperty("GPU bytes after 101000 launches", std::to_string(committed() - before));
  clReleaseMemObject(out);
  clReleaseKernel(kernel);
  clReleaseCommandQueue(queue);
}

// ---- Vulkan, without callbacks of the application's: what the instance takes of the host comes through the same
// countdown as the heaps' allocations.

extern "C" PFN_vkVoidFunction vk_icdGetInstanceProcAddr(VkInstance instance, const char* name);

void* counted_system_allocation(void*, size_t size, size_t alignment, VkSystemAllocationScope) {
  if (must_fail(false)) return nullptr;
  void* memory = nullptr;
  if (posix_memalign(&memory, std::max(alignment, sizeof(void*)), size) != 0) return nullptr;
  note(memory, true);
  return memory;
}

void counted_system_free(void*, void* memory) {
  note(memory, false);
  std::free(memory);
}

const VkAllocationCallbacks kCountedSystemAllocations{
    nullptr, counted_system_allocation, nullptr, counted_system_free, nullptr, nullptr};

// The driver's functions, looked up as the loader looks them up.
template <typename Function>
Function vk(VkInstance instance, const char* name) {
  return reinterpret_cast<Function>(vk_icdGetInstanceProcAddr(instance, name));
}
#define QUOR_VK(name) vk<PFN_##name>(instance, #name)

// The words of a compute shader module that does nothing, as a SPIR-V assembler writes them.
constexpr uint32_t kEmptyCompute[] = {
    0x07230203, 0x00010000, 0,  6,          0,     // Header: magic, version 1.0, generator, bound, schema.
    0x00020011, 1,                                 // OpCapability Shader
    0x0003000E, 0,          1,                     // OpMemoryModel Logical GLSL450
    0x0005000F, 5,          4,  0x6E69616D, 0,     // OpEntryPoint GLCompute %4 "main"
    0x00060010, 4,          17, 1,          1, 1,  // OpExecutionMode %4 LocalSize 1 1 1
    0x00020013, 2,                                 // %2 = OpTypeVoid
    0x00030021, 3,          2,                     // %3 = OpTypeFunction %2
    0x00050036, 2,          4,  0,          3,     // %4 = OpFunction %2 None %3
    0x000200F8, 5,                                 // %5 = OpLabel
    0x000100FD,                                    // OpReturn
    0x00010038,                                    // OpFunctionEnd
};

// An instance, its device, and one object of each kind that the device makes, each used a little, and a command
// buffer that records a fill, then all destroyed in reverse. The first error, or VK_SUCCESS.
VkResult vulkan_scenario() {
  std::vector<std::function<void()>> undo;
  VkResult result = VK_SUCCESS;
  // Notes the result of a call; what undoes it is made after the call, with the handles that it wrote.
  const auto step = [&](VkResult made, const std::function<std::function<void()>()>& undoing) {
    if (made != VK_SUCCESS) return result = made, false;
    undo.push_back(undoing());
    return true;
  };
  const auto nothing = [] { return std::function<void()>([] {}); };
  const auto run = [&]() -> VkResult {
    VkInstance instance = VK_NULL_HANDLE;
    VkInstanceCreateInfo instance_info{VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO};
    const auto create_instance = vk<PFN_vkCreateInstance>(VK_NULL_HANDLE, "vkCreateInstance");
    if (!step(create_instance(&instance_info, nullptr, &instance), [&] {
          return [instance] { QUOR_VK(vkDestroyInstance)(instance, nullptr); };
        }))
      return result;
    uint32_t count = 1;
    VkPhysicalDevice physical_device;
    if (!step(QUOR_VK(vkEnumeratePhysicalDevices)(instance, &count, &physical_device), nothing)) return result;

    const float priorities[] = {1.0f, 0.5f};
    VkDeviceQueueCreateInfo queue_info{VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO};
    queue_info.queueCount = 2;
    queue_info.pQueuePriorities = priorities;
    VkDeviceCreateInfo device_info{VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO};
    device_info.queueCreateInfoCount = 1;
    device_info.pQueueCreateInfos = &queue_info;
    VkDevice device = VK_NULL_HANDLE;
    if (!step(QUOR_VK(vkCreateDevice)(physical_device, &device_info, nullptr, &device), [&] {
          return [instance, device] { QUOR_VK(vkDestroyDevice)(device, nullptr); };
        }))
      return result;
#define QUOR_MADE(call, destroy, handle)                                              \
  step(QUOR_VK(call)(device, &info, nullptr, &handle), [&] {                          \
    return [instance, device, handle] { QUOR_VK(destroy)(device, handle, nullptr); }; \
  })

    VkBuffer buffer;
    {
      VkBufferCreateInfo info{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
      info.size = 4096;
      info.usage = VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT | VK_BUFFER_USAGE_UNIFORM_TEXEL_BUFFER_BIT;
      if (!QUOR_MADE(vkCreateBuffer, vkDestroyBuffer, buffer)) return result;
    }
    VkDeviceMemory memory;
    {
      VkMemoryAllocateInfo info{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO, nullptr, 1 << 20, 0};
      if (!QUOR_MADE(vkAllocateMemory, vkFreeMemory, memory)) return result;
    }
    if (!step(QUOR_VK(vkBindBufferMemory)(device, buffer, memory, 0), nothing)) return result;
    void* mapped = nullptr;
    if (!step(QUOR_VK(vkMapMemory)(device, memory, 0, VK_WHOLE_SIZE, 0, &mapped), [&] {
          return [instance, device, memory] { QUOR_VK(vkUnmapMemory)(device, memory); };
        }))
      return result;
    VkBufferView buffer_view;
    {
      VkBufferViewCreateInfo info{
          VK_STRUCTURE_TYPE_BUFFER_VIEW_CREATE_INFO, nullptr, 0, buffer, VK_FORMAT_R8G8B8A8_UNORM, 0, 4096};
      if (!QUOR_MADE(vkCreateBufferView, vkDestroyBufferView, buffer_view)) return result;
    }
    VkImage image;
    {
      VkImageCreateInfo info{VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
      info.imageType = VK_IMAGE_TYPE_2D;
      info.format = VK_FORMAT_R8G8B8A8_UNORM;
      info.extent = {16, 16, 1};
      info.mipLevels = 2;
      info.arrayLayers = 2;
      info.samples = VK_SAMPLE_COUNT_1_BIT;
      info.usage = VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
      if (!QUOR_MADE(vkCreateImage, vkDestroyImage, image)) return result;
    }
    if (!step(QUOR_VK(vkBindImageMemory)(device, image, memory, 64 << 10), nothing)) return result;
    VkImageView view;
    {
      VkImageViewCreateInfo info{
          VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO, nullptr, 0, image, VK_IMAGE_VIEW_TYPE_2D, VK_FORMAT_R8G8B8A8_UNORM};
      info.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
      if (!QUOR_MADE(vkCreateImageView, vkDestroyImageView, view)) return result;
    }
    VkSampler sampler;
    {
      VkSamplerCreateInfo info{VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO};
      if (!QUOR_MADE(vkCreateSampler, vkDestroySampler, sampler)) return result;
    }
    VkDescriptorSetLayout set_layout;
    const VkDescriptorSetLayoutBinding bindings[] = {
        {0, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1, VK_SHADER_STAGE_COMPUTE_BIT, &sampler},
        {1, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1, VK_SHADER_STAGE_COMPUTE_BIT, nullptr},
        {2, VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER, 1, VK_SHADER_STAGE_COMPUTE_BIT, nullptr}};
    {
      VkDescriptorSetLayoutCreateInfo info{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO};
      info.bindingCount = uint32_t(std::size(bindings));
      info.pBindings = bindings;
      if (!QUOR_MADE(vkCreateDescriptorSetLayout, vkDestroyDescriptorSetLayout, set_layout)) return result;
    }
    VkDescriptorPool pool;
    {
      const VkDescriptorPoolSize sizes[] = {{VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1},
                                            {VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1},
                                            {VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER, 1}};
      VkDescriptorPoolCreateInfo info{VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO};
      info.flags = VK_DESCRIPTOR_POOL_CREATE_FREE_DESCRIPTOR_SET_BIT;
      info.maxSets = 1;
      info.poolSizeCount = uint32_t(std::size(sizes));
      info.pPoolSizes = sizes;
      if (!QUOR_MADE(vkCreateDescriptorPool, vkDestroyDescriptorPool, pool)) return result;
    }
    VkDescriptorSet set;
    {
      VkDescriptorSetAllocateInfo info{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO, nullptr, pool, 1, &set_layout};
      if (!step(QUOR_VK(vkAllocateDescriptorSets)(device, &info, &set), [&] {
            return [instance, device, pool, set] { QUOR_VK(vkFreeDescriptorSets)(device, pool, 1, &set); };
          }))
        return result;
      const VkDescriptorImageInfo image_info{VK_NULL_HANDLE, view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
      const VkDescriptorBufferInfo buffer_info{buffer, 0, 256};
      VkWriteDescriptorSet writes[3] = {{VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET, nullptr, set, 0, 0, 1,
                                         VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, &image_info},
                                        {VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET, nullptr, set, 1, 0, 1,
                                         VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, nullptr, &buffer_info},
                                        {VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET, nullptr, set, 2, 0, 1,
                                         VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER, nullptr, nullptr, &buffer_view}};
      QUOR_VK(vkUpdateDescriptorSets)(device, 3, writes, 0, nullptr);
    }
    VkDescriptorUpdateTemplate update_template;
    {
      const VkDescriptorUpdateTemplateEntry entry{
          1, 0, 1, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 0, sizeof(VkDescriptorBufferInfo)};
      VkDescriptorUpdateTemplateCreateInfo info{VK_STRUCTURE_TYPE_DESCRIPTOR_UPDATE_TEMPLATE_CREATE_INFO};
      info.descriptorUpdateEntryCount = 1;
      info.pDescriptorUpdateEntries = &entry;
      info.templateType = VK_DESCRIPTOR_UPDATE_TEMPLATE_TYPE_DESCRIPTOR_SET;
      info.descriptorSetLayout = set_layout;
      if (!QUOR_MADE(vkCreateDescriptorUpdateTemplate, vkDestroyDescriptorUpdateTemplate, update_template))
        return result;
      const VkDescriptorBufferInfo buffer_info{buffer, 256, 256};
      QUOR_VK(vkUpdateDescriptorSetWithTemplate)(device, set, update_template, &buffer_info);
    }
    VkPipelineLayout pipeline_layout;
    {
      const VkPushConstantRange push{VK_SHADER_STAGE_COMPUTE_BIT, 0, 16};
      VkPipelineLayoutCreateInfo info{
          VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO, nullptr, 0, 1, &set_layout, 1, &push};
      if (!QUOR_MADE(vkCreatePipelineLayout, vkDestroyPipelineLayout, pipeline_layout)) return result;
    }
    VkShaderModule module;
    {
      VkShaderModuleCreateInfo info{VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO, nullptr, 0, sizeof kEmptyCompute,
                                    kEmptyCompute};
      if (!QUOR_MADE(vkCreateShaderModule, vkDestroyShaderModule, module)) return result;
    }
    VkPipelineCache cache;
    {
      VkPipelineCacheCreateInfo info{VK_STRUCTURE_TYPE_PIPELINE_CACHE_CREATE_INFO};
      if (!QUOR_MADE(vkCreatePipelineCache, vkDestroyPipelineCache, cache)) return result;
      size_t size = 0;
      if (!step(QUOR_VK(vkGetPipelineCacheData)(device, cache, &size, nullptr), nothing)) return result;
    }
    VkPipeline pipeline;
    {
      VkComputePipelineCreateInfo info{VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO};
      info.stage = {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO};
      info.stage.stage = VK_SHADER_STAGE_COMPUTE_BIT;
      info.stage.module = module;
      info.stage.pName = "main";
      info.layout = pipeline_layout;
      if (!step(QUOR_VK(vkCreateComputePipelines)(device, cache, 1, &info, nullptr, &pipeline), [&] {
            return [instance, device, pipeline] { QUOR_VK(vkDestroyPipeline)(device, pipeline, nullptr); };
          }))
        return result;
    }
    VkQueryPool query_pool;
    {
      VkQueryPoolCreateInfo info{VK_STRUCTURE_TYPE_QUERY_POOL_CREATE_INFO, nullptr, 0, VK_QUERY_TYPE_OCCLUSION, 4};
      if (!QUOR_MADE(vkCreateQueryPool, vkDestroyQueryPool, query_pool)) return result;
    }
    VkFence fence;
    {
      VkFenceCreateInfo info{VK_STRUCTURE_TYPE_FENCE_CREATE_INFO, nullptr, VK_FENCE_CREATE_SIGNALED_BIT};
      if (!QUOR_MADE(vkCreateFence, vkDestroyFence, fence)) return result;
      if (!step(QUOR_VK(vkWaitForFences)(device, 1, &fence, VK_TRUE, 0), nothing)) return result;
    }
    VkSemaphore semaphore;
    {
      VkSemaphoreCreateInfo info{VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO};
      if (!QUOR_MADE(vkCreateSemaphore, vkDestroySemaphore, semaphore)) return result;
    }
    VkEvent event;
    {
      VkEventCreateInfo info{VK_STRUCTURE_TYPE_EVENT_CREATE_INFO};
      if (!QUOR_MADE(vkCreateEvent, vkDestroyEvent, event)) return result;
      if (!step(QUOR_VK(vkSetEvent)(device, event), nothing)) return result;
    }
    VkRenderPass render_pass;
    {
      const VkAttachmentDescription attachment{0,
                                               VK_FORMAT_R8G8B8A8_UNORM,
                                               VK_SAMPLE_COUNT_1_BIT,
                                               VK_ATTACHMENT_LOAD_OP_CLEAR,
                                               VK_ATTACHMENT_STORE_OP_STORE,
                                               VK_ATTACHMENT_LOAD_OP_DONT_CARE,
                                               VK_ATTACHMENT_STORE_OP_DONT_CARE,
                                               VK_IMAGE_LAYOUT_UNDEFINED,
                                               VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
      const VkAttachmentReference colour{0, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
      VkSubpassDescription subpass{};
      subpass.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
      subpass.colorAttachmentCount = 1;
      subpass.pColorAttachments = &colour;
      VkRenderPassCreateInfo info{VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO, nullptr, 0, 1, &attachment, 1, &subpass};
      if (!QUOR_MADE(vkCreateRenderPass, vkDestroyRenderPass, render_pass)) return result;
    }
    VkFramebuffer framebuffer;
    {
      VkFramebufferCreateInfo info{
          VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO, nullptr, 0, render_pass, 1, &view, 16, 16, 1};
      if (!QUOR_MADE(vkCreateFramebuffer, vkDestroyFramebuffer, framebuffer)) return result;
    }
    VkCommandPool command_pool;
    {
      VkCommandPoolCreateInfo info{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
      if (!QUOR_MADE(vkCreateCommandPool, vkDestroyCommandPool, command_pool)) return result;
    }
    VkCommandBuffer command_buffer;
    VkCommandBufferAllocateInfo allocate_info{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO, nullptr, command_pool,
                                              VK_COMMAND_BUFFER_LEVEL_PRIMARY, 1};
    if (!step(QUOR_VK(vkAllocateCommandBuffers)(device, &allocate_info, &command_buffer), [&] {
          return [instance, device, command_pool, command_buffer] {
            QUOR_VK(vkFreeCommandBuffers)(device, command_pool, 1, &command_buffer);
          };
        }))
      return result;
#undef QUOR_MADE

    // The command buffer records a fill of the buffer.
    const VkCommandBufferBeginInfo begin{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
    if (!step(QUOR_VK(vkBeginCommandBuffer)(command_buffer, &begin), nothing)) return result;
    QUOR_VK(vkCmdFillBuffer)(command_buffer, buffer, 0, 4096, 0x5EED5EED);
    if (!step(QUOR_VK(vkEndCommandBuffer)(command_buffer), nothing)) return result;
    return result;
  };
  run();
  while (!undo.empty()) {
    undo.back()();
    undo.pop_back();
  }
  return result;
}
#undef QUOR_VK

// Each allocation of the instance, the device and its objects fails in turn, host and GPU: the creation that met it
// reports a lack of memory, or goes on without what it could not have, and nothing is left behind.
TEST(OutOfMemoryTest, VulkanReportsEveryFailedAllocationAndLeaksNothing) {
  vulkan::route_system_allocations(&kCountedSystemAllocations);
  // With `pool`, the allocation that fails is one of the objects of one size.
  const auto run_failing = [](int allocation, bool pool) {
    (pool ? pool_countdown : countdown) = allocation;
    failed_on_gpu = false;
    const VkResult result = vulkan_scenario();
    const bool reached = std::exchange(pool ? pool_countdown : countdown, 0) == 0;
    std::scoped_lock lock(live_mutex);
    return std::tuple{result, reached, std::exchange(live, {}).size()};
  };
  ASSERT_EQ(std::get<0>(run_failing(0, false)), VK_SUCCESS);
  const size_t usual = std::get<2>(run_failing(0, false));
  for (bool pool : {false, true}) {
    const std::string what = pool ? "object " : "allocation ";
    int reported = 0, made_up_for = 0;
    for (int allocation = 1;; ++allocation) {
      const auto [result, reached, left_behind] = run_failing(allocation, pool);
      if (!reached) {
        EXPECT_EQ(result, VK_SUCCESS);
        RecordProperty(what + "count", allocation - 1);
        break;
      }
      // A shortage of GPU memory may be reported as either; the instance does without the display's modes.
      const bool reports_memory =
          result == VK_ERROR_OUT_OF_HOST_MEMORY || (failed_on_gpu && result == VK_ERROR_OUT_OF_DEVICE_MEMORY);
      EXPECT_TRUE(reports_memory || result == VK_SUCCESS)
          << what << allocation << (failed_on_gpu ? " (GPU)" : "") << ": " << result;
      EXPECT_LE(left_behind, usual) << what << allocation;
      reported += reports_memory;
      made_up_for += result == VK_SUCCESS;
    }
    EXPECT_GT(reported, 0) << what;
    RecordProperty(what + "failures reported", reported);
    RecordProperty(what + "failures made up for", made_up_for);
  }
  vulkan::route_system_allocations(nullptr);
}

}  // namespace
}  // namespace quor::test
