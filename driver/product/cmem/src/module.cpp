/*
 * Builds a context's memory state, takes it down again, and connects allocators to its hoard.
 * Allocators reach the hoard through context.cmem, so the state is attached to the context before
 * its heaps start, and the hoard starts first and ends last. An allocator gets two clients, one
 * for the memory it hands out and one for its own records.
 */
#include "cmem/module.h"

#include "cmem/src/allocator.h"

namespace quor {
namespace {

constexpr unsigned kRegionSizeLog2 = 12;
constexpr cmem_flags kProgramMemory{MemChannel::GpuProgram,
                                    MemFlag::CpuReadWrite | MemFlag::GpuRead | MemFlag::GpuExecute};

Result start(cctx_context& context, cmem_state& state) {
  cmem_hoard_init(context, state.hoard);
  TRY(cmem_heap_init(state.default_heap, context, kRegionSizeLog2, {MemChannel::DefaultHeap}));
  if (!cmem_purge_thread_start(state.hoard)) return Result::Failure;
  return cmem_gpu_heap_init(state.program_heap, context, kRegionSizeLog2, kProgramMemory);
}

}  // namespace

bool cmem_module_init(cctx_context& context) {
  context.cmem = new (std::nothrow) cmem_state;
  // A start that stops halfway undoes nothing itself; the term call does, and leaves the pointer
  // null, so a failed start and a failed `new` both return false.
  if (context.cmem && failed(start(context, *context.cmem))) cmem_module_term(context);
  return context.cmem;
}

void cmem_module_term(cctx_context& context) {
  if (!context.cmem) return;
  cmem_gpu_heap_term(context.cmem->program_heap);
  // Joins the thread before the hoard it works on is torn down.
  cmem_purge_thread_stop(context.cmem->hoard);
  cmem_heap_term(context.cmem->default_heap);
  cmem_hoard_term(context.cmem->hoard);
  delete std::exchange(context.cmem, nullptr);
}

void cmem_stop_purging(cctx_context& context) { cmem_purge_thread_stop(context.cmem->hoard); }

cmem_heap& cmem_default_heap(cctx_context& context) { return context.cmem->default_heap; }
cmem_gpu_heap& cmem_gpu_program_heap(cctx_context& context) { return context.cmem->program_heap; }

Result cmem_allocator_connect(cmem_allocator& allocator, cctx_context& context, cmem_hoard_provider* provider,
                              MemChannel channel) {
  allocator.context = &context;
  allocator.memory = cmem_hoard_client_create(provider, channel);
  allocator.bookkeeping =
      cmem_hoard_client_create(cmem_hoard_default_provider(context.cmem->hoard), MemChannel::CmemSuballocators);
  // A null provider gives a null client, so this check also catches a failed provider lookup.
  // Disconnecting drops whichever client was made.
  if (allocator.memory && allocator.bookkeeping) return Result::Ok;
  cmem_allocator_disconnect(allocator);
  return Result::BadInput;
}

Result cmem_allocator_connect(cmem_allocator& allocator, cctx_context& context, BackingKind kind, cmem_flags flags) {
  return cmem_allocator_connect(allocator, context, cmem_hoard_find_provider(context.cmem->hoard, kind, flags.memory),
                                flags.channel);
}

void cmem_allocator_disconnect(cmem_allocator& allocator) {
  allocator.memory.reset();
  allocator.bookkeeping.reset();
}

cmem_flags cmem_with_memory_group(cmem_flags flags) {
  if (flags.channel == MemChannel::None) return flags;
  // The old group bits are cleared before the new ones go in; the other flags keep their values.
  uint64_t group = kMemoryGroupField.encode(cctx_build_config(to_underlying(flags.channel)));
  return {flags.channel, Flags<MemFlag>::from_bits((flags.memory.bits() & ~kMemoryGroupField.mask()) | group)};
}

cmem_flags cmem_as_same_address(cmem_flags flags) {
  return cmem_with_memory_group({flags.channel, flags.memory | MemFlag::SameAddress});
}

}  // namespace quor
