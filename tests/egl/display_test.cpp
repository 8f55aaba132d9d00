/*
 * Drives the EGL entry points the way an application would and checks results, error codes and
 * what GL then reads back. Most tests share the display that the fixture holds in `display_`, and
 * build their surfaces and contexts on it with the fixture's helpers. Two kinds of check
 * alternate: tables of requests with the error that each must give, and sequences in which the
 * order of calls is the point, such as destroying an object while it is current. The selection of
 * configs is checked against a second implementation of the rules, written out in the test. The
 * last test needs no display and counts pixel format words.
 */
#include <chrono>
#include <functional>
#include <sstream>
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
  // Holds the count of the latest look, which is returned even when patience runs out, so that the
  // caller's comparison prints the number that was really there. A count below `expected` ends the
  // waiting too, and it is then the caller's check for equality that fails.
  size_t threads = 0;
  comes_true_within(kPatience, [&] {
    threads = entries_of("/proc/self/task");
    return threads <= expected;
  });
  return threads;
}

// A native display other than the default one is refused without an error being raised, as EGL
// defines for eglGetDisplay. Without a display only the extension string may be asked for; the
// vendor needs one.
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
  // The name without a suffix belongs to EGL 1.5, and this display reports 1.4, so only the KHR
  // name is found.
  EXPECT_FALSE(eglGetProcAddress("eglCreateImage"));
}

// The entry points and client extensions go with the last thread's state, and come back with the next one.
TEST_F(DisplayTest, EntryPointsComeBackAfterEveryThreadHasLeft) {
  std::thread([] {
    EXPECT_TRUE(eglGetProcAddress("eglCreateSyncKHR"));
    EXPECT_TRUE(eglReleaseThread());
  }).join();
  // The helper thread has been joined by now, so this gives up the state of the last thread that
  // used EGL. The lookup that follows has to build the table of entry points again.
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
  // The copy is what makes a change visible. Comparing `kept` with this string compares the
  // characters, while comparing a new query with `kept` compares two pointers, so the test asks
  // both that the text is unchanged and that the same storage is handed out again.
  const std::string text = kept;
  EXPECT_TRUE(eglReleaseThread());
  EXPECT_EQ(kept, text);
  EXPECT_EQ(eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS), kept);
  // A new life of the display must not move the client string either, since it belongs to no
  // display.
  EXPECT_TRUE(eglTerminate(display_));
  EXPECT_TRUE(eglInitialize(display_, nullptr, nullptr));
  EXPECT_EQ(eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS), kept);
  EXPECT_EQ(kept, text);
  EXPECT_TRUE(eglGetProcAddress("eglCreateImageKHR"));
}

// The numbers stand for no object, and reading memory at such low addresses would normally crash
// the test. Each call therefore has to look the handle up among those it gave out, and answer with
// the error for the kind of object that it expected.
TEST_F(DisplayTest, HandlesThatAreNotItsOwnAreNeverFollowed) {
  EGLint value;
  for (uintptr_t number : {0x10, 0x1234}) {
    void* wrong = reinterpret_cast<void*>(number);
    EXPECT_EGL_ERROR(eglInitialize(wrong, nullptr, nullptr), EGL_BAD_DISPLAY);
    EXPECT_EGL_ERROR(eglGetConfigAttrib(display_, wrong, EGL_RED_SIZE, &value), EGL_BAD_CONFIG);
    EXPECT_EGL_ERROR(eglQuerySurface(display_, wrong, EGL_WIDTH, &value), EGL_BAD_SURFACE);
    // The context is a good one, so the surface is the only thing left to complain about.
    EXPECT_EGL_ERROR(eglMakeCurrent(display_, wrong, wrong, new_context()), EGL_BAD_SURFACE);
    EXPECT_EGL_ERROR(eglSwapBuffers(display_, wrong), EGL_BAD_SURFACE);
    EXPECT_EGL_ERROR(eglDestroyContext(display_, wrong), EGL_BAD_CONTEXT);
    // Here the bad handle is the context to share with, which gives the same error as a bad
    // context to destroy.
    EXPECT_EGL_ERROR(new_context(wrong), EGL_BAD_CONTEXT);
    EXPECT_EGL_ERROR(eglDestroyImageKHR(display_, wrong), EGL_BAD_PARAMETER);
    EXPECT_EGL_ERROR(eglClientWaitSyncKHR(display_, wrong, 0, 0), EGL_BAD_PARAMETER);
    EXPECT_EGL_ERROR(eglCreatePbufferFromClientBuffer(display_, 0, wrong, config(1), nullptr), EGL_BAD_PARAMETER);
  }
}

TEST_F(DisplayTest, ConfigsAreMatchedAndSorted) {
  // Gives the ids in the order in which they were chosen. `count` starts at zero, so a refused
  // request gives an empty list, and the 32 places are more than the 25 configs that there are.
  auto choose = [&](List wanted) {
    EGLConfig configs[32];
    EGLint count = 0;
    eglChooseConfig(display_, wanted, configs, std::size(configs), &count);
    std::vector<EGLint> ids;
    for (EGLint i = 0; i < count; ++i) ids.push_back(config_value(configs[i], EGL_CONFIG_ID));
    return ids;
  };
  // An empty request still carries the defaults, among them a window surface, which leaves six
  // configs. Asking for pbuffers instead leaves 24.
  EXPECT_THAT(choose({}), ElementsAre(1, 2, 3, 4, 17, 20));
  EXPECT_THAT(choose({EGL_SURFACE_TYPE, EGL_PBUFFER_BIT}), testing::SizeIs(24));
  // Red is the only colour size that is asked for above zero, so it alone counts in the sort by
  // colour depth. Ties go on to the total size and the later keys, which is why the ids do not
  // rise.
  EXPECT_THAT(choose({EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RED_SIZE, 8, EGL_STENCIL_SIZE, 1}),
              ElementsAre(25, 10, 12, 19, 22, 3, 4, 17, 20));
  // A request for an id ignores all its other attributes. The same EGL_LEVEL of EGL_DONT_CARE is
  // an error in the list below, where no id is given.
  EXPECT_THAT(choose({EGL_CONFIG_ID, 5, EGL_LEVEL, EGL_DONT_CARE}), ElementsAre(5));
  // One case for each way to be wrong: an attribute that may not be EGL_DONT_CARE, a value that is
  // no boolean, and an attribute that belongs to surfaces and not to configs.
  for (List wrong : {List{EGL_LEVEL, EGL_DONT_CARE}, List{EGL_BIND_TO_TEXTURE_RGB, 2}, List{EGL_WIDTH, 1}}) {
    choose(wrong);
    EXPECT_EQ(eglGetError(), EGL_BAD_ATTRIBUTE);
  }
}

// The selection and order of eglChooseConfig, worked out again from what eglGetConfigAttrib reports.
TEST_F(DisplayTest, ChosenConfigsFollowTheSelectionAndSortRules) {
  // How an offered value meets the wanted one: it is no smaller, it is equal, or it has every
  // wanted bit.
  enum class Rule { AtLeast, Exact, Mask };
  // For each attribute that takes part in the selection, the value that holds when a request
  // leaves it out, and its rule. An attribute without a row here has no influence on what the test
  // expects.
  constexpr std::tuple<EGLint, EGLint, Rule> kDefaults[] = {
      {EGL_BUFFER_SIZE, 0, Rule::AtLeast},
      {EGL_RED_SIZE, 0, Rule::AtLeast},
      {EGL_GREEN_SIZE, 0, Rule::AtLeast},
      {EGL_BLUE_SIZE, 0, Rule::AtLeast},
      {EGL_LUMINANCE_SIZE, 0, Rule::AtLeast},
      {EGL_ALPHA_SIZE, 0, Rule::AtLeast},
      {EGL_ALPHA_MASK_SIZE, 0, Rule::AtLeast},
      {EGL_BIND_TO_TEXTURE_RGB, EGL_DONT_CARE, Rule::Exact},
      {EGL_BIND_TO_TEXTURE_RGBA, EGL_DONT_CARE, Rule::Exact},
      {EGL_COLOR_BUFFER_TYPE, EGL_RGB_BUFFER, Rule::Exact},
      {EGL_CONFIG_CAVEAT, EGL_DONT_CARE, Rule::Exact},
      {EGL_CONFORMANT, 0, Rule::Mask},
      {EGL_DEPTH_SIZE, 0, Rule::AtLeast},
      {EGL_LEVEL, 0, Rule::Exact},
      {EGL_MAX_SWAP_INTERVAL, EGL_DONT_CARE, Rule::Exact},
      {EGL_MIN_SWAP_INTERVAL, EGL_DONT_CARE, Rule::Exact},
      {EGL_NATIVE_RENDERABLE, EGL_DONT_CARE, Rule::Exact},
      {EGL_NATIVE_VISUAL_TYPE, EGL_DONT_CARE, Rule::Exact},
      {EGL_RENDERABLE_TYPE, EGL_OPENGL_ES_BIT, Rule::Mask},
      {EGL_SAMPLE_BUFFERS, 0, Rule::AtLeast},
      {EGL_SAMPLES, 0, Rule::AtLeast},
      {EGL_STENCIL_SIZE, 0, Rule::AtLeast},
      {EGL_SURFACE_TYPE, EGL_WINDOW_BIT, Rule::Mask},
      {EGL_TRANSPARENT_TYPE, EGL_NONE, Rule::Exact},
      {EGL_COLOR_COMPONENT_TYPE_EXT, EGL_COLOR_COMPONENT_TYPE_FIXED_EXT, Rule::Exact},
  };
  // The first call asks only for the number, which then sizes the array for the second. `total` is
  // also the room given to each eglChooseConfig below, so no result can be cut short.
  EGLint total = 0;
  eglGetConfigs(display_, nullptr, 0, &total);
  std::vector<EGLConfig> all(total);
  eglGetConfigs(display_, all.data(), total, &total);

  // Works out the answer for one request in two steps: keep the configs that fit every rule, then
  // sort them by a key.
  auto expected = [&](const List& request) {
    auto wanted = [&](EGLint name, EGLint fallback) {
      // Attributes come as name and value, so the search goes in steps of two and needs a whole
      // pair. Writing the bound as `i + 1 < size` also keeps an empty request from wrapping below
      // zero.
      for (size_t i = 0; i + 1 < request.size(); i += 2) {
        if (request[i] == name) return request[i + 1];
      }
      return fallback;
    };
    std::vector<EGLConfig> kept;
    for (EGLConfig candidate : all) {
      bool fits = true;
      for (auto [name, fallback, rule] : kDefaults) {
        EGLint value = wanted(name, fallback), offered = config_value(candidate, name);
        // This has to come before the rules. EGL_DONT_CARE is -1, which as an exact value would
        // match nothing sensible and as a mask would ask for every bit.
        if (value == EGL_DONT_CARE) continue;
        // For a mask, all wanted bits must be there. A request for pbuffer and window surfaces
        // wants 1 | 4 = 5; a config that offers only pbuffers gives 5 & 1 = 1, which is not 5, and
        // is left out.
        fits &= rule == Rule::AtLeast ? offered >= value
                : rule == Rule::Exact ? offered == value
                                      : (offered & value) == value;
      }
      if (fits) kept.push_back(candidate);
    }
    // A colour size takes part in the sort only when the request names it with something other
    // than 0 or EGL_DONT_CARE. With red 8 and alpha 1 requested, a config with four channels of 8
    // bits counts 8 + 8 = 16, not 32.
    auto counted = [&](EGLConfig candidate, EGLint name) {
      return is_one_of(wanted(name, 0), 0, EGL_DONT_CARE) ? 0 : config_value(candidate, name);
    };
    // Vectors compare element by element, so the first difference decides and smaller comes first.
    // The order of the elements is the order of EGL's sort rules, and moving one changes the
    // expected result.
    auto key = [&](EGLConfig candidate) {
      // The position in this array is the rank of the caveat, so a config without one comes first.
      constexpr EGLint kCaveatOrder[] = {EGL_NONE, EGL_SLOW_CONFIG, EGL_NON_CONFORMANT_CONFIG};
      EGLint colors = counted(candidate, EGL_RED_SIZE) + counted(candidate, EGL_GREEN_SIZE) +
                      counted(candidate, EGL_BLUE_SIZE) + counted(candidate, EGL_ALPHA_SIZE);
      // The colour count is negated because more requested bits come first: 8 bits of red give -8,
      // which sorts before -5. When no colour is requested the count is 0 for all, and the smaller
      // buffer wins instead, 16 bits before 32. The two comparisons give 0 for the preferred kind
      // and 1 for the other.
      return std::vector<EGLint>{
          EGLint(std::ranges::find(kCaveatOrder, config_value(candidate, EGL_CONFIG_CAVEAT)) - kCaveatOrder),
          config_value(candidate, EGL_COLOR_COMPONENT_TYPE_EXT) != EGL_COLOR_COMPONENT_TYPE_FIXED_EXT,
          config_value(candidate, EGL_COLOR_BUFFER_TYPE) != EGL_RGB_BUFFER,
          -colors,
          config_value(candidate, EGL_BUFFER_SIZE),
          config_value(candidate, EGL_SAMPLE_BUFFERS),
          config_value(candidate, EGL_SAMPLES),
          config_value(candidate, EGL_DEPTH_SIZE),
          config_value(candidate, EGL_STENCIL_SIZE),
          config_value(candidate, EGL_ALPHA_MASK_SIZE),
          config_value(candidate, EGL_CONFIG_ID)};
    };
    // The sort need not be stable, because the key ends in the config's id, which no two configs
    // share.
    std::ranges::sort(kept, {}, key);
    return kept;
  };
  // Together these reach all three rules, EGL_DONT_CARE in place of a default, and requested as
  // well as unrequested colours in the sort. The last one names a pbuffer width and a visual id,
  // which EGL accepts in a request but does not use for the selection; the expectation ignores
  // them because they have no row in the table.
  const List requests[] = {
      {},
      {EGL_RED_SIZE, 1},
      {EGL_RED_SIZE, 8, EGL_ALPHA_SIZE, 1, EGL_SURFACE_TYPE, EGL_PBUFFER_BIT},
      {EGL_RED_SIZE, EGL_DONT_CARE, EGL_DEPTH_SIZE, 1},
      {EGL_SAMPLE_BUFFERS, 1, EGL_SAMPLES, 4},
      {EGL_BUFFER_SIZE, 16, EGL_SURFACE_TYPE, EGL_DONT_CARE},
      {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_COLOR_COMPONENT_TYPE_EXT, EGL_COLOR_COMPONENT_TYPE_FLOAT_EXT},
      {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_COLOR_COMPONENT_TYPE_EXT, EGL_DONT_CARE},
      {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_BIND_TO_TEXTURE_RGBA, EGL_TRUE},
      {EGL_RENDERABLE_TYPE, EGL_OPENGL_ES3_BIT_KHR, EGL_CONFORMANT, EGL_OPENGL_ES2_BIT, EGL_GREEN_SIZE, 6},
      {EGL_STENCIL_SIZE, 8, EGL_BLUE_SIZE, 5, EGL_CONFIG_CAVEAT, EGL_NONE},
      {EGL_ALPHA_MASK_SIZE, 1, EGL_SURFACE_TYPE, EGL_PBUFFER_BIT | EGL_WINDOW_BIT},
      {EGL_MAX_PBUFFER_WIDTH, 1, EGL_NATIVE_VISUAL_ID, 5, EGL_DEPTH_SIZE, EGL_DONT_CARE},
  };
  for (const List& request : requests) {
    SCOPED_TRACE(testing::PrintToString(std::vector<EGLint>(request)));
    std::vector<EGLConfig> chosen(total);
    EGLint count = 0;
    ASSERT_TRUE(eglChooseConfig(display_, request, chosen.data(), total, &count));
    chosen.resize(count);
    // Compares the handles in sequence, so a wrong order fails just as a wrong selection does.
    EXPECT_EQ(chosen, expected(request));
  }
  // From here on each config is checked against itself, whatever was requested.
  for (EGLConfig each : all) {
    SCOPED_TRACE(config_value(each, EGL_CONFIG_ID));
    // A config has to report a definite value for each attribute; -1 is EGL_DONT_CARE, which has a
    // meaning only in a request.
    for (auto [name, fallback, rule] : kDefaults) EXPECT_NE(config_value(each, name), -1) << std::hex << name;
    // Samples and sample buffers are both zero or both not.
    EXPECT_EQ(config_value(each, EGL_SAMPLE_BUFFERS) != 0, config_value(each, EGL_SAMPLES) != 0);
    EXPECT_EQ(config_value(each, EGL_BUFFER_SIZE),
              config_value(each, EGL_RED_SIZE) + config_value(each, EGL_GREEN_SIZE) +
                  config_value(each, EGL_BLUE_SIZE) + config_value(each, EGL_ALPHA_SIZE));
    EXPECT_LE(config_value(each, EGL_MIN_SWAP_INTERVAL), config_value(each, EGL_MAX_SWAP_INTERVAL));
    // No API may be listed as conformant that the config cannot render with.
    EXPECT_EQ(config_value(each, EGL_CONFORMANT) & ~config_value(each, EGL_RENDERABLE_TYPE), 0);
    // Only pbuffers can be bound to a texture, so a config that offers the binding must offer
    // pbuffers.
    if (config_value(each, EGL_BIND_TO_TEXTURE_RGB) || config_value(each, EGL_BIND_TO_TEXTURE_RGBA)) {
      EXPECT_TRUE(config_value(each, EGL_SURFACE_TYPE) & EGL_PBUFFER_BIT);
    }
    for (EGLint name : {EGL_MAX_PBUFFER_WIDTH, EGL_MAX_PBUFFER_HEIGHT, EGL_MAX_PBUFFER_PIXELS, EGL_NATIVE_VISUAL_ID}) {
      EXPECT_GE(config_value(each, name), 0) << std::hex << name;
    }
  }
}

TEST_F(DisplayTest, EveryConfigClearsAndReadsBack) {
  // The ids run from 1 to 25 without a gap, matching the count in ConfigListsCountWithoutAnArray.
  // A new config makes both numbers change.
  for (EGLint id = 1; id <= 25; ++id) {
    SCOPED_TRACE(id);
    use(new_pbuffer(id));
    glClearColor(1, 0.5f, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    // A floating point target stores 1, 0.5 and 0 exactly, so it is read as floats and compared
    // without a tolerance. The byte checks further down are for the fixed point configs.
    if (config_value(config(id), EGL_COLOR_COMPONENT_TYPE_EXT) == EGL_COLOR_COMPONENT_TYPE_FLOAT_EXT) {
      float color[4];
      glReadPixels(19, 17, 1, 1, GL_RGBA, GL_FLOAT, color);
      EXPECT_THAT(color, ElementsAre(1, 0.5f, 0, 1));
      continue;
    }
    uint32_t color = pixel(19, 17);
    // The mask takes out green, the second byte. Red must be full and blue empty at any channel
    // size, and alpha reads as full even where the config stores none.
    EXPECT_EQ(color & 0xFFFF00FF, kRed);
    EGLint green_size = config_value(config(id), EGL_GREEN_SIZE);
    // Half of full green is 127.5, which 8 bits store as 128, so nothing may differ there. Fewer
    // bits round more coarsely, and the tolerance grows with the step: 6 bits allow 1 + (255 >> 6)
    // = 4, and 5 bits allow 1 + 7 = 8. With 10 bits the shift gives 0 and a difference of 1
    // remains allowed.
    EXPECT_NEAR(color >> 8 & 0xFF, 128, green_size == 8 ? 0 : 1 + (255 >> green_size));
    EXPECT_EQ(glGetError(), GLenum{GL_NO_ERROR});
  }
}

TEST_F(DisplayTest, ContextAttributesAreChecked) {
  // OpenGL ES has no 3.3 and no 2.1, so these versions match nothing. The row for version 1 is a
  // good request by itself and fails only because of the context that it would share with, which
  // is of a later version.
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

// The version, flags and reset behaviour that a context is asked for are what GL reports.
TEST_F(DisplayTest, ContextsAreWhatTheirAttributesAskFor) {
  // Rows that expect an error leave the other fields at zero, as they are not looked at. The flag
  // shifted by 3 is 1 << 3 = 8, above the three bits that the KHR extension defines, and stands
  // for an unknown flag.
  const struct {
    List attributes;
    EGLint error;
    EGLint version;
    GLint flags;
    GLint reset_strategy;
  } cases[] = {
      {{EGL_CONTEXT_MAJOR_VERSION_KHR, 3, EGL_CONTEXT_MINOR_VERSION_KHR, 3}, EGL_BAD_MATCH},
      {{EGL_CONTEXT_MAJOR_VERSION_KHR, 1, EGL_CONTEXT_MINOR_VERSION_KHR, 2}, EGL_BAD_MATCH},
      {{EGL_CONTEXT_MAJOR_VERSION_KHR, 4}, EGL_BAD_MATCH},
      {{EGL_CONTEXT_MAJOR_VERSION_KHR, 0}, EGL_BAD_MATCH},
      {{EGL_CONTEXT_MAJOR_VERSION_KHR, 3, EGL_CONTEXT_FLAGS_KHR, EGL_CONTEXT_OPENGL_FORWARD_COMPATIBLE_BIT_KHR},
       EGL_BAD_ATTRIBUTE},
      {{EGL_CONTEXT_MAJOR_VERSION_KHR, 3, EGL_CONTEXT_FLAGS_KHR, EGL_CONTEXT_OPENGL_DEBUG_BIT_KHR << 3},
       EGL_BAD_ATTRIBUTE},
      {{EGL_CONTEXT_MAJOR_VERSION_KHR, 3, EGL_CONTEXT_OPENGL_RESET_NOTIFICATION_STRATEGY_EXT, EGL_NONE},
       EGL_BAD_ATTRIBUTE},
      {{EGL_CONTEXT_MAJOR_VERSION_KHR, 3, EGL_CONTEXT_MINOR_VERSION_KHR, 0},
       EGL_SUCCESS,
       3,
       0,
       GL_NO_RESET_NOTIFICATION},
      {{EGL_CONTEXT_MAJOR_VERSION_KHR, 2}, EGL_SUCCESS, 2, 0, GL_NO_RESET_NOTIFICATION},
      {{EGL_CONTEXT_MAJOR_VERSION_KHR, 3, EGL_CONTEXT_FLAGS_KHR, EGL_CONTEXT_OPENGL_DEBUG_BIT_KHR},
       EGL_SUCCESS,
       3,
       GL_CONTEXT_FLAG_DEBUG_BIT,
       GL_NO_RESET_NOTIFICATION},
      {{EGL_CONTEXT_MAJOR_VERSION_KHR, 3, EGL_CONTEXT_OPENGL_ROBUST_ACCESS_EXT, EGL_TRUE},
       EGL_SUCCESS,
       3,
       GL_CONTEXT_FLAG_ROBUST_ACCESS_BIT,
       GL_NO_RESET_NOTIFICATION},
      {{EGL_CONTEXT_MAJOR_VERSION_KHR, 3, EGL_CONTEXT_OPENGL_RESET_NOTIFICATION_STRATEGY_EXT,
        EGL_LOSE_CONTEXT_ON_RESET_EXT},
       EGL_SUCCESS,
       3,
       0,
       GL_LOSE_CONTEXT_ON_RESET},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(testing::PrintToString(std::vector<EGLint>(row.attributes)));
    EGLContext context = eglCreateContext(display_, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, row.attributes);
    // Reads the error before any other EGL call can replace it, and for the good rows too, so a
    // context that unexpectedly fails is reported here before the loop passes on.
    EXPECT_EQ(eglGetError(), row.error);
    if (!context) continue;
    ASSERT_TRUE(eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, context));
    EGLint version = 0;
    EXPECT_TRUE(eglQueryContext(display_, context, EGL_CONTEXT_CLIENT_VERSION, &version));
    EXPECT_EQ(version, row.version);
    // Neither -1 is an expected answer, so a query that writes nothing shows up as a difference.
    GLint flags = -1, reset_strategy = -1;
    glGetIntegerv(GL_CONTEXT_FLAGS, &flags);
    glGetIntegerv(GL_RESET_NOTIFICATION_STRATEGY, &reset_strategy);
    EXPECT_EQ(flags, row.flags);
    EXPECT_EQ(reset_strategy, row.reset_strategy);
    // Without a surface there is no default framebuffer.
    EXPECT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), GLenum{GL_FRAMEBUFFER_UNDEFINED});
    // Drawing to an undefined framebuffer has to raise a GL error and leave the context usable.
    glClear(GL_COLOR_BUFFER_BIT);
    EXPECT_EQ(glGetError(), GLenum{GL_INVALID_FRAMEBUFFER_OPERATION});
    // A current context would only be marked for destruction. Unbinding it first lets it go at
    // once, before the next row makes its own.
    EXPECT_TRUE(eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT));
    EXPECT_TRUE(eglDestroyContext(display_, context));
  }
}

TEST_F(DisplayTest, PbuffersReportTheSizeThatWasAskedForOrFits) {
  // Reads the size back from the surface, since with EGL_LARGEST_PBUFFER it may be smaller than
  // the request.
  auto size_of = [&](List attributes) {
    EGLSurface surface = eglCreatePbufferSurface(display_, config(kPlainConfig), attributes);
    return std::pair(query(surface, EGL_WIDTH), query(surface, EGL_HEIGHT));
  };
  // Each `add` below extends this same list, so the last case still carries the size and
  // EGL_LARGEST_PBUFFER from the ones before.
  List large{EGL_WIDTH, 10000, EGL_HEIGHT, 100};
  EXPECT_EQ(size_of({}), std::pair(0, 0));
  EXPECT_EGL_ERROR(eglCreatePbufferSurface(display_, config(kPlainConfig), large), EGL_BAD_ATTRIBUTE);
  // Without a texture each side is limited by itself: 10000 becomes 8192 and the height stays 100.
  EXPECT_EQ(size_of(large.add(EGL_LARGEST_PBUFFER, EGL_TRUE)), std::pair(8192, 100));
  // A pbuffer for a texture keeps its proportions when it shrinks, so the height follows the
  // width: 100 * 8192 / 10000 = 81.92, rounded down to 81.
  EXPECT_EQ(size_of(large.add(EGL_TEXTURE_FORMAT, EGL_TEXTURE_RGBA).add(EGL_TEXTURE_TARGET, EGL_TEXTURE_2D)),
            std::pair(8192, 81));
}

TEST_F(DisplayTest, CurrentObjectsOutliveTheirDestructionAndTheDisplay) {
  EGLSurface surface = use(new_pbuffer());
  EGLContext context = eglGetCurrentContext();
  // A context can be current on one thread only, so the other thread is refused while this one
  // holds it.
  std::thread([&] { EXPECT_EGL_ERROR(eglMakeCurrent(display_, surface, surface, context), EGL_BAD_ACCESS); }).join();
  // Destroying takes the handle away at once, as the second call shows, but the objects stay for
  // the thread that has them current. The clear and the read after eglTerminate prove that they
  // still work.
  EXPECT_TRUE(eglDestroyContext(display_, context));
  EXPECT_EGL_ERROR(eglDestroyContext(display_, context), EGL_BAD_CONTEXT);
  EXPECT_TRUE(eglTerminate(display_));
  EXPECT_EGL_ERROR(eglQueryString(display_, EGL_VENDOR), EGL_NOT_INITIALIZED);
  clear(kGreen);
  EXPECT_EQ(pixel(0, 0), kGreen);
  EXPECT_FALSE(eglp_has_display_terminated(display_));
  // Releasing the binding is allowed on the terminated display, and it is what lets the
  // termination finish: the query says false before it and true after it.
  EXPECT_TRUE(eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT));
  EXPECT_TRUE(eglp_has_display_terminated(display_));
}

// Initialising again while the terminated display is still in use keeps the old objects out of the new life.
TEST_F(DisplayTest, AReinitialisedDisplayForgetsTheTerminatedObjects) {
  // One context is current when the display ends and the other is not. Their handles must both be
  // unknown to the new life, although the current one goes on drawing to its old surface.
  EGLSurface surface = use(new_pbuffer());
  EGLContext context = eglGetCurrentContext();
  EGLContext other = new_context();
  EXPECT_TRUE(eglTerminate(display_));
  EXPECT_TRUE(eglInitialize(display_, nullptr, nullptr));
  EGLint value;
  EXPECT_EGL_ERROR(eglQueryContext(display_, context, EGL_CONFIG_ID, &value), EGL_BAD_CONTEXT);
  EXPECT_EGL_ERROR(eglQueryContext(display_, other, EGL_CONFIG_ID, &value), EGL_BAD_CONTEXT);
  EXPECT_EGL_ERROR(eglQuerySurface(display_, surface, EGL_WIDTH, &value), EGL_BAD_SURFACE);
  clear(kGreen);
  EXPECT_EQ(pixel(0, 0), kGreen);
  EXPECT_EQ(eglGetCurrentContext(), context);
  // Moves the thread from the old binding to a surface of the new life, which has to work without
  // a release in between.
  use(new_pbuffer());
  clear(kRed);
  EXPECT_EQ(pixel(0, 0), kRed);
}

TEST_F(DisplayTest, ManyLifetimesOnFourThreadsLeaveNothingBehind) {
  // One whole life of the driver: a fresh start, then four threads that each draw to a surface of
  // their own. The vector of jthreads joins them when it goes out of scope, so none is running
  // when the lambda returns.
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
  // A first life runs before anything is counted, so that what the process sets up once and then
  // keeps is part of the baseline and is not mistaken for a leak.
  live_once();
  stop();
  size_t descriptors = entries_of("/proc/self/fd"), threads = entries_of("/proc/self/task");
  // 200 lives of four threads each make even one descriptor or thread lost per life stand out
  // clearly.
  for (int i = 0; i < 200; ++i) live_once();
  stop();
  EXPECT_EQ(entries_of("/proc/self/fd"), descriptors);
  EXPECT_EQ(threads_after_reaping(threads), threads);
  // The limit is 256 MiB. Over 200 lives it would be passed by a loss of about 1.3 MiB in each.
  EXPECT_LT(control::statistics().committed_bytes, 256u << 20);
}

TEST_F(DisplayTest, ConfigListsCountWithoutAnArray) {
  EGLint all = 0, chosen = 0, value;
  EXPECT_TRUE(eglGetConfigs(display_, nullptr, 0, &all));
  EXPECT_EQ(all, 25);
  EGLConfig first[2] = {};
  EXPECT_TRUE(eglGetConfigs(display_, first, 2, &chosen));
  // With room for two, the count is what was written and not the 25 that exist.
  EXPECT_EQ(chosen, 2);
  // A null list means the defaults, so the six are those that ConfigsAreMatchedAndSorted names for
  // an empty request.
  EXPECT_TRUE(eglChooseConfig(display_, nullptr, nullptr, 0, &chosen));
  EXPECT_EQ(chosen, 6);
  // The array may be left out, but the place for the count may not.
  EXPECT_EGL_ERROR(eglGetConfigs(display_, first, 2, nullptr), EGL_BAD_PARAMETER);
  EXPECT_EGL_ERROR(eglGetConfigAttrib(display_, first[0], EGL_WIDTH, &value), EGL_BAD_ATTRIBUTE);
  EXPECT_EGL_ERROR(eglGetConfigAttrib(display_, first[0], EGL_RED_SIZE, nullptr), EGL_BAD_PARAMETER);
}

TEST_F(DisplayTest, PbufferAttributesAndQueries) {
  // A texture format and a texture target only make sense together, so the first two rows, with
  // one of them each, do not match. Values that the attribute does not know are bad attributes,
  // and a negative size is a bad parameter.
  const std::pair<List, EGLint> wrong[] = {
      {{EGL_TEXTURE_FORMAT, EGL_TEXTURE_RGBA}, EGL_BAD_MATCH},
      {{EGL_TEXTURE_TARGET, EGL_TEXTURE_2D}, EGL_BAD_MATCH},
      {{EGL_TEXTURE_FORMAT, EGL_TEXTURE_RGB, EGL_TEXTURE_TARGET, EGL_TEXTURE_2D}, EGL_BAD_MATCH},
      {{EGL_TEXTURE_FORMAT, EGL_RGB_BUFFER}, EGL_BAD_ATTRIBUTE},
      {{EGL_LARGEST_PBUFFER, 2}, EGL_BAD_ATTRIBUTE},
      {{EGL_RENDER_BUFFER, EGL_BACK_BUFFER}, EGL_BAD_ATTRIBUTE},
      {{EGL_WIDTH, -1}, EGL_BAD_PARAMETER},
  };
  for (const auto& [attributes, error] : wrong) {
    EXPECT_EGL_ERROR(eglCreatePbufferSurface(display_, config(kPlainConfig), attributes), error);
  }
  EGLSurface pbuffer = new_pbuffer();
  // What a pbuffer made without attributes of its own reports. Resolutions and aspect ratio are
  // unknown because no physical screen stands behind it.
  const std::pair<EGLint, EGLint> defaults[] = {
      {EGL_CONFIG_ID, kPlainConfig},
      {EGL_LARGEST_PBUFFER, EGL_FALSE},
      {EGL_TEXTURE_FORMAT, EGL_NO_TEXTURE},
      {EGL_TEXTURE_TARGET, EGL_NO_TEXTURE},
      {EGL_MIPMAP_TEXTURE, EGL_FALSE},
      {EGL_MIPMAP_LEVEL, 0},
      {EGL_RENDER_BUFFER, EGL_BACK_BUFFER},
      {EGL_SWAP_BEHAVIOR, EGL_BUFFER_DESTROYED},
      {EGL_MULTISAMPLE_RESOLVE, EGL_MULTISAMPLE_RESOLVE_DEFAULT},
      {EGL_HORIZONTAL_RESOLUTION, EGL_UNKNOWN},
      {EGL_VERTICAL_RESOLUTION, EGL_UNKNOWN},
      {EGL_PIXEL_ASPECT_RATIO, EGL_UNKNOWN},
      {EGL_VG_COLORSPACE, EGL_VG_COLORSPACE_sRGB},
      {EGL_VG_ALPHA_FORMAT, EGL_VG_ALPHA_FORMAT_NONPRE},
      {EGL_GL_COLORSPACE_KHR, EGL_GL_COLORSPACE_LINEAR_KHR},
  };
  for (auto [name, value] : defaults) EXPECT_EQ(query(pbuffer, name), value) << std::hex << name;
  EXPECT_EQ(
      query(new_pbuffer(kPlainConfig, {EGL_GL_COLORSPACE_KHR, EGL_GL_COLORSPACE_SRGB_KHR}), EGL_GL_COLORSPACE_KHR),
      EGL_GL_COLORSPACE_SRGB_KHR);
  EGLint value;
  EXPECT_EGL_ERROR(eglQuerySurface(display_, pbuffer, EGL_RED_SIZE, &value), EGL_BAD_ATTRIBUTE);
  // Preserving the content needs this bit in the config. Checking it first keeps a changed config
  // from looking like a fault of eglSurfaceAttrib.
  ASSERT_TRUE(config_value(config(kPlainConfig), EGL_SURFACE_TYPE) & EGL_SWAP_BEHAVIOR_PRESERVED_BIT);
  EXPECT_TRUE(eglSurfaceAttrib(display_, pbuffer, EGL_SWAP_BEHAVIOR, EGL_BUFFER_PRESERVED));
  EXPECT_EQ(query(pbuffer, EGL_SWAP_BEHAVIOR), EGL_BUFFER_PRESERVED);
  EXPECT_EGL_ERROR(eglSurfaceAttrib(display_, pbuffer, EGL_SWAP_BEHAVIOR, EGL_NONE), EGL_BAD_ATTRIBUTE);
  EXPECT_EGL_ERROR(eglSurfaceAttrib(display_, pbuffer, EGL_MULTISAMPLE_RESOLVE, EGL_MULTISAMPLE_RESOLVE_BOX),
                   EGL_BAD_MATCH);
  EXPECT_EGL_ERROR(eglSurfaceAttrib(display_, pbuffer, EGL_WIDTH, 4), EGL_BAD_ATTRIBUTE);
  EXPECT_EGL_ERROR(eglBindTexImage(display_, pbuffer, EGL_BACK_BUFFER), EGL_BAD_MATCH);
  // This pbuffer has no texture format either, so the error shows that the name of the buffer is
  // checked before the surface.
  EXPECT_EGL_ERROR(eglBindTexImage(display_, pbuffer, EGL_SINGLE_BUFFER), EGL_BAD_PARAMETER);
  // No context is current yet. The same call with another interval succeeds further down, once
  // there is one.
  EXPECT_EGL_ERROR(eglSwapInterval(display_, 1), EGL_BAD_CONTEXT);

  EGLSurface texture_pbuffer = new_pbuffer(
      kPlainConfig, {EGL_TEXTURE_FORMAT, EGL_TEXTURE_RGBA, EGL_TEXTURE_TARGET, EGL_TEXTURE_2D, EGL_MIPMAP_TEXTURE, 1});
  // The level is clamped when it is stored and not refused: 20 becomes 13 and -3 becomes 0. A side
  // of 8192, the largest pbuffer, is 2 to the 13th, so 13 is the last level that a texture can
  // have.
  for (auto [level, stored] : {std::pair(20, 13), std::pair(-3, 0), std::pair(2, 2)}) {
    EXPECT_TRUE(eglSurfaceAttrib(display_, texture_pbuffer, EGL_MIPMAP_LEVEL, level));
    EXPECT_EQ(query(texture_pbuffer, EGL_MIPMAP_LEVEL), stored);
  }
  // Back to the first level, which the clear and the width check below are about.
  EXPECT_TRUE(eglSurfaceAttrib(display_, texture_pbuffer, EGL_MIPMAP_LEVEL, 0));
  EXPECT_EQ(query(texture_pbuffer, EGL_MIPMAP_TEXTURE), EGL_TRUE);
  EXPECT_EQ(query(texture_pbuffer, EGL_TEXTURE_TARGET), EGL_TEXTURE_2D);
  // Without a current context there is no texture to bind to.
  EXPECT_TRUE(eglBindTexImage(display_, texture_pbuffer, EGL_BACK_BUFFER));
  // The call before it attached nothing, so there is nothing to release.
  EXPECT_EGL_ERROR(eglReleaseTexImage(display_, texture_pbuffer, EGL_BACK_BUFFER), EGL_BAD_SURFACE);
  use(texture_pbuffer);
  clear(kBlue);
  // A pbuffer cannot be drawn to and be a texture at once. This is the one direction, refused
  // while it is current; further down it is bound to a texture and cannot be made current.
  EXPECT_EGL_ERROR(eglBindTexImage(display_, texture_pbuffer, EGL_BACK_BUFFER), EGL_BAD_ACCESS);
  use(pbuffer);
  GLuint texture = 0;
  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_2D, texture);
  EXPECT_TRUE(eglBindTexImage(display_, texture_pbuffer, EGL_BACK_BUFFER));
  EXPECT_EGL_ERROR(eglBindTexImage(display_, texture_pbuffer, EGL_BACK_BUFFER), EGL_BAD_ACCESS);
  EXPECT_EGL_ERROR(eglMakeCurrent(display_, texture_pbuffer, texture_pbuffer, eglGetCurrentContext()), EGL_BAD_ACCESS);
  GLint width = 0;
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
  // The texture takes its size from the pbuffer, which shows that the binding reached GL.
  EXPECT_EQ(width, 20);
  EXPECT_TRUE(eglReleaseTexImage(display_, texture_pbuffer, EGL_BACK_BUFFER));
  EXPECT_EQ(eglGetError(), EGL_SUCCESS);
  EXPECT_EQ(glGetError(), GLenum{GL_NO_ERROR});
  // The surface is looked at before the pixmap: the one that is not current fails for itself, and
  // only the current one gets as far as the bad pixmap.
  EXPECT_EGL_ERROR(eglCopyBuffers(display_, texture_pbuffer, 0), EGL_BAD_SURFACE);
  EXPECT_EGL_ERROR(eglCopyBuffers(display_, pbuffer, 0), EGL_BAD_NATIVE_PIXMAP);
  EXPECT_TRUE(eglSwapInterval(display_, 5));
  clear(kGreen);
  // A pbuffer has nowhere to present to, so the swap succeeds and the colour is still there
  // afterwards.
  EXPECT_TRUE(eglSwapBuffers(display_, pbuffer));
  EXPECT_EQ(eglGetError(), EGL_SUCCESS);
  EXPECT_EQ(pixel(1, 1), kGreen);
}

TEST_F(DisplayTest, ContextsAreQueriedAndBound) {
  EGLContext context = eglCreateContext(display_, config(kPlainConfig), EGL_NO_CONTEXT,
                                        List{EGL_CONTEXT_MAJOR_VERSION_KHR, 3, EGL_CONTEXT_MINOR_VERSION_KHR, 1});
  ASSERT_TRUE(context);
  auto context_value = [&](EGLint name) {
    EGLint value = -1;
    EXPECT_TRUE(eglQueryContext(display_, context, name, &value)) << std::hex << name;
    return value;
  };
  EXPECT_EQ(context_value(EGL_CONFIG_ID), kPlainConfig);
  EXPECT_EQ(context_value(EGL_CONTEXT_CLIENT_TYPE), EGL_OPENGL_ES_API);
  EXPECT_EQ(context_value(EGL_CONTEXT_CLIENT_VERSION), 3);
  // The answer depends on the binding: none while no surface is current with the context, and the
  // back buffer once the pbuffer is.
  EXPECT_EQ(context_value(EGL_RENDER_BUFFER), EGL_NONE);
  EGLint no_config = -1;
  EXPECT_TRUE(eglQueryContext(display_, new_context(), EGL_CONFIG_ID, &no_config));
  // A context made without a config reports 0, which is no config's id.
  EXPECT_EQ(no_config, 0);
  EGLint value;
  EXPECT_EGL_ERROR(eglQueryContext(display_, context, EGL_RED_SIZE, &value), EGL_BAD_ATTRIBUTE);
  EGLSurface pbuffer = new_pbuffer();
  // Surfaces without a context, and one surface without the other, do not match. A context without
  // any surface is allowed, as the next call shows.
  EXPECT_EGL_ERROR(eglMakeCurrent(display_, pbuffer, pbuffer, EGL_NO_CONTEXT), EGL_BAD_MATCH);
  EXPECT_EGL_ERROR(eglMakeCurrent(display_, pbuffer, EGL_NO_SURFACE, context), EGL_BAD_MATCH);
  EXPECT_TRUE(eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, context));
  EXPECT_EQ(eglGetCurrentSurface(EGL_DRAW), EGL_NO_SURFACE);
  EXPECT_TRUE(eglMakeCurrent(display_, pbuffer, pbuffer, context));
  EXPECT_EQ(context_value(EGL_RENDER_BUFFER), EGL_BACK_BUFFER);
  EXPECT_EQ(eglGetCurrentContext(), context);
  EXPECT_EQ(eglGetCurrentDisplay(), display_);
  EXPECT_EQ(eglGetCurrentSurface(EGL_READ), pbuffer);
  EXPECT_EGL_ERROR(eglGetCurrentSurface(EGL_WIDTH), EGL_BAD_PARAMETER);
  EXPECT_TRUE(eglWaitClient());
  EXPECT_TRUE(eglWaitGL());
  EXPECT_TRUE(eglWaitNative(EGL_CORE_NATIVE_ENGINE));
  EXPECT_TRUE(eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT));
  EXPECT_EQ(eglGetCurrentContext(), EGL_NO_CONTEXT);
  EXPECT_EQ(eglGetCurrentDisplay(), EGL_NO_DISPLAY);
}

// Each thread has its own error, and its own binding, which eglReleaseThread ends.
TEST_F(DisplayTest, ErrorsAndBindingsBelongToTheirThread) {
  EGLSurface pbuffer = use(new_pbuffer());
  EGLContext context = eglGetCurrentContext();
  // Leaves an error pending on this thread on purpose. The new thread must start without one, and
  // its own failure must not replace this one, which is read after the join.
  EXPECT_FALSE(eglQueryString(display_, EGL_WIDTH));
  std::thread([&] {
    EXPECT_EQ(eglGetError(), EGL_SUCCESS);
    EXPECT_EQ(eglGetCurrentContext(), EGL_NO_CONTEXT);
    EXPECT_EGL_ERROR(eglMakeCurrent(display_, pbuffer, pbuffer, context), EGL_BAD_ACCESS);
  }).join();
  EXPECT_EQ(eglGetError(), EGL_BAD_PARAMETER);
  // Reading the error has reset it.
  EXPECT_EQ(eglGetError(), EGL_SUCCESS);
  clear(kGreen);
  // Releasing the thread frees the context and the surface for another one, which then finds the
  // green that was drawn here.
  EXPECT_TRUE(eglReleaseThread());
  EXPECT_EQ(eglGetCurrentContext(), EGL_NO_CONTEXT);
  std::thread([&] {
    EXPECT_TRUE(eglMakeCurrent(display_, pbuffer, pbuffer, context));
    EXPECT_EQ(pixel(2, 2), kGreen);
    EXPECT_TRUE(eglReleaseThread());
  }).join();
  EXPECT_EGL_ERROR(eglCreateContext(display_, config(kPlainConfig), EGL_NO_CONTEXT,
                                    List{EGL_CONTEXT_OPENGL_PROFILE_MASK_KHR, EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT_KHR}),
                   EGL_BAD_ATTRIBUTE);
  // There is a config with the id 8, but an id is not a handle, so the number is refused.
  EXPECT_EGL_ERROR(eglCreateContext(display_, reinterpret_cast<EGLConfig>(8), EGL_NO_CONTEXT, List{}), EGL_BAD_CONFIG);
  EXPECT_TRUE(eglDestroySurface(display_, pbuffer));
  // The surface was current nowhere when it was destroyed, so the handle is dead from then on, and
  // the context, still good, does not help.
  EXPECT_EGL_ERROR(eglMakeCurrent(display_, pbuffer, pbuffer, context), EGL_BAD_SURFACE);
}

// Version 1 shares with no later version, and a shared context offers at least the version that was asked for.
TEST_F(DisplayTest, ASharedContextKeepsItsApiAndAtLeastItsVersion) {
  // An empty list asks for version 1, the default. Sharing is then refused in both directions,
  // with the older context as the source and as the newcomer.
  EGLContext gles1 = eglCreateContext(display_, config(kPlainConfig), EGL_NO_CONTEXT, List{});
  ASSERT_TRUE(gles1);
  EXPECT_EGL_ERROR(new_context(gles1), EGL_BAD_CONTEXT);
  EXPECT_EGL_ERROR(eglCreateContext(display_, config(kPlainConfig), new_context(), List{}), EGL_BAD_CONTEXT);
  EGLContext first = eglCreateContext(display_, config(kPlainConfig), EGL_NO_CONTEXT,
                                      List{EGL_CONTEXT_CLIENT_VERSION, 3, EGL_CONTEXT_MINOR_VERSION_KHR, 1});
  ASSERT_TRUE(first);
  // The attributes, and the minor version that results when sharing with the 3.1 context. Requests
  // for 2 and for 3.0 are raised to 3.1, while 3.2 is above it and stays.
  const std::pair<List, EGLint> shared_versions[] = {
      {{EGL_CONTEXT_CLIENT_VERSION, 2}, 1},
      {{EGL_CONTEXT_CLIENT_VERSION, 3}, 1},
      {{EGL_CONTEXT_CLIENT_VERSION, 3, EGL_CONTEXT_MINOR_VERSION_KHR, 2}, 2},
  };
  for (const auto& [attributes, minor] : shared_versions) {
    EGLContext shared = eglCreateContext(display_, config(kPlainConfig), first, attributes);
    EGLint major = 0, got_minor = -1;
    EXPECT_TRUE(eglQueryContext(display_, shared, EGL_CONTEXT_CLIENT_VERSION, &major));
    EXPECT_TRUE(eglQueryContext(display_, shared, EGL_CONTEXT_MINOR_VERSION_KHR, &got_minor));
    EXPECT_EQ(std::pair(major, got_minor), std::pair(3, minor));
  }
}

TEST_F(DisplayTest, AnUninitialisedDisplayRefusesEveryCall) {
  EGLint major = 0, minor = 0;
  EXPECT_TRUE(eglInitialize(display_, &major, &minor));
  EXPECT_EQ(std::pair(major, minor), std::pair(1, 4));
  // Taken while the display is alive, so that the calls below fail for the display and not for the
  // config.
  EGLConfig any = config(kPlainConfig);
  EXPECT_TRUE(eglTerminate(display_));
  // Terminating a display that has already ended is no error.
  EXPECT_TRUE(eglTerminate(display_));
  EGLint value;
  EXPECT_EGL_ERROR(eglGetConfigs(display_, nullptr, 0, &value), EGL_NOT_INITIALIZED);
  EXPECT_EQ(eglGetError(), EGL_SUCCESS);
  EXPECT_EGL_ERROR(eglChooseConfig(display_, nullptr, nullptr, 0, &value), EGL_NOT_INITIALIZED);
  EXPECT_EGL_ERROR(eglGetConfigAttrib(display_, any, EGL_RED_SIZE, &value), EGL_NOT_INITIALIZED);
  EXPECT_EGL_ERROR(eglCreatePbufferSurface(display_, any, nullptr), EGL_NOT_INITIALIZED);
  EXPECT_EGL_ERROR(eglCreateContext(display_, any, EGL_NO_CONTEXT, nullptr), EGL_NOT_INITIALIZED);
  EXPECT_EGL_ERROR(eglQueryString(display_, EGL_VERSION), EGL_NOT_INITIALIZED);
  EXPECT_EGL_ERROR(eglCreateSyncKHR(display_, EGL_SYNC_FENCE_KHR, nullptr), EGL_NOT_INITIALIZED);
  EXPECT_EGL_ERROR(eglSwapInterval(display_, 1), EGL_NOT_INITIALIZED);
  // A number that was never a display is told apart from a display that is not initialised, so the
  // handle is checked before its state.
  void* invalid = reinterpret_cast<void*>(0x10);
  EXPECT_EGL_ERROR(eglGetConfigs(invalid, nullptr, 0, &value), EGL_BAD_DISPLAY);
  EXPECT_EGL_ERROR(eglTerminate(invalid), EGL_BAD_DISPLAY);
  EXPECT_EGL_ERROR(eglCreateContext(invalid, any, EGL_NO_CONTEXT, nullptr), EGL_BAD_DISPLAY);
  EXPECT_EGL_ERROR(eglBindAPI(EGL_OPENVG_API), EGL_BAD_PARAMETER);
  EXPECT_EQ(eglQueryAPI(), EGLenum{EGL_OPENGL_ES_API});
  EXPECT_TRUE(eglInitialize(display_, &major, &minor));
  EXPECT_TRUE(eglInitialize(display_, &major, &minor));
  EXPECT_EQ(std::pair(major, minor), std::pair(1, 4));
}

TEST_F(DisplayTest, FenceSyncsFollowTheirContext) {
  // A fence belongs to the commands of a context, and none is current yet.
  EXPECT_EGL_ERROR(eglCreateSyncKHR(display_, EGL_SYNC_FENCE_KHR, nullptr), EGL_BAD_MATCH);
  use(new_pbuffer());
  // A fence sync takes no attributes at all, not even ones that repeat its own properties, and
  // reusable syncs are not offered.
  const std::pair<EGLenum, List> wrong[] = {
      {EGL_SYNC_FENCE_KHR, {EGL_SYNC_STATUS_KHR, EGL_SIGNALED_KHR}},
      {EGL_SYNC_FENCE_KHR, {EGL_SYNC_CONDITION_KHR, EGL_NONE}},
      {EGL_SYNC_FENCE_KHR, {EGL_SYNC_TYPE_KHR, EGL_SYNC_FENCE_KHR}},
      {EGL_SYNC_REUSABLE_KHR, {}},
  };
  for (const auto& [type, attributes] : wrong) {
    EXPECT_EGL_ERROR(eglCreateSyncKHR(display_, type, attributes), EGL_BAD_ATTRIBUTE);
  }
  clear(kGreen);
  EGLSyncKHR sync = eglCreateSyncKHR(display_, EGL_SYNC_FENCE_KHR, List{});
  ASSERT_TRUE(sync);
  auto sync_value = [&](EGLint name) {
    EGLint value = -1;
    EXPECT_TRUE(eglGetSyncAttribKHR(display_, sync, name, &value)) << std::hex << name;
    return value;
  };
  EXPECT_EQ(sync_value(EGL_SYNC_TYPE_KHR), EGL_SYNC_FENCE_KHR);
  EXPECT_EQ(sync_value(EGL_SYNC_CONDITION_KHR), EGL_SYNC_PRIOR_COMMANDS_COMPLETE_KHR);
  // The flush flag matters because the wait has no time limit: it makes sure that the clear is
  // sent to the GPU, so the fence behind it can be reached.
  EXPECT_EQ(eglClientWaitSyncKHR(display_, sync, EGL_SYNC_FLUSH_COMMANDS_BIT_KHR, EGL_FOREVER_KHR),
            EGL_CONDITION_SATISFIED_KHR);
  EXPECT_EQ(sync_value(EGL_SYNC_STATUS_KHR), EGL_SIGNALED_KHR);
  // Once signalled, the fence satisfies even a wait of no time.
  EXPECT_EQ(eglClientWaitSyncKHR(display_, sync, 0, 0), EGL_CONDITION_SATISFIED_KHR);
  EGLint value;
  EXPECT_EGL_ERROR(eglGetSyncAttribKHR(display_, sync, EGL_WIDTH, &value), EGL_BAD_ATTRIBUTE);
  EXPECT_EGL_ERROR(eglWaitSyncKHR(display_, sync, 1), EGL_BAD_PARAMETER);
  EXPECT_EQ(eglWaitSyncKHR(display_, sync, 0), EGL_TRUE);
  EXPECT_TRUE(eglDestroySyncKHR(display_, sync));
  EXPECT_EGL_ERROR(eglDestroySyncKHR(display_, sync), EGL_BAD_PARAMETER);
  // A failed wait gives EGL_FALSE, which differs from both the satisfied and the timed out result,
  // and the error tells why.
  EXPECT_EQ(eglClientWaitSyncKHR(display_, sync, 0, 0), EGL_FALSE);
  EXPECT_EQ(eglGetError(), EGL_BAD_PARAMETER);
}

TEST_F(DisplayTest, ImagesOfTexturesAreChecked) {
  use(new_pbuffer());
  EGLContext context = eglGetCurrentContext();
  GLuint texture = 0;
  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_2D, texture);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 4, 4, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  // EGL takes the name of a GL object in the form of a pointer. The number is never an address.
  auto buffer = [](GLuint name) { return reinterpret_cast<EGLClientBuffer>(uintptr_t{name}); };
  // The rows depart from the request that succeeds further down: this context, the flat target,
  // the texture and no attributes. That success also shows that a refused request does not claim
  // the texture.
  const struct {
    EGLContext context;
    EGLenum target;
    GLuint name;
    List attributes;
    EGLint error;
  } wrong[] = {
      {EGL_NO_CONTEXT, EGL_GL_TEXTURE_2D_KHR, texture, {}, EGL_BAD_CONTEXT},
      {context, EGL_GL_TEXTURE_2D_KHR, 0, {}, EGL_BAD_PARAMETER},
      {context, EGL_GL_TEXTURE_2D_KHR, texture + 100, {}, EGL_BAD_PARAMETER},
      {context, EGL_GL_TEXTURE_CUBE_MAP_POSITIVE_X_KHR, texture, {}, EGL_BAD_PARAMETER},
      {context, EGL_GL_TEXTURE_2D_KHR, texture, {EGL_GL_TEXTURE_LEVEL_KHR, 3}, EGL_BAD_PARAMETER},
      {context, EGL_GL_TEXTURE_2D_KHR, texture, {EGL_RED_SIZE, 3}, EGL_BAD_PARAMETER},
      {context, EGL_GL_TEXTURE_2D_KHR, texture, {EGL_WIDTH, 3}, EGL_BAD_MATCH},
      {context, EGL_GL_RENDERBUFFER_KHR, texture, {}, EGL_BAD_PARAMETER},
      {context, 0x1234, texture, {}, EGL_BAD_PARAMETER},
  };
  for (const auto& row : wrong) {
    SCOPED_TRACE(testing::Message() << std::hex << row.target << " " << row.name);
    EXPECT_EGL_ERROR(eglCreateImageKHR(display_, row.context, row.target, buffer(row.name), row.attributes), row.error);
  }
  GLuint renderbuffers[2];
  glGenRenderbuffers(2, renderbuffers);
  glBindRenderbuffer(GL_RENDERBUFFER, renderbuffers[0]);
  // Storage with several samples cannot become an image, and the second renderbuffer has no
  // storage at all at first. Once it gets storage with one sample, the same request succeeds.
  glRenderbufferStorageMultisample(GL_RENDERBUFFER, 4, GL_RGBA8, 4, 4);
  EXPECT_EGL_ERROR(eglCreateImageKHR(display_, context, EGL_GL_RENDERBUFFER_KHR, buffer(renderbuffers[0]), nullptr),
                   EGL_BAD_PARAMETER);
  EXPECT_EGL_ERROR(eglCreateImageKHR(display_, context, EGL_GL_RENDERBUFFER_KHR, buffer(renderbuffers[1]), nullptr),
                   EGL_BAD_PARAMETER);
  glBindRenderbuffer(GL_RENDERBUFFER, renderbuffers[1]);
  glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, 4, 4);
  EGLImageKHR renderbuffer_image =
      eglCreateImageKHR(display_, context, EGL_GL_RENDERBUFFER_KHR, buffer(renderbuffers[1]), nullptr);
  EXPECT_TRUE(renderbuffer_image);
  EXPECT_TRUE(eglDestroyImageKHR(display_, renderbuffer_image));
  EXPECT_EGL_ERROR(eglCreateImageKHR(display_, context, EGL_GL_RENDERBUFFER_KHR, buffer(renderbuffers[1]),
                                     List{EGL_GL_TEXTURE_LEVEL_KHR, 0}),
                   EGL_BAD_MATCH);
  EGLImageKHR image = eglCreateImageKHR(display_, context, EGL_GL_TEXTURE_2D_KHR, buffer(texture), nullptr);
  ASSERT_TRUE(image);
  // The texture already belongs to an image that is alive, and a second one may not be made from
  // it.
  EXPECT_EGL_ERROR(eglCreateImageKHR(display_, context, EGL_GL_TEXTURE_2D_KHR, buffer(texture), nullptr),
                   EGL_BAD_ACCESS);
  EXPECT_TRUE(eglDestroyImageKHR(display_, image));
  EXPECT_EGL_ERROR(eglDestroyImageKHR(display_, image), EGL_BAD_PARAMETER);
}

// A texture gives an image of a level only when that level is part of a complete texture, or is a first level that
// stands alone; nor when its images belong to an image or a pbuffer already.
TEST_F(DisplayTest, ImagesComeOnlyFromCompleteTexturesOfTheirOwn) {
  use(new_pbuffer());
  const EGLContext context = eglGetCurrentContext();
  // The side of each level of a flat texture, 0 where a level is left out.
  auto chain = [](std::vector<GLsizei> sides) {
    // The sides are copied into the closure, because it runs later, when `image_of` has bound a
    // texture for it. The sides {4, 1} give an incomplete chain, since level 1 of a texture of 4
    // should be 2, and {0, 2} defines level 1 alone.
    return [sides] {
      for (GLint level = 0; level < GLint(sides.size()); ++level) {
        if (sides[level])
          glTexImage2D(GL_TEXTURE_2D, level, GL_RGBA, sides[level], sides[level], 0, GL_RGBA, GL_UNSIGNED_BYTE,
                       nullptr);
      }
    };
  };
  // Gives every case a fresh texture, so that none inherits a claim from another. The preparation
  // has to come after the binding, because it fills whatever texture is bound, and before the
  // image, which looks at the result.
  auto image_of = [&](GLenum texture_target, EGLenum image_target, List attributes, auto prepare) {
    GLuint texture;
    glGenTextures(1, &texture);
    glBindTexture(texture_target, texture);
    prepare();
    return eglCreateImageKHR(display_, context, image_target, reinterpret_cast<EGLClientBuffer>(uintptr_t{texture}),
                             attributes);
  };
  // This image and the pbuffer below are what the last two cases attach their textures to, so both
  // are kept until the loop is over.
  const EGLImageKHR source = image_of(GL_TEXTURE_2D, EGL_GL_TEXTURE_2D_KHR, {}, chain({4}));
  ASSERT_TRUE(source);
  const EGLSurface texture_pbuffer =
      new_pbuffer(kPlainConfig, {EGL_TEXTURE_FORMAT, EGL_TEXTURE_RGBA, EGL_TEXTURE_TARGET, EGL_TEXTURE_2D});
  const struct {
    const char* name;
    GLenum texture_target;
    EGLenum image_target;
    List attributes;
    std::function<void()> prepare;
    EGLint error;
  } cases[] = {
      {"a first level alone", GL_TEXTURE_2D, EGL_GL_TEXTURE_2D_KHR, {}, chain({4}), EGL_SUCCESS},
      {"a level of a complete chain",
       GL_TEXTURE_2D,
       EGL_GL_TEXTURE_2D_KHR,
       {EGL_GL_TEXTURE_LEVEL_KHR, 1},
       chain({2, 1}),
       EGL_SUCCESS},
      {"the first level of an incomplete chain",
       GL_TEXTURE_2D,
       EGL_GL_TEXTURE_2D_KHR,
       {},
       chain({4, 1}),
       EGL_BAD_PARAMETER},
      {"a level without the first",
       GL_TEXTURE_2D,
       EGL_GL_TEXTURE_2D_KHR,
       {EGL_GL_TEXTURE_LEVEL_KHR, 1},
       chain({0, 2}),
       EGL_BAD_PARAMETER},
      {"a negative level",
       GL_TEXTURE_2D,
       EGL_GL_TEXTURE_2D_KHR,
       {EGL_GL_TEXTURE_LEVEL_KHR, -1},
       chain({4}),
       EGL_BAD_PARAMETER},
      {"one face of a cube",
       GL_TEXTURE_CUBE_MAP,
       EGL_GL_TEXTURE_CUBE_MAP_POSITIVE_X_KHR,
       {},
       [] { glTexImage2D(GL_TEXTURE_CUBE_MAP_POSITIVE_X, 0, GL_RGBA, 4, 4, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr); },
       EGL_BAD_PARAMETER},
      {"a cube named as a flat texture",
       GL_TEXTURE_CUBE_MAP,
       EGL_GL_TEXTURE_2D_KHR,
       {},
       [&] { glTexStorage2D(GL_TEXTURE_CUBE_MAP, 1, GL_RGBA8, 4, 4); },
       EGL_BAD_PARAMETER},
      {"a volume",
       GL_TEXTURE_3D,
       EGL_GL_TEXTURE_3D_KHR,
       {EGL_GL_TEXTURE_ZOFFSET_KHR, 0},
       [&] { glTexStorage3D(GL_TEXTURE_3D, 1, GL_RGBA8, 4, 4, 4); },
       EGL_BAD_PARAMETER},
      {"the target of an image",
       GL_TEXTURE_2D,
       EGL_GL_TEXTURE_2D_KHR,
       {},
       [&] {
         // The function belongs to a GL extension and is fetched by name. It makes the new texture
         // a sibling of `source`, and such a texture may not give an image of its own.
         reinterpret_cast<PFNGLEGLIMAGETARGETTEXTURE2DOESPROC>(eglGetProcAddress("glEGLImageTargetTexture2DOES"))(
             GL_TEXTURE_2D, source);
       },
       EGL_BAD_ACCESS},
      {"a texture bound to a pbuffer",
       GL_TEXTURE_2D,
       EGL_GL_TEXTURE_2D_KHR,
       {},
       [&] { EXPECT_TRUE(eglBindTexImage(display_, texture_pbuffer, EGL_BACK_BUFFER)); },
       EGL_BAD_ACCESS},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    EGLImageKHR image = image_of(row.texture_target, row.image_target, row.attributes, row.prepare);
    // The error is read before the image is destroyed, as any later call could change it.
    EXPECT_EQ(eglGetError(), row.error);
    EXPECT_EQ(image != EGL_NO_IMAGE_KHR, row.error == EGL_SUCCESS);
    if (image) {
      EXPECT_TRUE(eglDestroyImageKHR(display_, image));
    }
  }
  // The buffer is named 1, but the unknown context is what gets reported.
  EXPECT_EGL_ERROR(eglCreateImageKHR(display_, reinterpret_cast<EGLContext>(uintptr_t{0x99}), EGL_GL_TEXTURE_2D_KHR,
                                     reinterpret_cast<EGLClientBuffer>(uintptr_t{1}), nullptr),
                   EGL_BAD_CONTEXT);
  // The last case left the pbuffer bound to its texture, and this succeeds only if the refused
  // image did not undo that.
  EXPECT_TRUE(eglReleaseTexImage(display_, texture_pbuffer, EGL_BACK_BUFFER));
  EXPECT_TRUE(eglDestroyImageKHR(display_, source));
  // No preparation raised a GL error, so the refusals come from the state of the textures and not
  // from uploads that failed.
  EXPECT_EQ(glGetError(), GLenum{GL_NO_ERROR});
}

TEST_F(DisplayTest, ExtensionStringsAreNamesBetweenSingleSpaces) {
  for (const char* text : {eglQueryString(display_, EGL_EXTENSIONS), eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS)}) {
    ASSERT_TRUE(text);
    std::istringstream names(text);
    std::string joined, name;
    // Reading with >> swallows any run of spaces, and the names are joined again with one. The
    // result equals the text only if it had single spaces and none at either end, so a doubled or
    // trailing space fails.
    while (names >> name) {
      EXPECT_THAT(name, testing::StartsWith("EGL_"));
      joined += (joined.empty() ? "" : " ") + name;
    }
    EXPECT_EQ(joined, text);
  }
  EXPECT_STREQ(eglQueryString(display_, EGL_CLIENT_APIS), "OpenGL_ES");
  EXPECT_THAT(eglQueryString(display_, EGL_VENDOR), testing::MatchesRegex(".+"));
  // The version must be followed by a space and some text, and the regular expression has to match
  // the whole string.
  EXPECT_THAT(eglQueryString(display_, EGL_VERSION), testing::MatchesRegex("1\\.4 .+"));
}

TEST_F(DisplayTest, EveryEntryPointIsFound) {
  // Core functions are looked up as well as extension ones, which
  // EGL_KHR_client_get_all_proc_addresses promises.
  for (const char* name : {"eglChooseConfig",
                           "eglCopyBuffers",
                           "eglCreateContext",
                           "eglCreatePbufferSurface",
                           "eglCreatePixmapSurface",
                           "eglCreateWindowSurface",
                           "eglDestroyContext",
                           "eglDestroySurface",
                           "eglGetConfigAttrib",
                           "eglGetConfigs",
                           "eglGetCurrentDisplay",
                           "eglGetCurrentSurface",
                           "eglGetDisplay",
                           "eglGetError",
                           "eglGetProcAddress",
                           "eglInitialize",
                           "eglMakeCurrent",
                           "eglQueryContext",
                           "eglQueryString",
                           "eglQuerySurface",
                           "eglSwapBuffers",
                           "eglTerminate",
                           "eglWaitGL",
                           "eglWaitNative",
                           "eglBindTexImage",
                           "eglReleaseTexImage",
                           "eglSurfaceAttrib",
                           "eglSwapInterval",
                           "eglBindAPI",
                           "eglQueryAPI",
                           "eglCreatePbufferFromClientBuffer",
                           "eglReleaseThread",
                           "eglWaitClient",
                           "eglGetCurrentContext",
                           "eglCreateSyncKHR",
                           "eglDestroySyncKHR",
                           "eglClientWaitSyncKHR",
                           "eglGetSyncAttribKHR",
                           "eglWaitSyncKHR",
                           "eglCreateImageKHR",
                           "eglDestroyImageKHR",
                           "eglGetPlatformDisplayEXT",
                           "eglCreatePlatformWindowSurfaceEXT",
                           "eglCreatePlatformPixmapSurfaceEXT",
                           "eglSetDamageRegionKHR",
                           "eglQueryDmaBufFormatsEXT",
                           "eglQueryDmaBufModifiersEXT"}) {
    EXPECT_TRUE(eglGetProcAddress(name)) << name;
  }
}

TEST(BufferFormatTest, ExactlyTheKnownWordsBackColourBuffers) {
  using Format = cobj_pixel_format;
  unsigned count = 0;
  // The linear layout, then Ofbc with each odd option value from 1 to 31. That makes 1 + 16 = 17
  // layouts, and the lowest option bit is set in each of the sixteen.
  std::vector<uint64_t> layouts = {Format().set(Format::kLayout, gpu::LayoutKind::Linear).bits};
  for (uint64_t options = 1; options < 32; options += 2) {
    layouts.push_back(Format().set(Format::kLayout, gpu::LayoutKind::Ofbc).bits | options << Format::kOfbcSparse.first);
  }
  for (uint64_t layout : layouts) {
    for (uint64_t code = 0; code <= Format::kCode.max() / 2; ++code) {
      // Rows before Rgb565 are tried with every option, the others only with options below 32, so
      // accepted words outside that range are not part of the total.
      bool is_yuv_row = (code >> Format::kIndex.first) < to_underlying(gpu::FormatIndex::Rgb565);
      // The answer adds 1 for an accepted word and 0 for a refused one.
      if (is_yuv_row || (code & Format::kOptions.mask()) < 32) count += egl_color_buffer_validate_format(layout | code);
    }
  }
  // The total pins the whole table: one word too many or too few changes it, and so does a format
  // that is added on purpose.
  EXPECT_EQ(count, 134u);
  for (uint64_t word : {0x1021064ull, 0x10376D0ull, 0x11BB010ull, 0x9602C2D0ull, 0x1F60B3010ull}) {
    EXPECT_TRUE(egl_color_buffer_validate_render_target(word)) << std::hex << word;
  }
  // The low 24 bits are those of 0x9602C2D0, which is accepted above, so it is the higher bits
  // that make the difference here.
  EXPECT_FALSE(egl_color_buffer_validate_render_target(0x102C2D0));
}

}  // namespace
}  // namespace quor::test
