// Contexts of one share group, each on a thread of its own, using the same objects at the same moment. What one
// context changes reaches another after a fence, objects stay usable where they are bound, and nothing is lost.

#include <atomic>
#include <barrier>
#include <condition_variable>
#include <functional>
#include <future>
#include <latch>
#include <mutex>
#include <numeric>
#include <set>
#include <thread>

#include "tests/gl_objects.h"

namespace quor::test {
namespace {

using testing::Each;

// Each change of a writer is numbered from 1, and its number is all that a reader sees of it: the red channel of a
// texel, or of a word of a buffer.
constexpr uint32_t colour_of(uint32_t change) { return 0xFF000000 | change; }
constexpr uint32_t kChanges = 60;
static_assert(kChanges <= 0xFF, "a change is one channel");

// How each of the contexts that wait for another's fence waits: on the client, on the server, or by asking without
// waiting.
enum FenceWaiter : size_t { kClientWaiter, kServerWaiter, kPollingWaiter, kFenceWaiters };

// The fence behind a writer's last change, for readers in other contexts. Once it has published a change, the writer
// waits until each reader has seen it settled, with no later change under way; while the writer makes the next one, the
// readers go on using the object. A fence is deleted by whichever context drops it last.
class Publication {
 public:
  struct Change {
    uint32_t number = 0;
    std::shared_ptr<__GLsync> fence;
  };
  static constexpr uint32_t kGaveUp = UINT32_MAX;

  explicit Publication(size_t readers) : confirmed_(readers) {}

  // Before the change is made: a reader may see it from then on.
  void begin(uint32_t number) { begun_.store(number, std::memory_order_release); }
  // After it, in the writer's context, which flushes the fence.
  void publish(uint32_t number) {
    std::shared_ptr<__GLsync> fence(glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0), glDeleteSync);
    glFlush();
    {
      std::scoped_lock lock(mutex_);
      last_ = {number, std::move(fence)};
    }
    published_.store(number);
    published_.notify_all();
    for (std::atomic<uint32_t>& reader : confirmed_) {
      for (uint32_t seen = reader.load(); seen < number; seen = reader.load()) reader.wait(seen);
    }
  }
  void finish() {
    finished_.store(true, std::memory_order_release);
    published_.store(kGaveUp);
    published_.notify_all();
  }
  // Until a change after `number` has been published, or the writer has finished.
  void wait_past(uint32_t number) const {
    for (uint32_t published = published_.load(); published <= number; published = published_.load())
      published_.wait(published);
  }
  // A reader's, that it has seen the change settled, or kGaveUp.
  void confirm(size_t reader, uint32_t number) {
    confirmed_[reader].store(number);
    confirmed_[reader].notify_all();
  }

  Change last() const {
    std::scoped_lock lock(mutex_);
    return last_;
  }
  uint32_t begun() const { return begun_.load(std::memory_order_acquire); }
  bool finished() const { return finished_.load(std::memory_order_acquire); }
  // In a context of the share group.
  void forget() { last_ = {}; }

 private:
  mutable std::mutex mutex_;
  Change last_;
  std::atomic<uint32_t> begun_ = 0, published_ = 0;
  std::atomic<bool> finished_ = false;
  std::vector<std::atomic<uint32_t>> confirmed_;
};

class ConcurrentSharingTest : public GlTest {
 protected:
  static constexpr GLsizei kSide = 4;

  // Runs each body at once on a thread of its own, in a context of this one's share group with a framebuffer of its
  // own, of kSide x kSide pixels. A body is given its index.
  void run_together(const std::vector<std::function<void(size_t)>>& bodies) {
    glFinish();
    std::latch started(bodies.size());
    {
      std::vector<std::jthread> threads;
      for (size_t index = 0; index < bodies.size(); ++index) {
        threads.emplace_back([&, index] {
          const EGLint version[] = {EGL_CONTEXT_MAJOR_VERSION, 3, EGL_CONTEXT_MINOR_VERSION, 2, EGL_NONE};
          const EGLContext context = eglCreateContext(egl_.display, egl_.config, egl_.context, version);
          EXPECT_TRUE(eglMakeCurrent(egl_.display, EGL_NO_SURFACE, EGL_NO_SURFACE, context));
          const GLuint framebuffer = bind_new_framebuffer();
          const GLuint renderbuffer = attach_renderbuffer(GL_COLOR_ATTACHMENT0, GL_RGBA8, kSide);
          glViewport(0, 0, kSide, kSide);
          started.arrive_and_wait();
          bodies[index](index);
          EXPECT_EQ(glGetError(), GLenum{GL_NO_ERROR}) << "thread " << index;
          glDeleteFramebuffers(1, &framebuffer);
          glDeleteRenderbuffers(1, &renderbuffer);
          glFinish();
          eglMakeCurrent(egl_.display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
          eglDestroyContext(egl_.display, context);
          eglReleaseThread();
        });
      }
    }
    EXPECT_EQ(glGetError(), GLenum{GL_NO_ERROR});
  }

  // Waits for the last published change on the server or on the client, by turns; its number.
  static uint32_t wait_for_last(const Publication& publication, uint32_t turn) {
    const Publication::Change change = publication.last();
    if (!change.fence) return 0;
    if (turn % 2) {
      glWaitSync(change.fence.get(), 0, GL_TIMEOUT_IGNORED);
    } else {
      const GLenum waited = glClientWaitSync(change.fence.get(), GL_SYNC_FLUSH_COMMANDS_BIT, GL_TIMEOUT_IGNORED);
      EXPECT_TRUE(waited == GL_ALREADY_SIGNALED || waited == GL_CONDITION_SATISFIED) << waited;
    }
    return change.number;
  }

  // Whether what an observation found agrees with the change waited for; `settled` when no later one was begun while
  // it looked. GL promises nothing of an object while another context changes it.
  using Check =
      std::function<testing::AssertionResult(const std::vector<uint32_t>& seen, uint32_t waited, bool settled)>;

  // A settled change is all that is found.
  static testing::AssertionResult shows_settled_change(const std::vector<uint32_t>& seen, uint32_t waited,
                                                       bool settled) {
    for (uint32_t value : seen) {
      if (!settled) break;
      if (value != colour_of(waited))
        return testing::AssertionFailure() << std::hex << value << std::dec << " in place of change " << waited;
    }
    return testing::AssertionSuccess();
  }

  // Until the writer has finished, and once more after: waits for its last change, then sees the object with
  // `observe`, whose findings `check` judges, and confirms a settled change. A reader that would race on the CPU with
  // the writer's next change, which the application must keep apart, waits for that to be published.
  enum class Overlap : bool { No, Yes };
  static void read_until_finished(const std::string& what, Publication& publication, size_t reader, Overlap overlap,
                                  const std::function<std::vector<uint32_t>()>& observe,
                                  const Check& check = shows_settled_change) {
    if (overlap == Overlap::No) publication.wait_past(0);
    bool last = false;
    for (uint32_t observation = 0; !last; ++observation) {
      last = publication.finished();
      const uint32_t waited = wait_for_last(publication, observation);
      const std::vector<uint32_t> seen = observe();
      const bool settled = publication.begun() == waited;
      const testing::AssertionResult agrees = check(seen, waited, settled);
      if (!agrees) {
        ADD_FAILURE() << what << ": " << agrees.message() << ", observation " << observation;
        return publication.confirm(reader, Publication::kGaveUp);
      }
      if (!settled) continue;
      publication.confirm(reader, waited);
      if (overlap == Overlap::No) publication.wait_past(waited);
    }
  }

  // A green texture and a blue uniform buffer, bound, and a program in use that adds them up to kBoth.
  struct Sources {
    GLuint texture, buffer, program;
  };
  static constexpr uint32_t kBoth = kGreen | kBlue;
  static Sources use_texture_and_buffer() {
    const GLuint texture = bind_solid_texture(kGreen);
    const GLuint buffer = make_buffer(GL_UNIFORM_BUFFER, std::vector<uint32_t>(4, kBlue));
    glBindBufferBase(GL_UNIFORM_BUFFER, 0, buffer);
    const GLuint program = use_fragment_shader(R"(
      uniform highp sampler2D image;
      layout(std140, binding = 0) uniform Block { uvec4 words; };
      in vec2 place; out vec4 color;
      void main() { color = texture(image, place) + unpackUnorm4x8(words.x); })");
    return {texture, buffer, program};
  }

  // The first pixel that differs, of rows `width` wide.
  static testing::AssertionResult shows(const std::vector<uint32_t>& pixels, const std::vector<uint32_t>& expected,
                                        GLsizei width) {
    const auto [differs, wanted] = std::ranges::mismatch(pixels, expected);
    if (differs == pixels.end()) return testing::AssertionSuccess();
    const auto index = differs - pixels.begin();
    return testing::AssertionFailure() << std::hex << *differs << " in place of " << *wanted << std::dec << " at "
                                       << index % width << "," << index / width;
  }

  static std::vector<uint32_t> draw_and_read() {
    glDrawArrays(GL_TRIANGLES, 0, 3);
    return read_pixels(kSide, kSide);
  }
};

// One context changes a texture or a buffer again and again while two others draw with it and a fourth reads it back.
TEST_F(ConcurrentSharingTest, ChangesReachContextsThatDrawAndReadAtOnce) {
  constexpr GLint kLevels = 4;
  constexpr GLsizei kLargest = 1 << (kLevels - 1);
  struct Case {
    const char* change;
    GLenum target;
    GLint levels;                                         // Of a texture, each sampled with the nearest filter.
    std::string sampling;                                 // A fragment shader's colour.
    std::function<void(uint32_t)> write;                  // With the object bound to `target`.
    std::function<std::vector<uint32_t>(GLuint)> read;    // In a context where nothing is bound.
    std::function<void(GLuint)> prepare = [](GLuint) {};  // The writer's, once, with the object bound.
  };
  const auto read_level = [](GLint level) {
    return [level](GLuint texture) { return read_texture(texture, kLargest >> level, kLargest >> level, level); };
  };
  const auto words_of = [](uint32_t change) { return std::vector<uint32_t>(4, colour_of(change)); };
  // Through a copy: a mapping is the buffer's state, which would keep the writer from changing it.
  const auto read_words = [](GLuint buffer) {
    constexpr GLsizeiptr kBytes = 4 * sizeof(uint32_t);
    GLuint copy;
    glGenBuffers(1, &copy);
    glBindBuffer(GL_COPY_WRITE_BUFFER, copy);
    glBufferData(GL_COPY_WRITE_BUFFER, kBytes, nullptr, GL_STREAM_READ);
    glBindBuffer(GL_COPY_READ_BUFFER, buffer);
    glCopyBufferSubData(GL_COPY_READ_BUFFER, GL_COPY_WRITE_BUFFER, 0, 0, kBytes);
    std::vector<uint32_t> words = read_buffer<uint32_t>(GL_COPY_WRITE_BUFFER, 4);
    glDeleteBuffers(1, &copy);
    return words;
  };
  const Case kCases[] = {
      {"new images of other sizes", GL_TEXTURE_2D, 1, "texture(image, place)",
       [](uint32_t change) { fill_level(0, change % 2 ? kLargest : kLargest / 2, colour_of(change)); },
       [](GLuint texture) { return read_texture(texture, 1, 1); }},
      {"a rewritten image", GL_TEXTURE_2D, 1, "texture(image, place)",
       [](uint32_t change) {
         const std::vector<uint32_t> texels(kLargest * kLargest, colour_of(change));
         glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, kLargest, kLargest, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
       },
       read_level(0)},
      {"generated mipmaps", GL_TEXTURE_2D, kLevels, "textureLod(image, place, 3.0)",
       [](uint32_t change) {
         fill_level(0, kLargest, colour_of(change));
         glGenerateMipmap(GL_TEXTURE_2D);
       },
       read_level(kLevels - 1)},
      {"new storage", GL_UNIFORM_BUFFER, 0, "unpackUnorm4x8(words.x)",
       [&](uint32_t change) {
         const std::vector<uint32_t> words = words_of(change);
         glBufferData(GL_UNIFORM_BUFFER, words.size() * 4, words.data(), change % 2 ? GL_STATIC_DRAW : GL_DYNAMIC_DRAW);
       },
       read_words},
      {"rewritten words", GL_UNIFORM_BUFFER, 0, "unpackUnorm4x8(words.x)",
       [&](uint32_t change) {
         const std::vector<uint32_t> words = words_of(change);
         glBufferSubData(GL_UNIFORM_BUFFER, 0, words.size() * 4, words.data());
       },
       read_words},
      {"rendered into", GL_TEXTURE_2D, 1, "texture(image, place)", [](uint32_t change) { clear_to(colour_of(change)); },
       read_level(0),
       [](GLuint texture) {
         bind_new_framebuffer();
         glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
       }},
      {"written by a compute shader", GL_UNIFORM_BUFFER, 0, "unpackUnorm4x8(words.x)",
       [](uint32_t change) {
         glUniform1ui(0, colour_of(change));
         glDispatchCompute(1, 1, 1);
         glMemoryBarrier(GL_UNIFORM_BARRIER_BIT);
       },
       read_words,
       [](GLuint buffer) {
         glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 0, buffer);
         use_program({{GL_COMPUTE_SHADER, R"(
           layout(local_size_x = 4) in;
           layout(location = 0) uniform uint word;
           layout(std430, binding = 0) writeonly buffer Words { uint words[]; };
           void main() { words[gl_LocalInvocationIndex] = word; })"}});
       }},
  };
  for (const Case& row : kCases) {
    SCOPED_TRACE(row.change);
    GLuint object;
    if (row.target == GL_TEXTURE_2D) {
      object = bind_new_texture(GL_TEXTURE_2D);
      if (row.levels > 1) glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST_MIPMAP_NEAREST);
      for (GLint level = 0; level < row.levels; ++level) fill_level(level, kLargest >> level, colour_of(0));
    } else {
      object = make_buffer(GL_UNIFORM_BUFFER, words_of(0));
    }
    const std::string declarations = row.target == GL_TEXTURE_2D
                                         ? "uniform highp sampler2D image; in vec2 place;"
                                         : "layout(std140, binding = 0) uniform Block { uvec4 words; };";
    const GLuint program =
        use_fragment_shader(declarations + " out vec4 color; void main() { color = " + row.sampling + "; }");
    Publication publication(3);
    const auto draw = [&](size_t index) {
      glUseProgram(program);
      read_until_finished(row.change + std::string(", drawn"), publication, index - 1, Overlap::Yes, [&] {
        // Bound anew, so that the changes of the other context reach this one.
        if (row.target == GL_TEXTURE_2D)
          glBindTexture(GL_TEXTURE_2D, object);
        else
          glBindBufferBase(GL_UNIFORM_BUFFER, 0, object);
        return draw_and_read();
      });
    };
    run_together({
        [&](size_t) {
          if (row.target == GL_TEXTURE_2D)
            glBindTexture(GL_TEXTURE_2D, object);
          else
            glBindBuffer(row.target, object);
          row.prepare(object);
          for (uint32_t change = 1; change <= kChanges; ++change) {
            publication.begin(change);
            row.write(change);
            publication.publish(change);
          }
          publication.finish();
        },
        draw,
        draw,
        [&](size_t index) {
          read_until_finished(row.change + std::string(", read"), publication, index - 1, Overlap::No,
                              [&] { return row.read(object); });
        },
    });
    publication.forget();
    if (row.target == GL_TEXTURE_2D)
      glDeleteTextures(1, &object);
    else
      glDeleteBuffers(1, &object);
    glDeleteProgram(program);
  }
}

// The colours of the vertices of a large indexed draw from static buffers change in another context, while others draw
// it again and again: the copies of the vertices that such draws are served from follow the new contents.
TEST_F(ConcurrentSharingTest, VerticesChangedElsewhereReachRepeatedDraws) {
  constexpr GLuint kVertices = 840;  // Each three the same triangle over the target; enough to be worth a copy.
  constexpr uint32_t kColourChanges = 16;
  constexpr int kDrawsEach = 6;  // Past the draws after which a copy is made.
  std::vector<std::array<float, 2>> corners;
  for (GLuint vertex = 0; vertex < kVertices; ++vertex)
    corners.push_back({vertex % 3 == 1 ? 3.0f : -1.0f, vertex % 3 == 2 ? 3.0f : -1.0f});
  std::vector<GLushort> indices(kVertices);
  std::iota(indices.begin(), indices.end(), GLushort{0});
  const GLuint positions = make_buffer(GL_ARRAY_BUFFER, corners);
  const GLuint element_buffer = make_buffer(GL_ELEMENT_ARRAY_BUFFER, indices);
  const auto colours_of = [](uint32_t change) { return std::vector<uint32_t>(kVertices, colour_of(change)); };
  const GLuint colours = make_buffer(GL_ARRAY_BUFFER, colours_of(0));
  const GLuint program =
      use_program({{GL_VERTEX_SHADER, R"(
    layout(location = 0) in vec2 corner; layout(location = 1) in vec4 paint; flat out vec4 colour;
    void main() { colour = paint; gl_Position = vec4(corner, 0.0, 1.0); })"},
                   {GL_FRAGMENT_SHADER, "flat in vec4 colour; out vec4 color; void main() { color = colour; }"}});
  struct Case {
    const char* change;
    std::function<void(const std::vector<uint32_t>&)> write;  // With the colours bound to GL_ARRAY_BUFFER.
  };
  const Case kCases[] = {
      {"rewritten colours",
       [](const std::vector<uint32_t>& words) {
         glBufferSubData(GL_ARRAY_BUFFER, 0, words.size() * sizeof(uint32_t), words.data());
       }},
      {"new storage",
       [](const std::vector<uint32_t>& words) {
         glBufferData(GL_ARRAY_BUFFER, words.size() * sizeof(uint32_t), words.data(), GL_STATIC_DRAW);
       }},
  };
  for (const Case& row : kCases) {
    SCOPED_TRACE(row.change);
    Publication publication(2);
    const auto draw = [&](size_t index) {
      glUseProgram(program);
      bind_new_vertex_array();
      glBindBuffer(GL_ARRAY_BUFFER, positions);
      glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, nullptr);
      glEnableVertexAttribArray(0);
      glEnableVertexAttribArray(1);
      glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, element_buffer);
      read_until_finished(row.change, publication, index - 1, Overlap::Yes, [&] {
        // Attached anew, so that the changes of the other context reach this one.
        glBindBuffer(GL_ARRAY_BUFFER, colours);
        glVertexAttribPointer(1, 4, GL_UNSIGNED_BYTE, GL_TRUE, 0, nullptr);
        for (int draw = 0; draw < kDrawsEach; ++draw)
          glDrawElements(GL_TRIANGLES, kVertices, GL_UNSIGNED_SHORT, nullptr);
        return read_pixels(kSide, kSide);
      });
    };
    run_together({
        [&](size_t) {
          glBindBuffer(GL_ARRAY_BUFFER, colours);
          for (uint32_t change = 1; change <= kColourChanges; ++change) {
            publication.begin(change);
            row.write(colours_of(change));
            publication.publish(change);
          }
          publication.finish();
        },
        draw,
        draw,
    });
    publication.forget();
    glBindBuffer(GL_ARRAY_BUFFER, colours);
    row.write(colours_of(0));
  }
  glDeleteProgram(program);
  for (GLuint buffer : {positions, element_buffer, colours}) glDeleteBuffers(1, &buffer);
}

// One context changes at once a texture's swizzle, a sampler's wrapping, a program's uniform and the binding of its
// block, while others draw with all of them.
TEST_F(ConcurrentSharingTest, StateOfSharedObjectsChangedElsewhereReachesTheDraws) {
  constexpr uint32_t kTexel = 0xFF002211;
  const auto expected_of = [](uint32_t change) {
    return 0xFF000000 | change << 16 | (kTexel & 0xFF00) | (change % 2 ? 0x22 : 0x11);
  };
  const GLuint texture = bind_solid_texture(kTexel);
  GLuint sampler;
  glGenSamplers(1, &sampler);
  glSamplerParameteri(sampler, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  const GLuint blocks[] = {make_buffer(GL_UNIFORM_BUFFER, std::array{0u, 0u, 0u, 0u}),
                           make_buffer(GL_UNIFORM_BUFFER, std::array{0u, 0u, 0u, 0u})};
  const GLuint program = use_fragment_shader(R"(
    uniform highp sampler2D image;
    layout(location = 1) uniform uint change;
    layout(std140) uniform Block { uvec4 zero; };
    in vec2 place; out vec4 color;
    void main() { color = texture(image, place) + vec4(0, 0, float(change + zero.x) / 255.0, 0); })");
  const GLuint block = glGetUniformBlockIndex(program, "Block");
  glUniformBlockBinding(program, block, 0);
  Publication publication(2);
  const auto draw = [&](size_t index) {
    glUseProgram(program);
    for (GLuint binding : {0u, 1u}) glBindBufferBase(GL_UNIFORM_BUFFER, binding, blocks[binding]);
    read_until_finished(
        "shared state", publication, index - 1, Overlap::Yes,
        [&] {
          glBindTexture(GL_TEXTURE_2D, texture);
          glBindSampler(0, sampler);
          glUseProgram(program);
          return draw_and_read();
        },
        [&](const std::vector<uint32_t>& seen, uint32_t waited, bool settled) {
          const auto differs = std::ranges::find_if(seen, [&](uint32_t value) { return value != expected_of(waited); });
          if (!settled || differs == seen.end()) return testing::AssertionSuccess();
          return testing::AssertionFailure() << std::hex << *differs << " in place of " << expected_of(waited);
        });
  };
  glProgramUniform1ui(program, 1, 0);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_R, GL_RED);
  run_together({
      [&](size_t) {
        glBindTexture(GL_TEXTURE_2D, texture);
        for (uint32_t change = 1; change <= kChanges; ++change) {
          publication.begin(change);
          glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_R, change % 2 ? GL_GREEN : GL_RED);
          glSamplerParameteri(sampler, GL_TEXTURE_WRAP_S, change % 2 ? GL_REPEAT : GL_CLAMP_TO_EDGE);
          glProgramUniform1ui(program, 1, change);
          glUniformBlockBinding(program, block, change % 2);
          publication.publish(change);
        }
        publication.finish();
      },
      draw,
      draw,
  });
  publication.forget();
  glDeleteProgram(program);
  glDeleteSamplers(1, &sampler);
  glDeleteBuffers(2, blocks);
  glDeleteTextures(1, &texture);
}

// One context sets a matrix of the program that it uses, again and again, while another reads it back: each reading
// is one whole value that was set.
TEST_F(ConcurrentSharingTest, AUniformReadWhileAnotherContextSetsItIsOneWholeValue) {
  constexpr int kSettings = 3000;
  constexpr GLsizei kComponents = 16;
  const GLuint program =
      use_fragment_shader("uniform highp mat4 matrix; out vec4 color; void main() { color = matrix[3]; }");
  const GLint location = glGetUniformLocation(program, "matrix");
  ASSERT_GE(location, 0);
  std::atomic<bool> set_all = false;
  run_together({
      [&](size_t) {
        glUseProgram(program);
        for (int setting = 1; setting <= kSettings; ++setting) {
          const std::vector<float> values(kComponents, float(setting));
          glUniformMatrix4fv(location, 1, GL_FALSE, values.data());
        }
        set_all.store(true);
      },
      [&](size_t) {
        std::array<float, kComponents> values;
        for (bool last = false; !last;) {
          last = set_all.load();
          glGetUniformfv(program, location, values.data());
          ASSERT_THAT(values, Each(values[0]));
        }
      },
  });
  glDeleteProgram(program);
}

// One context moves a program's sampler from unit to unit, while another draws with the program and has the same
// texture on both.
TEST_F(ConcurrentSharingTest, ASamplerMovedElsewhereBetweenUnitsKeepsTheDrawsWhole) {
  constexpr int kMoves = 5000;
  const GLuint program = use_sampling_program("sampler2D", "texture(image, place)");
  const GLint location = glGetUniformLocation(program, "image");
  const GLuint texture = bind_solid_texture(kRed);
  std::atomic<bool> moved_all = false;
  std::latch drawing(1);
  run_together({
      [&](size_t) {
        drawing.wait();
        for (int move = 1; move <= kMoves; ++move) glProgramUniform1i(program, location, move % 2);
        moved_all.store(true);
      },
      [&](size_t) {
        glUseProgram(program);
        for (GLenum unit : {GL_TEXTURE1, GL_TEXTURE0}) {
          glActiveTexture(unit);
          glBindTexture(GL_TEXTURE_2D, texture);
        }
        ASSERT_THAT(draw_and_read(), Each(kRed));
        drawing.count_down();
        while (!moved_all.load()) ASSERT_THAT(draw_and_read(), Each(kRed));
      },
  });
  glDeleteTextures(1, &texture);
  glDeleteProgram(program);
}

// One context links a program again and again with another fragment shader, while others draw with it. Each draw runs
// one whole executable, and a context that uses the program anew after a link that no other followed runs that one.
TEST_F(ConcurrentSharingTest, AProgramRelinkedWhileOthersDrawWithItRunsOneLinkAtATime) {
  constexpr uint32_t kLinks = 60;
  constexpr uint32_t kColours[] = {kRed, kBlue};
  GLuint shaders[2];
  for (int index = 0; index < 2; ++index) {
    shaders[index] = glCreateShader(GL_FRAGMENT_SHADER);
    const std::string source = "#version 320 es\nout highp vec4 color; void main() { color = unpackUnorm4x8(" +
                               std::to_string(kColours[index]) + "u); }";
    const char* text = source.c_str();
    glShaderSource(shaders[index], 1, &text, nullptr);
    glCompileShader(shaders[index]);
  }
  const GLuint program = compile_program({kCoveringVertexShader});
  glAttachShader(program, shaders[0]);
  glLinkProgram(program);
  ASSERT_TRUE(is_linked(program));
  const auto colour_of_link = [&](uint32_t link) { return kColours[link % 2]; };
  Publication publication(2);
  const auto draw = [&](size_t index) {
    read_until_finished(
        "a relinked program", publication, index - 1, Overlap::Yes,
        [&] {
          glUseProgram(program);
          EXPECT_TRUE(is_linked(program));
          return draw_and_read();
        },
        [&](const std::vector<uint32_t>& seen, uint32_t waited, bool settled) {
          const uint32_t expected = settled ? colour_of_link(waited) : seen.front();
          if (expected != kColours[0] && expected != kColours[1])
            return testing::AssertionFailure() << std::hex << expected << " is neither link's colour";
          if (!std::ranges::all_of(seen, [&](uint32_t value) { return value == expected; }))
            return testing::AssertionFailure()
                   << "a draw not all of " << std::hex << expected << std::dec << ", after link " << waited;
          return testing::AssertionSuccess();
        });
  };
  run_together({
      [&](size_t) {
        for (uint32_t link = 1; link <= kLinks; ++link) {
          publication.begin(link);
          glDetachShader(program, shaders[(link - 1) % 2]);
          glAttachShader(program, shaders[link % 2]);
          glLinkProgram(program);
          publication.publish(link);
        }
        publication.finish();
      },
      draw,
      draw,
  });
  publication.forget();
  glUseProgram(program);
  EXPECT_THAT(render(cover), Each(colour_of_link(kLinks)));
  glUseProgram(0);
  glDeleteProgram(program);
  for (GLuint shader : shaders) glDeleteShader(shader);
}

// Another context deletes the objects that this one draws with, while it draws: a program in use, a texture, a uniform
// buffer and the renderbuffer it renders into. They stay whole here until this context lets go of them.
TEST_F(ConcurrentSharingTest, ObjectsDeletedElsewhereWhileInUseHereStayWhole) {
  constexpr int kRounds = 40, kDrawsAtOnce = 8;
  for (int round = 0; round < kRounds; ++round) {
    const GLuint framebuffer = bind_new_framebuffer();
    const GLuint renderbuffer = attach_renderbuffer(GL_COLOR_ATTACHMENT0, GL_RGBA8, kSide);
    glViewport(0, 0, kSide, kSide);
    const auto [texture, buffer, program] = use_texture_and_buffer();
    glFinish();
    std::latch deleting(2);
    std::jthread deleter([&] {
      const EGLint version[] = {EGL_CONTEXT_MAJOR_VERSION, 3, EGL_CONTEXT_MINOR_VERSION, 2, EGL_NONE};
      const EGLContext context = eglCreateContext(egl_.display, egl_.config, egl_.context, version);
      eglMakeCurrent(egl_.display, EGL_NO_SURFACE, EGL_NO_SURFACE, context);
      deleting.arrive_and_wait();
      glDeleteProgram(program);
      glDeleteTextures(1, &texture);
      glDeleteBuffers(1, &buffer);
      glDeleteRenderbuffers(1, &renderbuffer);
      EXPECT_EQ(glGetError(), GLenum{GL_NO_ERROR});
      glFinish();
      eglMakeCurrent(egl_.display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
      eglDestroyContext(egl_.display, context);
      eglReleaseThread();
    });
    deleting.arrive_and_wait();
    for (int draw = 0; draw < kDrawsAtOnce; ++draw) ASSERT_THAT(draw_and_read(), Each(kBoth)) << "round " << round;
    deleter.join();
    EXPECT_FALSE(glIsTexture(texture) || glIsBuffer(buffer) || glIsRenderbuffer(renderbuffer));
    EXPECT_TRUE(glIsProgram(program)) << "a program in use keeps its name";
    EXPECT_EQ(parameter_of(glGetProgramiv, program, GL_DELETE_STATUS), GL_TRUE);
    EXPECT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), GLenum{GL_FRAMEBUFFER_COMPLETE});
    EXPECT_THAT(draw_and_read(), Each(kBoth));
    glUseProgram(0);
    EXPECT_FALSE(glIsProgram(program));
    glDeleteFramebuffers(1, &framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glViewport(0, 0, kSize, kSize);
  }
}

// A context makes an image of each texture that it makes, deletes the texture, and renders into the image through a
// sibling that it deletes too, while another context draws with the images before. Each image keeps its storage, which
// a sibling in the other context shows after the image itself has gone.
TEST_F(ConcurrentSharingTest, AnImageOutlivesItsSourceDeletedWhileAnotherContextDraws) {
  constexpr uint32_t kImages = 40;
  const auto create_image = EXTENSION(PFNEGLCREATEIMAGEKHRPROC, eglCreateImageKHR);
  const auto destroy_image = EXTENSION(PFNEGLDESTROYIMAGEKHRPROC, eglDestroyImageKHR);
  const auto target_texture = EXTENSION(PFNGLEGLIMAGETARGETTEXTURE2DOESPROC, glEGLImageTargetTexture2DOES);
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<EGLImageKHR> images;  // The image of each change, from the first.
  run_together({
      [&](size_t) {
        const EGLContext context = eglGetCurrentContext();
        for (uint32_t change = 1; change <= kImages; ++change) {
          const GLuint texture = bind_solid_texture(kClear);
          const EGLImageKHR image = create_image(egl_.display, context, EGL_GL_TEXTURE_2D_KHR,
                                                 reinterpret_cast<EGLClientBuffer>(uintptr_t{texture}), nullptr);
          EXPECT_NE(image, EGL_NO_IMAGE_KHR);
          glDeleteTextures(1, &texture);
          // Rendered into through a sibling, which goes too.
          const GLuint framebuffer = bind_new_framebuffer();
          const GLuint sibling = bind_new_texture(GL_TEXTURE_2D);
          target_texture(GL_TEXTURE_2D, image);
          glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, sibling, 0);
          clear_to(colour_of(change));
          glDeleteTextures(1, &sibling);
          glDeleteFramebuffers(1, &framebuffer);
          glFinish();
          {
            std::scoped_lock lock(mutex);
            images.push_back(image);
          }
          changed.notify_all();
        }
      },
      [&](size_t) {
        use_sampling_program("sampler2D", "texture(image, place)");
        const GLuint sibling = bind_new_texture(GL_TEXTURE_2D);
        for (uint32_t change = 1; change <= kImages; ++change) {
          EGLImageKHR image;
          {
            std::unique_lock lock(mutex);
            changed.wait(lock, [&] { return images.size() >= change; });
            image = images[change - 1];
          }
          target_texture(GL_TEXTURE_2D, image);
          EXPECT_EQ(destroy_image(egl_.display, image), EGL_TRUE);
          for (int draw = 0; draw < 2; ++draw) {
            const std::vector<uint32_t> seen = draw_and_read();
            if (!testing::Value(seen, Each(colour_of(change)))) {
              ADD_FAILURE() << "image " << change << " shows " << std::hex << seen.front();
              break;
            }
          }
        }
        glDeleteTextures(1, &sibling);
      },
  });
}

// A context makes a fence behind its work and deletes it at once, while the other contexts wait for it, on the client
// and on the server, and ask its status. A wait that found the fence ends as it would have without the deletion; one
// that came after it fails as a wait for no fence does.
TEST_F(ConcurrentSharingTest, AFenceDeletedWhileOthersWaitForItEndsTheirWaitsAsAFence) {
  constexpr uint32_t kRounds = 100;
  struct Kind {
    const char* name;
    std::function<void*()> create;  // Behind a clear, in the making context.
    std::function<void(void*)> destroy;
    std::function<testing::AssertionResult(void*, size_t waiter)> wait;
  };
  const auto gl_wait = [](void* handle, size_t waiter) {
    const auto fence = static_cast<GLsync>(handle);
    GLenum outcome = GL_WAIT_FAILED;
    GLint status = GL_SIGNALED;
    if (waiter == kClientWaiter) {
      outcome = glClientWaitSync(fence, GL_SYNC_FLUSH_COMMANDS_BIT, GL_TIMEOUT_IGNORED);
    } else if (waiter == kServerWaiter) {
      glWaitSync(fence, 0, GL_TIMEOUT_IGNORED);
      outcome = GL_CONDITION_SATISFIED;
    } else {
      glGetSynciv(fence, GL_SYNC_STATUS, 1, nullptr, &status);
      outcome = status == GL_SIGNALED ? GL_ALREADY_SIGNALED : GL_TIMEOUT_EXPIRED;
    }
    const GLenum error = glGetError();
    if (error == GL_INVALID_VALUE) return testing::AssertionSuccess() << "deleted before the wait";
    if (error != GL_NO_ERROR) return testing::AssertionFailure() << "error " << error;
    if (outcome == GL_WAIT_FAILED) return testing::AssertionFailure() << "a failed wait without an error";
    return testing::AssertionSuccess();
  };
  const auto create_sync = EXTENSION(PFNEGLCREATESYNCKHRPROC, eglCreateSyncKHR);
  const auto destroy_sync = EXTENSION(PFNEGLDESTROYSYNCKHRPROC, eglDestroySyncKHR);
  const auto client_wait = EXTENSION(PFNEGLCLIENTWAITSYNCKHRPROC, eglClientWaitSyncKHR);
  const auto server_wait = EXTENSION(PFNEGLWAITSYNCKHRPROC, eglWaitSyncKHR);
  const auto get_attribute = EXTENSION(PFNEGLGETSYNCATTRIBKHRPROC, eglGetSyncAttribKHR);
  const auto egl_wait = [&](void* handle, size_t waiter) {
    const auto sync = static_cast<EGLSyncKHR>(handle);
    EGLint outcome = EGL_FALSE;
    if (waiter == kClientWaiter) {
      outcome = client_wait(egl_.display, sync, EGL_SYNC_FLUSH_COMMANDS_BIT_KHR, EGL_FOREVER_KHR);
    } else if (waiter == kServerWaiter) {
      outcome = server_wait(egl_.display, sync, 0) ? EGL_CONDITION_SATISFIED_KHR : EGL_FALSE;
    } else {
      EGLint status = EGL_SIGNALED_KHR;
      outcome =
          get_attribute(egl_.display, sync, EGL_SYNC_STATUS_KHR, &status) ? EGL_CONDITION_SATISFIED_KHR : EGL_FALSE;
    }
    const EGLint error = eglGetError();
    if (outcome == EGL_FALSE && error == EGL_BAD_PARAMETER) return testing::AssertionSuccess() << "destroyed before";
    if (outcome != EGL_CONDITION_SATISFIED_KHR)
      return testing::AssertionFailure() << "outcome " << outcome << ", error " << std::hex << error;
    return testing::AssertionSuccess();
  };
  const Kind kKinds[] = {
      {"a GL fence", [] { return static_cast<void*>(glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0)); },
       [](void* fence) { glDeleteSync(static_cast<GLsync>(fence)); }, gl_wait},
      {"an EGL fence", [&] { return static_cast<void*>(create_sync(egl_.display, EGL_SYNC_FENCE_KHR, nullptr)); },
       [&](void* sync) { EXPECT_EQ(destroy_sync(egl_.display, static_cast<EGLSyncKHR>(sync)), EGL_TRUE); }, egl_wait},
  };
  for (const Kind& kind : kKinds) {
    SCOPED_TRACE(kind.name);
    std::atomic<void*> fence = nullptr;
    std::barrier round_start(1 + kFenceWaiters), round_end(1 + kFenceWaiters);
    std::vector<std::function<void(size_t)>> bodies = {[&](size_t) {
      for (uint32_t round = 1; round <= kRounds; ++round) {
        clear_to(colour_of(round));
        glDrawArrays(GL_POINTS, 0, 0);
        fence = kind.create();
        glFlush();
        round_start.arrive_and_wait();
        kind.destroy(fence);
        round_end.arrive_and_wait();
      }
    }};
    for (size_t waiter = 0; waiter < kFenceWaiters; ++waiter) {
      bodies.push_back([&, waiter](size_t) {
        for (uint32_t round = 1; round <= kRounds; ++round) {
          round_start.arrive_and_wait();
          const testing::AssertionResult ended = kind.wait(fence, waiter);
          round_end.arrive_and_wait();
          if (!ended) {
            ADD_FAILURE() << "waiter " << waiter << ", round " << round << ": " << ended.message();
            for (++round; round <= kRounds; ++round) {
              round_start.arrive_and_wait();
              round_end.arrive_and_wait();
            }
          }
        }
        glFinish();
      });
    }
    run_together(bodies);
  }
}

// A context makes a fence behind its work and ends at once, while other contexts of its group wait for the fence. The
// fence keeps its name in the group, and every wait ends as the work does.
TEST_F(ConcurrentSharingTest, AFenceOutlivesTheContextThatMadeItWhileOthersWait) {
  constexpr uint32_t kRounds = 50;
  std::atomic<GLsync> fence = nullptr;
  std::barrier made(1 + kFenceWaiters), waited(1 + kFenceWaiters);
  std::vector<std::function<void(size_t)>> bodies = {[&](size_t) {
    const EGLContext own = eglGetCurrentContext();
    const EGLint version[] = {EGL_CONTEXT_MAJOR_VERSION, 3, EGL_CONTEXT_MINOR_VERSION, 2, EGL_NONE};
    for (uint32_t round = 1; round <= kRounds; ++round) {
      const EGLContext maker = eglCreateContext(egl_.display, egl_.config, egl_.context, version);
      eglMakeCurrent(egl_.display, EGL_NO_SURFACE, EGL_NO_SURFACE, maker);
      bind_new_framebuffer();
      const GLuint target = attach_renderbuffer(GL_COLOR_ATTACHMENT0, GL_RGBA8, kSide);
      clear_to(colour_of(round));
      fence = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
      glDeleteRenderbuffers(1, &target);
      made.arrive_and_wait();
      eglMakeCurrent(egl_.display, EGL_NO_SURFACE, EGL_NO_SURFACE, own);
      eglDestroyContext(egl_.display, maker);
      waited.arrive_and_wait();
      EXPECT_TRUE(glIsSync(fence));
      glDeleteSync(fence);
    }
  }};
  for (size_t waiter = 0; waiter < kFenceWaiters; ++waiter) {
    bodies.push_back([&, waiter](size_t) {
      for (uint32_t round = 1; round <= kRounds; ++round) {
        made.arrive_and_wait();
        if (waiter == kServerWaiter) {
          glWaitSync(fence, 0, GL_TIMEOUT_IGNORED);
          glFinish();
        }
        const GLenum outcome = glClientWaitSync(fence, waiter == kClientWaiter ? GL_SYNC_FLUSH_COMMANDS_BIT : 0,
                                                waiter == kPollingWaiter ? 0 : GL_TIMEOUT_IGNORED);
        EXPECT_NE(outcome, GLenum{GL_WAIT_FAILED}) << "waiter " << waiter << ", round " << round;
        waited.arrive_and_wait();
      }
    });
  }
  run_together(bodies);
}

// Contexts of the group come and go on several threads at once. Each names objects of its own among those of the
// others, draws with a texture, a buffer and a program of the group, and ends with its work in flight and its objects
// bound. No name is given twice, and the shared objects stay whole.
TEST_F(ConcurrentSharingTest, ContextsThatComeAndGoLeaveTheSharedObjectsWhole) {
  constexpr int kThreads = 4, kContextsEach = 12, kNamesEach = 8;
  const auto [texture, buffer, program] = use_texture_and_buffer();
  glFinish();
  std::mutex mutex;
  std::set<GLuint> live;  // The names of the textures that the contexts have made and not yet deleted.
  const auto take = [&](std::span<const GLuint> names) {
    std::scoped_lock lock(mutex);
    for (GLuint name : names) EXPECT_TRUE(live.insert(name).second) << "texture " << name << " named twice";
  };
  const auto give_back = [&](std::span<const GLuint> names) {
    std::scoped_lock lock(mutex);
    for (GLuint name : names) live.erase(name);
  };
  std::vector<std::jthread> threads;
  for (int thread = 0; thread < kThreads; ++thread) {
    threads.emplace_back([&] {
      const EGLint version[] = {EGL_CONTEXT_MAJOR_VERSION, 3, EGL_CONTEXT_MINOR_VERSION, 2, EGL_NONE};
      for (int round = 0; round < kContextsEach; ++round) {
        const EGLContext context = eglCreateContext(egl_.display, egl_.config, egl_.context, version);
        ASSERT_NE(context, EGL_NO_CONTEXT);
        ASSERT_TRUE(eglMakeCurrent(egl_.display, EGL_NO_SURFACE, EGL_NO_SURFACE, context));
        GLuint names[kNamesEach];
        glGenTextures(kNamesEach, names);
        take(names);
        for (GLuint name : names) {
          glBindTexture(GL_TEXTURE_2D, name);
          fill_level(0, 1, kRed);
        }
        bind_new_framebuffer();
        attach_renderbuffer(GL_COLOR_ATTACHMENT0, GL_RGBA8, kSide);
        glViewport(0, 0, kSide, kSide);
        glUseProgram(program);
        glBindTexture(GL_TEXTURE_2D, texture);
        glBindBufferBase(GL_UNIFORM_BUFFER, 0, buffer);
        EXPECT_THAT(draw_and_read(), Each(kBoth));
        // Half the names go back; the rest go with the context, as does the work of the last draw.
        give_back(std::span(names).first(kNamesEach / 2));
        glDeleteTextures(kNamesEach / 2, names);
        glDrawArrays(GL_TRIANGLES, 0, 3);
        glFlush();
        EXPECT_EQ(glGetError(), GLenum{GL_NO_ERROR});
        give_back(std::span(names).last(kNamesEach / 2));
        eglMakeCurrent(egl_.display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        eglDestroyContext(egl_.display, context);
      }
      eglReleaseThread();
    });
  }
  for (int draw = 0; draw < kThreads * kContextsEach; ++draw) EXPECT_THAT(render(cover), Each(kBoth));
  threads.clear();
  EXPECT_TRUE(glIsTexture(texture) && glIsBuffer(buffer) && glIsProgram(program));
  EXPECT_THAT(render(cover), Each(kBoth));
}

// Contexts take turns at a shared target, each through a framebuffer of its own: each waits for the fence of the last
// turn, attaches the target anew, and paints a box of it, by a scissored clear or a scissored draw. What the others
// painted outside the box stays.
TEST_F(ConcurrentSharingTest, ContextsTakingTurnsAtOneTargetKeepEachOthersPixels) {
  constexpr GLsizei kTarget = 48;  // Several tiles each way.
  constexpr GLsizei kBox = 12;
  constexpr uint32_t kTurns = 60;
  constexpr size_t kContexts = 3;
  struct Case {
    const char* target;
    std::function<GLuint()> make;        // The storage, in the first context.
    std::function<void(GLuint)> attach;  // To the bound framebuffer.
  };
  const Case kCases[] = {
      {"a renderbuffer",
       [] {
         GLuint renderbuffer;
         glGenRenderbuffers(1, &renderbuffer);
         glBindRenderbuffer(GL_RENDERBUFFER, renderbuffer);
         glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, kTarget, kTarget);
         return renderbuffer;
       },
       [](GLuint renderbuffer) {
         glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, renderbuffer);
       }},
      {"a multisampled renderbuffer",
       [] {
         GLuint renderbuffer;
         glGenRenderbuffers(1, &renderbuffer);
         glBindRenderbuffer(GL_RENDERBUFFER, renderbuffer);
         glRenderbufferStorageMultisample(GL_RENDERBUFFER, 4, GL_RGBA8, kTarget, kTarget);
         return renderbuffer;
       },
       [](GLuint renderbuffer) {
         glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, renderbuffer);
       }},
      {"a texture", [] { return make_texture(GL_RGBA8, kTarget); },
       [](GLuint texture) { glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0); }},
  };
  const GLuint program = use_program({kCoveringVertexShader, {GL_FRAGMENT_SHADER, R"(
    layout(location = 0) uniform uint paint; out vec4 color;
    void main() { color = unpackUnorm4x8(paint); })"}});
  for (const Case& row : kCases) {
    SCOPED_TRACE(row.target);
    const GLuint target = row.make();
    bind_new_framebuffer();
    row.attach(target);
    clear_to(kClear);
    glFinish();
    std::vector<uint32_t> expected(kTarget * kTarget, kClear);
    std::atomic<uint32_t> turn = 0;
    std::shared_ptr<__GLsync> fence;  // Of the last turn; handed on with it.
    const auto take_turns = [&](size_t index) {
      glUseProgram(program);
      glViewport(0, 0, kTarget, kTarget);
      for (uint32_t now = index; now < kTurns; now += kContexts) {
        for (uint32_t seen = turn.load(); seen != now; seen = turn.load()) turn.wait(seen);
        if (fence) glWaitSync(fence.get(), 0, GL_TIMEOUT_IGNORED);
        row.attach(target);
        const GLint x = now * 7 % (kTarget - kBox), y = now * 13 % (kTarget - kBox);
        const uint32_t colour = colour_of(now + 1);
        within(x, y, kBox, kBox, [&] {
          if (now % 2) {
            clear_to(colour);
          } else {
            glUniform1ui(0, colour);
            glDrawArrays(GL_TRIANGLES, 0, 3);
          }
        });
        for (GLint row_y = y; row_y < y + kBox; ++row_y) std::fill_n(&expected[row_y * kTarget + x], kBox, colour);
        // Every third turn reads back what all have painted, which ends this context's pass.
        if (now % 3 == 0) {
          EXPECT_TRUE(shows(resolve_and_read(kTarget), expected, kTarget)) << "turn " << now;
        }
        fence.reset(glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0), glDeleteSync);
        glFlush();
        turn.store(now + 1);
        turn.notify_all();
      }
    };
    run_together({take_turns, take_turns, take_turns});
    fence.reset();
    row.attach(target);
    EXPECT_TRUE(shows(resolve_and_read(kTarget), expected, kTarget));
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
  }
  glDeleteProgram(program);
}

// Another context writes a texture or a buffer on the GPU, slowly, and makes a fence behind that. This one waits for
// the fence on the server, draws with the object, and then writes a part of it. The write follows the other context's,
// as the wait orders it: the object holds what the other context wrote, and the part.
TEST_F(ConcurrentSharingTest, AWriteAfterAServerWaitFollowsTheWorkWaitedFor) {
  constexpr GLsizei kWidth = 16;   // Of the texture, and of the buffer in words, squared.
  constexpr GLuint kSteps = 4000;  // Of a loop in each shader invocation of the slow writer.
  constexpr int kRounds = 6;
  const std::string slow_word = R"(
    layout(location = 0) uniform uint paint; layout(location = 1) uniform uint steps;
    uint slowly() {
      uint word = paint;
      for (uint step = 0u; step < steps; ++step) word = word * 1664525u + 1013904223u;
      return word == 0u ? 0u : paint;
    })";
  const GLuint slow_painter =
      use_fragment_shader(slow_word + "out vec4 color; void main() { color = unpackUnorm4x8(slowly()); }");
  const GLuint slow_writer = use_program({{GL_COMPUTE_SHADER, "layout(local_size_x = 16) in;" + slow_word + R"(
    layout(std430, binding = 0) writeonly buffer Words { uint words[]; };
    void main() { words[gl_GlobalInvocationID.x] = slowly(); })"}});
  const GLuint sampler = use_sampling_program("sampler2D", "texture(image, place)");
  const GLuint block_reader = use_fragment_shader(R"(
    layout(std140, binding = 0) uniform Block { uvec4 words; }; out vec4 color;
    void main() { color = unpackUnorm4x8(words.x); })");
  struct Case {
    const char* object;
    std::function<GLuint()> make;              // In red.
    std::function<void(GLuint)> write_slowly;  // In green, in the other context.
    std::function<void(GLuint)> use;
    std::function<void(GLuint)> write_part;  // The first pixel or word, in blue, or what follows from the rest.
    std::function<std::vector<uint32_t>(GLuint)> read;
    bool keeps_part = true;  // Whether the written part stays blue, or the work is derived from the rest.
    bool is_buffer = false;
  };
  const auto paint_slowly = [&](GLuint texture) {
    bind_new_framebuffer();
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    glViewport(0, 0, kWidth, kWidth);
    glUseProgram(slow_painter);
    glDrawArrays(GL_TRIANGLES, 0, 3);
  };
  const auto draw_sampling = [&](GLuint texture) {
    glUseProgram(sampler);
    glBindTexture(GL_TEXTURE_2D, texture);
    glDrawArrays(GL_TRIANGLES, 0, 3);
  };
  const Case kCases[] = {
      {"a texture", [] { return bind_solid_texture(kRed, kWidth); }, paint_slowly, draw_sampling,
       [](GLuint) { glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, &kBlue); },
       [](GLuint texture) { return read_texture(texture, kWidth, kWidth); }},
      {"a buffer", [] { return make_buffer(GL_UNIFORM_BUFFER, std::vector<uint32_t>(kWidth * kWidth, kRed)); },
       [&](GLuint buffer) {
         glUseProgram(slow_writer);
         glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 0, buffer);
         glDispatchCompute(kWidth * kWidth / 16, 1, 1);
       },
       [&](GLuint buffer) {
         glUseProgram(block_reader);
         glBindBufferBase(GL_UNIFORM_BUFFER, 0, buffer);
         glDrawArrays(GL_TRIANGLES, 0, 3);
       },
       [](GLuint buffer) {
         const GLuint blue = make_buffer(GL_COPY_READ_BUFFER, std::array{kBlue});
         glBindBuffer(GL_COPY_WRITE_BUFFER, buffer);
         glCopyBufferSubData(GL_COPY_READ_BUFFER, GL_COPY_WRITE_BUFFER, 0, 0, sizeof kBlue);
         glDeleteBuffers(1, &blue);
       },
       [](GLuint buffer) {
         glBindBuffer(GL_COPY_READ_BUFFER, buffer);
         return read_buffer<uint32_t>(GL_COPY_READ_BUFFER, kWidth * kWidth);
       },
       true, true},
      {"a texture's mipmaps",
       [] {
         const GLuint texture = bind_solid_texture(kRed, kWidth);
         glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST_MIPMAP_NEAREST);
         glGenerateMipmap(GL_TEXTURE_2D);
         return texture;
       },
       paint_slowly, draw_sampling, [](GLuint) { glGenerateMipmap(GL_TEXTURE_2D); },
       [](GLuint texture) {
         // Level 1, in the corner of a picture of level 0's size.
         std::vector<uint32_t> seen(kWidth * kWidth, kGreen);
         const std::vector<uint32_t> level = read_texture(texture, kWidth / 2, kWidth / 2, 1);
         for (GLsizei y = 0; y < kWidth / 2; ++y) std::copy_n(&level[y * kWidth / 2], kWidth / 2, &seen[y * kWidth]);
         return seen;
       },
       false},
  };
  for (const Case& row : kCases) {
    SCOPED_TRACE(row.object);
    std::vector<uint32_t> expected(kWidth * kWidth, kGreen);
    if (row.keeps_part) expected[0] = kBlue;
    for (int round = 0; round < kRounds; ++round) {
      const GLuint object = row.make();
      glFinish();
      std::promise<GLsync> written;
      std::latch followed(1);
      std::jthread writer([&] {
        const EGLint version[] = {EGL_CONTEXT_MAJOR_VERSION, 3, EGL_CONTEXT_MINOR_VERSION, 2, EGL_NONE};
        const EGLContext context = eglCreateContext(egl_.display, egl_.config, egl_.context, version);
        eglMakeCurrent(egl_.display, EGL_NO_SURFACE, EGL_NO_SURFACE, context);
        for (GLuint program : {slow_painter, slow_writer}) {
          glProgramUniform1ui(program, 0, kGreen);
          glProgramUniform1ui(program, 1, kSteps);
        }
        row.write_slowly(object);
        written.set_value(glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0));
        glFlush();
        // The context stays until this one has written, so that its end waits for nothing meanwhile.
        followed.wait();
        eglMakeCurrent(egl_.display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        eglDestroyContext(egl_.display, context);
        eglReleaseThread();
      });
      const GLsync fence = written.get_future().get();
      glWaitSync(fence, 0, GL_TIMEOUT_IGNORED);
      glDeleteSync(fence);
      row.use(object);
      row.write_part(object);
      followed.count_down();
      EXPECT_TRUE(shows(row.read(object), expected, kWidth)) << "round " << round;
      if (row.is_buffer)
        glDeleteBuffers(1, &object);
      else
        glDeleteTextures(1, &object);
    }
  }
  for (GLuint program : {slow_painter, slow_writer, sampler, block_reader}) glDeleteProgram(program);
}

}  // namespace
}  // namespace quor::test
