// What a context says about itself and its state, and how it reports errors.

#include <dlfcn.h>

#include <cmath>
#include <set>

#include "tests/gl_objects.h"

namespace quor::test {
namespace {

using testing::ElementsAre;
using StateTest = GlTest;

TEST_F(StateTest, ListsItsExtensionsInBothWays) {
  GLint count = 0;
  glGetIntegerv(GL_NUM_EXTENSIONS, &count);
  std::string joined;
  std::set<std::string> distinct;
  for (GLint index = 0; index < count; ++index) {
    const char* name = reinterpret_cast<const char*>(glGetStringi(GL_EXTENSIONS, index));
    joined += std::string(name) + ' ';
    distinct.insert(name);
  }
  EXPECT_EQ(distinct.size(), 96u);
  EXPECT_EQ(reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS)), joined);
  EXPECT_EQ(glGetStringi(GL_EXTENSIONS, count), nullptr);
  EXPECT_EQ(glGetError(), GLenum{GL_INVALID_VALUE});
}

TEST_F(StateTest, EntriesAreExportedAndFoundByName) {
  for (const char* name : {"glActiveTexture", "glTexStorage3DMultisample", "glPrimitiveBoundingBox", "glTexImage3DOES",
                           "glQueryCounterEXT"}) {
    EXPECT_NE(dlsym(RTLD_DEFAULT, name), nullptr) << name;
    EXPECT_NE(eglGetProcAddress(name), nullptr) << name;
  }
  EXPECT_EQ(eglGetProcAddress("glBegin"), nullptr);
}

// The values that a query writes, and nothing when it is refused.
template <typename T>
std::vector<T> ask(void (*get)(GLenum, T*), GLenum pname) {
  constexpr size_t kRoom = 128;
  constexpr T kUntouched = 123;
  std::vector<T> values(kRoom, kUntouched);
  get(pname, values.data());
  std::erase(values, kUntouched);
  EXPECT_EQ(glGetError(), GLenum(values.empty() ? GL_INVALID_ENUM : GL_NO_ERROR)) << std::hex << pname;
  return values;
}

TEST_F(StateTest, EveryQueryAnswersAlikeInEveryType) {
  // Colours and depths are spread over the range of an integer; the clock moves on; the longest wait is unsigned.
  const std::set<GLenum> differing = {GL_DEPTH_RANGE, GL_DEPTH_CLEAR_VALUE, GL_TIMESTAMP_EXT,
                                      GL_MAX_SERVER_WAIT_TIMEOUT};
  int answered = 0;
  for (GLenum pname = 0; pname <= UINT16_MAX; ++pname) {
    const std::vector<GLint64> wide = ask(glGetInteger64v, pname);
    const std::vector<GLint> integers = ask(glGetIntegerv, pname);
    const std::vector<GLfloat> floats = ask(glGetFloatv, pname);
    const std::vector<GLboolean> booleans = ask(glGetBooleanv, pname);
    ASSERT_TRUE(integers.size() == wide.size() && floats.size() == wide.size() && booleans.size() == wide.size())
        << std::hex << pname;
    answered += !wide.empty();
    for (size_t i = 0; i < wide.size() && !differing.contains(pname); ++i) {
      EXPECT_TRUE(integers[i] == std::min<GLint64>(wide[i], INT32_MAX) || integers[i] == GLint(wide[i]))
          << std::hex << pname;
      EXPECT_NEAR(floats[i], wide[i], 0.5 + std::abs(wide[i]) * 1e-7) << std::hex << pname;
      EXPECT_EQ(booleans[i], floats[i] != 0) << std::hex << pname;
    }
  }
  EXPECT_EQ(answered, 277);
}

TEST_F(StateTest, ANewContextHasTheDefaultVertexInputs) {
  std::array<GLfloat, 4> current{};
  glGetVertexAttribfv(5, GL_CURRENT_VERTEX_ATTRIB, current.data());
  EXPECT_THAT(current, ElementsAre(0, 0, 0, 1));
  GLint patch_vertices = 0;
  glGetIntegerv(GL_PATCH_VERTICES, &patch_vertices);
  EXPECT_EQ(patch_vertices, 3);
  std::array<GLfloat, 8> bounding_box{};
  glGetFloatv(GL_PRIMITIVE_BOUNDING_BOX, bounding_box.data());
  EXPECT_THAT(bounding_box, ElementsAre(-1, -1, -1, 1, 1, 1, 1, 1));
}

TEST_F(StateTest, ReportsWhatWasSetAndConvertsIt) {
  glClearColor(1, 0.5f, 0, 1);
  EXPECT_THAT(ask(glGetIntegerv, GL_COLOR_CLEAR_VALUE),
              ElementsAre(INT32_MAX, testing::AnyOf(INT32_MAX / 2, INT32_MAX / 2 + 1), 0, INT32_MAX));
  glLineWidth(2.6f);
  EXPECT_THAT(ask(glGetIntegerv, GL_LINE_WIDTH), ElementsAre(3));
  glViewport(-5, 6, INT32_MAX, 7);
  EXPECT_THAT(ask(glGetFloatv, GL_VIEWPORT), ElementsAre(-5, 6, 8192, 7));

  glBlendFuncSeparatei(2, GL_SRC_ALPHA, GL_DST_COLOR, GL_ZERO, GL_CONSTANT_ALPHA);
  GLint factor = 0;
  glGetIntegeri_v(GL_BLEND_DST_ALPHA, 2, &factor);
  EXPECT_EQ(factor, GL_CONSTANT_ALPHA);
  EXPECT_THAT(ask(glGetIntegerv, GL_BLEND_DST_ALPHA), ElementsAre(GL_ZERO));
}

TEST_F(StateTest, KeepsOnlyTheFirstError) {
  glEnable(GL_TEXTURE_2D);
  glLineWidth(0);
  EXPECT_EQ(glGetError(), GLenum{GL_INVALID_ENUM});
}

TEST_F(StateTest, ErrorsReachTheLogAndTheCallbackWithTheirTexts) {
  glEnable(GL_DEBUG_OUTPUT);
  glEnable(GL_DEBUG_OUTPUT_SYNCHRONOUS);
  glGenTextures(-1, nullptr);
  char text[1024] = {};
  GLenum type = GL_NONE;
  EXPECT_EQ(glGetDebugMessageLog(2, sizeof text, nullptr, &type, nullptr, nullptr, nullptr, text), 1u);
  EXPECT_EQ(type, GLenum{GL_DEBUG_TYPE_ERROR});
  EXPECT_THAT(text, testing::AllOf(testing::HasSubstr("glGenTextures"), testing::HasSubstr("<n> is negative")));

  std::vector<std::string> heard;
  glDebugMessageCallback(
      [](GLenum, GLenum, GLuint, GLenum, GLsizei length, const GLchar* message, const void* list) {
        static_cast<std::vector<std::string>*>(const_cast<void*>(list))->emplace_back(message, length);
      },
      &heard);
  glPushDebugGroup(GL_DEBUG_SOURCE_APPLICATION, 1, -1, "quiet");
  glDebugMessageControl(GL_DONT_CARE, GL_DONT_CARE, GL_DONT_CARE, 0, nullptr, GL_FALSE);
  glBindTexture(GL_RED, 0);
  glPopDebugGroup();
  glActiveTexture(GL_RED);
  EXPECT_THAT(heard, ElementsAre("quiet", testing::HasSubstr("<texture> is not an accepted value")));
  EXPECT_EQ(glGetError(), GLenum{GL_INVALID_VALUE});
}

// An id enabled by name passes while its class is off, until that class is switched off once more.
TEST_F(StateTest, ApplicationIdsFollowLaterClassControls) {
  glEnable(GL_DEBUG_OUTPUT);
  std::vector<std::string> heard;
  glDebugMessageCallback(
      [](GLenum, GLenum, GLuint, GLenum, GLsizei length, const GLchar* message, const void* list) {
        static_cast<std::vector<std::string>*>(const_cast<void*>(list))->emplace_back(message, length);
      },
      &heard);
  const GLuint kNamed = 7;
  glDebugMessageControl(GL_DEBUG_SOURCE_APPLICATION, GL_DONT_CARE, GL_DONT_CARE, 0, nullptr, GL_FALSE);
  glDebugMessageControl(GL_DEBUG_SOURCE_APPLICATION, GL_DEBUG_TYPE_MARKER, GL_DONT_CARE, 1, &kNamed, GL_TRUE);
  auto insert = [](GLenum source, GLuint id, GLenum severity, const char* text) {
    glDebugMessageInsert(source, GL_DEBUG_TYPE_MARKER, id, severity, -1, text);
  };
  insert(GL_DEBUG_SOURCE_APPLICATION, kNamed, GL_DEBUG_SEVERITY_NOTIFICATION, "named");
  insert(GL_DEBUG_SOURCE_APPLICATION, kNamed + 1, GL_DEBUG_SEVERITY_NOTIFICATION, "unnamed");
  glDebugMessageControl(GL_DEBUG_SOURCE_APPLICATION, GL_DONT_CARE, GL_DEBUG_SEVERITY_NOTIFICATION, 0, nullptr,
                        GL_FALSE);
  insert(GL_DEBUG_SOURCE_APPLICATION, kNamed, GL_DEBUG_SEVERITY_NOTIFICATION, "named, class off again");
  insert(GL_DEBUG_SOURCE_APPLICATION, kNamed, GL_DEBUG_SEVERITY_HIGH, "named, high");
  insert(GL_DEBUG_SOURCE_THIRD_PARTY, kNamed, GL_DEBUG_SEVERITY_NOTIFICATION, "third party");
  EXPECT_THAT(heard, ElementsAre("named", "named, high", "third party"));
  EXPECT_EQ(glGetError(), GLenum{GL_NO_ERROR});
}

TEST_F(StateTest, LabelsBelongToTheirObjects) {
  const GLuint texture = bind_new_texture(GL_TEXTURE_2D);
  glObjectLabel(GL_TEXTURE, texture, -1, "brickwork");
  char label[6];
  GLsizei length = 0;
  glGetObjectLabel(GL_TEXTURE, texture, sizeof label, &length, label);
  EXPECT_STREQ(label, "brick");
  EXPECT_EQ(length, 5);
  glObjectLabel(GL_BUFFER, texture, -1, "none");
  EXPECT_EQ(glGetError(), GLenum{GL_INVALID_VALUE});
}

}  // namespace
}  // namespace quor::test
