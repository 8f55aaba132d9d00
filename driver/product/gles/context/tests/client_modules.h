// A device with what GLES contexts stand on, for tests that call the context's operations directly.
#pragma once

#include "cblend/blend_cache.h"
#include "cctx/context.h"
#include "cctx/opencl_module.h"
#include "cframe/module.h"
#include "cmar/event.h"
#include "cpom/device.h"
#include "gles/context/context.h"
#include "gles/context/egl_interface.h"

namespace quor {

// The device modules beneath the GLES contexts, in the order in which they start.
inline const cctx_init_term kClientModules[] = {
    {cobj_module_init, cobj_module_term},
    {gles_program_device_init, gles_program_device_term},
    {cdeps_module_init, cdeps_module_term},
    {cframe_module_init, cframe_module_term},
    {[](cctx_context& device) { return cblend_cache_init(device, nullptr); }, cblend_cache_term},
    {[](cctx_context& device) { return cctx_opencl_init(device, {}); },
     [](cctx_context& device) { cctx_opencl_term(device, {}); }},
    {gles_device_init, gles_device_term},
};

// Nothing that uses it reaches EGL's images or surfaces.
inline const gles_egl_hooks kNoEgl = {};

// A GLES device with the runtime modules beneath those.
inline RefPtr<cctx_context> gles_test_device() {
  static const std::vector<cctx_module_entry> table = [] {
    std::vector<cctx_module_entry> entries(cctx_runtime_modules().begin(), cctx_runtime_modules().end());
    for (const cctx_init_term& steps : kClientModules) entries.push_back({"CLIENT", ClientApi::Any, steps});
    return entries;
  }();
  return cctx_create(ClientApi::Gles, table);
}

// A GLES 3 context on a test device of its own, which ends with it. `ctx` is null when either could not be made.
struct GlesTestContext {
  GlesTestContext() : device(gles_test_device()) {
    if (device) ctx = gles_ctx_create(*device, nullptr, {.major = 3, .egl = &kNoEgl});
  }
  ~GlesTestContext() {
    if (ctx) gles_ctx_destroy(ctx);
  }

  RefPtr<cctx_context> device;
  gles_context* ctx = nullptr;
};

// A test context and one piece of its device's work, not yet signalled, for tests of how a context tracks what runs.
// `work` is null when it could not be made, and it ends before the context.
struct GlesTestWork : GlesTestContext {
  GlesTestWork() {
    if (device) work = cmar_event_create(*device);
  }

  RefPtr<cmar_event> work;
};

}  // namespace quor
