// Every exported GL function, called without a context, from a context of the other API, and with each of its
// arguments wrong in turn. None may crash, and each reports what GL says of it.

#include <dlfcn.h>

#include <array>
#include <cmath>
#include <set>
#include <string_view>

#include "tests/gl_test.h"

namespace quor::test {
namespace {

enum class ApiClass { None, Both, Gles1, Gles2 };
// What an argument carries: `Name` is an object's name, `Pointer` also a sync object or a callback.
enum class Kind { Enum, Bitfield, Unsigned, Integer, Size, Boolean, Real, Name, Pointer };

constexpr size_t kMaxParameters = 16;
using Values = std::array<int64_t, kMaxParameters>;

struct EntryCall {
  const char* name;
  ApiClass api_class;
  std::vector<Kind> kinds;
  void (*call)(void* function, const Values& values);
};

const EntryCall kEntries[] = {
#include "tests/entry_calls.inc"
};

// No enumerant of GL has this value, and no object that a test makes has this name.
constexpr int64_t kNoSuchEnum = 0x7FFF;
constexpr int64_t kNoSuchName = 0x7FFFFF;

// The wrong value of each kind. A null pointer is what every call gets anyway.
constexpr int64_t bad_value(Kind kind) {
  switch (kind) {
    case Kind::Enum: return kNoSuchEnum;
    case Kind::Bitfield:
    case Kind::Unsigned: return 0xFFFFFFFF;
    case Kind::Name: return kNoSuchName;
    case Kind::Pointer: return 0;
    default: return -1;
  }
}

// A negative length here means a string that ends in a zero, so it is no error.
const std::set<std::string_view> kNegativeLengthIsAString = {
    "glDebugMessageInsert", "glDebugMessageInsertKHR", "glObjectLabel",    "glObjectLabelKHR",
    "glObjectPtrLabel",     "glObjectPtrLabelKHR",     "glPushDebugGroup", "glPushDebugGroupKHR",
};

// A negative size here is no error while there is no buffer to fill.
const std::set<std::string_view> kNegativeSizeWithoutBuffer = {"glGetDebugMessageLog", "glGetDebugMessageLogKHR"};

bool is_gl_error(GLenum error) {
  static const std::set<GLenum> kErrors = {
      GL_NO_ERROR,       GL_INVALID_ENUM,    GL_INVALID_VALUE, GL_INVALID_OPERATION,
      GL_STACK_OVERFLOW, GL_STACK_UNDERFLOW, GL_OUT_OF_MEMORY, GL_INVALID_FRAMEBUFFER_OPERATION};
  return kErrors.contains(error);
}

void* function_of(const EntryCall& entry) {
  void* function = dlsym(RTLD_DEFAULT, entry.name);
  EXPECT_TRUE(function) << entry.name;
  return function;
}

// The error of one call, which must be GL's only one: a second glGetError has nothing.
GLenum error_of(const EntryCall& entry, const Values& values) {
  entry.call(function_of(entry), values);
  GLenum error = glGetError();
  EXPECT_TRUE(is_gl_error(error)) << entry.name << " gave 0x" << std::hex << error;
  EXPECT_EQ(glGetError(), GLenum{GL_NO_ERROR}) << entry.name;
  return error;
}

bool runs_in(const EntryCall& entry, EGLint api_version) {
  if (entry.api_class == ApiClass::Gles1) return api_version == 1;
  if (entry.api_class == ApiClass::Gles2) return api_version != 1;
  return true;
}

// Each argument wrong in turn, with the others zero. A wrong enumerant or a negative count or size is an error;
// the rest need only leave the context sound.
void call_with_each_argument_wrong(const EntryCall& entry) {
  SCOPED_TRACE(entry.name);
  error_of(entry, {});
  for (size_t index = 0; index < entry.kinds.size(); ++index) {
    Values values = {};
    Kind kind = entry.kinds[index];
    values[index] = bad_value(kind);
    GLenum error = error_of(entry, values);
    bool must_fail = kind == Kind::Enum || (kind == Kind::Size && !kNegativeLengthIsAString.contains(entry.name) &&
                                            !kNegativeSizeWithoutBuffer.contains(entry.name));
    EXPECT_TRUE(!must_fail || error != GL_NO_ERROR) << "argument " << index << " gave no error";
  }
}

// The sweep's own context, which is left sound: it clears and reads back. Zeros select no colour buffer to draw or
// read, which is put right first.
void expect_sound_context(GLsizei size, EGLint api_version) {
  if (api_version != 1) {
    const GLenum back = GL_BACK;
    glReadBuffer(back);
    glDrawBuffers(1, &back);
  }
  glDisable(GL_SCISSOR_TEST);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  glClearColor(0, 1, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  uint32_t pixel = 0;
  glReadPixels(size / 2, size / 2, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, &pixel);
  EXPECT_EQ(pixel, kGreen);
  EXPECT_EQ(glGetError(), GLenum{GL_NO_ERROR});
}

class BadArgumentsTest : public testing::TestWithParam<EGLint> {};

TEST_P(BadArgumentsTest, EveryEntryReportsItsWrongArguments) {
  constexpr GLsizei kSize = 8;
  Context context(kSize, kSize, 0, GetParam());
  // Without it a message that an application inserts is dropped before its arguments are looked at.
  glEnable(GL_DEBUG_OUTPUT);
  for (const EntryCall& entry : kEntries) {
    if (runs_in(entry, GetParam())) call_with_each_argument_wrong(entry);
  }
  expect_sound_context(kSize, GetParam());
}

// An entry of the other API is refused before it looks at its arguments.
TEST_P(BadArgumentsTest, EntriesOfTheOtherApiAreInvalidOperations) {
  Context context(8, 8, 0, GetParam());
  for (const EntryCall& entry : kEntries) {
    if (entry.api_class == ApiClass::None || runs_in(entry, GetParam())) continue;
    EXPECT_EQ(error_of(entry, {}), GLenum{GL_INVALID_OPERATION}) << entry.name;
  }
}

// Without a current context every entry does nothing, and records nothing in a context made current later.
TEST_P(BadArgumentsTest, WithoutAContextNothingHappens) {
  Context context(8, 8, 0, GetParam());
  eglMakeCurrent(context.display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
  for (const EntryCall& entry : kEntries) {
    void* function = function_of(entry);
    entry.call(function, {});
    for (size_t index = 0; index < entry.kinds.size(); ++index) {
      Values values = {};
      values[index] = bad_value(entry.kinds[index]);
      entry.call(function, values);
    }
  }
  ASSERT_TRUE(eglMakeCurrent(context.display, context.surface, context.surface, context.context));
  EXPECT_EQ(glGetError(), GLenum{GL_NO_ERROR});
  expect_sound_context(8, GetParam());
}

// Keeps a mapped array buffer and active transform feedback for the next call, which may have ended either.
class BusyState {
 public:
  BusyState() {
    program_ = use_program(
        {{GL_VERTEX_SHADER, "out float value; void main() { value = 1.0; }"}, {GL_FRAGMENT_SHADER, "void main() {}"}},
        {"value"});
    glGenBuffers(1, &captured_);
    glBindBuffer(GL_TRANSFORM_FEEDBACK_BUFFER, captured_);
    glBufferData(GL_TRANSFORM_FEEDBACK_BUFFER, kBytes, nullptr, GL_DYNAMIC_DRAW);
    glGenBuffers(1, &mapped_);
    glBindBuffer(GL_ARRAY_BUFFER, mapped_);
    glBufferData(GL_ARRAY_BUFFER, kBytes, nullptr, GL_DYNAMIC_DRAW);
  }

  void restore() {
    GLint active = 0, mapped = 0;
    glGetIntegerv(GL_TRANSFORM_FEEDBACK_ACTIVE, &active);
    if (!active) {
      glBindTransformFeedback(GL_TRANSFORM_FEEDBACK, 0);
      glUseProgram(program_);
      glBindBufferBase(GL_TRANSFORM_FEEDBACK_BUFFER, 0, captured_);
      glBeginTransformFeedback(GL_POINTS);
    }
    glBindBuffer(GL_ARRAY_BUFFER, mapped_);
    glGetBufferParameteriv(GL_ARRAY_BUFFER, GL_BUFFER_MAPPED, &mapped);
    if (!mapped) glMapBufferRange(GL_ARRAY_BUFFER, 0, kBytes, GL_MAP_WRITE_BIT);
    ASSERT_EQ(glGetError(), GLenum{GL_NO_ERROR});
  }

 private:
  static constexpr GLsizeiptr kBytes = 256;
  GLuint program_ = 0, captured_ = 0, mapped_ = 0;
};

// The same calls while a buffer is mapped and transform feedback runs.
TEST(BadArgumentsInBusyState, EveryEntryReportsItsWrongArguments) {
  constexpr GLsizei kSize = 8;
  Context context(kSize, kSize);
  glEnable(GL_DEBUG_OUTPUT);
  BusyState busy;
  for (const EntryCall& entry : kEntries) {
    if (!runs_in(entry, 3)) continue;
    busy.restore();
    call_with_each_argument_wrong(entry);
  }
  glEndTransformFeedback();
  glGetError();
  expect_sound_context(kSize, 3);
}

INSTANTIATE_TEST_SUITE_P(Apis, BadArgumentsTest, testing::Values(1, 3),
                         [](const auto& info) { return info.param == 1 ? "Gles1" : "Gles3"; });

}  // namespace
}  // namespace quor::test
