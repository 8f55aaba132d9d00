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

struct Procedure {
  std::string_view name;
  gles_proc_address address;
};

std::span<const Procedure> eglp_core_proc_provider() {
#define PROCEDURE(name) \
  Procedure { #name, reinterpret_cast < gles_proc_address>(name) }
  static const Procedure kProcedures[] = {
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

std::string eglp_display_build_extension_string(const eglp_display* display) {
  std::string text;
  for (auto provider : {eglp_winsys_extensions_provider, eglp_core_extensions_provider}) {
    if (const char* names = provider(display)) text.append(text.empty() ? "" : " ").append(names);
  }
  return text;
}

bool eglp_extension_string_contains(std::string_view name, std::string_view extensions) {
  return extensions.find(name) != std::string_view::npos;
}

}  // namespace quor

using namespace quor;

const char* eglQueryString(EGLDisplay handle, EGLint name) {
  if (handle == EGL_NO_DISPLAY && name == EGL_EXTENSIONS) {
    return eglp_call([](eglp_thread_state&) { return EGL_SUCCESS; }) ? eglp_core_extensions_provider(nullptr) : nullptr;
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
  for (const Procedure& procedure : eglp_core_proc_provider()) {
    if (procedure.name == name) return procedure.address;
  }
  return gles_get_proc_address(name);
}
