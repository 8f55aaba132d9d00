// The Khronos declarations, and the values of our own extensions.
#pragma once

#define EGL_EGLEXT_PROTOTYPES
#include <EGL/egl.h>
#include <EGL/eglext.h>

#define EGL_DISCARD_SAMPLES_OXU 0x3286
#define EGL_SYNC_PRIOR_COMMANDS_IMPLICIT_EXTERNAL_OXU 0x328A

// Returns from the enclosing function with the error code of `call` unless that is EGL_SUCCESS.
#define EGL_TRY(call)                                              \
  do {                                                             \
    if (EGLint tried = (call); tried != EGL_SUCCESS) return tried; \
  } while (false)

namespace quor {

// A config attribute that applications cannot see: the window system must offer the config for pbuffers only.
inline constexpr EGLint kConfigOffscreenOnly = 0x328D;

inline constexpr EGLint kGlesRenderableBits = EGL_OPENGL_ES_BIT | EGL_OPENGL_ES2_BIT | EGL_OPENGL_ES3_BIT_KHR;

constexpr bool is_boolean(EGLint value) { return value == EGL_FALSE || value == EGL_TRUE; }
constexpr EGLint require(bool condition, EGLint error) { return condition ? EGL_SUCCESS : error; }

template <typename T, typename... Choices>
constexpr bool is_one_of(T value, Choices... choices) {
  return ((value == static_cast<T>(choices)) || ...);
}

}  // namespace quor
