// What makes the components one library: the modules of a device-wide context, and the load and unload steps.
#include <algorithm>
#include <array>
#include <cstdlib>

#include "cblend/blend_cache.h"
#include "cctx/context.h"
#include "cctx/opencl_module.h"
#include "cdbg/cdbg.h"
#include "cframe/module.h"
#include "cl/egl_sharing.h"
#include "cobj/surface.h"
#include "compiler/shader/api/compiler.h"
#include "cpom/device.h"
#include "egl/client_api.h"
#include "gles/context/egl_interface.h"
#include "osu/osu.h"

namespace quor {
namespace {

void* generate_blend_shader(const cblend_shader_key& key, uint32_t& size) {
  auto allocate = [](uint32_t bytes) { return std::malloc(bytes); };
  return cmpbe_blend_shadergen_generate_shader(&key, &size, 0, nullptr, allocate, std::free);
}

bool blend_init(cctx_context& context) { return cblend_cache_init(context, generate_blend_shader); }
bool opencl_init(cctx_context& context) { return cctx_opencl_init(context, {}); }
void opencl_term(cctx_context& context) { cctx_opencl_term(context, {}); }

RefPtr<cctx_context> gl_context_device_context(void* display, void* context) {
  return eglp_display_lookup_context(display, context) ? RefPtr(eglp_display_get_device_context(display)) : nullptr;
}

// OpenCL lies beneath EGL, and reaches its displays, contexts and images through these.
constexpr qcl_egl_hooks kOpenClEglHooks = {
    .display_device_context = [](void* display) { return eglp_display_get_device_context(display); },
    .image_plane = [](void* display, void* image,
                      unsigned plane) { return eglp_image_get_plane(display, image, plane); },
    .gl_context_device_context = gl_context_device_context,
};

constexpr Flags<ClientApi> kGlesAndOpenCl = ClientApi::Gles | ClientApi::OpenCl;

// They follow the runtime's modules, and are set up in this order.
constexpr cctx_module_entry kClientModules[] = {
    {"COBJ", kGlesAndOpenCl, {cobj_module_init, cobj_module_term}},
    {"CPOM", ClientApi::Gles, {gles_program_device_init, gles_program_device_term}},
    {"CDEPS", kGlesAndOpenCl, {cdeps_module_init, cdeps_module_term}},
    {"CFRAME", kGlesAndOpenCl, {cframe_module_init, cframe_module_term}},
    {"CBLEND", ClientApi::Gles | ClientApi::Vulkan, {blend_init, cblend_cache_term}},
    {"OPENCL", kGlesAndOpenCl, {opencl_init, opencl_term}},
    {"OPENGLES", kGlesAndOpenCl, {gles_device_init, gles_device_term}},
    {"CINSTR_PLUG_FRAMELESS", ClientApi::Any, {cctx_empty_init, cctx_empty_term}},
};

constexpr size_t kModuleCount = 16;
constinit std::array<cctx_module_entry, kModuleCount> module_table = {};

[[gnu::constructor]] void load() {
  cdbg_report_lower_layers();
  std::ranges::copy(kClientModules, std::ranges::copy(cctx_runtime_modules(), module_table.begin()).out);
  cctx_set_module_table(module_table);
  qcl_set_egl_hooks(kOpenClEglHooks);
}

// The debug layer goes last, since the unload hooks may still print.
[[gnu::destructor]] void unload() {
  osup_run_unload_hooks();
  cdbg_term();
}

}  // namespace
}  // namespace quor
