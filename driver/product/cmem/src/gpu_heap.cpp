#include "cmem/gpu_heap.h"

#include "cmem/src/allocator.h"

namespace quor {
namespace {

constexpr Flags<MemFlag> kCoherencyFlags = MemFlag::CoherentSystem | MemFlag::CoherentLocal;

// What tells one kind of memory from another, without what the allocator chose by itself.
Flags<MemFlag> reported_flags(Flags<MemFlag> flags) {
  constexpr Flags<MemFlag> kUnreported{MemFlag::SameAddress, MemFlag::NeedsMapping, MemFlag::CoherentSystemRequired,
                                       MemFlag::DontNeed, MemFlag::ImportShared};
  return (flags & MemFlag::KernelMask).without(kUnreported);
}

BackingKind backing_kind_of(Flags<MemFlag> flags) {
  if (!flags.has_any(MemFlag::GpuReadWrite)) return BackingKind::Host;
  return flags.has(MemFlag::SameAddress) ? BackingKind::SameAddress : BackingKind::Windowed;
}

void init_core(cmem_gpu_heap& heap, unsigned region_size_log2, cmem_flags flags) {
  heap.stored_flags = reported_flags(flags.memory);
  heap.init(*heap.bookkeeping, *heap.memory, flags, region_size_log2);
}

Result make_handle(cmem_gpu_handle& handle, cmem_heap_block* block) {
  handle = {block ? block->address() : 0, block};
  return block ? Result::Ok : Result::Failure;
}

cmem_gpu_heap& gpu_heap_of(const cmem_gpu_handle& handle) {
  return static_cast<cmem_gpu_heap&>(heap_of(*handle.block));
}
cmem_region& region_of(const cmem_gpu_handle& handle) { return *handle.block->region->backing; }

}  // namespace

Result cmem_gpu_heap_init(cmem_gpu_heap& heap, cctx_context& context, unsigned region_size_log2, cmem_flags flags) {
  flags = cmem_with_memory_group(flags);
  if (flags.memory.has_any(MemFlag::GpuReadWrite) && !flags.memory.has_any(MemFlag::GpuExecute | MemFlag::Protected)) {
    flags.memory.set(MemFlag::SameAddress);
  }
  if (flags.memory.has(MemFlag::Protected)) flags.memory.set(MemFlag::OwnProvider);
  TRY(cmem_allocator_connect(heap, context, backing_kind_of(flags.memory), flags));
  init_core(heap, region_size_log2, flags);
  return Result::Ok;
}

Result cmem_gpu_heap_init_queried(cmem_gpu_heap& heap, cctx_context& context, base_mem_handle memory, uint64_t pages) {
  Flags<MemFlag> flags;
  TRY(base_mem_query_flags(context, memory, flags));
  flags.set(MemFlag::OwnProvider);
  cmem_hoard_provider* provider = cmem_hoard_import_provider(context.cmem->hoard, flags, memory, pages * kPageSize);
  TRY(cmem_allocator_connect(heap, context, provider, MemChannel::None));
  init_core(heap, 0, {MemChannel::None, flags});
  return Result::Ok;
}

void cmem_gpu_heap_term(cmem_gpu_heap& heap) { cmem_heap_term(heap); }

void cmem_gpu_heap_free_all(cmem_gpu_heap& heap) {
  std::lock_guard lock(heap.mutex);
  heap.reset();
}

Result cmem_gpu_alloc(cmem_gpu_heap& heap, cmem_gpu_handle& handle, uint64_t size, unsigned alignment_log2) {
  return make_handle(handle, cmem_heap_take_block(heap, size, alignment_log2, 0));
}

Result cmem_gpu_alloc_ex(cmem_gpu_heap& heap, cmem_gpu_handle& handle, uint64_t offset, uint64_t size) {
  std::lock_guard lock(heap.mutex);
  return make_handle(handle, heap.allocate_at(offset, size));
}

void cmem_gpu_free(cmem_gpu_handle& handle) {
  if (handle) cmem_heap_give_block(*std::exchange(handle.block, nullptr));
}

uint64_t cmem_gpu_get_size(const cmem_gpu_handle& handle) { return handle.block->usable_size(); }

Flags<MemFlag> cmem_gpu_get_flags(const cmem_gpu_handle& handle) { return gpu_heap_of(handle).stored_flags; }

std::optional<uint64_t> cmem_gpu_get_region_address(const cmem_gpu_handle& handle) {
  if (!handle || !region_of(handle).handle.get(base_mem_handle::kImported)) return std::nullopt;
  return region_of(handle).handle.address();
}

Result cmem_gpu_set_cache_mode(const cmem_gpu_handle& handle, Flags<MemFlag> coherency) {
  cmem_gpu_heap& heap = gpu_heap_of(handle);
  if (region_of(handle).provider->kind != BackingKind::Imported) return Result::BadInput;
  TRY(base_mem_flags_change(*heap.context, region_of(handle).handle, coherency, kCoherencyFlags));
  heap.stored_flags = heap.stored_flags.without(kCoherencyFlags) | (coherency & kCoherencyFlags);
  return Result::Ok;
}

cmem_mapping::~cmem_mapping() { cmem_mapping_unmap(*this); }

cmem_mapping& cmem_mapping::operator=(cmem_mapping&& other) noexcept {
  cmem_mapping_unmap(*this);
  std::swap(data, other.data);
  std::swap(size, other.size);
  std::swap(gpu_address, other.gpu_address);
  std::swap(window, other.window);
  return *this;
}

Result cmem_map_region(cmem_region& region, cmem_mapping& mapping, uint64_t offset, uint64_t size) {
  cmem_mapping_unmap(mapping);
  mapping.window = cmem_region_map(region, offset, size);
  if (!mapping.window) return Result::OutOfMemory;
  mapping.data = mapping.window->data + (offset - mapping.window->offset);
  mapping.size = size;
  mapping.gpu_address = region.address + offset;
  return Result::Ok;
}

Result cmem_gpu_map_range(const cmem_gpu_handle& handle, cmem_mapping& mapping, uint64_t offset, uint64_t size) {
  if (size == kToEndOfAllocation) size = cmem_gpu_get_size(handle) - offset;
  cmem_region& region = region_of(handle);
  return cmem_map_region(region, mapping, handle.address - region.address + offset, size);
}

Result cmem_gpu_map(const cmem_gpu_handle& handle, cmem_mapping& mapping) {
  return cmem_gpu_map_range(handle, mapping, 0, kToEndOfAllocation);
}

void cmem_mapping_unmap(cmem_mapping& mapping) {
  if (mapping.window) cmem_region_unmap(*std::exchange(mapping.window, nullptr));
  mapping.data = nullptr;
  mapping.size = mapping.gpu_address = 0;
}

void cmem_mapping_sync_range_to_gpu(const cmem_mapping& mapping, const void* start, uint64_t size) {
  if (mapping.window) cmem_region_sync_to_gpu(*mapping.window->region, start, size);
}

Result cmem_gpu_sync_in_place_to_gpu(const cmem_gpu_handle& handle, uint64_t offset, uint64_t size) {
  cmem_region& region = region_of(handle);
  if (region.provider->kind != BackingKind::SameAddress) return Result::BadInput;
  if (size == kToEndOfAllocation) size = cmem_gpu_get_size(handle) - offset;
  cmem_region_sync_to_gpu(region, reinterpret_cast<const void*>(handle.address + offset), size);
  return Result::Ok;
}

void cmem_mapping_sync_range_to_cpu(const cmem_mapping& mapping, const void* start, uint64_t size) {
  if (mapping.window) cmem_region_sync_to_cpu(*mapping.window->region, start, size);
}

void cmem_mapping_sync_to_gpu(const cmem_mapping& mapping) {
  cmem_mapping_sync_range_to_gpu(mapping, mapping.data, mapping.size);
}
void cmem_mapping_sync_to_cpu(const cmem_mapping& mapping) {
  cmem_mapping_sync_range_to_cpu(mapping, mapping.data, mapping.size);
}

Result cmem_gpu_upload(cmem_gpu_heap& heap, cmem_gpu_handle& handle, const void* data, uint64_t size,
                       unsigned alignment_log2) {
  TRY(cmem_gpu_alloc(heap, handle, size, alignment_log2));
  cmem_mapping mapping;
  if (Result result = cmem_gpu_map(handle, mapping); failed(result)) {
    cmem_gpu_free(handle);
    return result;
  }
  if (size != 0) std::memcpy(mapping.data, data, size);
  cmem_mapping_sync_to_gpu(mapping);
  return Result::Ok;
}

}  // namespace quor
