/*
 * Sets up and tears down the per-context state behind surfaces: two pools, a host heap and a
 * dictionary of GPU heaps. A GPU heap is made on the first request for its memory flags and then
 * shared until the module is destroyed. GPU memory is taken and returned through a pair of
 * functions that keep a channel's usage count in step with the blocks it holds.
 */
#include "cobj/src/module.h"

namespace quor {
namespace {

constexpr unsigned kHostRegionLog2 = 12;
constexpr unsigned kGpuRegionLog2 = 18;

Result start(cctx_context& context, cobj_module& module) {
  constexpr cmem_flags kPoolFlags{MemChannel::CobjHost, MemFlag::Keep};
  TRY(cmem_pool_init(module.surface_pool, context, sizeof(cobj_surface), kPoolFlags));
  TRY(cmem_pool_init(module.image_pool, context, sizeof(cobj_surface_instance), kPoolFlags));
  TRY(cmem_heap_init(module.heap, context, kHostRegionLog2, {MemChannel::CobjHost}));
  cutils_ptrdict_init(module.gpu_heaps, cmem_heap_allocator(module.heap));
  return Result::Ok;
}

}  // namespace

// The GPU heaps were made from the module's own heap, so they are deleted here, before the members
// are destroyed.
cobj_module::~cobj_module() {
  void* gpu_heap;
  for (auto iterator = cutils_ptrdict_iter_init(gpu_heaps);
       !failed(cutils_ptrdict_iter_next(iterator, nullptr, &gpu_heap));) {
    cmem_delete(static_cast<cmem_gpu_heap*>(gpu_heap));
  }
}

bool cobj_module_init(cctx_context& context) {
  context.cobj = new (std::nothrow) cobj_module;
  // A failed start deletes the module again, so context.cobj ends up either ready or null.
  if (context.cobj && failed(start(context, *context.cobj))) cobj_module_term(context);
  return context.cobj;
}

void cobj_module_term(cctx_context& context) { delete std::exchange(context.cobj, nullptr); }

cmem_gpu_heap* cobj_gpu_heap_for_flags(cctx_context& context, Flags<MemFlag> flags) {
  cobj_module& module = *context.cobj;
  // The lock covers both lookup and insertion, so two threads that ask for the same flags cannot
  // each make a heap.
  std::lock_guard lock(module.mutex);
  if (auto* heap = cutils_ptrdict_find<cmem_gpu_heap>(module.gpu_heaps, flags.bits())) return heap;
  auto heap = cmem_make<cmem_gpu_heap>(module.heap);
  bool is_ready = heap && !failed(cmem_gpu_heap_init(*heap, context, kGpuRegionLog2, {MemChannel::None, flags})) &&
                  !failed(cutils_ptrdict_insert(module.gpu_heaps, flags.bits(), heap.get()));
  return is_ready ? heap.release() : nullptr;
}

Result cobj_gpu_alloc(cmem_gpu_heap& heap, cmem_gpu_handle& memory, uint64_t size, unsigned alignment_log2,
                      MemChannel channel) {
  // An empty block would share its address with its neighbour.
  TRY(cmem_gpu_alloc(heap, memory, std::max<uint64_t>(size, 1), alignment_log2));
  cutils_memusage_add(*heap.context->channel(channel), cmem_gpu_get_size(memory));
  return Result::Ok;
}

void cobj_gpu_free(cctx_context& context, cmem_gpu_handle& memory, MemChannel channel) {
  // The size has to be read while the handle still holds its block. The channel must be the one
  // given to cobj_gpu_alloc, or two counts drift.
  if (memory) cutils_memusage_sub(*context.channel(channel), cmem_gpu_get_size(memory));
  cmem_gpu_free(memory);
}

}  // namespace quor
