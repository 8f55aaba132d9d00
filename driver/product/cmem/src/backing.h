// How each kind of memory is got, mapped and given back.
#pragma once

#include "cmem/src/hoard.h"

namespace quor {

struct cmem_backing_operations {
  // Fills in the address and the handle, and raises `reserve` and `committed` to what was really given.
  Result (*allocate)(cctx_context& context, cmem_region& region, Flags<MemFlag> flags);
  // `size` comes back as the committed size.
  Result (*commit)(cctx_context& context, const cmem_region& region, uint64_t& size);
  Result (*query)(cctx_context& context, const cmem_region& region, uint64_t& committed);
  // On failure the memory is still the kernel's to give back.
  Result (*free)(cctx_context& context, const cmem_region& region);
  // Fills in the window's pointer, and may widen it.
  Result (*map)(cctx_context& context, const cmem_region& region, cmem_region_mapping& window);
  void (*unmap)(const cmem_region_mapping& window);
  unsigned alignment_log2;
};

const cmem_backing_operations& cmem_backing_of(BackingKind kind);

inline const cmem_backing_operations& cmem_backing_of(const cmem_region& region) {
  return cmem_backing_of(region.provider->kind);
}

}  // namespace quor
