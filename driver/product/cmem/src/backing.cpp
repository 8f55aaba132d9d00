#include "cmem/src/backing.h"

#include <algorithm>
#include <cstdlib>

namespace quor {
namespace {

constexpr unsigned kCacheLineLog2 = 6;
constexpr uint64_t kGrowthSteps = 256;
constexpr uint64_t kMinGrowthPages = 32;

Result allocate_host(cctx_context&, cmem_region& region, Flags<MemFlag>) {
  region.address = reinterpret_cast<uint64_t>(std::malloc(region.reserve));
  region.committed = region.reserve;
  return region.address ? Result::Ok : Result::OutOfMemory;
}

Result report_whole_reserve(cctx_context&, const cmem_region& region, uint64_t& size) {
  size = region.reserve;
  return Result::Ok;
}

Result free_host(cctx_context&, const cmem_region& region) {
  std::free(reinterpret_cast<void*>(region.address));
  return Result::Ok;
}

Result allocate_gpu(cctx_context& context, cmem_region& region, Flags<MemFlag> flags) {
  uint64_t pages = pages_of(region.reserve);
  uint64_t committed_pages = pages_of(region.committed);
  uint64_t growth = flags.has(MemFlag::GrowOnFault) ? std::max(pages / kGrowthSteps, kMinGrowthPages) : 0;
  region.handle = base_mem_alloc(context, pages, committed_pages, growth, flags & MemFlag::KernelMask);
  if (!region.handle) return Result::Failure;
  region.address = region.handle.address();
  region.reserve = pages * kPageSize;
  region.committed = committed_pages * kPageSize;
  return Result::Ok;
}

Result commit_gpu(cctx_context& context, const cmem_region& region, uint64_t& size) {
  TRY(base_mem_commit(context, region.handle, pages_of(size)));
  size = pages_of(size) * kPageSize;
  return Result::Ok;
}

Result query_gpu(cctx_context& context, const cmem_region& region, uint64_t& committed) {
  uint64_t pages = 0;
  Result result = base_mem_query_commit(context, region.handle, pages);
  committed = pages * kPageSize;
  return result;
}

Result free_gpu(cctx_context& context, const cmem_region& region) {
  return base_mem_free(context, region.handle, pages_of(region.reserve));
}

Result map_in_place(cctx_context&, const cmem_region& region, cmem_region_mapping& window) {
  window.data = reinterpret_cast<uint8_t*>(region.address);
  window.offset = 0;
  window.size = region.reserve;
  return Result::Ok;
}

void leave_in_place(const cmem_region_mapping&) {}

Result map_window(cctx_context& context, const cmem_region& region, cmem_region_mapping& window) {
  uint64_t first_page = window.offset / kPageSize;
  uint64_t pages = pages_of(window.end()) - first_page;
  window.data = static_cast<uint8_t*>(base_mem_map(context, region.handle, first_page, pages));
  window.offset = first_page * kPageSize;
  window.size = pages * kPageSize;
  return window.data ? Result::Ok : Result::OutOfMemory;
}

void unmap_window(const cmem_region_mapping& window) { base_mem_unmap(window.data, pages_of(window.size)); }

constexpr cmem_backing_operations kHost = {
    allocate_host, report_whole_reserve, report_whole_reserve, free_host, map_in_place, leave_in_place, 0};
constexpr cmem_backing_operations kSameAddress = {allocate_gpu, commit_gpu,     query_gpu,     free_gpu,
                                                  map_in_place, leave_in_place, kCacheLineLog2};
constexpr cmem_backing_operations kWindowed = {allocate_gpu, commit_gpu,   query_gpu,     free_gpu,
                                               map_window,   unmap_window, kCacheLineLog2};

}  // namespace

const cmem_backing_operations& cmem_backing_of(BackingKind kind) {
  return kind == BackingKind::Host ? kHost : kind == BackingKind::SameAddress ? kSameAddress : kWindowed;
}

}  // namespace quor
