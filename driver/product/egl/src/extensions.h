// What EGL tells an application about itself: its strings and its entry points. They come from the providers of a
// process-wide registry, which the first thread state starts and the last one ends.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "cutils/list.h"
#include "egl/src/egl.h"
#include "gles/context/egl_interface.h"

namespace quor {

struct eglp_display;

struct eglp_procedure {
  std::string_view name;
  gles_proc_address address;
};

// Each kind of provider is a kind of callback. Extension strings take null for the client extensions; an image
// attribute check gives EGL_SUCCESS for an attribute that it accepts, EGL_BAD_MATCH for one that the target cannot
// have, and EGL_BAD_PARAMETER for one that it does not know.
using eglp_extension_string_callback = const char* (*)(const eglp_display* display);
using eglp_procedure_table_callback = std::span<const eglp_procedure> (*)();
using eglp_image_attribute_callback = EGLint (*)(EGLenum target, EGLint attribute);
using eglp_provider_callback =
    std::variant<eglp_extension_string_callback, eglp_procedure_table_callback, eglp_image_attribute_callback>;

struct eglp_registry_provider {
  eglp_provider_callback callback;
  bool enabled = true;
  ListLink<eglp_registry_provider> link;
};

// All of these but the lookups below are called with OSUP_MUTEX_EGL_THREADS held.
//
// Takes a reference, and starts the registry when it has none: its providers, the procedure table and the client
// extension string. EGL_BAD_ALLOC leaves it empty and not started.
EGLint eglp_registry_acquire();
// At the last reference the registry is destroyed; it starts again with the next acquire.
void eglp_registry_release();
// Ends it whatever its references: the providers and the procedure table go, the client extension string stays.
void eglp_registry_destroy();
// The same, and the client extension string goes too. The last step of unloading.
void eglp_registry_unload();
// Adds the provider in front of the others. A procedure table can only be added before the registry has started.
EGLint eglp_registry_add_provider(eglp_provider_callback callback, bool enabled);

// These take the mutex. The window system's extensions and then EGL's own; without a display, the client extensions.
std::string eglp_display_build_extension_string(const eglp_display* display);
// Null while the registry has not started. It lives as long as the library is loaded.
const char* eglp_registry_client_extensions();
// Null for a name that no procedure table holds.
gles_proc_address eglp_registry_find_procedure(std::string_view name);
// The verdict of the first image attribute check that knows the attribute, else EGL_BAD_PARAMETER.
EGLint eglp_registry_check_image_attribute(EGLenum target, EGLint attribute);

bool eglp_extension_string_contains(std::string_view name, std::string_view extensions);

}  // namespace quor
