// CPU windows on regions. They are shared, and kept after their last user, so that mapping rarely enters the kernel.

#include <algorithm>

#include "cmem/src/backing.h"

namespace quor {
namespace {

// Small requests are widened to this, so that nearby ones can find the same window.
constexpr uint64_t kMinWindowSize = 32 * kKiB;

cmem_hoard& hoard_of(const cmem_region_mapping& window) { return *window.region->provider->hoard; }

// Newly idle windows join at the back, which leaves the longest unused at the front, where
// cmem_hoard_drop_mappings takes them.
void make_idle(cmem_region_mapping& window) {
  window.references = 0;
  hoard_of(window).idle_windows.push_back(window);
  hoard_of(window).idle_window_bytes += window.size;
}

void take_from_idle(cmem_region_mapping& window) {
  hoard_of(window).idle_windows.remove(window);
  hoard_of(window).idle_window_bytes -= window.size;
}

void destroy_idle(cmem_region_mapping& window) {
  cmem_hoard& hoard = hoard_of(window);
  take_from_idle(window);
  hoard.mapped_bytes -= window.size;
  window.region->windows.remove(window);
  cmem_backing_of(*window.region).unmap(window);
  cmem_hoard_record_free(hoard, &window);
}

// Raises the used size to at least `end`. With 64 KiB committed and 4 KiB used, an end of 8 KiB
// only moves `used`; an end beyond 64 KiB may need a commit. A failure returns before either size
// is updated here.
Result use_up_to(cmem_region& region, uint64_t end) {
  if (end <= region.used) return Result::Ok;
  uint64_t committed = region.committed;
  // The GPU may have grown the region, and committing less would take those pages away.
  if (end > committed && region.provider->flags.has(MemFlag::GrowOnFault)) {
    TRY(cmem_backing_of(region).query(*region.provider->hoard->context, region, committed));
    // Pages the GPU has added count as used: if the query reports 128 KiB for an end of 80 KiB,
    // `used` becomes 128 KiB and nothing is committed.
    end = std::max(end, committed);
  }
  if (end > committed) TRY(cmem_backing_of(region).commit(*region.provider->hoard->context, region, committed = end));
  region.used = end;
  cmem_region_set_committed(region, committed);
  return Result::Ok;
}

cmem_region_mapping* find_window(cmem_region& region, uint64_t offset, uint64_t end) {
  for (cmem_region_mapping& window : region.windows) {
    // The ends descend, so no later window can reach far enough either.
    if (window.end() < end) break;
    if (window.offset <= offset) return &window;
  }
  return nullptr;
}

cmem_region_mapping* open_window(cmem_region& region, uint64_t offset, uint64_t size) {
  cmem_hoard& hoard = *region.provider->hoard;
  auto* window = cmem_hoard_record_new<cmem_region_mapping>(hoard);
  if (!window) return nullptr;
  // The caller has raised `used` to cover the range, so the window still covers it after clamping.
  // With 64 KiB used, 4 KiB at offset 60 KiB gives a window from 32 to 64 KiB.
  size = std::min(std::max(size, kMinWindowSize), region.used);
  *window = {.region = &region, .references = 1, .offset = std::min(offset, region.used - size), .size = size};
  if (failed(cmem_backing_of(region).map(*hoard.context, region, *window))) {
    cmem_hoard_record_free(hoard, window);
    return nullptr;
  }
  // Keeps the descending order of ends that find_window relies on.
  auto lower = std::find_if(region.windows.begin(), region.windows.end(),
                            [&](const cmem_region_mapping& other) { return other.end() <= window->end(); });
  if (lower == region.windows.end())
    region.windows.push_back(*window);
  else
    region.windows.insert_before(*lower, *window);
  hoard.mapped_bytes += window->size;
  return window;
}

bool needs_cache_maintenance(const cmem_region& region, uint64_t size) {
  return size != 0 && region.provider->flags.has(MemFlag::CpuCached) && !region.handle.get(base_mem_handle::kCoherent);
}

}  // namespace

cmem_region_mapping* cmem_region_map(cmem_region& region, uint64_t offset, uint64_t size) {
  HoardLock lock(*region.provider->hoard);
  if (failed(use_up_to(region, offset + size))) return nullptr;
  cmem_region_mapping* window = find_window(region, offset, offset + size);
  if (!window) return open_window(region, offset, size);
  // The first user takes the window off the idle list, where the purge thread could unmap it.
  if (window->references++ == 0) take_from_idle(*window);
  return window;
}

void cmem_region_unmap(cmem_region_mapping& window) {
  HoardLock lock(hoard_of(window));
  // The count may already be zero, after cmem_region_close_windows dropped all references.
  if (window.references == 0 || --window.references != 0) return;
  // destroy_idle expects a window on the idle list, so even one on imported memory, which is not
  // kept, passes through it.
  make_idle(window);
  if (window.region->provider->kind == BackingKind::Imported) destroy_idle(window);
}

void cmem_region_close_windows(cmem_region& region, bool destroy) {
  for (cmem_region_mapping& window : region.windows) {
    // A window that is already idle must not be listed and counted twice.
    if (window.references != 0) make_idle(window);
    if (destroy) destroy_idle(window);
  }
}

void cmem_hoard_drop_mappings(cmem_hoard& hoard, uint64_t budget) {
  for (uint64_t seen = 0; cmem_region_mapping* window = hoard.idle_windows.front();) {
    seen += window->size;
    destroy_idle(*window);
    // Checked after a window has gone, so a budget of 40 KiB takes two windows of 32 KiB.
    if (seen >= budget) return;
  }
}

void cmem_region_sync_to_gpu(const cmem_region& region, const void* start, uint64_t size) {
  if (needs_cache_maintenance(region, size))
    base_mem_sync_to_gpu(*region.provider->hoard->context, region.handle, start, size);
}

void cmem_region_sync_to_cpu(const cmem_region& region, const void* start, uint64_t size) {
  if (needs_cache_maintenance(region, size))
    base_mem_sync_to_cpu(*region.provider->hoard->context, region.handle, start, size);
}

}  // namespace quor
