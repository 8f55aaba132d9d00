/*
 * Creates and deletes a device's program module, which holds a heap and a pool of GPU descriptors,
 * each sized for one RendererState.
 */
#include "cpom/device.h"

#include <memory>

#include "gpu/descriptors/renderer_state.h"

namespace quor {
namespace {

constexpr unsigned kHostRegionSizeLog2 = 10;
constexpr Flags<MemFlag> kGpuReadsOnly = MemFlag::CpuReadWrite | MemFlag::GpuRead;

}  // namespace

bool gles_program_device_init(cctx_context& device) {
  // Owned here until both allocators are ready, so a failure deletes the module and leaves
  // device.cpom as it was.
  std::unique_ptr<gles_program_device> module(new (std::nothrow) gles_program_device);
  if (!module) return false;
  if (failed(cmem_gpu_pool_init(module->descriptor_pool, device, sizeof(gpu::RendererState),
                                {MemChannel::CpomRenderState, kGpuReadsOnly})) ||
      failed(cmem_heap_init(module->heap, device, kHostRegionSizeLog2, {MemChannel::CpomHost})))
    return false;
  device.cpom = module.release();
  return true;
}

void gles_program_device_term(cctx_context& device) { delete std::exchange(device.cpom, nullptr); }

}  // namespace quor
