// Aliases: one range of GPU addresses over pieces of several regions, which stay pinned while it lives.

#include <algorithm>

#include "cmem/array.h"
#include "cmem/src/allocator.h"

namespace quor {
namespace {

void unmap_alias(cmem_alias_record& record) {
  if (!record.handle) return;
  base_mem_free(*record.hoard->context, std::exchange(record.handle, {}), record.pages);
  for (cmem_alias_piece& piece : record.pieces()) {
    if (!piece.region) continue;
    --piece.region->alias_references;
    cmem_region_update_reclaimable(*std::exchange(piece.region, nullptr));
  }
}

Result map_alias(cmem_alias_record& record, Flags<MemFlag> flags, uint64_t stride_pages) {
  cctx_context& context = *record.hoard->context;
  cmem_array<gpu::AliasPiece> request(cmem_default_heap(context));
  for (const cmem_alias_piece& piece : record.pieces()) {
    uint64_t handle = piece.region ? piece.region->handle.address() : gpu::kWriteSinkHandle;
    TRY(request.push_back({handle, piece.offset / kPageSize, stride_pages}));
  }
  record.handle = base_mem_alias(context, (flags & MemFlag::KernelMask) | MemFlag::SameAddress, stride_pages, request,
                                 record.pages);
  return record.handle ? Result::Ok : Result::Failure;
}

}  // namespace

Result cmem_hoard_alias_create(cmem_hoard& hoard, Flags<MemFlag> flags, uint64_t size,
                               std::span<const cmem_alias_piece> pieces, cmem_alias_record*& created) {
  auto* record = cmem_hoard_record_new<cmem_alias_record>(hoard, pieces.size_bytes());
  if (!record) return Result::OutOfMemory;
  *record = {.hoard = &hoard, .piece_count = pieces.size()};
  std::ranges::copy(pieces, record->pieces().begin());
  if (Result result = map_alias(*record, flags, pages_of(size)); failed(result)) {
    cmem_hoard_record_free(hoard, record);
    return result;
  }

  HoardLock lock(hoard);
  for (const cmem_alias_piece& piece : pieces) {
    if (!piece.region) continue;
    ++piece.region->alias_references;
    cmem_region_update_reclaimable(*piece.region);
  }
  hoard.aliases.push_back(*record);
  created = record;
  return Result::Ok;
}

void cmem_hoard_alias_destroy(cmem_alias_record& record) {
  cmem_hoard& hoard = *record.hoard;
  HoardLock lock(hoard);
  unmap_alias(record);
  hoard.aliases.remove(record);
  cmem_hoard_record_free(hoard, &record);
}

// The records stay for their owners to destroy.
void cmem_region_break_aliases(cmem_region& region) {
  if (region.alias_references == 0) return;
  for (cmem_alias_record& record : region.provider->hoard->aliases) {
    if (std::ranges::count(record.pieces(), &region, &cmem_alias_piece::region)) unmap_alias(record);
  }
}

Result cmem_alias_create(cmem_alias& alias, std::span<const cmem_gpu_handle> handles) {
  alias = {};
  auto first = std::ranges::find_if(handles, [](const cmem_gpu_handle& handle) { return bool(handle); });
  if (first == handles.end()) return Result::BadInput;
  cctx_context& context = *heap_of(*first->block).context;

  Flags<MemFlag> flags;
  cmem_array<cmem_alias_piece> pieces(cmem_default_heap(context));
  for (const cmem_gpu_handle& handle : handles) {
    cmem_region* region = handle ? handle.block->region->backing : nullptr;
    if (handle) flags |= heap_of(*handle.block).flags().memory;
    TRY(pieces.push_back({region, region ? handle.address - region->address : 0}));
  }

  uint64_t size = cmem_gpu_get_size(*first);
  TRY(cmem_hoard_alias_create(context.cmem->hoard, flags, size, pieces, alias.record));
  alias.address = alias.record->handle.address();
  alias.stride = pages_of(size) * kPageSize;
  return Result::Ok;
}

void cmem_alias_destroy(cmem_alias& alias) {
  if (alias.record) cmem_hoard_alias_destroy(*std::exchange(alias, {}).record);
}

}  // namespace quor
