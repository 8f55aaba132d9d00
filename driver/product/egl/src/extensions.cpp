#include "egl/src/extensions.h"

#include "cutils/build_info.h"
#include "cutils/never_destroyed.h"
#include "egl/src/display.h"

namespace quor {
namespace {

constexpr char kClientExtensions[] =
    "EGL_EXT_client_extensions EGL_EXT_platform_base EGL_KHR_client_get_all_proc_addresses";

constexpr char kDisplayExtensions[] =
    "EGL_KHR_config_attribs EGL_KHR_image EGL_KHR_image_base EGL_KHR_fence_sync EGL_KHR_wait_sync "
    "EGL_KHR_gl_colorspace "
    "EGL_KHR_get_all_proc_addresses EGL_IMG_context_priority EGL_KHR_no_config_context EGL_EXT_image_dma_buf_import "
    "EGL_EXT_image_dma_buf_import_modifiers EGL_EXT_pixel_format_float EGL_OXU_pixmap_multisample_discard "
    "EGL_OXU_implicit_external_sync EGL_KHR_gl_texture_2D_image EGL_KHR_gl_renderbuffer_image EGL_KHR_create_context "
    "EGL_KHR_surfaceless_context EGL_KHR_gl_texture_cubemap_image EGL_EXT_image_gl_colorspace "
    "EGL_EXT_create_context_robustness";

const char* eglp_core_extensions_provider(const eglp_display* display) {
  return display ? kDisplayExtensions : kClientExtensions;
}

const char* eglp_winsys_extensions_provider(const eglp_display* display) {
  return display && display->winsys->get_extensions ? display->winsys->get_extensions() : nullptr;
}

std::span<const eglp_procedure> eglp_core_proc_provider() {
#define PROCEDURE(name) \
  eglp_procedure { #name, reinterpret_cast < gles_proc_address>(name) }
  static const eglp_procedure kProcedures[] = {
      PROCEDURE(eglCreateImageKHR),
      PROCEDURE(eglDestroyImageKHR),
      PROCEDURE(eglCreateSyncKHR),
      PROCEDURE(eglDestroySyncKHR),
      PROCEDURE(eglClientWaitSyncKHR),
      PROCEDURE(eglGetSyncAttribKHR),
      PROCEDURE(eglWaitSyncKHR),
      PROCEDURE(eglSwapBuffersWithDamageEXT),
      PROCEDURE(eglSwapBuffersWithDamageKHR),
      PROCEDURE(eglSetDamageRegionKHR),
      PROCEDURE(eglDupNativeFenceFDANDROID),
      PROCEDURE(eglChooseConfig),
      PROCEDURE(eglCopyBuffers),
      PROCEDURE(eglCreateContext),
      PROCEDURE(eglCreatePbufferSurface),
      PROCEDURE(eglCreatePixmapSurface),
      PROCEDURE(eglCreateWindowSurface),
      PROCEDURE(eglDestroyContext),
      PROCEDURE(eglDestroySurface),
      PROCEDURE(eglGetConfigAttrib),
      PROCEDURE(eglGetConfigs),
      PROCEDURE(eglGetCurrentDisplay),
      PROCEDURE(eglGetCurrentSurface),
      PROCEDURE(eglGetDisplay),
      PROCEDURE(eglGetError),
      PROCEDURE(eglGetProcAddress),
      PROCEDURE(eglInitialize),
      PROCEDURE(eglMakeCurrent),
      PROCEDURE(eglQueryContext),
      PROCEDURE(eglQueryString),
      PROCEDURE(eglQuerySurface),
      PROCEDURE(eglSwapBuffers),
      PROCEDURE(eglTerminate),
      PROCEDURE(eglWaitGL),
      PROCEDURE(eglWaitNative),
      PROCEDURE(eglBindTexImage),
      PROCEDURE(eglReleaseTexImage),
      PROCEDURE(eglSurfaceAttrib),
      PROCEDURE(eglSwapInterval),
      PROCEDURE(eglBindAPI),
      PROCEDURE(eglQueryAPI),
      PROCEDURE(eglCreatePbufferFromClientBuffer),
      PROCEDURE(eglReleaseThread),
      PROCEDURE(eglWaitClient),
      PROCEDURE(eglGetCurrentContext),
      PROCEDURE(eglGetPlatformDisplayEXT),
      PROCEDURE(eglCreatePlatformWindowSurfaceEXT),
      PROCEDURE(eglCreatePlatformPixmapSurfaceEXT),
      PROCEDURE(eglQueryDmaBufFormatsEXT),
      PROCEDURE(eglQueryDmaBufModifiersEXT),
  };
#undef PROCEDURE
  return kProcedures;
}

struct eglp_extension_registry {
  IntrusiveList<eglp_registry_provider, &eglp_registry_provider::link> providers;  // Newest first.
  uint32_t references = 0;
  // Outlives the references, since eglQueryString hands it out for as long as the library is loaded.
  std::string client_extensions;
  std::vector<eglp_procedure> procedures;
  bool started = false;
};

// Guarded by OSUP_MUTEX_EGL_THREADS. Unloading destroys it by name, whatever static destructors have done by then.
eglp_extension_registry& registry = never_destroyed<eglp_extension_registry>();

template <typename Callback>
void for_each_enabled(const eglp_extension_registry& owner, auto&& visit) {
  for (const eglp_registry_provider& provider : owner.providers) {
    if (provider.enabled && std::holds_alternative<Callback>(provider.callback))
      visit(std::get<Callback>(provider.callback));
  }
}

std::string build_extension_string(const eglp_extension_registry& owner, const eglp_display* display) {
  std::string text;
  for_each_enabled<eglp_extension_string_callback>(owner, [&](eglp_extension_string_callback provider) {
    if (const char* names = provider(display)) text.append(text.empty() ? "" : " ").append(names);
  });
  return text;
}

EGLint add_default_providers() {
  constexpr eglp_provider_callback kDefaults[] = {eglp_core_extensions_provider, eglp_winsys_extensions_provider,
                                                  eglp_core_proc_provider, eglp_image_check_attribute};
  for (eglp_provider_callback callback : kDefaults) EGL_TRY(eglp_registry_add_provider(callback, true));
  return EGL_SUCCESS;
}

struct VersionText {
  std::string text = std::string("1.4 ") + cutils_build_version();
};

const char* display_string(const eglp_display& display, EGLint name) {
  switch (name) {
    case EGL_VENDOR: return kVendorName;
    case EGL_VERSION: return never_destroyed<VersionText>().text.c_str();
    case EGL_EXTENSIONS: return display.extensions.c_str();
    case EGL_CLIENT_APIS: return "OpenGL_ES";
    default: return nullptr;
  }
}

}  // namespace

EGLint eglp_registry_acquire() {
  if (registry.started) {
    ++registry.references;
    return EGL_SUCCESS;
  }
  if (EGLint result = add_default_providers(); result != EGL_SUCCESS) {
    eglp_registry_destroy();
    return result;
  }
  registry.started = true;
  registry.references = 1;
  for_each_enabled<eglp_procedure_table_callback>(registry, [](eglp_procedure_table_callback provider) {
    std::span<const eglp_procedure> procedures = provider();
    registry.procedures.insert(registry.procedures.end(), procedures.begin(), procedures.end());
  });
  // Without a display the text never changes, so a buffer kept from an earlier start stays where it is.
  if (std::string text = build_extension_string(registry, nullptr); text != registry.client_extensions)
    registry.client_extensions = std::move(text);
  return EGL_SUCCESS;
}

void eglp_registry_release() {
  if (registry.started && --registry.references == 0) eglp_registry_destroy();
}

void eglp_registry_destroy() {
  while (eglp_registry_provider* provider = registry.providers.pop_front()) delete provider;
  // Swapped out, since an assignment may keep the old buffer, and the registry itself is never destroyed.
  std::vector<eglp_procedure>().swap(registry.procedures);
  registry.references = 0;
  registry.started = false;
}

void eglp_registry_unload() {
  eglp_registry_destroy();
  std::string().swap(registry.client_extensions);
}

EGLint eglp_registry_add_provider(eglp_provider_callback callback, bool enabled) {
  if (registry.started && std::holds_alternative<eglp_procedure_table_callback>(callback)) return EGL_BAD_ALLOC;
  auto* provider = new (std::nothrow) eglp_registry_provider{callback, enabled};
  if (!provider) return EGL_BAD_ALLOC;
  registry.providers.push_front(*provider);
  return EGL_SUCCESS;
}

std::string eglp_display_build_extension_string(const eglp_display* display) {
  StaticLock lock(OSUP_MUTEX_EGL_THREADS);
  return build_extension_string(registry, display);
}

const char* eglp_registry_client_extensions() {
  StaticLock lock(OSUP_MUTEX_EGL_THREADS);
  return registry.started ? registry.client_extensions.c_str() : nullptr;
}

gles_proc_address eglp_registry_find_procedure(std::string_view name) {
  StaticLock lock(OSUP_MUTEX_EGL_THREADS);
  auto found = std::ranges::find(registry.procedures, name, &eglp_procedure::name);
  return found == registry.procedures.end() ? nullptr : found->address;
}

EGLint eglp_registry_check_image_attribute(EGLenum target, EGLint attribute) {
  StaticLock lock(OSUP_MUTEX_EGL_THREADS);
  EGLint verdict = EGL_BAD_PARAMETER;
  for_each_enabled<eglp_image_attribute_callback>(registry, [&](eglp_image_attribute_callback check) {
    if (verdict == EGL_BAD_PARAMETER) verdict = check(target, attribute);
  });
  return verdict;
}

bool eglp_extension_string_contains(std::string_view name, std::string_view extensions) {
  return extensions.find(name) != std::string_view::npos;
}

}  // namespace quor

using namespace quor;

const char* eglQueryString(EGLDisplay handle, EGLint name) {
  if (handle == EGL_NO_DISPLAY && name == EGL_EXTENSIONS) {
    return eglp_call([](eglp_thread_state&) { return EGL_SUCCESS; }) ? eglp_registry_client_extensions() : nullptr;
  }
  const char* text = nullptr;
  eglp_display_call(handle, [&](eglp_thread_state&, eglp_display& display) {
    text = display_string(display, name);
    return require(text, EGL_BAD_PARAMETER);
  });
  return text;
}

__eglMustCastToProperFunctionPointerType eglGetProcAddress(const char* name) {
  eglp_call([](eglp_thread_state&) { return EGL_SUCCESS; });
  if (!name) return nullptr;
  gles_proc_address procedure = eglp_registry_find_procedure(name);
  return procedure ? procedure : gles_get_proc_address(name);
}
