// The record that every layer of the driver hangs its state on. cctx/context.h creates and destroys it.
#pragma once

#include <array>
#include <atomic>

#include "base/memory_channel.h"
#include "cutils/flags.h"
#include "cutils/memusage.h"
#include "gpu/kernel/properties.h"

namespace quor {

// One open GPU device.
struct base_context {
  gpu::GpuProperties gpu_properties{};
  int fd = -1;
  bool terminating = false;
  bool hardware_counters_enabled = false;
  bool has_read_events = false;
  uint32_t creation_flags = 0;
  void* tracking_handle = nullptr;
};

enum class ClientApi : uint32_t { Gles = 1 << 0, OpenCl = 1 << 1, Vulkan = 1 << 2, Any = 0x7FFFFFFF };
QUOR_FLAG_ENUM(ClientApi);

struct cblend_cache;
struct cctx_opencl_state;
struct cdeps_module;
struct cframe_module;
struct cinstr_state;
struct cmar_executor_queue;
struct cmar_state;
struct cmem_state;
struct cobj_module;
struct gles_device;
struct gles_program_device;

// The GPU-side state of one client of the GPU. Each module's init makes its own state, and its term frees it; the state
// of a module that the context's interfaces do not need stays null.
struct cctx_context : base_context {
  cmem_state* cmem = nullptr;
  cmar_state* cmar = nullptr;
  cobj_module* cobj = nullptr;
  gles_program_device* cpom = nullptr;
  cdeps_module* cdeps = nullptr;
  cframe_module* cframe = nullptr;
  cblend_cache* cblend = nullptr;
  cctx_opencl_state* opencl = nullptr;
  gles_device* gles = nullptr;
  cinstr_state* cinstr = nullptr;
  cmar_executor_queue* gl_executor = nullptr;

  Flags<ClientApi> api_mask;
  std::atomic<int32_t> references{1};

  std::array<cutils_memusage_channel, kMemChannelCount> channels;
  // Tells the memory-usage report that the channels have changed. Set once the context is complete.
  std::atomic<void (*)(cctx_context&)> on_memory_change{nullptr};

  // Null for MemChannel::None.
  cutils_memusage_channel* channel(MemChannel number) {
    return number == MemChannel::None ? nullptr : &channels[static_cast<size_t>(number)];
  }
};

}  // namespace quor
